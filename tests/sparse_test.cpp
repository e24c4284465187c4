// Sparse uploads: the planner against a brute force over every skip or
// write of each known gap (tests/sparse_oracle.cpp), at every goal, level,
// register set and budget, and its code run on a model of the PPU; the
// uploads of several ranges and of a change, at their edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "exhaustive.h"
#include "scratch.h"
#include "sparse.h"
#include "sparse_checker.h"
#include "sparse_oracle.h"

namespace {

int uniform(std::mt19937& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char text[4];
  for (uint8_t b : bytes) {
    snprintf(text, sizeof text, "%02X", b);
    s += text;
  }
  return s;
}

// The upload as a test can rebuild it: each stretch's address and bytes,
// and its gap, when known, in brackets.
std::string describe(const SparseUpload& upload) {
  std::string s;
  char text[16];
  for (const Stretch& st : upload) {
    if (st.gapKnown) s += "[" + hex(st.gap) + "] ";
    snprintf(text, sizeof text, "$%04X:", st.address);
    s += text + hex(st.bytes) + " ";
  }
  return s.empty() ? "(empty)" : s;
}

std::string registersOf(int subset) {
  std::string s = "-R";
  for (int r = 0; r < 3; r++)
    if (subset & (1 << r)) s += "axy"[r];
  return s;
}

std::string show(Figure f) { return std::to_string(f.first) + " bytes " + std::to_string(f.second) + " cycles"; }
Figure figureOf(Cost c) { return {c.size, c.cycles}; }

// ---------------------------------------------------------------------------
// The brute force itself, where the exhaustive search of the unroller's
// tests reaches: one pointing of the PPU before a short run of bytes is,
// for every register of the two address bytes, the exhaustive search from
// the contents they leave.

TEST(SparseOracle, MatchesTheExhaustiveSearchOnOneStretch) {
  std::mt19937 rng(2006);
  const int addresses[] = {0x2000, 0x2020, 0x3F3F, 0x2101, 0x2021, 0x23FF};
  for (int i = 0; i < 120; i++) {
    int subset = 1 + i % 7;
    bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
    std::vector<int> usable;
    for (int r = 0; r < 3; r++)
      if (use[r]) usable.push_back(r);
    int address = addresses[i / 7 % 6];
    uint8_t high = (uint8_t)(address >> 8), low = (uint8_t)address;
    // Data near the address bytes, with runs.
    std::vector<uint8_t> data;
    int n = uniform(rng, 1, usable.size() == 3 ? 5 : 7);
    const uint8_t near[] = {high, low, (uint8_t)(high + 1), (uint8_t)(low - 1), 0x00};
    while ((int)data.size() < n) {
      uint8_t v = near[uniform(rng, 0, 4)];
      for (int k = uniform(rng, 1, 4); k > 0 && (int)data.size() < n; k--) data.push_back(v);
    }
    Stretch s;
    s.address = address;
    s.bytes = data;
    for (int shortest : {0, 2, 3, 5}) {
      std::vector<Figure> expected;
      for (int rh : usable)
        for (int rl : usable) {
          Entry none;
          Choice c = choiceOf({high, low}, {rh, rl}, none);
          Entry after;
          after.content[rh] = high;
          after.content[rl] = low;
          for (const auto& f : everyFigure(data, usable, after, shortest))
            expected.push_back({f.first + c.bringBytes + 6, f.second + 2 * c.brings + 8});
        }
      std::set<Figure> all(expected.begin(), expected.end());
      std::vector<Figure> front = sparseFront({s}, use, shortest);
      std::string what = describe({s}) + registersOf(subset) + " calls from " + std::to_string(shortest);
      // The front holds exactly the figures of the full set that no other
      // beats in both.
      for (const Figure& f : front) EXPECT_TRUE(all.count(f)) << what << ": " << show(f);
      for (const Figure& f : all) {
        bool beaten = false;
        for (const Figure& g : front) beaten |= g.first <= f.first && g.second <= f.second;
        EXPECT_TRUE(beaten) << what << ": " << show(f) << " beaten by no figure of the front";
      }
      if (HasFailure()) return;
    }
  }
}

// A case the rules settle by hand: $2020 and then $20 $20 from the
// register that wrote the address.
TEST(SparseOracle, FindsTheWorkedOutCost) {
  Stretch s;
  s.address = 0x2020;
  s.bytes = {0x20, 0x20, 0x21};
  bool all[3] = {true, true, true};
  // ldx #$20, stx $2006 twice, stx twice, inx, stx: 2 + 4 * 3 + 1 + 3.
  EXPECT_EQ(fastestOf(sparseFront({s}, all, 0)), (Figure{18, 2 + 5 * 4 + 2}));
  bool onlyA[3] = {true, false, false};
  // lda #$20, sta four times, lda #$21, sta.
  EXPECT_EQ(fastestOf(sparseFront({s}, onlyA, 0)), (Figure{2 + 12 + 2 + 3, 2 + 16 + 2 + 4}));
  // lda #$20, sta $2006 twice, jsr sta2, lda #$21, sta $2007.
  EXPECT_EQ(smallestOf(sparseFront({s}, onlyA, 2)), (Figure{2 + 6 + 3 + 2 + 3, 2 + 8 + 20 + 2 + 4}));
}

// ---------------------------------------------------------------------------
// Short uploads for the planner: few values, some one apart, runs, address
// bytes among the data, gaps that repeat their neighbours.

// Addresses whose bytes are equal, one apart or among the data.
int randomAddress(std::mt19937& rng) {
  const int special[] = {0x2020, 0x3F3F, 0x2121, 0x2021, 0x2120, 0x3F00, 0x2000, 0x3FF8};
  return uniform(rng, 0, 2) ? special[uniform(rng, 0, 7)] : 0x2000 + uniform(rng, 0, 0x1F00);
}

std::vector<uint8_t> alphabetFor(std::mt19937& rng, int address) {
  int base = uniform(rng, 0, 3) ? address >> 8 : uniform(rng, 0, 255);
  std::vector<uint8_t> out = {(uint8_t)base, (uint8_t)(base + 1), (uint8_t)(address & 255)};
  if (uniform(rng, 0, 1)) out.push_back((uint8_t)(base - 1));
  if (uniform(rng, 0, 2) == 0) out.push_back((uint8_t)uniform(rng, 0, 255));
  return out;
}

std::vector<uint8_t> runsOf(std::mt19937& rng, const std::vector<uint8_t>& alphabet, int n) {
  std::vector<uint8_t> out;
  while ((int)out.size() < n) {
    uint8_t v = alphabet[uniform(rng, 0, (int)alphabet.size() - 1)];
    for (int k = uniform(rng, 1, 4); k > 0 && (int)out.size() < n; k--) out.push_back(v);
  }
  return out;
}

// What the PPU holds before, and must hold after, an upload.
struct Screens {
  std::vector<uint8_t> before, after;
};

// PPU memory of noise, with each known gap holding its bytes.
Screens screensOf(const SparseUpload& upload, uint32_t seed) {
  Screens s;
  std::mt19937 rng(seed);
  s.before.resize(0x4000);
  for (auto& b : s.before) b = (uint8_t)uniform(rng, 0, 255);
  for (size_t i = 1; i < upload.size(); i++) {
    const Stretch& st = upload[i];
    if (!st.gapKnown) continue;
    int from = st.address - (int)st.gap.size();
    for (size_t k = 0; k < st.gap.size(); k++) s.before[from + k] = st.gap[k];
  }
  s.after = s.before;
  for (const Stretch& st : upload)
    for (size_t k = 0; k < st.bytes.size(); k++) s.after[st.address + k] = st.bytes[k];
  return s;
}

// A change: old and new bytes of a few values, some of them left as they
// were, as changeUpload makes it.
SparseUpload randomChange(std::mt19937& rng, std::vector<uint8_t>& old, std::vector<uint8_t>& now, int& address) {
  int n = uniform(rng, 1, 12);
  address = randomAddress(rng);
  if (address + n > 0x4000) address = 0x4000 - n;
  std::vector<uint8_t> alphabet = alphabetFor(rng, address);
  now = runsOf(rng, alphabet, n);
  old = now;
  int changeOdds = uniform(rng, 1, 4);
  for (int p = 0; p < n; p++)
    if (uniform(rng, 0, 4) < changeOdds) old[p] = (uint8_t)(now[p] ^ (uint8_t)uniform(rng, 1, 255));
  return changeUpload(address, old, now);
}

// Stretches made directly: gaps known or not, written through or not,
// empty known gaps, and unknown ones that go back to lower addresses.
SparseUpload randomStretches(std::mt19937& rng) {
  SparseUpload upload;
  int address = randomAddress(rng);
  std::vector<uint8_t> alphabet = alphabetFor(rng, address);
  int stretches = uniform(rng, 1, 4), total = 0;
  for (int i = 0; i < stretches && total < 10; i++) {
    Stretch s;
    int length = uniform(rng, 1, 4);
    s.bytes = runsOf(rng, alphabet, length);
    if (i > 0) {
      int end = upload.back().address + (int)upload.back().bytes.size();
      s.gapKnown = uniform(rng, 0, 3) != 0;
      if (s.gapKnown) {
        // Often the bytes on either side, so that a run goes on through.
        int gap = uniform(rng, 0, 3);
        uint8_t side = uniform(rng, 0, 1) ? upload.back().bytes.back() : s.bytes.front();
        for (int k = 0; k < gap; k++) s.gap.push_back(uniform(rng, 0, 2) ? side : alphabet[uniform(rng, 0, 2)]);
        address = end + gap;
      } else {
        address = uniform(rng, 0, 1) ? end + uniform(rng, 1, 40) : 0x2000 + uniform(rng, 0, 0x1000);
      }
    }
    if (address + length > 0x4000) break;
    s.address = address;
    upload.push_back(s);
    total += length;
  }
  // Unknown gaps may have put a stretch over another; those are no upload.
  std::vector<bool> used(0x4000, false);
  for (size_t i = 0; i < upload.size(); i++) {
    for (size_t k = 0; k < upload[i].bytes.size(); k++) {
      if (used[upload[i].address + k]) {
        upload.resize(i);
        return upload;
      }
      used[upload[i].address + k] = true;
    }
  }
  return upload;
}

struct Sample {
  SparseUpload upload;
  Screens screens;
};

// The change from old to now at address, over PPU memory that holds fill
// elsewhere.
Sample changeSample(int address, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now, uint8_t fill) {
  Sample sample;
  sample.upload = changeUpload(address, old, now);
  sample.screens.before.assign(0x4000, fill);
  std::copy(old.begin(), old.end(), sample.screens.before.begin() + address);
  sample.screens.after = sample.screens.before;
  std::copy(now.begin(), now.end(), sample.screens.after.begin() + address);
  return sample;
}

Sample randomSample(std::mt19937& rng, int i) {
  Sample s;
  if (i % 2 == 0) {
    std::vector<uint8_t> old, now;
    int address;
    s.upload = randomChange(rng, old, now, address);
    s.screens = screensOf({}, (uint32_t)i);
    std::copy(old.begin(), old.end(), s.screens.before.begin() + address);
    s.screens.after = s.screens.before;
    std::copy(now.begin(), now.end(), s.screens.after.begin() + address);
  } else {
    s.upload = randomStretches(rng);
    s.screens = screensOf(s.upload, (uint32_t)i);
  }
  return s;
}

// Whether every address of the span is one the upload writes or a gap it
// knows.
bool spanAllowed(const Span& span, const SparseUpload& upload) {
  std::vector<bool> allowed(0x4000, false);
  for (const Stretch& st : upload) {
    for (size_t k = 0; k < st.bytes.size(); k++) allowed[st.address + k] = true;
    if (st.gapKnown)
      for (size_t k = 1; k <= st.gap.size(); k++) allowed[st.address - k] = true;
  }
  for (size_t k = 0; k < span.length; k++)
    if (span.address + k >= 0x4000 || !allowed[span.address + k]) return false;
  return true;
}

// Everything the code must do, whatever its goal: run on the PPU model
// from before, it leaves after; it costs what it says, states its spans,
// writes only inside the upload and its known gaps, uses only the allowed
// registers and calls of at least shortest stores (0: none).
void checkCode(const Code& code, const Sample& sample, const bool use[3], int shortest, const std::string& what) {
  std::vector<uint8_t> vram = sample.screens.before;
  std::string text = codeText(code, "kv_");
  SparseRun run = runSparseText(text, "kv_", vram);
  ASSERT_EQ(run.error, "") << what << "\n" << text;
  EXPECT_TRUE(vram == sample.screens.after) << what << ": the PPU does not hold the upload\n" << text;
  EXPECT_EQ(figureOf(run.cost), figureOf(code.cost)) << what << "\n" << text;
  ASSERT_EQ(run.spans.size(), code.spans.size()) << what << "\n" << text;
  for (size_t i = 0; i < run.spans.size(); i++) {
    EXPECT_EQ(run.spans[i].address, code.spans[i].address) << what;
    EXPECT_EQ(run.spans[i].length, code.spans[i].length) << what;
    EXPECT_TRUE(spanAllowed(run.spans[i], sample.upload)) << what << ": span " << i << " writes outside\n" << text;
  }
  unsigned allowed = (use[0] ? 1u : 0u) | (use[1] ? 2u : 0u) | (use[2] ? 4u : 0u);
  EXPECT_EQ(run.registersUsed & ~allowed, 0u) << what << ": uses a register it may not\n" << text;
  if (shortest == 0) {
    EXPECT_EQ(run.shortestCall, 0) << what << "\n" << text;
    EXPECT_EQ(codeLevel(code), 7) << what;
  } else if (run.shortestCall != 0) {
    EXPECT_GE(run.shortestCall, shortest) << what << "\n" << text;
    EXPECT_EQ(codeLevel(code), std::min(run.shortestCall - 1, 6)) << what;
  }
}

// The pass over every way at once against every choice tried on its own.
TEST(SparseOracle, EveryWayAtOnceIsEveryChoice) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 300; i++) {
    Sample sample = randomSample(rng, i);
    int subset = 1 + i % 7;
    bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
    for (int shortest : {0, 2, 4}) {
      EXPECT_EQ(everyWayFront(sample.upload, use, shortest), sparseFront(sample.upload, use, shortest))
          << describe(sample.upload) << registersOf(subset) << " calls from " << shortest;
    }
    if (HasFailure()) return;
  }
}

TEST(SparsePlanner, MatchesTheBruteForceAtEveryGoal) {
  std::mt19937 rng(22);
  int budgets = 0;
  for (int i = 0; i < 400; i++) {
    Sample sample = randomSample(rng, i);
    if (sample.upload.empty()) continue;
    for (int subset = 1; subset < 8; subset++) {
      bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
      std::string what = describe(sample.upload) + registersOf(subset);
      PlanRequest request;
      std::copy(use, use + 3, request.useRegister);

      // -O7: the fewest cycles, then bytes, without calls.
      Figure fastest = fastestOf(sparseFront(sample.upload, use, 0));
      request.goal = PLAN_FASTEST;
      Code code = planSparse(sample.upload, request);
      EXPECT_EQ(figureOf(code.cost), fastest) << what << " -O7: planner " << show(figureOf(code.cost))
                                              << ", brute force " << show(fastest);
      checkCode(code, sample, use, 0, what + " -O7");
      EXPECT_EQ(codeText(planSparse(sample.upload, request), "kv_"), codeText(code, "kv_")) << what;

      // The folding levels: the fewest bytes, then cycles, calls from
      // level + 1 stores on.
      for (int level = 1; level <= 6; level++) {
        Figure smallest = smallestOf(sparseFront(sample.upload, use, level + 1));
        request.goal = PLAN_SMALLEST;
        request.minCall = level + 1;
        code = planSparse(sample.upload, request);
        std::string at = what + " -O" + std::to_string(level);
        EXPECT_EQ(figureOf(code.cost), smallest) << at << ": planner " << show(figureOf(code.cost))
                                                 << ", brute force " << show(smallest);
        checkCode(code, sample, use, level + 1, at);
      }

      // Budgets from below the fastest code to past the smallest.
      std::vector<Figure> front = sparseFront(sample.upload, use, 2);
      Figure smallest = smallestOf(front);
      request.goal = PLAN_WITHIN;
      request.minCall = 2;
      for (int64_t budget = fastest.second - 2; budget <= smallest.second + 2; budget++) {
        request.budget = budget;
        code = planSparse(sample.upload, request);
        Figure within = withinOf(front, budget);
        std::string at = what + " budget " + std::to_string(budget);
        budgets++;
        EXPECT_EQ(figureOf(code.fastest), fastest) << at;
        ASSERT_EQ(code.fits, within.first >= 0) << at;
        if (!code.fits) continue;
        EXPECT_EQ(figureOf(code.cost), within) << at << ": planner " << show(figureOf(code.cost))
                                               << ", brute force " << show(within);
        checkCode(code, sample, use, 2, at);
      }
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(budgets, 10000);
}

// Longer changes, where the planner's bounds and weights have room to cut:
// up to 63 bytes and 5 gaps, at every budget where the brute force's best
// figure changes and either side of it.
// The planner at -O7, at levels 1, 3 and 6, and within every budget that
// addBudgets picks from the front of calls of 2 to 8 (and just under the
// fastest code), against an oracle's front; each code checked as it runs.
using FrontOf = std::vector<Figure> (*)(const SparseUpload&, const bool[3], int);
void expectGoals(const Sample& sample, int subset, const std::string& what, FrontOf frontOf, const char* oracle,
                 void (*addBudgets)(const std::vector<Figure>&, std::set<int64_t>&)) {
  bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
  PlanRequest request;
  std::copy(use, use + 3, request.useRegister);
  Figure fastest = fastestOf(frontOf(sample.upload, use, 0));
  request.goal = PLAN_FASTEST;
  Code code = planSparse(sample.upload, request);
  EXPECT_EQ(figureOf(code.cost), fastest) << what << " -O7";
  checkCode(code, sample, use, 0, what + " -O7");
  for (int level : {1, 3, 6}) {
    request.goal = PLAN_SMALLEST;
    request.minCall = level + 1;
    code = planSparse(sample.upload, request);
    EXPECT_EQ(figureOf(code.cost), smallestOf(frontOf(sample.upload, use, level + 1))) << what << " -O" << level;
    checkCode(code, sample, use, level + 1, what + " -O" + std::to_string(level));
  }
  std::vector<Figure> front = frontOf(sample.upload, use, 2);
  std::set<int64_t> budgets = {fastest.second - 1};
  addBudgets(front, budgets);
  request.goal = PLAN_WITHIN;
  request.minCall = 2;
  for (int64_t budget : budgets) {
    request.budget = budget;
    code = planSparse(sample.upload, request);
    Figure within = withinOf(front, budget);
    std::string at = what + " budget " + std::to_string(budget);
    ASSERT_EQ(code.fits, within.first >= 0) << at;
    if (!code.fits) continue;
    EXPECT_EQ(figureOf(code.cost), within) << at << ": planner " << show(figureOf(code.cost)) << ", " << oracle
                                           << " " << show(within);
    checkCode(code, sample, use, 2, at);
  }
}

TEST(SparsePlanner, MatchesTheBruteForceOnLongerChanges) {
  std::mt19937 rng(1987);
  int tested = 0, gaps = 0;
  for (int i = 0; i < 40; i++) {
    // Three to six changed stretches of one to five bytes, one to five
    // apart.
    std::vector<bool> changed;
    changed.resize((size_t)uniform(rng, 0, 3), false);
    for (int k = uniform(rng, 3, 6); k > 0; k--) {
      changed.resize(changed.size() + (size_t)uniform(rng, 1, 5), true);
      changed.resize(changed.size() + (size_t)uniform(rng, 1, 5), false);
    }
    int n = (int)changed.size();
    int address = randomAddress(rng);
    if (address + n > 0x4000) address = 0x4000 - n;
    std::vector<uint8_t> alphabet = alphabetFor(rng, address);
    std::vector<uint8_t> now = runsOf(rng, alphabet, n), old = now;
    for (int p = 0; p < n; p++)
      if (changed[p]) old[p] = (uint8_t)(now[p] + uniform(rng, 1, 255));
    Sample sample = changeSample(address, old, now, 0xEE);
    tested++;
    gaps += (int)sample.upload.size() - 1;
    for (int subset : {7, 2, 5}) {
      expectGoals(sample, subset, describe(sample.upload) + registersOf(subset), sparseFront, "brute force",
                  [](const std::vector<Figure>& front, std::set<int64_t>& budgets) {
                    for (const Figure& f : front) budgets.insert({f.second - 1, f.second, f.second + 1});
                  });
      if (HasFailure()) return;
    }
  }
  // Most of them with several gaps to write through or skip.
  EXPECT_GE(gaps, 3 * tested);
}

// A change far past the brute force's reach against the pass over every
// way at once: every goal at a few levels, and budgets across the front of
// bytes against cycles (and 2000 cycles with the routine's call).
void expectEveryWay(const std::string& name, int address, const std::vector<uint8_t>& old,
                    const std::vector<uint8_t>& now, const std::vector<int>& subsets) {
  Sample sample = changeSample(address, old, now, 0);
  for (int subset : subsets) {
    expectGoals(sample, subset, name + " " + registersOf(subset), everyWayFront, "every way",
                [](const std::vector<Figure>& front, std::set<int64_t>& budgets) {
                  budgets.insert(2000 - 12);
                  for (size_t k = 0; k < front.size(); k += std::max<size_t>(1, front.size() / 12))
                    budgets.insert({front[k].second - 1, front[k].second});
                });
  }
}

std::vector<uint8_t> exampleFile(const std::string& name) {
  std::string text = readFile(std::string(KELVANE_SOURCE_DIR) + "/examples/" + name);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The title screen of examples/ with its menu opened and closed again.
TEST(SparsePlanner, MatchesEveryWayOnTheMenuScreen) {
  std::vector<uint8_t> title = exampleFile("nametable.bin"), menu = exampleFile("menu.bin");
  ASSERT_EQ(title.size(), 1024u);
  ASSERT_EQ(menu.size(), 1024u);
  ASSERT_GT(changeUpload(0x2000, title, menu).size(), 5u);
  expectEveryWay("opening the menu", 0x2000, title, menu, {7, 2});
  expectEveryWay("closing the menu", 0x2000, menu, title, {7, 2});
}

// Screens of runs of tiles, a few values one apart, with a tenth of their
// bytes changed, and fewer.
TEST(SparsePlanner, MatchesEveryWayOnLongChanges) {
  std::mt19937 rng(1024);
  const struct {
    int address, length, changed;  // in thousandths
  } cases[] = {{0x2400, 512, 100}, {0x2C00, 640, 40}, {0x3F00, 32, 300}, {0x23C0, 64, 200}};
  for (const auto& c : cases) {
    std::vector<uint8_t> alphabet = {0x24, 0x25, 0x26, 0x00, 0x01, 0x30, (uint8_t)uniform(rng, 0, 255)};
    std::vector<uint8_t> old = runsOf(rng, alphabet, c.length), now = old;
    for (auto& b : now)
      if (uniform(rng, 0, 999) < c.changed) b = alphabet[uniform(rng, 0, (int)alphabet.size() - 1)];
    expectEveryWay("change at $" + hex({(uint8_t)(c.address >> 8), (uint8_t)c.address}) + " of " +
                       std::to_string(c.length) + " bytes",
                   c.address, old, now, {7});
  }
}

// A search within a budget that grows past its limit of ways gives up
// proving the fewest bytes: its code still keeps to the budget, and the
// floor it gives is no more than the fewest bytes every way finds.
TEST(SparsePlanner, AStoppedSearchKeepsToTheBudgetAndItsFloor) {
  std::mt19937 rng(4096);
  std::vector<uint8_t> alphabet = {0x24, 0x25, 0x00, 0x01, 0x30, 0x31};
  std::vector<uint8_t> old = runsOf(rng, alphabet, 160), now = old;
  for (auto& b : now)
    if (uniform(rng, 0, 9) < 3) b = alphabet[uniform(rng, 0, (int)alphabet.size() - 1)];
  Sample sample = changeSample(0x2400, old, now, 0);
  bool use[3] = {true, true, true};
  std::vector<Figure> front = everyWayFront(sample.upload, use, 2);
  ASSERT_GT(front.size(), 4u);
  int stopped = 0;
  for (size_t limit : {size_t(1), size_t(200), size_t(2000), WAY_LIMIT}) {
    for (size_t k = 1; k + 1 < front.size(); k++) {
      PlanRequest request;
      request.goal = PLAN_WITHIN;
      request.budget = front[k].second - 1;
      request.wayLimit = limit;
      Code code = planSparse(sample.upload, request);
      Figure within = withinOf(front, request.budget);
      std::string at = "limit " + std::to_string(limit) + " budget " + std::to_string(request.budget);
      ASSERT_TRUE(code.fits) << at;
      EXPECT_LE(code.cost.cycles, request.budget) << at;
      checkCode(code, sample, use, 2, at);
      if (code.exact) {
        EXPECT_EQ(figureOf(code.cost), within) << at;
        continue;
      }
      stopped++;
      EXPECT_LE(code.leastSize, within.first) << at;
      EXPECT_GE(code.cost.size, within.first) << at;
    }
  }
  EXPECT_GT(stopped, 0);
}

// A change over frames against every way to cut it into consecutive
// pieces, each costed by the brute force: the fewest frames any cut makes,
// and among those cuts the fewest bytes in all, then cycles, each frame's
// code the smallest within the frame's cycles (less the call and its
// return); and a byte that fits in no frame when there is one.
TEST(SparseFrames, FewestFramesThenFewestBytesOfAnyCut) {
  std::mt19937 rng(1942);
  int framed = 0;
  for (int i = 0; i < 150; i++) {
    std::vector<uint8_t> old, now;
    int address;
    randomChange(rng, old, now, address);
    size_t n = now.size();
    int subset = i % 3 == 0 ? 7 : i % 3 == 1 ? 2 : 3;
    bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
    auto piece = [&](size_t b, size_t e) {
      return changeUpload(address + (int)b, std::vector<uint8_t>(old.begin() + b, old.begin() + e),
                          std::vector<uint8_t>(now.begin() + b, now.begin() + e));
    };
    // The front of every piece from b to e, calls of 2..8; its fastest
    // figure has no call, which only ever adds cycles.
    std::vector<std::vector<std::vector<Figure>>> front(n + 1, std::vector<std::vector<Figure>>(n + 1));
    for (size_t b = 0; b < n; b++)
      for (size_t e = b + 1; e <= n; e++) front[b][e] = sparseFront(piece(b, e), use, 2);
    auto changes = [&](size_t b, size_t e) { return !piece(b, e).empty(); };
    int64_t single = INT64_MAX, whole = 0;
    for (size_t p = 0; p < n; p++)
      if (changes(p, p + 1)) single = std::min(single, fastestOf(front[p][p + 1]).second + 12);
    if (single == INT64_MAX) continue;
    whole = fastestOf(front[0][n]).second + 12;
    std::string what = "change at $" + hex({(uint8_t)(address >> 8), (uint8_t)address}) + " from " + hex(old) +
                       " to " + hex(now) + " " + registersOf(subset);
    for (int64_t cycles = single - 2; cycles <= whole + 2; cycles++) {
      auto fits = [&](size_t b, size_t e) { return !changes(b, e) || fastestOf(front[b][e]).second + 12 <= cycles; };
      // The fewest frames of any cut up to each offset, then the fewest
      // bytes, then cycles, each frame the smallest within its cycles.
      const int NONE = 1 << 20;
      std::vector<int> fewest(n + 1, NONE);
      std::vector<Figure> least(n + 1);
      fewest[0] = 0;
      for (size_t e = 1; e <= n; e++)
        for (size_t b = 0; b < e; b++) {
          if (fewest[b] == NONE || !fits(b, e)) continue;
          bool frame = changes(b, e);
          Figure add = frame ? withinOf(front[b][e], cycles - 12) : Figure{0, 0};
          int count = fewest[b] + (frame ? 1 : 0);
          Figure total = {least[b].first + add.first + frame, least[b].second + add.second + 12 * frame};
          if (std::make_pair(count, total) < std::make_pair(fewest[e], least[e])) {
            fewest[e] = count;
            least[e] = total;
          }
        }
      std::vector<Frame> frames;
      size_t misfit = n;
      bool ok = planSparseFrames(address, old, now, use, cycles, frames, misfit);
      std::string at = what + " --frame-cycles " + std::to_string(cycles);
      ASSERT_EQ(ok, fewest[n] < NONE) << at;
      if (!ok) {
        ASSERT_LT(misfit, n) << at;
        EXPECT_TRUE(changes(misfit, misfit + 1) && !fits(misfit, misfit + 1)) << at << ": misfit " << misfit;
        continue;
      }
      ASSERT_EQ((int)frames.size(), fewest[n]) << at;
      framed += (int)frames.size();
      std::vector<uint8_t> screen(0x4000, 0xEE);
      std::copy(old.begin(), old.end(), screen.begin() + address);
      size_t covered = 0;
      for (size_t f = 0; f < frames.size(); f++) {
        const Frame& frame = frames[f];
        std::string which = at + ", frame " + std::to_string(f);
        ASSERT_TRUE(frame.begin >= covered && frame.begin < frame.end && frame.end <= n) << which;
        EXPECT_FALSE(changes(covered, frame.begin)) << which << ": a change left out";
        EXPECT_TRUE(changes(frame.begin, frame.begin + 1)) << which << ": starts at an unchanged byte";
        covered = frame.end;
        Figure within = withinOf(front[frame.begin][frame.end], cycles - 12);
        EXPECT_EQ(figureOf(frame.code.cost), within) << which;
        EXPECT_EQ(figureOf(frame.cost), (Figure{frame.code.cost.size + 1, frame.code.cost.cycles + 12})) << which;
        EXPECT_LE(frame.cost.cycles, cycles) << which;
        Sample sample;
        sample.upload = piece(frame.begin, frame.end);
        sample.screens.before = screen;
        std::copy(now.begin() + frame.begin, now.begin() + frame.end, screen.begin() + address + frame.begin);
        sample.screens.after = screen;
        checkCode(frame.code, sample, use, 2, which);
      }
      EXPECT_FALSE(changes(covered, n)) << at << ": a change left out at the end";
      Figure total = {0, 0};
      for (const Frame& frame : frames) total = {total.first + frame.cost.size, total.second + frame.cost.cycles};
      EXPECT_EQ(total, least[n]) << at << ": not the fewest bytes of the fewest frames";
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(framed, 3000);
}

// An upload of nothing is no code; one byte is its address and its store.
TEST(SparsePlanner, EmptyAndSingleUploads) {
  PlanRequest request;
  for (PlanGoal goal : {PLAN_FASTEST, PLAN_SMALLEST, PLAN_WITHIN}) {
    request.goal = goal;
    request.budget = 1000;
    Code code = planSparse({}, request);
    EXPECT_TRUE(code.ops.empty());
    EXPECT_TRUE(code.spans.empty());
    EXPECT_EQ(figureOf(code.cost), (Figure{0, 0}));
    EXPECT_EQ(codeText(code, ""), "");
  }
  Stretch s;
  s.address = 0x3F3F;
  s.bytes = {0x3F};
  request.goal = PLAN_FASTEST;
  request.useRegister[1] = request.useRegister[2] = false;
  EXPECT_EQ(codeText(planSparse({s}, request), "kv_"), ";$3F3F\nlda #$3F\nsta $2006\nsta $2006\nsta $2007 ;3F\n");
}

// ---------------------------------------------------------------------------
// The uploads of several ranges and of a change.

Stretch stretch(int address, std::vector<uint8_t> bytes, bool gapKnown = false, std::vector<uint8_t> gap = {}) {
  Stretch s;
  s.address = address;
  s.bytes = bytes;
  s.gapKnown = gapKnown;
  s.gap = gap;
  return s;
}

void expectUpload(const SparseUpload& got, const SparseUpload& want, const std::string& what) {
  EXPECT_EQ(describe(got), describe(want)) << what;
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].gapKnown, want[i].gapKnown) << what << ", stretch " << i;
}

struct RangesCase {
  const char* what;
  std::vector<Range> ranges;
  SparseUpload upload;   // when it succeeds
  std::string error;     // "" when it must succeed
};

TEST(RangesUpload, EdgeCases) {
  const std::vector<RangesCase> cases = {
      {"nothing", {}, {}, ""},
      {"one range", {{0x2000, {1, 2}}}, {stretch(0x2000, {1, 2})}, ""},
      {"empty ranges dropped", {{0x2400, {}}, {0x2000, {1}}, {0x2400, {}}}, {stretch(0x2000, {1})}, ""},
      {"adjacent ranges merged", {{0x2000, {1, 2}}, {0x2002, {3}}, {0x2003, {4, 5}}}, {stretch(0x2000, {1, 2, 3, 4, 5})}, ""},
      {"adjacent through an empty one", {{0x2000, {1}}, {0x2001, {}}, {0x2001, {2}}}, {stretch(0x2000, {1, 2})}, ""},
      {"adjacent the other way round stay apart",
       {{0x2002, {3}}, {0x2000, {1, 2}}},
       {stretch(0x2002, {3}), stretch(0x2000, {1, 2})},
       ""},
      {"in the order given, gaps unknown",
       {{0x2100, {9}}, {0x2000, {1}}, {0x2002, {2}}},
       {stretch(0x2100, {9}), stretch(0x2000, {1}), stretch(0x2002, {2})},
       ""},
      {"up to $3FFF", {{0x3FFE, {1, 2}}}, {stretch(0x3FFE, {1, 2})}, ""},
      {"an empty one inside another", {{0x2000, {1, 2, 3}}, {0x2001, {}}}, {stretch(0x2000, {1, 2, 3})}, ""},
      {"overlap", {{0x2000, {1, 2, 3, 4}}, {0x2002, {5}}}, {}, "ranges $2000-$2003 and $2002-$2002 overlap"},
      {"overlap given the other way", {{0x2002, {5}}, {0x2000, {1, 2, 3, 4}}}, {}, "overlap"},
      {"the same range twice", {{0x2000, {1}}, {0x2000, {1}}}, {}, "overlap"},
      {"last byte on first", {{0x2000, {1, 2}}, {0x2001, {3, 4}}}, {}, "overlap"},
      {"overlap across a third", {{0x2000, {1, 2, 3}}, {0x2100, {0}}, {0x2002, {4}}}, {}, "overlap"},
      {"past $3FFF", {{0x3FFE, {1, 2, 3}}}, {}, "run past $3FFF"},
      {"past $3FFF after others", {{0x2000, {1}}, {0x3FFF, {1, 2}}}, {}, "run past $3FFF"},
  };
  for (const RangesCase& c : cases) {
    SparseUpload upload;
    std::string error;
    bool ok = rangesUpload(c.ranges, upload, error);
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << c.what << ": " << error;
      expectUpload(upload, c.upload, c.what);
    } else {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
  }
}

struct ChangeCase {
  const char* what;
  int address;
  std::vector<uint8_t> old, now;
  SparseUpload upload;
};

TEST(ChangeUpload, EdgeCases) {
  const std::vector<ChangeCase> cases = {
      {"nothing at all", 0x2000, {}, {}, {}},
      {"nothing changed", 0x2000, {1, 2, 3}, {1, 2, 3}, {}},
      {"the first byte", 0x2000, {1, 2, 3}, {9, 2, 3}, {stretch(0x2000, {9})}},
      {"the last byte", 0x2000, {1, 2, 3}, {1, 2, 9}, {stretch(0x2002, {9})}},
      {"first and last", 0x2400, {1, 2, 3, 4}, {9, 2, 3, 8}, {stretch(0x2400, {9}), stretch(0x2403, {8}, true, {2, 3})}},
      {"everything", 0x2000, {1, 2, 3}, {4, 5, 6}, {stretch(0x2000, {4, 5, 6})}},
      {"every other byte",
       0x23FE,
       {0, 0, 0, 0, 0},
       {1, 0, 1, 0, 1},
       {stretch(0x23FE, {1}), stretch(0x2400, {1}, true, {0}), stretch(0x2402, {1}, true, {0})}},
      {"the last byte of PPU memory", 0x3FFC, {1, 2, 3, 4}, {1, 2, 3, 5}, {stretch(0x3FFF, {5})}},
      {"one byte", 0x3F3F, {0x3F}, {0x3E}, {stretch(0x3F3F, {0x3E})}},
  };
  for (const ChangeCase& c : cases) expectUpload(changeUpload(c.address, c.old, c.now), c.upload, c.what);
}

// Written back over the old bytes, a change's stretches give the new
// ones; their gaps are what lies between them and nothing changes there.
TEST(ChangeUpload, LeavesTheNewBytes) {
  std::mt19937 rng(1985);
  for (int i = 0; i < 300; i++) {
    std::vector<uint8_t> old, now;
    int address;
    SparseUpload upload = randomChange(rng, old, now, address);
    std::vector<uint8_t> screen = old;
    std::vector<bool> changed(old.size(), false);
    for (size_t s = 0; s < upload.size(); s++) {
      const Stretch& st = upload[s];
      ASSERT_FALSE(st.bytes.empty());
      EXPECT_EQ(st.gapKnown, s > 0);
      size_t at = (size_t)(st.address - address);
      if (s > 0) {
        size_t end = (size_t)(upload[s - 1].address - address) + upload[s - 1].bytes.size();
        ASSERT_EQ(end + st.gap.size(), at);
        EXPECT_FALSE(st.gap.empty());
        for (size_t k = 0; k < st.gap.size(); k++) EXPECT_EQ(st.gap[k], old[end + k]);
      }
      for (size_t k = 0; k < st.bytes.size(); k++) {
        screen[at + k] = st.bytes[k];
        changed[at + k] = true;
      }
    }
    EXPECT_EQ(screen, now);
    for (size_t p = 0; p < old.size(); p++) EXPECT_EQ(changed[p], old[p] != now[p]) << p;
  }
}

// ---------------------------------------------------------------------------
// OLD that is not all known: its unknown bytes neither change nor lie in a
// known gap, so no code writes them.

// '.' a known byte, '?' one not known.
std::vector<bool> knownOf(const std::string& marks) {
  std::vector<bool> known;
  for (char c : marks) known.push_back(c == '.');
  return known;
}

struct MaskedCase {
  const char* what;
  std::vector<uint8_t> old, now;
  std::string known;
  SparseUpload upload;
};

TEST(ChangeUpload, UnknownBytesAreNeitherChangedNorGaps) {
  const std::vector<MaskedCase> cases = {
      {"no mask: the plain change", {1, 2, 3, 4}, {9, 2, 3, 8}, "", {stretch(0x2000, {9}), stretch(0x2003, {8}, true, {2, 3})}},
      {"all known", {1, 2, 3, 4}, {9, 2, 3, 8}, "....", {stretch(0x2000, {9}), stretch(0x2003, {8}, true, {2, 3})}},
      {"an unknown byte in the gap: pointed anew", {1, 2, 3, 4}, {9, 2, 3, 8}, "..?.", {stretch(0x2000, {9}), stretch(0x2003, {8})}},
      {"the whole gap unknown", {1, 2, 3, 4}, {9, 2, 3, 8}, ".??.", {stretch(0x2000, {9}), stretch(0x2003, {8})}},
      {"an unknown byte splits a stretch", {1, 2, 3}, {9, 9, 9}, ".?.", {stretch(0x2000, {9}), stretch(0x2002, {9})}},
      {"an unknown changed byte is not written", {1, 2, 3}, {1, 9, 3}, ".?.", {}},
      {"unknown first", {1, 2, 3}, {9, 9, 3}, "?..", {stretch(0x2001, {9})}},
      {"unknown last", {1, 2, 3}, {1, 9, 9}, "..?", {stretch(0x2001, {9})}},
      {"nothing known", {1, 2}, {3, 4}, "??", {}},
      {"gaps known again past the unknown part",
       {0, 0, 0, 0, 0, 0},
       {1, 0, 0, 1, 0, 1},
       ".?....",
       {stretch(0x2000, {1}), stretch(0x2003, {1}), stretch(0x2005, {1}, true, {0})}},
      {"a mask shorter than OLD: the rest known", {1, 2, 3}, {9, 2, 9}, "?", {stretch(0x2002, {9})}},
  };
  for (const MaskedCase& c : cases) expectUpload(changeUpload(0x2000, c.old, c.now, knownOf(c.known)), c.upload, c.what);
}

// Some bytes not known: one at a time, or in runs, as a status bar in a
// menu's rows.
std::vector<bool> randomKnown(std::mt19937& rng, size_t n) {
  std::vector<bool> known(n, true);
  int odds = uniform(rng, 1, 4);
  for (size_t p = 0; p < n;) {
    size_t run = (size_t)uniform(rng, 1, 3);
    bool unknown = uniform(rng, 0, 9) < odds;
    for (; run > 0 && p < n; run--, p++) known[p] = !unknown;
  }
  return known;
}

// The PPU before and after a change whose unknown bytes hold what the
// game put there, which is not OLD's and stays.
Sample maskedSample(int address, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now,
                    const std::vector<bool>& known, uint32_t seed) {
  Sample sample;
  sample.upload = changeUpload(address, old, now, known);
  sample.screens = screensOf({}, seed);
  for (size_t p = 0; p < now.size(); p++) {
    uint8_t& before = sample.screens.before[address + p];
    before = known[p] ? old[p] : (uint8_t)(old[p] ^ 0x80);
  }
  sample.screens.after = sample.screens.before;
  for (size_t p = 0; p < now.size(); p++)
    if (known[p]) sample.screens.after[address + p] = now[p];
  return sample;
}

// No write of the code lands on a byte that is not known.
void expectNoWriteThere(const Code& code, const Sample& sample, int address, const std::vector<bool>& known,
                        const std::string& what) {
  std::vector<uint8_t> vram = sample.screens.before;
  SparseRun run = runSparseText(codeText(code, ""), "", vram);
  ASSERT_EQ(run.error, "") << what;
  for (int a : run.writes)
    EXPECT_TRUE(a >= address && a < address + (int)known.size() && known[(size_t)(a - address)])
        << what << ": a write to " << a;
}

// At every goal and level, within budgets across the front, the planner's
// code for a change with bytes not known is the best the brute force finds
// for the upload without them, and run on the PPU model it writes none of
// them: they keep what the game put there. Over frames too.
TEST(SparsePlanner, NeverWritesWhatIsNotKnown) {
  std::mt19937 rng(2042);
  int unknownChanged = 0, framed = 0;
  for (int i = 0; i < 160; i++) {
    std::vector<uint8_t> old, now;
    int address;
    randomChange(rng, old, now, address);
    std::vector<bool> known = randomKnown(rng, now.size());
    Sample sample = maskedSample(address, old, now, known, (uint32_t)i);
    std::string what = describe(sample.upload) + " known " + std::to_string(i);
    expectUpload(sample.upload, knownParts(address, old, now, known), what);
    for (size_t p = 0; p < now.size(); p++) unknownChanged += !known[p] && old[p] != now[p];
    for (int subset : {7, 2, 5, 3}) {
      bool use[3] = {(subset & 1) != 0, (subset & 2) != 0, (subset & 4) != 0};
      std::string at = what + registersOf(subset);
      PlanRequest request;
      std::copy(use, use + 3, request.useRegister);
      Code code = planSparse(sample.upload, request);
      EXPECT_EQ(figureOf(code.cost), fastestOf(sparseFront(sample.upload, use, 0))) << at << " -O7";
      checkCode(code, sample, use, 0, at + " -O7");
      expectNoWriteThere(code, sample, address, known, at + " -O7");
      for (int level = 1; level <= 6; level++) {
        request.goal = PLAN_SMALLEST;
        request.minCall = level + 1;
        code = planSparse(sample.upload, request);
        std::string atLevel = at + " -O" + std::to_string(level);
        EXPECT_EQ(figureOf(code.cost), smallestOf(sparseFront(sample.upload, use, level + 1))) << atLevel;
        checkCode(code, sample, use, level + 1, atLevel);
        expectNoWriteThere(code, sample, address, known, atLevel);
      }
      std::vector<Figure> front = sparseFront(sample.upload, use, 2);
      request.goal = PLAN_WITHIN;
      request.minCall = 2;
      for (const Figure& f : front) {
        request.budget = f.second;
        code = planSparse(sample.upload, request);
        std::string atBudget = at + " budget " + std::to_string(f.second);
        ASSERT_TRUE(code.fits) << atBudget;
        EXPECT_EQ(figureOf(code.cost), withinOf(front, f.second)) << atBudget;
        checkCode(code, sample, use, 2, atBudget);
        expectNoWriteThere(code, sample, address, known, atBudget);
      }
      // Over frames of a byte or two and of all: the frames one after
      // another leave the change where it is known and nothing else.
      if (sample.upload.empty()) continue;
      for (int64_t cycles : {int64_t(44), int64_t(70), front.back().second + 12}) {
        std::vector<Frame> frames;
        size_t misfit;
        bool exact;
        if (!planUploadFrames(sample.upload, use, cycles, frames, misfit, exact)) continue;
        std::vector<uint8_t> vram = sample.screens.before;
        for (const Frame& frame : frames) {
          std::string atFrame = at + " --frame-cycles " + std::to_string(cycles);
          SparseRun run = runSparseText(codeText(frame.code, ""), "", vram);
          ASSERT_EQ(run.error, "") << atFrame;
          EXPECT_LE(frame.cost.cycles, cycles) << atFrame;
          for (int a : run.writes) EXPECT_TRUE(known[(size_t)(a - address)]) << atFrame << ": a write to " << a;
          framed++;
        }
        EXPECT_TRUE(vram == sample.screens.after) << at << " --frame-cycles " << cycles;
      }
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(unknownChanged, 100);
  EXPECT_GT(framed, 500);
}

}  // namespace
