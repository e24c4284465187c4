// The run of one routine, or bare code, for the whole input: one pass at a
// level, a budget search, or --levels.
#pragma once

#include "destination.h"
#include "options.h"
#include "unroller.h"

// Whether n bytes from a PPU address end at or before $3FFF; false, after
// saying so, when they run past it.
bool addressHolds(int address, size_t n);

// Writes the code and its report for the input in unroller, which o has set
// up; false, after saying why, when no code can be made.
bool writeRoutine(Unroller& unroller, const Options& o, Destination& to);
