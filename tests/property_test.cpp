// The fast generation pass against the straightforward one, on many inputs
// drawn from a fixed seed: the same text, size, cycles and end state, for
// every register set and every level.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kelvane.h"
#include "reference_unroller.h"
#include "unroller.h"

namespace {

enum Kind { RANDOM, SMALL_ALPHABET, RUNS, CHAINS, NEAR_WRAP, MIXED, KIND_COUNT };

const char* const KIND_NAME[KIND_COUNT] = {"random", "small alphabet", "runs", "chains", "near 00/FF", "mixed"};

int uniform(std::mt19937& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

void append(std::mt19937& rng, Kind kind, size_t n, std::vector<uint8_t>& out) {
  size_t end = out.size() + n;
  switch (kind) {
    case RANDOM:
      while (out.size() < end) out.push_back((uint8_t)uniform(rng, 0, 255));
      break;
    case SMALL_ALPHABET: {
      // A few values, some of them neighbours, so that counts tie and
      // chains compete with reuse.
      std::vector<uint8_t> alphabet;
      int size = uniform(rng, 1, 6);
      int base = uniform(rng, 0, 255);
      for (int i = 0; i < size; i++) alphabet.push_back((uint8_t)(base + uniform(rng, -3, 3)));
      while (out.size() < end) out.push_back(alphabet[uniform(rng, 0, size - 1)]);
      break;
    }
    case RUNS:
      while (out.size() < end) {
        uint8_t value = (uint8_t)uniform(rng, 0, 255);
        for (int k = uniform(rng, 1, 20); k > 0 && out.size() < end; k--) out.push_back(value);
      }
      break;
    case CHAINS: {
      // Steps of one up or down, with now and then a jump, a turn or a
      // repeat; the walk wraps at 00/FF.
      int value = uniform(rng, 0, 255);
      int direction = uniform(rng, 0, 1) ? 1 : -1;
      while (out.size() < end) {
        out.push_back((uint8_t)value);
        int what = uniform(rng, 0, 19);
        if (what == 0) {
          value = uniform(rng, 0, 255);
        } else if (what == 1) {
          direction = -direction;
        } else if (what != 2) {
          value = (value + direction) & 255;
        }
      }
      break;
    }
    case NEAR_WRAP:
      while (out.size() < end) out.push_back((uint8_t)uniform(rng, -3, 3));
      break;
    case MIXED:
      while (out.size() < end) {
        size_t piece = std::min<size_t>(end - out.size(), (size_t)uniform(rng, 1, 80));
        append(rng, (Kind)uniform(rng, 0, MIXED - 1), piece, out);
      }
      break;
    case KIND_COUNT:
      break;
  }
}

struct Outcome {
  std::string text;
  int64_t size;
  int64_t cycles;
  int registers[3];
  char runRegister;
  int64_t runCount;
};

template <typename Pass>
Outcome outcome(const Pass& pass) {
  const Assembler& a = pass.assembler;
  return {a.text,
          a.size,
          a.cycles,
          {pass.registerValue[0], pass.registerValue[1], pass.registerValue[2]},
          a.runRegister,
          a.runCount};
}

void expectSame(const Outcome& fast, const Outcome& reference, const std::string& what) {
  EXPECT_EQ(fast.text, reference.text) << what;
  EXPECT_EQ(fast.size, reference.size) << what;
  EXPECT_EQ(fast.cycles, reference.cycles) << what;
  for (int r = 0; r < 3; r++) EXPECT_EQ(fast.registers[r], reference.registers[r]) << what << ", register " << r;
  EXPECT_EQ(fast.runRegister, reference.runRegister) << what;
  EXPECT_EQ(fast.runCount, reference.runCount) << what;
}

void setRegisters(bool* use, int subset) {
  for (int r = 0; r < 3; r++) use[r] = (subset >> r) & 1;
}

std::string describe(Kind kind, size_t n, int subset, int level) {
  std::string regs;
  for (int r = 0; r < 3; r++) {
    if ((subset >> r) & 1) regs += "axy"[r];
  }
  return std::string(KIND_NAME[kind]) + ", " + std::to_string(n) + " bytes, -R" + regs + ", level " +
         std::to_string(level);
}

// The levels a pass is run at: 0 to 7 and one on each side of them.
const int LEVELS[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr int LEVEL_COUNT = sizeof LEVELS / sizeof LEVELS[0];


TEST(Property, FastPassMatchesTheStraightforwardOne) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 840; i++) {
    Kind kind = (Kind)(i % KIND_COUNT);
    int subset = 1 + i % 7;
    int level = LEVELS[i / 7 % LEVEL_COUNT];
    // Mostly short inputs, where the choice's corner cases are dense; every
    // twentieth one long, so the tables see real distances.
    size_t n = i % 20 == 19 ? (size_t)uniform(rng, 1000, 3000) : (size_t)uniform(rng, 0, 300);
    std::vector<uint8_t> bytes;
    append(rng, kind, n, bytes);

    ReferenceUnroller reference;
    reference.data = bytes;
    setRegisters(reference.useRegister, subset);
    Unroller fast;
    fast.data = bytes;
    setRegisters(fast.useRegister, subset);
    fast.optLevel = level;
    if (fast.copyLoopRefuses()) level = 1;
    std::string what = describe(kind, n, subset, level);

    reference.optLevel = level;
    reference.run();
    fast.optLevel = level;
    fast.run();
    expectSame(outcome(fast), outcome(reference), what);

    // The same Unroller at every other level: what the budget search costs
    // without text has to be what the text counts.
    for (int other : LEVELS) {
      fast.optLevel = other;
      Cost cost = fast.measure();
      if (!fast.run()) continue;
      EXPECT_EQ(cost.size, fast.assembler.size) << what << ", measured at level " << other;
      EXPECT_EQ(cost.cycles, fast.assembler.cycles) << what << ", measured at level " << other;
    }
    if (HasFailure()) return;
  }
}

TEST(Property, LookaheadAnswersAsTheRescanDoes) {
  std::mt19937 rng(77);
  for (int i = 0; i < 120; i++) {
    Kind kind = (Kind)(i % KIND_COUNT);
    std::vector<uint8_t> bytes;
    append(rng, kind, (size_t)uniform(rng, 0, 400), bytes);
    ReferenceUnroller reference;
    reference.data = bytes;
    Lookahead ahead(bytes);
    // Positions mostly forward, as in a pass, but also back, beyond the
    // end, and values outside 0..255 (a chain that has left the range).
    size_t p = 0;
    for (int q = 0; q < 600; q++) {
      int move = uniform(rng, 0, 9);
      if (move == 0) {
        p = (size_t)uniform(rng, 0, (int)bytes.size() + 2);
      } else if (move < 5) {
        p += (size_t)uniform(rng, 0, 3);
      }
      int v = uniform(rng, 0, 20) == 0 ? uniform(rng, -2, 257) : uniform(rng, 0, 255);
      if (uniform(rng, 0, 3) == 0 && p < bytes.size()) v = bytes[p] + uniform(rng, -1, 1);
      std::string what = std::string(KIND_NAME[kind]) + ", " + std::to_string(bytes.size()) + " bytes, v " +
                         std::to_string(v) + ", p " + std::to_string(p);
      EXPECT_EQ(ahead.countFrom(v, p), reference.countFrom(v, p)) << what;
      EXPECT_EQ(ahead.chainLength(v, p), reference.chainLength(v, p)) << what;
    }
    if (HasFailure()) return;
  }
  EXPECT_EQ(Lookahead({}).chainLength(REG_UNKNOWN, 0), 0);
}

// The register choices are kept between passes; a pass must still follow
// the bytes and registers as they are when it starts.
TEST(Property, PassFollowsChangedBytesAndRegisters) {
  std::mt19937 rng(5);
  for (int i = 0; i < 60; i++) {
    std::vector<uint8_t> bytes;
    append(rng, (Kind)(i % KIND_COUNT), (size_t)uniform(rng, 1, 200), bytes);
    Unroller fast;
    fast.data = bytes;
    fast.optLevel = 1 + i % 7;
    fast.run();

    ReferenceUnroller reference;
    reference.optLevel = fast.optLevel;
    if (i % 2 == 0) {
      // In place: same size, same storage.
      fast.data[(size_t)uniform(rng, 0, (int)bytes.size() - 1)] ^= (uint8_t)uniform(rng, 1, 255);
    } else {
      setRegisters(fast.useRegister, 1 + i % 6);
    }
    reference.data = fast.data;
    std::copy(fast.useRegister, fast.useRegister + 3, reference.useRegister);
    Cost cost = fast.measure();
    fast.run();
    reference.run();
    std::string what = "case " + std::to_string(i);
    expectSame(outcome(fast), outcome(reference), what);
    EXPECT_EQ(cost.cycles, reference.assembler.cycles) << what;
  }
}

// The budget search takes the first level whose straightforward pass fits.
TEST(Property, SearchTakesTheFirstLevelThatFits) {
  std::mt19937 rng(11);
  for (int i = 0; i < 150; i++) {
    Kind kind = (Kind)(i % KIND_COUNT);
    std::vector<uint8_t> bytes;
    append(rng, kind, (size_t)uniform(rng, 0, 300), bytes);
    int subset = 1 + i % 7;
    bool useRegister[3];
    setRegisters(useRegister, subset);
    int first = i % 2 == 0 || (useRegister[0] && useRegister[2] && bytes.size() > 255) ? 1 : 0;

    int64_t levelCycles[8];
    for (int level = first; level <= 7; level++) {
      ReferenceUnroller reference;
      reference.data = bytes;
      setRegisters(reference.useRegister, subset);
      reference.optLevel = level;
      reference.run();
      levelCycles[level] = reference.assembler.cycles;
    }
    // Budgets at, just below and just above the cost of a random level.
    int32_t budget = (int32_t)levelCycles[uniform(rng, first, 7)] + uniform(rng, -1, 1);
    int expected = -1;
    for (int level = first; level <= 7 && expected < 0; level++) {
      if (levelCycles[level] <= budget) expected = level;
    }

    Unroller fast;
    fast.data = bytes;
    setRegisters(fast.useRegister, subset);
    bool found = fast.search(budget, first) == SEARCH_FOUND;
    std::string what = describe(kind, bytes.size(), subset, expected) + ", budget " + std::to_string(budget);
    EXPECT_EQ(found, expected >= 0) << what;
    if (found) {
      EXPECT_EQ(fast.optLevel, expected) << what;
    }
  }
}

// A run written out as printf writes its lines, for the Assembler, which
// builds them by hand.
std::string printedRun(char reg, uint8_t value, int64_t count, bool calls, int minRunLength) {
  std::string out;
  char line[64];
  while (calls && count >= minRunLength) {
    int k = count < MAX_RUN_CALL ? (int)count : MAX_RUN_CALL;
    snprintf(line, sizeof line, "jsr st%c%d  ;", reg, k);
    out += line;
    for (int i = 0; i < k; i++) {
      snprintf(line, sizeof line, "%02X ", value);
      out += line;
    }
    out += "\n";
    count -= k;
  }
  for (; count > 0; count--) {
    snprintf(line, sizeof line, "st%c $2007 ;%02X\n", reg, value);
    out += line;
  }
  return out;
}

TEST(Property, RunLinesAreWhatPrintfWrites) {
  for (char reg : {'a', 'x', 'y'}) {
    for (int value = 0; value < 256; value++) {
      for (int minRunLength = 1; minRunLength <= 8; minRunLength++) {
        for (int64_t count = 1; count <= 17; count++) {
          // minRunLength 8 stands for no calls at all.
          bool calls = minRunLength < 8;
          Assembler a;
          a.useSubroutines = calls;
          a.minRunLength = minRunLength;
          // The store line and the store entry are the same thing.
          for (int64_t i = 0; i < count; i++) {
            if (i % 2 == 0) {
              a.parseLine("st%c $2007 ;%02X", reg, value);
            } else {
              a.store(reg, (uint8_t)value);
            }
          }
          EXPECT_EQ(a.runRegister, reg);
          EXPECT_EQ(a.runValue, value);
          EXPECT_EQ(a.runCount, count);
          a.flushRun();
          ASSERT_EQ(a.text, printedRun(reg, (uint8_t)value, count, calls, minRunLength))
              << reg << " " << value << " " << count << " " << minRunLength;
        }
      }
    }
  }
}

}  // namespace
