// What a planner is asked for: which registers, and what to make least.
#pragma once

#include <cstddef>
#include <cstdint>

// What a planner makes least.
enum PlanGoal {
  PLAN_FASTEST,   // the fewest cycles, then bytes; no calls (-O7)
  PLAN_SMALLEST,  // the fewest bytes, then cycles; calls of minCall..8 stores
  PLAN_WITHIN,    // the fewest bytes within budget cycles, then cycles; calls of 2..8
};

// The most ways into states the search within a budget keeps (about 16
// bytes each) before it gives up proving the fewest bytes.
constexpr size_t WAY_LIMIT = size_t(1) << 22;

struct PlanRequest {
  bool useRegister[3] = {true, true, true};
  PlanGoal goal = PLAN_FASTEST;
  int minCall = 2;
  int64_t budget = 0;
  size_t wayLimit = WAY_LIMIT;
};
