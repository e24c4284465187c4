/*
 * Tests the assembly text an Unroller makes from bytes, a set of registers and a level, together
 * with the size and cycles it counts. Most tests go through generate, which runs a fresh Unroller
 * and returns its three results as a Pass; those about reuse, refusal, budgets or sinks drive an
 * Unroller directly, setting its fields before run, measure or search. Expected code is spelled
 * out exactly, except in the budget search, where checkCode reads the emitted text back into bytes
 * and a slowest time.
 */
#include "unroller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker.h"

namespace {

struct Pass {
  std::string text;
  int64_t size;
  int64_t cycles;
};

// The flags in useRegister stand in the order a, x, y, so regs may name its letters in any order.
// The result of run is dropped: a refused input shows up as an empty Pass.
Pass generate(const std::vector<uint8_t>& bytes, const std::string& regs, int level) {
  Unroller u;
  u.data = bytes;
  for (int r = 0; r < 3; r++) u.useRegister[r] = regs.find("axy"[r]) != std::string::npos;
  u.optLevel = level;
  u.run();
  return {u.assembler.text, u.assembler.size, u.assembler.cycles};
}

// Instructions written as a slash-separated list, one output line each.
std::string lines(const std::string& slashed) {
  std::string out;
  size_t start = 0;
  // The last piece sets end to the size, so start lands 3 past it and the loop ends. Spaces at a
  // line's end survive, which the jsr lines need, and an empty list still gives one newline.
  while (start <= slashed.size()) {
    size_t end = slashed.find(" / ", start);
    if (end == std::string::npos) end = slashed.size();
    out += slashed.substr(start, end - start) + "\n";
    start = end + 3;
  }
  return out;
}

struct ChoiceCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::string regs;
  int level;
  std::string code;
  int64_t size;  // -1: not checked
  int64_t cycles;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class RegisterChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(RegisterChoice, ProducesTheExpectedCode) {
  const ChoiceCase& c = GetParam();
  Pass pass = generate(c.bytes, c.regs, c.level);
  EXPECT_EQ(pass.text, lines(c.code));
  // A negative size skips the cycles too, not just the size.
  if (c.size >= 0) {
    EXPECT_EQ(pass.size, c.size);
    EXPECT_EQ(pass.cycles, c.cycles);
  }
}

// The costs follow from the instructions: an immediate load is 2 bytes and 2 cycles, an absolute
// store 3 and 4, an increment or decrement 1 and 2. OnlyXIncrements is thus 2 + 3 + 1 + 3 + 1 + 3
// = 13 bytes, two fewer than FreeRegisterBeatsIncrement, though both take 18 cycles. A call such
// as jsr stx3 is 3 bytes and 24 cycles: 12 for jsr and rts, 12 for the stores.
INSTANTIATE_TEST_SUITE_P(
    Examples, RegisterChoice,
    ::testing::Values(
        ChoiceCase{"ZerosTieGoesToX", {0, 0, 0}, "axy", 7,
                   "ldx #$00 / stx $2007 ;00 / stx $2007 ;00 / stx $2007 ;00", 11, 14},
        ChoiceCase{"ZerosFoldAtLevel1", {0, 0, 0}, "axy", 1, "ldx #$00 / jsr stx3  ;00 00 00 ", 5, 26},
        ChoiceCase{"FreeRegisterBeatsIncrement", {1, 2, 3}, "axy", 7,
                   "ldx #$01 / stx $2007 ;01 / ldy #$02 / sty $2007 ;02 / ldx #$03 / stx $2007 ;03", 15, 18},
        ChoiceCase{"OnlyXIncrements", {1, 2, 3}, "x", 7,
                   "ldx #$01 / stx $2007 ;01 / inx / stx $2007 ;02 / inx / stx $2007 ;03", 13, 18},
        ChoiceCase{"OnlyYDecrements", {5, 4, 3}, "y", 7,
                   "ldy #$05 / sty $2007 ;05 / dey / sty $2007 ;04 / dey / sty $2007 ;03", 13, 18},
        ChoiceCase{"OnlyALoads", {1, 2, 3}, "a", 7,
                   "lda #$01 / sta $2007 ;01 / lda #$02 / sta $2007 ;02 / lda #$03 / sta $2007 ;03", 15, 18},
        ChoiceCase{"IncrementWrapsFromFF", {0xFF, 0x00}, "x", 7, "ldx #$FF / stx $2007 ;FF / inx / stx $2007 ;00", 9, 12},
        ChoiceCase{"DecrementWrapsFrom00", {0x00, 0xFF}, "y", 7, "ldy #$00 / sty $2007 ;00 / dey / sty $2007 ;FF", 9, 12},
        ChoiceCase{"ReuseAndIncrement", {7, 7, 8, 9, 7}, "axy", 7,
                   "ldx #$07 / stx $2007 ;07 / stx $2007 ;07 / ldy #$08 / sty $2007 ;08 / iny / sty $2007 ;09 / "
                   "stx $2007 ;07",
                   20, 26},
        ChoiceCase{"AlternatingReuse", {1, 2, 1, 2, 1, 2}, "axy", 7,
                   "ldx #$01 / stx $2007 ;01 / ldy #$02 / sty $2007 ;02 / stx $2007 ;01 / sty $2007 ;02 / "
                   "stx $2007 ;01 / sty $2007 ;02",
                   22, 28},
        ChoiceCase{"AlternatingReuseLevel3", {1, 2, 1, 2, 1, 2}, "axy", 3,
                   "ldx #$01 / stx $2007 ;01 / ldy #$02 / sty $2007 ;02 / stx $2007 ;01 / sty $2007 ;02 / "
                   "stx $2007 ;01 / sty $2007 ;02",
                   22, 28},
        ChoiceCase{"AllWantedNoChainTakesA", {5, 7, 6, 2, 6, 7, 5}, "axy", 7,
                   "ldx #$05 / stx $2007 ;05 / ldy #$07 / sty $2007 ;07 / lda #$06 / sta $2007 ;06 / lda #$02 / "
                   "sta $2007 ;02 / lda #$06 / sta $2007 ;06 / sty $2007 ;07 / stx $2007 ;05",
                   31, 38},
        ChoiceCase{"ChainMovesChoiceFromAToY", {3, 6, 4, 3, 6, 3}, "ay", 7,
                   "ldy #$03 / sty $2007 ;03 / lda #$06 / sta $2007 ;06 / iny / sty $2007 ;04 / dey / "
                   "sty $2007 ;03 / sta $2007 ;06 / sty $2007 ;03",
                   24, 32},
        ChoiceCase{"UnusableChoiceStepsOn", {1, 2, 7, 2, 1}, "xy", 7,
                   "ldx #$01 / stx $2007 ;01 / ldy #$02 / sty $2007 ;02 / ldx #$07 / stx $2007 ;07 / "
                   "sty $2007 ;02 / ldx #$01 / stx $2007 ;01",
                   23, 28},
        ChoiceCase{"Level0WithoutAIsLevel1", {0, 0, 0}, "xy", 0, "ldx #$00 / jsr stx3  ;00 00 00 ", 5, 26},
        ChoiceCase{"OutOfRangeLevelIsLevel7", {0, 0}, "axy", 42, "ldx #$00 / stx $2007 ;00 / stx $2007 ;00", 8, 10},
        ChoiceCase{"NegativeLevelIsLevel7", {0, 0}, "axy", -1, "ldx #$00 / stx $2007 ;00 / stx $2007 ;00", 8, 10}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// A chain carried on across the wrap would go from FF through 00 to 01 and count 2, where 1 is
// expected. The emitted code is another matter: IncrementWrapsFromFF does expect inx to lead from
// FF to 00.
TEST(Unroller, ChainLengthDoesNotWrap) {
  EXPECT_EQ(Lookahead({0x00, 0x01}).chainLength(255, 0), 1);
  EXPECT_EQ(Lookahead({0x00, 0x01}).chainLength(1, 0), 2);  // down to 00, then up to 01
  EXPECT_EQ(Lookahead({0xFF, 0xFE}).chainLength(0, 0), 1);
  std::vector<uint8_t> bytes = {4, 9, 5, 6, 4, 7};
  Lookahead ahead(bytes);
  EXPECT_EQ(ahead.chainLength(3, 0), 4);  // 4, 5, 6, 7
  EXPECT_EQ(ahead.chainLength(3, 1), 1);  // only 4: 5 and 6 came before it
}

TEST(Unroller, EmptyInputEmitsNothing) {
  // Level 0 is left out because its copy loop emits a load and a call even for no bytes.
  for (int level = 1; level <= 7; level++) {
    Pass pass = generate({}, "axy", level);
    EXPECT_EQ(pass.text, "");
    EXPECT_EQ(pass.size, 0);
    EXPECT_EQ(pass.cycles, 0);
  }
}

TEST(Unroller, RunStartsFromAReset) {
  Unroller u;
  u.data = {0x12, 0x13, 0x12};
  u.optLevel = 7;
  u.run();
  Pass first = {u.assembler.text, u.assembler.size, u.assembler.cycles};
  // The run at another level leaves different text, counts and register contents behind, so
  // anything carried over would show in the third pass.
  u.optLevel = 1;
  u.run();
  u.optLevel = 7;
  u.run();
  EXPECT_EQ(u.assembler.text, first.text);
  EXPECT_EQ(u.assembler.size, first.size);
  EXPECT_EQ(u.assembler.cycles, first.cycles);
}

TEST(CopyLoop, ReversedTableAndCosts) {
  Pass pass = generate({0x00, 0x01, 0x02}, "axy", 0);
  EXPECT_EQ(pass.text, "ldy #3\njsr copy\n.byte $02,$01,$00\n");
  // The load and the call take 5 bytes and the table one per data byte, so 3 bytes give 8; the
  // cycles are 15 * 3 + 24 = 69.
  EXPECT_EQ(pass.size, 8);
  EXPECT_EQ(pass.cycles, 69);
}

TEST(CopyLoop, NoBytesGiveNoTableLine) {
  Pass pass = generate({}, "axy", 0);
  EXPECT_EQ(pass.text, "ldy #0\njsr copy\n");
  EXPECT_EQ(pass.size, 5);
  EXPECT_EQ(pass.cycles, 24);
}

TEST(CopyLoop, TakesAAndYWhateverX) {
  EXPECT_EQ(generate({0xAB}, "ay", 0).text, "ldy #1\njsr copy\n.byte $AB\n");
  // Without y the same level falls back to plain loads and stores.
  EXPECT_EQ(generate({0xAB}, "ax", 0).text, "ldx #$AB\nstx $2007 ;AB\n");
  EXPECT_EQ(generate({0xAB}, "a", 0).text, "lda #$AB\nsta $2007 ;AB\n");
}

TEST(CopyLoop, TakesTheLimit) {
  std::vector<uint8_t> bytes(COPY_LIMIT);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (uint8_t)i;
  Pass pass = generate(bytes, "axy", 0);
  std::string table = ".byte $FE";
  // The data runs from 0 to 254, so the reversed table starts at $FE and ends at $00, all on one
  // .byte line.
  for (int i = 253; i >= 0; i--) {
    char piece[8];
    snprintf(piece, sizeof piece, ",$%02X", i);
    table += piece;
  }
  EXPECT_EQ(pass.text, "ldy #255\njsr copy\n" + table + "\n");
  EXPECT_EQ(pass.size, 260);
  EXPECT_EQ(pass.cycles, 15 * 255 + 24);
}

TEST(CopyLoop, RefusesMoreThanTheLimitWithoutEmitting) {
  Unroller u;
  u.data.assign(COPY_LIMIT + 1, 0x42);
  u.optLevel = 0;
  EXPECT_TRUE(u.copyLoopRefuses());
  EXPECT_FALSE(u.run());
  EXPECT_EQ(u.assembler.text, "");
  EXPECT_EQ(u.assembler.size, 0);
  EXPECT_EQ(u.assembler.cycles, 0);
  // Without a or y level 0 is no copy loop and takes any length.
  u.useRegister[2] = false;
  // Index 2 is y. The same Unroller is used on purpose: a refused run must not keep the next one
  // from working.
  EXPECT_FALSE(u.copyLoopRefuses());
  EXPECT_TRUE(u.run());
  EXPECT_EQ(u.assembler.size, 2 + 32 * 3);  // ldx, then 32 calls of stx8
  EXPECT_EQ(u.assembler.cycles, 2 + 32 * 44);
}

// The exact budget search weighs the copy loop at the most the runtime's
// copy takes (17 cycles for no bytes, else 15 a byte and 43), whatever
// level the Unroller was last left at, and only up to its limit: above it
// no budget makes it a copy loop (a load takes no count above 255).
TEST(CopyLoop, ExactSearchKeepsToTheLimitAndTheWorstCase) {
  // The lengths lie on both sides of the 255 limit, with the empty input and the shortest one
  // where the loop wins.
  for (size_t n : {(size_t)0, (size_t)2, (size_t)254, (size_t)255, (size_t)256, (size_t)300, (size_t)1024}) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = 7;
    for (uint8_t& b : bytes) {
      x = x * 1103515245 + 12345;
      b = (uint8_t)(x >> 16);  // few repeats: the copy loop is the smallest
    }
    for (int leftAt : {0, 7}) {
      Unroller u;
      u.data = bytes;
      u.optimal = true;
      u.optLevel = leftAt;
      int64_t worst = n == 0 ? 17 : 15 * (int64_t)n + 43;
      // The last two budgets sit on either side of the switch: for 2 bytes the loop takes up to 73
      // cycles, so 73 allows it and 72 rules it out.
      for (int64_t budget : {(int64_t)INT32_MAX, worst, worst - 1}) {
        std::string what = std::to_string(n) + " bytes, left at -O" + std::to_string(leftAt) + ", within " +
                           std::to_string(budget);
        // A failed search leaves nothing worth checking, hence ASSERT here and for the checker's
        // error.
        ASSERT_EQ(u.search((int32_t)budget, 0), SEARCH_FOUND) << what;
        Checked c = checkCode(u.assembler.text);
        ASSERT_EQ(c.error, "") << what;
        EXPECT_EQ(c.bytes, bytes) << what;
        EXPECT_LE(c.slowest, budget) << what;
        EXPECT_EQ(u.assembler.cycles, c.slowest) << what;
        // Random bytes take at least 3 bytes each as stores, and a load:
        // the copy loop is smaller wherever it may run, from two bytes on.
        bool copy = n >= 2 && n <= (size_t)COPY_LIMIT && budget >= worst;
        EXPECT_EQ(c.copyLoop, copy) << what;
        // The search has to set the level itself: starting from 0, it must move away when the loop
        // is not chosen, and starting from 7 it must arrive at 0 when it is.
        EXPECT_EQ(u.optLevel == 0, copy) << what;
        // Puts back the level the search changed, so that the next budget starts from the same
        // state.
        u.optLevel = leftAt;
      }
    }
  }
}

// With optimal the copy loop counts its worst case wherever it is costed:
// the pass, measure (as --levels and the budget search use it).
TEST(CopyLoop, OptimalCountsTheWorstCase) {
  // Around 19 the report's 15n + 24 crosses the loop's fewest cycles, 14n + 43: 294 against 295 at
  // 18, equal at 19, 324 against 323 at 20.
  for (int64_t n : {0, 1, 18, 19, 20, 255}) {
    Unroller u;
    u.data.assign((size_t)n, 0x5A);
    u.optimal = true;
    u.optLevel = 0;
    // Measured before any run, so the figures cannot come from an earlier pass.
    Cost measured = u.measure();
    ASSERT_TRUE(u.run());
    int64_t worst = n == 0 ? 17 : 15 * n + 43;
    EXPECT_EQ(u.assembler.size, n + 5) << n;
    EXPECT_EQ(u.assembler.cycles, worst) << n;
    EXPECT_EQ(measured.size, n + 5) << n;
    EXPECT_EQ(measured.cycles, worst) << n;
    // And without it, the report's model, as ever.
    u.optimal = false;
    // Only the flag changes on the same Unroller; for one byte the count drops from 58 to 39.
    EXPECT_EQ(u.measure().cycles, 15 * n + 24) << n;
    ASSERT_TRUE(u.run());
    EXPECT_EQ(u.assembler.cycles, 15 * n + 24) << n;
  }
}

// With a sink the text leaves in blocks as it is made, and the whole of it
// is what the pass would have held, at every level.
TEST(Unroller, SinkGetsTheWholeTextInOrder) {
  std::vector<uint8_t> bytes(80000);
  uint32_t x = 1;
  for (uint8_t& b : bytes) {
    x = x * 1103515245 + 12345;
    b = (uint8_t)(x >> 16 & 7);  // runs, reuse and steps
  }
  for (int level = 0; level <= 7; level++) {
    Pass held = generate(bytes, "xy", level);
    Unroller u;
    u.data = bytes;
    // Leaving out a keeps level 0 from being a copy loop, which would refuse 80000 bytes; it
    // matches the "xy" passed to generate.
    u.useRegister[0] = false;
    u.optLevel = level;
    std::string received;
    size_t pieces = 0;
    // The lambda captures nothing and reaches the string and the counter through the context
    // pointer, so context must outlive the run.
    auto collect = [](void* context, const char* text, size_t n) {
      auto* out = static_cast<std::pair<std::string*, size_t*>*>(context);
      out->first->append(text, n);
      ++*out->second;
    };
    std::pair<std::string*, size_t*> context(&received, &pieces);
    u.assembler.sink = {collect, &context};
    ASSERT_TRUE(u.run());
    EXPECT_EQ(received, held.text) << "level " << level;
    // Nothing may remain in the assembler after the run: the last, partly filled block has to
    // reach the sink too.
    EXPECT_EQ(u.assembler.text, "");
    EXPECT_GT(pieces, 1u) << "the text came in one piece";
    // The totals must cover the whole pass, though its text has already been handed on.
    EXPECT_EQ(u.assembler.size, held.size);
    EXPECT_EQ(u.assembler.cycles, held.cycles);
  }
}

}  // namespace
