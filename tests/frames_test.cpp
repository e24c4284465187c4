// The cut of an upload into frames against every way to cut a short input,
// with made-up chunk costs: only the search over the boundaries is tested
// here, not the code of a chunk.
#include "frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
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
  FrameCoster coster() const {
    // Lengths short of `from` get a cost no code has, which the cut must
    // never use.
    return {[this](size_t begin, size_t from, size_t limit, std::vector<Cost>& costs) {
              for (size_t end = begin + 1; end <= begin + limit && fits(begin, end); end++) {
                costs.push_back(end - begin < from ? Cost{-1000, -1000} : cost(begin, end));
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
    SplitResult split = splitFrames(n, m.coster());
    EXPECT_TRUE(split.exact);
    const std::vector<size_t>& ends = split.ends;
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
  EXPECT_TRUE(splitFrames(0, m.coster()).ends.empty());
  MadeUp tooHeavy{{1, 9, 1}, 5, 0};
  SplitResult split = splitFrames(3, tooHeavy.coster());
  EXPECT_TRUE(split.ends.empty());
  EXPECT_EQ(split.misfit, 1u);
}

// The total cost of a cut, or nothing when a chunk does not fit.
bool costOf(const MadeUp& m, const std::vector<size_t>& ends, Cost& total) {
  total = {};
  size_t begin = 0;
  for (size_t end : ends) {
    if (end <= begin || !m.fits(begin, end)) return false;
    Cost c = m.cost(begin, end);
    total.size += c.size;
    total.cycles += c.cycles;
    begin = end;
  }
  return true;
}

bool noWorse(Cost a, Cost b) { return a.size < b.size || (a.size == b.size && a.cycles <= b.cycles); }

// With the boundaries tried at only a few places, the cut keeps the fewest
// chunks and loses neither to filling each chunk to the brim nor to equal
// parts.
TEST(Frames, BoundedCutNeverWorseThanGreedyOrEqualParts) {
  std::mt19937 rng(11);
  int bounded = 0;
  for (int round = 0; round < 400; round++) {
    MadeUp m;
    size_t n = 8 + rng() % 40;
    for (size_t p = 0; p < n; p++) m.weight.push_back(1 + (int)(rng() % 5));
    m.budget = 5 + (int)(rng() % 20);
    m.salt = rng();
    SplitResult exact = splitFrames(n, m.coster());
    if (exact.ends.empty()) continue;
    SplitResult split = splitFrames(n, m.coster(), 2);
    bounded += !split.exact;
    ASSERT_EQ(split.ends.size(), exact.ends.size()) << "round " << round;
    Cost got, best;
    ASSERT_TRUE(costOf(m, split.ends, got)) << "round " << round;
    ASSERT_TRUE(costOf(m, exact.ends, best));
    EXPECT_TRUE(noWorse(best, got)) << "round " << round;
    std::vector<size_t> greedy;
    for (size_t begin = 0; begin < n;) {
      size_t end = begin + 1;
      while (end < n && m.fits(begin, end + 1)) end++;
      greedy.push_back(end);
      begin = end;
    }
    Cost g;
    ASSERT_TRUE(costOf(m, greedy, g));
    EXPECT_TRUE(noWorse(got, g)) << "round " << round;
    size_t k = split.ends.size();
    std::vector<size_t> equal;
    for (size_t i = 1; i <= k; i++) equal.push_back((n * i + k / 2) / k);
    Cost e;
    if (costOf(m, equal, e)) {
      EXPECT_TRUE(noWorse(got, e)) << "round " << round;
    }
  }
  EXPECT_GT(bounded, 100);
}

// The starts of each window costed together give the very cut that each
// costed on its own gives, exact or bounded.
TEST(Frames, StartsCostedTogetherCutAsEachOnItsOwn) {
  std::mt19937 rng(13);
  int wide = 0, costed = 0;
  for (int round = 0; round < 60; round++) {
    // Wide windows as well as narrow ones.
    MadeUp m;
    bool light = round % 2 == 0;
    size_t n = light ? 300 + rng() % 500 : 1 + rng() % 60;
    for (size_t p = 0; p < n; p++) m.weight.push_back(1 + (int)(rng() % (light ? 2 : 5)));
    m.budget = light ? 40 + (int)(rng() % 60) : 4 + (int)(rng() % 20);
    m.salt = rng();
    FrameCoster alone = m.coster();
    std::mutex counting;
    size_t calls = 0, widest = 0;
    ManyFrameCosts many = [&](const std::vector<size_t>& begins, const std::vector<size_t>& froms, size_t end,
                              std::vector<std::vector<Cost>*>& costs) {
      {
        std::lock_guard<std::mutex> lock(counting);
        calls++;
        widest = std::max(widest, begins.size());
      }
      ASSERT_TRUE(std::is_sorted(begins.begin(), begins.end()));
      for (size_t i = 0; i < begins.size(); i++) alone.costsFrom(begins[i], froms[i], end - begins[i], *costs[i]);
    };
    size_t limit = round % 4 < 2 ? 0 : 2 + rng() % 60;
    SplitResult one = splitFrames(n, alone, limit);
    SplitResult together = splitFrames(n, alone, limit, many);
    EXPECT_EQ(together.ends, one.ends) << "round " << round;
    EXPECT_EQ(together.misfit, one.misfit) << "round " << round;
    EXPECT_EQ(together.exact, one.exact) << "round " << round;
    // A cut whose every boundary has one place left is made uncosted.
    costed += calls > 0;
    wide += widest > 1;
  }
  EXPECT_GE(costed, 20);
  EXPECT_GE(wide, 5);
}

}  // namespace
