#include "graph_search.h"

#include <algorithm>
#include <array>

#include "states.h"
#include "threads.h"

namespace {

// The upload as a graph of writes: the items in an order every way through
// them follows, each with one successor, or two where a known gap begins
// (its bytes, or the two address bytes of the stretch after it).
struct Item {
  uint8_t value;
  bool toAddress;  // a write to $2006
  int address;     // the address a $2006 pair points at
  bool changed = false;  // a byte of a stretch, not of a gap
};

struct Graph {
  std::vector<Item> items;
  std::vector<std::array<uint32_t, 2>> next;
  std::vector<uint8_t> nextCount;

  size_t end() const { return items.size(); }
  void add(Item item) {
    items.push_back(item);
    next.push_back({(uint32_t)items.size(), 0});
    nextCount.push_back(1);
  }
  void addAddress(int address) {
    add({(uint8_t)(address >> 8), true, address});
    add({(uint8_t)(address & 0xFF), true, address});
  }
};

Graph buildGraph(const SparseUpload& upload) {
  Graph g;
  bool first = true;
  for (const Stretch& s : upload) {
    if (s.bytes.empty()) continue;
    if (first || !s.gapKnown) {
      g.addAddress(s.address);
    } else if (!s.gap.empty()) {
      uint32_t fork = (uint32_t)g.end() - 1;
      uint32_t gapStart = (uint32_t)g.end();
      for (uint8_t v : s.gap) g.add({v, false, 0});
      uint32_t gapLast = (uint32_t)g.end() - 1;
      uint32_t addressStart = (uint32_t)g.end();
      g.addAddress(s.address);
      g.next[fork] = {gapStart, addressStart};
      g.nextCount[fork] = 2;
      g.next[gapLast][0] = (uint32_t)g.end();
    }
    first = false;
    for (uint8_t v : s.bytes) g.add({v, false, 0, true});
  }
  return g;
}

// The same writes backwards: every way through it is a way through the
// graph, reversed.
Graph reversed(const Graph& g) {
  Graph r;
  size_t n = g.end();
  if (n == 0) return r;
  for (size_t i = n; i-- > 0;) r.add(g.items[i]);
  for (size_t i = 0; i < n; i++) r.nextCount[i] = 0;
  // The first item comes last.
  r.next[n - 1] = {(uint32_t)n, 0};
  r.nextCount[n - 1] = 1;
  for (size_t u = 0; u < n; u++)
    for (int s = 0; s < g.nextCount[u]; s++) {
      uint32_t v = g.next[u][s];
      if (v == n) continue;
      uint32_t from = (uint32_t)(n - 1 - v), to = (uint32_t)(n - 1 - u);
      uint8_t& count = r.nextCount[from];
      if (count == 0) r.next[from][0] = to;
      if (count == 1) r.next[from][1] = to;
      count++;
    }
  return r;
}

// Backwards, a register no later write needs: whatever it stores last
// costs nothing to bring to what follows.
constexpr uint32_t FREE = NO_CONTENT + 1;
constexpr int FIELD = 9;  // bits of a register's content in a state key

uint32_t allOf(uint32_t v) { return v | v << FIELD | v << (2 * FIELD); }

// A way into a state: its cost, and the step that made it from the way
// it extends (op: register, bring << 2, stores << 4).
struct Label {
  uint32_t key;
  int32_t cycles, bytes;
  uint32_t parent;
  uint8_t op;
  uint8_t mirrored;  // whether key names x and y the other way round from the parent's
};

struct Back {
  uint32_t parent;
  uint32_t node;
  uint8_t op;
  uint8_t mirrored;
};

constexpr uint32_t NO_PARENT = UINT32_MAX;
constexpr uint32_t NO_NODE = UINT32_MAX;

// What a search makes least: a weighted sum of bytes and cycles (weights
// far apart give an order: cycles first, or bytes first), or with frontier
// every pair of bytes and cycles that no other way into a state beats in
// both, within a budget of cycles.
struct Goal {
  int64_t bytes = 1, cycles = 0;
  bool frontier = false;
  int64_t budget = INT64_MAX;
  int minCall = 0;  // 0: no calls
  size_t wayLimit = SIZE_MAX;  // ways kept before the search gives up
};

// Weights that put one figure first: no code comes near 2^24 bytes.
constexpr int64_t FIRST = 1 << 24;
Goal fewestCycles() { return {1, FIRST, false, INT64_MAX, 0}; }
Goal fewestBytes(int minCall) { return {FIRST, 1, false, INT64_MAX, minCall}; }

// A bound on the whole code's bytes from a Lagrangian weight: bytes +
// weight * cycles over the rest is at least rest[node] (as bytes * d +
// cycles * c), so a way of b bytes and k cycles that keeps to the budget
// ends at no fewer than (d * b + c * k + rest - c * budget) / d bytes.
//
// The rest is bounded from the best register contents there, and then for
// each register from what it holds: what each content of a (by[0]) or of
// x or y (by[1]) adds at least to that best, over the contents the rest
// wants of it next (from none, as it holds it or the rest wants nothing of
// it, to a load).
struct Bound {
  int64_t d = 1, c = 0;
  std::vector<int64_t> rest;
  static constexpr size_t CONTENTS = 258;  // 0..255, NO_CONTENT, FREE
  // CONTENTS a node, as the backward search numbers the nodes: node n - 1
  // first, node 0 last (n of them in all).
  std::vector<int32_t> by[2];
  size_t n = 0;
  int64_t most = INT64_MAX;  // d * (the most bytes worth looking for) + c * budget

  int64_t weigh(Cost cost) const { return d * cost.size + c * cost.cycles; }

  // The least the rest adds for register r holding content at node (1 to
  // n - 1).
  int64_t extra(size_t node, int r, int content) const {
    const int32_t* least = by[r == 0 ? 0 : 1].data() + (n - node) * CONTENTS;
    int64_t best = std::min<int64_t>(least[FREE], weigh(LOAD_COST));
    if (content == NO_CONTENT) return best;
    best = std::min<int64_t>(best, least[content]);
    if (r == 0) return best;
    return std::min(best, std::min(least[(content + 1) & 255], least[(content + 255) & 255]) + weigh(STEP_COST));
  }
};

struct Search {
  const Graph& g;
  Goal goal;
  bool use[3];
  bool freeEntry = false;
  const Bound* bound = nullptr;
  Liveness liveness;  // over the items
  std::vector<int32_t> restCycles;
  std::vector<std::vector<Label>> pending;
  std::vector<Back> backs;
  std::vector<int64_t> leastAt;  // the least weighted cost of a way into each node
  // Scratch, kept between nodes.
  StateTable table, knownTable;
  std::vector<uint8_t> beaten;
  bool stopped = false;  // at the goal's wayLimit
  Bound* contents = nullptr;  // where run() records what each content costs
  bool keepWays = true;       // false: costs alone, no code to recover
  size_t ways = 0;            // taken so far, against the goal's wayLimit
  // Costing every prefix of the stretches' bytes: for each node, how many
  // of them the ways into it have written when it follows one (0: it
  // follows none), and the best cost within the budget of each number.
  const std::vector<uint32_t>* prefixEnds = nullptr;
  std::vector<Cost> prefixBest;

  Search(const Graph& graph, const bool useRegister[3], const Goal& goal_)
      : g(graph), goal(goal_), liveness(graph.items.size(), [&](size_t i) { return graph.items[i].value; }) {
    std::copy(useRegister, useRegister + 3, use);
    findRests();
    pending.resize(g.end() + 1);
  }

  int64_t value(const Label& l) const { return goal.bytes * l.bytes + goal.cycles * l.cycles; }
  int64_t value(Cost cost) const { return goal.bytes * cost.size + goal.cycles * cost.cycles; }

  // The fewest cycles the rest can take from each item: 4 for each byte
  // on its shortest way to the end.
  void findRests() {
    size_t n = g.end();
    restCycles.assign(n + 1, 0);
    for (size_t i = n; i-- > 0;) {
      int32_t cycles = INT32_MAX;
      for (int s = 0; s < g.nextCount[i]; s++) cycles = std::min(cycles, restCycles[g.next[i][s]]);
      restCycles[i] = cycles + STORE_COST.cycles;
    }
  }

  // A register's value stays worth knowing while an item holds it, or, for
  // x and y, a value one step from it; backwards, a free register stays
  // free.
  uint32_t forget(uint32_t key, size_t node) const {
    for (int r = 0; r < 3; r++) {
      uint32_t v = contentOf(key, r);
      if (v < NO_CONTENT && liveness.dead(r, v, (int64_t)node)) key = withContent(key, r, NO_CONTENT);
    }
    return key;
  }

  bool within(const Label& l, size_t node) const {
    // A prefix may end at any node: only what it took so far counts.
    int64_t rest = prefixEnds ? 0 : restCycles[node];
    if (l.cycles + rest > goal.budget) return false;
    if (!bound) return true;
    int64_t least = bound->d * l.bytes + bound->c * l.cycles + bound->rest[node];
    if (least > bound->most) return false;
    if (bound->by[0].empty() || node == 0 || node == g.end()) return true;
    int64_t extra = 0;
    for (int r = 0; r < 3; r++)
      if (use[r]) extra = std::max(extra, bound->extra(node, r, contentOf(l.key, r)));
    return least + extra <= bound->most;
  }

  // For Bound: at each node, what a way into it with each content of a,
  // and of x or y, costs over the least.
  void recordContents(size_t node, const std::vector<Label>& layer, int64_t least, Bound& to) const {
    int32_t* ofA = to.by[0].data() + node * Bound::CONTENTS;
    int32_t* ofXY = to.by[1].data() + node * Bound::CONTENTS;
    for (const Label& l : layer) {
      int32_t over = (int32_t)std::min<int64_t>(value(l) - least, INT32_MAX);
      int32_t& a = ofA[contentOf(l.key, 0)];
      int32_t& x = ofXY[contentOf(l.key, 1)];
      int32_t& y = ofXY[contentOf(l.key, 2)];
      a = std::min(a, over);
      x = std::min(x, over);
      y = std::min(y, over);
    }
  }

  // With x and y both usable, a state and its mirror image (x and y
  // swapped) have the same ways on, so a key keeps x's content at most y's.
  uint32_t canonical(uint32_t key, uint8_t& mirrored) const {
    mirrored = 0;
    if (!use[1] || !use[2]) return key;
    uint32_t flip;
    key = canonicalKey(key, SMALLER_IN_X, 0, flip);
    mirrored = (uint8_t)flip;
    return key;
  }

  void offer(size_t node, const Label& from, uint32_t key, Cost cost, uint8_t op, uint32_t parent) {
    uint8_t mirrored;
    key = canonical(forget(key, node), mirrored);
    Label l{key, from.cycles + (int32_t)cost.cycles, from.bytes + (int32_t)cost.size, parent, op, mirrored};
    if (within(l, node)) pending[node].push_back(l);
  }

  void expand(size_t node, const Label& l, uint32_t self) {
    const Item& item = g.items[node];
    for (int r = 0; r < 3; r++) {
      if (!use[r]) continue;
      int content = contentOf(l.key, r);
      Bring bring = content == FREE ? BRING_NONE : bringFor(r, content == NO_CONTENT ? REG_UNKNOWN : content, item.value);
      Cost cost = bring == BRING_NONE ? Cost{} : bring == BRING_LOAD ? LOAD_COST : STEP_COST;
      uint32_t key = withContent(l.key, r, item.value);
      uint8_t op = (uint8_t)(r | bring << 2);
      for (int s = 0; s < g.nextCount[node]; s++)
        offer(g.next[node][s], l, key, plus(cost, STORE_COST), (uint8_t)(op | 1 << 4), self);
      if (goal.minCall == 0 || item.toAddress) continue;
      // Calls: k equal bytes from here on. A call never takes an address
      // byte, so it has one way through a fork: the gap's.
      uint32_t covered = (uint32_t)node;
      for (int k = 2; k <= MAX_RUN_CALL; k++) {
        uint32_t after = NO_NODE;
        for (int s = 0; s < g.nextCount[covered]; s++) {
          uint32_t v = g.next[covered][s];
          if (v < g.end() && !g.items[v].toAddress && g.items[v].value == item.value) after = v;
        }
        if (after == NO_NODE) break;
        covered = after;
        if (k < goal.minCall) continue;
        for (int s = 0; s < g.nextCount[covered]; s++)
          offer(g.next[covered][s], l, key, plus(cost, callCost(k)), (uint8_t)(op | k << 4), self);
      }
    }
  }

  // The ways into one state that no other way into it beats: the cheapest
  // (the first of equal ones), or the frontier, which is left in order of
  // cycles.
  void keepBest(std::vector<Label>& labels) {
    table.reset(labels.size());
    size_t kept = 0;
    if (!goal.frontier) {
      for (size_t i = 0; i < labels.size(); i++) {
        bool found;
        StateTable::Slot& slot = table.find(labels[i].key, found);
        if (!found) {
          table.put(slot, labels[i].key, (uint32_t)kept);
          labels[kept++] = labels[i];
        } else if (value(labels[i]) < value(labels[slot.value])) {
          labels[slot.value] = labels[i];
        }
      }
      labels.resize(kept);
      return;
    }
    std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) {
      return a.cycles != b.cycles ? a.cycles < b.cycles : a.bytes < b.bytes;
    });
    for (size_t i = 0; i < labels.size(); i++) {
      bool found;
      StateTable::Slot& slot = table.find(labels[i].key, found);
      if (found && (int32_t)slot.value <= labels[i].bytes) continue;
      table.put(slot, labels[i].key, (uint32_t)labels[i].bytes);
      labels[kept++] = labels[i];
    }
    labels.resize(kept);
  }

  // A way into a state that differs from another's in one register only
  // is beaten when that other way is cheaper by more than the one load the
  // difference can cost later (2 bytes and 2 cycles: the other can load the
  // value where this one relies on it, and go on alike).
  void dropBeaten(std::vector<Label>& labels) {
    if (labels.size() < 2) return;
    beaten.assign(labels.size(), 0);
    for (int r = 0; r < 3; r++) {
      if (!use[r]) continue;
      uint32_t mask = ~(511u << (FIELD * r));
      table.reset(labels.size());
      if (goal.frontier) {
        knownTable.reset(labels.size());
        markBeatenInFrontier(labels, r, mask);
      } else {
        markBeaten(labels, r, mask);
      }
    }
    size_t kept = 0;
    for (size_t i = 0; i < labels.size(); i++)
      if (!beaten[i]) labels[kept++] = labels[i];
    labels.resize(kept);
  }

  // Against the cheapest way into each slice.
  void markBeaten(const std::vector<Label>& labels, int r, uint32_t mask) {
    for (size_t i = 0; i < labels.size(); i++) {
      bool found;
      StateTable::Slot& slot = table.find(labels[i].key & mask, found);
      if (!found || value(labels[i]) < value(labels[slot.value])) table.put(slot, labels[i].key & mask, (uint32_t)i);
    }
    for (size_t i = 0; i < labels.size(); i++) {
      bool found;
      StateTable::Slot& slot = table.find(labels[i].key & mask, found);
      if (slot.value == i) continue;
      // A register of unknown content is worth no more than any other.
      int64_t more = value(dominanceMargin(contentOf(labels[i].key, r)));
      if (value(labels[slot.value]) + more <= value(labels[i])) beaten[i] = 1;
    }
  }

  // In order of cycles: against the fewest bytes of the slice's ways a
  // load's cycles or more faster, and, for r of unknown content, which is
  // worth no more than any other, of those as fast or faster with r known.
  void markBeatenInFrontier(const std::vector<Label>& labels, int r, uint32_t mask) {
    size_t ahead = 0, known = 0;
    for (size_t i = 0; i < labels.size(); i++) {
      const Label& l = labels[i];
      for (; ahead < i && labels[ahead].cycles + LOAD_COST.cycles <= l.cycles; ahead++)
        lower(table, labels[ahead], mask);
      for (; known < i && labels[known].cycles <= l.cycles; known++)
        if (contentOf(labels[known].key, r) != NO_CONTENT) lower(knownTable, labels[known], mask);
      bool found;
      StateTable::Slot& slot = table.find(l.key & mask, found);
      if (found && (int32_t)slot.value + LOAD_COST.size <= l.bytes) beaten[i] = 1;
      if (contentOf(l.key, r) != NO_CONTENT) continue;
      StateTable::Slot& knownSlot = knownTable.find(l.key & mask, found);
      if (found && (int32_t)knownSlot.value <= l.bytes) beaten[i] = 1;
    }
  }

  // The slice's fewest bytes, with those of l.
  static void lower(StateTable& t, const Label& l, uint32_t mask) {
    bool found;
    StateTable::Slot& slot = t.find(l.key & mask, found);
    if (!found || l.bytes < (int32_t)slot.value) t.put(slot, l.key & mask, (uint32_t)l.bytes);
  }

  // The fewest bytes, then cycles, within the budget of the ways into a
  // node that ends a prefix.
  void recordPrefix(size_t node, const std::vector<Label>& layer) {
    uint32_t k = (*prefixEnds)[node];
    if (k == 0) return;
    Cost& best = prefixBest[k - 1];
    for (const Label& l : layer) {
      if (l.cycles > goal.budget) continue;
      if (best.size < 0 || l.bytes < best.size || (l.bytes == best.size && l.cycles < best.cycles))
        best = {l.bytes, l.cycles};
    }
  }

  // The best way to the end; false when none keeps to the limits.
  bool run(Label& best) {
    pending[0].push_back({forget(allOf(freeEntry ? FREE : NO_CONTENT), 0), 0, 0, NO_PARENT, 0, 0});
    leastAt.assign(g.end() + 1, INT64_MAX);
    std::vector<Label> layer;
    for (size_t node = 0; node < g.end(); node++) {
      layer.swap(pending[node]);
      std::vector<Label>().swap(pending[node]);
      keepBest(layer);
      dropBeaten(layer);
      ways += layer.size();
      if (ways > goal.wayLimit) {
        stopped = true;
        return false;
      }
      if (prefixEnds) recordPrefix(node, layer);
      for (const Label& l : layer) leastAt[node] = std::min(leastAt[node], value(l));
      if (contents) recordContents(node, layer, leastAt[node], *contents);
      for (const Label& l : layer) {
        uint32_t self = (uint32_t)backs.size();
        if (keepWays) backs.push_back({l.parent, (uint32_t)node, l.op, l.mirrored});
        expand(node, l, self);
      }
      layer.clear();
    }
    if (prefixEnds) recordPrefix(g.end(), pending[g.end()]);
    bool found = false;
    for (const Label& l : pending[g.end()]) {
      if (l.cycles > goal.budget) continue;
      leastAt[g.end()] = std::min(leastAt[g.end()], value(l));
      bool better = goal.frontier ? l.bytes != best.bytes ? l.bytes < best.bytes : l.cycles < best.cycles
                                  : value(l) < value(best);
      if (!found || better) best = l;
      found = true;
    }
    return found;
  }
};

// The instructions of one step, op taken at node.
void addOps(Code& code, const Graph& g, uint32_t node, uint8_t op, int& addressStores) {
  const Item& item = g.items[node];
  uint8_t reg = op & 3;
  Bring bring = (Bring)(op >> 2 & 3);
  int stores = op >> 4;
  uint16_t port = item.toAddress ? 0x2006 : 0x2007;
  if (bring == BRING_LOAD) code.ops.push_back({Op::LOAD, reg, item.value, 0, 0});
  if (bring == BRING_INCREMENT) code.ops.push_back({Op::INCREMENT, reg, item.value, 0, 0});
  if (bring == BRING_DECREMENT) code.ops.push_back({Op::DECREMENT, reg, item.value, 0, 0});
  code.ops.push_back({stores == 1 ? Op::STORE : Op::CALL, reg, item.value, (uint8_t)stores, port});
  if (item.toAddress) {
    if (addressStores++ % 2 == 0) code.spans.push_back({item.address, 0});
  } else {
    code.spans.back().length += (size_t)stores;
  }
}

Code solve(const Graph& g, const bool useRegister[3], const Goal& goal, const Bound* bound = nullptr) {
  Search search(g, useRegister, goal);
  search.bound = bound;
  Label best{0, 0, 0, NO_PARENT, 0, 0};
  Code code;
  if (!search.run(best)) {
    code.exact = !search.stopped;
    return code;
  }
  code.fits = true;
  code.cost = {best.bytes, best.cycles};
  // Each way holds the step that made it, taken at the node of the way it
  // extends, with its register named as that way names them.
  std::vector<Back> chain = {{best.parent, (uint32_t)g.end(), best.op, best.mirrored}};
  while (chain.back().parent != NO_PARENT) chain.push_back(search.backs[chain.back().parent]);
  std::reverse(chain.begin(), chain.end());
  bool mirrored = false;
  int addressStores = 0;
  for (size_t i = 0; i + 1 < chain.size(); i++) {
    uint8_t op = chain[i + 1].op;
    int reg = op & 3;
    if (mirrored && reg != 0) reg = 3 - reg;
    addOps(code, g, chain[i].node, (uint8_t)((op & ~3) | reg), addressStores);
    mirrored ^= chain[i + 1].mirrored != 0;
  }
  return code;
}

// The least bytes * d + cycles * c of the writes from each node on, from
// the best register contents there: the same search run backwards, where
// what a register stores last costs nothing to bring to what follows.
void restFrom(const Graph& g, const bool useRegister[3], Bound& bound) {
  Graph back = reversed(g);
  Goal goal{bound.d, bound.c, false, INT64_MAX, 2};
  Search search(back, useRegister, goal);
  search.freeEntry = true;
  size_t n = g.end();
  bound.n = n;
  for (auto& by : bound.by) by.assign(n * Bound::CONTENTS, INT32_MAX);
  search.contents = &bound;
  search.keepWays = false;
  Label best{0, 0, 0, NO_PARENT, 0, 0};
  search.run(best);
  bound.rest.assign(n + 1, 0);
  for (size_t node = 0; node < n; node++) bound.rest[node] = search.leastAt[n - node];
}

// Fewer bytes, or as many in fewer cycles.
bool smaller(const Code& a, const Code& b) {
  return a.cost.size != b.cost.size ? a.cost.size < b.cost.size : a.cost.cycles < b.cost.cycles;
}

// Within a budget, between the fastest code (which fits) and the smallest
// (which does not): the frontier search, bounded by the Lagrangian weight
// that bounds the answer best, and by the fewest bytes a weighted search
// found within the budget. The weights come from the chord between a code
// that fits and one that does not, which weighs both alike: the code that
// is least at that weight is either on the chord, which then is an edge of
// the hull of all codes' bytes and cycles and gives the best bound there
// is, or a new corner on one side of the budget.
Code solveWithin(const Graph& g, const bool useRegister[3], int64_t budget, size_t wayLimit,
                       const Code& fastest, const Code& smallest) {
  Code best = fastest, fits = fastest, over = smallest;
  int64_t bestBound = INT64_MIN, bestD = 1, bestC = 0;
  for (int round = 0; round < 32; round++) {
    int64_t d = over.cost.cycles - fits.cost.cycles, c = fits.cost.size - over.cost.size;
    Goal goal{d, c, false, INT64_MAX, 2};
    Code code = solve(g, useRegister, goal);
    int64_t least = d * code.cost.size + c * code.cost.cycles;
    // Every code that keeps to the budget has at least this many bytes.
    int64_t lower = least - c * budget;
    lower = lower >= 0 ? (lower + d - 1) / d : -(-lower / d);
    if (lower > bestBound) {
      bestBound = lower;
      bestD = d;
      bestC = c;
    }
    bool keeps = code.cost.cycles <= budget;
    if (keeps && smaller(code, best)) best = code;
    if (least == d * fits.cost.size + c * fits.cost.cycles) break;
    // Within a few bytes of the best code found, a closer bound saves the
    // frontier search less than another weighted search costs.
    if (best.cost.size - bestBound <= 3) break;
    (keeps ? fits : over) = code;
  }
  if (bestBound >= best.cost.size) return best;
  // The frontier search for codes of at most `most` bytes, from the bound
  // up: the first that finds one has the fewest bytes, and all the codes of
  // that many, so the fewest cycles among them too. (A weighted search's
  // code has the fewest cycles of its bytes, so the bound may stop at it.)
  Bound bound;
  bound.d = bestD;
  bound.c = bestC;
  restFrom(g, useRegister, bound);
  Goal goal{1, 0, true, budget, 2, wayLimit};
  for (int64_t most = bestBound; most <= best.cost.size; most++) {
    bound.most = bestD * most + bestC * budget;
    Code code = solve(g, useRegister, goal, &bound);
    if (!code.exact) {
      // No code of fewer than `most` bytes keeps to the budget, and the
      // search for one of `most` grew too large to finish.
      best.exact = false;
      best.leastSize = most;
      return best;
    }
    if (code.fits && code.cost.size <= most) return code;
    // None of at most `most` bytes; what it found, past the bound, keeps
    // to the budget all the same.
    if (code.fits && smaller(code, best)) best = code;
  }
  return best;
}

}  // namespace

// The smallest code within budget of the first k + 1 bytes of the
// upload's stretches, with the gaps between them, for each k while one
// fits: one frontier search over the whole upload, with no bound on the
// rest, read where each prefix ends.
void prefixCosts(const SparseUpload& upload, const bool useRegister[3], int64_t budget, std::vector<Cost>& costs) {
  Graph g = buildGraph(upload);
  std::vector<uint32_t> ends(g.end() + 1, 0);
  uint32_t written = 0;
  for (size_t u = 0; u < g.end(); u++) {
    if (!g.items[u].changed) continue;
    written++;
    for (int k = 0; k < g.nextCount[u]; k++) ends[g.next[u][k]] = written;
  }
  Goal goal{1, 0, true, budget, 2};
  Search search(g, useRegister, goal);
  search.keepWays = false;
  search.prefixEnds = &ends;
  search.prefixBest.assign(written, Cost{-1, -1});
  Label best{0, 0, 0, NO_PARENT, 0, 0};
  search.run(best);
  costs.clear();
  for (const Cost& c : search.prefixBest) {
    if (c.size < 0) break;
    costs.push_back(c);
  }
}

Code searchGraph(const SparseUpload& upload, const PlanRequest& request) {
  Graph g = buildGraph(upload);
  Code code;
  if (g.items.empty()) {
    code.fits = request.goal != PLAN_WITHIN || request.budget >= 0;
    return code;
  }
  const bool* use = request.useRegister;
  if (request.goal == PLAN_FASTEST) {
    code = solve(g, use, fewestCycles());
    code.fastest = code.cost;
    return code;
  }
  if (request.goal == PLAN_SMALLEST) return solve(g, use, fewestBytes(request.minCall));
  // Within a budget: nothing fits if the fastest code does not, and the
  // smallest code is the answer if it fits. The two searches are apart,
  // so they run side by side.
  Code fastest, smallest;
  sideBySide([&] { fastest = solve(g, use, fewestCycles()); }, [&] { smallest = solve(g, use, fewestBytes(2)); });
  if (fastest.cost.cycles > request.budget) {
    Code none;
    none.fastest = fastest.cost;
    return none;
  }
  code = smallest.cost.cycles <= request.budget
             ? smallest
             : solveWithin(g, use, request.budget, request.wayLimit, fastest, smallest);
  code.fastest = fastest.cost;
  return code;
}

