// The exact register plan for one value per run of equal bytes: the fewest
// bring bytes (2 per load, 1 per increment or decrement), and among those
// the fewest brings. This is all the levels that fold (-O1 to -O6) leave to
// plan once each run is stored from one register: with no two neighbours
// equal no run of stores is ever open, so a state is the register contents
// alone.
#pragma once

#include <cstdint>
#include <vector>

#include "plan.h"

// The plan above for values (any bytes; equal neighbours are hits like any
// other). Deterministic. At least one of useRegister (a, x, y) must be true.
Plan planFewestBringBytes(const std::vector<uint8_t>& values, const bool useRegister[3]);
