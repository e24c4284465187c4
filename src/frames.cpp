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
// places, the greedy fill's and equal parts' among them. The starts of a
// window are planned in blocks of neighbours, on as many threads as there
// are: soon after its start a chunk's planner holds what a later start's
// does, moved by a cost, and from there on takes that one's frontiers.
//
// Planning every start of a window in one programme, a label per start,
// register contents and costs, with a label dropped when one of another
// start beats it for every rest (bounded by the calls its earlier start
// can still save), was tried: exact, up to twice as fast on random bytes, but
// many times slower on tiles, where that bound is wide and the labels of
// hundreds of starts meet in each state.
#include "frames.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "ppu_address.h"
#include "progress.h"
#include "table.h"
#include "threads.h"
#include "writes.h"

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

// A window's starts are costed in blocks of neighbours (see
// ChunkBlock): a couple for each thread, to even out their sizes (each
// costs its helper's planning too), and at most so many starts each, as
// every start of a block may hold a planner at once.
constexpr size_t BLOCKS_PER_WORKER = 2;
constexpr size_t BLOCK_STARTS = 16;

// The best way found to each place of one window, and where its last chunk
// began.
struct Layer {
  std::vector<size_t> place;
  std::vector<Cost> cost;
  std::vector<size_t> from;
  std::vector<bool> reached;
};

}  // namespace

SplitResult splitFrames(size_t n, const ChunkCoster& coster, size_t limit, const ManyChunkCosts& costsFromMany) {
  SplitResult result;
  if (n == 0) return result;
  // Each chunk filled to the brim: the furthest end that fits, by halving.
  std::vector<size_t> hi = {0};
  while (hi.back() < n) {
    size_t at = hi.back();
    if (!coster.fits(at, at + 1)) {
      result.misfit = at;
      return result;
    }
    // The rest in one chunk, as an upload that fits one frame is, ends the
    // search at once.
    size_t low = at + 1, high = n;
    if (coster.fits(at, n)) low = n;
    while (low < high) {
      size_t mid = low + (high - low + 1) / 2;
      if (coster.fits(at, mid)) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    hi.push_back(low);
  }
  size_t chunks = hi.size() - 1;
  std::vector<size_t> lo(chunks + 1, n);
  for (size_t k = chunks - 1; k > 0; k--) lo[k] = earliestStart(lo[k + 1], coster);
  lo[0] = 0;

  // Where every boundary can lie in one place alone, the cut is made.
  bool forced = true;
  for (size_t k = 1; k < chunks; k++) forced &= lo[k] == hi[k];
  if (forced) {
    result.ends.assign(hi.begin() + 1, hi.end());
    return result;
  }
  std::vector<std::vector<Cost>> costsOf;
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
    // Each start's chunk costs on their own, then the best way to each end
    // in the order of the starts, the earliest winning ties.
    costsOf.assign(prev.place.size(), {});
    std::vector<size_t> starts;
    for (size_t w = 0; w < prev.place.size(); w++)
      if (prev.reached[w] && prev.place[w] < hi[k]) starts.push_back(w);
    // The layer's places past a start are its only ends.
    auto shortest = [&](size_t begin) {
      return *std::upper_bound(layer.place.begin(), layer.place.end(), begin) - begin;
    };
    if (!costsFromMany) {
      parallelFor(starts.size(), [&](size_t i) {
        size_t begin = prev.place[starts[i]];
        coster.costsFrom(begin, shortest(begin), hi[k] - begin, costsOf[starts[i]]);
      });
    } else if (!starts.empty()) {
      std::vector<size_t> begins, froms;
      std::vector<std::vector<Cost>*> costs;
      for (size_t w : starts) {
        begins.push_back(prev.place[w]);
        froms.push_back(shortest(prev.place[w]));
        costs.push_back(&costsOf[w]);
      }
      costsFromMany(begins, froms, hi[k], costs);
    }
    for (size_t w = 0; w < prev.place.size(); w++) {
      size_t begin = prev.place[w];
      const std::vector<Cost>& costs = costsOf[w];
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

// One frame's code from a start, grown a byte at a time: the writes that
// point the PPU at the start, then its bytes; the register plans of the
// runs so far (whole runs: a run's bring comes at its start, so a run cut
// short keeps it) and the calls the runs so far could save, the last run
// cut where the frame ends.
class GrowingChunk {
 public:
  // The frame of upload's bytes from begin on, at most limit of them.
  // Lengths short of `from` need not get their smallest code (see
  // ChunkCoster).
  GrowingChunk(const FrameUpload& upload, size_t begin, size_t limit, const FrameSettings& s, size_t from = 1)
      : planner(std::make_unique<FrontierPlanner>(runsOf(upload.writes(begin, begin + limit)), s.useRegister,
                                               std::vector<std::array<int, 3>>{{REG_UNKNOWN, REG_UNKNOWN, REG_UNKNOWN}})),
        bytes(upload.bytes.data() + begin),
        starts(upload.startsRange.data() + begin),
        limit(limit),
        budget(s.cycles - ROUTINE_COST.cycles) {
    // A pair over the budget at some length is over it at every longer
    // one, and no shorter length needs the runs after it.
    planner->limitCycles(budget);
    // Every length needed writes the first `from` bytes and the addresses
    // before them: a pair whose brings, with the fewest the runs up to
    // there still need, are over what the budget leaves is over it at
    // each of them.
    if (from > 1) {
      size_t writes = from + ADDRESS_WRITES;
      for (size_t p = 1; p < from; p++) writes += starts[p] ? ADDRESS_WRITES : 0;
      int64_t stores = STORE_COST.cycles * (int64_t)writes;
      bringLimit = budget < stores ? -1 : (budget - stores) / LOAD_COST.cycles;
      planner->limitBrings(bringLimit, writes);
    }
  }

  // Takes in one more byte, planning the run it starts (and the pointing
  // of the PPU before it) unless the costs come from another chunk's
  // planner; false when the limit is reached.
  bool grow(bool plan = true) {
    startsRun = inRun == runLength;
    if (startsRun) {
      if (length == limit) return false;
      // The first byte, and every byte that begins a range, comes after
      // the writes of its address.
      size_t before = length == 0 || starts[length] ? ADDRESS_WRITES : 0;
      if (plan)
        for (size_t i = 0; i <= before; i++) planner->advance();
      pointings += before > 0;
      runsTaken += before + 1;
      addRun(passed, runLength);
      // The run's length read off the bytes, for a chunk that no longer
      // has a planner.
      runLength = 1;
      while (length + (size_t)runLength < limit && bytes[length + (size_t)runLength] == bytes[length] &&
             !starts[length + (size_t)runLength])
        runLength++;
      inRun = 0;
    }
    inRun++;
    length++;
    return true;
  }
  size_t size() const { return length; }
  // The writes so far: the bytes and the addresses.
  size_t writes() const { return length + ADDRESS_WRITES * pointings; }
  // Whether the newest byte began a run.
  bool startedRun() const { return startsRun; }
  // The smallest code for the bytes so far within the budget, with the
  // frame's call in its cost.
  BudgetChoice choice() { return choiceFrom(planner->frontier()); }
  // The same from the frontier of the bytes so far, however found.
  BudgetChoice choiceFrom(const std::vector<BringCost>& frontier) {
    Savings savings = passed;
    addRun(savings, inRun);
    BudgetChoice c = chooseWithin(frontier, savings, (int64_t)writes(), budget);
    c.cost = plus(c.cost, ROUTINE_COST);
    return c;
  }
  // For costs alone: no plan is recovered.
  void forgetWays() { planner->forgetWays(); }
  // Drops the planner, for a chunk whose costs come from another's.
  void dropPlanner() { planner.reset(); }
  Program program(const BudgetChoice& c) {
    Program p;
    p.plan = planner->recover(c.point);
    p.plan.resize(writes());
    const std::vector<Run>& runs = planner->runs();
    p.runs.assign(runs.begin(), runs.begin() + (long)runsTaken);
    p.runs.back().length = inRun;
    p.calls = spendCalls(p.runs, c.calls);
    return p;
  }

 private:
  std::unique_ptr<FrontierPlanner> planner;
  const uint8_t* bytes;
  const uint8_t* starts;  // whether each byte begins a range
  size_t limit;
  int64_t budget;
  int64_t bringLimit = INT64_MAX;  // as given to the planner, up to `from` bytes
  Savings passed;
  int64_t runLength = 0, inRun = 0;
  size_t runsTaken = 0;  // of the planner's, the addresses' among them
  size_t pointings = 0;
  size_t length = 0;
  bool startsRun = false;

  friend class ChunkBlock;
};

// The chunks of several starts, all grown to one end side by side, a byte
// at a time, the later starts first. Soon after a start the ways into a
// chunk's states forget where it began: the planner of one start then holds
// the same layer as that of a later start, every cost moved by one amount.
// From there on, as long as the later one's limits drop no pair the
// earlier one's keep, the later one's layers are the earlier one's moved
// back: its frontiers, moved, hold every point of the earlier chunk's that
// keeps to the earlier chunk's limits, and only points of plans of the
// earlier chunk. So the earlier start follows it, planning no more runs of
// its own, and takes its smallest codes from those frontiers.
//
// A window's starts are split into blocks, one thread each. A block plans
// the next block's first start too, as a helper: once every start of the
// block follows it, the block stops, and takes the rest of its frontiers
// from those the next block records of that start. A start that follows
// no longer fits once the start it follows no longer does (the limits it
// was checked against say so), so the record ends where that one's costs
// do.
class ChunkBlock {
 public:
  // helper: whether the last start is the next block's first.
  ChunkBlock(std::vector<size_t> starts, std::vector<size_t> fromOf, bool helper, size_t last,
             const FrameUpload& upload, const FrameSettings& s)
      : upload(upload), settings(s), begins(std::move(starts)), froms(std::move(fromOf)), end(last) {
    size_t count = begins.size();
    own = helper ? count - 1 : count;
    chunks.resize(count);
    leader.assign(count, NONE);
    moved.assign(count, BringCost{});
    finished.assign(count, false);
    grownTo.assign(count, NONE);
  }

  // Each start's costs as ChunkCoster::costsFrom gives them, until every
  // start follows the helper.
  void run(std::vector<std::vector<Cost>*>& costs) {
    size_t count = begins.size();
    std::vector<bool> wanted(count);
    for (size_t at = begins[0]; at < end; at++) {
      // A chunk is planned while it or one that follows it still wants
      // costs; the helper while the block runs.
      std::fill(wanted.begin(), wanted.end(), false);
      for (size_t i = 0; i < count; i++)
        if (!finished[i] || i >= own) {
          wanted[i] = true;
          if (leader[i] != NONE) wanted[leader[i]] = true;
        }
      bool any = false;
      for (size_t i = count; i-- > 0;) {
        if (begins[i] > at || !wanted[i]) continue;
        // Made when first needed: all the chunks of a block at once would
        // be a planner for each of its starts.
        if (!chunks[i]) {
          chunks[i] = std::make_unique<GrowingChunk>(upload, begins[i], end - begins[i], settings, froms[i]);
          chunks[i]->forgetWays();
        }
        if (!chunks[i]->grow(leader[i] == NONE)) {
          finished[i] = true;
          continue;
        }
        grownTo[i] = at;
        any = true;
        if (i >= own) continue;
        const std::vector<BringCost>* frontier = nullptr;
        if (i == 0) record.push_back(*(frontier = &frontierOf(i)));
        take(i, frontier, *costs[i]);
      }
      if (!any) break;
      follow(at);
      // Once all follow the helper, the rest comes from the next block.
      bool following = own < count;
      for (size_t i = 0; i < own; i++) following &= finished[i] || leader[i] == own;
      if (following) {
        stoppedAt = at;
        break;
      }
    }
    for (std::unique_ptr<GrowingChunk>& chunk : chunks)
      if (chunk) chunk->dropPlanner();
  }

  // After the next block is done: the first start's costs and record from
  // the next block's record of the helper. The blocks of a window go
  // through this from the last back to the first.
  void takeFirst(const ChunkBlock& next, std::vector<std::vector<Cost>*>& costs) { takeRest(next, 0, 1, costs); }
  // Then the others' costs, each block on its own.
  void takeOthers(const ChunkBlock& next, std::vector<std::vector<Cost>*>& costs) {
    takeRest(next, 1, own, costs);
  }
  bool stopped() const { return stoppedAt != NONE; }

 private:
  static constexpr size_t NONE = SIZE_MAX;
  const FrameUpload& upload;
  const FrameSettings& settings;
  std::vector<size_t> begins, froms;
  size_t end;
  size_t own;  // the starts whose costs are wanted: all but the helper
  std::vector<std::unique_ptr<GrowingChunk>> chunks;
  std::vector<size_t> leader;    // the chunk whose planner it follows, or NONE
  std::vector<BringCost> moved;  // its costs less the leader's
  std::vector<bool> finished;    // no more costs wanted
  std::vector<size_t> grownTo;   // the last byte it took in
  // The first start's frontier after each byte, while it wants costs.
  std::vector<std::vector<BringCost>> record;
  size_t stoppedAt = NONE;
  std::vector<BringCost> scratch;

  // The frontier of chunk i's bytes so far: its planner's or its leader's, moved.
  const std::vector<BringCost>& frontierOf(size_t i) {
    if (leader[i] == NONE) return chunks[i]->planner->frontier();
    return movedBy(chunks[leader[i]]->planner->frontier(), moved[i]);
  }
  const std::vector<BringCost>& movedBy(const std::vector<BringCost>& frontier, BringCost by) {
    scratch = frontier;
    for (BringCost& p : scratch) {
      p.brings += by.brings;
      p.bytes += by.bytes;
    }
    return scratch;
  }

  // Chunk i's cost at its length now, from its frontier (found when
  // needed if null).
  void take(size_t i, const std::vector<BringCost>* frontier, std::vector<Cost>& costs) {
    GrowingChunk& chunk = *chunks[i];
    // Most of a chunk's lengths lie before the cut's first use of it, and
    // choosing is a sort of the whole frontier: those get a stand-in.
    if (chunk.size() < froms[i]) {
      costs.push_back(Cost{});
      return;
    }
    BudgetChoice c = chunk.choiceFrom(frontier ? *frontier : frontierOf(i));
    if (!c.fits) {
      finished[i] = true;
      return;
    }
    costs.push_back(c.cost);
  }

  void takeRest(const ChunkBlock& next, size_t from, size_t to, std::vector<std::vector<Cost>*>& costs) {
    if (!stopped()) return;
    for (size_t at = stoppedAt + 1; at < end; at++) {
      size_t k = at - next.begins[0];
      bool any = false;
      for (size_t i = from; i < to; i++) {
        if (finished[i]) continue;
        // Past the record the helper fits no more, nor do those that follow it.
        if (k >= next.record.size() || !chunks[i]->grow(false)) {
          finished[i] = true;
          continue;
        }
        any = true;
        const std::vector<BringCost>& frontier = movedBy(next.record[k], moved[i]);
        if (i == 0) record.push_back(frontier);
        take(i, &frontier, *costs[i]);
      }
      if (!any) return;
    }
  }

  // Each chunk still planning that began a run at `at`, against the next
  // later one still planning.
  void follow(size_t at) {
    size_t later = NONE;
    for (size_t i = begins.size(); i-- > 0;) {
      if (grownTo[i] != at || leader[i] != NONE) continue;
      if (later != NONE && chunks[i]->startedRun() && chunks[later]->startedRun() && mayFollow(i, later)) {
        // Those that followed it follow the later one now.
        for (size_t j = 0; j < begins.size(); j++)
          if (leader[j] == i) {
            leader[j] = later;
            moved[j] = {moved[j].brings + moved[i].brings, moved[j].bytes + moved[i].bytes};
          }
        leader[i] = later;
        chunks[i]->dropPlanner();
        continue;
      }
      later = i;
    }
  }

  // Whether chunk i can follow the later chunk t from here: the same layer
  // moved, and t's limits no tighter than i's, moved likewise.
  bool mayFollow(size_t i, size_t t) {
    GrowingChunk &a = *chunks[i], &b = *chunks[t];
    int64_t brings, bytes;
    if (!a.planner->sameLayerAs(*b.planner, brings, bytes)) return false;
    // Cycles: a pair of t is over its budget when a's pair that it stands
    // for is over a's, which has the writes between the starts to make
    // too.
    int64_t storesBetween = STORE_COST.cycles * ((int64_t)a.writes() - (int64_t)b.writes());
    if (a.budget - storesBetween - LOAD_COST.cycles * brings > b.budget) return false;
    // Brings: with the same runs looked over, the fewest brings they still
    // need are the same for both.
    if (b.bringLimit != INT64_MAX) {
      if (a.bringLimit == INT64_MAX || begins[i] + froms[i] != begins[t] + froms[t]) return false;
      if (a.bringLimit - brings > b.bringLimit) return false;
    }
    moved[i] = {brings, bytes};
    return true;
  }
};

// Whether the fastest code of a frame fits its budget: the fewest brings
// of its writes by Belady's rule (on a miss, drop the value used furthest
// ahead), which gives the fewest misses of a cache, and of every prefix of
// its input too, values used past the prefix being all as good to drop.
// Brings all cost the same cycles, whichever register and whichever kind.
class FrameFit {
 public:
  FrameFit(const FrameUpload& upload, const FrameSettings& frame) : upload(upload), s(frame) {
    for (bool use : s.useRegister) slots += use;
  }

  bool fits(size_t begin, size_t end) const { return fastestCycles(begin, end) <= s.cycles; }

  // The fastest frame [begin, end): its call, every write a store, and
  // the fewest brings.
  int64_t fastestCycles(size_t begin, size_t end) const {
    Writes w = upload.writes(begin, end);
    return ROUTINE_COST.cycles + STORE_COST.cycles * (int64_t)w.size() + LOAD_COST.cycles * fewestBrings(w.values);
  }

 private:
  const FrameUpload& upload;
  const FrameSettings& s;
  int slots = 0;

  int64_t fewestBrings(const std::vector<uint8_t>& values) const {
    size_t n = values.size();
    std::vector<size_t> nextSame(n, n);
    size_t seen[256];
    std::fill(seen, seen + 256, n);
    for (size_t q = n; q-- > 0;) {
      nextSame[q] = seen[values[q]];
      seen[values[q]] = q;
    }
    int value[3];
    size_t next[3];
    int held = 0;
    int64_t misses = 0;
    for (size_t q = 0; q < n; q++) {
      int at = -1;
      for (int k = 0; k < held; k++)
        if (value[k] == values[q]) at = k;
      if (at < 0) {
        misses++;
        if (held < slots) {
          at = held++;
        } else {
          at = 0;
          for (int k = 1; k < held; k++)
            if (next[k] > next[at]) at = k;
        }
        value[at] = values[q];
      }
      next[at] = nextSame[q];
    }
    return misses;
  }
};

// The frame [begin, end) with its code, planned again with its ways kept;
// its cost is the one the cut planned with.
Frame makeFrame(const FrameUpload& upload, const FrameSettings& s, size_t begin, size_t end) {
  Frame f;
  f.begin = begin;
  f.end = end;
  GrowingChunk chunk(upload, begin, end - begin, s);
  while (chunk.grow()) {
  }
  BudgetChoice c = chunk.choice();
  f.code = codeOf(upload.writes(begin, end), chunk.program(c));
  f.cost = c.cost;
  return f;
}

}  // namespace

Writes FrameUpload::writes(size_t begin, size_t end) const {
  Writes w;
  w.values.reserve(end - begin + ADDRESS_WRITES);
  for (size_t p = begin; p < end; p++) {
    if (p == begin || startsRange[p]) w.point(addressOf(p));
    w.values.push_back(bytes[p]);
  }
  return w;
}

int FrameUpload::addressOf(size_t p) const {
  auto after = std::upper_bound(ranges.begin(), ranges.end(), p,
                                [](size_t at, const Pointing& r) { return at < r.at; });
  const Pointing& r = *(after - 1);
  return r.address + (int)(p - r.at);
}

FrameUpload frameUpload(int address, const std::vector<uint8_t>& bytes) {
  return frameUpload(std::vector<Pointing>{{0, address}}, bytes);
}

FrameUpload frameUpload(const std::vector<Pointing>& ranges, const std::vector<uint8_t>& bytes) {
  FrameUpload u;
  u.bytes = bytes;
  u.startsRange.assign(bytes.size(), 0);
  for (const Pointing& r : ranges) {
    if (r.at >= bytes.size()) continue;
    // A range that goes on from the one before is part of it.
    if (!u.ranges.empty() && u.addressOf(r.at) == r.address) continue;
    u.ranges.push_back(r);
    u.startsRange[r.at] = 1;
  }
  return u;
}

int64_t fastestFrameCycles(const FrameUpload& upload, const FrameSettings& settings, size_t begin, size_t end) {
  return FrameFit(upload, settings).fastestCycles(begin, end);
}

void frameCosts(const FrameUpload& upload, const FrameSettings& settings, const std::vector<size_t>& begins,
                const std::vector<size_t>& froms, size_t end, std::vector<std::vector<Cost>*>& costs) {
  size_t count = begins.size();
  if (count == 0) return;
  size_t blocks = std::min(count, std::max(BLOCKS_PER_WORKER * workers(), (count + BLOCK_STARTS - 1) / BLOCK_STARTS));
  std::vector<std::unique_ptr<ChunkBlock>> block(blocks);
  std::vector<std::vector<std::vector<Cost>*>> into(blocks);
  auto first = [&](size_t b) { return count * b / blocks; };
  // The last blocks first, so that a block's helper is planned by the
  // next block first of all.
  parallelFor(blocks, [&](size_t j) {
    size_t b = blocks - 1 - j, last = first(b + 1);
    bool helper = b + 1 < blocks;
    std::vector<size_t> starts(begins.begin() + (long)first(b), begins.begin() + (long)(last + helper));
    std::vector<size_t> fromOf(froms.begin() + (long)first(b), froms.begin() + (long)(last + helper));
    into[b].assign(costs.begin() + (long)first(b), costs.begin() + (long)last);
    block[b] = std::make_unique<ChunkBlock>(std::move(starts), std::move(fromOf), helper, end, upload, settings);
    block[b]->run(into[b]);
  });
  for (size_t b = blocks - 1; b-- > 0;) block[b]->takeFirst(*block[b + 1], into[b]);
  parallelFor(blocks - 1, [&](size_t b) { block[b]->takeOthers(*block[b + 1], into[b]); });
}

bool planFrames(const FrameUpload& upload, const FrameSettings& settings, std::vector<Frame>& frames,
                size_t& firstMisfit, bool& exact) {
  FrameFit fit(upload, settings);
  ChunkCoster coster = {
      [&](size_t begin, size_t from, size_t limit, std::vector<Cost>& costs) {
        std::vector<std::vector<Cost>*> into = {&costs};
        frameCosts(upload, settings, {begin}, {from}, begin + limit, into);
      },
      [&](size_t begin, size_t end) { return fit.fits(begin, end); }};
  ManyChunkCosts many = [&](const std::vector<size_t>& begins, const std::vector<size_t>& froms, size_t end,
                            std::vector<std::vector<Cost>*>& costs) {
    frameCosts(upload, settings, begins, froms, end, costs);
  };
  size_t n = upload.bytes.size();
  SplitResult split = splitFrames(n, coster, n <= EXACT_FRAMES_LIMIT ? 0 : BOUNDARY_PLACES, many);
  firstMisfit = split.misfit;
  exact = split.exact;
  frames.clear();
  if (split.ends.empty()) return n == 0;
  // Each frame's code is planned again with its ways kept, on its own.
  frames.resize(split.ends.size());
  parallelFor(frames.size(), [&](size_t i) {
    frames[i] = makeFrame(upload, settings, i == 0 ? 0 : split.ends[i - 1], split.ends[i]);
  });
  return true;
}

int framesLevel(const std::vector<Frame>& frames) {
  int level = MAX_LEVEL;
  for (const Frame& f : frames) level = std::min(level, codeLevel(f.code));
  return level;
}

std::string frameLine(size_t i, Cost cost) {
  char line[96];
  snprintf(line, sizeof line, ";frame %zu size:%lld cycles:%lld\n", i, (long long)cost.size, (long long)cost.cycles);
  return line;
}

Cost writeFrames(const std::vector<Frame>& frames, const std::string& name, const std::string& prefix,
                 bool spanLines, TextSink sink) {
  auto write = [&](const std::string& text) { sink.write(sink.context, text.data(), text.size()); };
  std::vector<std::string> routines;
  Cost total;
  for (size_t i = 0; i < frames.size(); i++) {
    routines.push_back(name + "_" + std::to_string(i));
    write(routines.back() + ":\n");
    Assembler out;
    out.callPrefix = prefix;
    out.sink = sink;
    writeCode(out, frames[i].code, spanLines);
    write("rts\n");
    Cost cost = plus({out.size, out.cycles}, ROUTINE_COST);
    write(frameLine(i, cost));
    total = plus(total, cost);
  }
  write(routineTable(name, routines));
  return total;
}
