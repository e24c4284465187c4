// Dynamic programming over the values, with the register contents as the
// state. Costs are one integer, bring bytes times 2^32 plus brings, which
// orders like the pair. The rules that keep the states few, all exact:
//
// - Values of no later use (for a: that value; for x and y: that value or
//   one next to it) are forgotten, and with x and y both usable a state and
//   its mirror image are one.
// - A register holding the value is the only choice considered. A plan
//   that brings the value into another register r instead can store from
//   the holder and bring r, at its next use, from its old content to what
//   that use wants: the same bring as here when it wants this value, else
//   one bring in place of two. Either way no more bytes and no more brings,
//   and r's content after that use is the same.
// - Dominance between states that differ in one register r (with x and y
//   interchangeable: that share a and one of x and y, in either place),
//   S's content s and T's t: S following T's choices pays more only at r's first use,
//   which costs S what bringing s to that value costs, at most one load
//   more than T pays if the value is t. If x or y holds s and t one apart,
//   S pays at most one step more: t is one step from s, and whatever is
//   one step from t costs T a step and S no more than a load. So S drops
//   T when cost(S) + margin <= cost(T). The cheapest state of each such
//   slice, the first in the layer among equally cheap ones, is the one
//   compared against, so no chain of drops comes back round and some kept
//   state always leads to an optimum.
// - A load into r from a state of such a slice that is not its cheapest:
//   every state of the slice loads into r the same next state, the
//   cheapest one for the least. Should the cheapest itself be dropped, the
//   state that drops it loads into r a next state at least as good.
//
// On random bytes, where nearly every value is a miss, about 570 states
// are left at each position with all three registers. Bounds on the bring
// bytes still to come do not help there: the states' costs lie within a
// few bytes of each other, while a lower bound from the fewest misses
// (one byte each at least) falls short of the true cost by about 0.8 byte
// for every value left.
//
// Back links, trimmed as the per-byte planner trims them, recover the plan;
// they come to about one per value on long inputs.
#include "brings.h"

#include <algorithm>

#include "layers.h"
#include "progress.h"

namespace {

// Register content not known, or of no later use.
constexpr uint32_t UNKNOWN = 256;
constexpr uint32_t FIELD = 511;
// No state (yet) in a slice.
constexpr uint32_t NONE = UINT32_MAX;

constexpr int64_t SHIFT = (int64_t)1 << 32;
constexpr int64_t LOAD = LOAD_COST.size * SHIFT + 1;
constexpr int64_t STEP = STEP_COST.size * SHIFT + 1;

// Three contents of 9 bits, a in the lowest; in a layer once pruned, above
// them, for each register whether the state is the cheapest of its slice
// without that register (see prune).
using Key = uint32_t;
constexpr int CHEAPEST = 27;

using Entry = CostEntry;

using Layer = std::vector<Entry>;

struct Planner {
  const std::vector<uint8_t>& values;
  int registers[3];
  int registerCount = 0;
  bool mirror;
  // The last position where a value is of use to a, and to x or y (-1:
  // none).
  int64_t lastForA[256];
  int64_t lastForXY[256];
  Table next, slices;
  // The cheapest state of each slice: first those indexed directly, then
  // one for each slice the hash table holds.
  struct Cheapest {
    int64_t cost;
    uint32_t index;
    Key key;
  };
  std::vector<Cheapest> cheapest;
  std::vector<uint32_t> sliceAt;
  // The directly indexed slices that a layer has used, to be emptied for
  // the next one.
  std::vector<uint32_t> touched;
  static constexpr size_t DIRECT = 9 * 257;
  Layer kept;

  Planner(const std::vector<uint8_t>& data, const bool useRegister[3]) : values(data) {
    for (int r = 0; r < 3; r++)
      if (useRegister[r]) registers[registerCount++] = r;
    mirror = useRegister[1] && useRegister[2];
    std::fill(lastForA, lastForA + 256, -1);
    for (size_t p = 0; p < data.size(); p++) lastForA[data[p]] = (int64_t)p;
    for (int v = 0; v < 256; v++)
      lastForXY[v] = std::max({lastForA[v], lastForA[(v + 1) & 255], lastForA[(v + 255) & 255]});
    cheapest.assign(DIRECT, {0, NONE, 0});
  }

  // Content c of register r as it stands before position q.
  uint32_t live(int r, uint32_t c, size_t q) const {
    if (c == UNKNOWN) return c;
    return (r == 0 ? lastForA[c] : lastForXY[c]) < (int64_t)q ? UNKNOWN : c;
  }

  void advance(size_t p, const Layer& from, Layer& to);
  uint32_t counterpart(Key s, Key t, int r) const;
  uint32_t sliceOf(Key key, int r, uint32_t d);
  void prune(Layer& layer, uint32_t d);
  int64_t margin(int r, uint32_t s, uint32_t t) const;
};

void Planner::advance(size_t p, const Layer& from, Layer& to) {
  uint32_t d = values[p];
  uint32_t up = (d + 255) & 255;  // x or y holding this increments to d
  uint32_t down = (d + 1) & 255;  // and this decrements to d
  Key stored[3];
  for (int r = 0; r < 3; r++) stored[r] = live(r, d, p + 1) << (9 * r);
  to.clear();
  next.reset(from.size() * registerCount);
  for (size_t i = 0; i < from.size(); i++) {
    Key key = from[i].key;
    Key kept = 0;
    int hitBy = -1;
    uint32_t c[3];
    for (int j = 0; j < 3; j++) {
      c[j] = contentOf(key, j);
      if (c[j] == d) hitBy = j;
      kept |= live(j, c[j], p + 1) << (9 * j);
    }
    const int* choices = hitBy >= 0 ? &hitBy : registers;
    int choiceCount = hitBy >= 0 ? 1 : registerCount;
    for (int ri = 0; ri < choiceCount; ri++) {
      int r = choices[ri];
      int64_t cost = from[i].cost;
      if (c[r] != d) {
        bool step = r != 0 && (c[r] == up || c[r] == down);
        // Every state of r's slice loads into r the same state: only the
        // cheapest one's load counts.
        if (!step && !(key >> (CHEAPEST + r) & 1)) continue;
        cost += step ? STEP : LOAD;
      }
      Key nextKey = (kept & ~(FIELD << (9 * r))) | stored[r];
      uint32_t flip = 0;
      if (mirror && mirroredContents(nextKey) < nextKey) {
        nextKey = mirroredContents(nextKey);
        flip = 1;
      }
      bool found;
      Table::Slot& slot = next.find(nextKey, found);
      uint32_t back = (uint32_t)i << 3 | (uint32_t)r << 1 | flip;
      if (!found) {
        next.put(slot, nextKey, (uint32_t)to.size());
        to.push_back({cost, nextKey, back});
      } else if (cost < to[slot.value].cost) {
        to[slot.value].cost = cost;
        to[slot.value].back = back;
      }
    }
  }
  prune(to, d);
}

int64_t Planner::margin(int r, uint32_t s, uint32_t t) const {
  if (t == UNKNOWN) return 0;
  bool apart1 = r != 0 && s != UNKNOWN && (s == ((t + 1) & 255) || s == ((t + 255) & 255));
  return apart1 ? STEP : LOAD;
}

// The slice of state i without register r's content: with x and y
// interchangeable, dropping one of them leaves the other's content,
// wherever it is, as if in y, so that states sharing one of x and y in
// either place meet. With d (byte p's value) in register h then, the slice
// is fixed by h, r and the third register's content, which index a small
// table directly; otherwise by the key with r's field all set, which no
// state has, in a hash table. Returns where the slice's cheapest state is
// kept in cheapest.
uint32_t Planner::sliceOf(Key key, int r, uint32_t d) {
  if (mirror && r != 0) {
    key = contentOf(key, 0) | contentOf(key, 3 - r) << 18;
    r = 1;
  }
  for (int h = 0; h < 3; h++) {
    if (h == r || contentOf(key, h) != d) continue;
    return (uint32_t)(h * 3 + r) * 257 + contentOf(key, 3 - h - r);
  }
  Key sliceKey = key | FIELD << (9 * r);
  bool found;
  Table::Slot& at = slices.find(sliceKey, found);
  if (!found) {
    slices.put(at, sliceKey, (uint32_t)cheapest.size());
    cheapest.push_back({0, NONE, 0});
  }
  return at.value;
}

// What s holds where t has the content register r of t: the same register
// unless x and y are interchangeable, when s may hold t's other one of
// them in r, and r's content in the other.
uint32_t Planner::counterpart(Key s, Key t, int r) const {
  if (!mirror || r == 0) return contentOf(s, r);
  uint32_t shared = contentOf(t, 3 - r);
  return contentOf(s, 1) == shared ? contentOf(s, 2) : contentOf(s, 1);
}

void Planner::prune(Layer& layer, uint32_t d) {
  size_t n = layer.size();
  size_t masks = (size_t)registerCount;
  size_t withoutD = 0;
  for (const Entry& e : layer) withoutD += contentOf(e.key, 0) != d && contentOf(e.key, 1) != d && contentOf(e.key, 2) != d;
  slices.reset(withoutD * masks);
  sliceAt.resize(n * masks);
  // First the cheapest state of every slice, the first in the layer among
  // equally cheap ones; the slice without the register that holds d has
  // only the state itself. Then every state against the cheapest of each
  // of its slices.
  for (size_t i = 0; i < n; i++) {
    for (size_t m = 0; m < masks; m++) {
      int r = registers[m];
      if (contentOf(layer[i].key, r) == d) continue;
      uint32_t slice = sliceOf(layer[i].key, r, d);
      Cheapest& c = cheapest[slice];
      if (c.index == NONE) touched.push_back(slice);
      if (c.index == NONE || layer[i].cost < c.cost) c = {layer[i].cost, (uint32_t)i, layer[i].key};
      sliceAt[i * masks + m] = slice;
    }
  }
  for (size_t i = 0; i < n; i++) {
    const Entry t = layer[i];
    bool dominated = false;
    for (size_t m = 0; m < masks && !dominated; m++) {
      int r = registers[m];
      if (contentOf(t.key, r) == d) continue;
      const Cheapest& s = cheapest[sliceAt[i * masks + m]];
      if (s.index == i) continue;
      dominated = s.cost + margin(r, counterpart(s.key, t.key, r), contentOf(t.key, r)) <= t.cost;
    }
    if (dominated) continue;
    // Which of its slices it is the cheapest of (that without the register
    // holding d has the state alone).
    Key first = 0;
    for (size_t m = 0; m < masks; m++) {
      int r = registers[m];
      first |= (Key)(contentOf(t.key, r) == d || cheapest[sliceAt[i * masks + m]].index == i) << (CHEAPEST + r);
    }
    kept.push_back({t.cost, t.key | first, t.back});
  }
  for (uint32_t slice : touched) cheapest[slice].index = NONE;
  touched.clear();
  cheapest.resize(DIRECT);
  layer.swap(kept);
  kept.clear();
}

}  // namespace

Plan planFewestBringBytes(const std::vector<uint8_t>& values, const bool useRegister[3]) {
  size_t n = values.size();
  if (n == 0) return {};
  Planner planner(values, useRegister);
  // Trimmed each time the links have doubled since the last trim.
  const size_t TRIM_BATCH = (size_t)1 << 16;
  BackLinks record;
  size_t trimAt = TRIM_BATCH;
  Layer current, next;
  current.push_back({0, UNKNOWN | UNKNOWN << 9 | UNKNOWN << 18 | 7u << CHEAPEST, 0});
  for (size_t p = 0; p < n; p++) {
    if (p % PROGRESS_INTERVAL == 0) reportProgress(p, n);
    planner.advance(p, current, next);
    std::swap(current, next);
    if (record.links() + current.size() > trimAt) {
      record.trim();
      trimAt = std::max(TRIM_BATCH, 2 * record.links());
    }
    record.push(current);
  }
  reportProgress(n, n);

  // After the last value nothing is of use, so one state is left.
  std::vector<uint8_t> chosen(n), flipped(n);
  uint32_t index = 0;
  for (size_t p = n; p > 0; p--) {
    uint32_t back = record.at(p - 1, index);
    chosen[p - 1] = (uint8_t)(back >> 1 & 3);
    flipped[p - 1] = (uint8_t)(back & 1);
    index = back >> 3;
  }
  return planFromChoices(values, chosen, flipped);
}
