// What the planners' dynamic programmes share (docs/planners.md, "One
// family"): register contents as state keys, what a state forgets, x and y
// taken as one, the register that holds a value, the margin by which one
// state drops another, a hash table of keys for building a layer, and the
// back links through which a plan is recovered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plan.h"

// Open addressing over 32-bit state keys, eight bytes a slot, so that a
// layer's table stays small enough for the nearest caches. A key with every
// bit set marks an empty slot: the users' keys never have it.
struct StateTable {
  struct Slot {
    uint32_t key;
    uint32_t value;
  };
  static constexpr uint32_t EMPTY = ~(uint32_t)0;
  std::vector<Slot> slots;
  size_t mask = 0;
  int shift = 32;

  void reset(size_t expected) {
    size_t capacity = 16;
    int bits = 4;
    while (capacity < 2 * expected) {
      capacity <<= 1;
      bits++;
    }
    // The storage only grows, so that a big layer now and then does not
    // mean a reallocation for every small one after it; each layer clears
    // and probes only the part its size needs.
    if (capacity > slots.size()) slots.resize(capacity);
    // Every byte 0xff: every key EMPTY.
    std::memset(slots.data(), 0xff, capacity * sizeof(Slot));
    mask = capacity - 1;
    shift = 32 - bits;
  }

  // The slot of key, or the empty slot where it belongs.
  Slot& find(uint32_t key, bool& found) {
    size_t h = (size_t)((uint32_t)(key * 0x9E3779B1u) >> shift);
    while (slots[h].key != EMPTY) {
      if (slots[h].key == key) {
        found = true;
        return slots[h];
      }
      h = (h + 1) & mask;
    }
    found = false;
    return slots[h];
  }

  void put(Slot& slot, uint32_t key, uint32_t value) {
    slot.key = key;
    slot.value = value;
  }
};

// The back links of the layers after bytes 0, 1, ..., in one array: for
// layer L, one link per state, indexing layer L - 1.
//
// Most of them soon lead nowhere: the cheapest ways into the states of a
// position go back through few states some dozens of positions earlier
// (on random bytes at level 7, through one state within a few hundred
// positions), and a state no later state comes from is off every plan
// still possible. trim() drops the links of those states and renumbers
// the rest, which leaves a long input about one link per position. The
// newest layer is never trimmed, so that the next layer's links, and
// those of a stretch computed again from a checkpoint, index it as
// computed.
class BackLinks {
 public:
  size_t layers() const { return start.size(); }
  size_t links() const { return backs.size(); }
  uint32_t at(size_t layer, uint32_t index) const { return backs[start[layer] + index]; }

  // One layer's links, each an index into the layer before shifted left by
  // three, with three bits of the caller's own below it.
  template <typename Entries>
  void push(const Entries& layer) {
    size_t at = backs.size();
    start.push_back(at);
    backs.resize(at + layer.size());
    for (size_t i = 0; i < layer.size(); i++) backs[at + i] = layer[i].back;
  }

  // Drops the links of states that no longer lead into the newest layer.
  void trim();

 private:
  std::vector<uint32_t> backs;
  std::vector<size_t> start;
  // Every state of the layers up to this one was, at the last trim, on a
  // way into the newest layer.
  size_t settled = 0;
  std::vector<uint32_t> renumber;
  std::vector<size_t> kept;

  size_t count(size_t layer) const {
    return (layer + 1 < start.size() ? start[layer + 1] : backs.size()) - start[layer];
  }
};

// A state of a layer with a single cost: its cost, its key, and its back
// link: the index of the state before in the layer before, shifted left by
// three, the register chosen (in that state's naming of x and y) shifted
// by one, and whether the new state was mirrored.
struct CostEntry {
  int64_t cost;
  uint32_t key;
  uint32_t back;
};

// Register content not known, or of no later use: a state forgets what no
// later write can use, so that states that differ only there are one.
constexpr uint32_t NO_CONTENT = 256;

// Where each value stops being worth holding, over a sequence of values
// (bytes, runs or writes): the last position where a holds it to use, and
// where x or y, which can also step to a neighbour, do. NO_CONTENT is of
// no use anywhere.
struct Liveness {
  int64_t lastForA[NO_CONTENT + 1];
  int64_t lastForXY[NO_CONTENT + 1];

  template <typename ValueAt>
  Liveness(size_t n, ValueAt valueAt) {
    for (int64_t& last : lastForA) last = -1;
    for (size_t p = 0; p < n; p++) lastForA[valueAt(p)] = (int64_t)p;
    for (int v = 0; v < 256; v++) {
      int64_t near = lastForA[(v + 1) & 255] > lastForA[(v + 255) & 255] ? lastForA[(v + 1) & 255]
                                                                          : lastForA[(v + 255) & 255];
      lastForXY[v] = lastForA[v] > near ? lastForA[v] : near;
    }
    lastForXY[NO_CONTENT] = -1;
  }
  explicit Liveness(const std::vector<uint8_t>& values)
      : Liveness(values.size(), [&](size_t p) { return values[p]; }) {}

  // Whether register r holding v is of no use from position `at` on.
  bool dead(int r, uint32_t v, int64_t at) const { return (r == 0 ? lastForA[v] : lastForXY[v]) < at; }
  // What a state keeps of that content there.
  uint32_t kept(int r, uint32_t v, int64_t at) const { return dead(r, v, at) ? NO_CONTENT : v; }
};

// Register contents as the planners key their states: 9 bits for each of
// a, x and y (0..255 a value, NO_CONTENT and up a mark of the planner's
// own).
inline uint32_t packContents(const int c[3]) {
  return (uint32_t)c[0] | (uint32_t)c[1] << 9 | (uint32_t)c[2] << 18;
}
inline uint32_t contentOf(uint32_t key, int r) { return key >> (9 * r) & 511; }
inline void unpackContents(uint32_t key, int c[3]) {
  for (int r = 0; r < 3; r++) c[r] = (int)contentOf(key, r);
}
inline uint32_t withContent(uint32_t key, int r, uint32_t v) {
  return (key & ~(511u << (9 * r))) | v << (9 * r);
}
// The same contents with x and y exchanged.
inline uint32_t mirroredContents(uint32_t key) {
  return contentOf(key, 0) | contentOf(key, 2) << 9 | contentOf(key, 1) << 18;
}

// With x and y both usable a state and its mirror image have the same
// ways on, so a planner keeps one of them. Either is exact; which one a
// planner keeps fixes its output, so each names its rule:
enum MirrorRule : uint8_t {
  SMALLER_KEY,   // the smaller key: the smaller content in y
  SMALLER_IN_X,  // the smaller content in x
};
// The key a planner keeps of key and its mirror image: with toX x or y (1
// or 2), the one with that register's content in x; else by the rule.
// flip says whether the mirror image was kept.
inline uint32_t canonicalKey(uint32_t key, MirrorRule rule, int toX, uint32_t& flip) {
  uint32_t other = mirroredContents(key);
  if (toX > 0) {
    flip = toX == 2;
  } else {
    flip = rule == SMALLER_KEY ? other < key : contentOf(key, 1) > contentOf(key, 2);
  }
  return flip ? other : key;
}

// The register whose content is d, or -1. Where one holds the value a
// write wants, storing from it is the only choice worth trying: a plan that
// brings the value into another register r instead can store from the
// holder and make that bring at r's next use, where it costs no more.
inline int holderOf(const uint32_t c[3], uint32_t d) {
  return c[0] == d ? 0 : c[1] == d ? 1 : c[2] == d ? 2 : -1;
}

// Whether x or y holding s steps to t (both known).
inline bool oneApart(uint32_t s, uint32_t t) {
  return s != NO_CONTENT && t != NO_CONTENT && s < 256 && t < 256 && (s == ((t + 1) & 255) || t == ((s + 1) & 255));
}

// What a state whose register r holds `content` can lose at most against
// one that differs from it in r alone, for any way on: nothing when the
// content is no longer known, else the load that brings r where the other
// has it at r's next use. (The levels' planner also takes a step where x
// or y hold values one apart; see brings.cpp.)
inline Cost dominanceMargin(uint32_t content) { return content == NO_CONTENT ? Cost{} : LOAD_COST; }

// The plan from the register chosen for each byte and whether the state
// after it was mirrored (x and y exchanged, as the planners store a state
// and its mirror image as one): the choices are named as in the mirrored
// states, so the mirrorings are undone from the start, and each bring
// follows from the contents. The registers start with entry (REG_UNKNOWN
// each by default), whose state was itself mirrored if entryMirrored.
Plan planFromChoices(const std::vector<uint8_t>& data, const std::vector<uint8_t>& chosen,
                     const std::vector<uint8_t>& flipped, const int* entry = nullptr, bool entryMirrored = false);
