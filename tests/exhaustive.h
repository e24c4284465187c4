// An exhaustive search for tests: every register for every byte of a short
// input, from given register contents on entry, and every way to write each
// stretch of equal stores from one register (plain stores and calls of the
// allowed lengths, in any order), each costed by the cost rules written out
// once more here, sharing no code with the generator.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

// Registers on entry: -1 unknown, else the value held.
struct Entry {
  int content[3] = {-1, -1, -1};
};

// Brings, their bytes and the stretches of one register choice per byte.
struct Choice {
  int64_t brings = 0, bringBytes = 0;
  std::vector<int> stretches;
};

// The brings and stretches of one register per byte, regs[p] for data[p].
Choice choiceOf(const std::vector<uint8_t>& data, const std::vector<int>& regs, const Entry& entry);

// Every (bytes, cycles) some code for data can have, using the registers of
// usable (0, 1, 2 for a, x, y), with calls of shortest..8 stores (0: none).
std::set<std::pair<int64_t, int64_t>> everyFigure(const std::vector<uint8_t>& data, const std::vector<int>& usable,
                                                  const Entry& entry, int shortest);

// The fewest bytes within budget, then the fewest cycles; {-1, -1} if none.
std::pair<int64_t, int64_t> bestWithin(const std::set<std::pair<int64_t, int64_t>>& figures, int64_t budget);
