// The generation pass: turns the input bytes into 6502 code that writes them,
// in order, to $2007, choosing for every byte a register that already holds
// it or can be brought to it most cheaply.
#pragma once

#include <cstdint>
#include <vector>

#include "assembler.h"

// Register content not known (nothing loaded into it in this pass). Never
// equals a byte value or a byte value plus or minus one.
constexpr int REG_UNKNOWN = -999;
// Worst possible count or score in the register choice.
constexpr int64_t SCORE_NONE = 999999;
// Most bytes the copy-loop form of level 0 takes (ldy #n counts them).
constexpr int COPY_LIMIT = 255;

struct Unroller {
  std::vector<uint8_t> data;
  Assembler assembler;
  // Registers a, x, y (index 0, 1, 2) the generated code may use.
  bool useRegister[3] = {true, true, true};
  int optLevel = 7;
  int registerValue[3] = {REG_UNKNOWN, REG_UNKNOWN, REG_UNKNOWN};

  // One complete pass at optLevel; the result is assembler's text, size and
  // cycles. Ends the process (status 1) when level 0's copy loop gets more
  // than COPY_LIMIT bytes.
  void run();

  // The register to bring to value d for the byte at position p, when no
  // usable register holds d.
  int chooseRegister(size_t p, int d);
  // How many bytes from position p on can be reached one after another by
  // single increments or decrements, starting from value v.
  int64_t chainLength(int v, size_t p);
  // How often value v occurs from position p to the end.
  int64_t countFrom(int v, size_t p);

 private:
  void copyLoop();
};
