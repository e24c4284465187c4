// The fewest bring bytes, then brings, for one value per run: a dynamic
// programme over the values, its states kept in a pool across positions
// and dropped by the dominance of a slice (docs/planners.md, "The levels
// that fold").
#include "fewest_bring_bytes.h"

#include <algorithm>

#include "fold.h"
#include "states.h"
#include "progress.h"

namespace {

constexpr uint32_t FIELD = 511;
// No state, slice, record or next state.
constexpr uint32_t NONE = UINT32_MAX;

constexpr int64_t SHIFT = (int64_t)1 << 32;
constexpr int64_t LOAD = LOAD_COST.size * SHIFT + 1;
constexpr int64_t STEP = STEP_COST.size * SHIFT + 1;

// Three contents of 9 bits, a in the lowest; in a layer once pruned, above
// them, for each register whether the state is the cheapest of its slice
// without that register (see prune).
using Key = uint32_t;
constexpr int CHEAPEST = 27;
// The register holding the value just stored, in a record: none (it is of
// no later use).
constexpr uint8_t NO_HOLDER = 3;

// How each state was made, for recovering the plan.
struct Record {
  uint64_t position;  // of the value whose storing made the state
  uint32_t prev;      // the record of the state it was made from
  uint32_t refs;      // states and records that lead back to it
  uint8_t reg;        // the register the value went into, in prev's naming
  uint8_t flip;       // whether the new state is stored mirrored
  uint8_t holder;     // the register holding the value, in its own naming
};

// A slot of items for a new item: one given back earlier, else one more.
template <typename T>
uint32_t takeSlot(std::vector<T>& items, std::vector<uint32_t>& unused) {
  if (unused.empty()) {
    items.emplace_back();
    return (uint32_t)items.size() - 1;
  }
  uint32_t slot = unused.back();
  unused.pop_back();
  return slot;
}

class Records {
 public:
  uint32_t make(uint32_t prev, uint64_t position, int reg, uint32_t flip, int holder) {
    uint32_t id = takeSlot(all, unused);
    all[id] = {position, prev, 1, (uint8_t)reg, (uint8_t)flip, (uint8_t)holder};
    if (prev != NONE) all[prev].refs++;
    return id;
  }
  // Drops one reference, and whatever nothing leads back to any more.
  void release(uint32_t id) {
    while (id != NONE && --all[id].refs == 0) {
      unused.push_back(id);
      id = all[id].prev;
    }
  }
  const Record& operator[](uint32_t id) const { return all[id]; }

 private:
  std::vector<Record> all;
  std::vector<uint32_t> unused;
};

// The plan from the record of the state after the last value: positions
// since a record's own are those its state lived on through, loading each
// value into its holder.
Plan planFromRecords(const std::vector<uint8_t>& values, const Records& records, uint32_t last) {
  size_t n = values.size();
  std::vector<uint8_t> chosen(n), flipped(n);
  uint32_t at = last;
  for (size_t q = n; q-- > 0;) {
    const Record& r = records[at];
    if (r.position == q) {
      chosen[q] = r.reg;
      flipped[q] = r.flip;
      at = r.prev;
    } else {
      chosen[q] = r.holder;
      flipped[q] = 0;
    }
  }
  return planFromChoices(values, chosen, flipped);
}

// A state of a layer: its cost and key, the state of the layer before it
// came from (back: its index shifted left by three, the register chosen in
// its naming shifted by one, and whether this state is stored mirrored),
// and its record once the layer is done.
struct Entry {
  int64_t cost;
  Key key;
  uint32_t back;
  uint32_t record;
};

// A layer's states in storage that only grows, so that writing a state is
// a store and nothing else.
struct Layer {
  std::vector<Entry> entries;
  size_t count = 0;
  size_t size() const { return count; }
  Entry& operator[](size_t i) { return entries[i]; }
  const Entry& operator[](size_t i) const { return entries[i]; }
  Entry* room(size_t n) {
    if (entries.size() < n) entries.resize(std::max(n, 2 * entries.size()));
    return entries.data();
  }
};

// A slice of a layer: its cheapest state.
struct Cheapest {
  int64_t cost;
  uint32_t index;
  Key key;
};

constexpr Cheapest EMPTY_CHEAPEST = {INT64_MAX, NONE, 0};

// The pool: the states of the newest position with all three registers,
// kept across positions. A state holding the value just stored in x or y
// is stored with it in x; one holding it in a, as any state, with the
// contents of x and y in the order of the smaller key. Costs are kept
// apart for states holding the value in a and in x, so that states that
// live on are not touched: a state's cost is its base plus the offset of
// its holder.
//
// Slices, each of states holding the value in the same register: family
// A, those holding it in a, by one content of x or y (the slice is the
// states with that content in one of them, the other varying); XA, those
// holding it in x, by the content of y (a varies); XY, those holding it in
// x, by the content of a (y varies). A slice keeps, for each state in it,
// what comparing states needs: its base and the varying content.
class Pool {
 public:
  enum Family { A, XA, XY };

  explicit Pool(Records& r) : records(r), slices(3 * 257) {}

  // Takes the states of a pruned layer whose every state holds d, and
  // their records.
  void fill(const Layer& layer, uint32_t d);
  // Gives its states back as a layer, marked with the slices they are the
  // cheapest of, records and all, and is left empty.
  void drain(Layer& layer, uint32_t d);
  // From the states after value d to those after value e at position p,
  // where no content falls out of use and all keep theirs.
  void advance(uint32_t d, uint32_t e, uint64_t p);

 private:
  struct State {
    int64_t base;
    uint64_t seq;
    uint32_t record;
    uint32_t c[3];    // contents; that of the holder is the newest value, not kept
    uint8_t holder;   // 0 (a) or 1 (x); NO_HOLDER once dropped
    uint8_t count;    // slices it is in: 1, or 2
    uint8_t vary[2];  // the register each of those slices leaves out
    uint32_t slice[2];
    uint32_t at[2];   // its place among each one's members
    bool hit;
  };
  struct Member {
    int64_t base;
    uint64_t seq;  // the order states were made in
    uint32_t state;
    uint32_t content;  // of the register the slice leaves out
  };
  struct Slice {
    std::vector<Member> members;
    uint32_t cheapest = NONE;  // its place among the members
    uint32_t liveAt = NONE;
    // The best way into the state that the next value in the register the
    // slice leaves out makes: cost, from which state, into which register.
    int64_t offer = INT64_MAX;
    uint32_t source = NONE;
    uint8_t reg = 0;
  };
  // A state to be made at this position.
  struct NewState {
    uint32_t c[3];
    uint8_t holder;
    int64_t cost;
    uint32_t record;
  };

  Records& records;
  std::vector<State> states;
  std::vector<uint32_t> unusedStates;
  size_t stateCount = 0;
  std::vector<Slice> slices;
  std::vector<uint32_t> liveSlices;
  std::vector<uint32_t> offered;
  std::vector<uint32_t> hits;
  std::vector<NewState> made;
  int64_t offset[2] = {0, 0};
  uint64_t seq = 0;

  static uint32_t partOf(Family f, uint32_t w) { return (uint32_t)f * 257 + w; }
  static uint32_t fixedOf(uint32_t slice) { return slice % 257; }
  int64_t cost(const State& s) const { return s.base + offset[s.holder]; }
  // The order among states of a slice: the cheaper first, then the one
  // made first. It never changes while both live, so that no chain of
  // drops comes back round; and a new state ties no existing one.
  static bool before(const Member& m, const Member& n) {
    return m.base != n.base ? m.base < n.base : m.seq < n.seq;
  }
  int membership(uint32_t i, uint32_t slice) const { return states[i].slice[0] == slice ? 0 : 1; }
  // What the cheapest state s of a slice can pay more than t for any
  // continuation: both share the slice, so only the content of the
  // register it leaves out differs.
  static int64_t margin(const Member& s, const Member& t, uint32_t slice) {
    if (t.content == NO_CONTENT) return 0;
    bool steps = slice / 257 != XA && oneApart(s.content, t.content);
    return steps ? STEP : LOAD;
  }

  uint32_t add(const uint32_t c[3], int holder, int64_t actual, uint32_t record);
  void join(uint32_t i, int k);
  void leave(uint32_t i, int k);
  void remove(uint32_t i);
  void cheapestAgain(Slice& slice);
  void place(uint32_t i);
  void offer(uint32_t slice, int64_t cost, uint32_t source, int reg);
};

// Adds a state, outside any slice.
uint32_t Pool::add(const uint32_t c[3], int holder, int64_t actual, uint32_t record) {
  uint32_t i = takeSlot(states, unusedStates);
  stateCount++;
  State& s = states[i];
  s.base = actual - offset[holder];
  s.seq = seq++;
  s.record = record;
  std::copy(c, c + 3, s.c);
  s.holder = (uint8_t)holder;
  s.hit = false;
  if (holder == 0) {
    // Which of x and y holds a content does not matter to a slice of A;
    // with both unknown, leaving out either is the same slice.
    s.count = c[1] == c[2] ? 1 : 2;
    s.vary[0] = 1;
    s.slice[0] = partOf(A, c[2]);
    s.vary[1] = 2;
    s.slice[1] = partOf(A, c[1]);
  } else {
    s.count = 2;
    s.vary[0] = 0;
    s.slice[0] = partOf(XA, c[2]);
    s.vary[1] = 2;
    s.slice[1] = partOf(XY, c[0]);
  }
  return i;
}

void Pool::join(uint32_t i, int k) {
  State& s = states[i];
  uint32_t id = s.slice[k];
  Slice& slice = slices[id];
  s.at[k] = (uint32_t)slice.members.size();
  slice.members.push_back({s.base, s.seq, i, s.c[s.vary[k]]});
  if (slice.cheapest == NONE) {
    slice.cheapest = s.at[k];
    slice.liveAt = (uint32_t)liveSlices.size();
    liveSlices.push_back(id);
  } else if (before(slice.members.back(), slice.members[slice.cheapest])) {
    slice.cheapest = s.at[k];
  }
}

void Pool::leave(uint32_t i, int k) {
  uint32_t id = states[i].slice[k];
  Slice& slice = slices[id];
  uint32_t at = states[i].at[k];
  uint32_t last = (uint32_t)slice.members.size() - 1;
  if (at != last) {
    slice.members[at] = slice.members[last];
    uint32_t moved = slice.members[at].state;
    states[moved].at[membership(moved, id)] = at;
  }
  slice.members.pop_back();
  if (slice.members.empty()) {
    slice.cheapest = NONE;
    uint32_t other = liveSlices.back();
    liveSlices[slice.liveAt] = other;
    slices[other].liveAt = slice.liveAt;
    liveSlices.pop_back();
    slice.liveAt = NONE;
  } else if (slice.cheapest == at) {
    cheapestAgain(slice);
  } else if (slice.cheapest == last) {
    slice.cheapest = at;
  }
}

void Pool::cheapestAgain(Slice& slice) {
  uint32_t best = 0;
  for (uint32_t m = 1; m < slice.members.size(); m++)
    if (before(slice.members[m], slice.members[best])) best = m;
  slice.cheapest = best;
}

void Pool::remove(uint32_t i) {
  for (int k = states[i].count; k-- > 0;) leave(i, k);
  states[i].holder = NO_HOLDER;
  records.release(states[i].record);
  unusedStates.push_back(i);
  stateCount--;
}

// Puts a new state in its slices, comparing it with their cheapest: it is
// dropped, or drops every other state of a slice it is the cheapest of
// that it beats by more than the difference can cost.
void Pool::place(uint32_t i) {
  for (int k = 0; k < states[i].count; k++) {
    const State& s = states[i];
    uint32_t id = s.slice[k];
    Slice& slice = slices[id];
    Member mine = {s.base, s.seq, i, s.c[s.vary[k]]};
    if (slice.cheapest != NONE && !before(mine, slice.members[slice.cheapest])) {
      const Member& best = slice.members[slice.cheapest];
      if (best.base + margin(best, mine, id) <= mine.base) {
        for (int j = k; j-- > 0;) leave(i, j);
        states[i].holder = NO_HOLDER;
        records.release(s.record);
        unusedStates.push_back(i);
        stateCount--;
        return;
      }
      join(i, k);
      continue;
    }
    join(i, k);
    // The cheapest now: every other state of the slice against it.
    for (size_t m = slice.members.size(); m-- > 0;) {
      if (m >= slice.members.size()) continue;
      const Member& t = slice.members[m];
      if (t.state != i && mine.base + margin(mine, t, id) <= t.base) remove(t.state);
    }
  }
}

void Pool::offer(uint32_t id, int64_t cost, uint32_t source, int reg) {
  Slice& slice = slices[id];
  if (slice.source == NONE) offered.push_back(id);
  if (slice.source == NONE || cost < slice.offer) {
    slice.offer = cost;
    slice.source = source;
    slice.reg = (uint8_t)reg;
  }
}

void Pool::fill(const Layer& layer, uint32_t d) {
  offset[0] = offset[1] = 0;
  for (size_t i = 0; i < layer.size(); i++) {
    uint32_t c[3] = {contentOf(layer[i].key, 0), contentOf(layer[i].key, 1), contentOf(layer[i].key, 2)};
    // Stored with the holder in a or x.
    uint32_t s = add(c, c[0] == d ? 0 : 1, layer[i].cost, layer[i].record);
    for (int k = 0; k < states[s].count; k++) join(s, k);
  }
}

void Pool::drain(Layer& layer, uint32_t d) {
  Entry* out = layer.room(stateCount);
  size_t count = 0;
  for (uint32_t i = 0; i < states.size(); i++) {
    State& s = states[i];
    if (s.holder == NO_HOLDER) continue;
    int c[3] = {(int)s.c[0], (int)s.c[1], (int)s.c[2]};
    c[s.holder] = (int)d;
    Key bits = (Key)1 << (CHEAPEST + s.holder);
    for (int k = 0; k < s.count; k++)
      if (slices[s.slice[k]].cheapest == s.at[k]) bits |= (Key)1 << (CHEAPEST + s.vary[k]);
    // Both registers that hold nothing known leave the same slice.
    if (s.count == 1 && (bits >> (CHEAPEST + 1) & 1)) bits |= (Key)1 << (CHEAPEST + 2);
    out[count++] = {cost(s), packContents(c) | bits, 0, s.record};
  }
  layer.count = count;
  for (uint32_t id : liveSlices) {
    slices[id].members.clear();
    slices[id].cheapest = NONE;
    slices[id].liveAt = NONE;
  }
  liveSlices.clear();
  states.clear();
  unusedStates.clear();
  stateCount = 0;
}

void Pool::advance(uint32_t d, uint32_t e, uint64_t p) {
  // The ways into the states this value makes, each the state that storing
  // it from the register a slice leaves out makes from that slice: first
  // the states holding e (which store it from there and nothing else; they
  // are those of the slices fixed by e), then steps to it from x or y,
  // then loads from the cheapest of each slice.
  for (Family f : {A, XA, XY}) {
    for (const Member& m : slices[partOf(f, e)].members) {
      State& s = states[m.state];
      s.hit = true;
      hits.push_back(m.state);
      int k = membership(m.state, partOf(f, e)) ^ 1;
      offer(s.slice[k], cost(s), m.state, s.vary[k]);
    }
  }
  for (uint32_t v : {(e + 255) & 255, (e + 1) & 255}) {
    for (Family f : {A, XA}) {
      for (const Member& m : slices[partOf(f, v)].members) {
        const State& s = states[m.state];
        if (s.hit) continue;
        int k = membership(m.state, partOf(f, v)) ^ 1;
        offer(s.slice[k], cost(s) + STEP, m.state, s.vary[k]);
      }
    }
  }
  for (uint32_t id : liveSlices) {
    if (fixedOf(id) == e) continue;
    const Slice& slice = slices[id];
    const Member& best = slice.members[slice.cheapest];
    if (best.content == e) continue;
    const State& s = states[best.state];
    offer(id, cost(s) + LOAD, best.state, s.vary[membership(best.state, id)]);
  }
  // The states they make, each with its record, before any state goes.
  for (uint32_t id : offered) {
    Slice& slice = slices[id];
    const State& from = states[slice.source];
    NewState m;
    uint32_t flip;
    int reg = slice.reg;
    if (from.holder == 0) {
      // e into x or y: it holds e, so it goes to x.
      m = {{d, e, from.c[3 - reg]}, 1, slice.offer, 0};
      flip = reg == 2;
    } else if (reg == 0) {
      // e into a: x and y in the order of the smaller key.
      uint32_t o = from.c[2];
      flip = o > d;
      m = {{e, flip ? o : d, flip ? d : o}, 0, slice.offer, 0};
    } else {
      // e into y: it goes to x.
      m = {{from.c[0], e, d}, 1, slice.offer, 0};
      flip = 1;
    }
    m.record = records.make(from.record, p, reg, flip, m.holder);
    made.push_back(m);
    slice.source = NONE;
    slice.offer = INT64_MAX;
  }
  offered.clear();
  for (uint32_t t : hits) remove(t);
  hits.clear();
  // Every other state lives on: the value into its holder.
  offset[0] += LOAD;
  offset[1] += oneApart(d, e) ? STEP : LOAD;
  for (const NewState& m : made) place(add(m.c, m.holder, m.cost, m.record));
  made.clear();
}

// USE: bit r set when register r (a, x, y) may be used.
template <unsigned USE>
struct Planner {
  static constexpr bool usable(int r) { return (USE >> r & 1) != 0; }
  static constexpr bool MIRROR = usable(1) && usable(2);
  static constexpr int COUNT = (int)usable(0) + (int)usable(1) + (int)usable(2);

  const std::vector<uint8_t>& values;
  Records& records;
  Liveness liveness;
  StateTable next, hashed;
  // The cheapest state of each slice: first those indexed directly, then
  // one for each slice the hash table holds.
  std::vector<Cheapest> cheapest;
  // Each state's slice without each register.
  std::vector<uint32_t> sliceAt;
  // The directly indexed slices that a layer has used, to be emptied for
  // the next one.
  std::vector<uint32_t> touched;
  static constexpr size_t DIRECT = 9 * 257;

  Planner(const std::vector<uint8_t>& data, Records& r) : values(data), records(r), liveness(data) {
    cheapest.assign(DIRECT, EMPTY_CHEAPEST);
    touched.reserve(DIRECT);
  }

  // Content c of register r as it stands before position q.
  uint32_t live(int r, uint32_t c, int64_t q) const { return liveness.kept(r, c, q); }

  // Whether every value of use before position p is still of use after
  // it, the value at p included: then no content falls out of use there
  // and every state holds that value.
  bool keepsAll(size_t p) const {
    int64_t at = (int64_t)p;
    uint32_t v = values[p];
    return liveness.lastForA[v] > at && liveness.lastForXY[(v + 1) & 255] > at &&
           liveness.lastForXY[(v + 255) & 255] > at;
  }

  // The key of contents into whose register r a value was just brought,
  // held there unless holds is false: with x and y interchangeable, a
  // value held in x or y goes to x, and otherwise the smaller of the key
  // and its mirror image is taken. flip says whether it was mirrored.
  static Key canonical(Key key, int r, bool holds, uint32_t& flip) {
    flip = 0;
    return MIRROR ? canonicalKey(key, SMALLER_KEY, holds ? r : 0, flip) : key;
  }

  void advance(size_t p, const Layer& from, Layer& to);
  void findCheapest(const Layer& layer, uint32_t d);
  void prune(Layer& layer, uint32_t d);
  uint32_t hashedSlice(Key key, int r);
  void record(Layer& layer, const Layer& from, uint32_t d, uint64_t p);
};

// The states after value p from those before it: every state's next
// states, through a hash table, as forgetting contents may make any two of
// them one.
template <unsigned USE>
void Planner<USE>::advance(size_t p, const Layer& from, Layer& to) {
  uint32_t d = values[p];
  uint32_t up = (d + 255) & 255;  // x or y holding this increments to d
  uint32_t down = (d + 1) & 255;  // and this decrements to d
  int64_t q = (int64_t)p + 1;
  Key stored[3];
  for (int r = 0; r < 3; r++) stored[r] = live(r, d, q) << (9 * r);
  size_t n = from.size();
  next.reset(n * COUNT);
  Entry* out = to.room(n * COUNT);
  uint32_t count = 0;
  auto offer = [&](uint32_t i, int r, Key kept, int64_t cost) {
    uint32_t flip;
    Key nextKey = canonical((kept & ~(FIELD << (9 * r))) | stored[r], r, stored[r] != NO_CONTENT << (9 * r), flip);
    bool found;
    StateTable::Slot& slot = next.find(nextKey, found);
    uint32_t back = i << 3 | (uint32_t)r << 1 | flip;
    if (!found) {
      next.put(slot, nextKey, count);
      out[count++] = {cost, nextKey, back, NONE};
    } else if (cost < out[slot.value].cost) {
      out[slot.value].cost = cost;
      out[slot.value].back = back;
    }
  };
  for (uint32_t i = 0; i < n; i++) {
    Key key = from[i].key;
    int64_t cost = from[i].cost;
    uint32_t c[3];
    Key kept = 0;
    for (int j = 0; j < 3; j++) {
      c[j] = contentOf(key, j);
      kept |= live(j, c[j], q) << (9 * j);
    }
    if (usable(0) && c[0] == d) {
      offer(i, 0, kept, cost);
    } else if (usable(1) && c[1] == d) {
      offer(i, 1, kept, cost);
    } else if (usable(2) && c[2] == d) {
      offer(i, 2, kept, cost);
    } else {
      for (int r = 0; r < 3; r++) {
        if (!usable(r)) continue;
        bool step = r != 0 && (c[r] == up || c[r] == down);
        // Every state of r's slice loads into r the same state: only the
        // cheapest one's load counts.
        if (!step && !(key >> (CHEAPEST + r) & 1)) continue;
        offer(i, r, kept, cost + (step ? STEP : LOAD));
      }
    }
  }
  to.count = count;
}

// A slice of states that hold d in no register, by the key with r's field
// all set, which no state has, in a hash table. Returns its index.
template <unsigned USE>
uint32_t Planner<USE>::hashedSlice(Key key, int r) {
  Key sliceKey = key | FIELD << (9 * r);
  bool found;
  StateTable::Slot& at = hashed.find(sliceKey, found);
  if (!found) {
    hashed.put(at, sliceKey, (uint32_t)cheapest.size());
    cheapest.push_back(EMPTY_CHEAPEST);
  }
  return at.value;
}

// Each state's slices and each slice's cheapest state, the first in the
// layer among equally cheap ones. The slice of a state without register
// r's content: with x and y interchangeable, dropping one of them leaves
// the other's content, wherever it is, as if in y, so that states sharing
// one of x and y in either place meet. With d (the value just stored) in
// register h, the slice is fixed by h, r and the third register's content,
// which index a small table directly; otherwise it is hashed. The slice
// without h itself holds the state alone, and is not kept.
template <unsigned USE>
void Planner<USE>::findCheapest(const Layer& layer, uint32_t d) {
  size_t n = layer.size();
  sliceAt.resize(n * 3);
  bool hashing = false;
  for (uint32_t i = 0; i < n; i++) {
    Key key = layer[i].key;
    int64_t cost = layer[i].cost;
    uint32_t c[3] = {contentOf(key, 0), contentOf(key, 1), contentOf(key, 2)};
    int h = c[0] == d ? 0 : c[1] == d ? 1 : c[2] == d ? 2 : -1;
    for (int r = 0; r < 3; r++) {
      if (!usable(r) || r == h) continue;
      uint32_t slice;
      if (h < 0) {
        if (!hashing) {
          hashed.reset(n * COUNT);
          hashing = true;
        }
        Key sliceKey = key;
        int field = r;
        if (MIRROR && r != 0) {
          sliceKey = c[0] | c[3 - r] << 18;
          field = 1;
        }
        slice = hashedSlice(sliceKey, field);
      } else if (r == 0) {
        slice = (uint32_t)(h * 3) * 257 + c[3 - h];
      } else if (MIRROR) {
        // r's partner among x and y is 3 - r: it holds d, or a does.
        slice = h == 0 ? 257 + c[3 - r] : 7 * 257 + c[0];
      } else {
        slice = (uint32_t)(h * 3 + r) * 257 + c[(3 - h - r) & 3];
      }
      sliceAt[i * 3 + r] = slice;
      Cheapest& s = cheapest[slice];
      if (s.index == NONE && slice < DIRECT) touched.push_back(slice);
      if (cost < s.cost) s = {cost, i, key};
    }
  }
}

// Drops the states that the cheapest of one of their slices beats by more
// than the difference can cost, keeping the rest in place with the marks
// of which slices they are the cheapest of.
template <unsigned USE>
void Planner<USE>::prune(Layer& layer, uint32_t d) {
  size_t n = layer.size();
  uint32_t keptCount = 0;
  for (uint32_t i = 0; i < n; i++) {
    const Entry t = layer[i];
    uint32_t c[3] = {contentOf(t.key, 0), contentOf(t.key, 1), contentOf(t.key, 2)};
    bool dominated = false;
    Key first = 0;
    for (int r = 0; r < 3; r++) {
      if (!usable(r)) continue;
      if (c[r] == d) {
        first |= (Key)1 << (CHEAPEST + r);
        continue;
      }
      const Cheapest& s = cheapest[sliceAt[i * 3 + r]];
      bool self = s.index == i;
      first |= (Key)self << (CHEAPEST + r);
      if (self) continue;
      // What s holds where t has r's content: the same register unless x
      // and y are interchangeable, when s may hold t's other one of them
      // in r, and r's content in the other.
      uint32_t theirs = contentOf(s.key, r);
      if (MIRROR && r != 0) {
        uint32_t one = contentOf(s.key, 1), two = contentOf(s.key, 2);
        theirs = one == c[3 - r] ? two : one;
      }
      // S pays at most a step more where x or y holds a content one apart,
      // else a load; nothing where t's content is of no use.
      int64_t margin = c[r] == NO_CONTENT ? 0 : r != 0 && oneApart(theirs, c[r]) ? STEP : LOAD;
      dominated |= s.cost + margin <= t.cost;
    }
    if (dominated) continue;
    Entry& kept = layer[keptCount++];
    kept = t;
    kept.key = t.key | first;
  }
  layer.count = keptCount;
  for (uint32_t slice : touched) cheapest[slice] = EMPTY_CHEAPEST;
  touched.clear();
  cheapest.resize(DIRECT);
}

// Each kept state's record, from the state it came from, whose layer then
// gives its own up.
template <unsigned USE>
void Planner<USE>::record(Layer& layer, const Layer& from, uint32_t d, uint64_t p) {
  for (size_t i = 0; i < layer.size(); i++) {
    Entry& e = layer[i];
    int r = (int)(e.back >> 1 & 3);
    int holder = NO_HOLDER;
    for (int j = 0; j < 3; j++)
      if (contentOf(e.key, j) == d) holder = j;
    e.record = records.make(from[e.back >> 3].record, p, r, e.back & 1, holder);
  }
  for (size_t i = 0; i < from.size(); i++) records.release(from[i].record);
}

template <unsigned USE>
Plan plan(const std::vector<uint8_t>& values) {
  size_t n = values.size();
  Records records;
  Planner<USE> planner(values, records);
  Pool pool(records);
  bool pooled = false;
  Layer current, next;
  current.room(1)[0] = {0, NO_CONTENT | NO_CONTENT << 9 | NO_CONTENT << 18 | 7u << CHEAPEST, 0,
                        records.make(NONE, UINT64_MAX, 0, 0, NO_HOLDER)};
  current.count = 1;
  for (size_t p = 0; p < n; p++) {
    if (p % PROGRESS_INTERVAL == 0) reportProgress(p, n);
    uint32_t d = values[p];
    // With all three registers, from one position where no content falls
    // out of use and every state holds the value to the next such one, in
    // the pool.
    bool calm = USE == 7 && p > 0 && planner.keepsAll(p - 1) && planner.keepsAll(p);
    if (calm) {
      if (!pooled) {
        pool.fill(current, values[p - 1]);
        pooled = true;
      }
      pool.advance(values[p - 1], d, p);
      continue;
    }
    if (pooled) {
      pool.drain(current, values[p - 1]);
      pooled = false;
    }
    planner.advance(p, current, next);
    planner.findCheapest(next, d);
    planner.prune(next, d);
    planner.record(next, current, d, p);
    std::swap(current, next);
  }
  reportProgress(n, n);
  // The last value is of no later use, so that position is made as a
  // layer, and nothing being of use after it, one state is left.
  return planFromRecords(values, records, current[0].record);
}

}  // namespace

static Plan planDistinct(const std::vector<uint8_t>& values, const bool useRegister[3]) {
  unsigned use = (unsigned)useRegister[0] | (unsigned)useRegister[1] << 1 | (unsigned)useRegister[2] << 2;
  switch (use) {
    case 1: return plan<1>(values);
    case 2: return plan<2>(values);
    case 3: return plan<3>(values);
    case 4: return plan<4>(values);
    case 5: return plan<5>(values);
    case 6: return plan<6>(values);
    default: return plan<7>(values);
  }
}

Plan planFewestBringBytes(const std::vector<uint8_t>& values, const bool useRegister[3]) {
  if (values.empty()) return {};
  // The pool takes no two neighbours alike (one per run, as the levels
  // give it). A value like the one before it is stored from the register
  // that holds it, for nothing and leaving every register as it was, so
  // it is planned without and put back as that store.
  bool alike = false;
  for (size_t i = 1; i < values.size() && !alike; i++) alike = values[i] == values[i - 1];
  if (!alike) return planDistinct(values, useRegister);
  std::vector<Run> runs = runsOf(values.data(), values.size());
  std::vector<uint8_t> distinct(runs.size());
  for (size_t i = 0; i < runs.size(); i++) distinct[i] = runs[i].value;
  return planOfRuns(planDistinct(distinct, useRegister), runs);
}
