// The register plans of a stretch of runs that no other beats in both
// brings and bring bytes, from given register contents on entry, found
// run by run (docs/planners.md, "Within a budget").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fold.h"
#include "misses.h"
#include "plan.h"
#include "states.h"

// A register plan's figures: brings and their bytes.
struct BringCost {
  int64_t brings = 0;
  int64_t bytes = 0;
};

// Dynamic programming over the runs of a stretch of bytes, from given
// register contents on entry, one run at a time. The state is the register
// contents, values of no later use forgotten and x and y interchangeable;
// each state keeps the (brings, bytes) pairs no other way into it beats in
// both, and a pair is dropped when a state that differs in one register
// beats it by more than the one load that difference can cost later.
//
// Liveness is judged over all the runs given, so that after any number of
// runs the frontier is exact for the runs so far: a frame may grow by
// runs without planning its start again.
//
// On long inputs the pairs of a state are mostly the same line, a bring
// more and a byte less, in every state: trades made far back, before the
// ways into today's states met. rebaseEvery() lets a pair stand for a whole
// line: a shape (points of brings and bytes from (0, 0)) of an earlier
// state every way into it goes through, moved by the pair's cost. A pair
// is compared only with pairs of its own shape, which is exact: whatever
// one way does after that state, the other can do after it too. See
// rebase().
class FrontierPlanner {
 public:
  // entry: each register's content on entry, REG_UNKNOWN or 0..255.
  FrontierPlanner(const uint8_t* data, size_t n, const bool useRegister[3], const int entry[3]);
  // From any of several entry contents, each at no cost: the frontier is
  // that of the plans from all of them, and a plan recovered starts from
  // the one its way began at.
  FrontierPlanner(const uint8_t* data, size_t n, const bool useRegister[3], const std::vector<std::array<int, 3>>& entries);
  // Over runs given, such as those of writes that point the PPU (see
  // writes.h): a run to $2006 is planned as any other, but takes no call.
  FrontierPlanner(std::vector<Run> runs, const bool useRegister[3], const std::vector<std::array<int, 3>>& entries);
  // The fewest brings of any plan of all the runs, from the best entry.
  int64_t fewestBrings();
  // From now on, drops every pair whose brings, with the fewest brings
  // the rest of the runs need from its state, come to more than most:
  // the frontier of all the runs keeps every point of at most that many
  // brings, and only those. (The frontier of a part of them is then that
  // of the plans that can still keep to it.) With `within`, the
  // rest is that of the runs holding the first `within` bytes: the
  // frontier of those bytes, or of any more, keeps every point of at most
  // most brings up to them.
  void limitBrings(int64_t most, size_t within = SIZE_MAX);
  // From now on, drops every pair whose brings, with one store for each
  // byte up to the newest run's first, come to more than cycles: it is
  // over them wherever the runs end.
  void limitCycles(int64_t cycles);
  // Every `interval` runs (0: never), makes each pair stand for the line
  // of the state it came from `interval` runs before. Call it before the
  // first advance(). frontier() then costs the points of every line.
  void rebaseEvery(size_t interval);
  // From now on keeps no way back into the states: for costs alone, with
  // no plan recovered and no rebase. Call it before the first advance().
  void forgetWays();
  // Plans the next run; false when all are done.
  bool advance();
  const std::vector<Run>& runs() const { return runList; }
  size_t runsDone() const { return done; }
  size_t bytesDone() const { return bytes; }
  // The register plans of the runs so far that no other beats in both
  // brings and bring bytes, fewest brings first.
  const std::vector<BringCost>& frontier();
  // The per-byte plan of frontier()[point].
  Plan recover(size_t point);
  // Whether the newest layer is other's with every pair's cost moved by
  // one amount (this one's less other's, put in brings and bytes), state
  // for state and pair for pair, neither rebasing. From there on, over the
  // same runs with limits that drop the same pairs, each layer is the
  // other's moved so, and so is its frontier.
  bool sameLayerAs(const FrontierPlanner& other, int64_t& brings, int64_t& bytes) const;
  // The size of the newest layer, for measuring the planner.
  size_t stateCount() const { return states.size(); }
  size_t pairCount() const { return pairs.size(); }

 private:
  static constexpr uint32_t NONE = UINT32_MAX;
  struct State {
    uint32_t key;
    uint32_t shape;         // the shape its pairs stand for (see rebase)
    uint32_t first, count;  // its pairs in `pairs`
  };
  struct Pair {
    int64_t brings, bytes;
    // Index in the layer before (by pair), shifted left by three, the
    // register chosen (in the state's naming of x and y) shifted by one,
    // and whether the new state was mirrored.
    uint32_t back;
    // The pair of the last checkpoint it comes from, and for each register
    // (bit r) whether the pair is on the frontier of its slice without
    // that register (see prune).
    uint32_t mark : 29;
    uint32_t front : 3;
  };
  // A pair of the layer being made, in the list of its state's frontier
  // (see offer).
  struct Candidate {
    int64_t brings, bytes;
    uint32_t back, mark, shape, next;
  };
  // A pair on the frontier of a slice of states (see prune), in a list;
  // its state's index with, in the top two bits, the register left out.
  struct FrontNode {
    int64_t brings, bytes;
    uint32_t pair, state, shape, next;
  };
  // A pair of the checkpoint layer, and the states (by contents) of that
  // layer, numbered in order.
  struct Mark {
    int64_t brings, bytes;
    uint32_t shape;
    uint32_t group;
  };
  // What a rebase at a layer keeps to recover plans through it: for each
  // state that pairs came from (an anchor), each point of its line as the
  // way into it (a path over the runs since the rebase before, ending in an
  // anchor of that one) and the point of that anchor's line it extends.
  struct PointRef {
    uint32_t path;
    uint32_t point;
  };
  struct Anchor {
    uint32_t first, count;  // its points in `points`
  };
  struct Path {
    uint32_t offset;  // its choices in `choices`, one per run
    uint32_t from;    // the anchor of the rebase before it starts from
  };
  struct Rebase {
    size_t layer;
    std::vector<Anchor> anchors;
    std::vector<PointRef> points;
    std::vector<Path> paths;
    std::vector<uint8_t> choices;  // each a back link's low three bits
  };
  // A point of a line as it is sorted into a frontier.
  struct LinePoint {
    int64_t brings, bytes;
    uint32_t pair, point;
  };

  std::vector<Run> runList;
  int registers[3];
  int registerCount = 0;
  bool mirror;
  std::vector<std::array<int, 3>> entryContents;
  std::vector<uint8_t> entryMirrored;  // whether each entry state is stored as its mirror image
  Liveness liveness;  // over the runs
  size_t done = 0, bytes = 0;
  std::vector<State> states;
  std::vector<Pair> pairs;
  // The back links of the layers after the last rebase (all of them when
  // there is none), the first indexing that rebase's anchors.
  BackLinks record;
  std::vector<uint32_t> recordSizes;
  size_t trimAt;
  std::vector<BringCost> merged;
  std::vector<LinePoint> mergedPoints;  // the pair and point of each frontier point
  bool mergedValid = false;
  // The shapes, each its points from (0, 0) by brings, fewer bytes each.
  std::vector<BringCost> shapePoints;
  std::vector<uint32_t> shapeStart;
  size_t rebaseInterval = 0;
  bool keepWays = true;
  size_t checkpointAt = 0;  // the checkpoint's layer, 0 for none
  std::vector<Mark> marks;
  std::vector<Rebase> rebases;
  // The fewest brings from every run on (on the runs' values), and each
  // value's next use from the run after the newest layer's on.
  std::unique_ptr<MissTable> misses, partial;
  const MissTable* ahead = nullptr;  // the runs limitBrings looks over
  int64_t bringLimit = INT64_MAX;
  int64_t cycleLimit = INT64_MAX;
  uint32_t nextUse[256];
  // Scratch, kept between runs.
  StateTable table, slices;
  std::vector<uint32_t> tableUsed, slicesUsed;  // their slots in use
  std::vector<Candidate> candidates;
  std::vector<uint32_t> keys, heads;  // each new state's contents and list
  std::vector<uint32_t> sliceOf, sliceSize, sliceHead, directSlice, touched;
  std::vector<FrontNode> fronts;
  std::vector<State> keptStates;
  std::vector<Pair> keptPairs;
  std::vector<int64_t> fewestBytesUpTo;
  std::vector<LinePoint> linePoints;

  bool dead(int r, int v, size_t run) const;
  // The fewest brings from the run after the newest on, with contents c.
  int64_t fewestBringsAfter(const int c[3]) const;
  uint32_t canonical(uint32_t key, uint32_t& flip) const;
  // How many of a state's pairs, fewest brings first, keep to the limits
  // of brings and cycles after `brings` more, into contents next.
  uint32_t pairsWithin(const State& s, int64_t brings, int64_t fewestAfter) const;
  // The new layer from the lists of its states' frontiers.
  void collect();
  void prune();
  // Each state's slice without each register, in sliceOf (NONE where it
  // would be alone in it).
  void findSlices();
  // At every interval: the rebase, then the checkpoint for the next.
  void rebase();
  void reanchor();
  // The path of a checkpoint pair back to the last rebase's anchor.
  uint32_t pathOf(Rebase& r, uint32_t mark);
  // Drops what the newest rebase's paths do not lead to from the one
  // before it.
  void compactPrevious();
  // Keeps the pairs that drop(state index, its contents, pair) spares, and
  // the states left with any.
  template <typename Drop>
  void keepPairs(Drop drop);
};
