// The generation pass per input byte: one pass at level 7 (the most text),
// the text alone written from a finished plan (the floor a pass cannot go
// below), a whole budget search that ends at level 7, and the
// straightforward pass of the tests for comparison; the exact planners, and
// an upload cut over frames. Each iteration of a pass
// or search starts from a fresh Unroller, so the register choices are
// always part of what is measured. The text goes to a sink that drops it,
// as the program's goes to standard output in blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "frames.h"
#include "kelvane.h"
#include "planner.h"
#include "reference_unroller.h"
#include "unroller.h"

namespace {

enum Kind { RANDOM, SMALL_ALPHABET };

// Random bytes make a load for nearly every byte; a four-value alphabet, as
// in 2-bit tile graphics, makes mostly reuse and runs. Both begin with eight
// zeros: a run that level 6 folds and level 7 does not, so that a budget
// search can end at level 7 alone.
std::vector<uint8_t> makeInput(Kind kind, size_t n) {
  std::mt19937 rng(12345);
  static const uint8_t ALPHABET[4] = {0x00, 0x55, 0xAA, 0xFF};
  std::vector<uint8_t> bytes(n);
  for (size_t i = 8; i < n; i++) bytes[i] = kind == RANDOM ? (uint8_t)(rng() & 255) : ALPHABET[rng() & 3];
  return bytes;
}

void dropText(void*, const char*, size_t) {}

void perByte(benchmark::State& state, size_t n) {
  state.SetBytesProcessed((int64_t)(state.iterations() * n));
  state.counters["per_byte"] =
      benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One pass at level 7, of the fast Unroller or of the reference.
template <typename Generator>
void levelSevenPass(benchmark::State& state, Kind kind) {
  std::vector<uint8_t> bytes = makeInput(kind, (size_t)state.range(0));
  for (auto _ : state) {
    Generator unroller;
    unroller.data = bytes;
    unroller.assembler.sink = {dropText, nullptr};
    unroller.optLevel = 7;
    unroller.run();
    benchmark::DoNotOptimize(unroller.assembler.cycles);
  }
  perByte(state, bytes.size());
}

void pass(benchmark::State& state, Kind kind) { levelSevenPass<Unroller>(state, kind); }

// Level 7's text from a plan made before the clock starts.
void emitOnly(benchmark::State& state, Kind kind) {
  Unroller unroller;
  unroller.data = makeInput(kind, (size_t)state.range(0));
  unroller.assembler.sink = {dropText, nullptr};
  Plan plan = unroller.makePlan(0);
  for (auto _ : state) {
    unroller.emit(plan, 0);
    benchmark::DoNotOptimize(unroller.assembler.cycles);
  }
  perByte(state, unroller.data.size());
}
void reference(benchmark::State& state, Kind kind) { levelSevenPass<ReferenceUnroller>(state, kind); }

// What kelvane -Ocx <budget> does when only level 7 is fast enough: costs
// levels 1 to 6, then 7, then builds level 7's text.
void search(benchmark::State& state, Kind kind) {
  std::vector<uint8_t> bytes = makeInput(kind, (size_t)state.range(0));
  Unroller probe;
  probe.data = bytes;
  probe.run();
  int32_t budget = (int32_t)probe.assembler.cycles;
  for (auto _ : state) {
    Unroller unroller;
    unroller.data = bytes;
    unroller.assembler.sink = {dropText, nullptr};
    if (unroller.search(budget, 1) != SEARCH_FOUND || unroller.optLevel != 7) {
      state.SkipWithError("the search did not end at level 7");
      break;
    }
    benchmark::DoNotOptimize(unroller.assembler.cycles);
  }
  perByte(state, bytes.size());
}

// The exact planner with all three registers, at a fold length (0: no
// calls). Tile-like data is the four-value alphabet.
void planner(benchmark::State& state, Kind kind, int minRunLength) {
  std::vector<uint8_t> bytes = makeInput(kind, (size_t)state.range(0));
  const bool use[3] = {true, true, true};
  for (auto _ : state) {
    Plan plan = planOptimal(bytes, use, minRunLength);
    benchmark::DoNotOptimize(plan.data());
  }
  perByte(state, bytes.size());
}

// The exact budget search of --optimal -Ocx, text dropped, at a budget of
// the fastest code's cycles plus `over`, or (over < 0) halfway from the
// fastest code to the smallest code's cycles (--optimal -O7 and -O1).
void budgetSearch(benchmark::State& state, Kind kind, int over) {
  std::vector<uint8_t> bytes = makeInput(kind, (size_t)state.range(0));
  Unroller unroller;
  unroller.data = bytes;
  unroller.optimal = true;
  unroller.optLevel = 7;
  int64_t fastest = unroller.measure().cycles;
  unroller.optLevel = 1;
  int64_t smallest = unroller.measure().cycles;
  int64_t budget = over >= 0 ? fastest + over : (fastest + smallest) / 2;
  for (auto _ : state) {
    unroller.assembler.sink = {dropText, nullptr};
    if (unroller.search((int32_t)budget, 1) != SEARCH_FOUND) {
      state.SkipWithError("nothing fits the budget");
      break;
    }
    benchmark::DoNotOptimize(unroller.assembler.cycles);
  }
  perByte(state, bytes.size());
}
constexpr int HALFWAY = -1;

// The input sizes of every group: small, typical and large.
void sizes(benchmark::internal::Benchmark* b) { b->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20); }

}  // namespace

BENCHMARK_CAPTURE(pass, random, RANDOM)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pass, smallAlphabet, SMALL_ALPHABET)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(emitOnly, random, RANDOM)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(emitOnly, smallAlphabet, SMALL_ALPHABET)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(search, random, RANDOM)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(search, smallAlphabet, SMALL_ALPHABET)->Apply(sizes)->Unit(benchmark::kMicrosecond);
// One iteration at 64 KiB already takes seconds.
BENCHMARK_CAPTURE(reference, random, RANDOM)->Arg(1 << 10)->Arg(1 << 16)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reference, smallAlphabet, SMALL_ALPHABET)->Arg(1 << 10)->Arg(1 << 16)->Unit(benchmark::kMicrosecond);

// Random bytes keep the most states alive: 1 MiB of them takes seconds at
// level 7 and most of a minute at a fold length.
BENCHMARK_CAPTURE(planner, random_noCalls, RANDOM, 0)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(planner, random_fold2, RANDOM, 2)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(planner, smallAlphabet_noCalls, SMALL_ALPHABET, 0)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(planner, smallAlphabet_fold2, SMALL_ALPHABET, 2)->Apply(sizes)->Unit(benchmark::kMillisecond);

// Random bytes keep the most states alive, at every budget with a bring or
// two to spare: 64 KiB of them take seconds.
void budgetSizes(benchmark::internal::Benchmark* b) {
  b->Arg(1 << 10)->Arg(1 << 12)->Arg(1 << 14)->Arg(1 << 16)->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(budgetSearch, random_fastest, RANDOM, 0)->Apply(budgetSizes);
BENCHMARK_CAPTURE(budgetSearch, random_twoBringsOver, RANDOM, 2 * LOAD_COST.cycles)->Apply(budgetSizes);
BENCHMARK_CAPTURE(budgetSearch, random_halfway, RANDOM, HALFWAY)->Apply(budgetSizes);
BENCHMARK_CAPTURE(budgetSearch, smallAlphabet_halfway, SMALL_ALPHABET, HALFWAY)
    ->Arg(1 << 10)
    ->Arg(1 << 13)
    ->Unit(benchmark::kMillisecond);

// An upload over frames of 2000 cycles each, the cut and every frame's code.
void frames(benchmark::State& state, Kind kind) {
  std::vector<uint8_t> bytes = makeInput(kind, (size_t)state.range(0));
  FrameSettings settings;
  settings.cycles = 2000;
  settings.address = 0x2000;
  for (auto _ : state) {
    std::vector<Frame> planned;
    size_t misfit;
    bool exact;
    planFrames(bytes, settings, planned, misfit, exact);
    benchmark::DoNotOptimize(planned.size());
  }
  perByte(state, bytes.size());
}
BENCHMARK_CAPTURE(frames, smallAlphabet, SMALL_ALPHABET)->Arg(1 << 10)->Arg(1 << 13)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
