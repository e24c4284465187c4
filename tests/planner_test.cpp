// The exact planners against an exhaustive search that shares no code with
// them: every register choice for every byte of a short input, each costed
// from the cost rules written out again below, at level 7 and at the
// levels that fold, where --optimal folds runs freely. Then a few
// hand-worked inputs, and the planners against the default register choice
// on longer ones.
#include "fewest_cycles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fewest_bring_bytes.h"
#include "budget.h"
#include "checker.h"
#include "exhaustive.h"
#include "misses.h"
#include "progress.h"
#include "unroller.h"

namespace {

struct Figure {
  int64_t size = 0;
  int64_t cycles = 0;
};

bool operator==(Figure a, Figure b) { return a.size == b.size && a.cycles == b.cycles; }

// What is minimised first, then second.
std::pair<int64_t, int64_t> objective(Figure f, int fold) {
  return fold == 0 ? std::make_pair(f.cycles, f.size) : std::make_pair(f.size, f.cycles);
}

std::string show(Figure f) { return std::to_string(f.size) + " bytes, " + std::to_string(f.cycles) + " cycles"; }

// Replays register choices: how each register came to the byte's value.
// Registers start unknown (-1); a has no increment or decrement; x and y
// wrap from FF to 00 and back.
std::vector<Bring> bringsOf(const std::vector<uint8_t>& data, const std::vector<int>& regs) {
  int content[3] = {-1, -1, -1};
  std::vector<Bring> brings;
  for (size_t p = 0; p < data.size(); p++) {
    int r = regs[p];
    int d = data[p];
    Bring b;
    if (content[r] == d) {
      b = BRING_NONE;
    } else if (r != 0 && content[r] == (d + 255) % 256) {
      b = BRING_INCREMENT;
    } else if (r != 0 && content[r] == (d + 1) % 256) {
      b = BRING_DECREMENT;
    } else {
      b = BRING_LOAD;
    }
    content[r] = d;
    brings.push_back(b);
  }
  return brings;
}

// Lengths of the runs: a run goes on while the same register stores again
// and nothing was brought.
std::vector<int> runsOf(const std::vector<int>& regs, const std::vector<Bring>& brings) {
  std::vector<int> runs;
  for (size_t p = 0; p < regs.size(); p++) {
    if (p > 0 && brings[p] == BRING_NONE && regs[p] == regs[p - 1]) {
      runs.back()++;
    } else {
      runs.push_back(1);
    }
  }
  return runs;
}

// lda/ldx/ldy #n: 2 bytes, 2 cycles; inx, iny, dex, dey: 1 byte, 2 cycles;
// st? $2007: 3 bytes, 4 cycles; jsr to k stores and rts: 3 bytes, 4k + 12
// cycles, for k = 8 as often as it fits, then for the rest if it is at
// least the fold length (0: never a call).
Figure figureOf(const std::vector<Bring>& brings, const std::vector<int>& runs, int fold) {
  Figure f;
  for (Bring b : brings) {
    if (b == BRING_LOAD) {
      f.size += 2;
      f.cycles += 2;
    } else if (b != BRING_NONE) {
      f.size += 1;
      f.cycles += 2;
    }
  }
  for (int length : runs) {
    if (fold == 0) {
      f.size += 3 * length;
      f.cycles += 4 * length;
      continue;
    }
    int eights = length / 8;
    int rest = length % 8;
    f.size += 3 * eights;
    f.cycles += 44 * eights;
    if (rest >= fold) {
      f.size += 3;
      f.cycles += 4 * rest + 12;
    } else {
      f.size += 3 * rest;
      f.cycles += 4 * rest;
    }
  }
  return f;
}

// A stretch of `length` equal stores folded freely: any mix of plain
// stores (3 bytes, 4 cycles) and calls of shortest to 8 stores (3 bytes,
// 4 per store + 12 cycles), the fewest bytes and then the fewest cycles,
// found by trying every last piece of every shorter stretch.
std::vector<Figure> freeRunFigures(int longest, int shortest) {
  std::vector<Figure> best((size_t)longest + 1);
  for (int n = 1; n <= longest; n++) {
    Figure plain = best[(size_t)n - 1];
    best[(size_t)n] = {plain.size + 3, plain.cycles + 4};
    for (int k = std::max(2, shortest); k <= 8 && k <= n; k++) {
      Figure before = best[(size_t)(n - k)];
      Figure call = {before.size + 3, before.cycles + 4 * k + 12};
      if (objective(call, shortest) < objective(best[(size_t)n], shortest)) best[(size_t)n] = call;
    }
  }
  return best;
}
Figure freeRunFigure(int length, int shortest) { return freeRunFigures(length, shortest)[(size_t)length]; }

// The figure of a register choice at a level that folds freely, calls of
// shortest to 8 stores: each run folded on its own.
Figure freeFigureOf(const std::vector<Bring>& brings, const std::vector<int>& runs, int shortest) {
  Figure f = figureOf(brings, {}, 0);
  for (int length : runs) {
    Figure run = freeRunFigure(length, shortest);
    f.size += run.size;
    f.cycles += run.cycles;
  }
  return f;
}

// The best figure over all register choices at every level: level 7 with
// no calls, the fewest cycles first; levels 1 to 6 folded freely with
// calls of level + 1 to 8 stores, the fewest bytes first.
struct Best {
  Figure figure[8];
  bool found = false;
};

void search(const std::vector<uint8_t>& data, const std::vector<int>& usable, std::vector<int>& regs, Best& best) {
  if (regs.size() == data.size()) {
    std::vector<Bring> brings = bringsOf(data, regs);
    std::vector<int> runs = runsOf(regs, brings);
    for (int level = 1; level <= 7; level++) {
      int fold = level == 7 ? 0 : level + 1;
      Figure f = level == 7 ? figureOf(brings, runs, 0) : freeFigureOf(brings, runs, fold);
      if (!best.found || objective(f, fold) < objective(best.figure[level], fold)) best.figure[level] = f;
    }
    best.found = true;
    return;
  }
  for (int r : usable) {
    regs.push_back(r);
    search(data, usable, regs, best);
    regs.pop_back();
  }
}

enum Kind { RANDOM, SMALL_ALPHABET, RUNS, CHAINS, NEAR_WRAP, KIND_COUNT };
const char* const KIND_NAME[KIND_COUNT] = {"random", "small alphabet", "runs", "chains", "near 00/FF"};

int uniform(std::mt19937& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

std::vector<uint8_t> makeBytes(std::mt19937& rng, Kind kind, size_t n) {
  std::vector<uint8_t> out;
  int base = uniform(rng, 0, 255);
  switch (kind) {
    case RANDOM:
      while (out.size() < n) out.push_back((uint8_t)uniform(rng, 0, 255));
      break;
    case SMALL_ALPHABET: {
      // Two to four values, often neighbours, so that reuse and steps tie.
      std::vector<uint8_t> alphabet;
      for (int i = uniform(rng, 2, 4); i > 0; i--) alphabet.push_back((uint8_t)(base + uniform(rng, -2, 2)));
      while (out.size() < n) out.push_back(alphabet[(size_t)uniform(rng, 0, (int)alphabet.size() - 1)]);
      break;
    }
    case RUNS:
      // Runs long enough to cross the call lengths, of few values.
      while (out.size() < n) {
        uint8_t value = (uint8_t)(base + uniform(rng, 0, 2));
        for (int k = uniform(rng, 1, 16); k > 0 && out.size() < n; k--) out.push_back(value);
      }
      break;
    case CHAINS: {
      int value = base;
      while (out.size() < n) {
        out.push_back((uint8_t)value);
        int what = uniform(rng, 0, 9);
        value += what == 0 ? uniform(rng, 0, 255) : what < 3 ? 0 : what < 7 ? 1 : -1;
        value &= 255;
      }
      break;
    }
    case NEAR_WRAP:
      while (out.size() < n) out.push_back((uint8_t)uniform(rng, -2, 1));
      break;
    case KIND_COUNT:
      break;
  }
  return out;
}

std::vector<int> usableOf(int subset) {
  std::vector<int> usable;
  for (int r = 0; r < 3; r++)
    if (subset >> r & 1) usable.push_back(r);
  return usable;
}

std::string describe(const std::vector<uint8_t>& data, int subset, int fold) {
  std::string s = "-R";
  for (int r = 0; r < 3; r++)
    if (subset >> r & 1) s += "axy"[r];
  s += " fold " + std::to_string(fold) + " bytes";
  char hex[4];
  for (uint8_t b : data) {
    snprintf(hex, sizeof hex, " %02X", b);
    s += hex;
  }
  return s;
}

// The plan uses only usable registers, one step per byte, and each step's
// bring is what the register's content makes it; returns the register
// choices.
std::vector<int> checkPlan(const Plan& plan, const std::vector<uint8_t>& data, int subset, const std::string& what) {
  std::vector<int> regs;
  EXPECT_EQ(plan.size(), data.size()) << what;
  if (plan.size() != data.size()) return regs;
  for (const Step& s : plan) {
    EXPECT_TRUE(s.reg < 3 && (subset >> s.reg & 1)) << what << ": register " << (int)s.reg;
    regs.push_back(s.reg < 3 ? s.reg : 0);
  }
  std::vector<Bring> brings = bringsOf(data, regs);
  for (size_t p = 0; p < plan.size(); p++) EXPECT_EQ(plan[p].bring, brings[p]) << what << ", byte " << p;
  return regs;
}

TEST(Planner, MatchesExhaustiveSearchOnShortInputs) {
  std::mt19937 rng(8675309);
  for (int i = 0; i < 700; i++) {
    Kind kind = (Kind)(i % KIND_COUNT);
    int subset = 1 + i / KIND_COUNT % 7;
    std::vector<int> usable = usableOf(subset);
    // As long as the search stays small: 3^8, 2^12.
    int longest = usable.size() == 3 ? 8 : usable.size() == 2 ? 12 : 16;
    std::vector<uint8_t> data = makeBytes(rng, kind, (size_t)uniform(rng, 1, longest));
    Best best;
    std::vector<int> regs;
    search(data, usable, regs, best);
    bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
    for (int level = 1; level <= 7; level++) {
      int fold = level == 7 ? 0 : level + 1;
      std::string what = std::string(KIND_NAME[kind]) + ", " + describe(data, subset, fold);
      // Level 7: every other input recovers its plan from checkpoints a few
      // bytes apart instead of from back links. The levels that fold: the
      // code --optimal makes there.
      Plan plan;
      Cost costed;
      if (level == 7) {
        plan = i % 2 ? planFewestCyclesWithin(data, use, 0, (size_t)(1 + i / 2 % 3)) : planFewestCycles(data, use);
        costed = planCost(plan, 0);
      } else {
        Unroller u;
        u.data = data;
        std::copy(use, use + 3, u.useRegister);
        u.optimal = true;
        u.optLevel = level;
        plan = u.makeProgram(fold).plan;
        costed = u.measure();
      }
      std::vector<int> chosen = checkPlan(plan, data, subset, what);
      if (chosen.size() != data.size()) return;
      std::vector<Bring> brings = bringsOf(data, chosen);
      std::vector<int> runs = runsOf(chosen, brings);
      Figure mine = level == 7 ? figureOf(brings, runs, 0) : freeFigureOf(brings, runs, fold);
      EXPECT_EQ(mine, (Figure{costed.size, costed.cycles})) << what;
      EXPECT_EQ(mine, best.figure[level]) << what << ": planner " << show(mine) << ", search "
                                          << show(best.figure[level]);
    }
    if (HasFailure()) return;
  }
}

// A plain dynamic program over every register content and open run, with
// no rule for dropping states beyond forgetting values no later byte can
// use: slow, but it reaches inputs of hundreds of bytes, where the
// planner's own cuts act and the exhaustive search cannot follow.
// runFigure(length) is what a stretch of equal stores costs, and lengths
// how far the lengths of an open run need telling apart (each level's own
// rule repeats every eight stores).
template <typename RunFigure>
Figure plainProgram(const std::vector<uint8_t>& data, const std::vector<int>& usable, int fold, RunFigure runFigure,
                    int lengths) {
  size_t n = data.size();
  // Last position each value is of use to a, and to x or y.
  std::vector<long> lastA(256, -1), lastXY(256, -1);
  for (size_t p = 0; p < n; p++) lastA[data[p]] = (long)p;
  for (int v = 0; v < 256; v++) lastXY[v] = std::max({lastA[v], lastA[(v + 1) % 256], lastA[(v + 255) % 256]});
  // What one more store adds to a run of length k.
  auto more = [&](int k) {
    Figure a = runFigure(k + 1), b = runFigure(k);
    return Figure{a.size - b.size, a.cycles - b.cycles};
  };
  // State: contents (-1 unknown) and the open run, in one integer.
  auto encode = [&](const int c[3], int run, int length) {
    return ((((long)(c[0] + 1) * 257 + (c[1] + 1)) * 257 + (c[2] + 1)) * 4 + run) * lengths + length;
  };
  std::unordered_map<long, Figure> layer, next;
  int none[3] = {-1, -1, -1};
  layer[encode(none, 3, 0)] = Figure{};
  for (size_t p = 0; p < n; p++) {
    next.clear();
    int d = data[p];
    bool goesOn = p + 1 < n && data[p + 1] == d;
    for (const auto& entry : layer) {
      long key = entry.first;
      int length = (int)(key % lengths), run = (int)(key / lengths % 4);
      long rest = key / lengths / 4;
      int c[3];
      for (int r = 2; r >= 0; r--) {
        c[r] = (int)(rest % 257) - 1;
        rest /= 257;
      }
      for (int r : usable) {
        Figure f = entry.second;
        bool extends = c[r] == d && r == run;
        if (c[r] == d) {
        } else if (r != 0 && (c[r] == (d + 1) % 256 || c[r] == (d + 255) % 256)) {
          f.size += 1;
          f.cycles += 2;
        } else {
          f.size += 2;
          f.cycles += 2;
        }
        Figure add = more(extends ? length : 0);
        f.size += add.size;
        f.cycles += add.cycles;
        int nc[3] = {c[0], c[1], c[2]};
        nc[r] = d;
        for (int j = 0; j < 3; j++)
          if (nc[j] >= 0 && (j == 0 ? lastA[nc[j]] : lastXY[nc[j]]) <= (long)p) nc[j] = -1;
        int nrun = goesOn ? r : 3;
        int nlength = goesOn ? (extends ? (length + 1) % lengths : 1) : 0;
        long nkey = encode(nc, nrun, nlength);
        auto it = next.find(nkey);
        if (it == next.end() || objective(f, fold) < objective(it->second, fold)) next[nkey] = f;
      }
    }
    layer.swap(next);
  }
  Figure best;
  bool found = false;
  for (const auto& entry : layer) {
    if (!found || objective(entry.second, fold) < objective(best, fold)) best = entry.second;
    found = true;
  }
  return best;
}

// With each level's own rule of folding (0: no calls).
Figure slowOptimum(const std::vector<uint8_t>& data, const std::vector<int>& usable, int fold) {
  return plainProgram(data, usable, fold, [&](int length) { return figureOf({}, {length}, fold); }, 8);
}

// With every run folded freely, calls of shortest to 8 stores.
Figure slowFreeOptimum(const std::vector<uint8_t>& data, const std::vector<int>& usable, int shortest) {
  std::vector<Figure> runs = freeRunFigures((int)data.size() + 1, shortest);
  return plainProgram(data, usable, shortest, [&](int length) { return runs[(size_t)length]; },
                      (int)data.size() + 2);
}

// The planners against the plain dynamic program on inputs of a few
// hundred bytes: random over a few dozen values (so that values come back
// while still held), random over all values, and chains of steps, with
// every subset of registers, at level 7 and at levels 1 and 4 (calls from
// 2 and from 5 stores).
TEST(Planner, MatchesThePlainProgramOnLongerInputs) {
  std::mt19937 rng(1234567);
  const int folds[] = {0, 2, 5};
  for (int i = 0; i < 42; i++) {
    int subset = 1 + i % 7;
    int fold = folds[i / 7 % 3];
    std::vector<int> usable = usableOf(subset);
    std::vector<uint8_t> data;
    int kind = i / 21;
    if (kind == 0) {
      int base = uniform(rng, 0, 255);
      for (int k = uniform(rng, 200, 300); k > 0; k--) data.push_back((uint8_t)(base + uniform(rng, 0, 23)));
    } else {
      data = makeBytes(rng, i % 2 ? CHAINS : RANDOM, (size_t)uniform(rng, 100, 160));
    }
    bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
    std::string what = std::to_string(data.size()) + " bytes, subset " + std::to_string(subset) + ", fold " +
                        std::to_string(fold);
    Plan plan;
    Cost costed;
    if (fold == 0) {
      plan = i % 3 == 2 ? planFewestCyclesWithin(data, use, 0, 17) : planFewestCycles(data, use);
      costed = planCost(plan, 0);
    } else {
      Unroller u;
      u.data = data;
      std::copy(use, use + 3, u.useRegister);
      u.optimal = true;
      u.optLevel = fold - 1;
      plan = u.makeProgram(fold).plan;
      costed = u.measure();
    }
    std::vector<int> chosen = checkPlan(plan, data, subset, what);
    if (chosen.size() != data.size()) return;
    std::vector<Bring> brings = bringsOf(data, chosen);
    std::vector<int> runs = runsOf(chosen, brings);
    Figure mine = fold == 0 ? figureOf(brings, runs, 0) : freeFigureOf(brings, runs, fold);
    EXPECT_EQ(mine, (Figure{costed.size, costed.cycles})) << what;
    Figure best = fold == 0 ? slowOptimum(data, usable, 0) : slowFreeOptimum(data, usable, fold);
    EXPECT_EQ(mine, best) << what << ": planner " << show(mine) << ", plain program " << show(best);
  }
}

// The planner of one value per run against the plain dynamic program at a
// fold length (all stores plain there, as no two neighbours are equal, so
// the plans differ only in bring bytes and brings), on a few hundred values
// with runs collapsed: a window of two dozen values (values come back while
// still held), the same across the wrap from FF to 00, all values, chains
// of steps and neighbours of few values, with every subset of registers.
TEST(FewestBringBytes, MatchesThePlainProgramOnOneValuePerRun) {
  std::mt19937 rng(7654321);
  for (int i = 0; i < 70; i++) {
    int subset = 1 + i % 7;
    int kind = i / 7 % 5;
    std::vector<uint8_t> data;
    if (kind < 2) {
      int base = kind == 0 ? uniform(rng, 0, 255) : 244;
      for (int k = uniform(rng, 200, 300); k > 0; k--) data.push_back((uint8_t)(base + uniform(rng, 0, 23)));
    } else {
      const Kind kinds[] = {RANDOM, CHAINS, SMALL_ALPHABET};
      data = makeBytes(rng, kinds[kind - 2], (size_t)uniform(rng, kind == 2 ? 100 : 200, kind == 2 ? 160 : 400));
    }
    std::vector<uint8_t> values;
    for (uint8_t b : data)
      if (values.empty() || values.back() != b) values.push_back(b);
    bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
    std::string what = std::to_string(values.size()) + " values, kind " + std::to_string(kind) + ", subset " +
                       std::to_string(subset);
    std::vector<int> chosen = checkPlan(planFewestBringBytes(values, use), values, subset, what);
    if (chosen.size() != values.size()) return;
    std::vector<Bring> brings = bringsOf(values, chosen);
    Figure mine = figureOf(brings, runsOf(chosen, brings), 2);
    Figure best = slowOptimum(values, usableOf(subset), 2);
    EXPECT_EQ(mine, best) << what << ": planner " << show(mine) << ", plain program " << show(best);
  }
}

// The same on longer inputs of values from a window of a few that moves
// now and then: values come back while still held, long stretches keep
// every value of use, and at each move some fall out of use, so that with
// all three registers the planner goes many times between keeping its
// states across positions and making layers afresh.
TEST(FewestBringBytes, MatchesThePlainProgramWhereValuesComeAndGo) {
  std::mt19937 rng(24680);
  for (int i = 0; i < 16; i++) {
    int subset = i % 4 == 3 ? 6 : 7;
    int width = uniform(rng, 3, 8);
    int base = uniform(rng, 0, 255);
    std::vector<uint8_t> values;
    size_t n = (size_t)uniform(rng, 300, 500);
    while (values.size() < n) {
      if (uniform(rng, 0, 60) == 0) base += uniform(rng, 0, 3) == 0 ? uniform(rng, 0, 255) : uniform(rng, -3, 3);
      uint8_t v = (uint8_t)(base + uniform(rng, 0, width - 1));
      if (values.empty() || values.back() != v) values.push_back(v);
    }
    bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
    std::string what = std::to_string(values.size()) + " values, width " + std::to_string(width) + ", subset " +
                       std::to_string(subset);
    std::vector<int> chosen = checkPlan(planFewestBringBytes(values, use), values, subset, what);
    if (chosen.size() != values.size()) return;
    std::vector<Bring> brings = bringsOf(values, chosen);
    Figure mine = figureOf(brings, runsOf(chosen, brings), 2);
    Figure best = slowOptimum(values, usableOf(subset), 2);
    EXPECT_EQ(mine, best) << what << ": planner " << show(mine) << ", plain program " << show(best);
  }
}

// However little room the back links get, the plan is the one found with
// room enough, and it costs what the plain dynamic program finds. On a few
// hundred random bytes with all three registers (a layer of a hundred
// states and more) the limits below make the planner keep no links, give
// up trimming them and recover all but the first positions from
// checkpoints, and trim them several times or once to fit; the other
// inputs make smaller layers and fall in between.
TEST(Planner, SamePlanWhateverRoomTheBackLinksGet) {
  struct Case {
    Kind kind;
    int subset;
  };
  const Case cases[] = {{RANDOM, 7}, {RANDOM, 6}, {RANDOM, 5}, {CHAINS, 7}, {CHAINS, 7}, {SMALL_ALPHABET, 3}, {RUNS, 7}};
  const size_t limits[] = {0, 40, 600, 1000, 2000};
  std::mt19937 rng(2718281);
  for (const Case& c : cases) {
    std::vector<uint8_t> data = makeBytes(rng, c.kind, (size_t)uniform(rng, 180, 220));
    bool use[3] = {(c.subset & 1) != 0, (c.subset & 2) != 0, (c.subset & 4) != 0};
    std::string what = std::string(KIND_NAME[c.kind]) + ", " + std::to_string(data.size()) + " bytes, subset " +
                       std::to_string(c.subset);
    Plan roomy = planFewestCycles(data, use);
    std::vector<int> chosen = checkPlan(roomy, data, c.subset, what);
    if (chosen.size() != data.size()) return;
    std::vector<Bring> brings = bringsOf(data, chosen);
    Figure mine = figureOf(brings, runsOf(chosen, brings), 0);
    Figure best = slowOptimum(data, usableOf(c.subset), 0);
    EXPECT_EQ(mine, best) << what << ": planner " << show(mine) << ", plain program " << show(best);
    for (size_t limit : limits) {
      Plan plan = planFewestCyclesWithin(data, use, limit, 13);
      ASSERT_EQ(plan.size(), roomy.size()) << what << ", limit " << limit;
      for (size_t p = 0; p < plan.size(); p++) {
        EXPECT_TRUE(plan[p].reg == roomy[p].reg && plan[p].bring == roomy[p].bring)
            << what << ", limit " << limit << ", byte " << p;
        if (HasFailure()) return;
      }
    }
  }
}

struct HandCase {
  const char* name;
  std::vector<uint8_t> data;
  const char* regs;
  int level;
  Figure expected;
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class PlannerByHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(PlannerByHand, FindsTheWorkedOutCost) {
  const HandCase& c = GetParam();
  bool use[3] = {false, false, false};
  int subset = 0;
  for (const char* r = c.regs; *r; r++) {
    int i = *r == 'a' ? 0 : *r == 'x' ? 1 : 2;
    use[i] = true;
    subset |= 1 << i;
  }
  Plan plan;
  Cost cost;
  if (c.level == 7) {
    plan = planFewestCycles(c.data, use);
    cost = planCost(plan, 0);
  } else {
    Unroller u;
    u.data = c.data;
    std::copy(use, use + 3, u.useRegister);
    u.optimal = true;
    u.optLevel = c.level;
    plan = u.makeProgram(c.level + 1).plan;
    cost = u.measure();
  }
  checkPlan(plan, c.data, subset, c.name);
  EXPECT_EQ((Figure{cost.size, cost.cycles}), c.expected) << show({cost.size, cost.cycles});
}

const std::vector<uint8_t> FOURTEEN(14, 0x20);

INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerByHand,
    ::testing::Values(
        // Level 6 (calls of 7 and 8): ldx, jsr stx7, jsr stx7 = 2+3+3
        // bytes, 2+40+40 cycles, where the level's own rule writes jsr
        // stx8 and six stx (23 bytes); one register is all it takes.
        HandCase{"FourteenAsTwoCallsOfSeven", FOURTEEN, "xy", 6, {8, 82}},
        HandCase{"FourteenFromOneRegister", FOURTEEN, "x", 6, {8, 82}},
        // Sixteen is two calls of eight: ldx, two jsr stx8 = 8 bytes,
        // 2+44+44 cycles.
        HandCase{"TwoCallsOfEight", std::vector<uint8_t>(16, 0x20), "x", 6, {8, 90}},
        // Level 1: lda #7, jsr sta3, lda #9, jsr sta3 = 2+3+2+3 bytes,
        // 2+24+2+24 cycles.
        HandCase{"TwoFoldedRuns", {7, 7, 7, 9, 9, 9}, "a", 1, {10, 52}},
        // Nine take two pieces however they are cut; of those, one call of
        // eight and a store is the fastest: ldx, jsr stx8, stx = 8 bytes,
        // 2+44+4 cycles (two calls, as 7+2, would take 2+40+20).
        HandCase{"NineAsACallAndAStore", std::vector<uint8_t>(9, 0x20), "x", 1, {8, 50}},
        // x and y step alike: ld?, st?, then three times in?/st? = 2+3+12
        // bytes, 6+18 cycles; a loads every byte: 20 bytes, same cycles.
        HandCase{"XSteps", {0x10, 0x11, 0x12, 0x13}, "x", 7, {17, 24}},
        HandCase{"YStepsLikeX", {0x10, 0x11, 0x12, 0x13}, "y", 7, {17, 24}},
        HandCase{"AOnlyLoads", {0x10, 0x11, 0x12, 0x13}, "a", 7, {20, 24}},
        // 05 is of no more use to a after the first byte, but x can still
        // step from it to 06: ldx #5, stx, lda #7, sta, inx, stx = 14 bytes,
        // 18 cycles (a alone: three loads, 15 bytes).
        HandCase{"ValueKeptForAStep", {5, 7, 6}, "ax", 7, {14, 18}},
        HandCase{"ValueOfNoUseToA", {5, 7, 6}, "a", 7, {15, 18}},
        // FF, inx to 00, dex to FF: 2+3+1+3+1+3 bytes, 6+6+6 cycles.
        HandCase{"StepsWrap", {0xFF, 0x00, 0xFF}, "x", 7, {13, 18}},
        // Cycles first: three loads and four stores are the least, 22
        // cycles; then bytes: ldx #1, ldy #2, iny to 3, x again for 1 =
        // 2+2+1+12 = 17 bytes.
        HandCase{"ReuseAfterAStep", {1, 2, 3, 1}, "axy", 7, {17, 22}}),
    [](const ::testing::TestParamInfo<HandCase>& info) { return std::string(info.param.name); });

// On longer inputs --optimal is never worse than the default register
// choice at the same level and registers.
TEST(Planner, NeverWorseThanTheDefault) {
  std::mt19937 rng(4242);
  for (int i = 0; i < 98; i++) {
    Kind kind = (Kind)(i % KIND_COUNT);
    int subset = 1 + i % 7;
    int level = 1 + i / 7 % 7;
    // Random bytes make the most states; keep them shorter.
    size_t n = kind == RANDOM ? (size_t)uniform(rng, 100, 300) : (size_t)uniform(rng, 300, 3000);
    std::vector<uint8_t> data = makeBytes(rng, kind, n);
    Unroller u;
    u.data = data;
    for (int r = 0; r < 3; r++) u.useRegister[r] = (subset >> r & 1) != 0;
    u.optLevel = level;
    Cost theirs = u.measure();
    int fold = levelRule(level, u.useRegister).minRunLength;
    u.optimal = true;
    checkPlan(fold == 0 ? u.makePlan() : u.makeProgram(fold).plan, data, subset, KIND_NAME[kind]);
    Cost mine = u.measure();
    EXPECT_LE(objective({mine.size, mine.cycles}, fold), objective({theirs.size, theirs.cycles}, fold))
        << KIND_NAME[kind] << ", " << n << " bytes, subset " << subset << ", level " << level << ": planner "
        << show({mine.size, mine.cycles}) << ", default " << show({theirs.size, theirs.cycles});
  }
}

}  // namespace

// Free folding and budgets against the exhaustive search of exhaustive.h.
namespace {

// Inputs with runs of 9 to 17 equal bytes among the kinds above.
std::vector<uint8_t> makeFoldBytes(std::mt19937& rng, int i, size_t longest) {
  if (i % 3 != 0) return makeBytes(rng, (Kind)(i % KIND_COUNT), (size_t)uniform(rng, 1, (int)longest));
  std::vector<uint8_t> out;
  int base = uniform(rng, 0, 255);
  while (out.size() < longest) {
    int length = uniform(rng, 0, 2) == 0 ? uniform(rng, 1, 3) : uniform(rng, 9, 17);
    uint8_t value = (uint8_t)(base + uniform(rng, -1, 1));
    for (int k = 0; k < length && out.size() < longest; k++) out.push_back(value);
  }
  return out;
}

// What the inputs may be for the search to stay small.
size_t longestFor(size_t registers) { return registers == 3 ? 8 : registers == 2 ? 12 : 18; }

TEST(FreeFolding, MatchesExhaustiveSearchAtEveryLevel) {
  std::mt19937 rng(4242);
  for (int i = 0; i < 300; i++) {
    int subset = 1 + i % 7;
    std::vector<int> usable = usableOf(subset);
    Unroller u;
    u.data = makeFoldBytes(rng, i, longestFor(usable.size()));
    for (int r = 0; r < 3; r++) u.useRegister[r] = (subset >> r & 1) != 0;
    u.optimal = true;
    for (int level = 1; level <= 7; level++) {
      int shortest = level == 7 ? 0 : level + 1;
      auto figures = everyFigure(u.data, usable, Entry{}, shortest);
      std::pair<int64_t, int64_t> best = *figures.begin();  // bytes first
      if (level == 7) {
        best = {INT64_MAX, INT64_MAX};
        for (const auto& f : figures)
          if (std::make_pair(f.second, f.first) < std::make_pair(best.second, best.first)) best = f;
      }
      u.optLevel = level;
      ASSERT_TRUE(u.run());
      std::string what = describe(u.data, subset, shortest) + " at -O" + std::to_string(level);
      EXPECT_EQ(checkPass(u.data, u.useRegister, level, u.assembler.text, u.assembler.size, u.assembler.cycles), "")
          << what;
      EXPECT_EQ(std::make_pair(u.assembler.size, u.assembler.cycles), best) << what;
      Cost measured = u.measure();
      EXPECT_EQ(std::make_pair(measured.size, measured.cycles), best) << what;
    }
    if (HasFailure()) return;
  }
}

// Budgets at and around the fastest code, between it and the smallest,
// and beyond any need; -Ocx, and -Oc with the copy loop where it can run.
TEST(BudgetSearch, MatchesExhaustiveSearch) {
  std::mt19937 rng(97531);
  for (int i = 0; i < 300; i++) {
    int subset = 1 + i % 7;
    std::vector<int> usable = usableOf(subset);
    Unroller u;
    u.data = makeFoldBytes(rng, i, longestFor(usable.size()));
    for (int r = 0; r < 3; r++) u.useRegister[r] = (subset >> r & 1) != 0;
    u.optimal = true;
    auto figures = everyFigure(u.data, usable, Entry{}, 2);
    int64_t fastest = INT64_MAX, slowest = 0;
    for (const auto& f : figures) {
      fastest = std::min(fastest, f.second);
      slowest = std::max(slowest, f.second);
    }
    int64_t n = (int64_t)u.data.size();
    // The copy loop at the most the runtime's copy takes, wherever its
    // table lies (runtime/kelvane_copy.s, timed by e2e_calibration).
    std::pair<int64_t, int64_t> copy = {n + 5, n == 0 ? 17 : 15 * n + 43};
    bool copyRuns = (subset & 5) == 5;
    // Also at and below the copy loop's worst case, and at what the report
    // counts without --optimal (15n + 24), which is not enough for it.
    for (int64_t budget : {fastest - 1, fastest, fastest + 1, fastest + 11, fastest + 12, fastest + 13,
                           (fastest + slowest) / 2, slowest, slowest + 1000, copy.second - 1, copy.second,
                           15 * n + 24}) {
      for (int first = 0; first <= 1; first++) {
        std::pair<int64_t, int64_t> best = bestWithin(figures, budget);
        bool copyWins = first == 0 && copyRuns && copy.second <= budget && (best.first < 0 || copy < best);
        if (copyWins) best = copy;
        std::string what = describe(u.data, subset, 2) + " within " + std::to_string(budget) +
                           (first ? " -Ocx" : " -Oc");
        Cost fast;
        SearchResult result = u.search((int32_t)budget, first, &fast);
        EXPECT_EQ(fast.cycles, fastest) << what;
        if (best.first < 0) {
          EXPECT_EQ(result, SEARCH_NO_FIT) << what;
          continue;
        }
        ASSERT_EQ(result, SEARCH_FOUND) << what;
        EXPECT_EQ(std::make_pair(u.assembler.size, u.assembler.cycles), best) << what;
        Checked c = checkCode(u.assembler.text);
        ASSERT_EQ(c.error, "") << what;
        EXPECT_EQ(c.bytes, u.data) << what;
        EXPECT_EQ(std::make_pair(c.size, c.slowest), best) << what;
        EXPECT_LE(c.slowest, budget) << what;
        EXPECT_EQ(c.registersUsed & ~(unsigned)subset, 0u) << what;
        int level = c.copyLoop ? 0 : c.shortestCall == 0 ? 7 : std::min(6, c.shortestCall - 1);
        EXPECT_EQ(u.optLevel, level) << what;
      }
    }
    if (HasFailure()) return;
  }
}

// A slice from given register contents, as a chunk of a larger upload
// starts: the planner against the search from the same contents, and
// after every run of a longer slice, against the search on that prefix.
TEST(BudgetSearch, SlicesFromEntryContentsMatchExhaustiveSearch) {
  std::mt19937 rng(1357);
  for (int i = 0; i < 200; i++) {
    int subset = 1 + i % 7;
    std::vector<int> usable = usableOf(subset);
    std::vector<uint8_t> data = makeFoldBytes(rng, i, longestFor(usable.size()));
    bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
    // Contents near the data's values, so that they can be used.
    Entry entry;
    int given[3];
    for (int r = 0; r < 3; r++) {
      int pick = uniform(rng, 0, 3);
      int v = (data[(size_t)uniform(rng, 0, (int)data.size() - 1)] + uniform(rng, -1, 1) + 256) % 256;
      entry.content[r] = use[r] && pick > 0 ? v : -1;
      given[r] = entry.content[r] < 0 ? REG_UNKNOWN : entry.content[r];
    }
    auto figures = everyFigure(data, usable, entry, 2);
    int64_t fastest = INT64_MAX;
    for (const auto& f : figures) fastest = std::min(fastest, f.second);
    std::string what = describe(data, subset, 2) + " entry " + std::to_string(entry.content[0]) + " " +
                       std::to_string(entry.content[1]) + " " + std::to_string(entry.content[2]);
    for (int64_t budget : {fastest - 1, fastest, fastest + 12, fastest + 40, fastest + 400}) {
      WithinResult slice = planWithin(data.data(), data.size(), use, given, budget);
      EXPECT_EQ(slice.fastest.cycles, fastest) << what;
      std::pair<int64_t, int64_t> best = bestWithin(figures, budget);
      ASSERT_EQ(slice.fits, best.first >= 0) << what << " within " << budget;
      if (!slice.fits) continue;
      EXPECT_EQ(std::make_pair(slice.cost.size, slice.cost.cycles), best) << what << " within " << budget;
      Cost recount = programCost(slice.program);
      EXPECT_EQ(std::make_pair(recount.size, recount.cycles), best) << what;
      // The brings of the plan are those its register choices make from
      // the entry contents.
      std::vector<int> regs;
      for (const Step& s : slice.program.plan) regs.push_back(s.reg);
      Choice c = choiceOf(data, regs, entry);
      int64_t brings = 0;
      for (const Step& s : slice.program.plan) brings += s.bring != BRING_NONE;
      EXPECT_EQ(brings, c.brings) << what;
    }
    FrontierPlanner planner(data.data(), data.size(), use, given);
    while (planner.advance()) {
      std::vector<uint8_t> prefix(data.begin(), data.begin() + (long)planner.bytesDone());
      auto some = everyFigure(prefix, usable, entry, 2);
      std::vector<::Run> runs(planner.runs().begin(), planner.runs().begin() + (long)planner.runsDone());
      int64_t budget = some.begin()->second - 1 + uniform(rng, 0, 30);
      BudgetChoice choice = chooseWithin(planner.frontier(), savingsOf(runs), (int64_t)prefix.size(), budget);
      std::pair<int64_t, int64_t> best = bestWithin(some, budget);
      ASSERT_EQ(choice.fits, best.first >= 0) << what;
      if (choice.fits) {
        EXPECT_EQ(std::make_pair(choice.cost.size, choice.cost.cycles), best) << what;
      }
    }
    if (HasFailure()) return;
  }
}

// Every (brings, bring bytes) a register plan of data can have that no
// other beats in both, worked out plainly: every register content kept,
// every register tried for every byte, no state ever dropped.
std::vector<std::pair<int64_t, int64_t>> plainFrontier(const std::vector<uint8_t>& data,
                                                       const std::vector<int>& usable, const Entry& entry) {
  using Contents = std::array<int, 3>;
  auto keepFront = [](std::vector<std::pair<int64_t, int64_t>> points) {
    std::sort(points.begin(), points.end());
    std::vector<std::pair<int64_t, int64_t>> front;
    for (const auto& p : points)
      if (front.empty() || p.second < front.back().second) front.push_back(p);
    return front;
  };
  std::map<Contents, std::vector<std::pair<int64_t, int64_t>>> layer;
  layer[{entry.content[0], entry.content[1], entry.content[2]}] = {{0, 0}};
  for (uint8_t d : data) {
    std::map<Contents, std::vector<std::pair<int64_t, int64_t>>> next;
    for (const auto& state : layer) {
      for (int r : usable) {
        int held = state.first[(size_t)r];
        int64_t brings = held == d ? 0 : 1;
        int64_t bytes = held == d ? 0 : r != 0 && held >= 0 && ((held + 1) % 256 == d || (d + 1) % 256 == held) ? 1 : 2;
        Contents to = state.first;
        to[(size_t)r] = d;
        for (const auto& p : state.second) next[to].push_back({p.first + brings, p.second + bytes});
      }
    }
    for (auto& state : next) state.second = keepFront(state.second);
    layer.swap(next);
  }
  std::vector<std::pair<int64_t, int64_t>> all;
  for (const auto& state : layer) all.insert(all.end(), state.second.begin(), state.second.end());
  return keepFront(all);
}

// Longer inputs than the exhaustive search can take, of a few values near
// one another and no two equal bytes side by side (so no call can save a
// piece): the budget search against the plain frontier, which keeps every
// state the planner's pruning drops.
TEST(BudgetSearch, MatchesAPlainSearchOnLongerInputs) {
  std::mt19937 rng(97531);
  for (int i = 0; i < 150; i++) {
    int subset = 1 + i % 7;
    std::vector<int> usable = usableOf(subset);
    bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
    int base = uniform(rng, 0, 255), spread = uniform(rng, 2, 7);
    std::vector<uint8_t> data;
    size_t n = (size_t)uniform(rng, 20, 70);
    while (data.size() < n) {
      uint8_t v = (uint8_t)(base + uniform(rng, 0, spread));
      if (data.empty() || v != data.back()) data.push_back(v);
    }
    Entry entry;
    int given[3] = {REG_UNKNOWN, REG_UNKNOWN, REG_UNKNOWN};
    if (i % 2 == 1) {
      int r = usable[(size_t)uniform(rng, 0, (int)usable.size() - 1)];
      entry.content[r] = given[r] = (uint8_t)(base + uniform(rng, -1, spread + 1));
    }
    std::vector<std::pair<int64_t, int64_t>> front = plainFrontier(data, usable, entry);
    int64_t stores = 4 * (int64_t)n, pieces = 3 * (int64_t)n;
    int64_t fastest = stores + 2 * front.front().first, slowest = stores + 2 * front.back().first;
    std::string what = describe(data, subset, 2) + " entry " + std::to_string(entry.content[0]) + " " +
                       std::to_string(entry.content[1]) + " " + std::to_string(entry.content[2]);
    for (int64_t budget : {fastest - 1, fastest, fastest + 2, fastest + 4, (fastest + slowest) / 2, slowest - 2,
                           slowest, slowest + 20}) {
      std::pair<int64_t, int64_t> best = {-1, -1};
      for (const auto& p : front) {
        std::pair<int64_t, int64_t> cost = {pieces + p.second, stores + 2 * p.first};
        if (cost.second <= budget && (best.first < 0 || cost < best)) best = cost;
      }
      WithinResult slice = planWithin(data.data(), n, use, given, budget);
      EXPECT_EQ(slice.fastest.cycles, fastest) << what;
      ASSERT_EQ(slice.fits, best.first >= 0) << what << " within " << budget;
      if (slice.fits) {
        EXPECT_EQ(std::make_pair(slice.cost.size, slice.cost.cycles), best) << what << " within " << budget;
      }
    }
    if (HasFailure()) return;
  }
}

// The fewest pieces (plain stores and calls) of all the runs of equal bytes
// with exactly `calls` calls in all, for every number of calls, or -1 where
// the runs cannot take that many: a call is 2 to 8 stores of one run, so a
// run of n bytes takes at most n / 2 calls, and k of them cover at most
// min(n, 8k) of its stores. A knapsack over the runs.
std::vector<int64_t> piecesByCalls(const std::vector<uint8_t>& data) {
  std::vector<int64_t> best = {0};
  for (size_t p = 0; p < data.size();) {
    size_t q = p;
    while (q < data.size() && data[q] == data[p]) q++;
    int64_t n = (int64_t)(q - p);
    std::vector<int64_t> next(best.size() + (size_t)(n / 2), -1);
    for (size_t c = 0; c < best.size(); c++) {
      if (best[c] < 0) continue;
      for (int64_t k = 0; 2 * k <= n; k++) {
        int64_t pieces = best[c] + k + n - std::min(n, 8 * k);
        int64_t& at = next[c + (size_t)k];
        if (at < 0 || pieces < at) at = pieces;
      }
    }
    best.swap(next);
    p = q;
  }
  return best;
}

// The smallest code within budget, then the fastest, from the plain
// frontier of register plans and every number of calls the runs can take,
// each stored run by run from one register: {-1, -1} if none fits.
std::pair<int64_t, int64_t> plainBestWithin(const std::vector<uint8_t>& data, const std::vector<int>& usable,
                                            const Entry& entry, int64_t budget) {
  std::vector<int64_t> pieces = piecesByCalls(data);
  int64_t n = (int64_t)data.size();
  std::pair<int64_t, int64_t> best = {-1, -1};
  for (const auto& point : plainFrontier(data, usable, entry)) {
    for (size_t calls = 0; calls < pieces.size(); calls++) {
      if (pieces[calls] < 0) continue;
      std::pair<int64_t, int64_t> figure = {point.second + 3 * pieces[calls],
                                            4 * n + 2 * point.first + 12 * (int64_t)calls};
      if (figure.second <= budget && (best.first < 0 || figure < best)) best = figure;
    }
  }
  return best;
}

// Runs of a few values near one another, long and short, so that several
// register plans and numbers of calls come to the same bytes in different
// cycles.
std::vector<uint8_t> makeTiedRuns(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> data;
  int base = uniform(rng, 0, 255), spread = uniform(rng, 2, 6);
  while (data.size() < n) {
    int length = uniform(rng, 0, 3) == 0 ? uniform(rng, 2, 11) : 1;
    uint8_t value = (uint8_t)(base + uniform(rng, 0, spread));
    for (int k = 0; k < length && data.size() < n; k++) data.push_back(value);
  }
  return data;
}

// The budget search on inputs with runs and ties: of the frontier points
// that come to the fewest bytes, the one of fewest cycles, as the oracle
// takes every number of calls at every point. At each budget from below
// the fastest code to past the smallest, with -Ocx and the whole program
// (the printed code read back as well).
TEST(BudgetSearch, TiesInBytesGoToTheFewestCycles) {
  std::mt19937 rng(6420);
  struct Input {
    int subset;
    std::vector<uint8_t> data;
  };
  std::vector<Input> inputs;
  auto hex = [](const char* text) {
    std::vector<uint8_t> bytes;
    for (const char* at = text; at[0] && at[1]; at += 2) bytes.push_back((uint8_t)std::stoi(std::string(at, 2), nullptr, 16));
    return bytes;
  };
  // Where two frontier points come to the same bytes in different cycles
  // (one such in ten thousand of the random inputs below): the first,
  // within 188 cycles, 55 bytes in 188 cycles from one point and in 178
  // from the next.
  inputs.push_back({6, hex("8d89898c8e8d8d8d8d8d8d8d8d898c8c8c8c8e8e898d8c8c8c8c8c8c8c8c8c")});
  inputs.push_back({5, hex("d5dbdad9dbdbdbdbdbdbdbd8dbd5dadadadadadadadbd7d7dadadadadadadad9d8dbdad6d5d7d6")});
  inputs.push_back({6, hex("e2e2e3e2e2e2e2e2e2e2e2e3e3e3e6e4e3e7e7e7e6e6e3e5e6e6e6e6e6e6e7e6e6e3e2e4e2e2")});
  inputs.push_back({6, hex("1c1c1d1e1d1d1c1c1c1c1c1d1d1d1d1d1d1d1d1b1e1a1c1b1b1a1e1a1a1d1d1b1e1a1c")});
  for (int i = 0; i < 60; i++) inputs.push_back({1 + i % 7, makeTiedRuns(rng, (size_t)uniform(rng, 8, 40))});
  for (const Input& input : inputs) {
    std::vector<int> usable = usableOf(input.subset);
    Unroller u;
    u.data = input.data;
    for (int r = 0; r < 3; r++) u.useRegister[r] = (input.subset >> r & 1) != 0;
    u.optimal = true;
    Entry none;
    std::vector<std::pair<int64_t, int64_t>> front = plainFrontier(input.data, usable, none);
    int64_t stores = 4 * (int64_t)input.data.size();
    int64_t fastest = stores + 2 * front.front().first, slowest = stores + 2 * front.back().first;
    int64_t past = slowest + 12 * (int64_t)input.data.size() / 2 + 12;
    for (int64_t budget = fastest - 1; budget <= past; budget++) {
      std::pair<int64_t, int64_t> best = plainBestWithin(input.data, usable, none, budget);
      std::string what = describe(input.data, input.subset, 2) + " within " + std::to_string(budget);
      SearchResult result = u.search((int32_t)budget, 1);
      if (best.first < 0) {
        EXPECT_EQ(result, SEARCH_NO_FIT) << what;
        continue;
      }
      ASSERT_EQ(result, SEARCH_FOUND) << what;
      EXPECT_EQ(std::make_pair(u.assembler.size, u.assembler.cycles), best) << what;
      Checked c = checkCode(u.assembler.text);
      ASSERT_EQ(c.error, "") << what;
      EXPECT_EQ(c.bytes, input.data) << what;
      EXPECT_EQ(std::make_pair(c.size, c.cycles), best) << what;
    }
    if (HasFailure()) return;
  }
}

// A pair standing for the line of the state it came from, however often
// that is done: after every run the frontier is the plain one of the bytes
// so far, and each point's plan, recovered back through every rebase, has
// that point's brings and bytes from the entry contents. Then as a whole
// slice is planned, within a budget, against the plain search.
TEST(BudgetSearch, RebasedLinesKeepTheExactFrontier) {
  std::mt19937 rng(5309);
  for (int i = 0; i < 140; i++) {
    int subset = 1 + i % 7;
    std::vector<int> usable = usableOf(subset);
    bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
    std::vector<uint8_t> data = makeTiedRuns(rng, (size_t)uniform(rng, 10, 45));
    Entry entry;
    int given[3] = {REG_UNKNOWN, REG_UNKNOWN, REG_UNKNOWN};
    if (i % 2 == 1) {
      int r = usable[(size_t)uniform(rng, 0, (int)usable.size() - 1)];
      entry.content[r] = given[r] = data[(size_t)uniform(rng, 0, (int)data.size() - 1)];
    }
    size_t interval = (size_t)(1 + i % 5);
    std::string what = describe(data, subset, 2) + " entry " + std::to_string(entry.content[0]) + " " +
                       std::to_string(entry.content[1]) + " " + std::to_string(entry.content[2]) + " every " +
                       std::to_string(interval);
    FrontierPlanner planner(data.data(), data.size(), use, given);
    planner.rebaseEvery(interval);
    while (planner.advance()) {
      std::vector<uint8_t> prefix(data.begin(), data.begin() + (long)planner.bytesDone());
      std::vector<std::pair<int64_t, int64_t>> expected = plainFrontier(prefix, usable, entry), found;
      const std::vector<BringCost>& frontier = planner.frontier();
      for (const BringCost& point : frontier) found.push_back({point.brings, point.bytes});
      ASSERT_EQ(found, expected) << what << " at " << prefix.size();
      for (size_t point = 0; point < frontier.size(); point++) {
        std::vector<int> regs;
        for (const Step& s : planner.recover(point)) regs.push_back(s.reg);
        Choice c = choiceOf(prefix, regs, entry);
        ASSERT_EQ(std::make_pair(c.brings, c.bringBytes), found[point]) << what << " at " << prefix.size();
      }
    }
    int64_t stores = 4 * (int64_t)data.size();
    std::vector<std::pair<int64_t, int64_t>> front = plainFrontier(data, usable, entry);
    int64_t fastest = stores + 2 * front.front().first, slowest = stores + 2 * front.back().first;
    int64_t budget = uniform(rng, (int)fastest - 1, (int)slowest + 40);
    FrontierPlanner whole(data.data(), data.size(), use, given);
    whole.limitBrings(std::max((budget - stores) / LOAD_COST.cycles, whole.fewestBrings()));
    whole.rebaseEvery(interval);
    while (whole.advance()) {
    }
    BudgetChoice choice = chooseWithin(whole.frontier(), savingsOf(whole.runs()), (int64_t)data.size(), budget);
    std::pair<int64_t, int64_t> best = plainBestWithin(data, usable, entry, budget);
    ASSERT_EQ(choice.fits, best.first >= 0) << what << " within " << budget;
    if (choice.fits) {
      EXPECT_EQ(std::make_pair(choice.cost.size, choice.cost.cycles), best) << what << " within " << budget;
      Program program;
      program.plan = whole.recover(choice.point);
      program.runs = whole.runs();
      program.calls = spendCalls(program.runs, choice.calls);
      Cost recount = programCost(program);
      std::vector<int> regs;
      for (const Step& s : program.plan) regs.push_back(s.reg);
      Choice c = choiceOf(data, regs, entry);
      EXPECT_EQ(std::make_pair(recount.size, recount.cycles), best) << what << " within " << budget;
      EXPECT_EQ(c.brings, (recount.cycles - stores - 12 * (int64_t)choice.calls) / 2) << what;
    }
    if (HasFailure()) return;
  }
}

// A chunk of an upload over frames: a planner that drops pairs over a
// cycle budget as it grows and looks ahead only over the first `from`
// bytes still gives, after every run that takes it to `from` bytes or
// more, the smallest code within the budget; and where it finds none
// short of `from`, none fits at `from` either.
TEST(BudgetSearch, ChunkLimitsKeepEveryLengthFromTheirFirst) {
  std::mt19937 rng(8642);
  for (int i = 0; i < 200; i++) {
    int subset = 1 + i % 7;
    std::vector<int> usable = usableOf(subset);
    std::vector<uint8_t> data = makeFoldBytes(rng, i, longestFor(usable.size()));
    bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
    int given[3] = {REG_UNKNOWN, REG_UNKNOWN, REG_UNKNOWN};
    Entry entry;
    int first = usable[0];
    entry.content[first] = given[first] = data[(size_t)uniform(rng, 0, (int)data.size() - 1)];
    size_t from = (size_t)uniform(rng, 1, (int)data.size());
    std::vector<uint8_t> head(data.begin(), data.begin() + (long)from);
    int64_t fastest = INT64_MAX;
    for (const auto& f : everyFigure(head, usable, entry, 2)) fastest = std::min(fastest, f.second);
    int64_t budget = fastest + uniform(rng, -2, 30);
    std::string what = describe(data, subset, 2) + " from " + std::to_string(from) + " within " +
                       std::to_string(budget);
    FrontierPlanner planner(data.data(), data.size(), use, given);
    planner.limitCycles(budget);
    int64_t stores = STORE_COST.cycles * (int64_t)from;
    planner.limitBrings(budget < stores ? -1 : (budget - stores) / LOAD_COST.cycles, from);
    bool shortFails = false;
    while (planner.advance()) {
      std::vector<uint8_t> prefix(data.begin(), data.begin() + (long)planner.bytesDone());
      std::vector<::Run> runs(planner.runs().begin(), planner.runs().begin() + (long)planner.runsDone());
      BudgetChoice choice = chooseWithin(planner.frontier(), savingsOf(runs), (int64_t)prefix.size(), budget);
      if (prefix.size() < from) {
        shortFails |= !choice.fits;
        continue;
      }
      std::pair<int64_t, int64_t> best = bestWithin(everyFigure(prefix, usable, entry, 2), budget);
      if (shortFails) {
        EXPECT_LT(best.first, 0) << what << " at " << prefix.size();
        continue;
      }
      ASSERT_EQ(choice.fits, best.first >= 0) << what << " at " << prefix.size();
      if (choice.fits) {
        EXPECT_EQ(std::make_pair(choice.cost.size, choice.cost.cycles), best) << what << " at " << prefix.size();
      }
    }
    if (HasFailure()) return;
  }
}

// The fewest misses from any position and contents, duplicates among
// them included, against Belady's rule (on a miss, drop the value used
// furthest ahead), which is optimal for paging.
int64_t beladyMisses(const std::vector<uint8_t>& values, size_t from, std::vector<int> cache, size_t slots) {
  int64_t misses = 0;
  for (size_t p = from; p < values.size(); p++) {
    if (std::find(cache.begin(), cache.end(), values[p]) != cache.end()) continue;
    misses++;
    if (cache.size() < slots) {
      cache.push_back(values[p]);
      continue;
    }
    size_t victim = 0, furthest = 0;
    for (size_t i = 0; i < cache.size(); i++) {
      size_t next = std::find(values.begin() + (long)p + 1, values.end(), cache[i]) - values.begin();
      if (next >= furthest) {
        furthest = next;
        victim = i;
      }
    }
    cache[victim] = values[p];
  }
  return misses;
}

TEST(MissTable, MatchesBeladyFromAnyContents) {
  std::mt19937 rng(2718);
  for (int i = 0; i < 3000; i++) {
    int slots = 1 + i % 3;
    std::vector<uint8_t> values((size_t)uniform(rng, 1, 40));
    int alphabet = uniform(rng, 2, 9);
    for (uint8_t& v : values) v = (uint8_t)uniform(rng, 0, alphabet - 1);
    MissTable table(values.data(), values.size(), slots);
    size_t from = (size_t)uniform(rng, 0, (int)values.size());
    std::vector<int> held;
    uint32_t next[3] = {MissTable::NEVER, MissTable::NEVER, MissTable::NEVER};
    for (int r = 0; r < slots; r++) {
      if (uniform(rng, 0, 2) == 0) continue;
      int v = uniform(rng, 0, alphabet - 1);
      // The same value may be in two slots.
      if (std::find(held.begin(), held.end(), v) == held.end()) held.push_back(v);
      size_t at = std::find(values.begin() + (long)from, values.end(), v) - values.begin();
      next[r] = at == values.size() ? MissTable::NEVER : (uint32_t)at;
    }
    EXPECT_EQ(table.fewestFrom(from, next), beladyMisses(values, from, held, (size_t)slots))
        << "slots " << slots << " from " << from << " of " << values.size();
    if (from == 0 && held.empty()) {
      EXPECT_EQ(table.fewestMisses(), beladyMisses(values, 0, {}, (size_t)slots));
    }
    if (HasFailure()) return;
  }
}

std::vector<std::pair<size_t, size_t>> reports;
void record(size_t done, size_t total) { reports.push_back({done, total}); }

// Every long computation reports how far it is in bytes of the whole
// input, never going back, and ends with all of them done: the per-byte
// planner at level 7, and on one value per run of equal bytes the fold
// levels and the budget search.
TEST(Progress, ReportedInBytesOfTheWholeInput) {
  std::mt19937 rng(31);
  std::vector<uint8_t> data;
  while (data.size() < 5000) data.insert(data.end(), (size_t)uniform(rng, 1, 4), (uint8_t)uniform(rng, 0, 255));
  Unroller u;
  u.data = data;
  u.optimal = true;
  u.optLevel = 7;
  ASSERT_TRUE(u.run());
  int32_t budget = (int32_t)u.assembler.cycles + 40;
  progressReport = record;
  for (int what = 0; what < 3; what++) {
    reports.clear();
    u.optLevel = what == 0 ? 7 : 1;
    if (what == 2) {
      EXPECT_EQ(u.search(budget, 1), SEARCH_FOUND);
    } else {
      EXPECT_TRUE(u.run());
    }
    ASSERT_GE(reports.size(), 2u) << what;
    for (size_t i = 0; i < reports.size(); i++) {
      EXPECT_EQ(reports[i].second, data.size()) << what;
      if (i > 0) {
        EXPECT_LE(reports[i - 1].first, reports[i].first) << what;
      }
    }
    EXPECT_EQ(reports.back().first, data.size()) << what;
  }
  progressReport = nullptr;
}

}  // namespace
