// The text of a planned program for its writes, through the Assembler's
// line formats.
#pragma once

#include "assembler.h"
#include "budget.h"
#include "writes.h"

// Appends the code of program for writes to out, from a reset of its runs:
// for each write its bring and its store, $2007 stores folded into the
// program's calls, and st? $2006 for an address byte. With spanLines, a
// line ";$HHHH-$HHHH" (";$HHHH" for one byte) before each pointing of the
// PPU, naming the addresses its $2007 writes go to. The counters of out
// add up the code's cost.
void writeProgram(Assembler& out, const Writes& writes, const Program& program, bool spanLines = false);
