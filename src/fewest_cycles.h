// The exact planner of level 7: the cheapest plan of code without calls
// under the costs of plan.h, found by dynamic programming over the writes
// instead of by a rule. (The levels that fold plan one value per run of
// equal bytes instead, see fewest_bring_bytes.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plan.h"

// The plan for data of the fewest cycles, and among those the fewest
// bytes, with every byte a plain store. Deterministic. At least one of
// useRegister (a, x, y) must be true.
Plan planFewestCycles(const std::vector<uint8_t>& data, const bool useRegister[3]);

// planFewestCycles with its memory use made explicit: it keeps at most
// recordLimit back links (one per state and position, those of states off
// every way into the newest position dropped as it goes); for the
// positions past the last it could keep, it keeps the states of every
// interval-th position and computes each stretch again to recover the
// plan. The plan is the same either way.
Plan planFewestCyclesWithin(const std::vector<uint8_t>& data, const bool useRegister[3], size_t recordLimit,
                       size_t interval);
