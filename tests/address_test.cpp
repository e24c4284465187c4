// A routine that points the PPU itself (--address) with --optimal: the two
// writes to $2006 are planned with the bytes, so the code is the best of
// every way to write them (one register, with a step or nothing between
// the bytes, or two registers) and of what the registers then hold for
// the bytes. Held against the brute force of the sparse tests over the
// same writes, on short inputs made of the address's bytes and their
// neighbours, at -O7, the levels that fold and within budgets, with and
// without --label; each code run on the PPU model, and never worse than
// the same command line without --optimal.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "run_binary.h"
#include "sparse_checker.h"
#include "sparse_oracle.h"

namespace {

std::string hex2(int v) {
  char text[4];
  snprintf(text, sizeof text, "%02X", v & 0xFF);
  return text;
}

std::string hex4(int v) { return hex2(v >> 8) + hex2(v); }

struct Goal {
  std::vector<std::string> args;
  int shortest;        // the shortest call allowed; 0: none
  bool fastest;        // -O7: the fewest cycles
  int64_t budget = -1;  // the fewest bytes within it (-Ocx)
};

// The code between the label (if any) and the report, with the line that
// names the span of the upload before it, for the PPU model.
std::string codeOf(const std::string& out, bool label, int address, size_t n) {
  size_t from = label ? out.find('\n') + 1 : 0;
  size_t to = out.rfind(";-O");
  std::string code = out.substr(from, to - from);
  if (label) code = code.substr(0, code.size() - 4);  // "rts\n"
  std::string span = n == 1 ? ";$" + hex4(address) : ";$" + hex4(address) + "-$" + hex4(address + (int)n - 1);
  return span + "\n" + code;
}

TEST(AddressPlanned, BestOfEveryWayToPointThePpu) {
  std::mt19937 rng(2462);
  const char* SETS[] = {"axy", "xy", "ax", "ay", "a", "x", "y"};
  int checked = 0, budgets = 0, noFit = 0, againstRule = 0;
  for (int round = 0; round < 300; round++) {
    int high = (int)(rng() % 0x40), low = (int)(rng() % 256);
    int shape = round % 4;
    if (shape == 1) low = high;                                   // one value twice
    if (shape == 2) low = (high + (rng() % 2 ? 1 : 255)) & 0xFF;  // one step apart
    int address = high << 8 | low;
    size_t n = 1 + rng() % 6;
    if (address + (int)n - 1 > 0x3FFF) address = 0x3FFF - (int)n + 1;
    high = address >> 8;
    low = address & 0xFF;
    const int near[] = {high, low, high + 1, high - 1, low + 1, low - 1, (int)(rng() % 256)};
    std::vector<uint8_t> data;
    for (size_t i = 0; i < n; i++) data.push_back((uint8_t)(near[rng() % 7] & 0xFF));
    std::string set = SETS[round % 7];
    bool use[3] = {set.find('a') != std::string::npos, set.find('x') != std::string::npos,
                   set.find('y') != std::string::npos};
    std::vector<PortWrite> writes = {{0x2006, (uint8_t)high}, {0x2006, (uint8_t)low}};
    for (uint8_t b : data) writes.push_back({0x2007, b});
    std::string hex = ":";
    for (uint8_t b : data) hex += hex2(b);

    int level = 1 + (int)(rng() % 6);
    std::vector<Goal> goals = {{{"-O7"}, 0, true}, {{"-O" + std::to_string(level)}, level + 1, false}};
    // Budgets from the brute force's own figures: under the fastest,
    // between it and the smallest, and the smallest.
    std::vector<Figure> any = frontOf(writes, use, 2);
    int64_t fast = fastestOf(any).second, slow = smallestOf(any).second;
    for (int64_t b : {fast - 1, fast + (slow - fast) / 2, slow})
      goals.push_back({{"-Ocx", ""}, 2, false, b});
    bool label = round % 2 == 1;
    Figure call = label ? Figure{1, 12} : Figure{0, 0};
    for (Goal& g : goals) {
      if (g.budget >= 0) g.args[1] = std::to_string(g.budget + call.second);
      std::vector<std::string> args = {"--optimal", "--address", hex4(address), "-R" + set};
      if (label) args.insert(args.end(), {"--label", "up"});
      args.insert(args.end(), g.args.begin(), g.args.end());
      args.push_back(hex);
      std::string what = "kelvane";
      for (const std::string& a : args) what += " " + a;
      std::vector<Figure> front = frontOf(writes, use, g.shortest);
      Figure best = g.fastest ? fastestOf(front) : g.budget >= 0 ? withinOf(front, g.budget) : smallestOf(front);
      RunResult r = runKelvane(args);
      if (best.first < 0) {
        noFit++;
        EXPECT_EQ(r.status, 1) << what << "\n" << r.out;
        EXPECT_EQ(r.out, "Could not find optimization <= " + g.args[1] + " cycles") << what;
        continue;
      }
      ASSERT_EQ(r.status, 0) << what << "\n" << r.out;
      EXPECT_EQ(r.out.substr(r.out.find(";size:")), ";size:" + std::to_string(best.first + call.first) +
                                                        "\n;cycles:" + std::to_string(best.second + call.second) +
                                                        "\n")
          << what << "\n" << r.out;
      std::vector<uint8_t> vram;
      SparseRun run = runSparseText(codeOf(r.out, label, address, n), "", vram);
      ASSERT_EQ(run.error, "") << what << "\n" << r.out;
      EXPECT_EQ(run.cost.size, best.first) << what;
      EXPECT_EQ(run.cost.cycles, best.second) << what;
      EXPECT_EQ(run.pointings, 1) << what;
      EXPECT_EQ(std::vector<uint8_t>(vram.begin() + address, vram.begin() + address + (long)n), data) << what;
      unsigned allowed = (unsigned)use[0] | (unsigned)use[1] << 1 | (unsigned)use[2] << 2;
      EXPECT_EQ(run.registersUsed & ~allowed, 0u) << what;
      if (g.shortest > 0 && g.budget < 0) {
        EXPECT_TRUE(run.shortestCall == 0 || run.shortestCall >= g.shortest) << what;
      }
      // Never worse than the same command line without --optimal, which
      // points the PPU from the first register -R allows: fewer or as few
      // cycles at -O7, fewer or as few bytes at a level or within a budget
      // the default keeps to.
      std::vector<std::string> plain(args.begin() + 1, args.end());
      RunResult rule = runKelvane(plain);
      if (rule.status == 0) {
        long long size = 0, cycles = 0;
        sscanf(rule.out.c_str() + rule.out.rfind(";size:"), ";size:%lld\n;cycles:%lld", &size, &cycles);
        if (g.fastest) {
          EXPECT_LE(best.second + call.second, cycles) << what;
        } else {
          EXPECT_LE(best.first + call.first, size) << what;
        }
        againstRule++;
      }
      budgets += g.budget >= 0;
      checked++;
    }
  }
  EXPECT_GT(checked, 1000);
  EXPECT_GT(budgets, 500);
  EXPECT_GT(noFit, 100);
  EXPECT_GT(againstRule, 1000);
}

}  // namespace
