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
#include "frames.h"

#include <cstdint>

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

// The best way to each position of one window, and where its last chunk
// began.
struct Layer {
  size_t first = 0;  // the window's first position
  std::vector<Cost> cost;
  std::vector<size_t> from;
  std::vector<bool> reached;
};

}  // namespace

std::vector<size_t> splitFrames(size_t n, const ChunkCoster& coster) {
  if (n == 0) return {};
  std::vector<size_t> hi = {0};
  std::vector<Cost> costs;
  while (hi.back() < n) {
    size_t at = hi.back();
    costs.clear();
    coster.costsFrom(at, n - at, costs);
    if (costs.empty()) return {};
    hi.push_back(at + costs.size());
  }
  size_t chunks = hi.size() - 1;
  std::vector<size_t> lo(chunks + 1, n);
  for (size_t k = chunks - 1; k > 0; k--) lo[k] = earliestStart(lo[k + 1], coster);
  lo[0] = 0;

  std::vector<Layer> layers(chunks + 1);
  layers[0] = {0, {Cost{}}, {0}, {true}};
  for (size_t k = 1; k <= chunks; k++) {
    Layer& prev = layers[k - 1];
    Layer& layer = layers[k];
    layer.first = lo[k];
    size_t width = hi[k] - lo[k] + 1;
    layer.cost.assign(width, Cost{});
    layer.from.assign(width, 0);
    layer.reached.assign(width, false);
    for (size_t w = 0; w < prev.cost.size(); w++) {
      if (!prev.reached[w]) continue;
      size_t begin = prev.first + w;
      if (begin >= hi[k]) break;
      costs.clear();
      coster.costsFrom(begin, hi[k] - begin, costs);
      for (size_t end = lo[k] > begin ? lo[k] : begin + 1; end <= begin + costs.size(); end++) {
        Cost chunk = costs[end - begin - 1];
        Cost total = {prev.cost[w].size + chunk.size, prev.cost[w].cycles + chunk.cycles};
        size_t at = end - layer.first;
        if (!layer.reached[at] || better(total, layer.cost[at])) {
          layer.cost[at] = total;
          layer.from[at] = begin;
          layer.reached[at] = true;
        }
      }
    }
  }
  std::vector<size_t> ends(chunks);
  size_t end = n;
  for (size_t k = chunks; k > 0; k--) {
    ends[k - 1] = end;
    end = layers[k].from[end - layers[k].first];
  }
  return ends;
}
