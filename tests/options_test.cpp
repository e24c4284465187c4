// The options that shape the output for a project (--label, --output,
// --prefix, --levels), the warnings about hex input and the progress line,
// on the built binary: exact standard output, standard error and status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "checker.h"
#include "run_binary.h"
#include "scratch.h"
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
        Case{{"-O0", "--label", "_a9", ":0102"}, "_a9:\nldy #2\njsr copy\n.byte $02,$01\nrts\n" + report(0, 8, 66), 0,
             copyWarnings(2, true)},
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
             errorLine("Unknown option: --labels (did you mean --label? type kelvane -h for help)")},
        Case{{"-o", "x.s", ":00"}, "Unknown option: -o\nType kelvane -h for help\n", 1,
             errorLine("Unknown option: -o (type kelvane -h for help)")},
        Case{{"-x", ":00"}, "Unknown option: -x\nType kelvane -h for help\n", 1,
             errorLine("Unknown option: -x (type kelvane -h for help)")}));

INSTANTIATE_TEST_SUITE_P(
    Prefix, Options,
    ::testing::Values(
        Case{{"--prefix", "kv_", "-O1", ":0000000101"},
             "ldx #$00\njsr kv_stx3  ;00 00 00 \nldy #$01\njsr kv_sty2  ;01 01 \n" + report(1, 10, 48), 0},
        Case{{"--prefix", "_", "-O0", ":01"}, "ldy #1\njsr _copy\n.byte $01\n" + report(0, 6, 39), 0, copyWarnings(1)},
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
        // Level 0's line has the copy loop's warning, as its report has.
        Case{{"--levels", ELEVEN}, ELEVEN_LEVELS, 0, copyWarnings(11, false, NO_COPY_BUDGET, "-O0: ")},
        // Level and budget do not change the table.
        Case{{"-O3", "-Ocx", "60", "--levels", ELEVEN}, ELEVEN_LEVELS, 0,
             copyWarnings(11, false, NO_COPY_BUDGET, "-O0: ")},
        Case{{"--levels", "--label", "r", ELEVEN},
             "-O0 size:17 cycles:201\n-O1 size:31 cycles:92\n-O2 size:31 cycles:92\n-O3 size:37 cycles:80\n"
             "-O4 size:46 cycles:68\n-O5 size:46 cycles:68\n-O6 size:46 cycles:68\n-O7 size:46 cycles:68\n",
             0, copyWarnings(11, true, NO_COPY_BUDGET, "-O0: ")},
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
      // The copy loop's warning, after those of the hex.
      std::string copy = level[2] == '0' ? copyWarnings((int64_t)(c.spelled.size() - 1) / 2) : "";
      EXPECT_EQ(spelled.err, copy);
      EXPECT_EQ(r.err, c.err + copy);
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

namespace {

// Seeded inputs of the kinds the levels tell apart: runs, chains, repeats.
std::vector<std::string> sampleInputs(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::vector<std::string> inputs;
  for (int i = 0; i < count; i++) {
    size_t n = i % 5 == 4 ? 256 + rng() % 40 : rng() % 40;
    int spread = 1 + (int)(rng() % (i % 2 ? 256 : 5));
    int base = (int)(rng() % 256);
    std::string hex = ":";
    int last = base;
    for (size_t k = 0; k < n; k++) {
      int b = rng() % 3 == 0 ? last : (base + (int)(rng() % spread)) & 255;
      char two[3];
      snprintf(two, sizeof two, "%02X", b);
      hex += two;
      last = b;
    }
    inputs.push_back(hex);
  }
  return inputs;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A report's three figures.
struct Figures {
  int level = -1;
  long long size = 0, cycles = 0;
};

Figures figures(const std::string& out) {
  Figures f;
  size_t at = out.rfind(";-O");
  if (at == std::string::npos ||
      sscanf(out.c_str() + at, ";-O%d\n;size:%lld\n;cycles:%lld\n", &f.level, &f.size, &f.cycles) != 3) {
    throw std::runtime_error("no report in: " + out.substr(0, 200));
  }
  return f;
}

// --label: the code of the same command line without it, between the label
// and rts, and a report of the whole call: 1 byte and 12 cycles more. A
// budget covers the whole call, so it picks what the same search picks
// without --label at 12 cycles less, down to the 32-bit limit; a budget of 11
// leaves -1 for the code, which there is no budget at all but here fits
// nothing.
TEST(Label, WrapsTheSameCodeAndCountsTheCall) {
  const std::vector<std::vector<std::string>> settings = {
      {}, {"-O1"}, {"-O0"}, {"-O4", "-Rx"}, {"--optimal", "-O2", "-Ray"}};
  for (const std::string& input : sampleInputs(17, 10)) {
    for (const std::vector<std::string>& s : settings) {
      std::vector<std::string> plain = with(s, {input});
      RunResult without = runKelvane(plain);
      RunResult routine = runKelvane(with({"--label", "r"}, plain));
      SCOPED_TRACE(testing::PrintToString(Case{plain, "", 0}));
      EXPECT_EQ(routine.status, without.status);
      if (without.status != 0) {
        EXPECT_EQ(routine.out, without.out);
        continue;
      }
      std::string code = without.out.substr(0, without.out.rfind(";-O"));
      Figures f = figures(without.out);
      EXPECT_EQ(routine.out, "r:\n" + code + "rts\n" + report(f.level, f.size + 1, f.cycles + 12));
    }
  }
}

TEST(Label, BudgetCoversTheWholeCall) {
  const std::vector<std::string> searches[] = {{"-Oc"}, {"-Ocx"}, {"--optimal", "-Oc"}, {"-Ocx", "-Rx"}};
  for (const std::string& input : sampleInputs(23, 6)) {
    for (const std::vector<std::string>& search : searches) {
      for (long long budget : {0LL, 11LL, 12LL, 40LL, 100LL, 189LL, 201LL, 400LL, 2000LL, 5000LL, -1LL, 2147483647LL,
                               -2147483648LL, 99999999999LL}) {
        std::vector<std::string> args = search;
        args.insert(args.begin() + (search[0] == "--optimal" ? 2 : 1), std::to_string(budget));
        args.push_back(input);
        RunResult routine = runKelvane(with({"--label", "r"}, args));
        SCOPED_TRACE(testing::PrintToString(Case{args, "", 0}));
        // What the code alone may take: the budget less the call, within 32 bits.
        long long clamped = std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, budget));
        std::vector<std::string> inner = args;
        for (std::string& a : inner) {
          if (a == std::to_string(budget)) a = std::to_string(clamped - 12);
        }
        if (clamped == -1) inner = args;  // no budget: the level of the command line
        RunResult without = runKelvane(inner);
        if (clamped - 12 == -1) {
          // Nothing fits, unless the copy loop refuses the input first.
          bool copyFirst = search[0] == "-Oc" && input.size() > 1 + 2 * 255;
          EXPECT_EQ(routine.out, copyFirst ? TOO_LARGE : "Could not find optimization <= 11 cycles");
          EXPECT_EQ(routine.status, 1);
          continue;
        }
        if (without.status != 0) {
          EXPECT_EQ(routine.status, 1);
          EXPECT_EQ(routine.out, without.out.compare(0, 5, "Could") == 0
                                     ? "Could not find optimization <= " + std::to_string(clamped) + " cycles"
                                     : without.out);
          continue;
        }
        ASSERT_EQ(routine.status, 0);
        Figures f = figures(without.out);
        Figures g = figures(routine.out);
        EXPECT_EQ(g.level, f.level);
        EXPECT_EQ(g.size, f.size + 1);
        EXPECT_EQ(g.cycles, f.cycles + 12);
        if (clamped != -1) {
          EXPECT_LE(g.cycles, clamped);
        }
      }
    }
  }
}

TEST(Label, NoFitCopyNamesTheWholeCall) {
  // -O7 takes 56 cycles for the example, 68 as a routine.
  expectRun({{"--label", "r", "-Ocx", "67", ELEVEN}, "Could not find optimization <= 67 cycles", 1,
             notFoundCopy("67", 68)});
  expectRun({{"--label", "r", "-Ocx", "68", ELEVEN}, "r:\n" + runKelvane({"-O4", ELEVEN}).out.substr(
                                                           0, runKelvane({"-O4", ELEVEN}).out.rfind(";-O")) +
                                                           "rts\n" + report(4, 46, 68),
             0});
}

// --prefix changes the names the calls go to and nothing else.
TEST(Prefix, OnlyTheCalledNamesChange) {
  const std::vector<std::vector<std::string>> settings = {{"-O1"}, {"-O0"}, {"-O3", "-Ry"}, {"-Oc", "300"},
                                                          {"--optimal", "-O1"}};
  for (const std::string& input : sampleInputs(29, 10)) {
    for (const std::vector<std::string>& s : settings) {
      std::vector<std::string> plain = with(s, {input});
      RunResult without = runKelvane(plain);
      RunResult prefixed = runKelvane(with({"--prefix", "lib_"}, plain));
      SCOPED_TRACE(testing::PrintToString(Case{plain, "", 0}));
      std::string expected;
      std::istringstream lines(without.out);
      for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 4, "jsr ") == 0) line.insert(4, "lib_");
        expected += line + "\n";
      }
      if (without.out.empty() || without.out.back() != '\n') expected.pop_back();
      EXPECT_EQ(prefixed.out, expected);
      EXPECT_EQ(prefixed.status, without.status);
    }
  }
}

// --levels: one line per level, each the report that level gives on the
// same command line, with --optimal the exact planner's, with --label the
// whole call's; level 0 only where the copy loop takes the input, with the
// warning its report has, if any, for its line.
TEST(Levels, EachLineIsThatLevelsReport) {
  const std::vector<std::vector<std::string>> settings = {
      {}, {"-Rx"}, {"-Ray"}, {"--optimal"}, {"--optimal", "-Rxy"}, {"--label", "r"}, {"--label", "r", "--optimal", "-Ry"}};
  for (const std::string& input : sampleInputs(31, 10)) {
    for (const std::vector<std::string>& s : settings) {
      RunResult r = runKelvane(with(with(s, {"--levels"}), {input}));
      SCOPED_TRACE(testing::PrintToString(Case{with(s, {input}), "", 0}));
      ASSERT_EQ(r.status, 0);
      std::string expected, expectedErr;
      for (int level = 0; level <= 7; level++) {
        RunResult one = runKelvane(with(with(s, {"-O" + std::to_string(level)}), {input}));
        // Level 0 without the copy loop is level 1's code; with more than
        // it takes, a failure: neither is a level of its own.
        if (level == 0 && (one.status != 0 || one.out.find("jsr copy\n") == std::string::npos)) continue;
        ASSERT_EQ(one.status, 0);
        const std::string WARNING = "kelvane: warning: ";
        for (size_t at = 0, end; level == 0 && at < one.err.size(); at = end + 1) {
          end = one.err.find('\n', at);
          ASSERT_NE(end, std::string::npos) << one.err;
          EXPECT_EQ(one.err.compare(at, WARNING.size(), WARNING), 0) << one.err;
          expectedErr += WARNING + "-O0: " + one.err.substr(at + WARNING.size(), end + 1 - at - WARNING.size());
        }
        Figures f = figures(one.out);
        expected += "-O" + std::to_string(level) + " size:" + std::to_string(f.size) + " cycles:" +
                    std::to_string(f.cycles) + "\n";
      }
      EXPECT_EQ(r.out, expected);
      EXPECT_EQ(r.err, expectedErr);
    }
  }
}

}  // namespace

namespace {


mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// --output: the file holds exactly what standard output would have held;
// standard output gets nothing, standard error the warnings as ever.
TEST(Output, HoldsWhatStandardOutputWouldHave) {
  const std::vector<std::vector<std::string>> runs = {
      {"-O1", ":0000000101"}, {"--label", "up", "-O0", ":0102"}, {"--levels", ELEVEN}, {"-O3"},
      {"--optimal", "-Oc", "100", ELEVEN}, {"-O1", ":" + std::string(60000, '0')}, {"-O2", ":0a 0b"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(testing::PrintToString(Case{args, "", 0}));
    Folder folder;
    RunResult plain = runKelvane(args);
    RunResult r = runKelvane(with({"--output", folder.at("up.s")}, args));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(readFile(folder.at("up.s")), plain.out);
    EXPECT_EQ(folder.entries(), std::set<std::string>{"up.s"});
  }
}

TEST(Output, PermissionsOfAFileTheShellWouldCreate) {
  mode_t mask = umask(0);
  umask(mask);
  Folder folder;
  ASSERT_EQ(runKelvane({"--output", folder.at("new.s"), ":00"}).status, 0);
  EXPECT_EQ(modeOf(folder.at("new.s")), 0666 & ~mask);
  // An existing file keeps its own.
  writeFile(folder.at("old.s"), "before\n");
  chmod(folder.at("old.s").c_str(), 0640);
  ASSERT_EQ(runKelvane({"--output", folder.at("old.s"), ":00"}).status, 0);
  EXPECT_EQ(modeOf(folder.at("old.s")), 0640u);
  EXPECT_EQ(readFile(folder.at("old.s")), "ldx #$00\nstx $2007 ;00\n" + report(7, 5, 6));
}

// After every kind of failure the file is as it was, or still absent, no
// temporary file is left, standard output is empty and standard error has
// the message, each line beginning "kelvane: ".
TEST(Output, UntouchedAfterEveryFailure) {
  struct Failure {
    std::vector<std::string> args;  // before the input; "OUT" is the file
    std::string input;
    std::string err;  // empty: a write that fails, under a file size limit
  };
  const std::string big = ":" + std::string(20000, '0');
  RunSetup tight;
  tight.fileSizeLimit = 4096;
  // Output is written as the code is made: the limit stops it half-way.
  std::vector<Failure> failures = {
      {{"-Rq", "--output", "OUT"}, ":00", errorLine("-R: unknown register 'q' in '-Rq' (the registers are a, x and y)")},
      {{"--output", "OUT", "-q"}, ":00", errorLine("Unknown option: -q (type kelvane -h for help)")},
      {{"--output", "OUT", "--label", "9"}, ":00", badLabelCopy("9")},
      {{"--output", "OUT", "-Oc"}, "", errorLine("-Oc/-Ocx: number of cycles expected after '-Oc'")},
      {{"--output", "OUT"}, "no-such-file.bin",
       errorLine("could not open input file 'no-such-file.bin': No such file or directory")},
      {{"--output", "OUT", "-Ocx", "0"}, ELEVEN, notFoundCopy("0", 56)},
      {{"--output", "OUT", "-O0"}, ":" + std::string(512, '0'), tooLargeCopy(256)},
      {{"--output", "OUT", "--levels", "-R"}, ":00", errorLine("-R: must specify at least one register (a, x or y)")},
      {{"--output", "OUT", "-O1"}, big, ""},
  };
  for (const Failure& f : failures) {
    for (bool existed : {true, false}) {
      Folder folder;
      std::string out = folder.at("upload.s");
      if (existed) writeFile(out, "previous\n");
      std::vector<std::string> args = f.args;
      for (std::string& a : args) {
        if (a == "OUT") a = out;
      }
      if (!f.input.empty()) args.push_back(f.input);
      SCOPED_TRACE(testing::PrintToString(Case{args, "", 0}) + (existed ? " (file existed)" : ""));
      RunResult r = runKelvane(args, f.err.empty() ? tight : RunSetup());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, f.err.empty() ? errorLine("could not write '" + out + "': File too large") : f.err);
      EXPECT_EQ(folder.entries(), existed ? std::set<std::string>{"upload.s"} : std::set<std::string>{});
      if (existed) {
        EXPECT_EQ(readFile(out), "previous\n");
      }
    }
  }
}

// Where the file cannot be made: no folder, or a folder in its place.
TEST(Output, WhereTheFileCannotBeMade) {
  Folder folder;
  mkdir(folder.at("dir").c_str(), 0755);
  expectRun({{"--output", folder.at("missing/up.s"), ":00"}, "", 1,
             errorLine("could not write '" + folder.at("missing/up.s") + "': No such file or directory")});
  expectRun({{"--output", folder.at("dir"), ":00"}, "", 1,
             errorLine("could not write '" + folder.at("dir") + "': Is a directory")});
  EXPECT_EQ(folder.entries(), std::set<std::string>{"dir"});
}

// Help and version are what was asked for, on standard output as ever; the
// file is not touched.
TEST(Output, HelpAndVersionStayOnStandardOutput) {
  Folder folder;
  std::string out = folder.at("up.s");
  RunResult help = runKelvane({"--output", out, "-h"});
  EXPECT_EQ(help.out, runKelvane({"-h"}).out);
  EXPECT_EQ(help.status, 1);
  RunResult version = runKelvane({"--version", "--output", out});
  EXPECT_EQ(version.out, "kelvane V1.0\n");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(folder.entries(), std::set<std::string>{});
}

// Out of memory, under an address-space limit that AddressSanitizer cannot
// live with (see KELVANE_ADDRESS_SANITIZER).

TEST(Output, UntouchedWhenMemoryRunsOut) {
#ifdef KELVANE_ADDRESS_SANITIZER
  GTEST_SKIP() << "RLIMIT_AS does not work under AddressSanitizer";
#endif
  Folder folder;
  std::string out = folder.at("up.s");
  writeFile(out, "previous\n");
  RunSetup setup;
  setup.memoryLimit = (size_t)96 << 20;
  RunResult r = runKelvane({"--output", out, "-O7", "/dev/zero"}, setup);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, errorLine("out of memory: the plan needs more than the 96 MiB of address space that ulimit -v allows"));
  EXPECT_EQ(readFile(out), "previous\n");
  EXPECT_EQ(folder.entries(), std::set<std::string>{"up.s"});
}

}  // namespace

namespace {

// A plan that reports its progress: a budget search with --optimal on 8 KiB
// of random bytes. The line waits for KELVANE_PROGRESS_DELAY seconds, so
// that with 0 it shows however fast the machine is, and with a day never.
TEST(Progress, ShownOnATerminalAndClearedAtTheEnd) {
  Folder folder;
  std::mt19937 rng(64);
  std::string bytes(8192, '\0');
  for (char& c : bytes) c = (char)(rng() & 255);
  writeFile(folder.at("random.bin"), bytes);
  RunResult fastest = runKelvane({"--optimal", folder.at("random.bin")});
  ASSERT_EQ(fastest.status, 0);
  int64_t cycles = std::stoll(fastest.out.substr(fastest.out.rfind(":") + 1));
  std::vector<std::string> args = {"--optimal", "-Ocx", std::to_string(cycles + 6), folder.at("random.bin")};

  RunSetup terminal;
  terminal.stderrTerminal = true;
  terminal.environment = {"KELVANE_PROGRESS_DELAY=0"};
  RunResult shown = runKelvane(args, terminal);
  RunResult plain = runKelvane(args);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, plain.out);
  EXPECT_EQ(plain.err, "");
  // Each update starts over at the line's beginning; the last blanks it out.
  const std::regex line(R"((\rkelvane: planning: \d{1,2}% \(\d+ of 8192 bytes\) *)+\r +\r)");
  EXPECT_TRUE(std::regex_match(shown.err, line)) << testing::PrintToString(shown.err.substr(0, 300));

  // Not before the delay: a day is longer than any run here.
  terminal.environment = {"KELVANE_PROGRESS_DELAY=86400"};
  EXPECT_EQ(runKelvane(args, terminal).err, "");
  // A short run shows nothing with the default second.
  terminal.environment = {};
  EXPECT_EQ(runKelvane({"--optimal", ":00"}, terminal).err, "");
  // A delay that is no number of seconds is said to be one, and left at the second.
  terminal.environment = {"KELVANE_PROGRESS_DELAY=soon"};
  EXPECT_EQ(runKelvane({"--optimal", ":00"}, terminal).err,
            "kelvane: warning: KELVANE_PROGRESS_DELAY: 'soon' is not a number of seconds; the progress line waits 1 s\n");
}

}  // namespace
