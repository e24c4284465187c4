// The copy loop's cost against what the runtime's copy takes, on the built
// binary: 17 cycles for no bytes, else 14 a byte and 43 from the ldy, and a
// cycle more for each table byte on a later page than the jsr's last byte
// (runtime/kelvane_copy.s; e2e_calibration times it). With --optimal the
// report and the budget search count the most of that, 15n + 43; without,
// standard output and status keep the report's 15n + 24, and standard error
// says how far the runtime's copy can go past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "checker.h"
#include "run_binary.h"
#include "test_util.h"

namespace {

const std::string EIGHT = ":0102030405060708";
const std::string EIGHT_COPY = "ldy #8\njsr copy\n.byte $08,$07,$06,$05,$04,$03,$02,$01\n";
// The smallest straight-line code for EIGHT: one load, then a step a byte.
const std::string EIGHT_STEPS = [] {
  std::string s = "ldx #$01\nstx $2007 ;01\n";
  for (int v = 2; v <= 8; v++) s += "inx\nstx $2007 ;0" + std::to_string(v) + "\n";
  return s;
}();
// The register-choice rule's code for it, at every level from 1 (no runs
// to fold).
const std::string EIGHT_RULE =
    "ldx #$01\nstx $2007 ;01\nldy #$02\nsty $2007 ;02\nldx #$03\nstx $2007 ;03\nldy #$04\nsty $2007 ;04\n"
    "ldx #$05\nstx $2007 ;05\nldy #$06\nsty $2007 ;06\nldx #$07\nstx $2007 ;07\nldy #$08\nsty $2007 ;08\n";

const std::string ADDRESSED_COPY =
    "lda #$20\nsta $2006\nlda #$00\nsta $2006\nldy #2\njsr copy\n.byte $02,$01\n";

const std::string WARNING = "kelvane: warning: ";
// The warnings for EIGHT: 155 cycles with the table on the jsr's page, 163
// with all of it beyond, against the 144 reported.
const std::string EIGHT_TAKES =
    WARNING +
    "the copy loop takes 155 to 163 cycles (one more for each table byte on a later page than the jsr's last "
    "byte): more than the 144 reported wherever its table lies, up to 19 more; --optimal reports the most\n";

// n bytes of the hex argument, all different from their neighbours so that
// no level folds them, and the copy loop's table of them.
std::string hexOf(int n) {
  std::string s = ":";
  for (int i = 0; i < n; i++) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02X", (i * 37 + 11) & 0xFF);
    s += pair;
  }
  return s;
}

// n bytes cycling through five values: no runs either, so the copy loop
// is the smallest code wherever it may run, and quick to plan exactly.
std::string cycleOf(int n) {
  std::string s = ":";
  for (int i = 0; i < n; i++) s += "0" + std::to_string(i % 5);
  return s;
}

std::string tableOf(const std::string& hex) {
  int n = (int)(hex.size() - 1) / 2;
  std::string s = "ldy #" + std::to_string(n) + "\njsr copy\n";
  if (n == 0) return s;
  s += ".byte ";
  for (int i = n - 1; i >= 0; i--) s += (i == n - 1 ? "$" : ",$") + hex.substr(1 + 2 * i, 2);
  return s + "\n";
}

class CopyCost : public ::testing::TestWithParam<Case> {};

TEST_P(CopyCost, PrintsExactlyAndExits) { expectRun(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    WithoutOptimal, CopyCost,
    ::testing::Values(
        // The issue's own: the report's 144 within the budget, the most
        // the runtime's copy takes 13 over it.
        Case{{"-Oc", "150", EIGHT}, EIGHT_COPY + report(0, 13, 144), 0,
             EIGHT_TAKES + WARNING +
                 "at its slowest the copy loop is 13 cycles over the budget of 150; -Ocx or --optimal keep to it\n"},
        Case{{"-Oc", "162", EIGHT}, EIGHT_COPY + report(0, 13, 144), 0,
             EIGHT_TAKES + WARNING +
                 "at its slowest the copy loop is 1 cycle over the budget of 162; -Ocx or --optimal keep to it\n"},
        Case{{"-Oc", "163", EIGHT}, EIGHT_COPY + report(0, 13, 144), 0,
             EIGHT_TAKES + WARNING + "at its slowest the copy loop keeps to the budget of 163\n"},
        Case{{"-O0", EIGHT}, EIGHT_COPY + report(0, 13, 144), 0, EIGHT_TAKES},
        // -Ocx never takes the copy loop: nothing to say.
        Case{{"-Ocx", "150", EIGHT}, EIGHT_RULE + report(1, 40, 48), 0},
        // No bytes: 17 cycles, fewer than the 24 reported.
        Case{{"-O0", ":"}, "ldy #0\njsr copy\n" + report(0, 5, 24), 0},
        Case{{"-Oc", "24", ":"}, "ldy #0\njsr copy\n" + report(0, 5, 24), 0},
        // A routine: its call's 12 cycles on every figure.
        Case{{"--label", "up", "-Oc", "160", EIGHT}, "up:\n" + EIGHT_COPY + "rts\n" + report(0, 14, 156), 0,
             WARNING +
                 "the routine takes 167 to 175 cycles (one more for each table byte on a later page than the jsr's "
                 "last byte): more than the 156 reported wherever its table lies, up to 19 more; --optimal reports "
                 "the most\n" +
                 WARNING + "at its slowest the routine is 15 cycles over the budget of 160; -Ocx or --optimal keep to it\n"},
        // From 19 bytes on the fewest is at most the report: only so many
        // table bytes beyond the jsr's page take it past.
        Case{{"-O0", hexOf(19)}, tableOf(hexOf(19)) + report(0, 24, 309), 0,
             WARNING +
                 "the copy loop takes 309 to 328 cycles (one more for each table byte on a later page than the jsr's "
                 "last byte): up to 19 more than the 309 reported, and more once any table byte is on a later page; "
                 "--optimal reports the most\n"},
        Case{{"-O0", hexOf(20)}, tableOf(hexOf(20)) + report(0, 25, 324), 0,
             WARNING +
                 "the copy loop takes 323 to 343 cycles (one more for each table byte on a later page than the jsr's "
                 "last byte): up to 19 more than the 324 reported, and more once 2 or more table bytes are on a later "
                 "page; --optimal reports the most\n"},
        Case{{"-O0", hexOf(255)}, tableOf(hexOf(255)) + report(0, 260, 3849), 0,
             WARNING +
                 "the copy loop takes 3613 to 3868 cycles (one more for each table byte on a later page than the "
                 "jsr's last byte): up to 19 more than the 3849 reported, and more once 237 or more table bytes are "
                 "on a later page; --optimal reports the most\n"},
        // --levels: the report of level 0's line, with its warning.
        Case{{"--levels", EIGHT},
             "-O0 size:13 cycles:144\n-O1 size:40 cycles:48\n-O2 size:40 cycles:48\n-O3 size:40 cycles:48\n"
             "-O4 size:40 cycles:48\n-O5 size:40 cycles:48\n-O6 size:40 cycles:48\n-O7 size:40 cycles:48\n",
             0,
             WARNING +
                 "-O0: the copy loop takes 155 to 163 cycles (one more for each table byte on a later page than the "
                 "jsr's last byte): more than the 144 reported wherever its table lies, up to 19 more; --optimal "
                 "reports the most\n"},
        // Code that points the PPU first: its 10 bytes and 12 cycles on
        // every figure.
        Case{{"--address", "2000", "-Oc", "70", ":0102"}, ADDRESSED_COPY + report(0, 17, 66), 0,
             WARNING +
                 "the code takes 83 to 85 cycles (one more for each table byte on a later page than the jsr's last "
                 "byte): more than the 66 reported wherever its table lies, up to 19 more; --optimal reports the "
                 "most\n" +
                 WARNING + "at its slowest the code is 15 cycles over the budget of 70; -Ocx or --optimal keep to it\n"},
        // The limit, as ever.
        Case{{"-Oc", "99999", hexOf(256)}, TOO_LARGE, 1, tooLargeCopy(256)}));

INSTANTIATE_TEST_SUITE_P(
    Optimal, CopyCost,
    ::testing::Values(
        // The report is the most the runtime's copy takes, and no warning.
        Case{{"--optimal", "-O0", EIGHT}, EIGHT_COPY + report(0, 13, 163), 0},
        Case{{"--optimal", "-O0", ":"}, "ldy #0\njsr copy\n" + report(0, 5, 17), 0},
        Case{{"--optimal", "-O0", hexOf(255)}, tableOf(hexOf(255)) + report(0, 260, 3868), 0},
        Case{{"--optimal", "--label", "up", "-O0", ":01"}, "up:\nldy #1\njsr copy\n.byte $01\nrts\n" + report(0, 7, 70),
             0},
        // The budget search weighs the loop at that: it fits from 163.
        Case{{"--optimal", "-Oc", "163", EIGHT}, EIGHT_COPY + report(0, 13, 163), 0},
        Case{{"--optimal", "-Oc", "162", EIGHT}, EIGHT_STEPS + report(7, 33, 48), 0},
        Case{{"--optimal", "-Oc", "150", EIGHT}, EIGHT_STEPS + report(7, 33, 48), 0},
        Case{{"--optimal", "--label", "up", "-Oc", "175", EIGHT}, "up:\n" + EIGHT_COPY + "rts\n" + report(0, 14, 175),
             0},
        Case{{"--optimal", "--label", "up", "-Oc", "174", EIGHT}, "up:\n" + EIGHT_STEPS + "rts\n" + report(7, 34, 60),
             0},
        Case{{"--optimal", "--levels", EIGHT},
             "-O0 size:13 cycles:163\n-O1 size:33 cycles:48\n-O2 size:33 cycles:48\n-O3 size:33 cycles:48\n"
             "-O4 size:33 cycles:48\n-O5 size:33 cycles:48\n-O6 size:33 cycles:48\n-O7 size:33 cycles:48\n",
             0},
        Case{{"--optimal", "--levels", "--label", "up", EIGHT},
             "-O0 size:14 cycles:175\n-O1 size:34 cycles:60\n-O2 size:34 cycles:60\n-O3 size:34 cycles:60\n"
             "-O4 size:34 cycles:60\n-O5 size:34 cycles:60\n-O6 size:34 cycles:60\n-O7 size:34 cycles:60\n",
             0},
        Case{{"--optimal", "--address", "2000", "-O0", ":0102"}, ADDRESSED_COPY + report(0, 17, 85), 0},
        // At the limit the loop is the smallest code by far.
        Case{{"--optimal", "-Oc", "99999", cycleOf(255)}, tableOf(cycleOf(255)) + report(0, 260, 3868), 0},
        Case{{"--optimal", "-O0", hexOf(256)}, TOO_LARGE, 1, tooLargeCopy(256)}));

// Past the limit no budget makes a copy loop: straight-line code, the input's
// bytes, within the budget, whatever level came before the search.
TEST(CopyCost, OptimalSearchNeverTakesTheLoopPastTheLimit) {
  for (int n : {256, 300, 1024}) {
    for (const char* budget : {"99999", "2147483647"}) {
      for (const char* level : {"-O7", "-O0"}) {
        std::vector<std::string> args = {level, "--optimal", "-Oc", budget, cycleOf(n)};
        SCOPED_TRACE(testing::PrintToString(Case{args, "", 0}));
        RunResult r = runKelvane(args);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        Checked c = checkOutput(r.out);
        ASSERT_EQ(c.error, "");
        EXPECT_FALSE(c.copyLoop);
        EXPECT_EQ(c.bytes, checkOutput(runKelvane({cycleOf(n)}).out).bytes);
        EXPECT_EQ(c.bytes.size(), (size_t)n);
        EXPECT_EQ(c.reportCycles, c.slowest);
        EXPECT_LE(c.reportCycles, std::stoll(budget));
      }
    }
  }
}

// The tests' own account of the warnings is the one written out above.
TEST(CopyCost, HelperAgreesWithTheLiteralCases) {
  EXPECT_EQ(copyWarnings(8), EIGHT_TAKES);
  EXPECT_EQ(copyWarnings(8, false, 150),
            EIGHT_TAKES + WARNING +
                "at its slowest the copy loop is 13 cycles over the budget of 150; -Ocx or --optimal keep to it\n");
  EXPECT_EQ(copyWarnings(8, false, 163), EIGHT_TAKES + WARNING + "at its slowest the copy loop keeps to the budget of 163\n");
  EXPECT_EQ(copyWarnings(0, true, 0), "");
  EXPECT_EQ(copyWarnings(19).substr(0, 48), WARNING + "the copy loop takes 309 to 328");
}

}  // namespace
