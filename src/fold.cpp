/*
 * Splits bytes into runs of equal values and works out how many calls each run's stores should go
 * through, and what that costs. Calls are handed out either by a fixed minimum call length, or
 * from a total budget spent where it saves the most pieces. Both give one count per run, in run
 * order, and the cost functions rely on that pairing. Runs marked toAddress get no calls either
 * way.
 */
#include "fold.h"

#include <algorithm>

std::vector<Run> runsOf(const uint8_t* data, size_t n) {
  std::vector<Run> runs;
  for (size_t p = 0; p < n; p++) {
    if (p > 0 && data[p] == data[p - 1]) {
      runs.back().length++;
    } else {
      runs.push_back({data[p], 1});
    }
  }
  return runs;
}

Plan planOfRuns(const Plan& perRun, const std::vector<Run>& runs) {
  Plan plan;
  size_t bytes = 0;
  for (size_t i = 0; i < perRun.size(); i++) bytes += (size_t)runs[i].length;
  plan.reserve(bytes);
  for (size_t i = 0; i < perRun.size(); i++) {
    plan.push_back(perRun[i]);
    // Needs a length of at least 1: zero would wrap to a huge count.
    plan.insert(plan.end(), (size_t)runs[i].length - 1, Step{perRun[i].reg, BRING_NONE});
  }
  return plan;
}

int64_t piecesOf(int64_t length, int64_t calls) {
  // For 20 stores, 2 calls leave 4 plain ones, so 6 pieces; 3 calls cover everything, so 3 pieces.
  return calls + std::max<int64_t>(0, length - MAX_RUN_CALL * calls);
}

int64_t levelCalls(int64_t length, int minCall) {
  if (minCall == 0) return 0;
  int64_t eights = length / MAX_RUN_CALL;
  int64_t rest = length % MAX_RUN_CALL;
  // One more call covers the rest when every call can still have minCall
  // stores; it saves pieces when the rest is two or more.
  bool covers = rest >= 2 && (eights + 1) * minCall <= length;
  // For length 11, minCall 5 gives 2 calls (10 fits in 11), while minCall 6 gives 1 call and 3
  // plain stores.
  return eights + (covers ? 1 : 0);
}

Cost storeCost(int64_t length, int64_t calls) {
  // Every store takes its four cycles, in a call or not; a call adds its
  // jsr and rts. callCost(0) is that overhead alone.
  int64_t plain = piecesOf(length, calls) - calls;
  return {STORE_COST.size * plain + callCost(0).size * calls,
          STORE_COST.cycles * length + callCost(0).cycles * calls};
}

int callLength(int64_t length, int64_t calls, int64_t index) {
  // Zero calls also return here, so the division below never sees zero. Length 11 in 2 calls
  // splits into 6 and 5.
  if (MAX_RUN_CALL * calls <= length) return MAX_RUN_CALL;
  int64_t base = length / calls;
  return (int)(base + (index < length % calls ? 1 : 0));
}

int shortestCall(int64_t length, int64_t calls) { return callLength(length, calls, calls - 1); }

void addRun(Savings& s, int64_t length) {
  s.count[MAX_RUN_CALL - 1] += length / MAX_RUN_CALL;
  int rest = (int)(length % MAX_RUN_CALL);
  // A call replacing `rest` stores saves one piece less than that, so a rest of 5 counts in
  // count[4]; a rest of 1 saves nothing.
  if (rest >= 2) s.count[rest - 1]++;
}

Savings savingsOf(const std::vector<Run>& runs) {
  Savings s;
  for (const Run& run : runs)
    if (!run.toAddress) addRun(s, run.length);
  return s;
}

int64_t Savings::useful() const {
  int64_t total = 0;
  for (int64_t c : count) total += c;
  return total;
}

int64_t Savings::saved(int64_t calls) const {
  int64_t total = 0;
  // Takes the largest savings first; calls beyond the useful ones add nothing.
  for (int s = MAX_RUN_CALL - 1; s >= 1 && calls > 0; s--) {
    int64_t take = std::min(calls, count[s]);
    total += take * s;
    calls -= take;
  }
  return total;
}

std::vector<uint32_t> spendCalls(const std::vector<Run>& runs, int64_t calls) {
  std::vector<uint32_t> out(runs.size(), 0);
  // Calls of eight save the most, wherever they go; then the rests, the
  // longest first.
  for (size_t i = 0; i < runs.size() && calls > 0; i++) {
    if (runs[i].toAddress) continue;
    int64_t take = std::min(calls, runs[i].length / MAX_RUN_CALL);
    out[i] = (uint32_t)take;
    calls -= take;
  }
  // Calls left here mean every run already has all its eights, so one more call covers exactly its
  // rest.
  for (int rest = MAX_RUN_CALL - 1; rest >= 2 && calls > 0; rest--) {
    for (size_t i = 0; i < runs.size() && calls > 0; i++) {
      if (runs[i].toAddress || runs[i].length % MAX_RUN_CALL != rest) continue;
      out[i]++;
      calls--;
    }
  }
  return out;
}

std::vector<uint32_t> levelFold(const std::vector<Run>& runs, int minCall) {
  std::vector<uint32_t> out(runs.size());
  for (size_t i = 0; i < runs.size(); i++) out[i] = runs[i].toAddress ? 0 : (uint32_t)levelCalls(runs[i].length, minCall);
  return out;
}

Cost programCost(const Program& program) {
  Cost cost;
  for (const Step& s : program.plan) {
    if (s.bring == BRING_LOAD) {
      cost.size += LOAD_COST.size;
      cost.cycles += LOAD_COST.cycles;
    } else if (s.bring != BRING_NONE) {
      cost.size += STEP_COST.size;
      cost.cycles += STEP_COST.cycles;
    }
  }
  for (size_t i = 0; i < program.runs.size(); i++) {
    Cost stores = storeCost(program.runs[i].length, program.calls[i]);
    cost.size += stores.size;
    cost.cycles += stores.cycles;
  }
  return cost;
}
