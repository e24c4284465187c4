#include "budget.h"

#include <algorithm>

#include "progress.h"

namespace {

// How often the planner of a whole upload rebases (see FrontierPlanner::rebase).
// On random bytes the ways into a layer's states go back through one or
// two states some 50 to 100 runs earlier; more often keeps the lines of
// new trades shorter, less often costs fewer rebases.
constexpr size_t REBASE_INTERVAL = 64;

}  // namespace

// What a frontier point costs before any call: every byte a plain store.
static Cost plainCost(const BringCost& point, int64_t storeCount) {
  return {point.bytes + STORE_COST.size * storeCount, LOAD_COST.cycles * point.brings + STORE_COST.cycles * storeCount};
}

BudgetChoice chooseWithin(const std::vector<BringCost>& frontier, const Savings& savings, int64_t storeCount,
                          int64_t cycleBudget) {
  BudgetChoice best;
  int64_t useful = savings.useful();
  for (size_t i = 0; i < frontier.size(); i++) {
    Cost cost = plainCost(frontier[i], storeCount);
    if (cost.cycles > cycleBudget) continue;
    // Every useful call saves at least one piece, so the most the budget
    // pays for is the fewest bytes from this point.
    int64_t calls = std::min(useful, (cycleBudget - cost.cycles) / callCost(0).cycles);
    cost.size -= STORE_COST.size * savings.saved(calls);
    cost.cycles += callCost(0).cycles * calls;
    bool better = !best.fits || cost.size < best.cost.size ||
                  (cost.size == best.cost.size && cost.cycles < best.cost.cycles);
    if (better) best = {true, i, calls, cost};
  }
  return best;
}

Cost fastestOf(const std::vector<BringCost>& frontier, int64_t storeCount) {
  return frontier.empty() ? Cost{} : plainCost(frontier[0], storeCount);
}

// The smallest code of the planner's n bytes within the budget.
static WithinResult planWhole(FrontierPlanner& planner, size_t n, int64_t cycleBudget) {
  // Every point the budget can pay for, and the fastest whatever it is.
  int64_t slack = cycleBudget - STORE_COST.cycles * (int64_t)n;
  int64_t affordable = slack >= 0 ? slack / LOAD_COST.cycles : -1;
  planner.limitBrings(std::max(affordable, planner.fewestBrings()));
  planner.rebaseEvery(REBASE_INTERVAL);
  while (planner.advance())
    if (planner.runsDone() % PROGRESS_INTERVAL == 0) reportProgress(planner.bytesDone(), n);
  reportProgress(n, n);
  WithinResult result;
  const std::vector<BringCost>& frontier = planner.frontier();
  result.fastest = fastestOf(frontier, (int64_t)n);
  BudgetChoice choice = chooseWithin(frontier, savingsOf(planner.runs()), (int64_t)n, cycleBudget);
  if (!choice.fits) return result;
  result.fits = true;
  result.program.plan = planner.recover(choice.point);
  result.program.runs = planner.runs();
  result.program.calls = spendCalls(result.program.runs, choice.calls);
  result.cost = choice.cost;
  return result;
}

WithinResult planWithin(const uint8_t* data, size_t n, const bool useRegister[3], const int entry[3],
                      int64_t cycleBudget) {
  FrontierPlanner planner(data, n, useRegister, entry);
  return planWhole(planner, n, cycleBudget);
}

WithinResult planRunsWithin(std::vector<Run> runs, const bool useRegister[3], int64_t cycleBudget) {
  size_t n = 0;
  for (const Run& r : runs) n += (size_t)r.length;
  FrontierPlanner planner(std::move(runs), useRegister, {{REG_UNKNOWN, REG_UNKNOWN, REG_UNKNOWN}});
  return planWhole(planner, n, cycleBudget);
}
