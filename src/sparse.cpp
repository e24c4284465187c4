/*
 * Plans the code for uploads made of separate stretches, as one routine or cut over frames. In
 * both cases hasForks picks the way: the graph search where gaps leave a choice, the planners of
 * plain uploads where they don't. Positions count the stretches' bytes end to end, and
 * planSparseFrames turns them back into offsets of the whole data.
 */
#include "sparse.h"

#include <algorithm>

#include "exact.h"
#include "graph_search.h"

Code planSparse(const SparseUpload& upload, const PlanRequest& request) {
  // Without a choice between pointing the PPU and writing a gap through,
  // the writes are fixed: the planners of plain uploads take them.
  return hasForks(upload) ? searchGraph(upload, request) : planWrites(writesOf(upload), request);
}

int64_t fastestFrameOf(const SparseUpload& upload, const bool useRegister[3], size_t byte) {
  return planSparse(partOf(upload, byte, byte + 1), requestAt(useRegister, MAX_LEVEL)).cost.cycles +
         ROUTINE_COST.cycles;
}

// With known gaps: the cut over the stretches' bytes, each frame's cost
// from a search of every prefix of it at once.
static bool cutWithForks(const SparseUpload& upload, const bool useRegister[3], int64_t cycles,
                         std::vector<Frame>& frames, size_t& misfit, bool& exact) {
  size_t count = 0;
  for (const Stretch& s : upload) count += s.bytes.size();
  PlanRequest fastest = requestAt(useRegister, MAX_LEVEL);
  // The plans' costs leave out ROUTINE_COST, so it comes off the limit here and is added again to
  // each cost reported.
  int64_t budget = cycles - ROUTINE_COST.cycles;
  FrameCoster coster = {
      [&](size_t begin, size_t, size_t limit, std::vector<Cost>& costs) {
        prefixCosts(partOf(upload, begin, begin + limit), useRegister, budget, costs);
        for (Cost& c : costs) c = plus(c, ROUTINE_COST);
      },
      [&](size_t begin, size_t end) { return planSparse(partOf(upload, begin, end), fastest).cost.cycles <= budget; }};
  SplitResult split = splitFrames(count, coster, count <= EXACT_FRAMES_LIMIT ? 0 : BOUNDARY_PLACES);
  misfit = split.misfit;
  exact = split.exact;
  // No ends means either an empty upload, which succeeds without frames, or a byte that fits in no
  // frame.
  if (split.ends.empty()) return count == 0;
  // The split gives only the ends, so each frame is planned again, now for a goal within the
  // budget instead of the fastest code.
  PlanRequest within = fastest;
  within.goal = PLAN_WITHIN;
  within.budget = budget;
  frames.resize(split.ends.size());
  for (size_t i = 0; i < frames.size(); i++) {
    Frame& frame = frames[i];
    frame.begin = i == 0 ? 0 : split.ends[i - 1];
    frame.end = split.ends[i];
    frame.code = planSparse(partOf(upload, frame.begin, frame.end), within);
    frame.cost = plus(frame.code.cost, ROUTINE_COST);
  }
  return true;
}

bool planUploadFrames(const SparseUpload& upload, const bool useRegister[3], int64_t cycles,
                      std::vector<Frame>& frames, size_t& misfit, bool& exact) {
  // cutWithForks can return without touching frames, so old ones must go here.
  frames.clear();
  if (hasForks(upload)) return cutWithForks(upload, useRegister, cycles, frames, misfit, exact);
  FrameSettings settings;
  settings.cycles = cycles;
  std::copy(useRegister, useRegister + 3, settings.useRegister);
  return planFrames(frameUploadOf(upload), settings, frames, misfit, exact);
}

bool planSparseFrames(int address, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now,
                      const bool useRegister[3], int64_t cycles, std::vector<Frame>& frames, size_t& misfit) {
  // The stretches' bytes are the changed ones, in order.
  std::vector<size_t> offsets;
  for (size_t p = 0; p < std::min(old.size(), now.size()); p++)
    if (old[p] != now[p]) offsets.push_back(p);
  bool exact;
  bool made = planUploadFrames(changeUpload(address, old, now), useRegister, cycles, frames, misfit, exact);
  // Mapped only on failure: with no changed bytes, offsets is empty and has nothing to index.
  if (!made) misfit = offsets[misfit];
  for (Frame& f : frames) {
    f.begin = offsets[f.begin];
    // One past the frame's last changed byte, not the next frame's first: with changes at 3, 4 and
    // 9, a frame [0, 2) becomes [3, 5), not [3, 9).
    f.end = offsets[f.end - 1] + 1;
  }
  return made;
}
