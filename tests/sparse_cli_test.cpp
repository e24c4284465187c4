// Sparse uploads on the built binary: the change from OLD to the input
// (--from, --address), several ranges (--range, and batch lines of several
// ADDRESS INPUT pairs), the exact output of each main path and every error,
// --output left alone after a failure, and on seeded inputs the level
// search and --optimal held against the figures --levels gives, and a
// batch line against the same ranges on the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "run_binary.h"
#include "scratch.h"
#include "test_util.h"

namespace {

class SparseOptions : public ::testing::TestWithParam<Case> {};

TEST_P(SparseOptions, PrintExactlyAndExit) { expectRun(GetParam()); }

// Pointing the PPU costs 12 cycles and 10 bytes (two loads, two stores to
// $2006) and leaves the low byte in its register; each byte a store, 4
// cycles and 3 bytes, and a load (2, 2) or a step (2, 1) unless its
// register holds it already.
const std::string GAP_OF_TWO =
    ";$2000-$2003\nlda #$20\nsta $2006\nldx #$00\nstx $2006\nlda #$01\nsta $2007 ;01\nstx $2007 ;00\n"
    "stx $2007 ;00\nsta $2007 ;01\n";
const std::string THREE_FIVES_CALL =
    ";$2000-$2002\nlda #$20\nsta $2006\nlda #$00\nsta $2006\nlda #$05\njsr sta3  ;05 05 05 \n";
const std::string THREE_FIVES_PLAIN =
    ";$2000-$2002\nlda #$20\nsta $2006\nlda #$00\nsta $2006\nlda #$05\nsta $2007 ;05\nsta $2007 ;05\n"
    "sta $2007 ;05\n";

INSTANTIATE_TEST_SUITE_P(
    Change, SparseOptions,
    ::testing::Values(
        // Bytes 0 and 3 change. Writing the two unchanged bytes through
        // costs 8 cycles (the register of the low byte holds them); pointing
        // the PPU anew at $2003 costs 10 (the high byte's register holds it
        // still, the low byte needs a load): 12 + 2 + 4 * 4 = 30.
        Case{{"--address", "2000", "--from", ":00000000", ":01000001"}, GAP_OF_TWO + report(7, 24, 30), 0},
        // Three unchanged bytes would cost 12: pointing anew wins, 12 + 2 +
        // 4, then 4 + 2 + 4 for $2004 and 4 for its byte (a register still
        // holds 01).
        Case{{"--address", "2000", "--from", ":0000000000", ":0100000001"},
             ";$2000\nlda #$20\nsta $2006\nldx #$00\nstx $2006\ninx\nstx $2007 ;01\n;$2004\nsta $2006\nlda #$04\n"
             "sta $2006\nstx $2007 ;01\n" +
                 report(7, 25, 32),
             0},
        // A call of three at -O1: 10 + 2 + 3 bytes, 12 + 2 + 24 cycles; its
        // level is its shortest call's stores less one. -O0 folds as -O1.
        Case{{"--address", "2000", "--from", ":000000", "-O1", ":050505"}, THREE_FIVES_CALL + report(2, 15, 38), 0},
        Case{{"--address", "2000", "--from", ":000000", "-O0", ":050505"}, THREE_FIVES_CALL + report(2, 15, 38), 0},
        // From -O3 on no call of three: the plain stores, 26 cycles.
        Case{{"--address", "2000", "--from", ":000000", "-O3", ":050505"}, THREE_FIVES_PLAIN + report(7, 21, 26), 0},
        // The level search takes the first level that fits, counting the
        // routine's call with --label (12 cycles, 1 byte).
        Case{{"--address", "2000", "--from", ":000000", "-Oc", "38", ":050505"}, THREE_FIVES_CALL + report(2, 15, 38),
             0},
        Case{{"--address", "2000", "--from", ":000000", "-Ocx", "37", ":050505"}, THREE_FIVES_PLAIN + report(7, 21, 26),
             0},
        Case{{"--address", "2000", "--from", ":000000", "--label", "z", "-Oc", "50", ":050505"},
             "z:\n" + THREE_FIVES_CALL + "rts\n" + report(2, 16, 50), 0},
        Case{{"--address", "2000", "--from", ":000000", "--label", "z", "-Oc", "49", ":050505"},
             "z:\n" + THREE_FIVES_PLAIN + "rts\n" + report(7, 22, 38), 0},
        // Within 60 cycles no level folds just one of the two runs of four
        // (the calls take 72, the plain stores 37 bytes); --optimal does:
        // 10 + 2 + 12 + 1 + 3 bytes, 12 + 2 + 16 + 2 + 28 cycles.
        Case{{"--address", "2000", "--from", ":0000000000000000", "--optimal", "-Oc", "60", ":0505050506060606"},
             ";$2000-$2007\nlda #$20\nsta $2006\nlda #$00\nsta $2006\nldx #$05\njsr stx4  ;05 05 05 05 \ninx\n"
             "stx $2007 ;06\nstx $2007 ;06\nstx $2007 ;06\nstx $2007 ;06\n" +
                 report(3, 28, 60),
             0},
        Case{{"--address", "2000", "--from", ":0000000000000000", "--levels", ":0505050506060606"},
             "-O1 size:19 cycles:72\n-O2 size:19 cycles:72\n-O3 size:19 cycles:72\n-O4 size:37 cycles:48\n"
             "-O5 size:37 cycles:48\n-O6 size:37 cycles:48\n-O7 size:37 cycles:48\n",
             0},
        // Nothing changed: no code, or a routine of its rts alone.
        Case{{"--address", "2000", "--from", ":0102", ":0102"}, report(7, 0, 0), 0,
             warningLine("--from: the input is what ':0102' holds, so nothing changes and the code is empty")},
        Case{{"--address", "2000", "--from", ":0102", "--label", "z", ":0102"}, "z:\nrts\n" + report(7, 1, 12), 0,
             warningLine("--from: the input is what ':0102' holds, so nothing changes and the code is empty")},
        Case{{"--address", "2000", "--from", ":", ":"}, report(7, 0, 0), 0,
             warningLine("--from: the input is what ':' holds, so nothing changes and the code is empty")},
        // The last byte of the PPU's addresses.
        Case{{"--address", "3FFF", "--from", ":00", ":3F"},
             ";$3FFF\nlda #$3F\nsta $2006\nldx #$FF\nstx $2006\nsta $2007 ;3F\n" + report(7, 13, 16), 0}));

INSTANTIATE_TEST_SUITE_P(
    Ranges, SparseOptions,
    ::testing::Values(
        // In the order given, the second pointed at from the high byte's
        // register and a load of its low byte; one register holds 05 for
        // both: 12 + 2 + 4, 4 + 2 + 4 + 4.
        // Over frames, each frame points the PPU at its first byte; 40
        // cycles take one byte a frame.
        Case{{"--range", "2000=:00", "--range", "2100=:01", "--frame-cycles", "40"},
             "upload_0:\n;$2000\nlda #$20\nsta $2006\nlda #$00\nsta $2006\nsta $2007 ;00\nrts\n"
             ";frame 0 size:14 cycles:28\nupload_1:\n;$2100\nlda #$21\nsta $2006\nldx #$00\nstx $2006\ninx\n"
             "stx $2007 ;01\nrts\n;frame 1 size:15 cycles:30\n" +
                 tableLines("upload", {"upload_0", "upload_1"}) + report(7, 29, 58),
             0},
        Case{{"--range", "2040=:05", "--range", "2000=:05"},
             ";$2040\nlda #$20\nsta $2006\nldx #$40\nstx $2006\nldx #$05\nstx $2007 ;05\n;$2000\nsta $2006\n"
             "lda #$00\nsta $2006\nstx $2007 ;05\n" +
                 report(7, 26, 32),
             0},
        // A range that starts where the one before ends goes on from it.
        Case{{"--range", "$2000=:01", "--range", "0x2001=:02"},
             ";$2000-$2001\nlda #$20\nsta $2006\nldx #$00\nstx $2006\ninx\nstx $2007 ;01\ninx\nstx $2007 ;02\n" +
                 report(7, 18, 24),
             0},
        // With x alone every address byte is loaded but a step.
        Case{{"--range", "2108=:3031", "--range", "2128=:3233", "-Rx"},
             ";$2108-$2109\nldx #$21\nstx $2006\nldx #$08\nstx $2006\nldx #$30\nstx $2007 ;30\ninx\nstx $2007 ;31\n"
             ";$2128-$2129\nldx #$21\nstx $2006\nldx #$28\nstx $2006\nldx #$32\nstx $2007 ;32\ninx\n"
             "stx $2007 ;33\n" +
                 report(7, 38, 48),
             0},
        Case{{"--range", "2000=:0707", "--range", "2100=:0707", "-O1", "--prefix", "kv_", "--label", "box", "-Ry"},
             "box:\n;$2000-$2001\nldy #$20\nsty $2006\nldy #$00\nsty $2006\nldy #$07\njsr kv_sty2  ;07 07 \n"
             ";$2100-$2101\nldy #$21\nsty $2006\nldy #$00\nsty $2006\nldy #$07\njsr kv_sty2  ;07 07 \nrts\n" +
                 report(1, 31, 80),
             0},
        Case{{"--levels", "--label", "b", "--range", "2000=:0707", "--range", "2100=:0707"},
             "-O1 size:26 cycles:76\n-O2 size:32 cycles:52\n-O3 size:32 cycles:52\n-O4 size:32 cycles:52\n"
             "-O5 size:32 cycles:52\n-O6 size:32 cycles:52\n-O7 size:32 cycles:52\n",
             0},
        // Empty ranges are dropped, with no warning, as empty input is.
        Case{{"--range", "2000=:"}, report(7, 0, 0), 0},
        Case{{"--range", "3FFF=:", "--range", "3FFF=:77"},
             ";$3FFF\nlda #$3F\nsta $2006\nlda #$FF\nsta $2006\nlda #$77\nsta $2007 ;77\n" + report(7, 15, 18), 0}));

// A change over frames: each frame points the PPU at its first changed
// byte. The whole change takes 30 cycles, 42 as a routine; within 40 it
// takes two frames, each pointing, a byte and the call: 12 + 2 + 4 + 12.
const std::string TWO_FRAMES =
    "upload_0:\n;$2000\nlda #$20\nsta $2006\nldx #$00\nstx $2006\ninx\nstx $2007 ;01\nrts\n"
    ";frame 0 size:15 cycles:30\n"
    "upload_1:\n;$2003\nlda #$20\nsta $2006\nlda #$03\nsta $2006\nlda #$01\nsta $2007 ;01\nrts\n"
    ";frame 1 size:16 cycles:30\n"
    "upload_count = 2\nupload_table:\n.word upload_0, upload_1\n;upload_table is 4 bytes, not counted in the report\n";

INSTANTIATE_TEST_SUITE_P(
    Frames, SparseOptions,
    ::testing::Values(
        Case{{"--address", "2000", "--from", ":00000000", "--frame-cycles", "40", ":01000001"},
             TWO_FRAMES + report(7, 31, 60), 0},
        Case{{"--address", "2000", "--from", ":00000000", "--frame-cycles", "30", ":01000001"},
             TWO_FRAMES + report(7, 31, 60), 0},
        // Within 42 it is one frame, the gap written through.
        Case{{"--address", "2000", "--from", ":00000000", "--frame-cycles", "42", "--label", "f", ":01000001"},
             "f_0:\n" + GAP_OF_TWO + "rts\n;frame 0 size:25 cycles:42\nf_count = 1\nf_table:\n.word f_0\n"
             ";f_table is 2 bytes, not counted in the report\n" + report(7, 25, 42),
             0},
        Case{{"--address", "2000", "--from", ":0000", "--frame-cycles", "29", ":0000"},
             "upload_count = 0\nupload_table:\n;upload_table is 0 bytes, not counted in the report\n" +
                 report(7, 0, 0),
             0, "kelvane: warning: --from: the input is what ':0000' holds, so nothing changes and the code is empty\n"}));

// An error: its text on standard output, its copy on standard error.
Case refused(const std::vector<std::string>& args, const std::string& text, const std::string& copy) {
  return Case{args, text + "\n", 1, errorLine(copy)};
}

const std::string RANGE_FORM = " (such as 2000=row.bin or 2040=:0102)";
const std::string ADDRESSES = "one to four hexadecimal digits, bare or after $ or 0x, such as 2000, $2000 or 0x2000";

INSTANTIATE_TEST_SUITE_P(
    Errors, SparseOptions,
    ::testing::Values(
        refused({"--from", ":00", ":01"}, "--from needs --address, the PPU address of the first byte",
                "--from needs --address HHHH, the PPU address of the first byte of OLD and of the input (such as "
                "--address 2000)"),
        refused({"--from", ":00000000", "--address", "2000", "--frame-cycles", "29", ":01000001"},
                "--frame-cycles: 29 cycles are too few for byte 0",
                "--frame-cycles: 29 cycles are too few for byte 0, which needs a frame of 30"),
        refused({"--range", "2000=:00", "--address", "2000"}, "--range and --address cannot be combined",
                "--range and --address cannot be combined: each range gives its own address, ADDRESS=INPUT"),
        refused({"--range", "2000=:00", ":01"}, "--range takes no other input: ':01'",
                "--range takes no other input: ':01' (each range names its own, ADDRESS=INPUT)"),
        refused({"--range", "2000=:00", "--from", ":00", "--address", "2000"}, "--from and --range cannot be combined",
                "--from and --range cannot be combined: --from takes the input at --address, --range the inputs "
                "it names"),
        refused({"--batch", "list.txt", "--range", "2000=:00"}, "--batch and --range cannot be combined",
                "--batch and --range cannot be combined: a batch line of several ADDRESS INPUT pairs is one "
                "routine of several ranges"),
        refused({"--batch", "list.txt", "--from", ":00", "--address", "2000"}, "--batch and --from cannot be combined",
                "--batch and --from cannot be combined: a batch line says what the PPU holds before it, NAME "
                "ADDRESS INPUT from OLD"),
        refused({"--range", "2000"}, "--range: '2000' is not ADDRESS=INPUT",
                "--range: '2000' is not ADDRESS=INPUT" + RANGE_FORM),
        refused({"--range", "=:00"}, "--range: '=:00' is not ADDRESS=INPUT",
                "--range: '=:00' is not ADDRESS=INPUT" + RANGE_FORM),
        refused({"--range", "2000="}, "--range: '2000=' is not ADDRESS=INPUT",
                "--range: '2000=' is not ADDRESS=INPUT" + RANGE_FORM),
        refused({"--range", "20000=:00"}, "--range: '20000' is not an address",
                "--range: '20000' is not an address (" + ADDRESSES + ")"),
        refused({"--range", "$=:00"}, "--range: '$' is not an address", "--range: '$' is not an address (" + ADDRESSES + ")"),
        refused({"--range"}, "--range: ADDRESS=INPUT expected",
                "--range: ADDRESS=INPUT expected (the command line ends after it)"),
        refused({"--address", "2000", "--from"}, "--from: file name expected",
                "--from: file name expected (the command line ends after it)"),
        refused({"--address", "2000", "--from", ":00", ":0102"}, "--from: ':00' holds 1 byte, the input 2",
                "--from: ':00' holds 1 byte, the input 2: both are the same stretch of PPU memory, before and after"),
        refused({"--address", "2000", "--from", ":0000", ":"}, "--from: ':0000' holds 2 bytes, the input 0",
                "--from: ':0000' holds 2 bytes, the input 0: both are the same stretch of PPU memory, before and "
                "after"),
        // Past $3FFF even when the byte past it is unchanged.
        refused({"--address", "3FFF", "--from", ":0000", ":0100"}, "--address: 2 bytes from $3FFF run past $3FFF",
                "--address: 2 bytes from $3FFF run past $3FFF, the end of the PPU's address space"),
        refused({"--range", "2000=:01", "--range", "3FFF=:0101"}, "--range: 2 bytes from $3FFF run past $3FFF",
                "--range: 2 bytes from $3FFF run past $3FFF"),
        refused({"--range", "2000=:01020304", "--range", "2002=:05"}, "--range: ranges $2000-$2003 and $2002-$2002 overlap",
                "--range: ranges $2000-$2003 and $2002-$2002 overlap"),
        refused({"--range", "2100=:01", "--range", "2000=:0102030405", "--range", "2003=:05"},
                "--range: ranges $2000-$2004 and $2003-$2003 overlap",
                "--range: ranges $2000-$2004 and $2003-$2003 overlap"),
        // Which option named the file, and the file.
        refused({"--address", "2000", "--from", "missing.bin", ":00"}, "--from: could not open 'missing.bin'",
                "--from: could not open 'missing.bin': No such file or directory"),
        refused({"--range", "2000=:00", "--range", "2100=missing.bin"}, "--range: could not open 'missing.bin'",
                "--range: could not open 'missing.bin': No such file or directory"),
        // The first '=' ends the address: the input here is '=:76'.
        refused({"--range", "3F00==:76"}, "--range: could not open '=:76'",
                "--range: could not open '=:76': No such file or directory"),
        refused({"--address", "2000", "--from", ".", ":00"}, "--from: could not read '.'",
                "--from: could not read '.': Is a directory"),
        // The fastest code of 05 05 05 at $2000 takes 26 cycles, 38 as a routine.
        Case{{"--address", "2000", "--from", ":000000", "-Oc", "25", ":050505"}, "Could not find optimization <= 25 cycles",
             1, errorLine("Could not find optimization <= 25 cycles (the fastest, -O7, takes 26)")},
        Case{{"--address", "2000", "--from", ":000000", "--optimal", "--label", "z", "-Ocx", "37", ":050505"},
             "Could not find optimization <= 37 cycles", 1,
             errorLine("Could not find optimization <= 37 cycles (the fastest, -O7, takes 38)")},
        Case{{"--runtime", "dir", "--range", "2000=:00"}, "", 1,
             errorLine("--runtime and --range cannot be combined: --runtime writes the runtime's sources, with "
                       "--prefix, --code-segment and --zeropage-segment alone")}));

// ---------------------------------------------------------------------------
// Batch lines of several ranges

class SparseBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(SparseBatch, PrintsExactlyAndExits) {
  const BatchCase& c = GetParam();
  RunFolder f;
  f.write("row.bin", "\x32\x33");
  expectBatch(f, "list.txt", c);
}

// Two rows of a box, 32 addresses apart: the second pointed at from the
// high byte's register and a load of its low byte; one register steps
// through 30 to 33. 10 + 2 + 3 + 1 + 3, then 3 + 2 + 3 + 1 + 3 + 1 + 3 bytes and
// the rts; 12 + 2 + 4 + 2 + 4, then 4 + 2 + 4 + 2 + 4 + 2 + 4 cycles and
// the call's 12.
const std::string BOX =
    "box:\n;$2108-$2109\nlda #$21\nsta $2006\nldx #$08\nstx $2006\nldx #$30\nstx $2007 ;30\ninx\n"
    "stx $2007 ;31\n;$2128-$2129\nsta $2006\nlda #$28\nsta $2006\ninx\nstx $2007 ;32\ninx\nstx $2007 ;33\nrts\n"
    ";box size:36 cycles:58\n";
const std::string ROW =
    "row:\nlda #$20\nsta $2006\nlda #$00\nsta $2006\nldx #$01\nstx $2007 ;01\nrts\n;row size:16 cycles:30\n";

std::string lineError(const std::string& text) { return "list.txt:1: " + text + "\n"; }
std::string lineCopy(const std::string& text) { return errorLine("list.txt:1: " + text); }

INSTANTIATE_TEST_SUITE_P(
    Lines, SparseBatch,
    ::testing::Values(
        // A line of one pair stays as it was, beside one of two; the
        // second range's input a file beside the batch file.
        BatchCase{"box 2108 :3031 2128 row.bin\nrow 2000 :01\n", {}, BOX + ROW + tableLines("upload", {"box", "row"}) +
                                                                         report(7, 52, 88),
                  0},
        // Adjoining ranges go on without a new address; at -O1 a call of
        // two, 10 + 2 + 3 + 1 bytes, 12 + 2 + 20 + 12 cycles.
        BatchCase{"same 2000 :07 2001 :07\n", {"-O1"},
                  "same:\n;$2000-$2001\nlda #$20\nsta $2006\nlda #$00\nsta $2006\nlda #$07\njsr sta2  ;07 07 \n"
                  "rts\n;same size:16 cycles:46\n" +
                      tableLines("upload", {"same"}) + report(1, 16, 46),
                  0},
        // No call runs across a new address, so the search's first level,
        // -O1, makes no call; the second high byte is a step from the first.
        BatchCase{"copy 2000 :07 2100 :07\n", {"-Oc", "1000"},
                  "copy:\n;$2000\nldx #$20\nstx $2006\nldy #$00\nsty $2006\nlda #$07\nsta $2007 ;07\n;$2100\n"
                  "inx\nstx $2006\nsty $2006\nsta $2007 ;07\nrts\n;copy size:26 cycles:44\n" +
                      tableLines("upload", {"copy"}) + report(7, 26, 44),
                  0,
                  warningLine("list.txt:1: name 'copy' is also the name of a routine the code calls; choose "
                              "another, or a --prefix")},
        BatchCase{"a 2000 :00 2001 :01 x\n", {}, lineError("6 fields, not NAME and ADDRESS INPUT pairs"), 1,
                  lineCopy("6 fields, not NAME and ADDRESS INPUT pairs (a line is NAME [ADDRESS] INPUT, or NAME "
                           "ADDRESS INPUT ADDRESS INPUT ... for several ranges; quote a file name with blanks, "
                           "\"like this.bin\")")},
        BatchCase{"a 2000 :00 20000 :01\n", {}, lineError("'20000' is not an address"), 1,
                  lineCopy("'20000' is not an address (" + ADDRESSES + ")")},
        BatchCase{"a 2000 :00 2100 \"\"\n", {}, lineError("the file name is empty"), 1,
                  lineCopy("the file name is empty (\"\")")},
        BatchCase{"a 2000 :0000 2001 :01\n", {}, lineError("ranges $2000-$2001 and $2001-$2001 overlap"), 1,
                  lineCopy("ranges $2000-$2001 and $2001-$2001 overlap")},
        BatchCase{"a 2000 :00 3FFF row.bin\n", {}, lineError("2 bytes from $3FFF run past $3FFF"), 1,
                  lineCopy("2 bytes from $3FFF run past $3FFF")},
        BatchCase{"a 2000 :00 2100 missing.bin\n", {}, lineError("could not open 'missing.bin'"), 1,
                  lineCopy("could not open 'missing.bin': No such file or directory")},
        // Over frames: both ranges in one, the second pointed at from the
        // registers that pointed at the first.
        BatchCase{"a 2000 :00 2100 :01\n", {"--frame-cycles", "100"},
                  "a_0:\n;$2000\nldx #$20\nstx $2006\nldy #$00\nsty $2006\nsty $2007 ;00\n;$2100\ninx\nstx $2006\n"
                  "sty $2006\niny\nsty $2007 ;01\nrts\n;frame 0 size:25 cycles:44\n" +
                      tableLines("a", {"a_0"}) + ";a size:25 cycles:44\n" + tableLines("upload", {"a_0"}) +
                      report(7, 25, 44),
                  0},
        // The fastest code of the line takes 12 + 2 + 4, 2 + 4 + 4 (inx
        // for $21, the low byte's register) and 2 + 4 for its bytes, and 12.
        BatchCase{"a 2000 :05 2100 :06\n", {"-Oc", "45"}, lineError("Could not find optimization <= 45 cycles"), 1,
                  lineCopy("Could not find optimization <= 45 cycles (the fastest, -O7, takes 46)")}));

// A failed run leaves the --output file as it was and nothing beside it;
// one that succeeds writes there what it would print. OLD from a file.
TEST(SparseOutput, UntouchedAfterAFailure) {
  RunFolder f;
  f.write("old.bin", std::string("\x00\x00\x00", 3));
  f.write("new.bin", std::string("\x05\x05\x05", 3));
  f.write("list.txt", "a 2000 :00 2000 :01\n");
  const std::vector<std::vector<std::string>> failures = {
      {"--address", "2000", "--from", "old.bin", ":00"},
      {"--address", "3FFE", "--from", "old.bin", "new.bin"},
      {"--address", "2000", "--from", "old.bin", "-Oc", "25", "new.bin"},
      {"--range", "2000=old.bin", "--range", "2002=new.bin"},
      {"--range", "2000=old.bin", "--range", "2100=none.bin"},
      {"--batch", "list.txt"},
  };
  const std::set<std::string> files = {"old.bin", "new.bin", "list.txt", "out.s"};
  for (const std::vector<std::string>& args : failures) {
    f.write("out.s", "old\n");
    std::vector<std::string> all = {"--output", "out.s"};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = f.run(all);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err.compare(0, 9, "kelvane: "), 0) << ::testing::PrintToString(args);
    EXPECT_EQ(f.read("out.s"), "old\n") << ::testing::PrintToString(args);
    EXPECT_EQ(f.entries(), files) << ::testing::PrintToString(args);
  }
  RunResult shown = f.run({"--address", "2000", "--from", "old.bin", "-O1", "new.bin"});
  EXPECT_EQ(shown.out, THREE_FIVES_CALL + report(2, 15, 38));
  RunResult written = f.run({"--output", "out.s", "--address", "2000", "--from", "old.bin", "-O1", "new.bin"});
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(f.read("out.s"), shown.out);
}

// ---------------------------------------------------------------------------
// Seeded inputs

std::string hexOf(const std::vector<uint8_t>& bytes) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string s = ":";
  for (uint8_t b : bytes) {
    s += DIGITS[b >> 4];
    s += DIGITS[b & 15];
  }
  return s;
}

struct Figures {
  int level = -1;
  int64_t size = -1, cycles = -1;
};

// The report at the end of a run's output.
Figures reported(const std::string& out) {
  Figures f;
  size_t level = out.rfind(";-O"), size = out.rfind(";size:"), cycles = out.rfind(";cycles:");
  if (level == std::string::npos || size == std::string::npos || cycles == std::string::npos) return f;
  f.level = out[level + 3] - '0';
  f.size = std::stoll(out.substr(size + 6));
  f.cycles = std::stoll(out.substr(cycles + 8));
  return f;
}

// The lines "-On size:S cycles:C" of --levels, by level.
std::vector<Figures> levelsOf(const std::string& out) {
  std::vector<Figures> levels;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    Figures f;
    f.level = line[2] - '0';
    f.size = std::stoll(line.substr(line.find("size:") + 5));
    f.cycles = std::stoll(line.substr(line.find("cycles:") + 7));
    levels.push_back(f);
    at = end + 1;
  }
  return levels;
}

// A change of a few scattered bytes over a few values, so that runs, steps
// and gaps of every kind come up; at least one byte changes.
void randomChange(std::mt19937& rng, std::vector<uint8_t>& old, std::vector<uint8_t>& now) {
  size_t n = 1 + rng() % 24;
  old.resize(n);
  now.resize(n);
  for (size_t i = 0; i < n; i++) {
    old[i] = (uint8_t)(rng() % 4);
    now[i] = rng() % 3 == 0 ? (uint8_t)(rng() % 4) : old[i];
  }
  size_t changed = rng() % n;
  now[changed] = (uint8_t)(old[changed] ^ 1);
}

// A budget search gives the figures of the first level from 1 whose cycles
// --levels gives within the budget, and --optimal at most those bytes,
// within it too; none within, the fastest level's cycles are told.
TEST(SparseSeeded, BudgetSearchesAgainstTheLevels) {
  std::mt19937 rng(22);
  for (int round = 0; round < 40; round++) {
    std::vector<uint8_t> old, now;
    randomChange(rng, old, now);
    std::vector<std::string> base = {"--address", "2000", "--from", hexOf(old)};
    if (round % 2) base.insert(base.end(), {"--label", "z"});
    if (round % 3 == 1) base.push_back("-Rxy");
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--levels", hexOf(now)});
    RunResult levels = runKelvane(args);
    ASSERT_EQ(levels.status, 0) << levels.out;
    std::vector<Figures> figures = levelsOf(levels.out);
    ASSERT_EQ(figures.size(), 7u);
    int64_t fastest = figures.back().cycles;
    int64_t budget = fastest + (int64_t)(rng() % 60) - 5;
    args = base;
    args.insert(args.end(), {"-Oc", std::to_string(budget), hexOf(now)});
    RunResult searched = runKelvane(args);
    args.insert(args.end() - 1, "--optimal");
    RunResult optimal = runKelvane(args);
    const Figures* first = nullptr;
    for (const Figures& f : figures) {
      if (f.cycles <= budget) {
        first = &f;
        break;
      }
    }
    std::string shown = ::testing::PrintToString(args);
    if (!first) {
      std::string copy = "Could not find optimization <= " + std::to_string(budget) + " cycles (the fastest, -O7, takes " +
                         std::to_string(fastest) + ")";
      EXPECT_EQ(searched.status, 1) << shown;
      EXPECT_EQ(searched.err, errorLine(copy)) << shown;
      EXPECT_EQ(optimal.status, 1) << shown;
      EXPECT_EQ(optimal.err, errorLine(copy)) << shown;
      continue;
    }
    Figures s = reported(searched.out);
    EXPECT_EQ(s.size, first->size) << shown;
    EXPECT_EQ(s.cycles, first->cycles) << shown;
    Figures o = reported(optimal.out);
    EXPECT_LE(o.size, first->size) << shown;
    EXPECT_LE(o.cycles, budget) << shown;
  }
}

// Exact at every level means never worse than the same command line
// without --from, which writes the whole stretch: one of the codes the
// planner chooses from is that code with the stores of the unchanged
// bytes before the first change and after the last taken out. At -O7 the
// fewest cycles (then bytes), at -O1 to -O6 the fewest bytes (then cycles),
// and within a budget the whole stretch's code fitting means the change's
// fits, in no more bytes. Several ranges likewise against each range's own
// routine at its address, one after another.
TEST(SparseSeeded, NeverWorseThanTheWholeUpload) {
  std::mt19937 rng(1984);
  const char* const levels[] = {"-O7", "-O1", "-O2", "-O4", "-O6"};
  auto worse = [](const char* level, Figures a, Figures b) {
    bool cyclesFirst = std::string(level) == "-O7";
    int64_t first = cyclesFirst ? a.cycles - b.cycles : a.size - b.size;
    int64_t then = cyclesFirst ? a.size - b.size : a.cycles - b.cycles;
    return first > 0 || (first == 0 && then > 0);
  };
  for (int round = 0; round < 30; round++) {
    size_t n = 8 + rng() % 120;
    std::vector<uint8_t> old(n), now;
    for (uint8_t& b : old) b = (uint8_t)(rng() % 5 == 0 ? rng() % 256 : rng() % 4);
    now = old;
    for (uint8_t& b : now)
      if (rng() % 4 == 0) b = (uint8_t)(rng() % 4);
    now[rng() % n] ^= 0x10;
    char at[8];
    snprintf(at, sizeof at, "%04X", 0x2000 + (int)(rng() % 0x300));
    std::vector<std::string> common = {"--address", at};
    if (round % 3 == 1) common.push_back("-Rxy");
    for (const char* level : levels) {
      std::vector<std::string> whole = common, change = common;
      whole.insert(whole.end(), {level, hexOf(now)});
      change.insert(change.end(), {"--from", hexOf(old), level, hexOf(now)});
      RunResult w = runKelvane(whole), c = runKelvane(change);
      ASSERT_EQ(c.status, 0) << ::testing::PrintToString(change);
      EXPECT_FALSE(worse(level, reported(c.out), reported(w.out))) << ::testing::PrintToString(change);
    }
    std::vector<std::string> whole = common, change = common;
    std::string budget = std::to_string(4 * n + 40 + rng() % (4 * n + 1));
    whole.insert(whole.end(), {"--optimal", "-Ocx", budget, hexOf(now)});
    change.insert(change.end(), {"--from", hexOf(old), "--optimal", "-Ocx", budget, hexOf(now)});
    RunResult w = runKelvane(whole), c = runKelvane(change);
    if (w.status != 0) continue;
    ASSERT_EQ(c.status, 0) << ::testing::PrintToString(change);
    EXPECT_LE(reported(c.out).size, reported(w.out).size) << ::testing::PrintToString(change);
    EXPECT_LE(reported(c.out).cycles, std::stoll(budget)) << ::testing::PrintToString(change);
  }
  for (int round = 0; round < 20; round++) {
    std::vector<std::string> ranges;
    std::vector<std::vector<std::string>> alone;
    int address = 0x2000 + (int)(rng() % 64);
    for (int r = 0; r < 2 + (int)(rng() % 3); r++) {
      std::vector<uint8_t> bytes(1 + rng() % 10);
      for (uint8_t& b : bytes) b = (uint8_t)(rng() % 4);
      char at[8];
      snprintf(at, sizeof at, "%04X", address);
      ranges.insert(ranges.end(), {"--range", std::string(at) + "=" + hexOf(bytes)});
      alone.push_back({"--address", at, hexOf(bytes)});
      address += (int)bytes.size() + 1 + (int)(rng() % 40);
    }
    for (const char* level : levels) {
      std::vector<std::string> together = ranges;
      together.push_back(level);
      RunResult t = runKelvane(together);
      ASSERT_EQ(t.status, 0) << ::testing::PrintToString(together);
      Figures sum{0, 0, 0};
      for (std::vector<std::string> args : alone) {
        args.insert(args.end() - 1, level);
        Figures f = reported(runKelvane(args).out);
        sum.size += f.size;
        sum.cycles += f.cycles;
      }
      EXPECT_FALSE(worse(level, reported(t.out), sum)) << ::testing::PrintToString(together);
    }
  }
}

// A batch line of several ranges is the routine --range --label makes of
// the same ranges with the same options, with its report line.
TEST(SparseSeeded, BatchLineIsTheCommandLine) {
  std::mt19937 rng(2022);
  const char* const levels[] = {"-O7", "-O1", "-O3", "-O6"};
  for (int round = 0; round < 12; round++) {
    RunFolder f;
    std::string line = "rows";
    std::vector<std::string> args;
    int address = 0x2000 + (int)(rng() % 64);
    for (int r = 0; r < 2 + (int)(rng() % 3); r++) {
      std::vector<uint8_t> bytes(1 + rng() % 6);
      for (uint8_t& b : bytes) b = (uint8_t)(rng() % 3);
      char at[8];
      snprintf(at, sizeof at, "%04X", address);
      line += std::string(" ") + at + " " + hexOf(bytes);
      args.insert(args.end(), {"--range", std::string(at) + "=" + hexOf(bytes)});
      address += (int)bytes.size() + (int)(rng() % 5);
    }
    f.write("list.txt", line + "\n");
    const char* level = levels[round % 4];
    RunResult batch = f.run({"--batch", "list.txt", level});
    args.insert(args.end(), {"--label", "rows", level});
    RunResult alone = f.run(args);
    ASSERT_EQ(alone.status, 0) << line;
    Figures figures = reported(alone.out);
    std::string code = alone.out.substr(0, alone.out.rfind(";-O"));
    EXPECT_EQ(batch.out, code + ";rows size:" + std::to_string(figures.size) + " cycles:" +
                             std::to_string(figures.cycles) + "\n" + tableLines("upload", {"rows"}) +
                             report(figures.level, figures.size, figures.cycles))
        << line;
    EXPECT_EQ(batch.status, 0) << line;
  }
}

}  // namespace

namespace {

// The figures the README gives for the menu screen of examples/, as the
// change from the title screen and as the whole screen.
TEST(SparseExample, FiguresOfTheReadme) {
  const std::string examples = std::string(KELVANE_SOURCE_DIR) + "/examples/";
  const std::vector<std::string> change = {"--address", "2000", "--from", examples + "nametable.bin", "--label",
                                           "menu_open"};
  const std::vector<std::string> whole = {"--address", "2000", "--label", "upload"};
  struct Row {
    std::vector<std::string> base, options;
    std::string out;  // the report, or the message of no fit
  };
  const std::vector<Row> rows = {
      {change, {}, report(7, 398, 520)},
      {change, {"-O1"}, report(1, 276, 1300)},
      {change, {"--optimal", "-Ocx", "600"}, report(3, 302, 592)},
      {whole, {}, report(7, 3356, 4416)},
      {whole, {"-O1"}, report(1, 1229, 6132)},
      {whole, {"--optimal", "-Ocx", "600"}, "Could not find optimization <= 600 cycles"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.base;
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back(examples + "menu.bin");
    RunResult r = runKelvane(args);
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), row.out.size())), row.out)
        << ::testing::PrintToString(args);
  }
}

}  // namespace
