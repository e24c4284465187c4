// What an upload writes, in order: the one model every kind of upload is
// made into before it is planned (docs/planners.md, "One family").
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fold.h"

// Where the PPU is pointed: the two writes to $2006 at values[at] (the
// high byte) and values[at + 1] (the low byte).
struct Pointing {
  size_t at = 0;
  int address = 0;
};

// Every write of an upload without choices: the bytes for $2007, and the
// address bytes for $2006 wherever the PPU is pointed, in the order the
// code writes them. A write to $2006 costs what a store to $2007 costs,
// and is planned like one, but no call of repeated stores takes it.
struct Writes {
  std::vector<uint8_t> values;
  std::vector<Pointing> pointings;  // in order

  // Points the PPU at address, then writes bytes from there on.
  void point(int address);
  void append(const uint8_t* bytes, size_t n);
  void append(const std::vector<uint8_t>& bytes) { append(bytes.data(), bytes.size()); }
  size_t size() const { return values.size(); }
};

// The writes of bytes to wherever the caller has pointed the PPU.
Writes plainWrites(const std::vector<uint8_t>& bytes);
// The writes that point the PPU at address and then write bytes.
Writes pointedWrites(int address, const std::vector<uint8_t>& bytes);

// The runs of equal writes that calls may fold: the maximal runs of equal
// $2007 writes, and each $2006 write a run of its own (toAddress).
std::vector<Run> runsOf(const Writes& writes);

// Whether write p goes to $2006, one flag a write.
std::vector<uint8_t> addressFlags(const Writes& writes);
