// The fewest misses of a stream of values through a cache of k slots, from
// every position on and for any cache contents there, worked out once and
// exactly. Bringing a value into a register is such a miss, and every bring
// costs the same cycles, so this is what the fastest code costs from any
// point of a plan: the exact planner at level 7 and the budget search keep
// only states that can still make it.
//
// Paging as interval selection: a hit at position j on the value of byte i,
// the last earlier byte of that value, means holding it over the positions
// i + 1 .. j - 1 in between. At each position the cache holds the byte
// being stored and the values held over it, so a set of such intervals is
// a plan exactly when no position lies inside more than k - 1 of them (k
// slots), and the misses are the bytes minus the intervals chosen. What the
// contents at q add are intervals q .. e - 1 of their values, e being each
// one's next use at or after q. The most intervals fitting k - 1 deep is
// found greedily, taking them shortest-reach first in one direction (here:
// latest start first, the mirror of the textbook earliest end first).
// Taken so, the intervals that start at q or later come first and do not
// depend on the contents; the contents' intervals, all starting before
// every other, come last, shortest first. So the misses from q on are
// base[q] - hits(contents), where base[q] counts the misses with nothing
// useful held, and the j-th shortest content interval (next use e_j, in
// ascending order) is taken as well exactly when for each i <= j the
// earlier ones overlap it little enough:
//   e_i <= reach[q][k - 1 - j + i],
// reach[q][m] being the first position at or after q that m intervals of
// the greedy choice already cover (reach[q][0] = q: nothing may be held
// across a position that is full).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class MissTable {
 public:
  static constexpr uint32_t NEVER = UINT32_MAX;

  // slots: 1 to 3.
  MissTable(const uint8_t* data, size_t n, int slots);

  int64_t fewestMisses() const { return base[0]; }

  // With the fewest misses from q on being baseAt(q) - hits: whether the
  // slots whose next uses, ascending, are e (NEVER for none) add j hits or
  // more. The reach only grows with the depth, so j hits fitting means
  // that fewer do too.
  int64_t baseAt(size_t q) const { return base[q]; }
  const uint32_t* reachAt(size_t q) const { return &reach[q * k]; }
  static bool hitsAtLeast(const uint32_t* reach, int k, const uint32_t* e, int j) {
    bool fits = true;
    for (int i = 1; i <= j; i++) fits &= e[i - 1] <= reach[k - 1 - j + i];
    return fits;
  }
  // The fewest misses from q on with contents whose next uses are e, in
  // any order (NEVER for none; the slots beyond k hold nothing). Slots
  // with the same next use hold the same value, and count as one.
  int64_t fewestFrom(size_t q, const uint32_t* e) const;

  size_t n;
  int k;
  std::vector<uint32_t> nextSame;  // next position of the same value
  uint32_t first[256];             // first position of each value

 private:
  // Range add and range maximum over positions, without pushing down:
  // top[node] is add[node] plus the larger top of its children.
  size_t size;
  std::vector<uint8_t> add, top;
  std::vector<int64_t> base;
  std::vector<uint32_t> reach;

  void addIn(size_t node, size_t lo, size_t hi, size_t l, size_t r);
  int maxIn(size_t node, size_t lo, size_t hi, size_t l, size_t r) const;
  // The first position at or after from covered at least need deep, or n.
  uint32_t firstAtLeast(size_t node, size_t lo, size_t hi, size_t from, int need) const;
};
