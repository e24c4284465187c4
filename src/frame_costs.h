// The costs of frames from many starts at once, and the planner of one
// frame grown a byte at a time, which both the costs and each frame's
// final code come from (docs/planners.md, "Frames").
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "budget.h"
#include "frames.h"

class StartBlock;

// One frame's code from a start, grown a byte at a time: the writes that
// point the PPU at the start, then its bytes; the register plans of the
// runs so far (whole runs: a run's bring comes at its start, so a run cut
// short keeps it) and the calls the runs so far could save, the last run
// cut where the frame ends.
class GrowingFrame {
 public:
  // The frame of upload's bytes from begin on, at most limit of them.
  // Lengths short of `from` need not get their smallest code (see
  // FrameCoster).
  GrowingFrame(const FrameUpload& upload, size_t begin, size_t limit, const FrameSettings& s, size_t from = 1)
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
  // of the PPU before it) unless the costs come from another frame's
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
      // The run's length read off the bytes, for a frame that no longer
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
  // Drops the planner, for a frame whose costs come from another's.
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

  friend class StartBlock;
};

// The costs of the frames of an upload from several starts at once (see
// ManyFrameCosts), which planFrames cuts by.
void frameCosts(const FrameUpload& upload, const FrameSettings& settings, const std::vector<size_t>& begins,
                const std::vector<size_t>& froms, size_t end, std::vector<std::vector<Cost>*>& costs);
