// The exact planner: the cheapest plan under the costs of plan.h, found by
// dynamic programming over the input positions instead of by a rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plan.h"

// The best plan for data under the cost model of plan.h: with minRunLength 0
// (no calls, level 7) the fewest cycles and among those the fewest bytes;
// otherwise (calls from minRunLength, 2..7) the fewest bytes and among those
// the fewest cycles. Deterministic. At least one of useRegister (a, x, y)
// must be true.
Plan planOptimal(const std::vector<uint8_t>& data, const bool useRegister[3], int minRunLength);

// planOptimal with its memory use made explicit: it keeps at most
// recordLimit back links (one per state and position, those of states off
// every way into the newest position dropped as it goes); for the
// positions past the last it could keep, it keeps the states of every
// interval-th position and computes each stretch again to recover the
// plan. The plan is the same either way.
Plan planOptimalWithin(const std::vector<uint8_t>& data, const bool useRegister[3], int minRunLength,
                       size_t recordLimit, size_t interval);
