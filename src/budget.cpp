#include "budget.h"

#include <algorithm>
#include <array>

#include "progress.h"

namespace {

// Register content not known, or of no later use.
constexpr int UNKNOWN = 256;

// Brings all cost the same cycles, and every piece the same bytes, which
// is what lets the register plan and the fold be chosen apart.
static_assert(LOAD_COST.cycles == STEP_COST.cycles, "a bring's cycles do not depend on its kind");
static_assert(STORE_COST.size == callCost(0).size, "a piece's bytes do not depend on its kind");

}  // namespace

SlicePlanner::SlicePlanner(const uint8_t* bytesIn, size_t n, const bool useRegister[3], const int entry[3])
    : SlicePlanner(bytesIn, n, useRegister, std::vector<std::array<int, 3>>{{entry[0], entry[1], entry[2]}}) {}

SlicePlanner::SlicePlanner(const uint8_t* bytesIn, size_t n, const bool useRegister[3],
                           const std::vector<std::array<int, 3>>& entries)
    : runList(runsOf(bytesIn, n)), lastForA(256, -1), lastForXY(256, -1) {
  for (int r = 0; r < 3; r++)
    if (useRegister[r]) registers[registerCount++] = r;
  mirror = useRegister[1] && useRegister[2];
  for (size_t i = 0; i < runList.size(); i++) lastForA[runList[i].value] = (int64_t)i;
  for (int v = 0; v < 256; v++)
    lastForXY[v] = std::max({lastForA[v], lastForA[(v + 1) & 255], lastForA[(v + 255) & 255]});
  // One state of no cost for each entry; entries that come to the same
  // state are one.
  for (const std::array<int, 3>& entry : entries) {
    std::array<int, 3> content;
    int c[3];
    for (int r = 0; r < 3; r++) {
      content[r] = useRegister[r] && entry[r] >= 0 && entry[r] <= 255 ? entry[r] : REG_UNKNOWN;
      c[r] = content[r] == REG_UNKNOWN || dead(r, content[r], 0) ? UNKNOWN : content[r];
    }
    uint32_t flip;
    uint32_t key = canonical(packContents(c), flip);
    bool seen = false;
    for (const State& s : states) seen |= s.key == key;
    if (seen) continue;
    states.push_back({key, (uint32_t)pairs.size(), 1});
    pairs.push_back({0, 0, 0});
    entryContents.push_back(content);
    entryMirrored.push_back(flip != 0);
  }
  trimAt = (size_t)1 << 16;
}

bool SlicePlanner::dead(int r, int v, size_t run) const {
  return (r == 0 ? lastForA[v] : lastForXY[v]) < (int64_t)run;
}

uint32_t SlicePlanner::canonical(uint32_t key, uint32_t& flip) const {
  flip = 0;
  if (!mirror) return key;
  uint32_t other = mirroredContents(key);
  if (other >= key) return key;
  flip = 1;
  return other;
}

int64_t SlicePlanner::fewestBrings() {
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

void SlicePlanner::limitBrings(int64_t most, size_t within) {
  fewestBrings();
  ahead = misses.get();
  // The runs that hold the first `within` bytes.
  size_t runCount = 0;
  for (size_t b = 0; runCount < runList.size() && b < within; runCount++) b += (size_t)runList[runCount].length;
  if (runCount < runList.size()) {
    std::vector<uint8_t> values(runCount);
    for (size_t i = 0; i < runCount; i++) values[i] = runList[i].value;
    partial = std::make_unique<MissTable>(values.data(), values.size(), registerCount);
    ahead = partial.get();
  }
  bringLimit = most;
  std::copy(ahead->first, ahead->first + 256, nextUse);
  for (size_t i = 0; i < done && i < ahead->n; i++) nextUse[runList[i].value] = ahead->nextSame[i];
}

int64_t SlicePlanner::fewestBringsAfter(const int c[3]) const {
  uint32_t e[3];
  // Past the runs looked ahead over, none are needed.
  if (done + 1 > ahead->n) return 0;
  for (int r = 0; r < 3; r++) e[r] = c[r] == UNKNOWN ? MissTable::NEVER : nextUse[c[r]];
  return ahead->fewestFrom(done + 1, e);
}

void SlicePlanner::limitCycles(int64_t cycles) { cycleLimit = cycles; }

uint32_t SlicePlanner::pairsWithin(const State& s, int64_t brings, int64_t fewestAfter) const {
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

bool SlicePlanner::advance() {
  if (done == runList.size()) return false;
  bool limited = bringLimit != INT64_MAX;
  if (limited && done < ahead->n) nextUse[runList[done].value] = ahead->nextSame[done];
  int d = runList[done].value;
  candidates.clear();
  keys.clear();
  table.reset(states.size() * registerCount);
  for (const State& s : states) {
    int c[3];
    unpackContents(s.key, c);
    int kept[3];
    int holder = -1;
    for (int r = 0; r < 3; r++) {
      kept[r] = c[r] != UNKNOWN && dead(r, c[r], done + 1) ? UNKNOWN : c[r];
      if (c[r] == d) holder = r;
    }
    // A register that holds the byte stores it: a plan that brings it into
    // another register instead can make that bring at that register's next
    // use, where it costs no more, and never less than nothing here.
    const int* choices = holder >= 0 ? &holder : registers;
    int choiceCount = holder >= 0 ? 1 : registerCount;
    for (int i = 0; i < choiceCount; i++) {
      int r = choices[i];
      Bring bring = bringFor(r, c[r], d);
      int64_t brings = bring != BRING_NONE;
      int64_t extra = bring == BRING_NONE ? 0 : bring == BRING_LOAD ? LOAD_COST.size : STEP_COST.size;
      int next[3] = {kept[0], kept[1], kept[2]};
      next[r] = dead(r, d, done + 1) ? UNKNOWN : d;
      uint32_t flip;
      uint32_t key = canonical(packContents(next), flip);
      int64_t after = limited ? fewestBringsAfter(next) : 0;
      uint32_t end = s.first + pairsWithin(s, brings, after);
      if (end == s.first) continue;
      bool found;
      Table::Slot& slot = table.find(key, found);
      if (!found) {
        table.put(slot, key, (uint32_t)keys.size());
        keys.push_back(key);
      }
      for (uint32_t k = s.first; k < end; k++) {
        const Pair& p = pairs[k];
        candidates.push_back({slot.value, p.brings + brings, p.bytes + extra, k << 3 | (uint32_t)r << 1 | flip});
      }
    }
  }
  collect(keys.size(), keys);
  prune();
  pruneAcross();
  if (record.links() + pairs.size() > trimAt) {
    record.trim();
    trimAt = std::max((size_t)1 << 16, 2 * record.links());
  }
  record.push(pairs);
  bytes += (size_t)runList[done].length;
  done++;
  mergedValid = false;
  return true;
}

static bool cheaper(const BringCost& a, const BringCost& b) {
  return a.brings != b.brings ? a.brings < b.brings : a.bytes < b.bytes;
}

// A stable sort for the few items of a group: fewest brings, then bytes.
template <typename T>
static void sortByCost(T* first, T* last) {
  for (T* it = first + 1; it < last; it++) {
    T item = *it;
    T* to = it;
    for (; to > first && cheaper({item.brings, item.bytes}, {to[-1].brings, to[-1].bytes}); to--) *to = to[-1];
    *to = item;
  }
}

// Calls keep for each item of a group that no other beats in both brings
// and bytes, fewest brings first, the first of equal ones. A group can
// have thousands of items (every state that differs from another in the
// register a run is brought into leads into the same one) over a few
// dozen brings: then the cheapest item of each number of brings is found
// in one pass instead of by sorting.
template <typename T, typename Keep>
static void frontierOf(T* first, T* last, std::vector<uint32_t>& cheapest, Keep keep) {
  int64_t least = INT64_MAX, most = INT64_MIN;
  for (T* it = first; it < last; it++) {
    least = std::min(least, it->brings);
    most = std::max(most, it->brings);
  }
  size_t count = (size_t)(last - first);
  int64_t fewest = INT64_MAX;
  if (count <= 16 || (uint64_t)(most - least) >= 2 * count) {
    sortByCost(first, last);
    for (T* it = first; it < last; it++) {
      if (it->bytes >= fewest) continue;
      fewest = it->bytes;
      keep(*it);
    }
    return;
  }
  constexpr uint32_t NONE = UINT32_MAX;
  cheapest.assign((size_t)(most - least + 1), NONE);
  for (size_t i = 0; i < count; i++) {
    uint32_t& at = cheapest[(size_t)(first[i].brings - least)];
    if (at == NONE || first[i].bytes < first[at].bytes) at = (uint32_t)i;
  }
  for (uint32_t at : cheapest) {
    if (at == NONE || first[at].bytes >= fewest) continue;
    fewest = first[at].bytes;
    keep(first[at]);
  }
}

// A counting sort of items by group, keeping their order within each;
// start[g] is where group g begins in sorted.
template <typename T, typename GroupOf>
static void groupItems(const std::vector<T>& items, size_t groups, GroupOf groupOf, std::vector<T>& sorted,
                       std::vector<uint32_t>& start, std::vector<uint32_t>& at) {
  start.assign(groups + 1, 0);
  for (const T& item : items) start[groupOf(item) + 1]++;
  for (size_t g = 0; g < groups; g++) start[g + 1] += start[g];
  at.assign(start.begin(), start.end() - 1);
  sorted.resize(items.size());
  for (const T& item : items) sorted[at[groupOf(item)]++] = item;
}

void SlicePlanner::collect(size_t groups, const std::vector<uint32_t>& keys) {
  // A counting sort by state, then each state's few pairs by cost; the
  // candidates of a state come in a fixed order, so ties go the same way
  // every time. A state left with no pair (every way into it over the
  // limit of brings) is no state.
  groupItems(candidates, groups, [](const Candidate& c) { return c.group; }, sorted, groupStart, scratchIndex);
  states.clear();
  pairs.clear();
  for (size_t g = 0; g < groups; g++) {
    Candidate *first = sorted.data() + groupStart[g], *last = sorted.data() + groupStart[g + 1];
    if (first == last) continue;
    State s{keys[g], (uint32_t)pairs.size(), 0};
    frontierOf(first, last, cheapest, [&](const Candidate& c) {
      pairs.push_back({c.brings, c.bytes, c.back});
      s.count++;
    });
    states.push_back(s);
  }
}

void SlicePlanner::prune() {
  // States that differ in register r alone form a slice. A state whose r
  // is known can lose at most one load (a bring and its two bytes) against
  // another's r, at r's first use, after which both hold the same; one
  // whose r is unknown loses nothing. So a pair is dropped when a pair of
  // another state of the slice is cheaper by that margin in both. Each
  // drop is for a pair with fewer brings, or for a state that knows more,
  // so no chain of drops comes back round.
  if (registerCount < 1 || states.size() < 2) return;
  sliceOf.resize(states.size() * registerCount);
  slices.reset(states.size() * registerCount);
  uint32_t sliceCount = 0;
  for (size_t i = 0; i < states.size(); i++) {
    for (int m = 0; m < registerCount; m++) {
      // A content of 511 is never a state's, so slices of different
      // registers never meet.
      uint32_t sliceKey = states[i].key | 511u << (9 * registers[m]);
      bool found;
      Table::Slot& slot = slices.find(sliceKey, found);
      if (!found) slices.put(slot, sliceKey, sliceCount++);
      sliceOf[i * registerCount + m] = slot.value;
    }
  }
  sliceSize.assign(sliceCount, 0);
  for (uint32_t s : sliceOf) sliceSize[s]++;
  members.clear();
  for (size_t i = 0; i < states.size(); i++) {
    for (int m = 0; m < registerCount; m++) {
      uint32_t slice = sliceOf[i * registerCount + m];
      if (sliceSize[slice] < 2) continue;
      for (uint32_t k = states[i].first; k < states[i].first + states[i].count; k++)
        members.push_back({slice, (uint32_t)i, pairs[k].brings, pairs[k].bytes});
    }
  }
  if (members.empty()) return;
  groupItems(members, sliceCount, [](const Member& m) { return m.slice; }, sortedMembers, memberStart, scratchIndex);
  // Each slice's own frontier, fewest brings first.
  front.clear();
  frontStart.assign(sliceCount + 1, 0);
  for (uint32_t slice = 0; slice < sliceCount; slice++) {
    Member *first = sortedMembers.data() + memberStart[slice], *last = sortedMembers.data() + memberStart[slice + 1];
    frontierOf(first, last, cheapest, [&](const Member& m) { front.push_back(m); });
    frontStart[slice + 1] = (uint32_t)front.size();
  }
  keepPairs([&](size_t i, const int c[3], const Pair& p) {
    for (int m = 0; m < registerCount; m++) {
      uint32_t slice = sliceOf[i * registerCount + m];
      if (sliceSize[slice] < 2) continue;
      bool known = c[registers[m]] != UNKNOWN;
      int64_t needBrings = p.brings - (known ? 1 : 0), needBytes = p.bytes - (known ? LOAD_COST.size : 0);
      // The pair of fewest bytes among those with at most needBrings.
      const Member *first = front.data() + frontStart[slice], *last = front.data() + frontStart[slice + 1];
      const Member* it =
          std::upper_bound(first, last, needBrings, [](int64_t b, const Member& e) { return b < e.brings; });
      if (it == first) continue;
      --it;
      if (it->bytes <= needBytes && it->state != i) return true;
    }
    return false;
  });
}

template <typename Drop>
void SlicePlanner::keepPairs(Drop drop) {
  keptStates.clear();
  keptPairs.clear();
  for (size_t i = 0; i < states.size(); i++) {
    int c[3];
    unpackContents(states[i].key, c);
    State s{states[i].key, (uint32_t)keptPairs.size(), 0};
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

void SlicePlanner::pruneAcross() {
  // Any state can do what a pair does after it for at most one load more
  // for each register the pair's own state knows (at that register's first
  // use, after which both hold the same), so a pair is dropped when a pair
  // of any other state is cheaper by that margin in both. The margin is a
  // bring at least, so each drop is for a pair with fewer brings, and no
  // chain of drops comes back round.
  if (pairs.size() < 2) return;
  int64_t least = INT64_MAX, most = INT64_MIN;
  for (const Pair& p : pairs) {
    least = std::min(least, p.brings);
    most = std::max(most, p.brings);
  }
  // The fewest bytes of any pair of at most least + i brings.
  fewestBytesUpTo.assign((size_t)(most - least + 1), INT64_MAX);
  for (const Pair& p : pairs) {
    int64_t& at = fewestBytesUpTo[(size_t)(p.brings - least)];
    at = std::min(at, p.bytes);
  }
  for (size_t i = 1; i < fewestBytesUpTo.size(); i++)
    fewestBytesUpTo[i] = std::min(fewestBytesUpTo[i], fewestBytesUpTo[i - 1]);
  keepPairs([&](size_t, const int c[3], const Pair& p) {
    int known = 0;
    for (int i = 0; i < registerCount; i++) known += c[registers[i]] != UNKNOWN;
    int64_t room = p.brings - known - least;
    return known > 0 && room >= 0 && fewestBytesUpTo[(size_t)room] <= p.bytes - LOAD_COST.size * known;
  });
}

const std::vector<BringCost>& SlicePlanner::frontier() {
  if (mergedValid) return merged;
  std::vector<uint32_t> order(pairs.size());
  for (size_t i = 0; i < pairs.size(); i++) order[i] = (uint32_t)i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return cheaper({pairs[a].brings, pairs[a].bytes}, {pairs[b].brings, pairs[b].bytes});
  });
  merged.clear();
  mergedIndex.clear();
  for (uint32_t k : order) {
    if (!merged.empty() && pairs[k].bytes >= merged.back().bytes) continue;
    merged.push_back({pairs[k].brings, pairs[k].bytes});
    mergedIndex.push_back(k);
  }
  mergedValid = true;
  return merged;
}

Plan SlicePlanner::recover(size_t point) {
  frontier();
  std::vector<uint8_t> chosen(done), flipped(done);
  uint32_t index = mergedIndex[point];
  for (size_t layer = done; layer-- > 0;) {
    uint32_t back = record.at(layer, index);
    chosen[layer] = (uint8_t)(back >> 1 & 3);
    flipped[layer] = (uint8_t)(back & 1);
    index = back >> 3;
  }
  std::vector<uint8_t> values(done);
  for (size_t i = 0; i < done; i++) values[i] = runList[i].value;
  // The first layer's pairs are the entries'.
  return planOfRuns(planFromChoices(values, chosen, flipped, entryContents[index].data(), entryMirrored[index] != 0),
                    runList);
}

Cost programCost(const Program& program) {
  Cost cost;
  for (const Step& s : program.plan) {
    if (s.bring == BRING_LOAD) {
      cost.size += LOAD_COST.size;
      cost.cycles += LOAD_COST.cycles;
    } else if (s.bring != BRING_NONE) {
      cost.size += STEP_COST.size;
      cost.cycles += STEP_COST.cycles;
    }
  }
  for (size_t i = 0; i < program.runs.size(); i++) {
    Cost stores = storeCost(program.runs[i].length, program.calls[i]);
    cost.size += stores.size;
    cost.cycles += stores.cycles;
  }
  return cost;
}

int programLevel(const Program& program) {
  int shortest = 0;
  for (size_t i = 0; i < program.runs.size(); i++) {
    if (program.calls[i] == 0) continue;
    int k = shortestCall(program.runs[i].length, program.calls[i]);
    if (shortest == 0 || k < shortest) shortest = k;
  }
  return shortest == 0 ? MAX_LEVEL : std::min(shortest - 1, MAX_LEVEL - 1);
}

// What a frontier point costs before any call: every byte a plain store.
static Cost plainCost(const BringCost& point, int64_t storeCount) {
  return {point.bytes + STORE_COST.size * storeCount, LOAD_COST.cycles * point.brings + STORE_COST.cycles * storeCount};
}

BudgetChoice chooseWithin(const std::vector<BringCost>& frontier, const Savings& savings, int64_t storeCount,
                          int64_t cycleBudget) {
  BudgetChoice best;
  int64_t useful = savings.useful();
  for (size_t i = 0; i < frontier.size(); i++) {
    Cost cost = plainCost(frontier[i], storeCount);
    if (cost.cycles > cycleBudget) continue;
    // Every useful call saves at least one piece, so the most the budget
    // pays for is the fewest bytes from this point.
    int64_t calls = std::min(useful, (cycleBudget - cost.cycles) / callCost(0).cycles);
    cost.size -= STORE_COST.size * savings.saved(calls);
    cost.cycles += callCost(0).cycles * calls;
    bool better = !best.fits || cost.size < best.cost.size ||
                  (cost.size == best.cost.size && cost.cycles < best.cost.cycles);
    if (better) best = {true, i, calls, cost};
  }
  return best;
}

Cost fastestOf(const std::vector<BringCost>& frontier, int64_t storeCount) {
  return frontier.empty() ? Cost{} : plainCost(frontier[0], storeCount);
}

SliceResult planSlice(const uint8_t* data, size_t n, const bool useRegister[3], const int entry[3],
                      int64_t cycleBudget) {
  SlicePlanner planner(data, n, useRegister, entry);
  // Every point the budget can pay for, and the fastest whatever it is.
  int64_t slack = cycleBudget - STORE_COST.cycles * (int64_t)n;
  int64_t affordable = slack >= 0 ? slack / LOAD_COST.cycles : -1;
  planner.limitBrings(std::max(affordable, planner.fewestBrings()));
  while (planner.advance())
    if (planner.runsDone() % PROGRESS_INTERVAL == 0) reportProgress(planner.bytesDone(), n);
  reportProgress(n, n);
  SliceResult result;
  const std::vector<BringCost>& frontier = planner.frontier();
  result.fastest = fastestOf(frontier, (int64_t)n);
  BudgetChoice choice = chooseWithin(frontier, savingsOf(planner.runs()), (int64_t)n, cycleBudget);
  if (!choice.fits) return result;
  result.fits = true;
  result.program.plan = planner.recover(choice.point);
  result.program.runs = planner.runs();
  result.program.calls = spendCalls(result.program.runs, choice.calls);
  result.cost = choice.cost;
  return result;
}
