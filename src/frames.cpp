// The cut is a dynamic programme over the chunk boundaries, confined to
// where a boundary can lie at all in a cut of the fewest chunks.
//
// Since a chunk that fits still fits when it shrinks, filling each chunk
// as far as it goes reaches, after k chunks, the furthest any k chunks can
// reach (hi[k]), and so gives the fewest chunks, K. Filling from the end in
// the same way gives the earliest position after k chunks from which the
// other K - k can still finish (lo[k]). The k-th boundary of every cut into
// K chunks lies in [lo[k], hi[k]]; the windows are narrow, because the K
// chunks filled to the brim overshoot the input by less than one chunk.
//
// The work is the windows' widths times the chunks' lengths, for every
// chunk; on a long input with room to spare in each frame that is more
// than a run can wait for, so each window is tried at a bounded number of
// places, the greedy fill's and equal parts' among them.
#include "frames.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "ppu_address.h"
#include "progress.h"
#include "table.h"
#include "unroller.h"

namespace {

bool better(Cost a, Cost b) { return a.size < b.size || (a.size == b.size && a.cycles < b.cycles); }

// The earliest start from which [start, end) fits, searched by halving:
// every later start fits too.
size_t earliestStart(size_t end, const ChunkCoster& coster) {
  size_t low = 0, high = end - 1;  // [end - 1, end) fits, or the cut failed before
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (coster.fits(mid, end)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

// The places a boundary is tried at within its window [lo, hi]: all of
// them, or, past `limit`, that many spread evenly, with the ends of the
// window (hi is where filling each chunk to the brim puts it) and the
// boundary of equal parts among them.
std::vector<size_t> candidates(size_t lo, size_t hi, size_t equal, size_t limit) {
  std::vector<size_t> at;
  size_t width = hi - lo + 1;
  if (limit == 0 || width <= limit) {
    for (size_t p = lo; p <= hi; p++) at.push_back(p);
    return at;
  }
  for (size_t i = 0; i < limit; i++) at.push_back(lo + i * (width - 1) / (limit - 1));
  if (equal >= lo && equal <= hi) at.push_back(equal);
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  return at;
}

// The best way found to each place of one window, and where its last chunk
// began.
struct Layer {
  std::vector<size_t> place;
  std::vector<Cost> cost;
  std::vector<size_t> from;
  std::vector<bool> reached;
};

}  // namespace

SplitResult splitFrames(size_t n, const ChunkCoster& coster, size_t limit) {
  SplitResult result;
  if (n == 0) return result;
  std::vector<size_t> hi = {0};
  std::vector<Cost> costs;
  while (hi.back() < n) {
    size_t at = hi.back();
    costs.clear();
    coster.costsFrom(at, 1, n - at, costs);
    if (costs.empty()) {
      result.misfit = at;
      return result;
    }
    hi.push_back(at + costs.size());
  }
  size_t chunks = hi.size() - 1;
  std::vector<size_t> lo(chunks + 1, n);
  for (size_t k = chunks - 1; k > 0; k--) lo[k] = earliestStart(lo[k + 1], coster);
  lo[0] = 0;

  std::vector<Layer> layers(chunks + 1);
  layers[0] = {{0}, {Cost{}}, {0}, {true}};
  for (size_t k = 1; k <= chunks; k++) {
    reportProgress(lo[k - 1], n);
    Layer& prev = layers[k - 1];
    Layer& layer = layers[k];
    layer.place = candidates(lo[k], hi[k], (n * k + chunks / 2) / chunks, limit);
    if (layer.place.size() < hi[k] - lo[k] + 1) result.exact = false;
    size_t count = layer.place.size();
    layer.cost.assign(count, Cost{});
    layer.from.assign(count, 0);
    layer.reached.assign(count, false);
    for (size_t w = 0; w < prev.place.size(); w++) {
      size_t begin = prev.place[w];
      if (!prev.reached[w] || begin >= hi[k]) continue;
      // The layer's places past begin are its only ends.
      size_t shortest = *std::upper_bound(layer.place.begin(), layer.place.end(), begin) - begin;
      costs.clear();
      coster.costsFrom(begin, shortest, hi[k] - begin, costs);
      for (size_t at = 0; at < count; at++) {
        size_t end = layer.place[at];
        if (end <= begin || end - begin > costs.size()) continue;
        Cost chunk = costs[end - begin - 1];
        Cost total = {prev.cost[w].size + chunk.size, prev.cost[w].cycles + chunk.cycles};
        if (!layer.reached[at] || better(total, layer.cost[at])) {
          layer.cost[at] = total;
          layer.from[at] = begin;
          layer.reached[at] = true;
        }
      }
    }
  }
  reportProgress(n, n);
  result.ends.resize(chunks);
  size_t end = n;
  for (size_t k = chunks; k > 0; k--) {
    result.ends[k - 1] = end;
    const Layer& layer = layers[k];
    size_t at = (size_t)(std::lower_bound(layer.place.begin(), layer.place.end(), end) - layer.place.begin());
    end = layer.from[at];
  }
  return result;
}

// ---------------------------------------------------------------------------
// The frames of an upload

namespace {

// One frame's code from a start and an address register, grown a byte at
// a time: the register plans of the runs so far (whole runs: a run's
// bring comes at its start, so a run cut short keeps it) and the calls the
// runs so far could save, the last run cut where the frame ends.
class GrowingChunk {
 public:
  // Lengths short of `from` need not get their smallest code (see
  // ChunkCoster).
  GrowingChunk(const uint8_t* bytes, size_t limit, const FrameSettings& s, int address, int reg, size_t from = 1)
      : planner(bytes, limit, s.useRegister, entryFor(reg, address).data()),
        overhead(frameOverhead(address)),
        budget(s.cycles - overhead.cycles) {
    // A pair over the budget at some length is over it at every longer
    // one, and no shorter length needs the runs after it.
    planner.limitCycles(budget);
    // Every length needed stores the first `from` bytes: a pair whose
    // brings, with the fewest the runs up to there still need, are over
    // what the budget leaves is over it at each of them.
    int64_t stores = STORE_COST.cycles * (int64_t)from;
    if (from > 1) planner.limitBrings(budget < stores ? -1 : (budget - stores) / LOAD_COST.cycles, from);
  }

  // Takes in one more byte; false when the limit is reached.
  bool grow() {
    if (inRun == runLength) {
      if (!planner.advance()) return false;
      addRun(passed, runLength);
      runLength = planner.runs()[planner.runsDone() - 1].length;
      inRun = 0;
    }
    inRun++;
    length++;
    return true;
  }
  size_t size() const { return length; }
  // The smallest code for the bytes so far within the budget, with the
  // frame's overhead in its cost.
  BudgetChoice choice() {
    Savings savings = passed;
    addRun(savings, inRun);
    BudgetChoice c = chooseWithin(planner.frontier(), savings, (int64_t)length, budget);
    c.cost = plus(c.cost, overhead);
    return c;
  }
  bool fastestFits() {
    // No pair left: none kept to the budget.
    if (planner.frontier().empty()) return false;
    return fastestOf(planner.frontier(), (int64_t)length).cycles <= budget;
  }
  Program program(const BudgetChoice& c) {
    Program p;
    p.plan = planner.recover(c.point);
    p.plan.resize(length);
    const std::vector<Run>& runs = planner.runs();
    p.runs.assign(runs.begin(), runs.begin() + (long)planner.runsDone());
    p.runs.back().length = inRun;
    p.calls = spendCalls(p.runs, c.calls);
    return p;
  }

 private:
  // The registers on entry: the address's low byte in reg, the others
  // unknown.
  static std::array<int, 3> entryFor(int reg, int address) {
    std::array<int, 3> entry = {REG_UNKNOWN, REG_UNKNOWN, REG_UNKNOWN};
    entry[reg] = address & 0xFF;
    return entry;
  }

  SlicePlanner planner;
  Cost overhead;
  int64_t budget;
  Savings passed;
  int64_t runLength = 0, inRun = 0;
  size_t length = 0;
};

// The register that sets the PPU address: the first the code may use. The
// low byte it keeps is worth the same to the code whichever register holds
// it, less what an increment or decrement from it could save, which is too
// little to plan every frame three times over for.
int addressRegister(const FrameSettings& s) { return s.useRegister[0] ? 0 : s.useRegister[1] ? 1 : 2; }

// The frames' costs from one start: the smallest code for every length
// while it fits.
void chunkCosts(const std::vector<uint8_t>& data, const FrameSettings& s, size_t begin, size_t from, size_t limit,
                std::vector<Cost>& costs) {
  GrowingChunk chunk(data.data() + begin, limit, s, s.address + (int)begin, addressRegister(s), from);
  while (chunk.grow()) {
    BudgetChoice c = chunk.choice();
    if (!c.fits) break;
    costs.push_back(c.cost);
  }
}

bool chunkFits(const std::vector<uint8_t>& data, const FrameSettings& s, size_t begin, size_t end) {
  GrowingChunk chunk(data.data() + begin, end - begin, s, s.address + (int)begin, addressRegister(s));
  while (chunk.grow()) {
  }
  return chunk.fastestFits();
}

// The frame [begin, end) with its code.
Frame makeFrame(const std::vector<uint8_t>& data, const FrameSettings& s, size_t begin, size_t end) {
  Frame f;
  f.begin = begin;
  f.end = end;
  f.addressRegister = addressRegister(s);
  GrowingChunk chunk(data.data() + begin, end - begin, s, s.address + (int)begin, f.addressRegister);
  while (chunk.grow()) {
  }
  BudgetChoice c = chunk.choice();
  f.program = chunk.program(c);
  f.cost = c.cost;
  return f;
}

}  // namespace

Cost frameOverhead(int address) { return plus(addressCost(address), ROUTINE_COST); }

bool planFrames(const std::vector<uint8_t>& data, const FrameSettings& settings, std::vector<Frame>& frames,
                size_t& firstMisfit, bool& exact) {
  ChunkCoster coster = {
      [&](size_t begin, size_t from, size_t limit, std::vector<Cost>& costs) {
        chunkCosts(data, settings, begin, from, limit, costs);
      },
      [&](size_t begin, size_t end) { return chunkFits(data, settings, begin, end); }};
  SplitResult split = splitFrames(data.size(), coster, data.size() <= EXACT_FRAMES_LIMIT ? 0 : BOUNDARY_PLACES);
  firstMisfit = split.misfit;
  exact = split.exact;
  frames.clear();
  if (split.ends.empty()) return data.empty();
  size_t begin = 0;
  for (size_t end : split.ends) {
    frames.push_back(makeFrame(data, settings, begin, end));
    begin = end;
  }
  return true;
}

int framesLevel(const std::vector<Frame>& frames) {
  int level = MAX_LEVEL;
  for (const Frame& f : frames) level = std::min(level, programLevel(f.program));
  return level;
}

void writeFrames(const std::vector<uint8_t>& data, const std::vector<Frame>& frames, int address,
                 const std::string& name, const std::string& prefix, TextSink sink) {
  auto write = [&](const std::string& text) { sink.write(sink.context, text.data(), text.size()); };
  char line[96];
  for (size_t i = 0; i < frames.size(); i++) {
    const Frame& f = frames[i];
    write(name + "_" + std::to_string(i) + ":\n");
    write(addressLines(address + (int)f.begin, "axy"[f.addressRegister]));
    Unroller chunk;
    chunk.data.assign(data.begin() + (long)f.begin, data.begin() + (long)f.end);
    chunk.assembler.callPrefix = prefix;
    chunk.assembler.sink = sink;
    chunk.emitProgram(f.program);
    write("rts\n");
    snprintf(line, sizeof line, ";frame %zu size:%lld cycles:%lld\n", i, (long long)f.cost.size,
             (long long)f.cost.cycles);
    write(line);
  }
  std::vector<std::string> routines;
  for (size_t i = 0; i < frames.size(); i++) routines.push_back(name + "_" + std::to_string(i));
  write(routineTable(name, routines));
}
