// What the PPU holds before a change, on the built binary: OLD as a fill
// byte (--from fill:HH), parts of OLD not known (--unknown), and batch
// lines that say what the PPU held before them (from OLD, after LINE,
// unknown RANGE). Exact output of each form and every error; on seeded
// changes a fill byte against the same OLD as a file, the code run on a
// model of the PPU to show that no write lands where OLD is not known,
// its figures against the brute force over the upload without those
// bytes, each batch line against the --from run of its own, and a cycle
// of lines, run one after another, leaving each line's input.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"
#include "scratch.h"
#include "sparse.h"
#include "sparse_checker.h"
#include "sparse_oracle.h"
#include "test_util.h"

namespace {

std::string hexOf(const std::vector<uint8_t>& bytes) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string s = ":";
  for (uint8_t b : bytes) {
    s += DIGITS[b >> 4];
    s += DIGITS[b & 15];
  }
  return s;
}

std::string address4(int address) {
  char text[8];
  snprintf(text, sizeof text, "%04X", address);
  return text;
}

void expectAnswer(const RunResult& r, const Case& c) {
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
}

class OldOptions : public ::testing::TestWithParam<Case> {};

TEST_P(OldOptions, PrintExactlyAndExit) { expectRun(GetParam()); }

// The change of bytes 0 and 3 from 00 00 00 00 to 01 00 00 01 at $2000,
// as the sparse tests work it out: its two unchanged bytes written
// through, 30 cycles.
const std::string GAP_OF_TWO =
    ";$2000-$2003\nlda #$20\nsta $2006\nldx #$00\nstx $2006\nlda #$01\nsta $2007 ;01\nstx $2007 ;00\n"
    "stx $2007 ;00\nsta $2007 ;01\n";
// With a byte of the gap not known it cannot be written through: the PPU
// is pointed anew at $2003, from the high byte's register, which holds
// $20 still, and a load of $03; x stepped to 01 for the first byte holds
// it for the last. 12 + 2 + 4, then 4 + 2 + 4 and 4.
const std::string POINTED_ANEW =
    ";$2000\nlda #$20\nsta $2006\nldx #$00\nstx $2006\ninx\nstx $2007 ;01\n;$2003\nsta $2006\nlda #$03\n"
    "sta $2006\nstx $2007 ;01\n";
// With $2003 not known its change is not written.
const std::string FIRST_ONLY = ";$2000\nlda #$20\nsta $2006\nldx #$00\nstx $2006\ninx\nstx $2007 ;01\n";

std::vector<std::string> change(std::vector<std::string> options) {
  std::vector<std::string> args = {"--address", "2000", "--from", ":00000000"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(":01000001");
  return args;
}

const std::string NOTHING_KNOWN_CHANGES =
    warningLine("--from: the input is what ':00000000' holds where it is known, so nothing changes and the code is "
                "empty");

INSTANTIATE_TEST_SUITE_P(
    Forms, OldOptions,
    ::testing::Values(
        // A fill byte is OLD as long as the input, of that byte: the same
        // code as the hex of it.
        Case{{"--address", "2000", "--from", "fill:00", ":01000001"}, GAP_OF_TWO + report(7, 24, 30), 0},
        Case{{"--address", "2000", "--from", "fill:0f", ":0F0F0F"}, report(7, 0, 0), 0,
             warningLine("--from: the input is what 'fill:0f' holds, so nothing changes and the code is empty")},
        Case{change({"--unknown", "2001"}), POINTED_ANEW + report(7, 25, 32), 0},
        Case{change({"--unknown", "2002"}), POINTED_ANEW + report(7, 25, 32), 0},
        // Overlapping ranges, each spelling of an address, --name=value.
        Case{change({"--unknown", "$2001-2002", "--unknown=0x2002"}), POINTED_ANEW + report(7, 25, 32), 0},
        Case{change({"--unknown", "2003"}), FIRST_ONLY + report(7, 14, 18), 0},
        Case{change({"--unknown", "2000-2003", "--label", "z"}), "z:\nrts\n" + report(7, 1, 12), 0,
             NOTHING_KNOWN_CHANGES},
        Case{change({"--unknown", "2001", "--frame-cycles", "100"}),
             "upload_0:\n" + POINTED_ANEW + "rts\n;frame 0 size:26 cycles:44\n" + tableLines("upload", {"upload_0"}) +
                 report(7, 26, 44),
             0},
        Case{change({"--unknown", "2001", "--levels"}),
             "-O1 size:25 cycles:32\n-O2 size:25 cycles:32\n-O3 size:25 cycles:32\n-O4 size:25 cycles:32\n"
             "-O5 size:25 cycles:32\n-O6 size:25 cycles:32\n-O7 size:25 cycles:32\n",
             0},
        // A short address, as a shell can leave one.
        Case{{"--address", "0000", "--from", ":0000", "--unknown", "1", ":0101"},
             ";$0000\nldx #$00\nstx $2006\nstx $2006\ninx\nstx $2007 ;01\n" + report(7, 12, 16), 0,
             shortAddressWarning("--unknown: ", "1", 1)}));

Case refused(const std::vector<std::string>& args, const std::string& text, const std::string& copy) {
  return Case{args, text + "\n", 1, errorLine(copy)};
}

const std::string FILL_RULE = "fill: and two hexadecimal digits, such as fill:00";
const std::string RANGE_RULE = "FIRST-LAST or one ADDRESS, each as --address takes it, such as 2042-205D";

Case notAFill(const std::string& old) {
  return refused({"--address", "2000", "--from", old, ":00"}, "--from: '" + old + "' is not a fill byte",
                 "--from: '" + old + "' is not a fill byte (" + FILL_RULE + "; for a file of that name write ./" +
                     old + ")");
}

Case notARange(const std::string& range) {
  return refused(change({"--unknown", range}), "--unknown: '" + range + "' is not a range of addresses",
                 "--unknown: '" + range + "' is not a range of addresses (" + RANGE_RULE + ")");
}

Case notWithin(const std::string& range) {
  return refused(change({"--unknown", range}), "--unknown: '" + range + "' is not within $2000-$2003, where OLD and the input lie",
                 "--unknown: '" + range + "' is not within $2000-$2003, where OLD and the input lie: it marks bytes "
                 "of OLD as not known");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, OldOptions,
    ::testing::Values(
        notAFill("fill:0"), notAFill("fill:000"), notAFill("fill:"), notAFill("fill:0g"), notARange("2002-2001"),
        notARange("20000"), notARange("2000-"), notARange("-2000"), notARange("2000-2001-2002"), notWithin("1FFF"),
        notWithin("2003-2004"), notWithin("1FFF-2004"),
        refused({"--address", "2000", "--from", ":", "--unknown", "2000", ":"},
                "--unknown: '2000' is not within the input, which holds no bytes",
                "--unknown: '2000' is not within the input, which holds no bytes: it marks bytes of OLD as not known"),
        refused({"--unknown", "2000", ":00"}, "--unknown needs --from, the bytes the PPU holds",
                "--unknown needs --from OLD: it marks the parts of OLD, what the PPU holds, that are not known"),
        refused({"--address", "2000", "--unknown", "2000", "--range", "2000=:00"}, "--unknown needs --from, the bytes the PPU holds",
                "--unknown needs --from OLD: it marks the parts of OLD, what the PPU holds, that are not known"),
        refused({"--batch", "list.txt", "--unknown", "2000"}, "--batch and --unknown cannot be combined",
                "--batch and --unknown cannot be combined: a batch line says what of OLD is not known, ... from OLD "
                "unknown RANGE"),
        refused({"--address", "2000", "--from", ":00", "--unknown"}, "--unknown: range of addresses expected",
                "--unknown: range of addresses expected (the command line ends after it)")));

// A file whose name begins as a fill byte does is read after ./.
TEST(FillByte, AFileOfThatNameAfterDotSlash) {
  RunFolder f;
  f.write("fill:00", std::string("\x01\x00\x00\x01", 4));
  expectAnswer(f.run({"--address", "2000", "--from", "./fill:00", ":01000001"}),
               Case{{}, report(7, 0, 0), 0,
                    warningLine("--from: the input is what './fill:00' holds, so nothing changes and the code is "
                                "empty")});
}

// A fill byte is the same OLD as a file of that byte as long as the input,
// whatever the options: the output is byte for byte the same, on the
// command line and on a batch line.
TEST(FillByte, TheSameAsAFileOfIt) {
  std::mt19937 rng(24);
  const std::vector<std::vector<std::string>> OPTIONS = {
      {}, {"-O1"}, {"-O4", "-Rx"}, {"--optimal", "-Ocx", "150"}, {"--frame-cycles", "70"}, {"--label", "f", "-Ray"}};
  RunFolder f;
  for (int round = 0; round < 24; round++) {
    uint8_t fill = (uint8_t)(rng() % 3 == 0 ? rng() % 256 : 0x24);
    std::vector<uint8_t> now(1 + rng() % 40);
    for (uint8_t& b : now) b = rng() % 3 == 0 ? (uint8_t)(rng() % 256) : fill;
    f.write("old.bin", std::string(now.size(), (char)fill));
    const std::vector<std::string>& options = OPTIONS[round % OPTIONS.size()];
    std::string at = address4(0x2000 + (int)(rng() % 0x300));
    std::string spelled = "fill:" + hexOf({fill}).substr(1);
    if (rng() % 2) std::transform(spelled.begin(), spelled.end(), spelled.begin(), ::tolower);
    std::vector<RunResult> runs;
    for (const std::string& old : {spelled, std::string("old.bin")}) {
      std::vector<std::string> args = {"--address", at, "--from", old};
      args.insert(args.end(), options.begin(), options.end());
      args.push_back(hexOf(now));
      runs.push_back(f.run(args));
    }
    for (const std::string& old : {spelled, std::string("old.bin")}) {
      f.write("list.txt", "line " + at + " " + hexOf(now) + " from " + old + "\n");
      std::vector<std::string> args = options;
      args.insert(args.end(), {"--batch", "list.txt"});
      runs.push_back(f.run(args));
    }
    std::string what = spelled + " at $" + at + " to " + hexOf(now);
    EXPECT_EQ(runs[0].out, runs[1].out) << what;
    EXPECT_EQ(runs[0].status, runs[1].status) << what;
    EXPECT_EQ(runs[2].out, runs[3].out) << what;
    EXPECT_EQ(runs[2].status, runs[3].status) << what;
    // Only the warning that nothing changes names OLD.
    if (runs[0].err.find("nothing changes") == std::string::npos) {
      EXPECT_EQ(runs[0].err, runs[1].err) << what;
      EXPECT_EQ(runs[2].err, runs[3].err) << what;
    }
  }
}

// ---------------------------------------------------------------------------
// The code of a change with parts not known, run on the PPU model

// Each routine of the output (a label line, the code, rts), or the code
// before the report when there is no label; tables are no routine.
std::vector<std::string> routinesOf(const std::string& out) {
  std::vector<std::string> routines;
  std::istringstream lines(out);
  std::string code;
  bool inside = false, labelled = false;
  for (std::string line; std::getline(lines, line);) {
    bool label = !line.empty() && line.back() == ':' && line[0] != ';' &&
                 line.find("_table:") == std::string::npos;
    if (label) {
      inside = labelled = true;
      code.clear();
    } else if (inside && line == "rts") {
      routines.push_back(code);
      inside = false;
    } else if (inside) {
      code += line + "\n";
    } else if (!labelled && line.compare(0, 3, ";-O") == 0) {
      routines.push_back(code);
    } else if (!labelled) {
      code += line + "\n";
    }
  }
  return routines;
}

struct Masked {
  int address;
  std::vector<uint8_t> old, now;
  std::vector<bool> known;
  std::vector<std::string> ranges;  // --unknown's values for known
};

// A change of a few values with bytes not known one at a time and in runs,
// given as ranges in every spelling, some overlapping.
Masked randomMasked(std::mt19937& rng) {
  Masked m;
  size_t n = 4 + rng() % 60;
  m.address = 0x2000 + (int)(rng() % 0x700);
  m.old.resize(n);
  for (uint8_t& b : m.old) b = (uint8_t)(rng() % 4);
  m.now = m.old;
  for (uint8_t& b : m.now)
    if (rng() % 3 == 0) b = (uint8_t)(rng() % 5);
  m.known.assign(n, true);
  for (int k = 1 + (int)(rng() % 4); k > 0; k--) {
    size_t first = rng() % n, last = std::min(n - 1, first + rng() % 6);
    for (size_t p = first; p <= last; p++) m.known[p] = false;
    std::string a = address4(m.address + (int)first), b = address4(m.address + (int)last);
    const char* spelling[] = {"", "$", "0x"};
    std::string range = spelling[rng() % 3] + a;
    if (first != last || rng() % 2) range += "-" + std::string(spelling[rng() % 3]) + b;
    m.ranges.push_back(range);
  }
  return m;
}

// The PPU before a change with parts not known: OLD where it is known, and
// where it is not, what the game put there, never OLD's byte.
std::vector<uint8_t> ppuBefore(const Masked& m, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> vram(0x4000);
  for (uint8_t& b : vram) b = (uint8_t)(rng() % 256);
  for (size_t p = 0; p < m.now.size(); p++) vram[m.address + p] = m.known[p] ? m.old[p] : (uint8_t)(m.old[p] ^ 0x40);
  return vram;
}

// At every level, within budgets and over frames, the binary's code run on
// the PPU model makes no write where OLD is not known and leaves the input
// where it is, and the game's bytes elsewhere; at the levels and within a
// budget its figures are the best the oracle's pass over every way to
// write the upload without those bytes finds (the sparse tests hold that
// pass against every choice tried on its own).
TEST(UnknownParts, NeverWrittenAtAnyLevelBudgetOrFrame) {
  std::mt19937 rng(2044);
  const std::vector<std::vector<std::string>> OPTIONS = {
      {"-O7"}, {"-O1"}, {"-O3", "-Rx"}, {"-O6", "-Ray"}, {"--optimal", "-Ocx", "BUDGET"}, {"-Oc", "BUDGET"},
      {"--frame-cycles", "60"}, {"--frame-cycles", "200", "-Ry"}};
  int written = 0, unknownChanged = 0;
  for (int round = 0; round < 48; round++) {
    Masked m = randomMasked(rng);
    std::vector<std::string> options = OPTIONS[round % OPTIONS.size()];
    bool use[3] = {true, true, true};
    for (const std::string& o : options)
      if (o.compare(0, 2, "-R") == 0)
        for (int r = 0; r < 3; r++) use[r] = o.find("axy"[r]) != std::string::npos;
    SparseUpload upload = knownParts(m.address, m.old, m.now, m.known);
    if (upload.empty()) continue;
    // Halfway from the fastest code's cycles to the smallest's.
    std::vector<Figure> front = everyWayFront(upload, use, 2);
    int64_t budget = (fastestOf(everyWayFront(upload, use, 0)).second + smallestOf(front).second) / 2;
    for (std::string& o : options)
      if (o == "BUDGET") o = std::to_string(budget);
    std::vector<std::string> args = {"--address", address4(m.address), "--from", hexOf(m.old)};
    for (const std::string& r : m.ranges) args.insert(args.end(), {"--unknown", r});
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(hexOf(m.now));
    std::string what = ::testing::PrintToString(args);
    RunResult r = runKelvane(args);
    ASSERT_EQ(r.status, 0) << what << r.out;
    std::vector<uint8_t> vram = ppuBefore(m, (uint32_t)round), after = vram;
    for (size_t p = 0; p < m.now.size(); p++)
      if (m.known[p]) after[m.address + p] = m.now[p];
    Cost total;
    for (const std::string& code : routinesOf(r.out)) {
      SparseRun run = runSparseText(code, "", vram);
      ASSERT_EQ(run.error, "") << what << "\n" << code;
      total = plus(total, run.cost);
      for (int a : run.writes) {
        size_t p = (size_t)(a - m.address);
        ASSERT_TRUE(a >= m.address && p < m.known.size() && m.known[p]) << what << ": a write to $" << address4(a);
        written++;
      }
    }
    EXPECT_TRUE(vram == after) << what;
    for (size_t p = 0; p < m.now.size(); p++) unknownChanged += !m.known[p] && m.old[p] != m.now[p];
    const std::string& first = options[0];
    Figure expected = first == "-O7"               ? fastestOf(everyWayFront(upload, use, 0))
                      : first == "--optimal"       ? withinOf(front, budget)
                      : first.compare(0, 2, "-O") == 0 && first != "-Oc"
                          ? smallestOf(everyWayFront(upload, use, first[2] - '0' + 1))
                          : Figure{-1, -1};
    if (expected.first >= 0) {
      EXPECT_EQ((Figure{total.size, total.cycles}), expected) << what;
    }
  }
  EXPECT_GT(written, 300);
  EXPECT_GT(unknownChanged, 30);
}

// ---------------------------------------------------------------------------
// Batch lines with what the PPU held before them

class OldBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(OldBatch, PrintsExactlyAndExits) {
  const BatchCase& c = GetParam();
  RunFolder f;
  f.write("old.bin", std::string(4, '\0'));
  f.write("new.bin", std::string("\x01\x00\x00\x01", 4));
  f.write("from", "\x07");
  f.write("fill:00", std::string("\x01\x00\x00\x01", 4));
  expectBatch(f, "list.txt", c);
}

std::string routine(const std::string& name, const std::string& code, int64_t size, int64_t cycles) {
  return name + ":\n" + code + "rts\n;" + name + " size:" + std::to_string(size) + " cycles:" + std::to_string(cycles) +
         "\n";
}

const std::string GAP = routine("a", GAP_OF_TWO, 25, 42);

// Two ranges, the second pointed at from the registers of the first.
const std::string RANGES =
    ";$2100\nldx #$21\nstx $2006\nlda #$00\nsta $2006\nldy #$06\nsty $2007 ;06\n;$2200\ninx\nstx $2006\n"
    "sta $2006\niny\nsty $2007 ;07\n";

std::string lineError(int n, const std::string& text) { return "list.txt:" + std::to_string(n) + ": " + text + "\n"; }
std::string lineCopy(int n, const std::string& text) { return errorLine("list.txt:" + std::to_string(n) + ": " + text); }
BatchCase lineFault(const std::string& text, std::vector<std::string> args, int line, const std::string& message,
                    const std::string& copy) {
  return BatchCase{text, args, lineError(line, message), 1, lineCopy(line, copy)};
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OldBatch,
    ::testing::Values(
        // OLD from a file, :HEX and a fill byte, the input a file or hex,
        // the address the line's own or --address's: the --from routine.
        BatchCase{"a 2000 new.bin from old.bin\n", {}, GAP + tableLines("upload", {"a"}) + report(7, 25, 42), 0},
        BatchCase{"a :01000001 from :00000000\n", {"--address", "2000"}, GAP + tableLines("upload", {"a"}) + report(7, 25, 42), 0},
        BatchCase{"a 2000 new.bin from fill:00\n", {}, GAP + tableLines("upload", {"a"}) + report(7, 25, 42), 0},
        // A quoted fill:00 is a file's name.
        BatchCase{"a 2000 new.bin from \"fill:00\"\n", {}, "a:\nrts\n;a size:1 cycles:12\n" + tableLines("upload", {"a"}) +
                                                             report(7, 1, 12),
                  0, warningLine("list.txt:1: the input is what 'fill:00' holds, so nothing changes and the code is empty")},
        BatchCase{"a 2000 new.bin from old.bin unknown 2001\n", {},
                  routine("a", POINTED_ANEW, 26, 44) + tableLines("upload", {"a"}) + report(7, 26, 44), 0},
        BatchCase{"a 2000 new.bin from old.bin unknown 2003 unknown 2002-2003\n", {},
                  routine("a", FIRST_ONLY, 15, 30) + tableLines("upload", {"a"}) + report(7, 15, 30), 0},
        // A line after another, earlier or later in the file: its OLD is
        // that line's input. Plain lines, ranges and changes mix.
        BatchCase{"b 2000 :01000001 after a\np :05\nr 2100 :06 2200 :07\na 2000 :00000000\n", {},
                  routine("b", GAP_OF_TWO, 25, 42) + routine("p", "ldx #$05\nstx $2007 ;05\n", 6, 18) +
                      routine("r", RANGES, 27, 46) +
                      routine("a", "lda #$20\nsta $2006\nlda #$00\nsta $2006\nldx #$00\n" + repeat("stx $2007 ;00\n", 4),
                              25, 42) +
                      tableLines("upload", {"b", "p", "r", "a"}) + report(7, 83, 148),
                  0},
        // Where the line it comes after does not know a byte, the PPU may
        // hold anything there after it: this line does not know it either.
        // From 01 01 01 01, x holds 00 for the low byte of $2000 and the
        // three zeros; $2002 is pointed at from a, which holds $20:
        // 12 + 4, 4 + 2 + 4 and 8.
        BatchCase{"a 2000 :00000000 from fill:01 unknown 2001\nb 2000 :01000001 after a\n", {},
                  routine("a",
                          ";$2000\nlda #$20\nsta $2006\nldx #$00\nstx $2006\nstx $2007 ;00\n;$2002-$2003\nsta $2006\n"
                          "lda #$02\nsta $2006\nstx $2007 ;00\nstx $2007 ;00\n",
                          28, 46) +
                      routine("b", POINTED_ANEW, 26, 44) + tableLines("upload", {"a", "b"}) + report(7, 54, 90),
                  0},
        // OLD a slice of a file; a short address in unknown, as a shell
        // can leave one.
        BatchCase{"a 2000 :0001 from new.bin@2 unknown 2001\n", {},
                  "a:\nrts\n;a size:1 cycles:12\n" + tableLines("upload", {"a"}) + report(7, 1, 12), 0,
                  warningLine("list.txt:1: the input is what 'new.bin@2' holds where it is known, so nothing "
                              "changes and the code is empty")},
        BatchCase{"a 0000 :0101 from :0000 unknown 1\n", {},
                  routine("a", ";$0000\nldx #$00\nstx $2006\nstx $2006\ninx\nstx $2007 ;01\n", 13, 28) +
                      tableLines("upload", {"a"}) + report(7, 13, 28),
                  0, "kelvane: warning: list.txt:1: unknown: '1' has fewer than four digits, so it is $0001: a shell "
                     "or make takes a '$' and the digit after it for a variable ($2042 becomes 042); quote it ('$2042' "
                     "in a shell, $$2042 in a Makefile) or leave out the '$' (2042), or write four digits (0001) to "
                     "mean $0001\n"},
        // Over frames each change line is its frame routines.
        BatchCase{"a 2000 new.bin from old.bin\n", {"--frame-cycles", "42"},
                  "a_0:\n" + GAP_OF_TWO + "rts\n;frame 0 size:25 cycles:42\n" + tableLines("a", {"a_0"}) +
                      ";a size:25 cycles:42\n" + tableLines("upload", {"a_0"}) + report(7, 25, 42),
                  0},
        BatchCase{"a 2000 new.bin after b\nb 2000 new.bin after a\n", {},
                  "a:\nrts\n;a size:1 cycles:12\nb:\nrts\n;b size:1 cycles:12\n" + tableLines("upload", {"a", "b"}) +
                      report(7, 2, 24),
                  0,
                  warningLine("list.txt:1: the input is what 'b' leaves, so nothing changes and the code is empty") +
                      warningLine("list.txt:2: the input is what 'a' leaves, so nothing changes and the code is empty")},
        // Lines without keywords mean what they always did: 'from' as an
        // input file, and as the input of a line of ranges.
        BatchCase{"a 2000 from\n", {}, routine("a", "lda #$20\nsta $2006\nlda #$00\nsta $2006\nldx #$07\nstx $2007 ;07\n", 16, 30) +
                                          tableLines("upload", {"a"}) + report(7, 16, 30),
                  0},
        BatchCase{"a 2000 from 2100 :08\n", {},
                  routine("a",
                          ";$2000\nldx #$20\nstx $2006\nlda #$00\nsta $2006\nldy #$07\nsty $2007 ;07\n;$2100\ninx\n"
                          "stx $2006\nsta $2006\niny\nsty $2007 ;08\n",
                          27, 46) +
                      tableLines("upload", {"a"}) + report(7, 27, 46),
                  0}));

const std::string KEYWORDS =
    "a line NAME [ADDRESS] INPUT goes on with from OLD or after LINE, and unknown FIRST-LAST, each a keyword and "
    "its value";

INSTANTIATE_TEST_SUITE_P(
    LineErrors, OldBatch,
    ::testing::Values(
        lineFault("a :00\nb 2000 :01 after c\n", {}, 2, "after: no line is named 'c'",
                  "after: no line is named 'c' (after NAME: what the PPU holds before this line is the input of the "
                  "line NAME)"),
        lineFault("a 2000 :01 after a\n", {}, 1, "after: a line cannot come after itself",
                  "after: 'a' is this line's own name: what the PPU holds before it is another line's input"),
        lineFault("r 2000 :00 2100 :01\na 2000 :01 after r\n", {}, 2, "after: 'r' is a line of several ranges",
                  "after: 'r' is a line of several ranges: what the PPU holds after it is no one stretch, so no line "
                  "comes after it"),
        lineFault("a 2400 :00\nb 2000 :01 after a\n", {}, 2, "after: 'a' is at $2400, this line at $2000",
                  "after: 'a' is at $2400, this line at $2000: the line comes after one that writes the same "
                  "addresses"),
        lineFault("a :00\nb 2000 :01 after a\n", {}, 2, "after: 'a' has no address, this line at $2000",
                  "after: 'a' has no address, this line at $2000: the line comes after one that writes the same "
                  "addresses"),
        lineFault("a 2000 :0000\nb 2000 :01 after a\n", {}, 2, "after: 'a' holds 2 bytes, the input 1",
                  "after: 'a' holds 2 bytes, the input 1: both are the same stretch of PPU memory, before and after"),
        lineFault("a 2000 :0102 from :00\n", {}, 1, "from: ':00' holds 1 byte, the input 2",
                  "from: ':00' holds 1 byte, the input 2: both are the same stretch of PPU memory, before and after"),
        lineFault("a 2000 :0102 from old.bin\n", {}, 1, "from: 'old.bin' holds 4 bytes, the input 2",
                  "from: 'old.bin' holds 4 bytes, the input 2: both are the same stretch of PPU memory, before and "
                  "after"),
        lineFault("a 2000 :01 from missing.bin\n", {}, 1, "from: could not open 'missing.bin'",
                  "from: could not open 'missing.bin': No such file or directory"),
        lineFault("a 2000 :01 from :0G\n", {}, 1, "from: hex input: 'G' is not a hexadecimal digit",
                  "from: hex input: 'G', character 2 after the ':', is not a hexadecimal digit; a batch line's :HEX "
                  "is digit pairs and nothing else"),
        lineFault("a 2000 :01 from fill:1\n", {}, 1, "from: 'fill:1' is not a fill byte",
                  "from: 'fill:1' is not a fill byte (" + FILL_RULE + "; for a file of that name quote it, \"fill:1\")"),
        lineFault("a 2000 :01 from :00 from :00\n", {}, 1, "from is given twice",
                  "from is given twice: a line has one OLD"),
        lineFault("b 2000 :01\na 2000 :01 from :00 after b\n", {}, 2, "a line takes from or after, not both",
                  "a line takes from or after, not both: each says what the PPU holds before the line"),
        lineFault("a 2000 :01 unknown 2000\n", {}, 1, "unknown needs from or after",
                  "unknown needs from OLD or after LINE: it marks the parts of OLD, what the PPU holds before the "
                  "line, that are not known"),
        lineFault("a 2000 :01 from :00 unknown 2001\n", {}, 1, "unknown: '2001' is not within $2000-$2000, where OLD and the input lie",
                  "unknown: '2001' is not within $2000-$2000, where OLD and the input lie: it marks bytes of OLD as "
                  "not known"),
        lineFault("a 2000 :01 from :00 unknown 2001-2000\n", {}, 1, "unknown: '2001-2000' is not a range of addresses",
                  "unknown: '2001-2000' is not a range of addresses (" + RANGE_RULE + ")"),
        lineFault("a 2000 :01 from :00 frm :00\n", {}, 1, "'frm' is not a keyword", "'frm' is not a keyword (" + KEYWORDS + ")"),
        lineFault("a 2000 :01 from\n", {}, 1, "from has no value", "from has no value (" + KEYWORDS + ")"),
        lineFault("a 2000 :01 after 1a\n", {}, 1, "after: '1a' is not a line's name",
                  "after: '1a' is not a line's name (after NAME: what the PPU holds before this line is the input of "
                  "the line NAME)"),
        lineFault("a :01 from :00\n", {}, 1, "a change needs an address",
                  "a change needs an address (from or after say what the PPU holds from it on): give one on the "
                  "line, between the name and the input, or with --address")));

// ---------------------------------------------------------------------------
// Seeded batches of changes

// A line of a seeded batch: its input, and its OLD: none (a plain line), a
// from (a file, :HEX or fill:HH as written, and the bytes it gives) or the
// line it comes after; the bytes it does not know, as offsets.
struct SeededLine {
  std::string name;
  std::vector<uint8_t> now;
  std::string from;
  std::vector<uint8_t> fromBytes;
  int after = -1;
  std::set<size_t> unknown;
};

// What a line does not know once the lines it comes after are counted:
// its own unknown bytes and those of each line up the chain of after,
// round a cycle too, since what one line does not write the PPU may hold
// still after it.
std::set<size_t> unknownOf(const std::vector<SeededLine>& lines, int i) {
  std::set<size_t> all;
  std::set<int> seen;
  for (int at = i; at >= 0 && seen.insert(at).second; at = lines[at].after)
    all.insert(lines[at].unknown.begin(), lines[at].unknown.end());
  return all;
}

std::string batchLine(const SeededLine& line, int address, const std::vector<SeededLine>& lines) {
  std::string text = line.name + " " + address4(address) + " " + hexOf(line.now);
  if (!line.from.empty()) text += " from " + line.from;
  if (line.after >= 0) text += " after " + lines[line.after].name;
  for (size_t p : line.unknown) text += " unknown " + address4(address + (int)p);
  return text + "\n";
}

// Random lines at one address, all as long: plain ones, changes from a
// file, :HEX or a fill byte, and lines after others, earlier or later.
std::vector<SeededLine> seededLines(std::mt19937& rng, RunFolder& f, size_t n, int count) {
  std::vector<SeededLine> lines(count);
  uint8_t base = (uint8_t)(rng() % 250);
  for (int i = 0; i < count; i++) {
    SeededLine& line = lines[i];
    line.name = "s" + std::to_string(i);
    line.now.resize(n);
    for (uint8_t& b : line.now) b = (uint8_t)(base + rng() % 4);
    int kind = (int)(rng() % 5);
    if (kind == 0) continue;
    if (kind == 1) {
      line.fromBytes.resize(n);
      for (uint8_t& b : line.fromBytes) b = (uint8_t)(base + rng() % 4);
      line.from = hexOf(line.fromBytes);
      if (rng() % 2) {
        f.write("old" + std::to_string(i) + ".bin", std::string(line.fromBytes.begin(), line.fromBytes.end()));
        line.from = "old" + std::to_string(i) + ".bin";
      }
    } else if (kind == 2) {
      uint8_t fill = (uint8_t)(base + rng() % 4);
      line.fromBytes.assign(n, fill);
      line.from = "fill:" + hexOf({fill}).substr(1);
    } else {
      line.after = (int)(rng() % count);
      if (line.after == i) line.after = (i + 1) % count;
    }
    for (int k = (int)(rng() % 3); k > 0; k--) line.unknown.insert(rng() % n);
  }
  return lines;
}

// Each change line of a batch is the routine that --from with --label
// makes of the same change on the command line: OLD the named line's
// input for a line after another, and as not known every byte that it or
// a line up its chain does not know.
TEST(OldBatchSeeded, EachChangeLineIsItsFromRun) {
  std::mt19937 rng(2718);
  const std::vector<std::vector<std::string>> OPTIONS = {
      {}, {"-O1"}, {"-O3", "-Rx"}, {"--optimal", "-Ocx", "200"}, {"--frame-cycles", "80"}, {"-Oc", "150", "-Ray"}};
  int changes = 0, failed = 0;
  for (int round = 0; round < 36; round++) {
    RunFolder f;
    size_t n = 1 + rng() % 20;
    int address = 0x2000 + (int)(rng() % 0x800);
    std::vector<SeededLine> lines = seededLines(rng, f, n, 2 + (int)(rng() % 4));
    const std::vector<std::string>& options = OPTIONS[round % OPTIONS.size()];
    bool frames = options.size() && options[0] == "--frame-cycles";
    std::string text;
    for (const SeededLine& line : lines) text += batchLine(line, address, lines);
    f.write("list.txt", text);
    std::vector<std::string> batchArgs = options;
    batchArgs.insert(batchArgs.end(), {"--batch", "list.txt"});
    RunResult batch = f.run(batchArgs);
    SCOPED_TRACE("round " + std::to_string(round) + ":\n" + text);

    std::string out;
    std::vector<std::string> routines;
    int64_t size = 0, cycles = 0;
    int level = 7, status = 0;
    for (size_t i = 0; i < lines.size(); i++) {
      const SeededLine& line = lines[i];
      std::vector<std::string> args = options;
      args.insert(args.end(), {"--label", line.name, "--address", address4(address)});
      if (line.after >= 0 || !line.from.empty()) {
        args.insert(args.end(), {"--from", line.after >= 0 ? hexOf(lines[line.after].now) : line.from});
        for (size_t p : unknownOf(lines, (int)i)) args.insert(args.end(), {"--unknown", address4(address + (int)p)});
        changes++;
      }
      args.push_back(hexOf(line.now));
      RunResult alone = f.run(args);
      if (alone.status != 0) {
        out = "list.txt:" + std::to_string(i + 1) + ": " + alone.out + "\n";
        status = alone.status;
        break;
      }
      size_t at = alone.out.rfind(";-O");
      ASSERT_NE(at, std::string::npos) << alone.out;
      level = std::min(level, alone.out[at + 3] - '0');
      int64_t s = std::stoll(alone.out.substr(alone.out.rfind(";size:") + 6));
      int64_t c = std::stoll(alone.out.substr(alone.out.rfind(";cycles:") + 8));
      size += s;
      cycles += c;
      out += alone.out.substr(0, at) + ";" + line.name + " size:" + std::to_string(s) + " cycles:" +
             std::to_string(c) + "\n";
      if (!frames) {
        routines.push_back(line.name);
        continue;
      }
      int count = std::stoi(alone.out.substr(alone.out.find(line.name + "_count = ") + line.name.size() + 9));
      for (int k = 0; k < count; k++) routines.push_back(line.name + "_" + std::to_string(k));
    }
    if (status == 0) out += tableLines("upload", routines) + report(level, size, cycles);
    EXPECT_EQ(batch.out, out);
    EXPECT_EQ(batch.status, status);
    failed += status != 0;
  }
  EXPECT_GT(changes, 60);
  EXPECT_LT(failed, 12);
}

// A cycle: A after C, B after A, C after B, some bytes not known on some
// lines. Run one after another on the PPU model from A's bytes, B's
// routines leave B's input where it is known, C's C's, A's A's; the bytes
// that one of them does not know (the game's status bar) hold what the
// game last put there, which it changes between the uploads: no routine
// writes them.
TEST(OldBatchSeeded, ACycleRunInTurnLeavesEachInput) {
  std::mt19937 rng(31);
  const std::vector<std::vector<std::string>> OPTIONS = {
      {}, {"-O1"}, {"-O4", "-Ry"}, {"--optimal", "-Ocx", "300"}, {"--frame-cycles", "90", "-Rax"}, {"--frame-cycles", "400"}};
  int runs = 0;
  for (int round = 0; round < 24; round++) {
    RunFolder f;
    size_t n = 8 + rng() % 56;
    int address = 0x2000 + (int)(rng() % 0x700);
    std::vector<SeededLine> lines(3);
    const char* names[] = {"anim_a", "anim_b", "anim_c"};
    std::vector<uint8_t> frame(n);
    for (uint8_t& b : frame) b = (uint8_t)(rng() % 6);
    for (int i = 0; i < 3; i++) {
      lines[i].name = names[i];
      // Each frame of the animation a few bytes off the one before.
      for (uint8_t& b : frame)
        if (rng() % 4 == 0) b = (uint8_t)(rng() % 6);
      lines[i].now = frame;
      lines[i].after = (i + 2) % 3;
      if (rng() % 2) {
        size_t first = rng() % n;
        for (size_t p = first; p < std::min(n, first + 1 + rng() % 4); p++) lines[i].unknown.insert(p);
      }
    }
    std::string text;
    for (const SeededLine& line : lines) text += batchLine(line, address, lines);
    f.write("list.txt", text);
    std::vector<std::string> args = OPTIONS[round % OPTIONS.size()];
    args.insert(args.end(), {"--batch", "list.txt"});
    RunResult r = f.run(args);
    SCOPED_TRACE("round " + std::to_string(round) + ":\n" + text + ::testing::PrintToString(args));
    ASSERT_EQ(r.status, 0) << r.out;
    // The routines of each line, in the batch's order.
    std::map<std::string, std::vector<std::string>> codes;
    std::istringstream out(r.out);
    std::string current, code;
    for (std::string line; std::getline(out, line);) {
      if (line.compare(0, 5, "anim_") == 0 && line.back() == ':' && line.find("_table") == std::string::npos) {
        current = line.substr(0, 6);
        code.clear();
      } else if (!current.empty() && line == "rts") {
        codes[current].push_back(code);
        current.clear();
      } else if (!current.empty()) {
        code += line + "\n";
      }
    }
    std::set<size_t> unknown = unknownOf(lines, 0);
    std::vector<uint8_t> vram(0x4000);
    for (uint8_t& b : vram) b = (uint8_t)rng();
    std::vector<uint8_t> expected = vram;
    std::copy(lines[0].now.begin(), lines[0].now.end(), vram.begin() + address);
    for (int step : {1, 2, 0, 1}) {
      // The game writes its status bar.
      for (size_t p : unknown) vram[address + p] = (uint8_t)rng();
      expected = vram;
      for (size_t p = 0; p < n; p++)
        if (!unknown.count(p)) expected[address + p] = lines[step].now[p];
      ASSERT_FALSE(codes[lines[step].name].empty());
      for (const std::string& c : codes[lines[step].name]) {
        SparseRun run = runSparseText(c, "", vram);
        ASSERT_EQ(run.error, "") << c;
        for (int a : run.writes) {
          ASSERT_TRUE(a >= address && a < address + (int)n && !unknown.count((size_t)(a - address)))
              << lines[step].name << " writes $" << address4(a);
        }
      }
      EXPECT_TRUE(vram == expected) << lines[step].name;
      runs++;
    }
  }
  EXPECT_EQ(runs, 24 * 4);
}

}  // namespace
