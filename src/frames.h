// An upload over frames: its bytes, each frame's routine, and their text
// (docs/planners.md, "Frames").
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "assembler.h"
#include "cut.h"
#include "code.h"
#include "writes.h"
#include "plan.h"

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

// The frames of an upload: the fewest that fit, then the fewest bytes in
// all; each frame's code is the smallest within its budget (then the
// fastest). False when some byte fits in no frame: firstMisfit is then
// that byte's position. exact tells whether the cut tried every boundary
// (see SplitResult).
bool planFrames(const FrameUpload& upload, const FrameSettings& settings, std::vector<Frame>& frames,
                size_t& firstMisfit, bool& exact);

// The highest level whose calls every frame keeps to.
int framesLevel(const std::vector<Frame>& frames);

// How frames are written: routines name_0, name_1, ..., prefix before
// every routine name the code calls, with spanLines each pointing of the
// PPU with its line (see writeCode), and with lastWrite each ";frame" line
// giving the cycle of the routine's last write too.
struct FrameText {
  std::string name;
  std::string prefix;
  bool spanLines = false;
  bool lastWrite = false;
};

// The line after frame i's routine: ";frame i size:S cycles:C", and with
// lastWrite " last-write:W": the cycle, counted from the first of the
// caller's jsr, in which the routine's last write to the PPU lands.
std::string frameLine(size_t i, Cost cost, const Code& code, bool lastWrite);

// Writes the frames as routines, each followed by its ";frame" line, then
// their count and table (see routineTable). Returns their cost in all, as
// the lines give it.
Cost writeFrames(const std::vector<Frame>& frames, const FrameText& how, TextSink sink);
