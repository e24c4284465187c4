// Where an upload too long for one frame is cut: into the fewest chunks
// whose code fits the frame's budget, and among those into the ones whose
// code is smallest in all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "assembler.h"
#include "budget.h"
#include "code.h"
#include "writes.h"
#include "plan.h"

// What the cut needs to know of a chunk [begin, end). Whether a chunk fits
// must not get worse as it shrinks: a chunk that fits still fits without
// its first or its last byte.
struct ChunkCoster {
  // costs[k] = the cost of the smallest code for the chunk [begin, begin +
  // k + 1) within the budget (then its fewest cycles), for each length up
  // to `limit` bytes; it stops at the first length that does not fit.
  // Lengths short of `from` are not needed: their costs may be anything,
  // and the list may stop before `from` when no length from there on
  // fits.
  std::function<void(size_t begin, size_t from, size_t limit, std::vector<Cost>& costs)> costsFrom;
  // Whether the chunk [begin, end) fits at all.
  std::function<bool(size_t begin, size_t end)> fits;
};

// ChunkCoster::costsFrom for several starts at once, begins ascending,
// each with its own `from` and its limit up to the same end, into
// costs[i].
using ManyChunkCosts = std::function<void(const std::vector<size_t>& begins, const std::vector<size_t>& froms,
                                          size_t end, std::vector<std::vector<Cost>*>& costs)>;

struct SplitResult {
  // The end of each chunk, in order, the last being n; empty when n is 0
  // or a chunk could not start at misfit.
  std::vector<size_t> ends;
  size_t misfit = 0;
  // Whether every place a boundary can lie was tried. When so, the cut has
  // the fewest chunks and, among those, the fewest bytes of code in all,
  // then the fewest cycles. When not, it still has the fewest chunks and
  // is no worse than filling each chunk to the brim, nor than equal parts
  // where those fit.
  bool exact = true;
};

// Boundaries are tried at up to `limit` places in each window where one can
// lie (all of them while there are no more; 0: no limit).
// With costsFromMany, neighbouring starts are costed together.
SplitResult splitFrames(size_t n, const ChunkCoster& coster, size_t limit = 0,
                        const ManyChunkCosts& costsFromMany = nullptr);

// The cut of an upload is exact up to this many bytes; a longer one tries
// each boundary at up to BOUNDARY_PLACES places.
constexpr size_t EXACT_FRAMES_LIMIT = 4096;
constexpr size_t BOUNDARY_PLACES = 128;

// An upload over frames: each frame calls a routine that points the PPU at
// its first byte (two writes to $2006, high byte first, planned with the
// bytes: any register, a step or nothing between the two, and what the
// registers then hold serving the bytes), writes its bytes to $2007,
// pointing the PPU anew where a byte does not follow the one before in PPU
// memory, and returns.
struct FrameSettings {
  int64_t cycles = 0;  // per frame: the whole call, from the caller's jsr to the return
  bool useRegister[3] = {true, true, true};
};

// What a frame split cuts: the bytes in the order they are written, in
// ranges of PPU memory.
struct FrameUpload {
  std::vector<uint8_t> bytes;
  // Where each range begins: the index of its first byte (the first at
  // 0), and its PPU address. Ranges that go on from the one before are one.
  std::vector<Pointing> ranges;
  // Whether byte p begins a range, one flag a byte.
  std::vector<uint8_t> startsRange;

  // The writes of the frame of bytes [begin, end).
  Writes writes(size_t begin, size_t end) const;
  int addressOf(size_t p) const;
};

// The bytes of one range from address on.
FrameUpload frameUpload(int address, const std::vector<uint8_t>& bytes);
// Of several, each a range's address and bytes.
FrameUpload frameUpload(const std::vector<Pointing>& ranges, const std::vector<uint8_t>& bytes);

struct Frame {
  size_t begin = 0, end = 0;  // the bytes it writes
  Code code;
  Cost cost;  // the whole call: code, jsr and rts
};

// The two writes to $2006 that point the PPU.
constexpr size_t ADDRESS_WRITES = 2;

// The cycles of the fastest frame [begin, end) of an upload, its call
// included.
int64_t fastestFrameCycles(const FrameUpload& upload, const FrameSettings& settings, size_t begin, size_t end);

// The costs of the frames of an upload from several starts at once (see
// ManyChunkCosts), which planFrames cuts by.
void frameCosts(const FrameUpload& upload, const FrameSettings& settings, const std::vector<size_t>& begins,
                const std::vector<size_t>& froms, size_t end, std::vector<std::vector<Cost>*>& costs);

// The frames of an upload: the fewest that fit, then the fewest bytes in
// all; each frame's code is the smallest within its budget (then the
// fastest). False when some byte fits in no frame: firstMisfit is then
// that byte's position. exact tells whether the cut tried every boundary
// (see SplitResult).
bool planFrames(const FrameUpload& upload, const FrameSettings& settings, std::vector<Frame>& frames,
                size_t& firstMisfit, bool& exact);

// The highest level whose calls every frame keeps to.
int framesLevel(const std::vector<Frame>& frames);

// The line after frame i's routine: ";frame i size:S cycles:C".
std::string frameLine(size_t i, Cost cost);

// Writes the frames as routines name_0, name_1, ..., each followed by its
// ";frame i size:S cycles:C" line, then their count and table (see
// routineTable); prefix goes before every routine name the code calls,
// and with spanLines each pointing of the PPU has its line (see
// writeCode). Returns their cost in all, as the lines give it.
Cost writeFrames(const std::vector<Frame>& frames, const std::string& name, const std::string& prefix,
                 bool spanLines, TextSink sink);
