// Dynamic programming over input positions. The state before the byte at p
// is what the cost of everything from p on depends on: the contents of a, x
// and y, and the open run (the register that stored byte p - 1 and that
// run's length modulo eight, which fixes what one more store of it adds).
// Every step adds a fixed cost, so the cheapest way into each state is all
// that needs keeping.
//
// These rules keep the number of states small without losing the optimum:
//
// - Canonical forms. A value no later byte can use (for a: that value; for
//   x and y: that value or one next to it, with wrap-around) makes every
//   later use of its register a load whatever it is, so it becomes unknown.
//   When byte p differs from byte p - 1 no store can extend the open run, so
//   the run is dropped. With both x and y usable, a state and its mirror
//   image (x and y exchanged) have the same future, so only the smaller key
//   is kept.
// - Dominance. A state T is dropped when a state S of the same position
//   has cost(S) + margin(S, T) <= cost(T), where margin bounds,
//   size and cycles each on their own, what S can pay more than T for any
//   continuation: S follows T's register choices. A register whose content
//   differs (T's content being known) costs S at most one load more, at its
//   first use: a load is the dearest bring, and that first use starts a new
//   run in both unless it is at p itself, where the run term below covers
//   it. The open runs can differ only for the run that byte p may extend;
//   the bound for that run is the worst difference in what the next j
//   stores of it add, over all j. Adding the bounds of all registers and the
//   run bounds the whole difference in each component, so S + margin is no
//   worse than T in the pair order as well. S always comes before T in
//   cost, then in the layer, so no chain of drops can come back to a
//   dropped state and some kept state always leads to an optimum.
// - At level 7 (no calls) the fewest misses. There every bring costs the
//   same two cycles and every store the same, so the cycles of a plan are
//   fixed by its number of brings: a miss, in the terms of a cache of as
//   many slots as there are usable registers (which register holds what
//   only matters to the bytes). The fewest misses from position q on,
//   starting with the contents of a state, is computed exactly for every
//   state (see misses.h), and with it the fewest misses of the whole
//   input. A state whose misses so far plus its fewest misses from here
//   exceed that fewest total lies on no plan of the fewest cycles, so it
//   is dropped; whatever else the plan trades, cycles come first. This
//   keeps about a hundred states on random bytes, and often a handful,
//   where the rules above keep many hundreds; dominance then drops so few
//   of them that level 7 does without it (dropping fewer is always safe).
// - Nothing else: no limit on the number of states, no heuristic cut.
//
// Costs are compared as one integer, the primary figure times 2^32 plus the
// secondary, which orders like the pair as long as the secondary stays
// below 2^32 (that is up to hundreds of millions of bytes of input).
//
// The plan is recovered by back links. Those of states that no longer lead
// anywhere are dropped as the pass goes, which leaves about one per
// position. Should the rest still not fit in memory, the positions past
// the last layer that did are recovered from checkpoints: the forward pass
// keeps the states of every so many positions; then, from the last
// stretch back, each stretch is computed again to find the path through
// it.
#include "planner.h"

#include "layers.h"
#include "misses.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "progress.h"

namespace {

// Register content not known, or known to be of no later use.
constexpr int UNKNOWN = 256;
// The open run cannot be extended by the next store.
constexpr int NO_RUN = 3;

// A state packed in 32 bits: three contents of 9 bits, the run register in
// 2 and the run length modulo eight in 3.
using Key = uint32_t;

Key pack(const int c[3], int run, int length) {
  return (Key)c[0] | (Key)c[1] << 9 | (Key)c[2] << 18 | (Key)run << 27 | (Key)length << 29;
}

void unpack(Key key, int c[3], int& run, int& length) {
  c[0] = (int)(key & 511);
  c[1] = (int)(key >> 9 & 511);
  c[2] = (int)(key >> 18 & 511);
  run = (int)(key >> 27 & 3);
  length = (int)(key >> 29);
}

using Entry = CostEntry;
using Layer = std::vector<Entry>;

struct Context {
  const std::vector<uint8_t>& data;
  int registers[3];  // the usable ones
  int registerCount = 0;
  bool mirror;  // x and y both usable
  bool cyclesFirst;
  int64_t load, step;
  // What one more store adds to a run whose length is k modulo eight; a
  // new run adds extend[0].
  int64_t extend[8];
  // Per component, the most the next j stores of a run of length k2 (mod
  // eight) can add beyond those of a run of length k1, over all j.
  Cost runGap[8][8];
  // Last position where a value is of use to a, and to x or y (-1: none).
  int64_t lastForA[256];
  int64_t lastForXY[256];
  // The key bits each dominance check ignores.
  std::vector<Key> masks;
  // Level 7: the fewest misses, the cycles of the fewest-cycle plan, and
  // the next use at or after position `at` of every value.
  std::unique_ptr<MissTable> misses;
  int64_t fewestCycles = 0;
  uint32_t nextUse[256];
  size_t at = 0;

  Context(const std::vector<uint8_t>& bytes, const bool useRegister[3], int minRunLength) : data(bytes) {
    for (int r = 0; r < 3; r++)
      if (useRegister[r]) registers[registerCount++] = r;
    mirror = useRegister[1] && useRegister[2];
    cyclesFirst = minRunLength == 0;
    load = score(LOAD_COST);
    step = score(STEP_COST);
    for (int k = 0; k < 8; k++) extend[k] = score(difference(runCost(k + 1, minRunLength), runCost(k, minRunLength)));
    for (int k1 = 0; k1 < 8; k1++) {
      for (int k2 = 0; k2 < 8; k2++) {
        Cost gap;
        // Runs of both lengths grow by the same amount every eight stores.
        for (int j = 0; j <= 2 * MAX_RUN_CALL; j++) {
          Cost more1 = difference(runCost(k1 + j, minRunLength), runCost(k1, minRunLength));
          Cost more2 = difference(runCost(k2 + j, minRunLength), runCost(k2, minRunLength));
          gap.size = std::max(gap.size, more2.size - more1.size);
          gap.cycles = std::max(gap.cycles, more2.cycles - more1.cycles);
        }
        runGap[k1][k2] = gap;
      }
    }
    std::fill(lastForA, lastForA + 256, -1);
    for (size_t p = 0; p < bytes.size(); p++) lastForA[bytes[p]] = (int64_t)p;
    for (int v = 0; v < 256; v++)
      lastForXY[v] = std::max({lastForA[v], lastForA[(v + 1) & 255], lastForA[(v + 255) & 255]});

    // Same state but one register, and same contents with another open
    // run. (Two or three registers apart, or against the cheapest state of
    // all, hardly ever drops a state that these keep.)
    const Key CONTENT[3] = {511u, 511u << 9, 511u << 18};
    for (int i = 0; i < registerCount; i++) masks.push_back(CONTENT[registers[i]]);
    masks.push_back(31u << 27);

    if (cyclesFirst) {
      misses = std::make_unique<MissTable>(bytes.data(), bytes.size(), registerCount);
      fewestCycles = (int64_t)bytes.size() * STORE_COST.cycles + misses->fewestMisses() * LOAD_COST.cycles;
      std::copy(misses->first, misses->first + 256, nextUse);
    }
  }

  // Moves the next uses on to position q: one byte on, or back to a
  // checkpoint's copy.
  void seek(size_t q) {
    while (at < q) {
      nextUse[data[at]] = misses->nextSame[at];
      at++;
    }
  }

  // Level 7: whether a plan of the fewest cycles goes through a state
  // before byte q, from its cost and its contents' next uses.
  struct Allowance {
    const uint32_t* reach = nullptr;
    int k = 0;
    int64_t hitCycles = 0;
    // Most cycles spent so far with no hits still to come from the
    // contents; each such hit allows one more bring.
    int64_t cycles = 0;

    bool admits(int64_t cost, uint32_t e[3]) const {
      // Most states are within the allowance with no hits, or out of it
      // with every slot hitting; only the others need their hits counted.
      int64_t over = (cost >> 32) - cycles;
      if (over <= 0) return true;
      if (over > k * hitCycles) return false;
      int need = 1;
      while (need * hitCycles < over) need++;
      uint32_t low = std::min(e[0], e[1]), high = std::max(e[0], e[1]), third = e[2];
      e[0] = std::min(low, third);
      e[1] = std::max(low, std::min(high, third));
      e[2] = std::max(high, third);
      // Unusable registers hold nothing (NEVER), so they sort last.
      return MissTable::hitsAtLeast(reach, k, e, need);
    }
  };

  Allowance allowance(size_t q) const {
    Allowance a;
    a.reach = misses->reachAt(q);
    a.k = registerCount;
    a.hitCycles = LOAD_COST.cycles;
    a.cycles = fewestCycles - (int64_t)(data.size() - q) * STORE_COST.cycles - misses->baseAt(q) * LOAD_COST.cycles;
    return a;
  }

  static Cost difference(Cost a, Cost b) { return {a.size - b.size, a.cycles - b.cycles}; }

  int64_t score(Cost c) const {
    const int64_t SHIFT = (int64_t)1 << 32;
    return cyclesFirst ? c.cycles * SHIFT + c.size : c.size * SHIFT + c.cycles;
  }

  bool dead(int r, int v, size_t p) const {
    return (r == 0 ? lastForA[v] : lastForXY[v]) < (int64_t)p;
  }

  // Bounds what s can cost more than t for any continuation (see the top
  // of the file).
  int64_t margin(Key s, Key t) const {
    int cs[3], ct[3], runS, runT, lengthS, lengthT;
    unpack(s, cs, runS, lengthS);
    unpack(t, ct, runT, lengthT);
    Cost bound;
    for (int r = 0; r < 3; r++) {
      if (ct[r] != UNKNOWN && cs[r] != ct[r]) {
        bound.size += LOAD_COST.size;
        bound.cycles += LOAD_COST.cycles;
      }
    }
    if (runT != NO_RUN || runS != NO_RUN) {
      // No open run counts as a run of length 0 modulo eight.
      int kT = runT == NO_RUN ? 0 : lengthT;
      int kS = runS == NO_RUN ? 0 : lengthS;
      Cost gap;
      if (runS == runT) {
        gap = runGap[kT][kS];
      } else {
        // Byte p goes to at most one of the two run registers: either t
        // extends its run and s starts a new one, or the other way round.
        gap.size = std::max(runGap[kT][0].size, runGap[0][kS].size);
        gap.cycles = std::max(runGap[kT][0].cycles, runGap[0][kS].cycles);
      }
      bound.size += gap.size;
      bound.cycles += gap.cycles;
    }
    return score(bound);
  }
};

struct Scratch {
  Table next;
  Table slices;
  std::vector<uint32_t> slotOf;
  Layer kept;
};

Key mirrored(Key key) {
  Key x = key >> 9 & 511, y = key >> 18 & 511, run = key >> 27 & 3;
  if (run == 1 || run == 2) run ^= 3;
  return (key & (511u | 7u << 29)) | y << 9 | x << 18 | run << 27;
}

// Drops dominated states; the rest keep their order.
void prune(const Context& ctx, Layer& layer, Scratch& s, bool runsOpen) {
  size_t n = layer.size();
  // The last mask sets states with other open runs side by side; with no
  // run open anywhere it would only find each state itself.
  size_t masks = runsOpen ? ctx.masks.size() : ctx.masks.size() - 1;
  s.slices.reset(n * masks);
  // A slice key is a state's key with the bits its mask ignores all set,
  // which no state key has (a content of 511, or a run of register 3 and
  // length 7), so slices of different masks never meet in the table.
  // First the cheapest state of every slice, the first in the layer among
  // equally cheap ones; then every state against the cheapest of each of
  // its slices. A state dropped so is dropped for one that comes before it
  // in cost, then in the layer, so no chain of drops comes back round and
  // some kept state always leads to an optimum.
  s.slotOf.resize(n * masks);
  for (size_t i = 0; i < n; i++) {
    const Entry& t = layer[i];
    for (size_t m = 0; m < masks; m++) {
      Key sliceKey = t.key | ctx.masks[m];
      bool found;
      Table::Slot& at = s.slices.find(sliceKey, found);
      if (!found) {
        s.slices.put(at, sliceKey, (uint32_t)i);
      } else if (t.cost < layer[at.value].cost) {
        at.value = (uint32_t)i;
      }
      s.slotOf[i * masks + m] = (uint32_t)(&at - s.slices.slots.data());
    }
  }
  for (size_t i = 0; i < n; i++) {
    const Entry t = layer[i];
    bool dominated = false;
    for (size_t m = 0; m < masks && !dominated; m++) {
      uint32_t j = s.slices.slots[s.slotOf[i * masks + m]].value;
      if (j == i) continue;
      const Entry& e = layer[j];
      dominated = e.cost + ctx.margin(e.key, t.key) <= t.cost;
    }
    if (!dominated) s.kept.push_back(t);
  }
  layer.swap(s.kept);
  s.kept.clear();
}

// The states before byte p + 1 from those before byte p.
void advance(Context& ctx, size_t p, const Layer& from, Layer& to, Scratch& s) {
  const std::vector<uint8_t>& data = ctx.data;
  int d = data[p];
  int up = (d + 255) & 255;    // x or y holding this increments to d
  int down = (d + 1) & 255;    // and this decrements to d
  bool runGoesOn = p + 1 < data.size() && data[p + 1] == d;
  Key runBits[3];
  for (int r = 0; r < 3; r++) runBits[r] = runGoesOn ? (Key)r << 27 : (Key)NO_RUN << 27;
  // What byte p leaves in the register that stores it.
  Key stored[3];
  for (int r = 0; r < 3; r++) stored[r] = (Key)(ctx.dead(r, d, p + 1) ? UNKNOWN : d) << (9 * r);
  to.clear();
  s.next.reset(from.size() * ctx.registerCount);
  // Level 7: the next uses after byte p, and how many cycles a state may
  // have spent so far for each number of hits its contents still bring.
  uint32_t storedUse = 0;
  if (ctx.cyclesFirst) {
    ctx.seek(p + 1);
    storedUse = ctx.nextUse[d];
  }
  Context::Allowance allow = ctx.cyclesFirst ? ctx.allowance(p + 1) : Context::Allowance{};
  for (size_t i = 0; i < from.size(); i++) {
    Key key = from[i].key;
    int c[3], run, length;
    unpack(key, c, run, length);
    // Contents still of use after byte p, whichever register stores it.
    Key kept = 0;
    int keptValue[3];
    for (int j = 0; j < 3; j++) {
      keptValue[j] = c[j] != UNKNOWN && ctx.dead(j, c[j], p + 1) ? UNKNOWN : c[j];
      kept |= (Key)keptValue[j] << (9 * j);
    }
    // Level 7: when a register holds the byte, storing from it is all
    // there is to consider. A plan that brings the value into another
    // register r instead can store from the holder and bring r to what it
    // needs at r's next use: one bring there in place of the one here, or
    // of two (here and there), and two brings never cost less than one
    // load. Stores all cost the same at level 7, so that plan is no worse
    // in cycles or bytes. It also keeps a value from being held twice.
    int hitBy = -1;
    uint32_t use[3] = {0, 0, 0};
    if (ctx.cyclesFirst) {
      for (int j = 0; j < 3; j++) {
        if (c[j] == d) hitBy = j;
        use[j] = keptValue[j] == UNKNOWN ? MissTable::NEVER : ctx.nextUse[keptValue[j]];
      }
    }
    const int* choices = hitBy >= 0 ? &hitBy : ctx.registers;
    int choiceCount = hitBy >= 0 ? 1 : ctx.registerCount;
    for (int ri = 0; ri < choiceCount; ri++) {
      int r = choices[ri];
      int64_t cost = from[i].cost;
      bool extends = false;
      if (c[r] == d) {
        extends = r == run;
      } else if (r != 0 && (c[r] == up || c[r] == down)) {
        cost += ctx.step;
      } else {
        cost += ctx.load;
      }
      cost += ctx.extend[extends ? length : 0];
      if (ctx.cyclesFirst) {
        uint32_t e[3] = {use[0], use[1], use[2]};
        e[r] = stored[r] == (Key)UNKNOWN << (9 * r) ? MissTable::NEVER : storedUse;
        if (!allow.admits(cost, e)) continue;
      }
      Key next = (kept & ~(511u << (9 * r))) | stored[r];
      next |= runBits[r];
      if (runGoesOn) next |= (Key)(extends ? (length + 1) & 7 : 1) << 29;
      uint32_t flip = 0;
      if (ctx.mirror) {
        Key other = mirrored(next);
        if (other < next) {
          next = other;
          flip = 1;
        }
      }
      bool found;
      Table::Slot& slot = s.next.find(next, found);
      uint32_t back = (uint32_t)i << 3 | (uint32_t)r << 1 | flip;
      if (!found) {
        s.next.put(slot, next, (uint32_t)to.size());
        to.push_back({cost, next, back});
      } else {
        Entry& e = to[slot.value];
        if (cost < e.cost) {
          e.cost = cost;
          e.back = back;
        }
      }
    }
  }
  // At level 7 every state left lies on a plan of the fewest cycles, and
  // dominance hardly ever drops one of them: not worth its pass.
  if (!ctx.cyclesFirst) prune(ctx, to, s, runGoesOn);
}


// Stretch length between checkpoints: about the square root of n, so that
// the checkpoints and one stretch take about the same room.
size_t checkpointInterval(size_t n) { return std::max<size_t>(64, (size_t)std::sqrt((double)n)); }

}  // namespace

Plan planOptimal(const std::vector<uint8_t>& data, const bool useRegister[3], int minRunLength) {
  // Enough for all but long inputs of many values.
  const size_t RECORD_LIMIT = (size_t)1 << 24;
  return planOptimalWithin(data, useRegister, minRunLength, RECORD_LIMIT, checkpointInterval(data.size()));
}

Plan planOptimalWithin(const std::vector<uint8_t>& data, const bool useRegister[3], int minRunLength,
                       size_t recordLimit, size_t interval) {
  size_t n = data.size();
  if (n == 0) return {};
  Context ctx(data, useRegister, minRunLength);
  Scratch scratch;
  interval = std::max<size_t>(interval, 1);

  // The back links of every layer, trimmed to the states still on some way
  // into the newest layer each time they have doubled, while they fit in
  // recordLimit; beyond that the stretches after the last recorded layer
  // are computed again from the checkpoints. Should half the limit still
  // be taken after a trim, trimming again would free too little for its
  // work: the links are recorded on as they come until the limit.
  const size_t TRIM_BATCH = (size_t)1 << 16;
  BackLinks record;
  bool recording = true;
  bool trimming = true;
  size_t trimAt = std::min(recordLimit, TRIM_BATCH);
  std::vector<Layer> checkpoints;
  // Level 7's next uses at each checkpoint, to compute a stretch again.
  std::vector<std::array<uint32_t, 256>> nextUses;
  Layer current, next;
  int none[3] = {UNKNOWN, UNKNOWN, UNKNOWN};
  current.push_back({0, pack(none, NO_RUN, 0), 0});
  for (size_t p = 0; p < n; p++) {
    if (p % PROGRESS_INTERVAL == 0) reportProgress(p, n);
    if (p % interval == 0) {
      checkpoints.push_back(current);
      if (ctx.cyclesFirst) {
        ctx.seek(p);
        nextUses.emplace_back();
        std::copy(ctx.nextUse, ctx.nextUse + 256, nextUses.back().begin());
      }
    }
    advance(ctx, p, current, next, scratch);
    std::swap(current, next);
    if (!recording) continue;
    if (trimming && record.links() + current.size() > trimAt) {
      record.trim();
      trimming = 2 * record.links() <= recordLimit;
      trimAt = std::min(recordLimit, std::max(TRIM_BATCH, 2 * record.links()));
    }
    if (record.links() + current.size() > recordLimit) {
      recording = false;
      continue;
    }
    record.push(current);
  }

  reportProgress(n, n);

  // After the last byte every value is of no use, so one state is left;
  // follow the links back from it by index into each earlier layer.
  std::vector<uint8_t> chosen(n), flipped(n);
  uint32_t index = 0;
  auto follow = [&](size_t p, uint32_t back) {
    chosen[p - 1] = (uint8_t)(back >> 1 & 3);
    flipped[p - 1] = (uint8_t)(back & 1);
    index = back >> 3;
  };
  // Past the recorded layers, the stretches from the last one back; the
  // newest recorded layer was never trimmed, so the index into it that the
  // stretch after it leaves is the one its links are kept under.
  size_t recorded = record.layers();
  std::vector<Layer> stretch;
  for (size_t c = checkpoints.size(); c-- > 0;) {
    size_t first = c * interval;
    size_t end = std::min(n, first + interval);
    if (end <= recorded) break;
    stretch.resize(end - first + 1);
    stretch[0] = checkpoints[c];
    if (ctx.cyclesFirst) {
      std::copy(nextUses[c].begin(), nextUses[c].end(), ctx.nextUse);
      ctx.at = first;
    }
    for (size_t p = first; p < end; p++) advance(ctx, p, stretch[p - first], stretch[p - first + 1], scratch);
    checkpoints[c].clear();
    checkpoints[c].shrink_to_fit();
    for (size_t p = end; p > std::max(first, recorded); p--) follow(p, stretch[p - first][index].back);
  }
  for (size_t p = recorded; p > 0; p--) follow(p, record.at(p - 1, index));

  return planFromChoices(data, chosen, flipped);
}
