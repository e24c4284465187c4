// Reads kelvane's output back: follows the registers through the code,
// collects the bytes it writes to $2007 and recounts its size and cycles, so
// that tests can hold them against the input and the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Checked {
  // The first malformed line, with its number; empty when every line is
  // well formed. The other fields are only meaningful when this is empty.
  std::string error;
  std::vector<uint8_t> bytes;  // written to $2007, in order
  int64_t size = 0;            // recounted from the cost of each line
  int64_t cycles = 0;
  // The most the code can take with the shipped runtime: cycles, but for
  // the copy loop, where it is the runtime's own worst case over every
  // placement of the table (runtime/kelvane_copy.s, timed by
  // e2e_calibration): 17 for no bytes, else 15 a byte and 43.
  int64_t slowest = 0;
  unsigned registersUsed = 0;  // bit 0, 1, 2 for a, x, y
  bool copyLoop = false;       // the level-0 form: ldy #n, jsr copy, table
  int shortestCall = 0;        // fewest stores of any st<r><k> call, 0 if none
  int longestPlainRun = 0;     // most equal plain stores in a row
  // The report lines; checkOutput only.
  int level = -1;
  int64_t reportSize = -1;
  int64_t reportCycles = -1;
};

// Code lines alone, as the Assembler's text holds them.
Checked checkCode(const std::string& text);

// The standard output of a successful run: code, then ";-O<level>",
// ";size:<n>" and ";cycles:<n>".
Checked checkOutput(const std::string& out);

// Everything a generation pass must satisfy, given its input and settings
// and what it produced: the code writes exactly the input, the recount
// equals the counters, only allowed registers appear, and runs are folded
// as the level says. Returns the first violation, or "" when there is none.
// With optimal the cycles counted are the most the code can take (slowest).
std::string checkPass(const std::vector<uint8_t>& data, const bool useRegister[3], int level,
                      const std::string& text, int64_t size, int64_t cycles, bool optimal = false);
