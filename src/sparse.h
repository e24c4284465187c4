// The planner of sparse uploads: uploads without known gaps go to the
// planners of plain uploads, the others to the search over the graph of
// their writes; and their frames (docs/planners.md, "Sparse uploads").
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "code.h"
#include "frames.h"
#include "request.h"
#include "upload.h"

// The code for an upload, exact under the costs of plan.h over every code
// of loads, increments, decrements, stores to $2006 and $2007 and calls,
// that points the PPU at the first stretch and, before every later one,
// either points it again or writes the gap through. The registers are
// unknown on entry. An empty upload gives no code. Deterministic. At
// least one of useRegister must be true.
Code planSparse(const SparseUpload& upload, const PlanRequest& request);

// An upload over frames: each frame a routine that points the PPU at its
// first byte and writes the stretches' bytes [begin, end) (counted as
// partOf counts them), each call of it, from the caller's jsr to the
// return, within the frame's cycles. The fewest frames, and among cuts
// into that many the fewest bytes in all, then cycles (exact up to
// EXACT_FRAMES_LIMIT bytes: exact says so); each frame's code the smallest
// within its cycles, then the fastest. False when some byte fits in no
// frame: misfit is then its index. Nothing to write: no frames.
bool planUploadFrames(const SparseUpload& upload, const bool useRegister[3], int64_t cycles,
                      std::vector<Frame>& frames, size_t& misfit, bool& exact);
// The cycles of the fastest frame of the byte alone, its call included.
int64_t fastestFrameOf(const SparseUpload& upload, const bool useRegister[3], size_t byte);

// The same for the change at address from old to now, with begin, end and
// misfit offsets of old and now.
bool planSparseFrames(int address, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now,
                      const bool useRegister[3], int64_t cycles, std::vector<Frame>& frames, size_t& misfit);
