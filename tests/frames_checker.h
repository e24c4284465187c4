// Reads back kelvane's output for an upload over frames: one routine per
// frame, each setting the PPU address, writing its bytes and returning,
// with a ";frame" line after it, then their count and table, then the
// report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plan.h"

struct CheckedChunk {
  int address = -1;            // set through $2006 before the first byte
  std::vector<uint8_t> bytes;  // written to $2007
  int64_t size = 0;            // recounted: the routine and its rts
  int64_t cycles = 0;          // recounted: from the caller's jsr to the return
  int64_t lineSize = -1;       // as its ";frame" line says
  int64_t lineCycles = -1;
  int shortestCall = 0;  // fewest stores of any call, 0 if none
  unsigned registersUsed = 0;
};

struct CheckedFrames {
  std::string error;  // the first fault found; empty when all is well formed
  std::string name;   // the routines' stem
  std::vector<CheckedChunk> chunks;
  // After the routines: name_count = n, the label name_table, its .word
  // entries and the line that gives its size.
  int64_t tableCount = -1;
  std::vector<std::string> tableEntries;
  int64_t tableBytes = -1;
  int level = -1;
  int64_t reportSize = -1;
  int64_t reportCycles = -1;
};

// name is the routines' stem: chunk i is labelled name_i.
CheckedFrames checkFrames(const std::string& out, const std::string& name);

// Everything an upload over frames must satisfy: the chunks write data to
// consecutive addresses from address, each recounted cost matches its line
// and fits the budget, the totals and the level match the report, only
// allowed registers appear, and the count and table list the routines in
// order. Returns the first violation, or "".
std::string checkFrameUpload(const CheckedFrames& f, const std::vector<uint8_t>& data, int address, int64_t budget,
                             const bool useRegister[3]);

// The smallest code of the writes that point the PPU at address and then
// write data[0, l), within left cycles, then its fewest cycles, for each
// length l while one fits: one planner with no limits over those writes,
// grown run by run, its frontier costed at every length. The frame's call
// is not in it.
std::vector<Cost> plainFrameCodes(const uint8_t* data, size_t longest, const bool use[3], int address,
                                  int64_t left);
