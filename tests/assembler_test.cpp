/*
 * Feeds printf-style lines to an Assembler and checks the text, byte size and cycle count it
 * gathers. Equal stores to $2007 are held back as a run, and flushRun, or a line that breaks the
 * run, writes them out as jsr calls or plain stores, so tests that end in stores call flushRun
 * before they compare the text. Table-driven cases cover how run lengths fold, and single tests
 * cover broken runs, costs and cut text.
 */
#include "assembler.h"

#include <gtest/gtest.h>

#include <string>

#include "kelvane.h"
#include "test_util.h"

namespace {

// Tests that expect calls rely on useSubroutines being on by default, since only the run length is
// set here.
Assembler withCalls(int minRunLength) {
  Assembler a;
  a.minRunLength = minRunLength;
  return a;
}

void storeRun(Assembler& a, char reg, int value, int count) {
  for (int i = 0; i < count; i++) a.parseLine("st%c $2007 ;%02X", reg, value);
}

// A blank follows the value each time, so the line ends in one: x, 3 and 00 give jsr stx3, two
// blanks, a semicolon and 00 three times.
std::string callLine(char reg, int k, const char* value) {
  return std::string("jsr st") + reg + std::to_string(k) + "  ;" + repeat(std::string(value) + " ", k) + "\n";
}

// Each digit is decoded alone, so a bad one zeroes only its own half: G1 gives 0x01, and 3 with a
// null gives 0x30.
TEST(Hexdec8, DecodesUpperCaseDigitsAndZeroesAnythingElse) {
  EXPECT_EQ(hexdec8('0', '0'), 0x00);
  EXPECT_EQ(hexdec8('F', 'F'), 0xFF);
  EXPECT_EQ(hexdec8('9', 'A'), 0x9A);
  EXPECT_EQ(hexdec8('a', 'b'), 0x00);  // lower case is the caller's job
  EXPECT_EQ(hexdec8('G', '1'), 0x01);
  EXPECT_EQ(hexdec8('3', '\0'), 0x30);
}

// A run of `length` equal stores at a given minRunLength, and what it folds
// into: calls of eight first, then one call of the rest or plain stores.
struct FoldCase {
  int minRunLength;
  int length;
  std::string text;
  // A plain store adds 3 bytes and 4 cycles, a call of k stores 3 bytes and 4k + 12 cycles. Length
  // 10 at minRunLength 2 becomes calls of 8 and 2: 6 bytes and 44 + 20 = 64 cycles.
  int size;
  int cycles;
};

void PrintTo(const FoldCase& c, std::ostream* os) {
  *os << "run of " << c.length << " at minRunLength " << c.minRunLength;
}

class Folding : public ::testing::TestWithParam<FoldCase> {};

TEST_P(Folding, RunBecomesCallsAndPlainStores) {
  const FoldCase& c = GetParam();
  Assembler a = withCalls(c.minRunLength);
  storeRun(a, 'x', 0, c.length);
  EXPECT_EQ(a.text, "") << "stores are held back until the run ends";
  a.flushRun();
  EXPECT_EQ(a.text, c.text);
  EXPECT_EQ(a.size, c.size);
  EXPECT_EQ(a.cycles, c.cycles);
  EXPECT_EQ(a.runCount, 0);
}

const std::string STX = "stx $2007 ;00\n";

INSTANTIATE_TEST_SUITE_P(
    Lengths, Folding,
    ::testing::Values(FoldCase{3, 2, repeat(STX, 2), 6, 8},  // below minRunLength
                      FoldCase{3, 3, callLine('x', 3, "00"), 3, 24},
                      FoldCase{2, 1, STX, 3, 4},
                      FoldCase{2, 8, callLine('x', 8, "00"), 3, 44},
                      FoldCase{2, 9, callLine('x', 8, "00") + STX, 6, 48},
                      FoldCase{2, 10, callLine('x', 8, "00") + callLine('x', 2, "00"), 6, 64},
                      FoldCase{3, 10, callLine('x', 8, "00") + repeat(STX, 2), 9, 52},
                      FoldCase{2, 16, callLine('x', 8, "00") + callLine('x', 8, "00"), 6, 88},
                      FoldCase{2, 17, callLine('x', 8, "00") + callLine('x', 8, "00") + STX, 9, 92},
                      FoldCase{7, 7, callLine('x', 7, "00"), 3, 40},
                      FoldCase{7, 14, callLine('x', 8, "00") + repeat(STX, 6), 21, 68}));

TEST(Assembler, WithoutSubroutinesEveryStoreIsPlain) {
  Assembler a;
  a.useSubroutines = false;
  storeRun(a, 'y', 0x7F, 9);
  a.flushRun();
  EXPECT_EQ(a.text, repeat("sty $2007 ;7F\n", 9));
  EXPECT_EQ(a.size, 27);
  EXPECT_EQ(a.cycles, 36);
}

// Each of the four pairs folds into a call of 2 at 3 bytes and 20 cycles, and inx adds 1 byte and
// 2 cycles.
TEST(Assembler, RunIsBrokenByOtherRegisterValueOrInstruction) {
  Assembler a = withCalls(2);
  storeRun(a, 'a', 0x10, 2);
  storeRun(a, 'x', 0x10, 2);  // same value, other register
  storeRun(a, 'x', 0x11, 2);  // same register, other value
  a.parseLine("inx");
  storeRun(a, 'x', 0x11, 2);  // the increment already wrote the run out
  a.flushRun();
  EXPECT_EQ(a.text, callLine('a', 2, "10") + callLine('x', 2, "10") + callLine('x', 2, "11") + "inx\n" +
                        callLine('x', 2, "11"));
  EXPECT_EQ(a.size, 4 * 3 + 1);
  EXPECT_EQ(a.cycles, 4 * 20 + 2);
}

TEST(Assembler, ShortRunsStayInOrder) {
  Assembler a = withCalls(4);
  storeRun(a, 'a', 0x01, 1);
  storeRun(a, 'y', 0x02, 3);
  storeRun(a, 'a', 0x01, 1);
  a.flushRun();
  EXPECT_EQ(a.text, "sta $2007 ;01\nsty $2007 ;02\nsty $2007 ;02\nsty $2007 ;02\nsta $2007 ;01\n");
  EXPECT_EQ(a.size, 15);
  EXPECT_EQ(a.cycles, 20);
}

TEST(Assembler, CostsOfLoadsStepsAndOtherLines) {
  Assembler a;
  a.parseLine("lda #$%02X", 0xAB);
  a.parseLine("ldx #$%02X", 0x00);
  a.parseLine("ldy #$%02X", 0xFF);
  a.parseLine("inx");
  a.parseLine("iny");
  a.parseLine("dex");
  a.parseLine("dey");
  a.parseLine("; a comment");
  a.parseLine("nop");
  EXPECT_EQ(a.text, "lda #$AB\nldx #$00\nldy #$FF\ninx\niny\ndex\ndey\n; a comment\nnop\n");
  // Only the three loads and four steps count; the comment and nop add text but no size or cycles.
  EXPECT_EQ(a.size, 3 * 2 + 4 * 1);
  EXPECT_EQ(a.cycles, 3 * 2 + 4 * 2);
}

TEST(Assembler, FlushOfEmptyRunWritesNothing) {
  Assembler a;
  a.flushRun();
  a.parseLine("ldx #$00");
  EXPECT_EQ(a.text, "ldx #$00\n");
  EXPECT_EQ(a.runRegister, '0');
}

TEST(Assembler, StoreValueIsReadBackFromTheLine) {
  Assembler a;
  a.useSubroutines = false;
  a.parseLine("sta $2007 ;%02X", 0xC3);
  EXPECT_EQ(a.runValue, 0xC3);
  EXPECT_EQ(a.runRegister, 'a');
  a.flushRun();
  EXPECT_EQ(a.text, "sta $2007 ;C3\n");
}

// At most 63 characters of a line survive, and parseLine's newline takes one of them, which leaves
// 62.
TEST(Assembler, TextIsCutToTheBuffer) {
  Assembler a;
  std::string longText(100, 'z');
  a.addText("%s", longText.c_str());
  EXPECT_EQ(a.text, std::string(63, 'z'));
  a.text.clear();
  a.parseLine("%s", longText.c_str());
  EXPECT_EQ(a.text, std::string(62, 'z') + "\n");
}

}  // namespace
