// The fewest cycles, then bytes, of code without calls: a dynamic programme
// over the writes, its states kept to those that the fewest misses allow
// (docs/planners.md, "Level 7").
#include "fewest_cycles.h"

#include "states.h"
#include "misses.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "progress.h"

namespace {

using Key = uint32_t;
using Entry = CostEntry;
using Layer = std::vector<Entry>;

constexpr int64_t score(Cost c) { return c.cycles * ((int64_t)1 << 32) + c.size; }
constexpr int64_t LOAD = score(LOAD_COST);
constexpr int64_t STEP = score(STEP_COST);
constexpr int64_t STORE = score(STORE_COST);

struct Context {
  const std::vector<uint8_t>& data;
  int registers[3];  // the usable ones
  int registerCount = 0;
  bool mirror;  // x and y both usable
  Liveness live;
  // The fewest misses, the cycles of the fewest-cycle plan, and the next
  // use at or after position `at` of every value.
  MissTable misses;
  int64_t fewestCycles = 0;
  uint32_t nextUse[256];
  size_t at = 0;
  StateTable next;

  Context(const std::vector<uint8_t>& bytes, const bool useRegister[3])
      : data(bytes),
        live(bytes),
        misses(bytes.data(), bytes.size(), (int)useRegister[0] + useRegister[1] + useRegister[2]) {
    for (int r = 0; r < 3; r++)
      if (useRegister[r]) registers[registerCount++] = r;
    mirror = useRegister[1] && useRegister[2];
    fewestCycles = (int64_t)bytes.size() * STORE_COST.cycles + misses.fewestMisses() * LOAD_COST.cycles;
    std::copy(misses.first, misses.first + 256, nextUse);
  }

  // Moves the next uses on to position q: one byte on, or back to a
  // checkpoint's copy.
  void seek(size_t q) {
    while (at < q) {
      nextUse[data[at]] = misses.nextSame[at];
      at++;
    }
  }

  // Whether a plan of the fewest cycles goes through a state before byte
  // q, from its cost and its contents' next uses.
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
    a.reach = misses.reachAt(q);
    a.k = registerCount;
    a.hitCycles = LOAD_COST.cycles;
    a.cycles = fewestCycles - (int64_t)(data.size() - q) * STORE_COST.cycles - misses.baseAt(q) * LOAD_COST.cycles;
    return a;
  }

};

// The states before byte p + 1 from those before byte p.
void advance(Context& ctx, size_t p, const Layer& from, Layer& to) {
  uint32_t d = ctx.data[p];
  uint32_t up = (d + 255) & 255;    // x or y holding this increments to d
  uint32_t down = (d + 1) & 255;    // and this decrements to d
  bool runGoesOn = p + 1 < ctx.data.size() && ctx.data[p + 1] == d;
  // What byte p leaves in the register that stores it.
  Key stored[3];
  for (int r = 0; r < 3; r++) stored[r] = ctx.live.kept(r, d, (int64_t)p + 1) << (9 * r);
  to.clear();
  ctx.next.reset(from.size() * ctx.registerCount);
  // The next uses after byte p, and how many cycles a state may have spent
  // so far for each number of hits its contents still bring.
  ctx.seek(p + 1);
  uint32_t storedUse = ctx.nextUse[d];
  Context::Allowance allow = ctx.allowance(p + 1);
  for (size_t i = 0; i < from.size(); i++) {
    Key key = from[i].key;
    uint32_t c[3];
    // Contents still of use after byte p, whichever register stores it.
    Key kept = 0;
    uint32_t use[3];
    for (int j = 0; j < 3; j++) {
      c[j] = contentOf(key, j);
      uint32_t keptValue = ctx.live.kept(j, c[j], (int64_t)p + 1);
      kept |= keptValue << (9 * j);
      use[j] = keptValue == NO_CONTENT ? MissTable::NEVER : ctx.nextUse[keptValue];
    }
    // When a register holds the byte, storing from it is all there is to
    // consider (see holderOf): stores all cost the same, and two brings
    // never cost less than one load, so that plan is no worse in cycles
    // or bytes. It also keeps a value from being held twice.
    int hitBy = holderOf(c, d);
    const int* choices = hitBy >= 0 ? &hitBy : ctx.registers;
    int choiceCount = hitBy >= 0 ? 1 : ctx.registerCount;
    for (int ri = 0; ri < choiceCount; ri++) {
      int r = choices[ri];
      int64_t cost = from[i].cost + STORE;
      if (c[r] != d) cost += r != 0 && (c[r] == up || c[r] == down) ? STEP : LOAD;
      uint32_t e[3] = {use[0], use[1], use[2]};
      e[r] = stored[r] == NO_CONTENT << (9 * r) ? MissTable::NEVER : storedUse;
      if (!allow.admits(cost, e)) continue;
      Key nextKey = (kept & ~(511u << (9 * r))) | stored[r];
      // Of a state and its mirror image, the one with the register storing
      // an open run of equal bytes in x, else the one of the smaller key.
      // Either choice is exact; this one keeps the choice among equally
      // good plans, and so the output, what it has always been.
      uint32_t flip = 0;
      if (ctx.mirror) nextKey = canonicalKey(nextKey, SMALLER_KEY, runGoesOn ? r : 0, flip);
      bool found;
      StateTable::Slot& slot = ctx.next.find(nextKey, found);
      uint32_t back = (uint32_t)i << 3 | (uint32_t)r << 1 | flip;
      if (!found) {
        ctx.next.put(slot, nextKey, (uint32_t)to.size());
        to.push_back({cost, nextKey, back});
      } else if (cost < to[slot.value].cost) {
        to[slot.value].cost = cost;
        to[slot.value].back = back;
      }
    }
  }
}

// Stretch length between checkpoints: about the square root of n, so that
// the checkpoints and one stretch take about the same room.
size_t checkpointInterval(size_t n) { return std::max<size_t>(64, (size_t)std::sqrt((double)n)); }

}  // namespace

Plan planFewestCycles(const std::vector<uint8_t>& data, const bool useRegister[3]) {
  // Enough for all but long inputs of many values.
  const size_t RECORD_LIMIT = (size_t)1 << 24;
  return planFewestCyclesWithin(data, useRegister, RECORD_LIMIT, checkpointInterval(data.size()));
}

Plan planFewestCyclesWithin(const std::vector<uint8_t>& data, const bool useRegister[3], size_t recordLimit,
                       size_t interval) {
  size_t n = data.size();
  if (n == 0) return {};
  Context ctx(data, useRegister);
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
  // The next uses at each checkpoint, to compute a stretch again.
  std::vector<std::array<uint32_t, 256>> nextUses;
  Layer current, next;
  current.push_back({0, NO_CONTENT | NO_CONTENT << 9 | NO_CONTENT << 18, 0});
  for (size_t p = 0; p < n; p++) {
    if (p % PROGRESS_INTERVAL == 0) reportProgress(p, n);
    if (p % interval == 0) {
      checkpoints.push_back(current);
      ctx.seek(p);
      nextUses.emplace_back();
      std::copy(ctx.nextUse, ctx.nextUse + 256, nextUses.back().begin());
    }
    advance(ctx, p, current, next);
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
    std::copy(nextUses[c].begin(), nextUses[c].end(), ctx.nextUse);
    ctx.at = first;
    for (size_t p = first; p < end; p++) advance(ctx, p, stretch[p - first], stretch[p - first + 1]);
    checkpoints[c].clear();
    checkpoints[c].shrink_to_fit();
    for (size_t p = end; p > std::max(first, recorded); p--) follow(p, stretch[p - first][index].back);
  }
  for (size_t p = recorded; p > 0; p--) follow(p, record.at(p - 1, index));

  return planFromChoices(data, chosen, flipped);
}
