#include "frontier.h"

#include <algorithm>
#include <array>
#include <map>

#include "progress.h"

namespace {


// Brings all cost the same cycles, and every piece the same bytes, which
// is what lets the register plan and the fold be chosen apart.
static_assert(LOAD_COST.cycles == STEP_COST.cycles, "a bring's cycles do not depend on its kind");
static_assert(STORE_COST.size == callCost(0).size, "a piece's bytes do not depend on its kind");

// The slices indexed directly (see findSlices): the register holding the
// byte, the register left out and the third one's content, for the first
// few shapes.
constexpr size_t DIRECT_SLICES = 9 * 257;
constexpr size_t DIRECT_SHAPES = 4;

// Readies a table for a layer of about `expected` keys: a table big
// enough already only empties the slots the last layer used (listed in
// used), which is far less than all of them.
void prepare(StateTable& t, size_t expected, std::vector<uint32_t>& used) {
  size_t capacity = 16;
  while (capacity < 2 * expected) capacity <<= 1;
  if (t.mask + 1 >= capacity) {
    for (uint32_t at : used) t.slots[at].key = StateTable::EMPTY;
  } else {
    t.reset(expected);
  }
  used.clear();
}

}  // namespace

FrontierPlanner::FrontierPlanner(const uint8_t* bytesIn, size_t n, const bool useRegister[3], const int entry[3])
    : FrontierPlanner(bytesIn, n, useRegister, std::vector<std::array<int, 3>>{{entry[0], entry[1], entry[2]}}) {}

FrontierPlanner::FrontierPlanner(const uint8_t* bytesIn, size_t n, const bool useRegister[3],
                           const std::vector<std::array<int, 3>>& entries)
    : FrontierPlanner(runsOf(bytesIn, n), useRegister, entries) {}

FrontierPlanner::FrontierPlanner(std::vector<Run> runs, const bool useRegister[3],
                           const std::vector<std::array<int, 3>>& entries)
    : runList(std::move(runs)), liveness(runList.size(), [&](size_t i) { return runList[i].value; }) {
  for (int r = 0; r < 3; r++)
    if (useRegister[r]) registers[registerCount++] = r;
  mirror = useRegister[1] && useRegister[2];
  // One state of no cost for each entry; entries that come to the same
  // state are one.
  for (const std::array<int, 3>& entry : entries) {
    std::array<int, 3> content;
    int c[3];
    for (int r = 0; r < 3; r++) {
      content[r] = useRegister[r] && entry[r] >= 0 && entry[r] <= 255 ? entry[r] : REG_UNKNOWN;
      c[r] = content[r] == REG_UNKNOWN || dead(r, content[r], 0) ? NO_CONTENT : content[r];
    }
    uint32_t flip;
    uint32_t key = canonical(packContents(c), flip);
    bool seen = false;
    for (const State& s : states) seen |= s.key == key;
    if (seen) continue;
    states.push_back({key, 0, (uint32_t)pairs.size(), 1});
    pairs.push_back({0, 0, 0, 0, 7});
    entryContents.push_back(content);
    entryMirrored.push_back(flip != 0);
  }
  trimAt = (size_t)1 << 16;
  // Until a rebase every pair stands for itself, and every plan starts
  // from an entry state, each an anchor of the layer before the first run
  // (its pair's index is the entry's).
  shapePoints.push_back({0, 0});
  shapeStart = {0, 1};
  Rebase start;
  start.layer = 0;
  for (uint32_t k = 0; k < (uint32_t)states.size(); k++) {
    start.anchors.push_back({k, 1});
    start.points.push_back({NONE, 0});
  }
  rebases.push_back(std::move(start));
}

bool FrontierPlanner::dead(int r, int v, size_t run) const { return liveness.dead(r, (uint32_t)v, (int64_t)run); }

uint32_t FrontierPlanner::canonical(uint32_t key, uint32_t& flip) const {
  flip = 0;
  return mirror ? canonicalKey(key, SMALLER_KEY, 0, flip) : key;
}

int64_t FrontierPlanner::fewestBrings() {
  if (!misses) {
    std::vector<uint8_t> values(runList.size());
    for (size_t i = 0; i < runList.size(); i++) values[i] = runList[i].value;
    misses = std::make_unique<MissTable>(values.data(), values.size(), registerCount);
  }
  int64_t fewest = INT64_MAX;
  for (const std::array<int, 3>& entry : entryContents) {
    uint32_t e[3] = {MissTable::NEVER, MissTable::NEVER, MissTable::NEVER};
    for (int r = 0; r < 3; r++)
      if (entry[r] != REG_UNKNOWN) e[r] = misses->first[entry[r]];
    fewest = std::min(fewest, misses->fewestFrom(0, e));
  }
  return fewest;
}

void FrontierPlanner::limitBrings(int64_t most, size_t within) {
  // The runs that hold the first `within` bytes.
  size_t runCount = 0;
  for (size_t b = 0; runCount < runList.size() && b < within; runCount++) b += (size_t)runList[runCount].length;
  if (runCount < runList.size()) {
    std::vector<uint8_t> values(runCount);
    for (size_t i = 0; i < runCount; i++) values[i] = runList[i].value;
    partial = std::make_unique<MissTable>(values.data(), values.size(), registerCount);
    ahead = partial.get();
  } else {
    fewestBrings();
    ahead = misses.get();
  }
  bringLimit = most;
  std::copy(ahead->first, ahead->first + 256, nextUse);
  for (size_t i = 0; i < done && i < ahead->n; i++) nextUse[runList[i].value] = ahead->nextSame[i];
}

int64_t FrontierPlanner::fewestBringsAfter(const int c[3]) const {
  uint32_t e[3];
  // Past the runs looked ahead over, none are needed.
  if (done + 1 > ahead->n) return 0;
  for (int r = 0; r < 3; r++) e[r] = c[r] == NO_CONTENT ? MissTable::NEVER : nextUse[c[r]];
  return ahead->fewestFrom(done + 1, e);
}

bool FrontierPlanner::sameLayerAs(const FrontierPlanner& other, int64_t& brings, int64_t& bytesMoved) const {
  // The links back and the checkpoint marks only serve recovery.
  if (rebaseInterval != 0 || other.rebaseInterval != 0 || pairs.empty() || states.size() != other.states.size() ||
      pairs.size() != other.pairs.size())
    return false;
  for (size_t i = 0; i < states.size(); i++)
    if (states[i].key != other.states[i].key || states[i].count != other.states[i].count) return false;
  brings = pairs[0].brings - other.pairs[0].brings;
  bytesMoved = pairs[0].bytes - other.pairs[0].bytes;
  for (size_t k = 0; k < pairs.size(); k++) {
    const Pair &p = pairs[k], &q = other.pairs[k];
    if (p.brings - q.brings != brings || p.bytes - q.bytes != bytesMoved || p.front != q.front) return false;
  }
  return true;
}

void FrontierPlanner::limitCycles(int64_t cycles) { cycleLimit = cycles; }

void FrontierPlanner::rebaseEvery(size_t interval) { rebaseInterval = interval; }

void FrontierPlanner::forgetWays() { keepWays = false; }

uint32_t FrontierPlanner::pairsWithin(const State& s, int64_t brings, int64_t fewestAfter) const {
  // The pairs come fewest brings first, so those within the limits are a
  // prefix.
  uint32_t count = s.count;
  int64_t allowed = bringLimit == INT64_MAX ? INT64_MAX : bringLimit - brings - fewestAfter;
  // The newest run's first byte is stored, whatever the slice's end.
  int64_t storesNow = STORE_COST.cycles * (int64_t)(bytes + 1);
  auto over = [&](const Pair& p) {
    return p.brings > allowed ||
           (cycleLimit != INT64_MAX && storesNow + LOAD_COST.cycles * (p.brings + brings) > cycleLimit);
  };
  while (count > 0 && over(pairs[s.first + count - 1])) count--;
  return count;
}

// Puts a pair into a frontier kept as a list, by shape, then fewest
// brings first and fewer bytes each: dropped if one of its shape there has
// no more of either (the first of equal ones stays), else in its place,
// dropping those of its shape it beats.
template <typename Node>
static void offer(std::vector<Node>& pool, uint32_t& head, Node item) {
  constexpr uint32_t END = UINT32_MAX;
  uint32_t* link = &head;
  while (*link != END && pool[*link].shape < item.shape) link = &pool[*link].next;
  uint32_t before = END;
  while (*link != END && pool[*link].shape == item.shape && pool[*link].brings < item.brings) {
    before = *link;
    link = &pool[*link].next;
  }
  if (before != END && pool[before].bytes <= item.bytes) return;
  auto same = [&](uint32_t at) { return at != END && pool[at].shape == item.shape; };
  if (same(*link) && pool[*link].brings == item.brings && pool[*link].bytes <= item.bytes) return;
  while (same(*link) && pool[*link].bytes >= item.bytes) *link = pool[*link].next;
  item.next = *link;
  *link = (uint32_t)pool.size();
  pool.push_back(item);
}

bool FrontierPlanner::advance() {
  if (done == runList.size()) return false;
  bool limited = bringLimit != INT64_MAX;
  if (limited && done < ahead->n) nextUse[runList[done].value] = ahead->nextSame[done];
  // No contents need more brings after this run than none do: a state
  // whose pairs keep to the limit even so needs no look at its own.
  int64_t roomy = limited ? bringLimit - (done + 1 < ahead->n ? ahead->baseAt(done + 1) : 0) : INT64_MAX;
  int d = runList[done].value;
  candidates.clear();
  keys.clear();
  heads.clear();
  prepare(table, states.size() * registerCount, tableUsed);
  for (const State& s : states) {
    int c[3];
    unpackContents(s.key, c);
    int kept[3];
    int holder = -1;
    for (int r = 0; r < 3; r++) {
      kept[r] = c[r] != NO_CONTENT && dead(r, c[r], done + 1) ? NO_CONTENT : c[r];
      if (c[r] == d) holder = r;
    }
    // A register that holds the byte stores it: a plan that brings it into
    // another register instead can make that bring at that register's next
    // use, where it costs no more, and never less than nothing here.
    const int* choices = holder >= 0 ? &holder : registers;
    int choiceCount = holder >= 0 ? 1 : registerCount;
    uint32_t loads = 0;  // the registers the state's pairs load for
    for (uint32_t k = s.first; k < s.first + s.count; k++) loads |= pairs[k].front;
    for (int i = 0; i < choiceCount; i++) {
      int r = choices[i];
      Bring bring = bringFor(r, c[r], d);
      if (bring == BRING_LOAD && !(loads >> r & 1)) continue;
      int64_t brings = bring != BRING_NONE;
      int64_t extra = bring == BRING_NONE ? 0 : bring == BRING_LOAD ? LOAD_COST.size : STEP_COST.size;
      int next[3] = {kept[0], kept[1], kept[2]};
      next[r] = dead(r, d, done + 1) ? NO_CONTENT : d;
      uint32_t flip;
      uint32_t key = canonical(packContents(next), flip);
      uint32_t end = s.first + s.count;
      if (cycleLimit != INT64_MAX || pairs[end - 1].brings + brings > roomy)
        end = s.first + pairsWithin(s, brings, limited ? fewestBringsAfter(next) : 0);
      if (end == s.first) continue;
      bool found;
      StateTable::Slot& slot = table.find(key, found);
      if (!found) {
        table.put(slot, key, (uint32_t)keys.size());
        tableUsed.push_back((uint32_t)(&slot - table.slots.data()));
        keys.push_back(key);
        heads.push_back(NONE);
      }
      // A load leads every state of the slice without r to the same next
      // state for the same cost: only the pairs on the slice's frontier
      // need try it.
      uint32_t only = bring == BRING_LOAD ? 1u << r : 7u;
      for (uint32_t k = s.first; k < end; k++) {
        const Pair& p = pairs[k];
        if (!(p.front & only)) continue;
        offer(candidates, heads[slot.value],
              {p.brings + brings, p.bytes + extra, k << 3 | (uint32_t)r << 1 | flip, p.mark, s.shape, NONE});
      }
    }
  }
  collect();
  prune();
  if (rebaseInterval > 0 && (done + 1) % rebaseInterval == 0) rebase();
  // A rebase keeps only the links since the last one; without, the links
  // that lead nowhere are dropped now and then.
  if (keepWays) {
    if (rebaseInterval == 0 && record.links() + pairs.size() > trimAt) {
      record.trim();
      trimAt = std::max((size_t)1 << 16, 2 * record.links());
    }
    record.push(pairs);
    recordSizes.push_back((uint32_t)pairs.size());
  }
  bytes += (size_t)runList[done].length;
  done++;
  mergedValid = false;
  return true;
}

static bool cheaper(const BringCost& a, const BringCost& b) {
  return a.brings != b.brings ? a.brings < b.brings : a.bytes < b.bytes;
}

void FrontierPlanner::collect() {
  // Each state's frontier came in its list; a state left with no pair
  // (every way into it over the limit of brings) is no state. Pairs of
  // different shapes are not compared: a state has one entry for each
  // shape, in the shapes' order.
  states.clear();
  pairs.clear();
  for (size_t g = 0; g < keys.size(); g++) {
    for (uint32_t at = heads[g]; at != NONE;) {
      State s{keys[g], candidates[at].shape, (uint32_t)pairs.size(), 0};
      for (; at != NONE && candidates[at].shape == s.shape; at = candidates[at].next) {
        const Candidate& c = candidates[at];
        pairs.push_back({c.brings, c.bytes, c.back, c.mark, 7});
        s.count++;
      }
      states.push_back(s);
    }
  }
}

void FrontierPlanner::prune() {
  // States that differ in register r alone form a slice (of one shape).
  // A state whose r is known can lose at most one load (a bring and its
  // two bytes) against another's r, at r's first use, after which both
  // hold the same; one whose r is unknown loses nothing. So a pair is
  // dropped when a pair of another state of the slice is cheaper by that
  // margin in both. Each drop is for a pair with fewer brings, or for a
  // state that knows more, so no chain of drops comes back round.
  //
  // Any state at all can do what a pair does after it for at most one
  // load more for each register the pair's own state knows, so a pair is
  // also dropped when a pair of any other state of its shape is cheaper by
  // that margin in both; the margin is a bring at least, so again no chain
  // comes back round. Both rules are judged on the layer as it comes:
  // whatever drops a pair that dropped another does at least as well.
  if (pairs.empty()) return;
  size_t n = states.size();
  findSlices();
  // Each slice's frontier, fewest brings first, the first state's pair
  // among equal ones.
  // With them, which pairs load for their slices (the others' loads lead
  // where the frontier's do, for no less): a state alone in its slice
  // without r loads into r from all its pairs. A pair dropped below still
  // counts: what drops it does at least as well as its load, and so as
  // well as those of the pairs it beats in the slice.
  fronts.clear();
  for (size_t i = 0; i < n; i++) {
    uint32_t bits = 7;
    const State& s = states[i];
    for (int m = 0; m < registerCount; m++) {
      uint32_t slice = sliceOf[i * registerCount + m];
      if (slice == NONE) continue;
      bits &= ~(1u << registers[m]);
      for (uint32_t k = s.first; k < s.first + s.count; k++)
        offer(fronts, sliceHead[slice],
              {pairs[k].brings, pairs[k].bytes, k, (uint32_t)i | (uint32_t)registers[m] << 30, 0, NONE});
    }
    for (uint32_t k = s.first; k < s.first + s.count; k++) pairs[k].front = bits;
  }
  for (size_t slice = 0; slice < sliceHead.size(); slice++)
    for (uint32_t at = sliceHead[slice]; at != NONE; at = fronts[at].next)
      pairs[fronts[at].pair].front |= 1u << (fronts[at].state >> 30);
  // For each shape, the fewest bytes of any pair of at most least + i
  // brings.
  size_t shapes = shapeStart.size() - 1;
  int64_t least = INT64_MAX, most = INT64_MIN;
  for (const Pair& p : pairs) {
    least = std::min(least, p.brings);
    most = std::max(most, p.brings);
  }
  size_t width = (size_t)(most - least + 1);
  fewestBytesUpTo.assign(width * shapes, INT64_MAX);
  for (const State& s : states)
    for (uint32_t k = s.first; k < s.first + s.count; k++) {
      int64_t& at = fewestBytesUpTo[s.shape * width + (size_t)(pairs[k].brings - least)];
      at = std::min(at, pairs[k].bytes);
    }
  for (size_t shape = 0; shape < shapes; shape++) {
    int64_t* row = &fewestBytesUpTo[shape * width];
    for (size_t i = 1; i < width; i++) row[i] = std::min(row[i], row[i - 1]);
  }
  keepPairs([&](size_t i, const int c[3], const Pair& p) {
    int known = 0;
    for (int m = 0; m < registerCount; m++) {
      bool knows = c[registers[m]] != NO_CONTENT;
      known += knows;
      uint32_t slice = sliceOf[i * registerCount + m];
      if (slice == NONE) continue;
      int64_t needBrings = p.brings - (knows ? 1 : 0), needBytes = p.bytes - (knows ? LOAD_COST.size : 0);
      // The pair of fewest bytes among those with at most needBrings.
      uint32_t best = NONE;
      for (uint32_t at = sliceHead[slice]; at != NONE && fronts[at].brings <= needBrings; at = fronts[at].next) best = at;
      if (best != NONE && fronts[best].bytes <= needBytes && (fronts[best].state & ~(3u << 30)) != i) return true;
    }
    int64_t room = p.brings - known - least;
    return known > 0 && room >= 0 &&
           fewestBytesUpTo[states[i].shape * width + (size_t)room] <= p.bytes - LOAD_COST.size * known;
  });
}

void FrontierPlanner::findSlices() {
  // A slice is its states' contents with r's field all set (511, which no
  // content is) and the shape in the five bits above, in a hash table;
  // pairs of the rare shapes past them are not compared. Most states hold
  // the byte just stored, in a register h: with r another register, the
  // slice is fixed by h, r, the third register's content and the shape,
  // which index a table directly.
  size_t n = states.size();
  uint32_t d = runList[done].value;
  sliceOf.resize(n * registerCount);
  prepare(slices, n * registerCount, slicesUsed);
  sliceHead.clear();
  sliceSize.clear();
  if (directSlice.empty()) directSlice.assign(DIRECT_SLICES * DIRECT_SHAPES, NONE);
  for (size_t i = 0; i < n; i++) {
    uint32_t key = states[i].key, shape = states[i].shape;
    for (int m = 0; m < registerCount; m++) {
      // With x and y interchangeable, leaving out one of them leaves the
      // other's content, wherever it is, as if in y: states that share a
      // and one of x and y, in either place, meet. Each loads into its own
      // other register the same state, but for the naming of x and y.
      int r = registers[m];
      uint32_t rest = key;
      if (mirror && r != 0) {
        rest = contentOf(key, 0) | contentOf(key, 3 - r) << 18;
        r = 1;
      }
      uint32_t* slot = nullptr;
      uint32_t& slice = sliceOf[i * registerCount + m];
      slice = NONE;
      if (shape >= 32) continue;
      int h = -1;
      for (int j = 0; j < 3 && h < 0; j++)
        if (j != r && contentOf(rest, j) == d) h = j;
      // A state that holds the byte just stored only in the register left
      // out is nearly always alone in its slice: the others share its
      // other registers, and hold the byte too, unless it is of no more
      // use to the register that stored it. Taking it as alone only
      // forgoes a comparison, and saves looking the slice up.
      if (h < 0 && contentOf(key, registers[m]) == d) continue;
      if (h >= 0 && shape < DIRECT_SHAPES) {
        slot = &directSlice[shape * DIRECT_SLICES + (size_t)(h * 3 + r) * 257 + contentOf(rest, 3 - h - r)];
        if (*slot == NONE) touched.push_back((uint32_t)(slot - directSlice.data()));
      } else {
        uint32_t sliceKey = (rest & ~(511u << (9 * r))) | 511u << (9 * r) | shape << 27;
        bool found;
        StateTable::Slot& at = slices.find(sliceKey, found);
        if (!found) {
          slices.put(at, sliceKey, NONE);
          slicesUsed.push_back((uint32_t)(&at - slices.slots.data()));
        }
        slot = &at.value;
      }
      if (*slot == NONE) {
        *slot = (uint32_t)sliceHead.size();
        sliceHead.push_back(NONE);
        sliceSize.push_back(0);
      }
      slice = *slot;
      sliceSize[slice]++;
    }
  }
  for (uint32_t at : touched) directSlice[at] = NONE;
  touched.clear();
  // A state alone in its slice is compared with none: as if in no slice.
  for (uint32_t& slice : sliceOf)
    if (slice != NONE && sliceSize[slice] < 2) slice = NONE;
}

template <typename Drop>
void FrontierPlanner::keepPairs(Drop drop) {
  keptStates.clear();
  keptPairs.clear();
  for (size_t i = 0; i < states.size(); i++) {
    int c[3];
    unpackContents(states[i].key, c);
    State s{states[i].key, states[i].shape, (uint32_t)keptPairs.size(), 0};
    for (uint32_t k = states[i].first; k < states[i].first + states[i].count; k++) {
      if (drop(i, c, pairs[k])) continue;
      keptPairs.push_back(pairs[k]);
      s.count++;
    }
    if (s.count > 0) keptStates.push_back(s);
  }
  states.swap(keptStates);
  pairs.swap(keptPairs);
}

const std::vector<BringCost>& FrontierPlanner::frontier() {
  if (mergedValid) return merged;
  // Every point of every pair's line, each line in the order of its
  // pairs, so that ties go to the first pair and the first point.
  linePoints.clear();
  for (const State& s : states)
    for (uint32_t k = s.first; k < s.first + s.count; k++)
      for (uint32_t at = shapeStart[s.shape]; at < shapeStart[s.shape + 1]; at++)
        linePoints.push_back({pairs[k].brings + shapePoints[at].brings, pairs[k].bytes + shapePoints[at].bytes, k,
                              at - shapeStart[s.shape]});
  std::stable_sort(linePoints.begin(), linePoints.end(), [](const LinePoint& a, const LinePoint& b) {
    return cheaper({a.brings, a.bytes}, {b.brings, b.bytes});
  });
  merged.clear();
  mergedPoints.clear();
  for (const LinePoint& p : linePoints) {
    if (!merged.empty() && p.bytes >= merged.back().bytes) continue;
    merged.push_back({p.brings, p.bytes});
    mergedPoints.push_back(p);
  }
  mergedValid = true;
  return merged;
}

void FrontierPlanner::rebase() {
  if (checkpointAt != 0) reanchor();
  // The checkpoint for the next rebase: every pair of this layer as it
  // is, and the states by contents, in order (the entries of one state's
  // shapes are neighbours).
  marks.clear();
  uint32_t group = 0;
  for (size_t i = 0; i < states.size(); i++) {
    if (i > 0 && states[i].key != states[i - 1].key) group++;
    for (uint32_t k = states[i].first; k < states[i].first + states[i].count; k++) {
      pairs[k].mark = (uint32_t)marks.size();
      marks.push_back({pairs[k].brings, pairs[k].bytes, states[i].shape, group});
    }
  }
  checkpointAt = done + 1;
}

// Every pair of this layer comes from a pair of the checkpoint, `interval`
// runs back, and costs that pair's cost and its own way since. Whatever
// pair of the same state (by contents) it had come from, the same way on
// would have been open to it. So it stands for the whole line of that
// state (every point any of its pairs stands for, those that no other
// beats), moved by the cost of its way since: the line's shape, moved to
// start at the line's fewest brings plus that cost. Pairs from states of
// one shape then compare as pairs of one state do, and most of a state's
// old line is one pair. The line's points keep, for recovery, which pair
// of the state each is and the way into it; so do the lines those pairs
// stood for, back to the entry.
void FrontierPlanner::reanchor() {
  size_t groups = marks.empty() ? 0 : marks.back().group + 1;
  std::vector<uint32_t> anchorOf(groups, NONE), markStart(groups + 1, 0);
  for (const Mark& m : marks) markStart[m.group + 1]++;
  for (size_t g = 0; g < groups; g++) markStart[g + 1] += markStart[g];
  std::vector<uint32_t> anchorGroup;
  for (const Pair& p : pairs) {
    uint32_t g = marks[p.mark].group;
    if (anchorOf[g] != NONE) continue;
    anchorOf[g] = (uint32_t)anchorGroup.size();
    anchorGroup.push_back(g);
  }
  Rebase r;
  r.layer = checkpointAt;
  std::vector<uint32_t> pathOfMark(marks.size(), NONE);
  std::vector<BringCost> newPoints;
  std::vector<uint32_t> newStart = {0};
  std::map<std::vector<std::pair<int64_t, int64_t>>, uint32_t> shapeIds;
  std::vector<uint32_t> anchorShape;
  std::vector<BringCost> anchorBase;
  for (uint32_t g : anchorGroup) {
    linePoints.clear();
    for (uint32_t m = markStart[g]; m < markStart[g + 1]; m++)
      for (uint32_t at = shapeStart[marks[m].shape]; at < shapeStart[marks[m].shape + 1]; at++)
        linePoints.push_back({marks[m].brings + shapePoints[at].brings, marks[m].bytes + shapePoints[at].bytes, m,
                              at - shapeStart[marks[m].shape]});
    std::stable_sort(linePoints.begin(), linePoints.end(), [](const LinePoint& a, const LinePoint& b) {
      return cheaper({a.brings, a.bytes}, {b.brings, b.bytes});
    });
    std::vector<std::pair<int64_t, int64_t>> shape;
    Anchor anchor{(uint32_t)r.points.size(), 0};
    for (const LinePoint& p : linePoints) {
      if (!shape.empty() && p.bytes - linePoints[0].bytes >= shape.back().second) continue;
      shape.push_back({p.brings - linePoints[0].brings, p.bytes - linePoints[0].bytes});
      if (pathOfMark[p.pair] == NONE) pathOfMark[p.pair] = pathOf(r, p.pair);
      r.points.push_back({pathOfMark[p.pair], p.point});
      anchor.count++;
    }
    r.anchors.push_back(anchor);
    anchorBase.push_back({linePoints[0].brings, linePoints[0].bytes});
    auto found = shapeIds.find(shape);
    if (found == shapeIds.end()) {
      found = shapeIds.insert({shape, (uint32_t)shapeIds.size()}).first;
      for (const auto& point : shape) newPoints.push_back({point.first, point.second});
      newStart.push_back((uint32_t)newPoints.size());
    }
    anchorShape.push_back(found->second);
  }
  size_t base = rebases.back().layer;
  rebases.push_back(std::move(r));
  compactPrevious();
  // The pairs by their new shapes, each state's pairs of one shape
  // sifted again as collect does.
  candidates.clear();
  keys.clear();
  heads.clear();
  for (size_t i = 0; i < states.size(); i++) {
    if (i == 0 || states[i].key != states[i - 1].key) {
      keys.push_back(states[i].key);
      heads.push_back(NONE);
    }
    for (uint32_t k = states[i].first; k < states[i].first + states[i].count; k++) {
      const Pair& p = pairs[k];
      const Mark& m = marks[p.mark];
      uint32_t a = anchorOf[m.group];
      offer(candidates, heads.back(),
            {anchorBase[a].brings + p.brings - m.brings, anchorBase[a].bytes + p.bytes - m.bytes, p.back, 0,
             anchorShape[a], NONE});
    }
  }
  shapePoints.swap(newPoints);
  shapeStart.swap(newStart);
  collect();
  // Only the links after the checkpoint are kept; the first of them (this
  // layer's, when it is the checkpoint's next) now index anchors.
  auto toAnchor = [&](uint32_t back) {
    uint32_t a = anchorOf[marks[back >> 3].group];
    return (a == NONE ? 0 : a) << 3 | (back & 7);
  };
  BackLinks kept;
  std::vector<uint32_t> keptSizes;
  std::vector<Pair> layer;
  for (size_t l = checkpointAt; l < done; l++) {
    size_t at = l - base;
    layer.resize(recordSizes[at]);
    for (uint32_t j = 0; j < recordSizes[at]; j++) {
      uint32_t back = record.at(at, j);
      layer[j].back = l == checkpointAt ? toAnchor(back) : back;
    }
    kept.push(layer);
    keptSizes.push_back(recordSizes[at]);
  }
  if (checkpointAt == done)
    for (Pair& p : pairs) p.back = toAnchor(p.back);
  record = std::move(kept);
  recordSizes.swap(keptSizes);
  prune();
}

uint32_t FrontierPlanner::pathOf(Rebase& r, uint32_t mark) {
  size_t base = rebases.back().layer;
  Path path{(uint32_t)r.choices.size(), 0};
  r.choices.resize(r.choices.size() + (checkpointAt - base));
  uint32_t index = mark;
  for (size_t l = checkpointAt; l-- > base;) {
    uint32_t back = record.at(l - base, index);
    r.choices[path.offset + (l - base)] = (uint8_t)(back & 7);
    index = back >> 3;
  }
  path.from = index;
  r.paths.push_back(path);
  return (uint32_t)r.paths.size() - 1;
}

void FrontierPlanner::compactPrevious() {
  // The entries' anchors stay as they are.
  if (rebases.size() < 3) return;
  Rebase& last = rebases.back();
  Rebase& before = rebases[rebases.size() - 2];
  size_t length = before.layer - rebases[rebases.size() - 3].layer;
  std::vector<uint32_t> anchorIndex(before.anchors.size(), NONE), pathIndex(before.paths.size(), NONE);
  Rebase kept;
  kept.layer = before.layer;
  for (Path& path : last.paths) {
    uint32_t& a = anchorIndex[path.from];
    if (a == NONE) {
      a = (uint32_t)kept.anchors.size();
      const Anchor& old = before.anchors[path.from];
      kept.anchors.push_back({(uint32_t)kept.points.size(), old.count});
      for (uint32_t i = old.first; i < old.first + old.count; i++) {
        PointRef ref = before.points[i];
        uint32_t& p = pathIndex[ref.path];
        if (p == NONE) {
          p = (uint32_t)kept.paths.size();
          const Path& from = before.paths[ref.path];
          kept.paths.push_back({(uint32_t)kept.choices.size(), from.from});
          kept.choices.insert(kept.choices.end(), before.choices.begin() + from.offset,
                              before.choices.begin() + from.offset + (long)length);
        }
        kept.points.push_back({p, ref.point});
      }
    }
    path.from = a;
  }
  before = std::move(kept);
}

Plan FrontierPlanner::recover(size_t point) {
  frontier();
  std::vector<uint8_t> chosen(done), flipped(done);
  auto take = [&](size_t layer, uint32_t back) {
    chosen[layer] = (uint8_t)(back >> 1 & 3);
    flipped[layer] = (uint8_t)(back & 1);
  };
  // Back through the links since the last rebase to its anchor, then
  // through each rebase's paths to the entry.
  uint32_t index = mergedPoints[point].pair, at = mergedPoints[point].point;
  size_t base = rebases.back().layer;
  for (size_t layer = done; layer-- > base;) {
    uint32_t back = record.at(layer - base, index);
    take(layer, back);
    index = back >> 3;
  }
  for (size_t i = rebases.size() - 1; i > 0; i--) {
    const Rebase& r = rebases[i];
    PointRef ref = r.points[r.anchors[index].first + at];
    const Path& path = r.paths[ref.path];
    size_t from = rebases[i - 1].layer;
    for (size_t layer = from; layer < r.layer; layer++) take(layer, r.choices[path.offset + (layer - from)]);
    index = path.from;
    at = ref.point;
  }
  std::vector<uint8_t> values(done);
  for (size_t i = 0; i < done; i++) values[i] = runList[i].value;
  // The first layer's pairs are the entries'.
  return planOfRuns(planFromChoices(values, chosen, flipped, entryContents[index].data(), entryMirrored[index] != 0),
                    runList);
}
