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
#include <cstdio>
#include <random>
#include <vector>

#include "frames.h"
#include "input.h"
#include "kelvane.h"
#include "fewest_cycles.h"
#include "reference_unroller.h"
#include "tiles.h"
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
  Plan plan = unroller.makePlan();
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

// The exact planners with all three registers: level 7's, and that of the
// levels that fold (one value per run, then each run's calls), as
// --optimal runs them. Tile-like data is the four-value alphabet.
void planner(benchmark::State& state, Kind kind) {
  std::vector<uint8_t> bytes = makeInput(kind, (size_t)state.range(0));
  const bool use[3] = {true, true, true};
  for (auto _ : state) {
    Plan plan = planFewestCycles(bytes, use);
    benchmark::DoNotOptimize(plan.data());
  }
  perByte(state, bytes.size());
}

void foldPlanner(benchmark::State& state, Kind kind) {
  Unroller unroller;
  unroller.data = makeInput(kind, (size_t)state.range(0));
  unroller.optimal = true;
  for (auto _ : state) {
    Program program = unroller.makeProgram(2);
    benchmark::DoNotOptimize(program.plan.data());
  }
  perByte(state, unroller.data.size());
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

// Random bytes keep the most states alive: 1 MiB of them takes seconds.
BENCHMARK_CAPTURE(planner, random, RANDOM)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(foldPlanner, random, RANDOM)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(planner, smallAlphabet, SMALL_ALPHABET)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(foldPlanner, smallAlphabet, SMALL_ALPHABET)->Apply(sizes)->Unit(benchmark::kMillisecond);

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

// An upload over frames, the cut and every frame's code, at the cycles of
// a frame given: random bytes or a small alphabet (the argument is the
// size), the example's name table, a made-up name table, and made-up tile
// sets (see tiles.h; the argument is the number of tiles).
enum Upload { UPLOAD_RANDOM, UPLOAD_SMALL_ALPHABET, UPLOAD_EXAMPLE_NAME_TABLE, UPLOAD_NAME_TABLE, UPLOAD_TILES };

// The example's name table, read from the source tree.
std::vector<uint8_t> exampleNameTable() {
  std::vector<uint8_t> bytes;
  bool opened;
  int why;
  if (!readFileBytes(KELVANE_SOURCE_DIR "/examples/nametable.bin", bytes, opened, why)) bytes.clear();
  return bytes;
}

void frames(benchmark::State& state, Upload upload, int64_t cycles) {
  std::vector<uint8_t> bytes;
  size_t n = (size_t)state.range(0);
  switch (upload) {
    case UPLOAD_RANDOM: bytes = makeInput(RANDOM, n); break;
    case UPLOAD_SMALL_ALPHABET: bytes = makeInput(SMALL_ALPHABET, n); break;
    case UPLOAD_EXAMPLE_NAME_TABLE: bytes = exampleNameTable(); break;
    case UPLOAD_NAME_TABLE: bytes = makeNameTable(1); break;
    case UPLOAD_TILES: bytes = makeTiles(1, n); break;
  }
  if (bytes.empty()) {
    state.SkipWithError("no input");
    return;
  }
  FrameSettings settings;
  settings.cycles = cycles;
  FrameUpload frames = frameUpload(0x0000, bytes);
  for (auto _ : state) {
    std::vector<Frame> planned;
    size_t misfit;
    bool exact;
    planFrames(frames, settings, planned, misfit, exact);
    benchmark::DoNotOptimize(planned.size());
  }
  perByte(state, bytes.size());
}
void frameCycles(benchmark::internal::Benchmark* b) { b->Iterations(1)->Unit(benchmark::kMillisecond); }
BENCHMARK_CAPTURE(frames, smallAlphabet_2000, UPLOAD_SMALL_ALPHABET, 2000)->Arg(1 << 10)->Arg(1 << 13)->Apply(frameCycles);
BENCHMARK_CAPTURE(frames, exampleNameTable_2000, UPLOAD_EXAMPLE_NAME_TABLE, 2000)->Arg(1024)->Apply(frameCycles);
BENCHMARK_CAPTURE(frames, nameTable_1500, UPLOAD_NAME_TABLE, 1500)->Arg(1024)->Apply(frameCycles);
BENCHMARK_CAPTURE(frames, nameTable_2000, UPLOAD_NAME_TABLE, 2000)->Arg(1024)->Apply(frameCycles);
BENCHMARK_CAPTURE(frames, nameTable_2270, UPLOAD_NAME_TABLE, 2270)->Arg(1024)->Apply(frameCycles);
BENCHMARK_CAPTURE(frames, tiles_1500, UPLOAD_TILES, 1500)->Arg(256)->Arg(512)->Apply(frameCycles);
BENCHMARK_CAPTURE(frames, tiles_2000, UPLOAD_TILES, 2000)->Arg(256)->Arg(512)->Apply(frameCycles);
BENCHMARK_CAPTURE(frames, tiles_2270, UPLOAD_TILES, 2270)->Arg(256)->Arg(512)->Apply(frameCycles);
BENCHMARK_CAPTURE(frames, random_2000, UPLOAD_RANDOM, 2000)->Arg(1 << 10)->Apply(frameCycles);
BENCHMARK_CAPTURE(frames, random_2270, UPLOAD_RANDOM, 2270)->Arg(1 << 10)->Apply(frameCycles);

BENCHMARK_MAIN();
