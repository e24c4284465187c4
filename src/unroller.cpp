#include "unroller.h"

#include <algorithm>
#include <cstring>

#include "fewest_bring_bytes.h"
#include "code.h"
#include "fewest_cycles.h"
#include "progress.h"

static const char REG_CHAR[3] = {'a', 'x', 'y'};
// The accumulator has no increment or decrement instruction.
static const bool REG_INCDEC[3] = {false, true, true};

template <typename Index>
BasicLookahead<Index>::BasicLookahead(const std::vector<uint8_t>& bytes)
    // Every entry is written below: no need to clear them first.
    : data(bytes.data()), n(bytes.size()), chainAfter(new Index[n + 1]) {
  // From the end backwards, with the next occurrence of every value: the
  // chain from the byte at m goes on at the nearest byte one above or one
  // below it, unless that step leaves 0..255, after which nothing matches.
  // The tables are local, so that the stores into chainAfter, of the same
  // type, need not be assumed to change them.
  Index next[256];
  std::fill(next, next + 256, (Index)n);
  // chainAfter[n] = 0 stands for "no byte there", so that the loop needs no
  // branch on which neighbour comes first: on random bytes it is a coin
  // toss, and a branch on it would cost more than all the rest.
  chainAfter[n] = 0;
  for (size_t m = n; m-- > 0;) {
    int w = data[m];
    size_t up = next[(w + 1) & 255];
    size_t down = next[(w + 255) & 255];
    bool upFirst = up < down;
    size_t nearest = upFirst ? up : down;
    // Past the edge the chain would step over (255 going up, 0 going
    // down) nothing follows; a mask, not a branch, takes that into account.
    int edge = upFirst ? 255 : 0;
    Index goesOn = (Index)0 - (Index)(w != edge);
    chainAfter[m] = (Index)(nearest < n) + (chainAfter[nearest] & goesOn);
    next[w] = (Index)m;
  }
  std::copy(next, next + 256, first);
  std::copy(next, next + 256, found);

  // Counts in four tables, one for each of four bytes in a row: a value
  // that repeats would otherwise make every increment wait for the one
  // before.
  Index counts[4][256] = {};
  size_t m = 0;
  for (; m + 4 <= n; m += 4) {
    counts[0][data[m]]++;
    counts[1][data[m + 1]]++;
    counts[2][data[m + 2]]++;
    counts[3][data[m + 3]]++;
  }
  for (; m < n; m++) counts[0][data[m]]++;
  for (int v = 0; v < 256; v++) total[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
  std::copy(total, total + 256, remaining);
  // The last position of each value, from the end: once all are found the
  // rest of the input need not be looked at.
  std::fill(end, end + 256, (Index)0);
  int missing = 0;
  for (int v = 0; v < 256; v++) missing += total[v] > 0;
  for (m = n; missing > 0 && m-- > 0;) {
    if (end[data[m]] == 0) {
      end[data[m]] = (Index)(m + 1);
      missing--;
    }
  }
  for (int v = 0; v < 256; v++) neighbourEnd[v] = std::max(end[(v + 1) & 255], end[(v + 255) & 255]);
}

template <typename Index>
inline void BasicLookahead<Index>::seek(size_t p) {
  if (p < at) {
    at = 0;
    std::copy(first, first + 256, found);
    std::copy(total, total + 256, remaining);
  }
  while (at < p && at < n) passByte(data[at]);
}

template <typename Index>
size_t BasicLookahead<Index>::nextOf(int v) {
  if (found[v] < at) {
    if (end[v] <= at) {
      found[v] = (Index)n;
    } else {
      const void* hit = std::memchr(data + at, v, end[v] - at);
      found[v] = (Index)((const uint8_t*)hit - data);
    }
  }
  return found[v];
}

template <typename Index>
int64_t BasicLookahead<Index>::countFrom(int v, size_t p) {
  if (v < 0 || v > 255) return 0;
  seek(p);
  return remaining[v];
}

template <typename Index>
int64_t BasicLookahead<Index>::chainLength(int v, size_t p) {
  // A value outside 0..255 is a chain that has already stepped past 255 or
  // below 0: no byte continues it.
  if (v < 0 || v > 255) return 0;
  seek(p);
  return chain(v);
}

template <typename Index>
int64_t BasicLookahead<Index>::chain(int v) {
  size_t up = nextOf((v + 1) & 255);
  size_t down = nextOf((v + 255) & 255);
  if (up < down) return 1 + (v == 255 ? 0 : (int64_t)chainAfter[up]);
  if (down < up) return 1 + (v == 0 ? 0 : (int64_t)chainAfter[down]);
  return 0;
}

template struct BasicLookahead<uint32_t>;
template struct BasicLookahead<uint64_t>;

void Unroller::reset() {
  assembler.reset();
  for (int& value : registerValue) value = REG_UNKNOWN;
}

bool Unroller::copyLoopRefuses() const {
  return levelRule(optLevel, useRegister).copyLoop && data.size() > (size_t)COPY_LIMIT;
}

Cost Unroller::copyCost() const {
  int64_t n = (int64_t)data.size();
  return optimal ? copyLoopWorstCost(n) : copyLoopCost(n);
}

bool Unroller::run() {
  reset();
  LevelRule rule = levelRule(optLevel, useRegister);
  if (rule.copyLoop) {
    if (copyLoopRefuses()) return false;
    copyLoop();
    return true;
  }
  if (optimal && rule.minRunLength > 0) {
    emitProgram(makeProgram(rule.minRunLength));
  } else {
    emit(makePlan(), rule.minRunLength);
  }
  return true;
}

Cost Unroller::measure() {
  LevelRule rule = levelRule(optLevel, useRegister);
  if (rule.copyLoop) return copyCost();
  if (optimal && rule.minRunLength > 0) return programCost(makeProgram(rule.minRunLength));
  return planCost(makePlan(), rule.minRunLength);
}

std::array<Cost, MAX_LEVEL + 1> Unroller::measureLevels() {
  std::array<Cost, MAX_LEVEL + 1> costs;
  Tally tally;
  bool tallied = false;
  Program program;
  bool programmed = false;
  for (int level = 0; level <= MAX_LEVEL; level++) {
    LevelRule rule = levelRule(level, useRegister);
    if (rule.copyLoop) {
      costs[level] = copyCost();
    } else if (optimal && rule.minRunLength > 0) {
      if (programmed) {
        program.calls = levelFold(program.runs, rule.minRunLength);
      } else {
        program = makeProgram(rule.minRunLength);
        programmed = true;
      }
      costs[level] = programCost(program);
    } else if (optimal) {
      costs[level] = planCost(makePlan(), 0);
    } else {
      if (!tallied) {
        tally = tallyPlan(makePlan());
        tallied = true;
      }
      costs[level] = tallyCost(tally, rule.minRunLength);
    }
  }
  return costs;
}

SearchResult Unroller::search(int32_t cycleBudget, int firstLevel, Cost* fastest) {
  if (optimal) return searchExact(cycleBudget, firstLevel, fastest);
  // The register-choice rule plans once for every level, so each level is
  // costed from one tally, and only the one that wins is written out.
  Plan plan;
  Tally tally;
  bool planned = false;
  // The first level that fits wins.
  for (int level = firstLevel; level <= MAX_LEVEL; level++) {
    optLevel = level;
    LevelRule rule = levelRule(level, useRegister);
    Cost cost;
    if (rule.copyLoop) {
      if (copyLoopRefuses()) return SEARCH_COPY_TOO_LARGE;
      cost = copyLoopCost((int64_t)data.size());
    } else {
      if (!planned) {
        plan = makePlan();
        tally = tallyPlan(plan);
        planned = true;
      }
      cost = tallyCost(tally, rule.minRunLength);
    }
    if (fastest) *fastest = cost;
    if (cost.cycles > cycleBudget) continue;
    if (rule.copyLoop) {
      reset();
      copyLoop();
    } else {
      emit(plan, rule.minRunLength);
    }
    return SEARCH_FOUND;
  }
  return SEARCH_NO_FIT;
}

SearchResult Unroller::searchExact(int32_t cycleBudget, int firstLevel, Cost* fastest) {
  const int none[3] = {REG_UNKNOWN, REG_UNKNOWN, REG_UNKNOWN};
  WithinResult slice = planWithin(data.data(), data.size(), useRegister, none, cycleBudget);
  if (fastest) *fastest = slice.fastest;
  // The copy loop competes where it can take the input, at the most it
  // can take, and wins only with fewer bytes, or as many in fewer cycles.
  // Its limit is the input's size whatever level optLevel holds.
  Cost copy = copyCost();
  bool copyFits = firstLevel == 0 && levelRule(0, useRegister).copyLoop && data.size() <= (size_t)COPY_LIMIT &&
                  copy.cycles <= cycleBudget;
  bool copyWins = copyFits && (!slice.fits || copy.size < slice.cost.size ||
                               (copy.size == slice.cost.size && copy.cycles < slice.cost.cycles));
  if (copyWins) {
    optLevel = 0;
    reset();
    copyLoop();
    return SEARCH_FOUND;
  }
  if (!slice.fits) return SEARCH_NO_FIT;
  reset();
  Code code = codeOf(plainWrites(data), slice.program);
  optLevel = codeLevel(code);
  writeCode(assembler, code, false);
  return SEARCH_FOUND;
}

// The register-choice rule's end: a register whose content is no longer
// wanted (count 0) is taken. Otherwise every usable register holds a value
// that is wanted again. A byte that starts no chain goes to a, which cannot
// step anyway; otherwise keep the chain in a register that can step.
static inline int settle(int best, int64_t bestCount, bool startsChain, unsigned usable) {
  if (bestCount == 0) return best;
  int keep = best == 0 ? 2 : best;
  return (int)(usable >> 2 * (startsChain ? keep : 0) & 3);
}

template <typename Ahead>
int Unroller::chooseRegister(Ahead& ahead, const int value[3], const int64_t count[3], const bool use[3],
                             unsigned usable, int d) {
  // A register's score is the chain its value could still start.
  auto score = [&](int r) -> int64_t {
    if (!REG_INCDEC[r]) return SCORE_NONE;
    return value[r] == REG_UNKNOWN ? 0 : ahead.chain(value[r]);
  };
  // The lowest count wins, then the lowest score, then the first register;
  // only a count below SCORE_NONE, or that count with a score below it,
  // beats where the choice starts from.
  int best = 2;
  int64_t bestCount = SCORE_NONE;
  int64_t bestScore = SCORE_NONE;
  for (int r = 0; r < 3; r++) {
    if (!use[r]) continue;
    if (count[r] < bestCount) {
      best = r;
      bestCount = count[r];
      bestScore = score(r);
    } else if (count[r] == bestCount) {
      int64_t s = score(r);
      if (s < bestScore) {
        best = r;
        bestScore = s;
      }
    }
  }
  return settle(best, bestCount, ahead.startsChain(d), usable);
}

Plan Unroller::makePlan() {
  if (optimal) return planFewestCycles(data, useRegister);
  Plan plan(data.size());
  if (data.size() <= UINT32_MAX) {
    Lookahead ahead(data);
    chooseSteps(ahead, plan);
  } else {
    BasicLookahead<uint64_t> ahead(data);
    chooseSteps(ahead, plan);
  }
  return plan;
}

template <typename Ahead>
void Unroller::chooseSteps(Ahead& ahead, Plan& plan) {
  // The registers' contents, and how often each is still wanted from the
  // current byte on, are kept as plain variables that the compiler can hold
  // in machine registers: every byte's choice depends on the one before,
  // and a trip through memory for each would be most of the time a byte
  // takes. The counts follow the bytes as they pass: the usable registers
  // hold different values, so a byte lowers at most the one count of the
  // register that stores it without a bring. A free register's count is 0,
  // and one that may not be used has a count above any other, its own for
  // each, so that they never tie.
  const bool use[3] = {useRegister[0], useRegister[1], useRegister[2]};
  int v0 = REG_UNKNOWN, v1 = REG_UNKNOWN, v2 = REG_UNKNOWN;
  int64_t c0 = use[0] ? 0 : SCORE_NONE + 1, c1 = use[1] ? 0 : SCORE_NONE + 2, c2 = use[2] ? 0 : SCORE_NONE + 3;
  // The first usable register from each one on, a, x, y, a, ..., two
  // bits for each: a shift away, where a table would be a load away.
  unsigned usable = 0;
  for (int r = 0; r < 3; r++) {
    int choice = r;
    while (!use[choice]) choice = (choice + 1) % 3;
    usable |= (unsigned)choice << 2 * r;
  }
  const uint8_t* bytes = data.data();
  size_t n = data.size();
  for (size_t p = 0; p < n; p++) {
    int d = bytes[p];
    Step step;
    // A register that may not be used keeps REG_UNKNOWN, which no byte
    // equals.
    if (v0 == d) {
      step = {0, BRING_NONE};
      c0--;
    } else if (v1 == d) {
      step = {1, BRING_NONE};
      c1--;
    } else if (v2 == d) {
      step = {2, BRING_NONE};
      c2--;
    } else {
      // Most bytes on random data come here. In the common case the
      // smallest count is not shared and wins on its own, no score needed.
      int best = c1 < c0 ? 1 : 0;
      int64_t bestCount = c1 < c0 ? c1 : c0;
      best = c2 < bestCount ? 2 : best;
      bestCount = c2 < bestCount ? c2 : bestCount;
      int r;
      // Scores can decide only where counts tie, and a count of
      // SCORE_NONE or more wins nothing: one branch, rarely taken, sends
      // both to the rule in full.
      if ((c0 == c1) | (c1 == c2) | (c0 == c2) | (bestCount >= SCORE_NONE)) {
        const int value[3] = {v0, v1, v2};
        const int64_t count[3] = {c0, c1, c2};
        r = chooseRegister(ahead, value, count, use, usable, d);
      } else {
        r = settle(best, bestCount, ahead.startsChain(d), usable);
      }
      int old = r == 0 ? v0 : r == 1 ? v1 : v2;
      bool canStep = r != 0;
      bool increment = canStep & (old == ((d + 255) & 255));
      bool decrement = canStep & (old == ((d + 1) & 255));
      // BRING_LOAD less two for an increment, less one for a decrement.
      Bring bring = (Bring)(BRING_LOAD - 2 * increment - decrement);
      int64_t left = ahead.count(d) - 1;
      v0 = r == 0 ? d : v0;
      v1 = r == 1 ? d : v1;
      v2 = r == 2 ? d : v2;
      c0 = r == 0 ? left : c0;
      c1 = r == 1 ? left : c1;
      c2 = r == 2 ? left : c2;
      step = {(uint8_t)r, bring};
    }
    plan[p] = step;
    ahead.passByte(d);
  }
}

void Unroller::emit(const Plan& plan, int minRunLength) {
  reset();
  if (minRunLength > 0) {
    assembler.minRunLength = minRunLength;
  } else {
    assembler.useSubroutines = false;
  }
  writeText(plan);
}

void Unroller::emitProgram(const Program& program) {
  reset();
  writeCode(assembler, codeOf(plainWrites(data), program), false);
}

Program Unroller::makeProgram(int minRunLength) {
  // The fold is the runs' own; what is left to plan is one store per run,
  // and the fewest bring bytes, then brings, for one value per run.
  Program program;
  program.runs = runsOf(data.data(), data.size());
  std::vector<uint8_t> values(program.runs.size());
  std::vector<size_t> ends(program.runs.size());
  for (size_t i = 0; i < values.size(); i++) {
    values[i] = program.runs[i].value;
    ends[i] = (i > 0 ? ends[i - 1] : 0) + (size_t)program.runs[i].length;
  }
  ProgressInBytes inBytes(ends);
  program.plan = planOfRuns(planFewestBringBytes(values, useRegister), program.runs);
  program.calls = levelFold(program.runs, minRunLength);
  return program;
}

void Unroller::writeText(const Plan& plan) {
  for (size_t p = 0; p < plan.size(); p++) {
    uint8_t d = data[p];
    Step step = plan[p];
    char c = REG_CHAR[step.reg];
    switch (step.bring) {
      case BRING_NONE:
        break;
      case BRING_INCREMENT:
        assembler.increment(c);
        break;
      case BRING_DECREMENT:
        assembler.decrement(c);
        break;
      case BRING_LOAD:
        assembler.load(c, d);
        break;
    }
    if (step.bring != BRING_NONE) registerValue[step.reg] = d;
    assembler.store(c, d);
  }
  assembler.flushRun();
  assembler.drain();
}

void Unroller::copyLoop() {
  size_t n = data.size();
  assembler.addText("ldy #%d\n", (int)n);
  assembler.addCall("copy");
  // No table line for no bytes: a bare ".byte" does not assemble.
  if (n > 0) {
    assembler.addText(".byte ");
    for (size_t i = n; i-- > 0;) assembler.addText(i == n - 1 ? "$%02X" : ",$%02X", data[i]);
    assembler.addText("\n");
  }
  Cost cost = copyCost();
  assembler.size += cost.size;
  assembler.cycles += cost.cycles;
  assembler.drain();
}
