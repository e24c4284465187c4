// What the report leaves out of the copy loop's cost without --optimal. The
// report counts 15n + 24 cycles for n bytes, the model the levels and the
// budget search have always been chosen by; the runtime's copy takes 14n +
// 43, and a cycle more for each table byte on a later page than the jsr's
// last byte: up to 19 more than the report for every n from 1. For none it
// takes 17, fewer than the 24 reported, and nothing needs saying.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The warnings for a copy loop over n bytes whose report counts
// extraCycles more than the loop (a routine's call, the PPU address), each
// without the "kelvane: warning: " that begins its line; none when the
// runtime's copy can never take longer than the report. `what` names what
// the figures are of ("the copy loop", "the routine", "the code"). budget,
// if not null, is that of the search that chose the loop: the last line
// says whether the loop keeps to it at its slowest.
std::vector<std::string> copyLoopWarnings(int64_t n, int64_t extraCycles, const char* what, const int64_t* budget);
