// A brute force for tests of sparse uploads: every choice of writing each
// known gap through or pointing the PPU anew, and for each the exact cost
// of the one fixed sequence of writes it leaves, over every register per
// write and every call, costed by rules written out once more here. Shares
// nothing with the planner but the upload's description.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sparse.h"

// One write the code must make: a byte to $2006 or to $2007.
struct PortWrite {
  uint16_t port = 0x2007;
  uint8_t value = 0;
};

// Every choice, as the writes it leaves: bit i of the choice writes the
// i-th known gap through. Each pointing of the PPU is its high then its low
// byte to $2006. An empty upload has one choice, with no writes.
std::vector<std::vector<PortWrite>> everyWriteSequence(const SparseUpload& upload);

// The change at address from old to now with the bytes known[p] false
// taken out, made without a mask: each run of known bytes a change of its
// own (changeUpload), whose first stretch is pointed at anew.
SparseUpload knownParts(int address, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now,
                        const std::vector<bool>& known);

// (bytes, cycles).
using Figure = std::pair<int64_t, int64_t>;

// The figures of the code for writes that no other figure beats in both,
// by bytes: every register of useRegister for every write, each brought
// there by the cheapest of nothing, an increment or a decrement (x and y)
// and a load; calls of shortest..8 equal stores to $2007 from one register
// (shortest 0: none). The registers are unknown on entry.
std::vector<Figure> frontOf(const std::vector<PortWrite>& writes, const bool useRegister[3], int shortest);

// The same over every choice of the upload.
std::vector<Figure> sparseFront(const SparseUpload& upload, const bool useRegister[3], int shortest);

// The same again, for uploads too long to try each choice: one pass over
// every write of every choice at once (the writes of a gap and those of a
// new address both lead from a stretch to the next), each way through
// costed as frontOf costs one sequence. It must equal sparseFront where
// both reach.
std::vector<Figure> everyWayFront(const SparseUpload& upload, const bool useRegister[3], int shortest);

// The fewest cycles, then bytes; the fewest bytes, then cycles; the fewest
// bytes within budget cycles, then cycles ({-1, -1} if none keeps to it).
Figure fastestOf(const std::vector<Figure>& front);
Figure smallestOf(const std::vector<Figure>& front);
Figure withinOf(const std::vector<Figure>& front, int64_t budget);
