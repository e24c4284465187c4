// The command line's conventions on the built binary: --name=value, a
// suggestion for an unknown option, the warning about short addresses
// that a shell or make may have cut, and --fatal-warnings. Exact standard
// output, standard error and status; a run with a warning against the same
// run without its cause.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "run_binary.h"
#include "scratch.h"
#include "test_util.h"

namespace {

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

void expectAnswer(const RunResult& r, const Case& c) {
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
}

// ---------------------------------------------------------------------------
// --name=value

// Every long option that takes a value, written --name=value, answers as
// --name value does, files written included.
TEST(Equals, EveryLongOptionWithAValue) {
  const std::vector<std::vector<std::string>> runs = {
      {"--label", "up", "-O1", ":0000"},
      {"--label", "a=b", ":00"},  // a value may hold '=' (and is no label)
      {"--label", "", ":00"},
      {"--prefix", "kv_", "-O1", ":0000"},
      {"--frame-cycles", "40", "--address", "2000", ":000000000000"},
      {"--address", "$2400", ":00"},
      {"--address", "", ":00"},
      {"--address", "2000", "--from", ":0000", ":0100"},
      {"--range", "2000=:01", "--range", "$2100=:02"},
      {"--range", "2000=tiles=a.bin"},
      {"--batch", "list.txt"},
      {"--output", "out.s", "-O3", ":00"},
      {"--output", "", ":00"},
      {"--output", "out.s", "--depfile", "out.d", "in.bin"},
      {"--runtime", "rt"},
      {"--runtime", "rt2", "--code-segment", "KV", "--zeropage-segment", "KVZP"},
      {"--code-segment", "KV"},
  };
  for (const std::vector<std::string>& run : runs) {
    std::vector<std::string> joined;
    for (size_t i = 0; i < run.size(); i++) {
      bool takesValue = run[i].compare(0, 2, "--") == 0 && i + 1 < run.size() && run[i] != "--optimal";
      joined.push_back(takesValue ? run[i] + "=" + run[i + 1] : run[i]);
      if (takesValue) i++;
    }
    SCOPED_TRACE(testing::PrintToString(Case{joined, "", 0}));
    std::vector<std::string> files[2];
    RunResult r[2];
    for (int k = 0; k < 2; k++) {
      RunFolder f;
      f.write("list.txt", "a :01\nb 2000 :0202\n");
      f.write("in.bin", "\x03");
      r[k] = f.run(k == 0 ? run : joined);
      for (const std::string& name : f.entries()) files[k].push_back(name + ":" + f.read(name));
    }
    EXPECT_EQ(r[1].out, r[0].out);
    EXPECT_EQ(r[1].status, r[0].status);
    EXPECT_EQ(r[1].err, r[0].err);
    EXPECT_EQ(files[1], files[0]);
  }
}

std::string noValue(const std::string& option) { return option + " takes no value\n"; }
std::string noValueCopy(const std::string& option, const std::string& arg) {
  return errorLine(option + " takes no value, but '" + arg + "' gives it one");
}

TEST(Equals, OptionsWithoutAValueRefuseOne) {
  for (const std::string option :
       {"--optimal", "--levels", "--help", "--version", "--fatal-warnings", "--runtime-path"}) {
    for (const std::string value : {"1", ""}) {
      std::string arg = option + "=" + value;
      expectAnswer(runKelvane({arg, ":00"}), Case{{}, noValue(option), 1, noValueCopy(option, arg)});
    }
  }
  // The value is the next argument's no more: ':00' is the input.
  expectAnswer(runKelvane({"--label=r", ":00"}),
               Case{{}, "r:\nldx #$00\nstx $2007 ;00\nrts\n" + report(7, 6, 18), 0});
  // A value in the option's own argument leaves the last argument an option.
  expectAnswer(runKelvane({"--label=r"}), Case{{}, "r:\nrts\n" + report(7, 1, 12), 0, noInputWarning("--label=r")});
}

// ---------------------------------------------------------------------------
// Unknown options

std::string unknown(const std::string& arg) { return "Unknown option: " + arg + "\nType kelvane -h for help\n"; }
std::string unknownCopy(const std::string& arg, const std::string& meant) {
  return errorLine("Unknown option: " + arg + " (" + (meant.empty() ? "" : "did you mean " + meant + "? ") +
                   "type kelvane -h for help)");
}

// Standard output's two lines are as ever; the copy suggests the option
// most likely meant: a swapped, lost, extra or wrong letter or two, a
// beginning, a single dash or capitals; nothing when none is near.
TEST(Unknown, SuggestsTheNearestOption) {
  const struct {
    std::string arg, meant;
  } cases[] = {
      {"--adress", "--address"},         {"--adress=2000", "--address"},  {"--lable", "--label"},
      {"--labels", "--label"},           {"--frame", "--frame-cycles"},   {"--fatal-warning", "--fatal-warnings"},
      {"--depfiles", "--depfile"},       {"--runtimepath", "--runtime-path"}, {"--OUTPUT", "--output"},
      {"-address", "--address"},         {"-version", "--version"},       {"--ouptut", "--output"},
      {"--opt", "--optimal"},            {"--xyz", ""},                    {"--ab", ""},
      {"--lbl", ""},                     {"-q", ""},                       {"--", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    expectAnswer(runKelvane({c.arg, ":00"}), Case{{}, unknown(c.arg), 1, unknownCopy(c.arg, c.meant)});
  }
  // Only the failure that decides has its suggestion.
  expectAnswer(runKelvane({"-Rq", "--adress", "2000", ":00"}),
               Case{{}, "-R: unknown register 'q'", 1,
                    errorLine("-R: unknown register 'q' in '-Rq' (the registers are a, x and y)")});
}

// On a terminal, where no copy goes to standard error, the suggestion goes
// there alone.
TEST(Unknown, SuggestionOnATerminal) {
  RunResult r = runKelvane({"--adress", "2000", ":00"}, Stdout::TERMINAL);
  EXPECT_EQ(r.out, unknown("--adress"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelvane: did you mean --address?\n");
  r = runKelvane({"--xyz", ":00"}, Stdout::TERMINAL);
  EXPECT_EQ(r.out, unknown("--xyz"));
  EXPECT_EQ(r.err, "");
  // With --output the copy has it, as every error.
  Folder folder;
  r = runKelvane({"--output", folder.at("out.s"), "--adress", "2000", ":00"}, Stdout::TERMINAL);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, unknownCopy("--adress", "--address"));
}

// ---------------------------------------------------------------------------
// Short addresses

// An address of one to three digits gets its warning, and nothing else
// changes: output and status are those of the same address in four digits.
TEST(ShortAddress, WarnedAndOtherwiseAsFourDigits) {
  const struct {
    std::vector<std::string> args, four;
    std::string warning;
  } cases[] = {
      {{"--address", "042", ":00"}, {"--address", "0042", ":00"}, shortAddressWarning("--address: ", "042", 0x42)},
      {{"--address", "$42", ":00"}, {"--address", "$0042", ":00"}, shortAddressWarning("--address: ", "$42", 0x42)},
      {{"--address", "0x42", ":00"}, {"--address", "0x0042", ":00"}, shortAddressWarning("--address: ", "0x42", 0x42)},
      {{"--address", "F00", "--label", "t", ":01"}, {"--address", "0F00", "--label", "t", ":01"},
       shortAddressWarning("--address: ", "F00", 0xF00)},
      {{"--address=0", ":00"}, {"--address", "0000", ":00"}, shortAddressWarning("--address: ", "0", 0)},
      {{"--address", "42", "--frame-cycles", "100", ":00"}, {"--address", "0042", "--frame-cycles", "100", ":00"},
       shortAddressWarning("--address: ", "42", 0x42)},
      {{"--range", "42=:01", "--range", "2000=:02"}, {"--range", "0042=:01", "--range", "2000=:02"},
       shortAddressWarning("--range: ", "42", 0x42)},
      {{"--address", "3FF", "--from", ":00", ":01"}, {"--address", "03FF", "--from", ":00", ":01"},
       shortAddressWarning("--address: ", "3FF", 0x3FF)},
      // Four digits, in every spelling, get none.
      {{"--address", "2042", ":00"}, {"--address", "$2042", ":00"}, ""},
      {{"--address", "0x2042", ":00"}, {"--address", "2042", ":00"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(Case{c.args, "", 0}));
    RunResult four = runKelvane(c.four);
    ASSERT_EQ(four.status, 0);
    ASSERT_EQ(four.err, "");
    expectAnswer(runKelvane(c.args), Case{{}, four.out, 0, c.warning});
  }
  // An address refused is an error alone.
  expectAnswer(runKelvane({"--address", "2G", ":00"}),
               Case{{}, "--address: '2G' is not an address\n", 1,
                    errorLine("--address: '2G' is not an address (one to four hexadecimal digits, bare or after $ or "
                              "0x, such as 2000, $2000 or 0x2000)")});
}

TEST(ShortAddress, BatchLines) {
  RunFolder f;
  f.write("four.txt", "a 0042 :00\nb 2000 :01 0021 :02\nc 3F00 :03\n");
  RunResult four = f.run({"--batch", "four.txt"});
  ASSERT_EQ(four.status, 0);
  f.write("list.txt", "a 42 :00\nb 2000 :01 21 :02\nc 3F00 :03\n");
  expectAnswer(f.run({"--batch", "list.txt"}),
               Case{{}, four.out, 0,
                    shortAddressWarning("list.txt:1: ", "42", 0x42) + shortAddressWarning("list.txt:2: ", "21", 0x21)});
}

// ---------------------------------------------------------------------------
// --fatal-warnings

// A warning as --fatal-warnings tells it.
std::string asErrors(const std::string& warnings) {
  std::string out = warnings;
  const std::string WARNING = "kelvane: warning: ";
  for (size_t at = 0; (at = out.find(WARNING, at)) != std::string::npos;) {
    out.replace(at, WARNING.size(), "kelvane: error: ");
  }
  return out;
}

std::string nothingWritten(int warnings) {
  return warnings == 1
             ? "kelvane: --fatal-warnings: the warning above is an error, so nothing is written\n"
             : "kelvane: --fatal-warnings: the " + std::to_string(warnings) +
                   " warnings above are errors, so nothing is written\n";
}

// Each warning of a run is told as an error, wherever the option stands,
// and the run writes nothing and fails; without warnings it is the run
// without the option.
TEST(FatalWarnings, EveryWarningFailsTheRun) {
  const struct {
    std::vector<std::string> args;
    int warnings;
  } runs[] = {
      {{"-O0", ":0102"}, 1},                        // after the code is made
      {{"-O0", "-Oc", "100", ":0102"}, 2},          // two lines of it
      {{"-O8", ":00"}, 1},                          // while the command line is read
      {{":0g"}, 2},                                 // the hex, and what it is read as
      {{"--levels", ":010203"}, 1},
      {{"--address", "42", ":00"}, 1},
      {{"-O8", "-Oz", ":00", ":01"}, 3},
      {{"--address", "2000", "--from", ":00", ":00"}, 1},
      {{"--label", "copy", "--frame-cycles", "100", "--address", "2000", ":" + std::string(4000, '0')}, 1},
      {{"-O3"}, 1},                                 // no input
  };
  for (const auto& run : runs) {
    for (bool first : {true, false}) {
      std::vector<std::string> args = first ? with({"--fatal-warnings"}, run.args) : run.args;
      if (!first) args.insert(args.end() - 1, "--fatal-warnings");
      SCOPED_TRACE(testing::PrintToString(Case{args, "", 0}));
      RunResult plain = runKelvane(run.args);
      ASSERT_EQ(plain.status, 0);
      int lines = 0;
      for (char c : plain.err) lines += c == '\n';
      ASSERT_EQ(lines, run.warnings) << plain.err;
      expectAnswer(runKelvane(args), Case{{}, "", 1, asErrors(plain.err) + nothingWritten(run.warnings)});
    }
  }
}

TEST(FatalWarnings, WithoutWarningsTheRunIsAsEver) {
  RunFolder f;
  f.write("list.txt", "a :01\nb 2000 :0202\n");
  const std::vector<std::vector<std::string>> runs = {
      {"-O1", ":0000000101"},
      {"--optimal", "-Oc", "100", ":000000010203030303100F"},
      {"-O1", ":" + std::string(60000, '0')},
      {"--frame-cycles", "100", "--address", "2000", ":" + std::string(400, '1')},
      {"--batch", "list.txt", "-O1"},
      {"--range", "2000=:01", "--range", "2100=:02"},
      {"--levels", "-Rx", ":0000"},
      {"--help"},
      {"--version"},
      {"-Rq", ":00"},
  };
  for (const std::vector<std::string>& run : runs) {
    SCOPED_TRACE(testing::PrintToString(Case{run, "", 0}));
    RunResult plain = f.run(run);
    ASSERT_EQ(plain.err.find("warning"), std::string::npos);
    expectAnswer(f.run(with({"--fatal-warnings"}, run)), Case{{}, plain.out, plain.status, plain.err});
  }
}

// Nothing written means no --output file, no dependency file and nothing on
// a terminal either; a failure of its own is told as ever, after the
// warnings.
TEST(FatalWarnings, NothingIsWritten) {
  RunFolder f;
  f.write("out.s", "old\n");
  f.write("out.d", "old rules\n");
  f.write("list.txt", "a :01\ncopy :02\nc :03\n");
  const std::string copyName =
      "kelvane: error: list.txt:2: name 'copy' is also the name of a routine the code calls; choose another, or a "
      "--prefix\n";
  expectAnswer(f.run({"--fatal-warnings", "--output", "out.s", "--depfile", "out.d", "--batch", "list.txt"}),
               Case{{}, "", 1, copyName + nothingWritten(1)});
  expectAnswer(f.run({"--fatal-warnings", "--output", "out.s", "-O0", ":0102"}),
               Case{{}, "", 1, asErrors(copyWarnings(2)) + nothingWritten(1)});
  EXPECT_EQ(f.read("out.s"), "old\n");
  EXPECT_EQ(f.read("out.d"), "old rules\n");
  EXPECT_EQ(f.entries(), (std::set<std::string>{"out.s", "out.d", "list.txt"}));

  RunResult terminal = runKelvane({"--fatal-warnings", "-O0", ":0102"}, Stdout::TERMINAL);
  EXPECT_EQ(terminal.out, "");
  EXPECT_EQ(terminal.status, 1);
  // --help and --version are answered only without warnings.
  expectAnswer(runKelvane({"-O8", "--fatal-warnings", "--help"}),
               Case{{}, "", 1, asErrors(noLevelWarning("-O8")) + nothingWritten(1)});
  // A failure is told as ever, and needs no word on the warnings.
  expectAnswer(runKelvane({"--fatal-warnings", "-O8", "-Ocx", "5", ":0707"}),
               Case{{}, "Could not find optimization <= 5 cycles", 1,
                    asErrors(noLevelWarning("-O8")) + notFoundCopy("5", 10)});
}

// A warning before the command line is read (the progress line's delay)
// stops --runtime before it writes a file.
TEST(FatalWarnings, RuntimeWritesNothing) {
  Folder folder;
  RunSetup setup;
  setup.stderrTerminal = true;
  setup.environment = {"KELVANE_PROGRESS_DELAY=soon"};
  RunResult r = runKelvane({"--runtime", folder.at("rt"), "--fatal-warnings"}, setup);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kelvane: error: KELVANE_PROGRESS_DELAY: 'soon' is not a number of seconds; the progress line waits 1 s\n" +
                nothingWritten(1));
  EXPECT_EQ(folder.entries(), std::set<std::string>{});
}

}  // namespace
