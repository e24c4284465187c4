/*
 * Works out, in one backward sweep over the bytes, how few misses remain from each position, and
 * answers later queries from the stored results. The constructor decides greedily which repeats
 * are hits, using a segment tree of cover depths through addIn, maxIn and firstAtLeast. It leaves
 * base and reach behind, which fewestFrom combines with the next uses of the current contents.
 */
#include "misses.h"

#include <algorithm>

MissTable::MissTable(const uint8_t* data, size_t count, int slots) : n(count), k(slots) {
  nextSame.assign(n, NEVER);
  uint32_t seen[256];
  std::fill(seen, seen + 256, NEVER);
  for (size_t p = n; p-- > 0;) {
    nextSame[p] = seen[data[p]];
    seen[data[p]] = (uint32_t)p;
  }
  std::copy(seen, seen + 256, first);
  // At least n + 1 leaves, so position n has one too; uint8_t is enough for the depths, as no
  // position gets more than k - 1 deep.
  size = 1;
  while (size < n + 1) size <<= 1;
  add.assign(2 * size, 0);
  top.assign(2 * size, 0);
  base.assign(n + 1, 0);
  reach.assign((n + 1) * (size_t)k, (uint32_t)n);
  int64_t chosen = 0;
  for (size_t q = n; q-- > 0;) {
    uint32_t j = nextSame[q];
    if (j != NEVER) {
      // Held over q + 1 .. j - 1; nothing in between is always free.
      if (j == q + 1 || maxIn(1, 0, size, q + 1, j) <= k - 2) {
        if (j > q + 1) addIn(1, 0, size, q + 1, j);
        chosen++;
      }
    }
    // Bytes left minus hits chosen: for two equal bytes and k = 1, base[1] is 1 and base[0] is 2 -
    // 1 = 1.
    base[q] = (int64_t)(n - q) - chosen;
    reach[q * k] = (uint32_t)q;
    for (int m = 1; m < k; m++) reach[q * k + m] = firstAtLeast(1, 0, size, q, m);
  }
  add.clear();
  add.shrink_to_fit();
  top.clear();
  top.shrink_to_fit();
}

int64_t MissTable::fewestFrom(size_t q, const uint32_t* e) const {
  // Two slots with the same next use hold the same value: one hit, and
  // the other slot as good as empty.
  uint32_t a = e[0], b = e[1] == a ? NEVER : e[1], c = e[2] == a || e[2] == b ? NEVER : e[2];
  uint32_t low = std::min(a, b), high = std::max(a, b);
  // Next uses 7, 7, 3 become 3, 7, NEVER.
  uint32_t sorted[3] = {std::min(low, c), std::max(low, std::min(high, c)), std::max(high, c)};
  const uint32_t* at = reachAt(q);
  int hits = 0;
  while (hits < k && hitsAtLeast(at, k, sorted, hits + 1)) hits++;
  return base[q] - hits;
}

void MissTable::addIn(size_t node, size_t lo, size_t hi, size_t l, size_t r) {
  if (r <= lo || hi <= l) return;
  if (l <= lo && hi <= r) {
    add[node]++;
    top[node]++;
    return;
  }
  size_t mid = (lo + hi) / 2;
  addIn(2 * node, lo, mid, l, r);
  addIn(2 * node + 1, mid, hi, l, r);
  top[node] = (uint8_t)(add[node] + std::max(top[2 * node], top[2 * node + 1]));
}

int MissTable::maxIn(size_t node, size_t lo, size_t hi, size_t l, size_t r) const {
  if (r <= lo || hi <= l) return 0;
  if (l <= lo && hi <= r) return top[node];
  size_t mid = (lo + hi) / 2;
  return add[node] + std::max(maxIn(2 * node, lo, mid, l, r), maxIn(2 * node + 1, mid, hi, l, r));
}

uint32_t MissTable::firstAtLeast(size_t node, size_t lo, size_t hi, size_t from, int need) const {
  if (hi <= from || top[node] < need) return (uint32_t)n;
  if (hi - lo == 1) return (uint32_t)std::min(lo, n);
  size_t mid = (lo + hi) / 2;
  // What this node adds covers its whole range, so the children need only the remainder.
  int rest = need - add[node];
  uint32_t left = firstAtLeast(2 * node, lo, mid, from, rest);
  if (left != (uint32_t)n) return left;
  return firstAtLeast(2 * node + 1, mid, hi, from, rest);
}
