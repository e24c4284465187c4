// Reads the code of a sparse upload back and runs it on a model of the PPU,
// so that tests can hold what it leaves in PPU memory, what it costs and
// the spans it states against the upload and the planner's figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plan.h"
#include "sparse.h"

struct SparseRun {
  // The first thing wrong, with its line number; "" when nothing is. The
  // other fields are only meaningful when this is empty.
  std::string error;
  Cost cost;                // recounted from the cost of each line
  std::vector<Span> spans;  // as the ";$HHHH-$HHHH" lines state them
  unsigned registersUsed = 0;  // bit 0, 1, 2 for a, x, y
  int shortestCall = 0;        // stores of the shortest and longest call, 0 if none
  int longestCall = 0;
  int pointings = 0;           // address pairs written to $2006
  std::vector<int> writes;     // the address of each write to $2007, in order
};

// Runs text (codeText's lines, calls named prefix + st?k) on vram, 16 KiB
// of PPU memory, written in place. The registers are unknown on entry.
// $2006 takes the high byte of an address, then the low one; $2007 writes
// at the address, which then goes up by one. Besides malformed lines, it is
// wrong when a store or a call uses a register that does not hold the
// value its comment states, an increment or a decrement one that holds
// nothing known, a $2007 write comes while the $2006 latch is half written
// or before any address, the high byte is past $3F, an address is set
// without a span line before it or at other than that span's start, a
// span's writes are more or fewer than its length, or the latch is half
// written at the end.
SparseRun runSparseText(const std::string& text, const std::string& prefix, std::vector<uint8_t>& vram);
