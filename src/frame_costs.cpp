#include "frame_costs.h"

#include <algorithm>

#include "threads.h"

namespace {

// A window's starts are costed in blocks of neighbours (see
// StartBlock): a couple for each thread, to even out their sizes (each
// costs its helper's planning too), and at most so many starts each, as
// every start of a block may hold a planner at once.
constexpr size_t BLOCKS_PER_WORKER = 2;
constexpr size_t BLOCK_STARTS = 16;

}  // namespace

// The frames of several starts, all grown to one end side by side, a byte
// at a time, the later starts first. Soon after a start the ways into a
// frame's states forget where it began: the planner of one start then holds
// the same layer as that of a later start, every cost moved by one amount.
// From there on, as long as the later one's limits drop no pair the
// earlier one's keep, the later one's layers are the earlier one's moved
// back: its frontiers, moved, hold every point of the earlier frame's that
// keeps to the earlier frame's limits, and only points of plans of the
// earlier frame. So the earlier start follows it, planning no more runs of
// its own, and takes its smallest codes from those frontiers.
//
// A window's starts are split into blocks, one thread each. A block plans
// the next block's first start too, as a helper: once every start of the
// block follows it, the block stops, and takes the rest of its frontiers
// from those the next block records of that start. A start that follows
// no longer fits once the start it follows no longer does (the limits it
// was checked against say so), so the record ends where that one's costs
// do.
class StartBlock {
 public:
  // helper: whether the last start is the next block's first.
  StartBlock(std::vector<size_t> starts, std::vector<size_t> fromOf, bool helper, size_t last,
             const FrameUpload& upload, const FrameSettings& s)
      : upload(upload), settings(s), begins(std::move(starts)), froms(std::move(fromOf)), end(last) {
    size_t count = begins.size();
    own = helper ? count - 1 : count;
    growing.resize(count);
    leader.assign(count, NONE);
    moved.assign(count, BringCost{});
    finished.assign(count, false);
    grownTo.assign(count, NONE);
  }

  // Each start's costs as FrameCoster::costsFrom gives them, until every
  // start follows the helper.
  void run(std::vector<std::vector<Cost>*>& costs) {
    size_t count = begins.size();
    std::vector<bool> wanted(count);
    for (size_t at = begins[0]; at < end; at++) {
      // A frame is planned while it or one that follows it still wants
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
        // Made when first needed: all the frames of a block at once would
        // be a planner for each of its starts.
        if (!growing[i]) {
          growing[i] = std::make_unique<GrowingFrame>(upload, begins[i], end - begins[i], settings, froms[i]);
          growing[i]->forgetWays();
        }
        if (!growing[i]->grow(leader[i] == NONE)) {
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
    for (std::unique_ptr<GrowingFrame>& frame : growing)
      if (frame) frame->dropPlanner();
  }

  // After the next block is done: the first start's costs and record from
  // the next block's record of the helper. The blocks of a window go
  // through this from the last back to the first.
  void takeFirst(const StartBlock& next, std::vector<std::vector<Cost>*>& costs) { takeRest(next, 0, 1, costs); }
  // Then the others' costs, each block on its own.
  void takeOthers(const StartBlock& next, std::vector<std::vector<Cost>*>& costs) {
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
  std::vector<std::unique_ptr<GrowingFrame>> growing;
  std::vector<size_t> leader;    // the frame whose planner it follows, or NONE
  std::vector<BringCost> moved;  // its costs less the leader's
  std::vector<bool> finished;    // no more costs wanted
  std::vector<size_t> grownTo;   // the last byte it took in
  // The first start's frontier after each byte, while it wants costs.
  std::vector<std::vector<BringCost>> record;
  size_t stoppedAt = NONE;
  std::vector<BringCost> scratch;

  // The frontier of frame i's bytes so far: its planner's or its leader's, moved.
  const std::vector<BringCost>& frontierOf(size_t i) {
    if (leader[i] == NONE) return growing[i]->planner->frontier();
    return movedBy(growing[leader[i]]->planner->frontier(), moved[i]);
  }
  const std::vector<BringCost>& movedBy(const std::vector<BringCost>& frontier, BringCost by) {
    scratch = frontier;
    for (BringCost& p : scratch) {
      p.brings += by.brings;
      p.bytes += by.bytes;
    }
    return scratch;
  }

  // Frame i's cost at its length now, from its frontier (found when
  // needed if null).
  void take(size_t i, const std::vector<BringCost>* frontier, std::vector<Cost>& costs) {
    GrowingFrame& frame = *growing[i];
    // Most of a frame's lengths lie before the cut's first use of it, and
    // choosing is a sort of the whole frontier: those get a stand-in.
    if (frame.size() < froms[i]) {
      costs.push_back(Cost{});
      return;
    }
    BudgetChoice c = frame.choiceFrom(frontier ? *frontier : frontierOf(i));
    if (!c.fits) {
      finished[i] = true;
      return;
    }
    costs.push_back(c.cost);
  }

  void takeRest(const StartBlock& next, size_t from, size_t to, std::vector<std::vector<Cost>*>& costs) {
    if (!stopped()) return;
    for (size_t at = stoppedAt + 1; at < end; at++) {
      size_t k = at - next.begins[0];
      bool any = false;
      for (size_t i = from; i < to; i++) {
        if (finished[i]) continue;
        // Past the record the helper fits no more, nor do those that follow it.
        if (k >= next.record.size() || !growing[i]->grow(false)) {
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

  // Each frame still planning that began a run at `at`, against the next
  // later one still planning.
  void follow(size_t at) {
    size_t later = NONE;
    for (size_t i = begins.size(); i-- > 0;) {
      if (grownTo[i] != at || leader[i] != NONE) continue;
      if (later != NONE && growing[i]->startedRun() && growing[later]->startedRun() && mayFollow(i, later)) {
        // Those that followed it follow the later one now.
        for (size_t j = 0; j < begins.size(); j++)
          if (leader[j] == i) {
            leader[j] = later;
            moved[j] = {moved[j].brings + moved[i].brings, moved[j].bytes + moved[i].bytes};
          }
        leader[i] = later;
        growing[i]->dropPlanner();
        continue;
      }
      later = i;
    }
  }

  // Whether frame i can follow the later frame t from here: the same layer
  // moved, and t's limits no tighter than i's, moved likewise.
  bool mayFollow(size_t i, size_t t) {
    GrowingFrame &a = *growing[i], &b = *growing[t];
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

void frameCosts(const FrameUpload& upload, const FrameSettings& settings, const std::vector<size_t>& begins,
                const std::vector<size_t>& froms, size_t end, std::vector<std::vector<Cost>*>& costs) {
  size_t count = begins.size();
  if (count == 0) return;
  size_t blocks = std::min(count, std::max(BLOCKS_PER_WORKER * workers(), (count + BLOCK_STARTS - 1) / BLOCK_STARTS));
  std::vector<std::unique_ptr<StartBlock>> block(blocks);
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
    block[b] = std::make_unique<StartBlock>(std::move(starts), std::move(fromOf), helper, end, upload, settings);
    block[b]->run(into[b]);
  });
  for (size_t b = blocks - 1; b-- > 0;) block[b]->takeFirst(*block[b + 1], into[b]);
  parallelFor(blocks - 1, [&](size_t b) { block[b]->takeOthers(*block[b + 1], into[b]); });
}
