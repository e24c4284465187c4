// The options that shape the output for a project (--label, --output,
// --prefix, --levels), the warnings about hex input and the progress line,
// on the built binary: exact standard output, standard error and status.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "checker.h"
#include "run_binary.h"
#include "test_util.h"

namespace {

// The 11-byte example, whose cost differs at almost every level.
const std::string ELEVEN = ":000000010203030303100F";
const std::string EXAMPLE_CODE = "ldx #$00\njsr stx3  ;00 00 00 \nldy #$01\njsr sty2  ;01 01 \n";
const std::string RULE = "a letter or '_', then letters, digits and '_'";

class Options : public ::testing::TestWithParam<Case> {};

TEST_P(Options, PrintExactlyAndExit) { expectRun(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Label, Options,
    ::testing::Values(
        // The code between the label and rts; the report counts the rts
        // (1 byte) and the jsr and rts of the call (12 cycles).
        Case{{"--label", "upload", "-O1", ":0000000101"}, "upload:\n" + EXAMPLE_CODE + "rts\n" + report(1, 11, 60), 0},
        Case{{"-O0", "--label", "_a9", ":0102"}, "_a9:\nldy #2\njsr copy\n.byte $02,$01\nrts\n" + report(0, 8, 66), 0},
        Case{{"--label", "Z", "-O3"}, "Z:\nrts\n" + report(3, 1, 12), 0, noInputWarning("-O3")},
        Case{{"--label", "r"}, "r:\nrts\n" + report(7, 1, 12), 0,
             warningLine("no input: the last argument, 'r', is the name of --label, so the code is empty")},
        // Its own name for a routine it calls is the user's choice, with a
        // warning: the assembler will not take it.
        Case{{"--label", "copy", ":00"}, "copy:\nldx #$00\nstx $2007 ;00\nrts\n" + report(7, 6, 18), 0,
             warningLine("label 'copy' is also the name of a routine the code calls; choose another, or a --prefix")},
        Case{{"--prefix", "k", "--label", "ksty8", ":00"},
             "ksty8:\nldx #$00\nstx $2007 ;00\nrts\n" + report(7, 6, 18), 0,
             warningLine("label 'ksty8' is also the name of a routine the code calls; choose another, or a --prefix")},
        Case{{"--prefix", "k", "--label", "sty8", ":00"}, "sty8:\nldx #$00\nstx $2007 ;00\nrts\n" + report(7, 6, 18), 0},
        // The last one counts.
        Case{{"--label", "first", "--label", "second", ":"}, "second:\nrts\n" + report(7, 1, 12), 0}));

std::string badLabel(const std::string& name) { return "--label: '" + name + "' is not a valid label\n"; }
std::string badLabelCopy(const std::string& name) {
  return errorLine("--label: '" + name + "' is not a valid label (" + RULE + ")");
}
std::string badPrefix(const std::string& p) { return "--prefix: '" + p + "' cannot begin a name\n"; }
std::string badPrefixCopy(const std::string& p) {
  return errorLine("--prefix: '" + p + "' cannot begin a name (" + RULE + ")");
}

INSTANTIATE_TEST_SUITE_P(
    LabelAndPrefixErrors, Options,
    ::testing::Values(
        Case{{"--label", "9a", ":00"}, badLabel("9a"), 1, badLabelCopy("9a")},
        Case{{"--label", "", ":00"}, badLabel(""), 1, badLabelCopy("")},
        Case{{"--label", "a-b", ":00"}, badLabel("a-b"), 1, badLabelCopy("a-b")},
        Case{{"--label", "up:", ":00"}, badLabel("up:"), 1, badLabelCopy("up:")},
        Case{{"--label", "\xc3\xa9t\xc3\xa9", ":00"}, badLabel("\xc3\xa9t\xc3\xa9"), 1, badLabelCopy("\xc3\xa9t\xc3\xa9")},
        Case{{"--label", "a b", ":00"}, badLabel("a b"), 1, badLabelCopy("a b")},
        Case{{"--label"}, "--label: name expected\n", 1,
             errorLine("--label: name expected (the command line ends after it)")},
        Case{{"--prefix", "1x", ":00"}, badPrefix("1x"), 1, badPrefixCopy("1x")},
        Case{{"--prefix", "a.b", ":00"}, badPrefix("a.b"), 1, badPrefixCopy("a.b")},
        Case{{"--prefix"}, "--prefix: prefix expected\n", 1,
             errorLine("--prefix: prefix expected (the command line ends after it)")},
        Case{{"--output"}, "--output: file name expected\n", 1,
             errorLine("--output: file name expected (the command line ends after it)")},
        // The first failing argument decides, as for every option.
        Case{{"-Rq", "--label", "9", ":00"}, "-R: unknown register 'q'", 1,
             errorLine("-R: unknown register 'q' in '-Rq' (the registers are a, x and y)")},
        Case{{"--label", "9", "-Rq", ":00"}, badLabel("9"), 1, badLabelCopy("9")},
        Case{{"--label", "9", "-h"}, badLabel("9"), 1, badLabelCopy("9")},
        // Whole words only; short spellings stay unknown.
        Case{{"--labels", "x", ":00"}, "Unknown option: --labels\nType kelvane -h for help\n", 1,
             errorLine("Unknown option: --labels (type kelvane -h for help)")},
        Case{{"-o", "x.s", ":00"}, "Unknown option: -o\nType kelvane -h for help\n", 1,
             errorLine("Unknown option: -o (type kelvane -h for help)")},
        Case{{"-x", ":00"}, "Unknown option: -x\nType kelvane -h for help\n", 1,
             errorLine("Unknown option: -x (type kelvane -h for help)")}));

INSTANTIATE_TEST_SUITE_P(
    Prefix, Options,
    ::testing::Values(
        Case{{"--prefix", "kv_", "-O1", ":0000000101"},
             "ldx #$00\njsr kv_stx3  ;00 00 00 \nldy #$01\njsr kv_sty2  ;01 01 \n" + report(1, 10, 48), 0},
        Case{{"--prefix", "_", "-O0", ":01"}, "ldy #1\njsr _copy\n.byte $01\n" + report(0, 6, 39), 0},
        Case{{"--prefix", "", "-O1", ":0000000101"}, EXAMPLE_CODE + report(1, 10, 48), 0},
        // Longer than any line the generator formats in one piece.
        Case{{"--prefix", std::string(100, 'p'), "-O0", ":"}, "ldy #0\njsr " + std::string(100, 'p') + "copy\n" +
             report(0, 5, 24), 0},
        Case{{"--prefix", "P", "--label", "go", "-Ry", "-O2", ":050505"},
             "go:\nldy #$05\njsr Psty3  ;05 05 05 \nrts\n" + report(2, 6, 38), 0}));

// Every level's figures for the 11-byte example (see the level table of
// cli_test), and without the copy loop where it cannot take the input.
const std::string ELEVEN_LEVELS =
    "-O0 size:16 cycles:189\n-O1 size:30 cycles:80\n-O2 size:30 cycles:80\n-O3 size:36 cycles:68\n"
    "-O4 size:45 cycles:56\n-O5 size:45 cycles:56\n-O6 size:45 cycles:56\n-O7 size:45 cycles:56\n";

INSTANTIATE_TEST_SUITE_P(
    Levels, Options,
    ::testing::Values(
        Case{{"--levels", ELEVEN}, ELEVEN_LEVELS, 0},
        // Level and budget do not change the table.
        Case{{"-O3", "-Ocx", "60", "--levels", ELEVEN}, ELEVEN_LEVELS, 0},
        Case{{"--levels", "--label", "r", ELEVEN},
             "-O0 size:17 cycles:201\n-O1 size:31 cycles:92\n-O2 size:31 cycles:92\n-O3 size:37 cycles:80\n"
             "-O4 size:46 cycles:68\n-O5 size:46 cycles:68\n-O6 size:46 cycles:68\n-O7 size:46 cycles:68\n",
             0},
        Case{{"--levels", "-Rx", ":0000"},
             "-O1 size:5 cycles:22\n-O2 size:8 cycles:10\n-O3 size:8 cycles:10\n-O4 size:8 cycles:10\n"
             "-O5 size:8 cycles:10\n-O6 size:8 cycles:10\n-O7 size:8 cycles:10\n",
             0},
        Case{{"--levels", ":" + std::string(512, '0')},
             "-O1 size:98 cycles:1410\n-O2 size:98 cycles:1410\n-O3 size:98 cycles:1410\n-O4 size:98 cycles:1410\n"
             "-O5 size:98 cycles:1410\n-O6 size:98 cycles:1410\n-O7 size:770 cycles:1026\n",
             0},
        Case{{"--levels", ":"},
             "-O0 size:5 cycles:24\n-O1 size:0 cycles:0\n-O2 size:0 cycles:0\n-O3 size:0 cycles:0\n"
             "-O4 size:0 cycles:0\n-O5 size:0 cycles:0\n-O6 size:0 cycles:0\n-O7 size:0 cycles:0\n",
             0},
        Case{{"--levels", "-Rq", ELEVEN}, "-R: unknown register 'q'", 1,
             errorLine("-R: unknown register 'q' in '-Rq' (the registers are a, x and y)")}));

// Hex input read other than it looks: warnings on standard error, standard
// output as ever.
INSTANTIATE_TEST_SUITE_P(
    HexWarnings, Options,
    ::testing::Values(
        Case{{":0a 0b"}, "ldx #$0A\nstx $2007 ;0A\nldx #$00\nstx $2007 ;00\n" + report(7, 10, 12), 0,
             "kelvane: warning: hex input: ' ' is not a hexadecimal digit and counts as 0: ' 0' is read as 00\n"
             "kelvane: warning: hex input: the last digit, 'b', has no pair and is ignored\n"
             "kelvane: warning: hex input read as 2 bytes: 0A 00\n"},
        Case{{":0a0b7"}, "ldx #$0A\nstx $2007 ;0A\nldy #$0B\nsty $2007 ;0B\n" + report(7, 10, 12), 0,
             "kelvane: warning: hex input: the last digit, '7', has no pair and is ignored\n"
             "kelvane: warning: hex input read as 2 bytes: 0A 0B\n"},
        Case{{":7"}, report(7, 0, 0), 0,
             "kelvane: warning: hex input: the last digit, '7', has no pair and is ignored\n"
             "kelvane: warning: hex input read as 0 bytes\n"},
        Case{{"-O1", ":0g0g0g1x"}, "ldx #$00\njsr stx3  ;00 00 00 \nldx #$10\nstx $2007 ;10\n" + report(1, 10, 32), 0,
             "kelvane: warning: hex input: 'g' is not a hexadecimal digit and counts as 0: '0g' is read as 00, and "
             "so are 3 more pairs like it\n"
             "kelvane: warning: hex input read as 4 bytes: 00 00 00 10\n"},
        // Well-formed hex, of either case, gets no warning.
        Case{{":0aFf"}, "ldx #$0A\nstx $2007 ;0A\nldx #$FF\nstx $2007 ;FF\n" + report(7, 10, 12), 0},
        Case{{":"}, report(7, 0, 0), 0}));

// The warnings change nothing else: the output is that of the bytes as they
// were read, spelled out.
TEST(HexWarnings, OutputIsThatOfTheBytesRead) {
  const struct {
    std::string hex, spelled, err;
  } cases[] = {
      {":0102030405060708 9", ":010203040506070809",
       "kelvane: warning: hex input: ' ' is not a hexadecimal digit and counts as 0: ' 9' is read as 09\n"
       "kelvane: warning: hex input read as 9 bytes: 01 02 03 04 05 06 07 08 ...\n"},
      {":A-B-", ":A0B0", hexWarnings(":A-B-")},
      {":1 2 3 ", ":102030", hexWarnings(":1 2 3 ")},
  };
  for (const auto& c : cases) {
    for (const char* level : {"-O0", "-O1", "-O7"}) {
      RunResult r = runKelvane({level, c.hex});
      RunResult spelled = runKelvane({level, c.spelled});
      EXPECT_EQ(r.out, spelled.out) << c.hex;
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(spelled.err, "");
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// The warnings the tests expect are the ones written out above.
TEST(HexWarnings, HelperAgreesWithTheLiteralCases) {
  EXPECT_EQ(hexWarnings(":0a 0b"),
            "kelvane: warning: hex input: ' ' is not a hexadecimal digit and counts as 0: ' 0' is read as 00\n"
            "kelvane: warning: hex input: the last digit, 'b', has no pair and is ignored\n"
            "kelvane: warning: hex input read as 2 bytes: 0A 00\n");
  EXPECT_EQ(hexWarnings(":0aFf"), "");
  EXPECT_EQ(hexWarnings(":0g0g0g1x"),
            "kelvane: warning: hex input: 'g' is not a hexadecimal digit and counts as 0: '0g' is read as 00, and "
            "so are 3 more pairs like it\n"
            "kelvane: warning: hex input read as 4 bytes: 00 00 00 10\n");
}

}  // namespace
