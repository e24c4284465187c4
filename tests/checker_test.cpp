// The output checker itself, and the generator held against it.
#include "checker.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "unroller.h"

namespace {

struct Good {
  const char* name;
  std::string text;
  std::vector<uint8_t> bytes;
  int64_t size;
  int64_t cycles;
  int64_t slowest = -1;  // -1: cycles, as for all but the copy loop
};

void PrintTo(const Good& g, std::ostream* os) { *os << g.name; }

class CheckerReads : public ::testing::TestWithParam<Good> {};

TEST_P(CheckerReads, BytesAndCosts) {
  const Good& g = GetParam();
  Checked c = checkCode(g.text);
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(c.bytes, g.bytes);
  EXPECT_EQ(c.size, g.size);
  EXPECT_EQ(c.cycles, g.cycles);
  EXPECT_EQ(c.slowest, g.slowest < 0 ? g.cycles : g.slowest);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CheckerReads,
    ::testing::Values(
        Good{"Nothing", "", {}, 0, 0},
        Good{"LoadAndStores", "ldx #$07\nstx $2007 ;07\nstx $2007 ;07\n", {7, 7}, 8, 10},
        Good{"StepsWrapModulo256", "ldx #$FF\ninx\nstx $2007 ;00\nldy #$00\ndey\nsty $2007 ;FF\n", {0x00, 0xFF}, 12,
             16},
        Good{"RegistersAreSeparate", "lda #$01\nldx #$02\nldy #$03\nsty $2007 ;03\nsta $2007 ;01\nstx $2007 ;02\n",
             {3, 1, 2}, 15, 18},
        Good{"CallsRepeatTheValue", "ldy #$A5\njsr sty2  ;A5 A5 \njsr sty8  ;A5 A5 A5 A5 A5 A5 A5 A5 \n",
             std::vector<uint8_t>(10, 0xA5), 8, 2 + 20 + 44},
        // The runtime's copy at its slowest: 14 a byte, 43, and a byte of
        // the table beyond the jsr's page for each.
        Good{"CopyLoopTableReversed", "ldy #3\njsr copy\n.byte $02,$01,$00\n", {0, 1, 2}, 8, 69, 88},
        Good{"CopyLoopOfNothing", "ldy #0\njsr copy\n", {}, 5, 24, 17}),
    [](const ::testing::TestParamInfo<Good>& info) { return std::string(info.param.name); });

class CheckerRejects : public ::testing::TestWithParam<std::string> {};

TEST_P(CheckerRejects, MalformedCode) { EXPECT_NE(checkCode(GetParam()).error, "") << GetParam(); }

INSTANTIATE_TEST_SUITE_P(
    Lines, CheckerRejects,
    ::testing::Values(
        // Registers must be brought to a value before they are stored or stepped.
        "stx $2007 ;00\n", "inx\n", "jsr sty2  ;00 00 \n",
        // The comment must tell the register's value.
        "ldx #$01\nstx $2007 ;02\n", "ldx #$01\ninx\nstx $2007 ;01\n", "ldx #$01\njsr stx3  ;01 01 02 \n",
        "ldx #$01\njsr stx3  ;01 01 \n", "ldx #$01\njsr stx2  ;01 01 01 \n", "ldx #$01\njsr stx2  ;01 01\n",
        "ldx #$01\njsr stx2 ;01 01 \n",
        // Call counts are 2 to 8.
        "ldx #$01\njsr stx1  ;01 \n", "ldx #$01\njsr stx9  ;01 01 01 01 01 01 01 01 01 \n",
        // Exact spelling: upper-case digits, no stray blanks, known mnemonics.
        "ldx #$0a\n", "ldx #$0\n", "ldx #$000\n", "ldx #00\n", "ldx  #$00\n", "ldx #$00 \n", "ldx #$00\nstx $2007 ;0\n",
        "ldx #$00\nstx $2006 ;00\n", "lda #$00\nina\n", "ldz #$00\n", "nop\n", "\n", "ldx #$00\r\n",
        // Every line ends in a newline.
        "ldx #$00",
        // The copy loop is the whole code, its count decimal and matching the table.
        "ldy #1\n", "ldy #1\njsr copy\n", "ldy #2\njsr copy\n.byte $01\n", "ldy #1\njsr copy\n.byte $01,$02\n",
        "ldy #0\njsr copy\n.byte \n", "ldy #01\njsr copy\n.byte $01\n", "ldy #256\njsr copy\n",
        "ldy #1\njsr copy\n.byte $1\n", "ldy #2\njsr copy\n.byte $01, $02\n", "ldy #1\njsr copy\n.byte $01\nstx $2007 ;01\n",
        "ldx #$00\nldy #0\njsr copy\n", "jsr copy\n", ".byte $01\n"));

TEST(Checker, ReadsTheReport) {
  Checked c = checkOutput("ldx #$00\nstx $2007 ;00\n;-O3\n;size:5\n;cycles:6\n");
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(c.bytes, std::vector<uint8_t>{0});
  EXPECT_EQ(c.level, 3);
  EXPECT_EQ(c.reportSize, 5);
  EXPECT_EQ(c.reportCycles, 6);

  c = checkOutput(";-O0\n;size:5\n;cycles:24\n");
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(c.bytes.size(), 0u);

  // Figures beyond 32 bits are read whole.
  c = checkOutput(";-O7\n;size:4294967296\n;cycles:12884901888\n");
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(c.reportSize, 4294967296);
  EXPECT_EQ(c.reportCycles, 12884901888);

  for (const char* bad : {"", ";-O7\n;size:0\n", ";-O8\n;size:0\n;cycles:0\n", ";-O7\n;size:-1\n;cycles:0\n",
                          ";-O7\n;size:0\n;cycles:0", ";-O7\n;cycles:0\n;size:0\n", ";-O7\n;size:0\n;cycles:00\n",
                          "ldx #$00\n;-O7\n;size:0\n;cycles:0\n;-O7\n;size:0\n;cycles:0\n",
                          ";-O7\n;size:0\n;cycles:0\n\n"}) {
    EXPECT_NE(checkOutput(bad).error, "") << bad;
  }
}

// The generator against the checker over many small inputs: every level
// (and some outside 0 to 7), every register set. Values are drawn from a
// small range so that reuse, steps, wraps and long runs all occur.
TEST(Checker, GeneratorPassesOnRandomInputs) {
  std::mt19937 rng(5);
  const int levels[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1000};
  for (int round = 0; round < 150; round++) {
    std::vector<uint8_t> data(rng() % 300);
    int spread = 1 + rng() % 8;
    int base = rng() % 256;
    for (uint8_t& b : data) b = (uint8_t)(base + rng() % spread);
    for (size_t i = 0; i + 1 < data.size(); i++) {
      if (rng() % 4 == 0) data[i + 1] = data[i];
    }
    for (int level : levels) {
      for (int set = 1; set <= 7; set++) {
        Unroller u;
        u.data = data;
        for (int r = 0; r < 3; r++) u.useRegister[r] = set & 1 << r;
        u.optLevel = level;
        // The copy loop refuses inputs beyond its limit.
        if (!u.run()) continue;
        std::string problem =
            checkPass(data, u.useRegister, level, u.assembler.text, u.assembler.size, u.assembler.cycles);
        ASSERT_EQ(problem, "") << "round " << round << ", level " << level << ", registers " << set;
      }
    }
  }
}

}  // namespace
