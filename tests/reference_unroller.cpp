#include "reference_unroller.h"

#include <cstdio>
#include <cstdlib>

static const char REG_CHAR[3] = {'a', 'x', 'y'};
// The accumulator has no increment or decrement instruction.
static const bool REG_INCDEC[3] = {false, true, true};

void ReferenceUnroller::run() {
  assembler.runRegister = '0';
  assembler.runCount = 0;
  assembler.cycles = 0;
  assembler.size = 0;
  assembler.text.clear();
  for (int& value : registerValue) value = REG_UNKNOWN;
  assembler.useSubroutines = true;

  if (optLevel == 0 && useRegister[0] && useRegister[2]) {
    copyLoop();
    return;
  }
  if (optLevel >= 0 && optLevel <= 6) {
    // Level 0 without a or y falls back to level 1's folding.
    assembler.minRunLength = optLevel == 0 ? 2 : optLevel + 1;
  } else {
    assembler.useSubroutines = false;
  }

  for (size_t p = 0; p < data.size(); p++) {
    int d = data[p];
    int r = 0;
    while (r < 3 && !(useRegister[r] && registerValue[r] == d)) r++;
    if (r == 3) {
      r = chooseRegister(p, d);
      char c = REG_CHAR[r];
      if (REG_INCDEC[r] && registerValue[r] == (d + 255) % 256) {
        assembler.parseLine("in%c", c);
      } else if (REG_INCDEC[r] && registerValue[r] == (d + 1) % 256) {
        assembler.parseLine("de%c", c);
      } else {
        assembler.parseLine("ld%c #$%02X", c, d);
      }
      registerValue[r] = d;
    }
    assembler.parseLine("st%c $2007 ;%02X", REG_CHAR[r], d);
  }
  assembler.flushRun();
}

int ReferenceUnroller::chooseRegister(size_t p, int d) {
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
      count = countFrom(registerValue[r], p);
      score = REG_INCDEC[r] ? chainLength(registerValue[r], p) : SCORE_NONE;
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
  if (chainLength(d, p) == 0) {
    choice = 0;
  } else if (best == 0) {
    choice = 2;
  }
  while (!useRegister[choice]) choice = (choice + 1) % 3;
  return choice;
}

int64_t ReferenceUnroller::chainLength(int v, size_t p) {
  // t is deliberately not reduced modulo 256: a chain that steps past 255 or
  // below 0 matches nothing afterwards.
  int64_t t = v;
  int64_t n = 0;
  for (size_t m = p; m < data.size(); m++) {
    int b = data[m];
    if ((b + 255) % 256 == t) {
      t++;
      n++;
    } else if ((b + 1) % 256 == t) {
      t--;
      n++;
    }
  }
  return n;
}

int64_t ReferenceUnroller::countFrom(int v, size_t p) {
  int64_t count = 0;
  for (size_t m = p; m < data.size(); m++) count += data[m] == v;
  return count;
}

void ReferenceUnroller::copyLoop() {
  size_t n = data.size();
  if (n > (size_t)COPY_LIMIT) {
    printf("input data too large for -O0 (>255 bytes)\n");
    printf("Use -O1 to -O%d; Or use -Ocx instead of -Oc\n", 7);
    fflush(stdout);
    exit(1);
  }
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
