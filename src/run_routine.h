// The run of one routine, or bare code, for the whole input: one pass at a
// level, a budget search, or --levels.
#pragma once

#include "destination.h"
#include "options.h"
#include "unroller.h"

// What a run made, for the report: the level whose calls the code keeps
// to, and its size and cycles (the whole call, for a routine).
struct Report {
  int level = MAX_LEVEL;
  Cost cost;
};

// The unroller's settings from the command line: registers, level, exact
// planning and the prefix of the names the code calls.
void setUpUnroller(Unroller& unroller, const Options& o);

// That no code keeps to the budget, and what the fastest code takes (the
// whole call, as the report would count it).
void printNoFit(int32_t budget, int64_t fastestCycles);

// Whether n bytes from a PPU address end at or before $3FFF; false, after
// saying so, when they run past it. source begins the message: where the
// address came from ("--address: ", or nothing for a batch line's own).
bool addressHolds(int address, size_t n, const char* source = "--address: ");

// Writes the code for the input in unroller, which o has set up (with
// o.label, the routine around it), without the report; report gets what the
// report would say. False, after saying why, when no code can be made.
bool writeRoutineCode(Unroller& unroller, const Options& o, Destination& to, Report& report);

// With --table, after a single routine (--label NAME): NAME_count = 1 and
// NAME_table, as a frame split's and a batch's are, so that a program
// queues it as it queues those.
void putRoutineTable(const Options& o, Destination& to);

// Writes the code and its report, or with --levels the figures of every
// level; false, after saying why, when no code can be made.
bool writeRoutine(Unroller& unroller, const Options& o, Destination& to);
