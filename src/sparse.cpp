#include "sparse.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>

#include "ppu_address.h"

bool rangesUpload(const std::vector<Range>& ranges, SparseUpload& upload, std::string& error) {
  upload.clear();
  std::vector<const Range*> byAddress;
  for (const Range& r : ranges) {
    if (r.bytes.empty()) continue;
    int64_t last = r.address + (int64_t)r.bytes.size() - 1;
    if (last > PPU_END) {
      char text[96];
      snprintf(text, sizeof text, "%zu bytes from $%04X run past $%04X", r.bytes.size(), r.address, PPU_END);
      error = text;
      return false;
    }
    byAddress.push_back(&r);
  }
  std::stable_sort(byAddress.begin(), byAddress.end(),
                   [](const Range* a, const Range* b) { return a->address < b->address; });
  for (size_t i = 1; i < byAddress.size(); i++) {
    const Range& a = *byAddress[i - 1];
    const Range& b = *byAddress[i];
    int endA = a.address + (int)a.bytes.size() - 1;
    if (b.address > endA) continue;
    char text[96];
    snprintf(text, sizeof text, "ranges $%04X-$%04X and $%04X-$%04X overlap", a.address, endA, b.address,
             b.address + (int)b.bytes.size() - 1);
    error = text;
    return false;
  }
  for (const Range& r : ranges) {
    if (r.bytes.empty()) continue;
    if (!upload.empty()) {
      Stretch& last = upload.back();
      if (last.address + (int)last.bytes.size() == r.address) {
        last.bytes.insert(last.bytes.end(), r.bytes.begin(), r.bytes.end());
        continue;
      }
    }
    Stretch s;
    s.address = r.address;
    s.bytes = r.bytes;
    upload.push_back(std::move(s));
  }
  return true;
}

SparseUpload changeUpload(int address, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now) {
  SparseUpload upload;
  size_t n = std::min(old.size(), now.size());
  size_t p = 0;
  size_t lastEnd = 0;  // one past the last changed byte so far
  while (p < n) {
    if (old[p] == now[p]) {
      p++;
      continue;
    }
    size_t begin = p;
    while (p < n && old[p] != now[p]) p++;
    Stretch s;
    s.address = address + (int)begin;
    s.bytes.assign(now.begin() + begin, now.begin() + p);
    if (!upload.empty()) {
      s.gapKnown = true;
      s.gap.assign(now.begin() + lastEnd, now.begin() + begin);
    }
    lastEnd = p;
    upload.push_back(std::move(s));
  }
  return upload;
}

namespace {

// The upload as a graph of writes: the items in an order every way through
// them follows, each with one successor, or two where a known gap begins
// (its bytes, or the two address bytes of the stretch after it).
struct Item {
  uint8_t value;
  bool toAddress;  // a write to $2006
  int address;     // the address a $2006 pair points at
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
    for (uint8_t v : s.bytes) g.add({v, false, 0});
  }
  return g;
}

constexpr int UNKNOWN = 256;
constexpr int FIELD = 9;  // bits of a register's content in a state key

int contentOf(uint32_t key, int r) { return (int)(key >> (FIELD * r) & 511); }
uint32_t withContent(uint32_t key, int r, int v) {
  return (key & ~(511u << (FIELD * r))) | ((uint32_t)v << (FIELD * r));
}

// A way into a state: its cost, and the step that made it from the way
// it extends (op: register, bring << 2, stores << 4).
struct Label {
  uint32_t key;
  int32_t cycles, bytes;
  uint32_t parent;
  uint8_t op;
};

struct Back {
  uint32_t parent;
  uint32_t node;
  uint8_t op;
};

constexpr uint32_t NO_PARENT = UINT32_MAX;
constexpr uint32_t NO_NODE = UINT32_MAX;

struct Search {
  const Graph& g;
  SparseGoal goal;
  bool use[3];
  int minCall;  // 0: no calls
  int64_t budget = INT64_MAX;
  int64_t bytesLimit = INT64_MAX;
  std::vector<int32_t> last[3];  // by value: the last item a register holding it can serve
  std::vector<int32_t> restCycles, restEighths;
  std::vector<std::vector<Label>> pending;
  std::vector<Back> backs;

  Search(const Graph& graph, const SparseRequest& request, SparseGoal g_, int minCall_)
      : g(graph), goal(g_), minCall(minCall_) {
    std::copy(request.useRegister, request.useRegister + 3, use);
    findLastUses();
    findRests();
    pending.resize(g.end() + 1);
  }

  // A register's value stays worth knowing while an item holds it, or, for
  // x and y, a value one step from it.
  void findLastUses() {
    std::vector<int32_t> at(256, -1);
    for (size_t i = 0; i < g.items.size(); i++) at[g.items[i].value] = (int32_t)i;
    for (int r = 0; r < 3; r++) last[r].assign(257, -1);
    for (int v = 0; v < 256; v++) {
      last[0][v] = at[v];
      last[1][v] = last[2][v] = std::max({at[v], at[(v + 1) & 255], at[(v + 255) & 255]});
    }
  }

  // The least the rest can cost from each item: 4 cycles and 3/8 of a byte
  // for every byte (a call of eight), 3 bytes for an address byte, on its
  // shortest way to the end.
  void findRests() {
    size_t n = g.end();
    restCycles.assign(n + 1, 0);
    restEighths.assign(n + 1, 0);
    for (size_t i = n; i-- > 0;) {
      int32_t cycles = INT32_MAX, eighths = INT32_MAX;
      for (int s = 0; s < g.nextCount[i]; s++) {
        cycles = std::min(cycles, restCycles[g.next[i][s]]);
        eighths = std::min(eighths, restEighths[g.next[i][s]]);
      }
      restCycles[i] = cycles + STORE_COST.cycles;
      restEighths[i] = eighths + (g.items[i].toAddress ? 24 : 3);
    }
  }

  uint32_t forget(uint32_t key, size_t node) const {
    for (int r = 0; r < 3; r++) {
      int v = contentOf(key, r);
      if (v != UNKNOWN && last[r][v] < (int32_t)node) key = withContent(key, r, UNKNOWN);
    }
    return key;
  }

  bool before(const Label& a, const Label& b) const {
    if (goal == SPARSE_FASTEST) return a.cycles != b.cycles ? a.cycles < b.cycles : a.bytes < b.bytes;
    return a.bytes != b.bytes ? a.bytes < b.bytes : a.cycles < b.cycles;
  }

  bool withinLimits(const Label& l, size_t node) const {
    return l.cycles + (int64_t)restCycles[node] <= budget &&
           (bytesLimit == INT64_MAX || 8 * (int64_t)l.bytes + restEighths[node] <= 8 * bytesLimit);
  }

  void offer(size_t node, const Label& from, uint32_t key, Cost cost, uint8_t op, uint32_t parent) {
    Label l{forget(key, node), from.cycles + (int32_t)cost.cycles, from.bytes + (int32_t)cost.size, parent, op};
    if (withinLimits(l, node)) pending[node].push_back(l);
  }

  void expand(size_t node, const Label& l, uint32_t self) {
    const Item& item = g.items[node];
    for (int r = 0; r < 3; r++) {
      if (!use[r]) continue;
      Bring bring = bringFor(r, contentOf(l.key, r) == UNKNOWN ? REG_UNKNOWN : contentOf(l.key, r), item.value);
      Cost cost = bring == BRING_NONE ? Cost{} : bring == BRING_LOAD ? LOAD_COST : STEP_COST;
      uint32_t key = withContent(l.key, r, item.value);
      uint8_t op = (uint8_t)(r | bring << 2);
      for (int s = 0; s < g.nextCount[node]; s++)
        offer(g.next[node][s], l, key, plus(cost, STORE_COST), (uint8_t)(op | 1 << 4), self);
      if (minCall == 0 || item.toAddress) continue;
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
        if (k < minCall) continue;
        for (int s = 0; s < g.nextCount[covered]; s++)
          offer(g.next[covered][s], l, key, plus(cost, callCost(k)), (uint8_t)(op | k << 4), self);
      }
    }
  }

  // The ways into one state that no other way into it beats.
  void keepBest(std::vector<Label>& labels) {
    std::sort(labels.begin(), labels.end(), [&](const Label& a, const Label& b) {
      if (a.key != b.key) return a.key < b.key;
      if (goal == SPARSE_WITHIN) return a.cycles != b.cycles ? a.cycles < b.cycles : a.bytes < b.bytes;
      return before(a, b);
    });
    size_t kept = 0;
    for (size_t i = 0; i < labels.size(); i++) {
      bool newKey = kept == 0 || labels[kept - 1].key != labels[i].key;
      if (goal == SPARSE_WITHIN) {
        // Cycles grow along a key's labels: keep those with fewer bytes.
        if (!newKey && labels[i].bytes >= labels[kept - 1].bytes) continue;
      } else if (!newKey) {
        continue;
      }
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
    std::vector<uint8_t> beaten(labels.size(), 0);
    std::vector<uint32_t> order(labels.size());
    for (int r = 0; r < 3; r++) {
      if (!use[r]) continue;
      uint32_t mask = ~(511u << (FIELD * r));
      for (size_t i = 0; i < order.size(); i++) order[i] = (uint32_t)i;
      std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const Label& x = labels[a];
        const Label& y = labels[b];
        if ((x.key & mask) != (y.key & mask)) return (x.key & mask) < (y.key & mask);
        if (goal == SPARSE_SMALLEST) return x.bytes != y.bytes ? x.bytes < y.bytes : x.cycles < y.cycles;
        return x.cycles != y.cycles ? x.cycles < y.cycles : x.bytes < y.bytes;
      });
      for (size_t begin = 0; begin < order.size();) {
        size_t end = begin;
        uint32_t slice = labels[order[begin]].key & mask;
        while (end < order.size() && (labels[order[end]].key & mask) == slice) end++;
        markBeaten(labels, order, begin, end, beaten);
        begin = end;
      }
    }
    size_t kept = 0;
    for (size_t i = 0; i < labels.size(); i++)
      if (!beaten[i]) labels[kept++] = labels[i];
    labels.resize(kept);
  }

  void markBeaten(const std::vector<Label>& labels, const std::vector<uint32_t>& order, size_t begin, size_t end,
                  std::vector<uint8_t>& beaten) const {
    if (end - begin < 2) return;
    if (goal != SPARSE_WITHIN) {
      // The slice's best beats every label that anything in it beats.
      const Label& best = labels[order[begin]];
      for (size_t i = begin + 1; i < end; i++) {
        const Label& l = labels[order[i]];
        int64_t lead = goal == SPARSE_FASTEST ? l.cycles - best.cycles : l.bytes - best.bytes;
        int64_t other = goal == SPARSE_FASTEST ? l.bytes - best.bytes : l.cycles - best.cycles;
        if (lead > 2 || (lead == 2 && other >= 2)) beaten[order[i]] = 1;
      }
      return;
    }
    // By cycles: the fewest bytes of the labels 2 or more cycles faster.
    int64_t fewest = INT64_MAX;
    size_t ahead = begin;
    for (size_t i = begin; i < end; i++) {
      const Label& l = labels[order[i]];
      while (ahead < i && labels[order[ahead]].cycles + 2 <= l.cycles) {
        fewest = std::min<int64_t>(fewest, labels[order[ahead]].bytes);
        ahead++;
      }
      if (fewest != INT64_MAX && fewest + 2 <= l.bytes) beaten[order[i]] = 1;
    }
  }

  // The best way to the end; false when none keeps to the limits.
  bool run(Label& best) {
    pending[0].push_back({forget((uint32_t)(UNKNOWN | UNKNOWN << FIELD | UNKNOWN << (2 * FIELD)), 0), 0, 0,
                          NO_PARENT, 0});
    std::vector<Label> layer;
    for (size_t node = 0; node < g.end(); node++) {
      layer.swap(pending[node]);
      std::vector<Label>().swap(pending[node]);
      keepBest(layer);
      dropBeaten(layer);
      for (const Label& l : layer) {
        uint32_t self = (uint32_t)backs.size();
        backs.push_back({l.parent, (uint32_t)node, l.op});
        expand(node, l, self);
      }
      layer.clear();
    }
    bool found = false;
    for (const Label& l : pending[g.end()]) {
      if (l.cycles > budget) continue;
      if (!found || before(l, best)) best = l;
      found = true;
    }
    return found;
  }
};

void addOps(SparseCode& code, const Graph& g, const Back& b, int& addressStores) {
  const Item& item = g.items[b.node];
  uint8_t reg = b.op & 3;
  Bring bring = (Bring)(b.op >> 2 & 3);
  int stores = b.op >> 4;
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

SparseCode solve(const Graph& g, const SparseRequest& request, SparseGoal goal, int minCall, int64_t budget,
                 int64_t bytesLimit) {
  Search search(g, request, goal, minCall);
  search.budget = budget;
  search.bytesLimit = bytesLimit;
  Label best{0, 0, 0, NO_PARENT, 0};
  SparseCode code;
  if (!search.run(best)) return code;
  code.fits = true;
  code.cost = {best.bytes, best.cycles};
  // Each way holds the step that made it, taken at the node of the way it
  // extends.
  std::vector<Back> steps;
  uint8_t op = best.op;
  for (uint32_t parent = best.parent; parent != NO_PARENT;) {
    const Back& b = search.backs[parent];
    steps.push_back({0, b.node, op});
    op = b.op;
    parent = b.parent;
  }
  std::reverse(steps.begin(), steps.end());
  int addressStores = 0;
  for (const Back& b : steps) addOps(code, g, b, addressStores);
  return code;
}

}  // namespace

SparseCode planSparse(const SparseUpload& upload, const SparseRequest& request) {
  Graph g = buildGraph(upload);
  SparseCode code;
  if (g.items.empty()) {
    code.fits = request.goal != SPARSE_WITHIN || request.budget >= 0;
    return code;
  }
  if (request.goal == SPARSE_FASTEST) {
    code = solve(g, request, SPARSE_FASTEST, 0, INT64_MAX, INT64_MAX);
    code.fastest = code.cost;
    return code;
  }
  if (request.goal == SPARSE_SMALLEST) return solve(g, request, SPARSE_SMALLEST, request.minCall, INT64_MAX, INT64_MAX);
  // Within a budget: nothing fits if the fastest code does not; the
  // smallest code is the answer if it fits; else the fastest code's bytes
  // bound the search.
  SparseCode fastest = solve(g, request, SPARSE_FASTEST, 0, INT64_MAX, INT64_MAX);
  if (fastest.cost.cycles > request.budget) {
    SparseCode none;
    none.fastest = fastest.cost;
    return none;
  }
  SparseCode smallest = solve(g, request, SPARSE_SMALLEST, 2, INT64_MAX, INT64_MAX);
  if (smallest.cost.cycles <= request.budget) {
    smallest.fastest = fastest.cost;
    return smallest;
  }
  code = solve(g, request, SPARSE_WITHIN, 2, request.budget, fastest.cost.size);
  code.fastest = fastest.cost;
  return code;
}

int sparseLevel(const SparseCode& code) {
  int shortest = 0;
  for (const Op& op : code.ops)
    if (op.kind == Op::CALL && (shortest == 0 || op.count < shortest)) shortest = op.count;
  return shortest == 0 ? MAX_LEVEL : std::min(shortest - 1, 6);
}

// Where each span's line goes: before the first write of its address, or
// before the bring that write needs.
static std::vector<bool> spanLines(const std::vector<Op>& ops) {
  std::vector<bool> opens(ops.size() + 1, false);
  int addressStores = 0;
  for (size_t i = 0; i < ops.size(); i++) {
    if (ops[i].kind != Op::STORE || ops[i].port != 0x2006) continue;
    if (addressStores++ % 2 != 0) continue;
    bool brought = i > 0 && ops[i - 1].kind != Op::STORE && ops[i - 1].kind != Op::CALL;
    opens[brought ? i - 1 : i] = true;
  }
  return opens;
}

static std::string spanLine(const Span& s) {
  char line[32];
  if (s.length <= 1) {
    snprintf(line, sizeof line, ";$%04X\n", s.address);
  } else {
    snprintf(line, sizeof line, ";$%04X-$%04X\n", s.address, s.address + (int)s.length - 1);
  }
  return line;
}

static std::string opLine(const Op& op, const std::string& prefix) {
  static const char REG[3] = {'a', 'x', 'y'};
  char r = REG[op.reg];
  char line[32];
  switch (op.kind) {
    case Op::LOAD:
      snprintf(line, sizeof line, "ld%c #$%02X\n", r, op.value);
      return line;
    case Op::INCREMENT:
      snprintf(line, sizeof line, "in%c\n", r);
      return line;
    case Op::DECREMENT:
      snprintf(line, sizeof line, "de%c\n", r);
      return line;
    case Op::STORE:
      if (op.port == 0x2006) {
        snprintf(line, sizeof line, "st%c $2006\n", r);
      } else {
        snprintf(line, sizeof line, "st%c $2007 ;%02X\n", r, op.value);
      }
      return line;
    case Op::CALL: {
      snprintf(line, sizeof line, "st%c%d  ;", r, op.count);
      std::string text = "jsr " + prefix + line;
      for (int k = 0; k < op.count; k++) {
        snprintf(line, sizeof line, "%02X ", op.value);
        text += line;
      }
      return text + "\n";
    }
  }
  return "";
}

std::string sparseText(const SparseCode& code, const std::string& prefix) {
  std::vector<bool> opens = spanLines(code.ops);
  std::string text;
  size_t span = 0;
  for (size_t i = 0; i < code.ops.size(); i++) {
    if (opens[i] && span < code.spans.size()) text += spanLine(code.spans[span++]);
    text += opLine(code.ops[i], prefix);
  }
  return text;
}
