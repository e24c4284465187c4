/*
 * Turns a level into a request and a request into code, choosing the planner by the request's
 * goal. Writes are split into runs, planned, and handed to codeOf together with the calls of each
 * run.
 */
#include "exact.h"

#include <algorithm>

#include "budget.h"
#include "fewest_bring_bytes.h"
#include "fewest_cycles.h"
#include "progress.h"

PlanRequest requestAt(const bool useRegister[3], int level) {
  PlanRequest request;
  std::copy(useRegister, useRegister + 3, request.useRegister);
  if (level >= MAX_LEVEL || level < 0) return request;
  request.goal = PLAN_SMALLEST;
  // Level 0 gives 2 just as level 1 does; level 3 gives 4.
  request.minCall = std::max(level, 1) + 1;
  return request;
}

Code planWrites(const Writes& writes, const PlanRequest& request) {
  const bool* use = request.useRegister;
  std::vector<Run> runs = runsOf(writes);
  Program program;
  if (request.goal == PLAN_WITHIN) {
    WithinResult slice = planRunsWithin(std::move(runs), use, request.budget);
    Code code;
    // When nothing fits, the code stays empty and only fits and fastest are filled in.
    if (slice.fits) code = codeOf(writes, slice.program);
    code.fits = slice.fits;
    code.fastest = slice.fastest;
    return code;
  }
  if (request.goal == PLAN_FASTEST) {
    program.plan = planFewestCycles(writes.values, use);
    program.calls.assign(runs.size(), 0);
  } else {
    std::vector<uint8_t> values(runs.size());
    std::vector<size_t> ends(runs.size());
    for (size_t i = 0; i < runs.size(); i++) {
      values[i] = runs[i].value;
      // Running totals in bytes: runs of 3, 1 and 4 end at 3, 4 and 8.
      ends[i] = (i > 0 ? ends[i - 1] : 0) + (size_t)runs[i].length;
    }
    ProgressInBytes inBytes(ends);
    program.plan = planOfRuns(planFewestBringBytes(values, use), runs);
    program.calls = levelFold(runs, request.minCall);
  }
  // Moved last, since the branches above still read runs.
  program.runs = std::move(runs);
  return codeOf(writes, program);
}
