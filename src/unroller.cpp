#include "unroller.h"

#include <algorithm>

#include "planner.h"

static const char REG_CHAR[3] = {'a', 'x', 'y'};
// The accumulator has no increment or decrement instruction.
static const bool REG_INCDEC[3] = {false, true, true};

template <typename Index>
BasicLookahead<Index>::BasicLookahead(const std::vector<uint8_t>& bytes)
    // Every entry is written below: no need to clear them first.
    : data(bytes.data()), n(bytes.size()), nextSame(new Index[n]), chainAfter(new Index[n + 1]) {
  // From the end backwards, with the next occurrence of every value: the
  // chain from the byte at m goes on at the nearest byte one above or one
  // below it, unless that step leaves 0..255, after which nothing matches.
  std::fill(next, next + 256, (Index)n);
  std::fill(total, total + 256, (Index)0);
  // chainAfter[n] = 0 stands for "no byte there", so that the loop needs no
  // branch on which neighbour comes first: on random bytes it is a coin
  // toss.
  chainAfter[n] = 0;
  for (size_t m = n; m-- > 0;) {
    int w = data[m];
    size_t up = next[(w + 1) & 255];
    size_t down = next[(w + 255) & 255];
    bool upFirst = up < down;
    size_t nearest = upFirst ? up : down;
    bool leavesRange = upFirst ? w == 255 : w == 0;
    chainAfter[m] = (Index)((nearest < n) + (leavesRange ? 0 : chainAfter[nearest]));
    nextSame[m] = next[w];
    next[w] = (Index)m;
    total[w]++;
  }
  std::copy(next, next + 256, first);
  std::copy(total, total + 256, remaining);
}

template <typename Index>
inline void BasicLookahead<Index>::seek(size_t p) {
  if (p < at) {
    at = 0;
    std::copy(first, first + 256, next);
    std::copy(total, total + 256, remaining);
  }
  for (; at < p && at < n; at++) {
    int v = data[at];
    remaining[v]--;
    next[v] = nextSame[at];
  }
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
inline int64_t BasicLookahead<Index>::chain(int v) const {
  size_t up = next[(v + 1) & 255];
  size_t down = next[(v + 255) & 255];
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

bool Unroller::run() {
  reset();
  LevelRule rule = levelRule(optLevel, useRegister);
  if (rule.copyLoop) {
    if (copyLoopRefuses()) return false;
    copyLoop();
    return true;
  }
  emit(makePlan(rule.minRunLength), rule.minRunLength);
  return true;
}

Cost Unroller::measure() {
  LevelRule rule = levelRule(optLevel, useRegister);
  if (rule.copyLoop) return copyLoopCost((int64_t)data.size());
  return planCost(makePlan(rule.minRunLength), rule.minRunLength);
}

SearchResult Unroller::search(int32_t cycleBudget, int firstLevel, Cost* fastest) {
  // The register-choice rule plans once for every level, so each level is
  // costed from one tally, and only the one that wins is written out.
  Plan plan;
  Tally tally;
  bool planned = false;
  // The level that wins so far and its plan: the rule takes the first that
  // fits, the exact planner the best of all that fit.
  Plan bestPlan;
  int bestLevel = -1;
  Cost best;
  for (int level = firstLevel; level <= MAX_LEVEL; level++) {
    optLevel = level;
    LevelRule rule = levelRule(level, useRegister);
    Cost cost;
    if (optimal && level == 0 && (!rule.copyLoop || copyLoopRefuses())) {
      // Level 0 competes only as the copy loop, and only where it can take
      // the input; its other form is level 1's code.
      continue;
    }
    if (rule.copyLoop) {
      if (copyLoopRefuses()) return SEARCH_COPY_TOO_LARGE;
      cost = copyLoopCost((int64_t)data.size());
    } else if (!optimal) {
      if (!planned) {
        plan = makePlan(rule.minRunLength);
        tally = tallyPlan(plan);
        planned = true;
      }
      cost = tallyCost(tally, rule.minRunLength);
    } else {
      plan = makePlan(rule.minRunLength);
      cost = planCost(plan, rule.minRunLength);
    }
    if (fastest) *fastest = cost;
    if (cost.cycles > cycleBudget) continue;
    if (bestLevel < 0 || cost.size < best.size || (cost.size == best.size && cost.cycles < best.cycles)) {
      bestLevel = level;
      best = cost;
      bestPlan.swap(plan);
    }
    if (!optimal) break;
  }
  if (bestLevel < 0) return SEARCH_NO_FIT;
  optLevel = bestLevel;
  LevelRule rule = levelRule(bestLevel, useRegister);
  if (rule.copyLoop) {
    reset();
    copyLoop();
  } else {
    emit(bestPlan, rule.minRunLength);
  }
  return SEARCH_FOUND;
}

Plan Unroller::makePlan(int minRunLength) {
  if (optimal) return planOptimal(data, useRegister, minRunLength);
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
  for (int& value : registerValue) value = REG_UNKNOWN;
  for (size_t p = 0; p < data.size(); p++) {
    int d = data[p];
    int r = 0;
    while (r < 3 && !(useRegister[r] && registerValue[r] == d)) r++;
    Bring bring = BRING_NONE;
    if (r == 3) {
      r = chooseRegister(ahead, p, d);
      if (REG_INCDEC[r] && registerValue[r] == (d + 255) % 256) {
        bring = BRING_INCREMENT;
      } else if (REG_INCDEC[r] && registerValue[r] == (d + 1) % 256) {
        bring = BRING_DECREMENT;
      } else {
        bring = BRING_LOAD;
      }
      registerValue[r] = d;
    }
    plan[p] = {(uint8_t)r, bring};
  }
  // As after a reset: emit() follows the registers again as it writes.
  for (int& value : registerValue) value = REG_UNKNOWN;
}

void Unroller::emit(const Plan& plan, int minRunLength) {
  reset();
  if (minRunLength > 0) {
    assembler.minRunLength = minRunLength;
  } else {
    assembler.useSubroutines = false;
  }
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

template <typename Ahead>
int Unroller::chooseRegister(Ahead& ahead, size_t p, int d) {
  ahead.seek(p);
  // A register's score (the chain its value could still start) is only
  // looked at when its count ties with the best's, which is rare, so it is
  // worked out then.
  auto score = [&](int r) -> int64_t {
    if (!REG_INCDEC[r]) return SCORE_NONE;
    return registerValue[r] == REG_UNKNOWN ? 0 : ahead.chain(registerValue[r]);
  };
  // How often each register's content is still wanted; a free register
  // costs nothing to overwrite, and one that may not be used never wins
  // (each gets its own such count, so that they differ).
  int64_t count[3];
  for (int r = 0; r < 3; r++) {
    count[r] = !useRegister[r] ? SCORE_NONE + 1 + r
               : registerValue[r] == REG_UNKNOWN ? 0
                                                 : ahead.count(registerValue[r]);
  }
  int best;
  int64_t bestCount;
  if (count[0] != count[1] && count[1] != count[2] && count[0] != count[2]) {
    // No tie, so no score is needed: the smallest count wins. Written to
    // compile without branches, since which count is smaller is a coin toss
    // on random bytes.
    best = count[1] < count[0] ? 1 : 0;
    bestCount = count[best];
    best = count[2] < bestCount ? 2 : best;
    bestCount = count[best];
    // Only a count below SCORE_NONE can beat where the choice starts from.
    if (bestCount >= SCORE_NONE) {
      best = 2;
      bestCount = SCORE_NONE;
      for (int r = 0; r < 3; r++) {
        if (useRegister[r] && count[r] == SCORE_NONE && score(r) < SCORE_NONE) {
          best = r;
          break;
        }
      }
    }
  } else {
    best = 2;
    bestCount = SCORE_NONE;
    int64_t bestScore = SCORE_NONE;
    for (int r = 0; r < 3; r++) {
      if (!useRegister[r]) continue;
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
  }
  if (bestCount == 0) return best;

  // Every usable register holds a value that is wanted again. A byte that
  // starts no chain goes to a, which cannot step anyway; otherwise keep the
  // chain in a register that can step.
  int choice = best;
  if (!ahead.startsChain(d)) {
    choice = 0;
  } else if (best == 0) {
    choice = 2;
  }
  while (!useRegister[choice]) choice = (choice + 1) % 3;
  return choice;
}

void Unroller::copyLoop() {
  size_t n = data.size();
  assembler.addText("ldy #%d\n", (int)n);
  assembler.addText("jsr copy\n");
  // No table line for no bytes: a bare ".byte" does not assemble.
  if (n > 0) {
    assembler.addText(".byte ");
    for (size_t i = n; i-- > 0;) assembler.addText(i == n - 1 ? "$%02X" : ",$%02X", data[i]);
    assembler.addText("\n");
  }
  Cost cost = copyLoopCost((int64_t)n);
  assembler.size += cost.size;
  assembler.cycles += cost.cycles;
  assembler.drain();
}
