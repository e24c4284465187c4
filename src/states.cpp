#include "states.h"

void BackLinks::trim() {
  size_t newest = start.size();
  if (newest < 2) return;
  newest--;
  // From the newest layer down, what each layer's kept links reach is
  // what the layer below keeps. A layer at or below settled whose states
  // are all reached ends the walk: the last trim left every state below
  // it on a way into one of them.
  kept.clear();
  kept.push_back(count(newest));
  for (size_t layer = newest; layer >= 1; layer--) {
    size_t below = layer - 1;
    size_t total = count(below);
    uint32_t* links = &backs[start[layer]];
    size_t linkCount = kept.back();
    renumber.assign(total, 0);
    for (size_t i = 0; i < linkCount; i++) renumber[links[i] >> 3] = 1;
    // The reached states' links move to the front, in order, and each
    // gets its new index; writing every link where the next reached one
    // would go, rather than branching on each, never overwrites one not
    // yet read.
    uint32_t* own = &backs[start[below]];
    uint32_t reached = 0;
    for (size_t j = 0; j < total; j++) {
      uint32_t isReached = renumber[j];
      renumber[j] = reached;
      own[reached] = own[j];
      reached += isReached;
    }
    if (reached == total && below <= settled) break;
    if (reached < total)
      for (size_t i = 0; i < linkCount; i++) links[i] = renumber[links[i] >> 3] << 3 | (links[i] & 7);
    kept.push_back(reached);
  }
  // kept[t] is what is left of layer newest - t, each at the front of
  // its old place; close the gaps.
  size_t lowest = newest + 1 - kept.size();
  size_t to = start[lowest] + kept.back();
  for (size_t layer = lowest + 1; layer <= newest; layer++) {
    size_t size = kept[newest - layer];
    if (to != start[layer]) std::memmove(&backs[to], &backs[start[layer]], size * sizeof(uint32_t));
    start[layer] = to;
    to += size;
  }
  backs.resize(to);
  settled = newest;
}

Plan planFromChoices(const std::vector<uint8_t>& data, const std::vector<uint8_t>& chosen,
                     const std::vector<uint8_t>& flipped, const int* entry, bool entryMirrored) {
  Plan plan(data.size());
  int content[3] = {REG_UNKNOWN, REG_UNKNOWN, REG_UNKNOWN};
  if (entry) std::copy(entry, entry + 3, content);
  bool swapped = entryMirrored;
  for (size_t p = 0; p < data.size(); p++) {
    int r = chosen[p];
    if (swapped && r != 0) r = 3 - r;
    swapped ^= flipped[p] != 0;
    int d = data[p];
    Bring bring = bringFor(r, content[r], d);
    content[r] = d;
    plan[p] = {(uint8_t)r, bring};
  }
  return plan;
}
