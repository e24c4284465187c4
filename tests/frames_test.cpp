// The cut of an upload into frames against every way to cut a short input,
// with made-up chunk costs: only the search over the boundaries is tested
// here, not the code of a chunk.
#include "frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Chunks fit while their bytes' weights stay within a budget, which holds
// for every piece of a chunk that fits. Their costs are arbitrary.
struct MadeUp {
  std::vector<int> weight;
  int budget;
  uint32_t salt;

  bool fits(size_t begin, size_t end) const {
    int sum = 0;
    for (size_t p = begin; p < end; p++) sum += weight[p];
    return sum <= budget;
  }
  Cost cost(size_t begin, size_t end) const {
    uint32_t h = (uint32_t)(begin * 7919 + end * 104729) ^ salt;
    h = h * 2654435761u;
    return {(int64_t)(end - begin) + (h >> 28), (int64_t)(h >> 20 & 15)};
  }
  ChunkCoster coster() const {
    return {[this](size_t begin, size_t limit, std::vector<Cost>& costs) {
              for (size_t end = begin + 1; end <= begin + limit && fits(begin, end); end++) {
                costs.push_back(cost(begin, end));
              }
            },
            [this](size_t begin, size_t end) { return fits(begin, end); }};
  }
};

struct Best {
  size_t chunks = SIZE_MAX;
  Cost cost;
  bool found = false;
};

// Every cut of [begin, n) into chunks that fit.
void tryAll(const MadeUp& m, size_t begin, size_t chunks, Cost so, Best& best) {
  size_t n = m.weight.size();
  if (begin == n) {
    bool better = chunks < best.chunks ||
                  (chunks == best.chunks && (so.size < best.cost.size ||
                                             (so.size == best.cost.size && so.cycles < best.cost.cycles)));
    if (!best.found || better) best = {chunks, so, true};
    return;
  }
  for (size_t end = begin + 1; end <= n && m.fits(begin, end); end++) {
    Cost c = m.cost(begin, end);
    tryAll(m, end, chunks + 1, {so.size + c.size, so.cycles + c.cycles}, best);
  }
}

TEST(Frames, FewestChunksThenSmallestAgainstEveryCut) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; round++) {
    MadeUp m;
    size_t n = 1 + rng() % 13;
    for (size_t p = 0; p < n; p++) m.weight.push_back(1 + (int)(rng() % 5));
    m.budget = 4 + (int)(rng() % 12);
    m.salt = rng();
    Best best;
    tryAll(m, 0, 0, {}, best);
    std::vector<size_t> ends = splitFrames(n, m.coster());
    if (!best.found) {
      EXPECT_TRUE(ends.empty()) << "round " << round;
      continue;
    }
    ASSERT_EQ(ends.size(), best.chunks) << "round " << round;
    Cost total;
    size_t begin = 0;
    for (size_t end : ends) {
      ASSERT_LT(begin, end);
      ASSERT_TRUE(m.fits(begin, end)) << "round " << round;
      Cost c = m.cost(begin, end);
      total.size += c.size;
      total.cycles += c.cycles;
      begin = end;
    }
    EXPECT_EQ(begin, n);
    EXPECT_EQ(total.size, best.cost.size) << "round " << round;
    EXPECT_EQ(total.cycles, best.cost.cycles) << "round " << round;
  }
}

TEST(Frames, NothingToCut) {
  MadeUp m{{}, 5, 0};
  EXPECT_TRUE(splitFrames(0, m.coster()).empty());
  MadeUp tooHeavy{{1, 9, 1}, 5, 0};
  EXPECT_TRUE(splitFrames(3, tooHeavy.coster()).empty());
}

}  // namespace
