// The costs a frame split cuts by, from a block of neighbouring starts
// planned together, against each start's frames planned alone the plain
// way; and the cut with its starts costed in blocks against the cut with
// each costed on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "budget.h"
#include "fold.h"
#include "frame_costs.h"
#include "frames_checker.h"
#include "test_util.h"

namespace {

// The smallest code of [begin, begin + l), whole call included, for each
// length l while one fits: a planner of its own with no limits over the
// address's writes and the bytes, grown run by run, its frontier costed at
// every length.
std::vector<Cost> planAlone(const std::vector<uint8_t>& data, int first, const FrameSettings& s, size_t begin,
                            size_t end) {
  int address = first + (int)begin;
  int64_t left = s.cycles - ROUTINE_COST.cycles;
  std::vector<Cost> costs;
  if (left < 3 * STORE_COST.cycles) return costs;
  // No frame stores more bytes than their stores' cycles pay for.
  size_t longest = std::min(end - begin, (size_t)(left / STORE_COST.cycles));
  for (Cost code : plainFrameCodes(data.data() + begin, longest, s.useRegister, address, left))
    costs.push_back(plus(code, ROUTINE_COST));
  return costs;
}

// Random bytes, tile-like bytes (a few values, in runs) and steps of a few
// hundred bytes; a block of dozens of neighbouring starts, every register
// set, budgets of frames some tens of bytes long, addresses whose two bytes
// become equal within the block (a cheaper address for one start). Most
// starts need no length short of one place, as in a cut, some none, and
// some their own: every length from there on must cost what it costs
// alone, and the list stop where that one does.
TEST(FrameCosts, BlockOfStartsAgainstEachPlannedAlone) {
  std::mt19937 rng(2020);
  const char* SETS[] = {"axy", "xy", "a", "ay", "x"};
  size_t compared = 0;
  for (int round = 0; round < 30; round++) {
    size_t n = 200 + rng() % 200;
    std::vector<uint8_t> data = framingBytes(rng, n, round % 3);
    FrameSettings s;
    std::string set = SETS[round % 5];
    for (int r = 0; r < 3; r++) s.useRegister[r] = set.find("axy"[r]) != std::string::npos;
    s.cycles = 250 + (int64_t)(rng() % 500);
    size_t first = rng() % 40, count = 20 + rng() % 40;
    int address = round % 2 == 0 ? 0x2121 - (int)(first + count / 2) : 0x2000 + (int)(rng() % 0x1000);
    size_t horizon = first + count + rng() % 60;
    std::vector<size_t> begins, froms;
    for (size_t b = first; b < first + count; b++) {
      begins.push_back(b);
      froms.push_back(rng() % 8 == 0 ? 1 + rng() % 80 : b < horizon ? horizon - b : 1);
    }
    std::vector<std::vector<Cost>> got(count);
    std::vector<std::vector<Cost>*> into;
    for (std::vector<Cost>& c : got) into.push_back(&c);
    frameCosts(frameUpload(address, data), s, begins, froms, n, into);
    for (size_t i = 0; i < count; i++) {
      std::vector<Cost> alone = planAlone(data, address, s, begins[i], n);
      std::string what = "round " + std::to_string(round) + " start " + std::to_string(begins[i]);
      if (alone.size() < froms[i]) {
        EXPECT_LT(got[i].size(), froms[i]) << what;
        continue;
      }
      ASSERT_EQ(got[i].size(), alone.size()) << what;
      for (size_t l = froms[i]; l <= alone.size(); l++, compared++) {
        EXPECT_EQ(got[i][l - 1].size, alone[l - 1].size) << what << " length " << l;
        EXPECT_EQ(got[i][l - 1].cycles, alone[l - 1].cycles) << what << " length " << l;
      }
    }
  }
  EXPECT_GT(compared, 20000u);
}

}  // namespace
