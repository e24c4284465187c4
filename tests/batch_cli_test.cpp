// A batch (--batch FILE) on the built binary: the syntax of the file, every
// error with its file and line, --output left alone after a failure, and on
// seeded batches the whole output held against separate runs of kelvane on
// each line's input with the same options: the batch is exactly those
// routines, with a report line after each, their table and the totals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"
#include "scratch.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder, removed with all in it when the test ends. The batch
// file and its inputs go into sub/, and kelvane runs in the folder itself,
// so that messages name the batch file as sub/list.txt and inputs are
// found relative to it.
class BatchFolder : public RunFolder {
 public:
  BatchFolder() : RunFolder("kelvane-batch") { fs::create_directory(at("sub")); }
};

const std::string PLACE = "sub/list.txt:";

// Messages about line n of the batch: on standard output, and the copy.
std::string lineError(int n, const std::string& text) { return PLACE + std::to_string(n) + ": " + text + "\n"; }
std::string lineCopy(int n, const std::string& text) { return errorLine(PLACE + std::to_string(n) + ": " + text); }

// What standard error says of a line in a batch, from what it says of the
// same run alone: the place after "kelvane: " or "kelvane: warning: ".
std::string placed(const std::string& place, const std::string& err) {
  std::string out;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    for (const std::string& head : {std::string("kelvane: warning: "), std::string("kelvane: ")}) {
      if (line.compare(0, head.size(), head) == 0) {
        line = head + place + line.substr(head.size());
        break;
      }
    }
    out += line + "\n";
  }
  return out;
}

// A routine of the batch with its report line.
std::string routine(const std::string& name, const std::string& code, int64_t size, int64_t cycles) {
  return name + ":\n" + code + "rts\n;" + name + " size:" + std::to_string(size) + " cycles:" + std::to_string(cycles) +
         "\n";
}

// The code for the test's inputs: a.bin (00 00 01), "with blank.bin" (02
// 02), "semi;colon.bin" (03) and 2000 (04), a file whose name is an address.
const std::string CODE_A = "ldx #$00\nstx $2007 ;00\nstx $2007 ;00\nldy #$01\nsty $2007 ;01\n";
const std::string CODE_B = "ldx #$02\nstx $2007 ;02\nstx $2007 ;02\n";
const std::string CODE_C = "ldx #$03\nstx $2007 ;03\n";
const std::string CODE_D = "ldx #$04\nstx $2007 ;04\n";
std::string setAddress(const std::string& high, const std::string& low) {
  return "lda #$" + high + "\nsta $2006\nlda #$" + low + "\nsta $2006\n";
}

void writeInputs(const BatchFolder& f) {
  f.write("sub/a.bin", std::string("\x00\x00\x01", 3));
  f.write("sub/with blank.bin", "\x02\x02");
  f.write("sub/semi;colon.bin", "\x03");
  f.write("sub/2000", "\x04");
  f.write("sub/big.bin", std::string(256, '\x05'));
}


class Batch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Batch, PrintsExactlyAndExits) {
  const BatchCase& c = GetParam();
  BatchFolder f;
  writeInputs(f);
  expectBatch(f, "sub/list.txt", c);
}

// Comments, blank lines, tabs, CRLF, a byte order mark, quotes around names
// with a blank or a ';', a file named like an address (taken as the input
// with two fields), an address in each spelling with three, and no line
// end at the end.
INSTANTIATE_TEST_SUITE_P(
    Syntax, Batch,
    ::testing::Values(
        BatchCase{"\xEF\xBB\xBF; uploads for the test\r\n\r\n   \t  \r\na a.bin\r\nb\t\"with blank.bin\"   ; two "
                  "bytes\r\nc \"semi;colon.bin\";right after\r\n   ; an indented comment\r\nd 2000\r\ne 2000 "
                  ":04\r\nf\t$2400\t2000\ng 0x3F00 :03",
                  {},
                  routine("a", CODE_A, 14, 28) + routine("b", CODE_B, 9, 22) + routine("c", CODE_C, 6, 18) +
                      routine("d", CODE_D, 6, 18) + routine("e", setAddress("20", "00") + CODE_D, 16, 30) +
                      routine("f", setAddress("24", "00") + CODE_D, 16, 30) +
                      routine("g", setAddress("3F", "00") + CODE_C, 16, 30) +
                      tableLines("upload", {"a", "b", "c", "d", "e", "f", "g"}) + report(7, 83, 176),
                  0},
        // --address for the lines without one; --label names the table;
        // the level is the lowest of the routines'.
        BatchCase{"p0 a.bin\np1 2400 :0202\n",
                  {"--address", "3F00", "--label", "fade", "-O1"},
                  routine("p0", setAddress("3F", "00") + "ldx #$00\njsr stx2  ;00 00 \nldy #$01\nsty $2007 ;01\n",
                          21, 52) +
                      routine("p1", setAddress("24", "00") + "ldx #$02\njsr stx2  ;02 02 \n", 16, 46) +
                      tableLines("fade", {"p0", "p1"}) + report(1, 37, 98),
                  0},
        // A routine for no bytes; --prefix as on the command line.
        BatchCase{"none :\nb \"with blank.bin\"\n",
                  {"-O1", "--prefix", "kv_"},
                  routine("none", "", 1, 12) + routine("b", "ldx #$02\njsr kv_stx2  ;02 02 \n", 6, 34) +
                      tableLines("upload", {"none", "b"}) + report(1, 7, 46),
                  0},
        // Each line its own set of frame routines, with its count and
        // table; the batch's table lists them all. An input of no bytes
        // makes no frames.
        BatchCase{"vram :0000000101\nw 2100 :\n",
                  {"--frame-cycles", "40", "--address", "2000", "-Rx"},
                  "vram_0:\nldx #$20\nstx $2006\nldx #$00\nstx $2006\nstx $2007 ;00\nstx $2007 ;00\nstx $2007 ;00\n"
                  "rts\n;frame 0 size:20 cycles:36\n"
                  "vram_1:\nldx #$20\nstx $2006\nldx #$03\nstx $2006\nldx #$01\nstx $2007 ;01\nstx $2007 ;01\n"
                  "rts\n;frame 1 size:19 cycles:34\n" +
                      tableLines("vram", {"vram_0", "vram_1"}) + ";vram size:39 cycles:70\n" + tableLines("w", {}) +
                      ";w size:0 cycles:0\n" + tableLines("upload", {"vram_0", "vram_1"}) + report(7, 39, 70),
                  0},
        // A line's own address 0000 is $0000, never the --address of the
        // lines without one: one load for its two equal bytes.
        BatchCase{"z 0000 :01\nw :01\n",
                  {"--address", "2000"},
                  routine("z", "lda #$00\nsta $2006\nsta $2006\nldx #$01\nstx $2007 ;01\n", 14, 28) +
                      routine("w", setAddress("20", "00") + "ldx #$01\nstx $2007 ;01\n", 16, 30) +
                      tableLines("upload", {"z", "w"}) + report(7, 30, 58),
                  0},
        // No uploads: an empty table, with a warning.
        BatchCase{"; nothing yet\n\n", {}, tableLines("upload", {}) + report(7, 0, 0), 0,
                  warningLine("'sub/list.txt' lists no uploads, so the table is empty")},
        BatchCase{"", {"--label", "t"}, tableLines("t", {}) + report(7, 0, 0), 0,
                  warningLine("'sub/list.txt' lists no uploads, so the table is empty")},
        // Warnings name the line.
        BatchCase{"b :02\ncopy :03\n", {},
                  routine("b", "ldx #$02\nstx $2007 ;02\n", 6, 18) + routine("copy", CODE_C, 6, 18) +
                      tableLines("upload", {"b", "copy"}) + report(7, 12, 36),
                  0,
                  warningLine(PLACE +
                              "2: name 'copy' is also the name of a routine the code calls; choose another, or a "
                              "--prefix")}));

const std::string RULE = "a letter or '_', then letters, digits and '_'";
const std::string ADDRESSES = "one to four hexadecimal digits, bare or after $ or 0x, such as 2000, $2000 or 0x2000";

BatchCase lineFault(const std::string& text, std::vector<std::string> args, int line, const std::string& message,
                    const std::string& copy) {
  return BatchCase{text, args, lineError(line, message), 1, lineCopy(line, copy)};
}

// Every fault of a line, named by file and line, with nothing else on
// standard output: the faults of the file are found before any code is
// made, and the code of the lines before a line that fits no budget is
// held back.
INSTANTIATE_TEST_SUITE_P(
    LineErrors, Batch,
    ::testing::Values(
        lineFault("; first\n1abc :00\n", {}, 2, "'1abc' is not a valid name", "'1abc' is not a valid name (" + RULE + ")"),
        lineFault("\"a\" :00\n", {}, 1, "a name cannot be quoted",
                  "a name cannot be quoted (\"a\"): quotes are for a file name"),
        lineFault("a :00\nb :01\na :02\n", {}, 3, "name 'a' is already used on line 1",
                  "name 'a' is already used on line 1: each upload needs a name of its own"),
        lineFault("upload_table :00\n", {}, 1, "name 'upload_table' clashes with the batch's upload_table",
                  "name 'upload_table' clashes with the batch's upload_table (the batch's table is named by --label, "
                  "else upload)"),
        lineFault("rows_count :00\n", {"--label", "rows"}, 1, "name 'rows_count' clashes with the batch's rows_count",
                  "name 'rows_count' clashes with the batch's rows_count (the batch's table is named by --label, "
                  "else upload)"),
        // With frames a line's name is the stem of its count and table.
        lineFault("x 2000 :00\nupload 2000 :00\n", {"--frame-cycles", "100"}, 2,
                  "name 'upload' clashes with the batch's upload_count",
                  "name 'upload' clashes with the batch's upload_count (the batch's table is named by --label, "
                  "else upload)"),
        lineFault("a :00 :01 :02\n", {}, 1, "4 fields, not NAME and ADDRESS INPUT pairs",
                  "4 fields, not NAME and ADDRESS INPUT pairs (a line is NAME [ADDRESS] INPUT, or NAME ADDRESS INPUT "
                  "ADDRESS INPUT ... for several ranges; quote a file name with blanks, \"like this.bin\")"),
        lineFault("a ; :00\n", {}, 1, "'a' has no input", "'a' has no input (a line is NAME [ADDRESS] INPUT)"),
        lineFault("a \"x.bin\n", {}, 1, "a quote is not closed",
                  "a quote is not closed (a quoted file name ends with a second '\"' on the same line)"),
        lineFault("a x\"y.bin\"\n", {}, 1, "a quote inside a field",
                  "a quote inside the field 'x...': quote a whole file name, \"like this.bin\""),
        lineFault("a \"x.bin\"y\n", {}, 1, "a closing quote must end the field",
                  "a closing quote must end the field, not 'y' after it"),
        lineFault("a :00\rb :01\n", {}, 1, "a control character in the line",
                  "a control character (code 13) in the line; fields are apart by blanks or tabs"),
        lineFault("a \"\"\n", {}, 1, "the file name is empty", "the file name is empty (\"\")"),
        lineFault("a 20000 :00\n", {}, 1, "'20000' is not an address", "'20000' is not an address (" + ADDRESSES + ")"),
        lineFault("a \"2000\" :00\n", {}, 1, "'2000' is not an address", "'2000' is not an address (" + ADDRESSES + ")"),
        lineFault("a :00\nb missing.bin\n", {}, 2, "could not open 'sub/missing.bin'",
                  "could not open 'sub/missing.bin': No such file or directory"),
        lineFault("a .\n", {}, 1, "could not read 'sub/.'", "could not read 'sub/.': Is a directory"),
        // Hex is digit pairs and nothing else: a mistyped or a lost digit
        // stops the batch, unlike the command line's hex.
        lineFault("a :0g\n", {}, 1, "hex input: 'g' is not a hexadecimal digit",
                  "hex input: 'g', character 2 after the ':', is not a hexadecimal digit; a batch line's :HEX is digit "
                  "pairs and nothing else"),
        lineFault("p0 :0F0F\np1 :0F0I\n", {}, 2, "hex input: 'I' is not a hexadecimal digit",
                  "hex input: 'I', character 4 after the ':', is not a hexadecimal digit; a batch line's :HEX is digit "
                  "pairs and nothing else"),
        lineFault("a :0f0f\nb 3F00 :0F0F0\n", {}, 2, "hex input: 5 digits, an odd number",
                  "hex input: 5 digits, an odd number: each byte is two, so one is missing or one too many"),
        lineFault("a :0\n", {}, 1, "hex input: 1 digit, an odd number",
                  "hex input: 1 digit, an odd number: each byte is two, so one is missing or one too many"),
        lineFault("box 2000 :3031 2020 :32-3\n", {}, 1, "hex input: '-' is not a hexadecimal digit",
                  "hex input: '-', character 3 after the ':', is not a hexadecimal digit; a batch line's :HEX is digit "
                  "pairs and nothing else"),
        lineFault("a 3FFF :0000\n", {}, 1, "2 bytes from $3FFF run past $3FFF",
                  "2 bytes from $3FFF run past $3FFF, the end of the PPU's address space"),
        lineFault("a :0000\n", {"--address", "3FFF"}, 1, "2 bytes from $3FFF run past $3FFF",
                  "2 bytes from $3FFF run past $3FFF, the end of the PPU's address space"),
        // The fastest call of eight bytes is 2 + 8 * 4 + 12 cycles.
        lineFault("a :00\nb :0707070707070707\n", {"-Oc", "20"}, 2, "Could not find optimization <= 20 cycles",
                  "Could not find optimization <= 20 cycles (the fastest, -O7, takes 46)"),
        BatchCase{"a :00\nb big.bin\n", {"-O0"},
                  lineError(2, "input data too large for -O0 (>255 bytes)") +
                      lineError(2, "Use -O1 to -O7; Or use -Ocx instead of -Oc"),
                  1,
                  // Line 1's copy loop is made, and warned about, before line 2 fails.
                  "kelvane: warning: sub/list.txt:1: the routine takes 69 to 70 cycles (one more for each table "
                  "byte on a later page than the jsr's last byte): more than the 51 reported wherever its table "
                  "lies, up to 19 more; --optimal reports the most\n" +
                      lineCopy(2, "input data too large for -O0 (256 bytes, at most 255)") +
                      lineCopy(2, "Use -O1 to -O7; Or use -Ocx instead of -Oc")},
        lineFault("a 2000 :00\nb :00\n", {"--frame-cycles", "100"}, 2, "no address for --frame-cycles",
                  "no address for --frame-cycles: give one on the line, between the name and the input, or with "
                  "--address"),
        lineFault("a 2000 :0002\n", {"--frame-cycles", "29"}, 1, "--frame-cycles: 29 cycles are too few for byte 1",
                  "--frame-cycles: 29 cycles are too few for byte 1, which needs a frame of 30")));

TEST(BatchOptions, RefusedBeforeTheFileIsRead) {
  BatchFolder f;
  f.write("sub/list.txt", "a :00\n");
  const std::vector<Case> cases = {
      {{"--batch", "sub/list.txt", ":00"}, "--batch takes no other input: ':00'\n", 1,
       errorLine("--batch takes no other input: ':00' (the batch file names the inputs, one a line)")},
      {{"--batch", "sub/list.txt", "--levels"}, "--batch and --levels cannot be combined\n", 1,
       errorLine("--batch and --levels cannot be combined")},
      {{"--batch", "sub/none.txt"}, "could not open batch file\n", 1,
       errorLine("could not open batch file 'sub/none.txt': No such file or directory")},
      {{"--batch", "sub"}, "could not read batch file\n", 1, errorLine("could not read batch file 'sub': Is a directory")},
      {{"-O3", "--batch"}, "--batch: file name expected\n", 1,
       errorLine("--batch: file name expected (the command line ends after it)")},
  };
  for (const Case& c : cases) {
    RunResult r = f.run(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c);
  }
}

// A batch that fails, early or late in the file, leaves the --output file
// as it was and no temporary file beside it; one that succeeds writes
// there what it would print.
TEST(BatchOptions, OutputFileUntouchedAfterAFailure) {
  BatchFolder f;
  writeInputs(f);
  f.write("sub/bad_line.txt", "a :00\nb 1 2 3\n");
  f.write("sub/no_fit.txt", "a :00\nb a.bin\nc :0707070707070707\n");
  f.write("sub/good.txt", "a a.bin\nb :0202\n");
  f.write("sub/bad_hex.txt", "a a.bin\nb :0202\nc :02O2\n");
  for (const char* list : {"sub/bad_line.txt", "sub/no_fit.txt", "sub/missing.txt", "sub/bad_hex.txt"}) {
    f.write("out.s", "old\n");
    RunResult r = f.run({"-Oc", "30", "--output", "out.s", "--batch", list});
    EXPECT_EQ(r.status, 1) << list;
    EXPECT_EQ(r.out, "") << list;
    EXPECT_NE(r.err.find("kelvane: "), std::string::npos) << list;
    EXPECT_EQ(f.read("out.s"), "old\n") << list;
    EXPECT_EQ(f.entries(), (std::set<std::string>{"out.s", "sub"})) << list;
  }
  RunResult shown = f.run({"-Oc", "30", "--batch", "sub/good.txt"});
  ASSERT_EQ(shown.status, 0) << shown.out;
  RunResult written = f.run({"-Oc", "30", "--output", "out.s", "--batch", "sub/good.txt"});
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(f.read("out.s"), shown.out);
}

// ---------------------------------------------------------------------------
// The batch against separate runs

struct Report {
  int level = -1;
  int64_t size = 0, cycles = 0;
  std::string code;  // the output before the report
};

Report splitReport(const std::string& out) {
  Report r;
  size_t cycles = out.rfind(";cycles:");
  size_t size = out.rfind(";size:");
  size_t level = out.rfind(";-O");
  if (cycles == std::string::npos || size == std::string::npos || level == std::string::npos) return r;
  r.level = out[level + 3] - '0';
  r.size = std::stoll(out.substr(size + 6));
  r.cycles = std::stoll(out.substr(cycles + 8));
  r.code = out.substr(0, level);
  return r;
}

// Standard output of a line's failure inside a batch: every line of it
// after the place, each ending in a newline.
std::string placedText(const std::string& place, const std::string& out) {
  std::string text;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) text += place + line + "\n";
  return text;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s = ":";
  for (uint8_t b : bytes) {
    const char* digits = "0123456789ABCDEF";
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

TEST(Batch, EachRoutineIsWhatASeparateRunMakes) {
  std::mt19937 rng(21);
  const std::vector<std::vector<std::string>> OPTIONS = {
      {},
      {"-O1"},
      {"-O3", "-Rx"},
      {"-O0"},
      {"--optimal", "-O2"},
      {"-Oc", "150"},
      {"-Ocx", "80", "-Ry"},
      {"--optimal", "-Ocx", "120"},
      {"--prefix", "kv_", "-O1", "-Ray"},
      {"--address", "2400", "-O5"},
      {"--label", "rows", "-O2"},
      {"--frame-cycles", "60", "--address", "2000"},
      {"--frame-cycles", "90", "-Rx", "--label", "parts"},
  };
  BatchFolder f;
  int failed = 0, framed = 0, lines = 0;
  for (int round = 0; round < 120; round++) {
    const std::vector<std::string>& options = OPTIONS[round % OPTIONS.size()];
    bool frames = std::find(options.begin(), options.end(), "--frame-cycles") != options.end();
    // Frames need an address on every line that --address does not give.
    bool needAddress = frames && std::find(options.begin(), options.end(), "--address") == options.end();
    auto labelAt = std::find(options.begin(), options.end(), "--label");
    std::string table = labelAt != options.end() ? labelAt[1] : "upload";
    std::string text = rng() % 3 == 0 ? "; round " + std::to_string(round) + "\n" : "";
    int n = 1 + (int)(rng() % 5);
    std::vector<std::vector<std::string>> alone;  // each line's own command line
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) {
      std::string name = std::string("r") + (char)('a' + rng() % 3) + "_" + std::to_string(i);
      names.push_back(name);
      std::vector<uint8_t> bytes(rng() % 24);
      int base = (int)(rng() % 256);
      for (uint8_t& b : bytes) b = (uint8_t)(rng() % 3 == 0 ? rng() % 256 : base + (int)(rng() % 3));
      std::string input = hex(bytes), inputArg = input;
      if (rng() % 2) {
        input = "in " + std::to_string(round) + "_" + std::to_string(i) + ".bin";
        f.write("sub/" + input, std::string(bytes.begin(), bytes.end()));
        inputArg = "sub/" + input;
        input = "\"" + input + "\"";
      }
      std::vector<std::string> args = options;
      args.insert(args.end(), {"--label", name});
      std::string address;
      if (needAddress || rng() % 2 == 0) {
        char digits[8];
        snprintf(digits, sizeof digits, "%04X", 0x2000 + (int)(rng() % 0x1000));
        address = std::string(rng() % 3 == 0 ? "$" : rng() % 2 ? "0x" : "") + digits;
        args.insert(args.end(), {"--address", address});
      }
      args.push_back(inputArg);
      alone.push_back(args);
      const char* gap = rng() % 2 ? " " : "\t ";
      text += name + gap + (address.empty() ? "" : address + gap) + input + (rng() % 4 == 0 ? " ; note" : "") +
              (rng() % 5 == 0 ? "\r\n" : "\n");
    }
    f.write("sub/list.txt", text);
    std::vector<std::string> batchArgs = options;
    batchArgs.insert(batchArgs.end(), {"--batch", "sub/list.txt"});
    RunResult batch = f.run(batchArgs);
    SCOPED_TRACE("round " + std::to_string(round) + ":\n" + text);

    std::string out, err;
    std::vector<std::string> routines;
    Report total;
    total.level = 7;
    int status = 0;
    for (int i = 0; i < n; i++) {
      RunResult r = f.run(alone[i]);
      std::string place = PLACE + std::to_string(i + 1 + (text[0] == ';')) + ": ";
      err += placed(place, r.err);
      if (r.status != 0) {
        out = placedText(place, r.out);
        status = r.status;
        break;
      }
      Report one = splitReport(r.out);
      ASSERT_GE(one.level, 0) << r.out;
      out += one.code + ";" + names[i] + " size:" + std::to_string(one.size) + " cycles:" +
             std::to_string(one.cycles) + "\n";
      if (frames) {
        size_t count = one.code.find(names[i] + "_count = ");
        ASSERT_NE(count, std::string::npos) << r.out;
        int k = std::stoi(one.code.substr(count + names[i].size() + 9));
        for (int j = 0; j < k; j++) routines.push_back(names[i] + "_" + std::to_string(j));
      } else {
        routines.push_back(names[i]);
      }
      total.level = std::min(total.level, one.level);
      total.size += one.size;
      total.cycles += one.cycles;
      lines++;
    }
    if (status == 0) out += tableLines(table, routines) + report(total.level, total.size, total.cycles);
    EXPECT_EQ(batch.out, out);
    EXPECT_EQ(batch.status, status);
    EXPECT_EQ(batch.err, err);
    failed += status != 0;
    framed += frames && routines.size() > (size_t)n;
  }
  // Some batches fail on a line (a budget missed), most do not; some lines
  // take several frames.
  EXPECT_GT(failed, 3);
  EXPECT_LT(failed, 40);
  EXPECT_GT(framed, 5);
  EXPECT_GT(lines, 200);
}

}  // namespace
