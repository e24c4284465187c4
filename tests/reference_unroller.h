// The generation pass in its plainest form: for every byte no register holds,
// it rescans the rest of the input for every count and chain it needs. Far
// too slow for real inputs, but obviously right, so the tests hold the fast
// Unroller against it.
#pragma once

#include <cstdint>
#include <vector>

#include "assembler.h"
#include "unroller.h"

struct ReferenceUnroller {
  std::vector<uint8_t> data;
  Assembler assembler;
  bool useRegister[3] = {true, true, true};
  int optLevel = 7;
  int registerValue[3] = {REG_UNKNOWN, REG_UNKNOWN, REG_UNKNOWN};

  void run();
  int chooseRegister(size_t p, int d);
  int64_t chainLength(int v, size_t p);
  int64_t countFrom(int v, size_t p);

 private:
  void copyLoop();
};
