// The search over the graph of an upload's writes where its known gaps
// fork, one way writing the gap through and the other pointing the PPU
// anew: exact at every goal, within a budget by Lagrangian bounds and a
// frontier search (docs/planners.md, "Sparse uploads").
#pragma once

#include <vector>

#include "code.h"
#include "request.h"
#include "upload.h"

// The code for an upload with forks, as planSparse promises it.
Code searchGraph(const SparseUpload& upload, const PlanRequest& request);

// The smallest code within budget of the first k + 1 bytes of the
// upload's stretches, with the gaps between them, for each k while one
// fits: one frontier search over the whole upload, with no bound on the
// rest, read where each prefix ends.
void prefixCosts(const SparseUpload& upload, const bool useRegister[3], int64_t budget, std::vector<Cost>& costs);
