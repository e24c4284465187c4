// The output end of the code generator: collects the generated source text,
// counts its size and cycles, and folds runs of equal stores to $2007 into
// calls of the repeated-store routines st<r><k>.
#pragma once

#include <cstdint>
#include <string>

#include "plan.h"

// True when `s` begins with `prefix`.
bool startsWith(const char* s, const char* prefix);


struct Assembler {
  // 64-bit so that inputs of any size the machine can hold report their
  // true figures.
  int64_t cycles = 0;
  int64_t size = 0;
  std::string text;
  bool useSubroutines = true;
  int minRunLength = 2;
  // The pending run: stores held back so that equal ones can become a call.
  char runRegister = '0';
  int64_t runCount = 0;
  uint8_t runValue = 0;

  // Appends formatted raw text (at most 63 characters); counts nothing.
  void addText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Takes one instruction line (at most 62 characters, a newline is added),
  // holds stores back as a run and appends and counts everything else.
  void parseLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // What parseLine does with a store of register reg ('a', 'x' or 'y') and
  // value: the line "st<reg> $2007 ;<value>" without formatting it first.
  void store(char reg, uint8_t value);
  // Writes the pending run out as calls and/or plain stores.
  void flushRun();
};
