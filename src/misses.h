// The fewest misses of a stream of values through a cache of k slots, from
// every position on and for any cache contents there, worked out once and
// exactly: what the fastest code costs from any point of a plan, since every
// bring costs the same cycles (docs/planners.md, "Level 7").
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
