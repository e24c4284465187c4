// The generation pass: turns the input bytes into 6502 code that writes them,
// in order, to $2007, choosing for every byte a register that already holds
// it or can be brought to it most cheaply.
#pragma once

#include <cstdint>
#include <vector>

#include "assembler.h"
#include "plan.h"

// Register content not known (nothing loaded into it in this pass). Never
// equals a byte value or a byte value plus or minus one.
constexpr int REG_UNKNOWN = -999;
// Worst possible count or score in the register choice.
constexpr int64_t SCORE_NONE = 999999;

// What the register choice asks about the rest of the input, answered in
// amortised constant time as long as the position only moves forward (a
// step back costs a binary search). Built in linear time; about two integers
// per input byte.
struct Lookahead {
  // The positions of every value, ascending, value after value: those of v
  // are positions[start[v]] up to positions[start[v + 1]] exclusive.
  std::vector<size_t> positions;
  size_t start[257] = {};
  // Per value, where in positions the last question about it left off.
  size_t cursor[256] = {};
  // chainAfter[m] = chainLength(data[m], m + 1): once a chain has matched
  // the byte at m it goes on with that byte's value, so what follows depends
  // on m alone.
  std::vector<size_t> chainAfter;

  explicit Lookahead(const std::vector<uint8_t>& data);

  // How often value v occurs from position p to the end.
  int64_t countFrom(int v, size_t p);
  // How many bytes from position p on can be reached one after another by
  // single increments or decrements, starting from value v.
  int64_t chainLength(int v, size_t p);

 private:
  // Index in positions of the first occurrence of v at or after p
  // (start[v + 1] when there is none).
  size_t firstFrom(int v, size_t p);
};


// What the cost of a pass depends on at every level but 0's copy loop,
// besides one store per byte: the brought values, and the runs of stores by
// how the Assembler folds them, into calls of eight and a rest.
struct Tally {
  int64_t loads = 0;
  int64_t steps = 0;  // increments and decrements
  int64_t eights = 0;
  int64_t rests[MAX_RUN_CALL] = {};  // runs by their length modulo eight
};


struct Unroller {
  std::vector<uint8_t> data;
  Assembler assembler;
  // Registers a, x, y (index 0, 1, 2) the generated code may use.
  bool useRegister[3] = {true, true, true};
  int optLevel = 7;
  // Plan with the exact planner instead of the register-choice rule.
  bool optimal = false;
  int registerValue[3] = {REG_UNKNOWN, REG_UNKNOWN, REG_UNKNOWN};

  // One complete pass at optLevel; the result is assembler's text, size and
  // cycles. Ends the process (status 1) when level 0's copy loop gets more
  // than COPY_LIMIT bytes.
  void run();
  // The size and cycles run() would count at optLevel, without building the
  // text of an unrolled pass. Ends the process where run() would.
  Cost measure();

  // The register to bring to value d for the byte at position p, when no
  // usable register holds d; registerValue holds the registers' contents.
  int chooseRegister(Lookahead& ahead, size_t p, int d);
  // Single questions about data, for callers outside a pass; each builds
  // its own Lookahead, so it takes time linear in the input.
  int64_t chainLength(int v, size_t p);
  int64_t countFrom(int v, size_t p);

 private:
  // The register choices do not depend on the level, so they are made once
  // per input and register set and kept for every later pass.
  std::vector<Step> steps;
  Tally tally;
  std::vector<uint8_t> stepsData;
  bool stepsUse[3] = {false, false, false};
  bool stepsValid = false;

  void reset();
  bool copyLoopMode() const;
  // Makes steps and tally describe data and useRegister.
  void chooseSteps();
  void tallySteps();
  void copyLoop();
};
