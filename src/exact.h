// The exact code for writes without choices (writes.h): the planners of
// level 7, of the levels that fold and of a budget behind one call, for a
// plain upload, one that points the PPU first, a frame's bytes or ranges.
#pragma once

#include "code.h"
#include "request.h"
#include "writes.h"

// The code request asks for (its wayLimit aside): the fewest cycles, then
// bytes, with no calls; the fewest bytes, then cycles, each run folded
// freely into calls of minCall..8 stores; or the fewest bytes within the
// budget, then cycles, over calls of 2..8. The registers are unknown on
// entry. Deterministic.
Code planWrites(const Writes& writes, const PlanRequest& request);

// The request of a level: the fewest cycles at 7, the fewest bytes with
// calls of level+1..8 stores below it (0, where no copy loop takes its
// place, folds as 1).
PlanRequest requestAt(const bool useRegister[3], int level);
