// Uploads that are not one stretch of PPU memory: several ranges written by
// one routine, or the change from what the PPU holds to what it must hold.
//
// The code points the PPU at each stretch with two writes to $2006, high
// byte first, which cost what two stores to $2007 cost and are planned like
// them: a register that already holds the high or the low byte, or one
// step from it, needs no load. Between two stretches of a change the
// unchanged bytes may instead be written through again, which leaves them
// as they are and lets the PPU's address run on. The planner tries both for
// every gap, as one more move of its search, so its answers are exact over
// every way to write the upload (see planSparse).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "code.h"
#include "frames.h"
#include "plan.h"
#include "writes.h"

// Bytes for the PPU from an address on.
struct Range {
  int address = 0;
  std::vector<uint8_t> bytes;
};

// A stretch the routine writes, in the order it writes them. gapKnown: the
// bytes from the end of the stretch before to this one's address are
// known (gap, what the PPU already holds there), so the code may write
// them through instead of pointing the PPU anew. Otherwise, and always for
// the first stretch, the code points the PPU at address before it.
struct Stretch {
  int address = 0;
  std::vector<uint8_t> bytes;  // never empty
  bool gapKnown = false;
  std::vector<uint8_t> gap;
};

using SparseUpload = std::vector<Stretch>;

// Several ranges, written in the order given; one that starts where the
// one before it ends goes on from it without a new address, and empty
// ones are dropped. False, with why in error ("ranges $2000-$2003 and
// $2002-$2002 overlap", "... run past $3FFF"), when two overlap or one
// runs past PPU_END.
bool rangesUpload(const std::vector<Range>& ranges, SparseUpload& upload, std::string& error);

// The change at address from old to now (the same length): each stretch
// of changed bytes, with the unchanged bytes between two as known gaps.
// Empty when nothing changed.
SparseUpload changeUpload(int address, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now);
// The same where old is not all known: known[p] false for a byte the PPU
// may hold anything at (known shorter than old: the rest is known). Such a
// byte is neither changed nor part of a known gap, so no code writes it,
// the input's byte there included, and the stretch after it is pointed at
// anew.
SparseUpload changeUpload(int address, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now,
                          const std::vector<bool>& known);

// What the planner makes least.
enum SparseGoal {
  SPARSE_FASTEST,   // the fewest cycles, then bytes; no calls (-O7)
  SPARSE_SMALLEST,  // the fewest bytes, then cycles; calls of minCall..8 stores
  SPARSE_WITHIN,    // the fewest bytes within budget cycles, then cycles; calls of 2..8
};

// The most ways into states the search within a budget keeps (about 16
// bytes each) before it gives up proving the fewest bytes.
constexpr size_t SPARSE_WAY_LIMIT = size_t(1) << 22;

struct SparseRequest {
  bool useRegister[3] = {true, true, true};
  SparseGoal goal = SPARSE_FASTEST;
  int minCall = 2;
  int64_t budget = 0;
  size_t wayLimit = SPARSE_WAY_LIMIT;
};

// Whether some gap of the upload is known, so that the code may write it
// through or point the PPU anew.
bool hasForks(const SparseUpload& upload);
// The writes of an upload that has none: each stretch pointed at unless a
// known gap, written through, leads to it.
Writes writesOf(const SparseUpload& upload);

// The code for an upload, exact under the costs of plan.h over every code
// of loads, increments, decrements, stores to $2006 and $2007 and calls,
// that points the PPU at the first stretch and, before every later one,
// either points it again or writes the gap through. The registers are
// unknown on entry. An empty upload gives no code. Deterministic. At
// least one of useRegister must be true.
Code planSparse(const SparseUpload& upload, const SparseRequest& request);

// The stretches' bytes [begin, end) of an upload, counted over all its
// stretches in order, with the gaps known between them.
SparseUpload sliceOf(const SparseUpload& upload, size_t begin, size_t end);
// An upload without known gaps as a frame split cuts it.
FrameUpload frameUploadOf(const SparseUpload& upload);

// An upload over frames: each frame a routine that points the PPU at its
// first byte and writes the stretches' bytes [begin, end) (counted as
// sliceOf counts them), each call of it, from the caller's jsr to the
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
