// Where an upload too long for one frame is cut: into the fewest frames
// whose code fits the frame's budget, and among those into the ones whose
// code is smallest in all (docs/planners.md, "Frames").
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "plan.h"

// What the cut needs to know of a frame of the bytes [begin, end). Whether
// a frame fits must not get worse as it shrinks: one that fits still fits
// without its first or its last byte.
struct FrameCoster {
  // costs[k] = the cost of the smallest code for the frame [begin, begin +
  // k + 1) within the budget (then its fewest cycles), for each length up
  // to `limit` bytes; it stops at the first length that does not fit.
  // Lengths short of `from` are not needed: their costs may be anything,
  // and the list may stop before `from` when no length from there on
  // fits.
  std::function<void(size_t begin, size_t from, size_t limit, std::vector<Cost>& costs)> costsFrom;
  // Whether the frame [begin, end) fits at all.
  std::function<bool(size_t begin, size_t end)> fits;
};

// FrameCoster::costsFrom for several starts at once, begins ascending,
// each with its own `from` and its limit up to the same end, into
// costs[i].
using ManyFrameCosts = std::function<void(const std::vector<size_t>& begins, const std::vector<size_t>& froms,
                                          size_t end, std::vector<std::vector<Cost>*>& costs)>;

struct SplitResult {
  // The end of each frame, in order, the last being n; empty when n is 0
  // or a frame could not start at misfit.
  std::vector<size_t> ends;
  size_t misfit = 0;
  // Whether every place a boundary can lie was tried. When so, the cut has
  // the fewest frames and, among those, the fewest bytes of code in all,
  // then the fewest cycles. When not, it still has the fewest frames and
  // is no worse than filling each frame to the brim, nor than equal parts
  // where those fit.
  bool exact = true;
};

// Boundaries are tried at up to `limit` places in each window where one can
// lie (all of them while there are no more; 0: no limit).
// With costsFromMany, neighbouring starts are costed together.
SplitResult splitFrames(size_t n, const FrameCoster& coster, size_t limit = 0,
                        const ManyFrameCosts& costsFromMany = nullptr);

// The cut of an upload is exact up to this many bytes; a longer one tries
// each boundary at up to BOUNDARY_PLACES places.
constexpr size_t EXACT_FRAMES_LIMIT = 4096;
constexpr size_t BOUNDARY_PLACES = 128;
