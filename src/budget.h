// The smallest code within a cycle budget, exactly, over the whole
// vocabulary of straight-line code: loads, increments and decrements, plain
// stores and calls of 2 to 8 stores, chosen run by run.
//
// Every such code costs 4 cycles per byte, 2 per bring and 12 per call, and
// 2 bytes per load, 1 per increment or decrement and 3 per piece (a plain
// store or a call). With each run of equal bytes stored from one register
// (see fold.h) the register plan only trades brings against their bytes,
// and the calls only trade cycles against pieces, each on its own. So the
// planner finds every register plan that no other beats in both brings and
// bring bytes (the frontier, a handful of points), and gives each point the
// most calls the rest of the budget pays for, where they save the most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fold.h"
#include "frontier.h"
#include "plan.h"

// The best point to spend a budget from: the fewest bytes, then cycles.
struct BudgetChoice {
  bool fits = false;
  size_t point = 0;
  int64_t calls = 0;
  Cost cost;
};
BudgetChoice chooseWithin(const std::vector<BringCost>& frontier, const Savings& savings, int64_t storeCount,
                          int64_t cycleBudget);
// The fastest code of a frontier: fewest brings, no calls.
Cost fastestOf(const std::vector<BringCost>& frontier, int64_t storeCount);

// A slice planned whole: the smallest code of data[0..n) from the entry
// contents within cycleBudget, if any fits, and the fastest code's cost.
struct WithinResult {
  bool fits = false;
  Program program;
  Cost cost;
  Cost fastest;
};
WithinResult planWithin(const uint8_t* data, size_t n, const bool useRegister[3], const int entry[3],
                      int64_t cycleBudget);
// The same over runs given (see FrontierPlanner), from unknown registers.
WithinResult planRunsWithin(std::vector<Run> runs, const bool useRegister[3], int64_t cycleBudget);
