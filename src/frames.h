// Where an upload too long for one frame is cut: into the fewest chunks
// whose code fits the frame's budget, and among those into the ones whose
// code is smallest in all.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "plan.h"

// What the cut needs to know of a chunk [begin, end). Whether a chunk fits
// must not get worse as it shrinks: a chunk that fits still fits without
// its first or its last byte.
struct ChunkCoster {
  // costs[k] = the cost of the smallest code for the chunk [begin, begin +
  // k + 1) within the budget (then its fewest cycles), for each length up
  // to `limit` bytes; it stops at the first length that does not fit.
  std::function<void(size_t begin, size_t limit, std::vector<Cost>& costs)> costsFrom;
  // Whether the chunk [begin, end) fits at all.
  std::function<bool(size_t begin, size_t end)> fits;
};

// The end of each chunk, in order, the last being n: the fewest chunks
// that cover the n bytes, and among those the fewest bytes of code in all,
// then the fewest cycles. Empty when n is 0 or a single byte does not fit.
std::vector<size_t> splitFrames(size_t n, const ChunkCoster& coster);
