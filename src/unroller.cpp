#include "unroller.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

static const char REG_CHAR[3] = {'a', 'x', 'y'};
// The accumulator has no increment or decrement instruction.
static const bool REG_INCDEC[3] = {false, true, true};

Lookahead::Lookahead(const std::vector<uint8_t>& data) : positions(data.size()), chainAfter(data.size()) {
  size_t n = data.size();
  for (uint8_t b : data) start[b + 1]++;
  for (int v = 0; v < 256; v++) start[v + 1] += start[v];
  size_t fill[256];
  for (int v = 0; v < 256; v++) cursor[v] = fill[v] = start[v];
  for (size_t m = 0; m < n; m++) positions[fill[data[m]]++] = m;

  // From the end backwards, with the next occurrence of every value: the
  // chain from the byte at m goes on at the nearest byte one above or one
  // below it, unless that step leaves 0..255, after which nothing matches.
  size_t next[256];
  std::fill(next, next + 256, n);
  for (size_t m = n; m-- > 0;) {
    int w = data[m];
    size_t up = next[(w + 1) & 255];
    size_t down = next[(w + 255) & 255];
    size_t after = 0;
    if (up < down) {
      after = 1 + (w == 255 ? 0 : chainAfter[up]);
    } else if (down < up) {
      after = 1 + (w == 0 ? 0 : chainAfter[down]);
    }
    chainAfter[m] = after;
    next[w] = m;
  }
}

size_t Lookahead::firstFrom(int v, size_t p) {
  size_t& i = cursor[v];
  if (i > start[v] && positions[i - 1] >= p) {
    i = (size_t)(std::lower_bound(positions.data() + start[v], positions.data() + i, p) - positions.data());
  }
  while (i < start[v + 1] && positions[i] < p) i++;
  return i;
}

int64_t Lookahead::countFrom(int v, size_t p) {
  if (v < 0 || v > 255) return 0;
  return start[v + 1] - firstFrom(v, p);
}

int64_t Lookahead::chainLength(int v, size_t p) {
  // A value outside 0..255 is a chain that has already stepped past 255 or
  // below 0: no byte continues it.
  if (v < 0 || v > 255) return 0;
  int above = (v + 1) & 255;
  int below = (v + 255) & 255;
  size_t i = firstFrom(above, p);
  size_t j = firstFrom(below, p);
  size_t up = i < start[above + 1] ? positions[i] : SIZE_MAX;
  size_t down = j < start[below + 1] ? positions[j] : SIZE_MAX;
  if (up < down) return 1 + (v == 255 ? 0 : chainAfter[up]);
  if (down < up) return 1 + (v == 0 ? 0 : chainAfter[down]);
  return 0;
}

// Prints why and ends the process when level 0's copy loop cannot take n
// bytes.
static void checkCopyLimit(size_t n) {
  if (n <= (size_t)COPY_LIMIT) return;
  printf("input data too large for -O0 (>255 bytes)\n");
  printf("Use -O1 to -O%d; Or use -Ocx instead of -Oc\n", 7);
  fflush(stdout);
  exit(1);
}

// The shortest run of stores that becomes a call at a level, or 0 when the
// level makes no calls. Level 0 gets here only without a or y, and then
// folds like level 1.
static int foldLength(int level) {
  if (level >= 0 && level <= 6) return level == 0 ? 2 : level + 1;
  return 0;
}

void Unroller::reset() {
  assembler.runRegister = '0';
  assembler.runCount = 0;
  assembler.cycles = 0;
  assembler.size = 0;
  assembler.text.clear();
  for (int& value : registerValue) value = REG_UNKNOWN;
  assembler.useSubroutines = true;
}

bool Unroller::copyLoopMode() const { return optLevel == 0 && useRegister[0] && useRegister[2]; }

void Unroller::run() {
  reset();
  if (copyLoopMode()) {
    copyLoop();
    return;
  }
  int fold = foldLength(optLevel);
  if (fold > 0) {
    assembler.minRunLength = fold;
  } else {
    assembler.useSubroutines = false;
  }

  chooseSteps();
  // At most a load (9 characters) and a plain store (14) per byte: growing
  // the text by doubling would copy it over and over.
  assembler.text.reserve(23 * data.size());
  for (size_t p = 0; p < data.size(); p++) {
    int d = data[p];
    Step step = steps[p];
    char c = REG_CHAR[step.reg];
    switch (step.bring) {
      case BRING_NONE:
        break;
      case BRING_INCREMENT:
        assembler.parseLine("in%c", c);
        break;
      case BRING_DECREMENT:
        assembler.parseLine("de%c", c);
        break;
      case BRING_LOAD:
        assembler.parseLine("ld%c #$%02X", c, d);
        break;
    }
    if (step.bring != BRING_NONE) registerValue[step.reg] = d;
    assembler.store(c, (uint8_t)d);
  }
  assembler.flushRun();
}

Cost Unroller::measure() {
  // The copy loop takes at most 255 bytes, so its text costs next to
  // nothing; running it keeps its figures (and its limit) in one place.
  if (copyLoopMode()) {
    run();
    return {assembler.size, assembler.cycles};
  }
  Cost cost;
  chooseSteps();
  cost.size = 2 * tally.loads + tally.steps;
  cost.cycles = 2 * tally.loads + 2 * tally.steps;
  int fold = foldLength(optLevel);
  if (fold == 0) {
    int64_t stores = (int64_t)steps.size();
    cost.size += 3 * stores;
    cost.cycles += 4 * stores;
    return cost;
  }
  // As the Assembler's flushRun() writes a run out: calls of eight, then
  // one call of the rest if that is long enough, else plain stores.
  cost.size += 3 * tally.eights;
  cost.cycles += (4 * MAX_RUN_CALL + 12) * tally.eights;
  for (int rest = 1; rest < MAX_RUN_CALL; rest++) {
    int64_t runs = tally.rests[rest];
    if (rest >= fold) {
      cost.size += 3 * runs;
      cost.cycles += (4 * rest + 12) * runs;
    } else {
      cost.size += 3 * rest * runs;
      cost.cycles += 4 * rest * runs;
    }
  }
  return cost;
}

void Unroller::chooseSteps() {
  if (stepsValid && stepsData == data && std::equal(useRegister, useRegister + 3, stepsUse)) return;
  Lookahead ahead(data);
  steps.resize(data.size());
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
    steps[p] = {(uint8_t)r, bring};
  }
  tallySteps();
  // As after a reset: run() follows the registers again as it emits.
  for (int& value : registerValue) value = REG_UNKNOWN;
  stepsData = data;
  std::copy(useRegister, useRegister + 3, stepsUse);
  stepsValid = true;
}

void Unroller::tallySteps() {
  tally = Tally();
  int64_t run = 0;
  auto endRun = [&] {
    if (run == 0) return;
    tally.eights += run / MAX_RUN_CALL;
    tally.rests[run % MAX_RUN_CALL]++;
    run = 0;
  };
  for (size_t p = 0; p < steps.size(); p++) {
    Step step = steps[p];
    // A run goes on while the same register stores again with nothing
    // brought in between, so it stores the same value.
    if (step.bring != BRING_NONE || (run > 0 && step.reg != steps[p - 1].reg)) endRun();
    if (step.bring == BRING_LOAD) {
      tally.loads++;
    } else if (step.bring != BRING_NONE) {
      tally.steps++;
    }
    run++;
  }
  endRun();
}

int Unroller::chooseRegister(Lookahead& ahead, size_t p, int d) {
  int best = 2;
  int64_t bestCount = SCORE_NONE;
  int64_t bestScore = SCORE_NONE;
  for (int r = 0; r < 3; r++) {
    if (!useRegister[r]) continue;
    int64_t count, score;
    if (registerValue[r] == REG_UNKNOWN) {
      // A free register costs nothing to overwrite.
      count = 0;
      score = REG_INCDEC[r] ? 0 : SCORE_NONE;
    } else {
      count = ahead.countFrom(registerValue[r], p);
      score = REG_INCDEC[r] ? ahead.chainLength(registerValue[r], p) : SCORE_NONE;
    }
    if (count < bestCount || (count == bestCount && score < bestScore)) {
      best = r;
      bestCount = count;
      bestScore = score;
    }
  }
  if (bestCount == 0) return best;

  // Every usable register holds a value that is wanted again. A byte that
  // starts no chain goes to a, which cannot step anyway; otherwise keep the
  // chain in a register that can step.
  int choice = best;
  if (ahead.chainLength(d, p) == 0) {
    choice = 0;
  } else if (best == 0) {
    choice = 2;
  }
  while (!useRegister[choice]) choice = (choice + 1) % 3;
  return choice;
}

int64_t Unroller::chainLength(int v, size_t p) { return Lookahead(data).chainLength(v, p); }

int64_t Unroller::countFrom(int v, size_t p) { return Lookahead(data).countFrom(v, p); }

void Unroller::copyLoop() {
  size_t n = data.size();
  checkCopyLimit(n);
  assembler.addText("ldy #%d\n", (int)n);
  assembler.size += 2;
  assembler.cycles += 2;
  assembler.addText("jsr copy\n");
  assembler.size += 3;
  assembler.cycles += 3;
  // No table line for no bytes: a bare ".byte" does not assemble. The table
  // still counts its 19 cycles of loop overhead.
  if (n > 0) {
    assembler.addText(".byte ");
    for (size_t i = n; i-- > 0;) assembler.addText(i == n - 1 ? "$%02X" : ",$%02X", data[i]);
    assembler.addText("\n");
  }
  assembler.size += (int64_t)n;
  assembler.cycles += 15 * (int64_t)n + 19;
}
