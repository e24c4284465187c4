// The command line, on the built binary: exact standard output and status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_binary.h"
#include "test_util.h"

namespace {

const std::string HELP =
    "kelvane V1.0\n"
    "usage: kelvane [options] infile\n"
    "  -O0 to -O7    optimization level (default: -O7; fastest, largest code size)\n"
    "  -Oc n         automatically choose optimization with lowest size that stays\n"
    "                below <n> cpu cycles\n"
    "  -Ocx n        same as -Oc, but exclude -O0 (copy) as an optimization choice\n"
    "  -R<regs>      specify which 6502 registers the code may use (default: -Raxy)\n"
    "  -h            print this text\n"
    "\n"
    "Instead of infile, a string of hexadecimal bytes may be supplied, starting with a colon.\n";

// The 11-byte example: one input whose cost differs at almost every level.
const std::string ELEVEN = ":000000010203030303100F";

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, PrintsExactlyAndExits) { expectRun(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    HelpAndMessages, CommandLine,
    ::testing::Values(Case{{}, HELP, 1}, Case{{"-h"}, HELP, 1}, Case{{"-O3", "-h", "-Rq", ":00"}, HELP, 1},
                      Case{{"-R"}, "-R: must specify at least one register\n", 1},
                      Case{{"-R", ":00"}, "-R: must specify at least one register\n", 1},
                      Case{{"-Rq", ":00"}, "-R: unknown register 'q'", 1},
                      Case{{"-Raxyb"}, "-R: unknown register 'b'", 1},
                      Case{{"-Rq", "-h"}, "-R: unknown register 'q'", 1},
                      Case{{"-Oc"}, "-Oc/-Ocx: number of cycles expected\n", 1},
                      Case{{"-O1", "-Ocx"}, "-Oc/-Ocx: number of cycles expected\n", 1},
                      Case{{"-"}, "Unknown option: -\nType kelvane -h for help\n", 1},
                      Case{{"-q7", ":00"}, "Unknown option: -q7\nType kelvane -h for help\n", 1},
                      Case{{"--help"}, "Unknown option: --help\nType kelvane -h for help\n", 1},
                      Case{{"no-such-file.bin"}, "could not open input file\n", 1},
                      Case{{""}, "could not open input file\n", 1},
                      Case{{"."}, "could not read input file\n", 1},
                      Case{{"-Oc", "-5", ":00"}, "Could not find optimization <= -5 cycles", 1},
                      Case{{"-Ocx", "0", ELEVEN}, "Could not find optimization <= 0 cycles", 1},
                      Case{{"-Oc", "-99999999999", ":00"}, "Could not find optimization <= -2147483648 cycles", 1}));

INSTANTIATE_TEST_SUITE_P(
    Reports, CommandLine,
    ::testing::Values(
        Case{{"-O1", ":0000000101"},
             "ldx #$00\njsr stx3  ;00 00 00 \nldy #$01\njsr sty2  ;01 01 \n" + report(1, 10, 48), 0},
        Case{{"-O3"}, report(3, 0, 0), 0}, Case{{"-O0"}, "ldy #0\njsr copy\n" + report(0, 5, 24), 0},
        Case{{":"}, report(7, 0, 0), 0},
        Case{{":0a0B"}, "ldx #$0A\nstx $2007 ;0A\nldy #$0B\nsty $2007 ;0B\n" + report(7, 10, 12), 0},
        Case{{":ABC"}, "ldx #$AB\nstx $2007 ;AB\n" + report(7, 5, 6), 0},
        Case{{":G1"}, "ldx #$01\nstx $2007 ;01\n" + report(7, 5, 6), 0},
        Case{{":zz"}, "ldx #$00\nstx $2007 ;00\n" + report(7, 5, 6), 0},
        Case{{"-O0", ":000102"}, "ldy #3\njsr copy\n.byte $02,$01,$00\n" + report(0, 8, 69), 0},
        Case{{"-O0", "-Rxy", ":000000"}, "ldx #$00\njsr stx3  ;00 00 00 \n" + report(0, 5, 26), 0},
        Case{{"-Ray", "-Rx", ":0102"}, "ldx #$01\nstx $2007 ;01\ninx\nstx $2007 ;02\n" + report(7, 9, 12), 0},
        Case{{"-Ryxa", "-O1", ":0000"}, "ldx #$00\njsr stx2  ;00 00 \n" + report(1, 5, 22), 0},
        Case{{"-O2", "-O9", "-O", "-Oz", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(2, 5, 6), 0},
        Case{{"-O15", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(1, 5, 6), 0},
        Case{{"no-such-file.bin", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(7, 5, 6), 0},
        Case{{"-Oc", "100"}, "ldy #0\njsr copy\n" + report(0, 5, 24), 0},
        Case{{"-Oc", ":00"}, report(1, 0, 0), 0},
        Case{{"-Ocq", ":00"}, report(1, 0, 0), 0},
        Case{{"-Ocxq", "100"}, report(1, 0, 0), 0},
        Case{{"-Ocx", "100", "-Oc", "100"}, report(1, 0, 0), 0},
        Case{{"-O2", "-Oc", "-1", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(2, 5, 6), 0},
        Case{{"-Oc", "  +40x", ":00"}, "ldy #1\njsr copy\n.byte $00\n" + report(0, 6, 39), 0},
        Case{{"-Ocx", "99999999999", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(1, 5, 6), 0},
        Case{{"-O0", std::string(":") + std::string(510, '0')},
             "ldy #255\njsr copy\n.byte $00" + [] {
               std::string s;
               for (int i = 0; i < 254; i++) s += ",$00";
               return s;
             }() + "\n" + report(0, 260, 3849),
             0}));

INSTANTIATE_TEST_SUITE_P(CopyLimit, CommandLine,
                         ::testing::Values(Case{{"-O0", std::string(":") + std::string(512, '0')}, TOO_LARGE, 1},
                                           Case{{"-Oc", "100000", std::string(":") + std::string(512, '0')},
                                                TOO_LARGE, 1}));

// The 11-byte example's size and cycles at every level.
TEST(CommandLine, ElevenBytesAtEveryLevel) {
  const int size[8] = {16, 30, 30, 36, 45, 45, 45, 45};
  const int cycles[8] = {189, 80, 80, 68, 56, 56, 56, 56};
  for (int level = 0; level <= 7; level++) {
    RunResult r = runKelvane({"-O" + std::to_string(level), ELEVEN});
    EXPECT_EQ(tail(r.out), report(level, size[level], cycles[level])) << "level " << level;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(CommandLine, BudgetSearchTakesTheFirstLevelWithinIt) {
  struct Search {
    std::vector<std::string> args;
    std::string report;
  };
  const Search searches[] = {
      {{"-Oc", "60", ELEVEN}, report(4, 45, 56)},
      {{"-Ocx", "100", ELEVEN}, report(1, 30, 80)},
      {{"-Oc", "200", ELEVEN}, report(0, 16, 189)},
      {{"-Oc", "189", ELEVEN}, report(0, 16, 189)},
      {{"-Oc", "188", ELEVEN}, report(1, 30, 80)},
      {{"-O0", "-Oc", "56", ELEVEN}, report(4, 45, 56)},
  };
  for (const Search& s : searches) {
    RunResult r = runKelvane(s.args);
    EXPECT_EQ(tail(r.out), s.report) << s.args[0] << " " << s.args[1];
    EXPECT_EQ(r.status, 0);
  }
}

TEST(CommandLine, ReadsFilesAsRawBytes) {
  std::string path = tempTemplate("kelvane-input");
  char* name = path.data();
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // A NUL, a CR/LF pair and a byte with the top bit set must all survive.
  const unsigned char bytes[] = {0x00, 0x0D, 0x0A, 0xFF};
  ASSERT_EQ(write(fd, bytes, sizeof bytes), (ssize_t)sizeof bytes);
  close(fd);
  RunResult r = runKelvane({"-O0", "ignored-first-name", name});
  EXPECT_EQ(r.out, "ldy #4\njsr copy\n.byte $FF,$0A,$0D,$00\n" + report(0, 9, 84));
  EXPECT_EQ(r.status, 0);

  // An empty file is no input at all.
  FILE* f = fopen(name, "wb");
  fclose(f);
  r = runKelvane({name});
  EXPECT_EQ(r.out, report(7, 0, 0));
  EXPECT_EQ(r.status, 0);
  unlink(name);
}

}  // namespace
