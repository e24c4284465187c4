// --table on the built binary: a single routine gets the count and the
// table that frame splits and batches print, after its code and before
// the report, so that a program queues it as it queues those; a frame
// split or a batch, which have theirs, prints what it prints without it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"
#include "scratch.h"
#include "test_util.h"

namespace {

class TableOptions : public ::testing::TestWithParam<Case> {};

TEST_P(TableOptions, PrintExactlyAndExit) { expectRun(GetParam()); }

std::string table(const std::string& name) { return tableLines(name, {name}); }

INSTANTIATE_TEST_SUITE_P(
    Routines, TableOptions,
    ::testing::Values(
        Case{{"--label", "r", "--table", ":00"}, "r:\nldx #$00\nstx $2007 ;00\nrts\n" + table("r") + report(7, 6, 18),
             0},
        // The routine points the PPU itself; the budget counts the call.
        Case{{"--table", "--label", "r", "--address", "2000", "--optimal", "-Ocx", "40", ":0102"},
             "r:\nlda #$20\nsta $2006\nldx #$00\nstx $2006\ninx\nstx $2007 ;01\ninx\nstx $2007 ;02\nrts\n" +
                 table("r") + report(7, 19, 36),
             0},
        // The copy loop, with its warning.
        Case{{"--label", "r", "--table", "-O0", ":0102"},
             "r:\nldy #2\njsr copy\n.byte $02,$01\nrts\n" + table("r") + report(0, 8, 66), 0,
             copyWarnings(2, true)},
        // A change and ranges, each one routine.
        Case{{"--label", "menu", "--table", "--address", "2000", "--from", ":00", ":01"},
             "menu:\n;$2000\nlda #$20\nsta $2006\nldx #$00\nstx $2006\ninx\nstx $2007 ;01\nrts\n" + table("menu") +
                 report(7, 15, 30),
             0},
        Case{{"--label", "box", "--table", "--range", "2000=:05", "--range", "2001=:05"},
             "box:\n;$2000-$2001\nlda #$20\nsta $2006\nlda #$00\nsta $2006\nlda #$05\nsta $2007 ;05\nsta $2007 ;05\n"
             "rts\n" + table("box") + report(7, 19, 34),
             0},
        // A frame split has its table already.
        Case{{"--table", "--frame-cycles", "60", "--address", "2000", ":000000"},
             "upload_0:\nlda #$20\nsta $2006\nlda #$00\nsta $2006\njsr sta3  ;00 00 00 \nrts\n"
             ";frame 0 size:14 cycles:48\n" +
                 tableLines("upload", {"upload_0"}) + report(2, 14, 48),
             0}));

Case refused(const std::vector<std::string>& args, const std::string& text, const std::string& copy) {
  return Case{args, text + "\n", 1, errorLine(copy)};
}

INSTANTIATE_TEST_SUITE_P(
    Errors, TableOptions,
    ::testing::Values(
        refused({"--table", ":00"}, "--table needs --label, the routine that the table lists",
                "--table needs --label NAME: the table, NAME_table, lists the routine NAME, and the code is one only "
                "with --label"),
        refused({"--table", "--address", "2000", "--from", ":00", ":01"},
                "--table needs --label, the routine that the table lists",
                "--table needs --label NAME: the table, NAME_table, lists the routine NAME, and the code is one only "
                "with --label"),
        refused({"--table", "--label", "r", "--levels", ":00"}, "--table and --levels cannot be combined",
                "--table and --levels cannot be combined"),
        refused({"--table=1", "--label", "r", ":00"}, "--table takes no value",
                "--table takes no value, but '--table=1' gives it one"),
        Case{{"--runtime", "dir", "--table"}, "", 1,
             errorLine("--runtime and --table cannot be combined: --runtime writes the runtime's sources, with "
                       "--prefix, --code-segment and --zeropage-segment alone")}));

// A frame split, of an upload, a change or ranges, and a batch print the
// same with --table or without it; with --output the table goes into the
// file with the code.
TEST(Table, SplitsAndBatchesHaveTheirOwnAndOutputGetsIt) {
  const std::vector<std::vector<std::string>> splits = {
      {"--frame-cycles", "60", "--address", "2000", "--label", "x", ":000102"},
      {"--frame-cycles", "40", "--address", "2000", "--from", ":000000", "--label", "x", ":010001"},
      {"--frame-cycles", "40", "--range", "2000=:01", "--range", "2100=:02"},
  };
  for (const std::vector<std::string>& args : splits) {
    RunResult plain = runKelvane(args);
    std::vector<std::string> tabled = args;
    tabled.insert(tabled.begin(), "--table");
    RunResult r = runKelvane(tabled);
    EXPECT_EQ(r.out, plain.out) << ::testing::PrintToString(tabled);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(tabled);
    EXPECT_EQ(r.err, plain.err) << ::testing::PrintToString(tabled);
  }
  RunFolder f;
  f.write("list.txt", "a :01\nb 2000 :02 from :00\n");
  RunResult plain = f.run({"--batch", "list.txt", "--label", "t"});
  ASSERT_EQ(plain.status, 0);
  RunResult tabled = f.run({"--batch", "list.txt", "--label", "t", "--table"});
  EXPECT_EQ(tabled.out, plain.out);
  EXPECT_EQ(tabled.status, 0);
  EXPECT_EQ(tabled.err, "");
  RunResult written = f.run({"--label", "r", "--table", "--output", "out.s", ":00"});
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(f.read("out.s"), "r:\nldx #$00\nstx $2007 ;00\nrts\n" + table("r") + report(7, 6, 18));
}

}  // namespace
