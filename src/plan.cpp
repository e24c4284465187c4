#include "plan.h"

LevelRule levelRule(int level, const bool useRegister[3]) {
  if (level == 0 && useRegister[0] && useRegister[2]) return {true, 0};
  if (level == 0) return {false, 2};
  if (level >= 1 && level <= 6) return {false, level + 1};
  return {false, 0};
}

Cost runCost(int64_t length, int minRunLength) {
  if (minRunLength == 0) return {STORE_COST.size * length, STORE_COST.cycles * length};
  int64_t eights = length / MAX_RUN_CALL;
  int rest = (int)(length % MAX_RUN_CALL);
  Cost cost = {callCost(MAX_RUN_CALL).size * eights, callCost(MAX_RUN_CALL).cycles * eights};
  if (rest >= minRunLength) {
    cost.size += callCost(rest).size;
    cost.cycles += callCost(rest).cycles;
  } else {
    cost.size += STORE_COST.size * rest;
    cost.cycles += STORE_COST.cycles * rest;
  }
  return cost;
}

Cost planCost(const Plan& plan, int minRunLength) {
  Cost cost;
  int64_t run = 0;
  auto endRun = [&] {
    Cost c = runCost(run, minRunLength);
    cost.size += c.size;
    cost.cycles += c.cycles;
    run = 0;
  };
  for (size_t p = 0; p < plan.size(); p++) {
    Step step = plan[p];
    if (step.bring != BRING_NONE || (run > 0 && step.reg != plan[p - 1].reg)) endRun();
    Cost bring = step.bring == BRING_LOAD ? LOAD_COST : step.bring == BRING_NONE ? Cost{} : STEP_COST;
    cost.size += bring.size;
    cost.cycles += bring.cycles;
    run++;
  }
  endRun();
  return cost;
}
