/*
 * Prices a plan without building its code. tallyPlan boils the plan down to counts of brings and
 * runs, and tallyCost multiplies those counts by the instruction costs, folding runs through
 * runCost, so one tally can be priced at several values of minRunLength.
 */
#include "plan.h"

LevelRule levelRule(int level, const bool useRegister[3]) {
  if (level == 0) return {useRegister[0] && useRegister[2], 2};
  if (level >= 1 && level < MAX_LEVEL) return {false, level + 1};
  return {false, 0};
}

static void add(Cost& cost, Cost more, int64_t times) {
  cost.size += more.size * times;
  cost.cycles += more.cycles * times;
}

Cost runCost(int64_t length, int minRunLength) {
  Cost cost;
  if (minRunLength == 0) {
    add(cost, STORE_COST, length);
    return cost;
  }
  // For length 19 and minRunLength 3 this gives two calls of eight and one of three: 9 bytes and 2
  // * 44 + 24 = 112 cycles. A rest of 0 lands in the store branch and adds nothing.
  add(cost, callCost(MAX_RUN_CALL), length / MAX_RUN_CALL);
  int rest = (int)(length % MAX_RUN_CALL);
  if (rest >= minRunLength) {
    add(cost, callCost(rest), 1);
  } else {
    add(cost, STORE_COST, rest);
  }
  return cost;
}

Tally tallyPlan(const Plan& plan) {
  Tally tally;
  int64_t run = 0;
  auto endRun = [&] {
    if (run == 0) return;
    tally.eights += run / MAX_RUN_CALL;
    tally.rests[run % MAX_RUN_CALL]++;
    run = 0;
  };
  for (size_t p = 0; p < plan.size(); p++) {
    Step step = plan[p];
    // The same register storing again with nothing brought in between
    // stores the same value: the run goes on.
    if (step.bring != BRING_NONE || (run > 0 && step.reg != plan[p - 1].reg)) endRun();
    if (step.bring == BRING_LOAD) {
      tally.loads++;
    } else if (step.bring != BRING_NONE) {
      tally.steps++;
    }
    run++;
  }
  // The last run has no later step to close it.
  endRun();
  return tally;
}

Cost tallyCost(const Tally& tally, int minRunLength) {
  Cost cost;
  add(cost, LOAD_COST, tally.loads);
  add(cost, STEP_COST, tally.steps);
  add(cost, runCost(MAX_RUN_CALL, minRunLength), tally.eights);
  for (int rest = 1; rest < MAX_RUN_CALL; rest++) add(cost, runCost(rest, minRunLength), tally.rests[rest]);
  return cost;
}

Cost planCost(const Plan& plan, int minRunLength) { return tallyCost(tallyPlan(plan), minRunLength); }
