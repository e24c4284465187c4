// The cut into the fewest frames, then the fewest bytes: a dynamic
// programme over the boundaries, each confined to its window
// (docs/planners.md, "Frames").
#include "cut.h"

#include <algorithm>

#include "progress.h"
#include "threads.h"

namespace {

bool better(Cost a, Cost b) { return a.size < b.size || (a.size == b.size && a.cycles < b.cycles); }

// The earliest start from which [start, end) fits, searched by halving:
// every later start fits too.
size_t earliestStart(size_t end, const FrameCoster& coster) {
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
// window (hi is where filling each frame to the brim puts it) and the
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

// The best way found to each place of one window, and where its last frame
// began.
struct Window {
  std::vector<size_t> place;
  std::vector<Cost> cost;
  std::vector<size_t> from;
  std::vector<bool> reached;
};

// The furthest end that a frame from `at` fits to, by halving; the rest in
// one frame, as an upload that fits one frame is, ends the search at once.
size_t furthestEnd(size_t at, size_t n, const FrameCoster& coster) {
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
  return low;
}

// The costs of the frames from the reached places of prev up to the
// furthest end, into costsOf (by place of prev); a frame need not be
// costed at lengths short of the window's first place past its start.
void costStarts(const Window& prev, const Window& window, size_t furthest, const FrameCoster& coster,
                const ManyFrameCosts& costsFromMany, std::vector<std::vector<Cost>>& costsOf) {
  costsOf.assign(prev.place.size(), {});
  std::vector<size_t> starts;
  for (size_t w = 0; w < prev.place.size(); w++)
    if (prev.reached[w] && prev.place[w] < furthest) starts.push_back(w);
  auto shortest = [&](size_t begin) {
    return *std::upper_bound(window.place.begin(), window.place.end(), begin) - begin;
  };
  if (!costsFromMany) {
    parallelFor(starts.size(), [&](size_t i) {
      size_t begin = prev.place[starts[i]];
      coster.costsFrom(begin, shortest(begin), furthest - begin, costsOf[starts[i]]);
    });
  } else if (!starts.empty()) {
    std::vector<size_t> begins, froms;
    std::vector<std::vector<Cost>*> costs;
    for (size_t w : starts) {
      begins.push_back(prev.place[w]);
      froms.push_back(shortest(prev.place[w]));
      costs.push_back(&costsOf[w]);
    }
    costsFromMany(begins, froms, furthest, costs);
  }
}

// The best way to each place of window, over the starts of prev in order,
// the earliest winning ties.
void bestWays(const Window& prev, const std::vector<std::vector<Cost>>& costsOf, Window& window) {
  size_t count = window.place.size();
  window.cost.assign(count, Cost{});
  window.from.assign(count, 0);
  window.reached.assign(count, false);
  for (size_t w = 0; w < prev.place.size(); w++) {
    size_t begin = prev.place[w];
    const std::vector<Cost>& costs = costsOf[w];
    for (size_t at = 0; at < count; at++) {
      size_t end = window.place[at];
      if (end <= begin || end - begin > costs.size()) continue;
      Cost frame = costs[end - begin - 1];
      Cost total = {prev.cost[w].size + frame.size, prev.cost[w].cycles + frame.cycles};
      if (!window.reached[at] || better(total, window.cost[at])) {
        window.cost[at] = total;
        window.from[at] = begin;
        window.reached[at] = true;
      }
    }
  }
}

}  // namespace

SplitResult splitFrames(size_t n, const FrameCoster& coster, size_t limit, const ManyFrameCosts& costsFromMany) {
  SplitResult result;
  if (n == 0) return result;
  // Each frame filled to the brim, and from the end the earliest start
  // from which the rest still fit.
  std::vector<size_t> hi = {0};
  while (hi.back() < n) {
    size_t at = hi.back();
    if (!coster.fits(at, at + 1)) {
      result.misfit = at;
      return result;
    }
    hi.push_back(furthestEnd(at, n, coster));
  }
  size_t frames = hi.size() - 1;
  std::vector<size_t> lo(frames + 1, n);
  for (size_t k = frames - 1; k > 0; k--) lo[k] = earliestStart(lo[k + 1], coster);
  lo[0] = 0;
  // Where every boundary can lie in one place alone, the cut is made.
  bool forced = true;
  for (size_t k = 1; k < frames; k++) forced &= lo[k] == hi[k];
  if (forced) {
    result.ends.assign(hi.begin() + 1, hi.end());
    return result;
  }
  std::vector<std::vector<Cost>> costsOf;
  std::vector<Window> windows(frames + 1);
  windows[0] = {{0}, {Cost{}}, {0}, {true}};
  for (size_t k = 1; k <= frames; k++) {
    reportProgress(lo[k - 1], n);
    windows[k].place = candidates(lo[k], hi[k], (n * k + frames / 2) / frames, limit);
    if (windows[k].place.size() < hi[k] - lo[k] + 1) result.exact = false;
    costStarts(windows[k - 1], windows[k], hi[k], coster, costsFromMany, costsOf);
    bestWays(windows[k - 1], costsOf, windows[k]);
  }
  reportProgress(n, n);
  result.ends.resize(frames);
  size_t end = n;
  for (size_t k = frames; k > 0; k--) {
    result.ends[k - 1] = end;
    const Window& window = windows[k];
    size_t at = (size_t)(std::lower_bound(window.place.begin(), window.place.end(), end) - window.place.begin());
    end = window.from[at];
  }
  return result;
}
