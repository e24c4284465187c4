// Sparse uploads: the change from the example's name table to the same
// screen with a tenth of its bytes changed, planned as one routine at -O7
// and within 2000 cycles, and split over frames of 2000 cycles. The
// changed bytes are other tiles of the same screen, as a game's would be,
// or any byte at all, the hardest case for the register plan. And 16 KiB
// of random bytes as one range, against the same bytes as an upload that
// points the PPU first, at -O7 and within a budget halfway between the
// fastest code and the smallest.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "exact.h"
#include "input.h"
#include "sparse.h"

namespace {

std::vector<uint8_t> exampleNameTable() {
  std::vector<uint8_t> bytes;
  bool opened;
  int why;
  if (!readFileBytes(KELVANE_SOURCE_DIR "/examples/nametable.bin", bytes, opened, why)) bytes.clear();
  return bytes;
}

enum Values { OWN_TILES, ANY_BYTE };

// A tenth of the bytes, at random places, changed.
std::vector<uint8_t> changed(const std::vector<uint8_t>& old, Values values) {
  std::mt19937 rng(2026);
  std::vector<uint8_t> now = old;
  for (size_t i = 0; i < now.size(); i++) {
    if (rng() % 10 != 0) continue;
    uint8_t v = values == ANY_BYTE ? (uint8_t)rng() : old[rng() % old.size()];
    now[i] = v == old[i] ? (uint8_t)(v + 1) : v;
  }
  return now;
}

void routine(benchmark::State& state, Values values, PlanGoal goal) {
  std::vector<uint8_t> old = exampleNameTable();
  if (old.empty()) {
    state.SkipWithError("no name table");
    return;
  }
  SparseUpload upload = changeUpload(0x2000, old, changed(old, values));
  PlanRequest request;
  request.goal = goal;
  request.budget = 2000 - ROUTINE_COST.cycles;
  Code code;
  for (auto _ : state) {
    code = planSparse(upload, request);
    benchmark::DoNotOptimize(code.ops.size());
  }
  state.counters["bytes"] = (double)code.cost.size;
  state.counters["cycles"] = (double)code.cost.cycles;
}

void frames(benchmark::State& state, Values values) {
  std::vector<uint8_t> old = exampleNameTable();
  if (old.empty()) {
    state.SkipWithError("no name table");
    return;
  }
  std::vector<uint8_t> now = changed(old, values);
  bool use[3] = {true, true, true};
  std::vector<Frame> planned;
  for (auto _ : state) {
    size_t misfit;
    planSparseFrames(0x2000, old, now, use, 2000, planned, misfit);
    benchmark::DoNotOptimize(planned.size());
  }
  state.counters["frames"] = (double)planned.size();
}

void range(benchmark::State& state, bool asRange, PlanGoal goal) {
  std::mt19937 rng(16384);
  std::vector<uint8_t> bytes(16384);
  for (uint8_t& b : bytes) b = (uint8_t)rng();
  Stretch stretch;
  stretch.address = 0x0000;
  stretch.bytes = bytes;
  SparseUpload upload = {stretch};
  Writes writes = pointedWrites(0x0000, bytes);
  // Halfway from the fastest code's cycles to the smallest's.
  PlanRequest request;
  int64_t fastest = planWrites(writes, request).cost.cycles;
  request.goal = PLAN_SMALLEST;
  int64_t smallest = planWrites(writes, request).cost.cycles;
  request.goal = goal;
  request.budget = fastest + (smallest - fastest) / 2;
  Code code;
  for (auto _ : state) {
    code = asRange ? planSparse(upload, request) : planWrites(writes, request);
    benchmark::DoNotOptimize(code.ops.size());
  }
  state.counters["bytes"] = (double)code.cost.size;
  state.counters["cycles"] = (double)code.cost.cycles;
}

}  // namespace

BENCHMARK_CAPTURE(range, plain16k_O7, false, PLAN_FASTEST)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(range, range16k_O7, true, PLAN_FASTEST)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(range, plain16k_halfway, false, PLAN_WITHIN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(range, range16k_halfway, true, PLAN_WITHIN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(routine, ownTiles_O7, OWN_TILES, PLAN_FASTEST)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(routine, ownTiles_within2000, OWN_TILES, PLAN_WITHIN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(routine, anyByte_O7, ANY_BYTE, PLAN_FASTEST)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(routine, anyByte_within2000, ANY_BYTE, PLAN_WITHIN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(frames, ownTiles_2000, OWN_TILES)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(frames, anyByte_2000, ANY_BYTE)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
