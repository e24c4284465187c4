// Planned code, whatever planned it: its instructions, the stretches of PPU
// memory it points the PPU at, its cost and level, and its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "assembler.h"
#include "fold.h"
#include "plan.h"
#include "writes.h"

// One instruction. reg is 0, 1, 2 for a, x, y.
struct Op {
  enum Kind : uint8_t { LOAD, INCREMENT, DECREMENT, STORE, CALL } kind;
  uint8_t reg;
  uint8_t value;  // what the register holds after it
  uint8_t count;  // stores: 1, or a call's
  uint16_t port;  // stores: 0x2006 or 0x2007
};

// A stretch of PPU memory the code writes after pointing the PPU at it,
// known gaps written through included.
struct Span {
  int address = 0;
  size_t length = 0;
};

// What a planner gives: the code, if one keeps to what was asked, and
// what it found on the way.
struct Code {
  bool fits = false;  // within a budget: whether any code keeps to it
  std::vector<Op> ops;
  std::vector<Span> spans;  // in order; one for each pointing of the PPU
  Cost cost;                // of ops alone
  Cost fastest;             // within a budget: the fewest cycles of any code
  // Within a budget: false when the search for the fewest bytes grew past
  // its limit of ways before it was done. The code then keeps to the
  // budget all the same, and no code that does has fewer than leastSize
  // bytes.
  bool exact = true;
  int64_t leastSize = 0;
};

// What the instructions cost, by the costs of plan.h.
Cost codeCost(const std::vector<Op>& ops);
// The level the code keeps to: 7 with no calls, else its shortest call's
// stores less one, at most 6.
int codeLevel(const Code& code);

// The code of a program planned for writes (a step for each write, a call
// count for each run of runsOf(writes)): each run's bring, then its calls
// (calls of eight first, or an even split, longer ones first) and then its
// plain stores; a span for each pointing.
Code codeOf(const Writes& writes, const Program& program);

// Appends the code's lines to out, whose counters add up its cost: "ld?
// #$NN", "in?", "de?", "st? $2006", "st? $2007 ;NN" and "jsr <prefix>st?k
// ;NN ...", the Assembler's own formats. With spanLines, before each
// pointing of the PPU a line ";$HHHH-$HHHH" with the span it leads to
// (";$HHHH" for one byte), before the bring its first write needs.
void writeCode(Assembler& out, const Code& code, bool spanLines);
// The same as a string, with span lines, calls named after prefix.
std::string codeText(const Code& code, const std::string& prefix);
