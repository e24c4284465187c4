// An upload over frames (--frame-cycles, --address) on the built binary:
// the exact output of a few command lines, every error, and on seeded
// short inputs the whole upload held against an exhaustive search: the
// fewest frames that fit, and the fewest bytes in all for that many.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "budget.h"
#include "exhaustive.h"
#include "fold.h"
#include "frames_checker.h"
#include "run_binary.h"
#include "sparse_checker.h"
#include "sparse_oracle.h"
#include "test_util.h"

namespace {

class FrameOptions : public ::testing::TestWithParam<Case> {};

TEST_P(FrameOptions, PrintExactlyAndExit) { expectRun(GetParam()); }

// The count and table after the routines of a split.
std::string tableOf(const std::string& name, int routines) {
  std::vector<std::string> names;
  for (int i = 0; i < routines; i++) names.push_back(name + "_" + std::to_string(i));
  return tableLines(name, names);
}

const std::string THREE_ZEROS =
    "upload_0:\nlda #$20\nsta $2006\nlda #$00\nsta $2006\njsr sta3  ;00 00 00 \nrts\n"
    ";frame 0 size:14 cycles:48\n" + tableOf("upload", 1);

INSTANTIATE_TEST_SUITE_P(
    Output, FrameOptions,
    ::testing::Values(
        // The address leaves $00 in a, which the stores use; a call of
        // three fits: 6 + 12 for the address + 24 + 6.
        Case{{"--frame-cycles", "60", "--address", "2000", ":000000"}, THREE_ZEROS + report(2, 14, 48), 0},
        Case{{"--address", "2000", "--frame-cycles", "60", "-O3", ":000000"}, THREE_ZEROS + report(2, 14, 48), 0,
             warningLine("'-O3' is ignored with --frame-cycles: each frame's code is the smallest within its "
                         "budget")},
        // Two frames, with a label of the user's and x alone; the second
        // frame's address is $2003. High and low byte alike: one load.
        Case{{"--frame-cycles", "40", "--address", "2000", "--label", "vram", "-Rx", ":0000000101"},
             "vram_0:\nldx #$20\nstx $2006\nldx #$00\nstx $2006\nstx $2007 ;00\nstx $2007 ;00\nstx $2007 ;00\n"
             "rts\n;frame 0 size:20 cycles:36\n"
             "vram_1:\nldx #$20\nstx $2006\nldx #$03\nstx $2006\nldx #$01\nstx $2007 ;01\nstx $2007 ;01\n"
             "rts\n;frame 1 size:19 cycles:34\n" +
                 tableOf("vram", 2) + report(7, 39, 70),
             0},
        Case{{"--frame-cycles", "30", "--address", "2121", "-Ry", ":2121"},
             "upload_0:\nldy #$21\nsty $2006\nsty $2006\nsty $2007 ;21\nsty $2007 ;21\nrts\n"
             ";frame 0 size:15 cycles:30\n" +
                 tableOf("upload", 1) + report(7, 15, 30),
             0},
        Case{{"--frame-cycles", "60", "--address", "2000", "--prefix", "kv_", ":000000"},
             "upload_0:\nlda #$20\nsta $2006\nlda #$00\nsta $2006\njsr kv_sta3  ;00 00 00 \nrts\n"
             ";frame 0 size:14 cycles:48\n" +
                 tableOf("upload", 1) + report(2, 14, 48),
             0},
        // No bytes: no frames, and a table without entries.
        Case{{"--frame-cycles", "100", "--address", "2000", ":"},
             "upload_count = 0\nupload_table:\n;upload_table is 0 bytes, not counted in the report\n" +
                 report(7, 0, 0),
             0}));

// Nine frames of a byte each (each needs a load: 24 cycles around it, 2 for
// the load, 4 for the store, but the second, whose byte $20 is its
// address's high byte, which a register keeps): the table goes on to a
// second .word line after eight entries.
TEST(FrameTable, EightEntriesToALine) {
  RunResult r = runKelvane({"--frame-cycles", "30", "--address", "2000", ":102030405060708090"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.substr(r.out.find("upload_count")),
            "upload_count = 9\nupload_table:\n"
            ".word upload_0, upload_1, upload_2, upload_3, upload_4, upload_5, upload_6, upload_7\n"
            ".word upload_8\n;upload_table is 18 bytes, not counted in the report\n" +
                report(7, 9 * 16 - 2, 9 * 30 - 2));
}

// An --address value that is no address, on both streams.
Case badAddress(const std::vector<std::string>& args, const std::string& value) {
  return Case{args, "--address: '" + value + "' is not an address\n", 1,
              errorLine("--address: '" + value +
                        "' is not an address (one to four hexadecimal digits, bare or after $ or 0x, such as 2000, "
                        "$2000 or 0x2000)")};
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FrameOptions,
    ::testing::Values(
        Case{{"--frame-cycles", "2000", ":00"}, "--frame-cycles needs --address, the PPU address of the first byte\n",
             1,
             errorLine("--frame-cycles needs --address HHHH, the PPU address of the first byte (such as --address "
                       "2000)")},
        badAddress({"--frame-cycles", "100", "--address", "20000", ":00"}, "20000"),
        badAddress({"--address", "$", ":00"}, "$"), badAddress({"--address", "0x20g0", ":00"}, "0x20g0"),
        badAddress({"--address", "0x", ":00"}, "0x"), badAddress({"--address", "$$2000", ":00"}, "$$2000"),
        Case{{"--address", "3FFF", ":0000"}, "--address: 2 bytes from $3FFF run past $3FFF\n", 1,
             errorLine("--address: 2 bytes from $3FFF run past $3FFF, the end of the PPU's address space")},
        Case{{"--frame-cycles", "0", "--address", "2000", ":00"}, "--frame-cycles: '0' is not a number of cycles\n",
             1, errorLine("--frame-cycles: '0' is not a number of cycles (1 to 2147483647)")},
        Case{{"--frame-cycles", "-5", "--address", "2000", ":00"}, "--frame-cycles: '-5' is not a number of cycles\n",
             1, errorLine("--frame-cycles: '-5' is not a number of cycles (1 to 2147483647)")},
        Case{{"--frame-cycles", "99999999999", "--address", "2000", ":00"},
             "--frame-cycles: '99999999999' is not a number of cycles\n", 1,
             errorLine("--frame-cycles: '99999999999' is not a number of cycles (1 to 2147483647)")},
        Case{{"--address", "2000", "--frame-cycles"}, "--frame-cycles: number of cycles expected\n", 1,
             errorLine("--frame-cycles: number of cycles expected (the command line ends after it)")},
        // The least a byte needs: 6 + 12 for the address, a load, the
        // store and 6; 2 less when the address left it in the register.
        Case{{"--frame-cycles", "29", "--address", "2000", ":0002"}, "--frame-cycles: 29 cycles are too few for byte 1\n",
             1, errorLine("--frame-cycles: 29 cycles are too few for byte 1, which needs a frame of 30")},
        // One cycle, in the singular; 28 for 00 at $2000, whose low byte
        // is in the register already.
        Case{{"--frame-cycles", "1", "--address", "2000", ":00"}, "--frame-cycles: 1 cycle is too few for byte 0\n",
             1, errorLine("--frame-cycles: 1 cycle is too few for byte 0, which needs a frame of 28")},
        Case{{"--frame-cycles", "2", "--address", "2000", ":00"}, "--frame-cycles: 2 cycles are too few for byte 0\n",
             1, errorLine("--frame-cycles: 2 cycles are too few for byte 0, which needs a frame of 28")},
        Case{{"--frame-cycles", "100", "--address", "3FFF", ":0000"}, "--address: 2 bytes from $3FFF run past $3FFF\n",
             1, errorLine("--address: 2 bytes from $3FFF run past $3FFF, the end of the PPU's address space")},
        Case{{"--frame-cycles", "100", "--address", "2000", "-Ocx", "50", ":00"},
             "--frame-cycles and -Ocx cannot be combined\n", 1,
             errorLine("--frame-cycles and -Ocx cannot be combined: each frame's code is already the smallest "
                       "within its budget")},
        Case{{"--frame-cycles", "100", "--address", "2000", "--levels", ":00"},
             "--frame-cycles and --levels cannot be combined\n", 1,
             errorLine("--frame-cycles and --levels cannot be combined")}));

// A single routine that points the PPU itself: the two writes to $2006
// from the first register -R allows, then the code as without --address,
// which assumes nothing of that register; the report and a budget count the
// writes (12 cycles, 10 bytes; 10 and 8 with one load when the high and low
// bytes are alike).
const std::string SET_2400 = "lda #$24\nsta $2006\nlda #$00\nsta $2006\n";
INSTANTIATE_TEST_SUITE_P(
    SingleRoutine, FrameOptions,
    ::testing::Values(
        Case{{"--address", "2400", ":000001"},
             SET_2400 + "ldx #$00\nstx $2007 ;00\nstx $2007 ;00\nldy #$01\nsty $2007 ;01\n" + report(7, 23, 28), 0},
        Case{{"--address", "$2400", ":000001"},
             SET_2400 + "ldx #$00\nstx $2007 ;00\nstx $2007 ;00\nldy #$01\nsty $2007 ;01\n" + report(7, 23, 28), 0},
        Case{{"--address", "0x2400", "-O1", "--label", "row", ":000001"},
             "row:\n" + SET_2400 + "ldx #$00\njsr stx2  ;00 00 \nldy #$01\nsty $2007 ;01\nrts\n" + report(1, 21, 52),
             0},
        Case{{"--address", "0X3f3f", "-Rx", ":01"},
             "ldx #$3F\nstx $2006\nstx $2006\nldx #$01\nstx $2007 ;01\n" + report(7, 13, 16), 0},
        Case{{"--address", "0", "-Ry", ":"}, "ldy #$00\nsty $2006\nsty $2006\n" + report(7, 8, 10), 0,
             shortAddressWarning("--address: ", "0", 0)},
        // The budget counts the writes: 00 00 00 00 takes 18 cycles from
        // level 4 up and 30 below (a call of four), 12 more with the address.
        Case{{"--address", "2000", "-Ocx", "29", ":00000000"}, "Could not find optimization <= 29 cycles", 1,
             errorLine("Could not find optimization <= 29 cycles (the fastest, -O7, takes 30)")},
        Case{{"--address", "2000", "-Ocx", "30", ":00000000"},
             "lda #$20\nsta $2006\nlda #$00\nsta $2006\nldx #$00\nstx $2007 ;00\nstx $2007 ;00\nstx $2007 ;00\n"
             "stx $2007 ;00\n" + report(4, 24, 30),
             0},
        Case{{"--address", "2000", "--levels", "-Rx", ":0000"},
             "-O1 size:15 cycles:34\n-O2 size:18 cycles:22\n-O3 size:18 cycles:22\n-O4 size:18 cycles:22\n"
             "-O5 size:18 cycles:22\n-O6 size:18 cycles:22\n-O7 size:18 cycles:22\n",
             0},
        // Past the end of the PPU's addresses, also at level 0: nothing
        // printed but the error.
        Case{{"--address", "3FFE", "-O0", ":000000"}, "--address: 3 bytes from $3FFE run past $3FFF\n", 1,
             errorLine("--address: 3 bytes from $3FFE run past $3FFF, the end of the PPU's address space")}));

// The writes of the frame [begin, end): the address's two bytes to $2006,
// then the bytes.
std::vector<PortWrite> frameWrites(const std::vector<uint8_t>& data, int address, size_t begin, size_t end) {
  int at = address + (int)begin;
  std::vector<PortWrite> writes = {{0x2006, (uint8_t)(at >> 8)}, {0x2006, (uint8_t)(at & 0xFF)}};
  for (size_t p = begin; p < end; p++) writes.push_back({0x2007, data[p]});
  return writes;
}

struct Oracle {
  const std::vector<uint8_t>& data;
  const bool* use;
  int address;
  int64_t budget;
  std::map<std::pair<size_t, size_t>, std::pair<int64_t, int64_t>> memo;

  // The smallest code of the frame [begin, end) within the budget, whole
  // call included (jsr and rts: 1 byte, 12 cycles), then its cycles;
  // {-1, -1} when none fits. The brute force takes every register for
  // every write, the address's too.
  std::pair<int64_t, int64_t> frame(size_t begin, size_t end) {
    auto key = std::make_pair(begin, end);
    auto known = memo.find(key);
    if (known != memo.end()) return known->second;
    Figure best = withinOf(frontOf(frameWrites(data, address, begin, end), use, 2), budget - 12);
    if (best.first >= 0) best = {best.first + 1, best.second + 12};
    return memo[key] = best;
  }

  // The fastest code of [begin, end) fits: cycles only grow with the end.
  bool fits(size_t begin, size_t end) {
    return fastestOf(frontOf(frameWrites(data, address, begin, end), use, 0)).second + 12 <= budget;
  }

  // Frames by growing each as far as its fastest code fits; -1 when a
  // byte fits nowhere.
  int fewestFrames() {
    int frames = 0;
    for (size_t begin = 0; begin < data.size(); frames++) {
      size_t end = begin;
      while (end < data.size() && fits(begin, end + 1)) end++;
      if (end == begin) return -1;
      begin = end;
    }
    return frames;
  }

  // The fewest bytes, then cycles, of [begin, n) in `frames` frames.
  std::pair<int64_t, int64_t> smallest(size_t begin, int frames) {
    if (begin == data.size()) return frames == 0 ? std::make_pair(0L, 0L) : std::make_pair(-1L, -1L);
    std::pair<int64_t, int64_t> best = {-1, -1};
    for (size_t end = begin + 1; end <= data.size() && frames > 0; end++) {
      auto f = frame(begin, end);
      if (f.first < 0) break;
      auto rest = smallest(end, frames - 1);
      if (rest.first < 0) continue;
      std::pair<int64_t, int64_t> total = {f.first + rest.first, f.second + rest.second};
      if (best.first < 0 || total < best) best = total;
    }
    return best;
  }
};

std::string hexOf(const std::vector<uint8_t>& data) {
  std::string s = ":";
  for (uint8_t b : data) {
    const char* digits = "0123456789ABCDEF";
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Seeded short inputs of runs and steps, every register set, budgets from
// too small for a byte to several frames' worth, addresses with equal and
// different bytes: each frame read back on its own, and the frames and
// their bytes against the oracle.
TEST(Frames, FewestFramesThenFewestBytesAgainstExhaustiveSearch) {
  std::mt19937 rng(2026);
  const char* SETS[] = {"a", "x", "y", "xy", "ay", "ax", "axy"};
  int refused = 0, several = 0;
  for (int round = 0; round < 300; round++) {
    std::vector<uint8_t> data;
    size_t n = 2 + rng() % 6;
    int base = (int)(rng() % 256);
    while (data.size() < n) {
      int length = rng() % 3 == 0 ? 2 + (int)(rng() % 4) : 1;
      uint8_t v = (uint8_t)(base + (int)(rng() % 3) - 1);
      for (int k = 0; k < length && data.size() < n; k++) data.push_back(v);
    }
    std::string set = SETS[round % 7];
    bool use[3] = {set.find('a') != std::string::npos, set.find('x') != std::string::npos,
                   set.find('y') != std::string::npos};
    int address = rng() % 4 == 0 ? 0x2121 : 0x2000 + (int)(rng() % 0x1F00);
    if (rng() % 3 == 0) address = (address & 0xFF00) | (base & 0xFF);  // the data's own low byte
    int64_t budget = 28 + (int64_t)(rng() % 36);
    char hex[8];
    snprintf(hex, sizeof hex, "%04X", address);
    std::vector<std::string> args = {"--frame-cycles", std::to_string(budget), "--address", hex, "-R" + set,
                                     hexOf(data)};
    std::string what = "round " + std::to_string(round) + ": kelvane --frame-cycles " + std::to_string(budget) +
                       " --address " + hex + " -R" + set + " " + hexOf(data);
    Oracle oracle{data, use, address, budget, {}};
    int frames = oracle.fewestFrames();
    RunResult r = runKelvane(args);
    if (frames < 0) {
      refused++;
      EXPECT_EQ(r.status, 1) << what;
      std::string refusal = "--frame-cycles: " + std::to_string(budget) + " cycles are too few for byte ";
      EXPECT_EQ(r.out.compare(0, refusal.size(), refusal), 0) << what << "\n" << r.out;
      continue;
    }
    ASSERT_EQ(r.status, 0) << what << "\n" << r.out;
    CheckedFrames f = checkFrames(r.out, "upload");
    ASSERT_EQ(checkFrameUpload(f, data, address, budget, use), "") << what << "\n" << r.out;
    EXPECT_EQ((int)f.chunks.size(), frames) << what;
    auto best = oracle.smallest(0, frames);
    EXPECT_EQ(f.reportSize, best.first) << what << "\n" << r.out;
    EXPECT_EQ(f.reportCycles, best.second) << what << "\n" << r.out;
    several += frames > 1;
  }
  EXPECT_GT(refused, 10);
  EXPECT_GT(several, 100);
}

// Several ranges over frames: each frame points the PPU at its first byte
// and anew at every range it goes on into. Two or three short ranges, some
// that go on from the one before, every register set, budgets from a byte
// a frame to all in one: the fewest frames, then bytes, then cycles, of
// every cut of their bytes, each frame costed by the brute force over its
// writes; each routine run on the PPU model, which must end holding every
// range.
TEST(Frames, RangesAgainstEveryCut) {
  std::mt19937 rng(2108);
  const char* SETS[] = {"axy", "xy", "a", "ay", "x"};
  int several = 0;
  for (int round = 0; round < 200; round++) {
    std::string set = SETS[round % 5];
    bool use[3] = {set.find('a') != std::string::npos, set.find('x') != std::string::npos,
                   set.find('y') != std::string::npos};
    std::vector<uint8_t> bytes;
    std::vector<int> address;  // of each byte
    std::vector<std::string> args;
    int at = 0x2000 + (int)(rng() % 0x100);
    size_t ranges = 2 + rng() % 2;
    for (size_t r = 0; r < ranges; r++) {
      if (r > 0 && rng() % 3 != 0) at += 1 + (int)(rng() % 0x40);  // else it goes on from the one before
      std::vector<uint8_t> range;
      for (size_t k = 1 + rng() % 3; k > 0; k--) range.push_back((uint8_t)(rng() % 3 == 0 ? at >> 8 : rng() % 8));
      char head[16];
      snprintf(head, sizeof head, "%04X=", at);
      args.insert(args.end(), {"--range", head + hexOf(range)});
      for (uint8_t b : range) {
        bytes.push_back(b);
        address.push_back(at++);
      }
    }
    int64_t budget = 28 + (int64_t)(rng() % 60);
    args.insert(args.end(), {"--frame-cycles", std::to_string(budget), "-R" + set});
    std::string what = "round " + std::to_string(round) + ": kelvane";
    for (const std::string& a : args) what += " " + a;
    size_t n = bytes.size();
    auto writesOf = [&](size_t b, size_t e) {
      std::vector<PortWrite> w;
      for (size_t p = b; p < e; p++) {
        if (p == b || address[p] != address[p - 1] + 1) {
          w.push_back({0x2006, (uint8_t)(address[p] >> 8)});
          w.push_back({0x2006, (uint8_t)(address[p] & 0xFF)});
        }
        w.push_back({0x2007, bytes[p]});
      }
      return w;
    };
    // The fewest frames, bytes and cycles of every cut up to each byte.
    const int64_t NONE = INT64_MAX;
    std::vector<std::tuple<int64_t, int64_t, int64_t>> best(n + 1, {NONE, NONE, NONE});
    best[0] = {0, 0, 0};
    for (size_t b = 0; b < n; b++) {
      if (std::get<0>(best[b]) == NONE) continue;
      for (size_t e = b + 1; e <= n; e++) {
        Figure f = withinOf(frontOf(writesOf(b, e), use, 2), budget - 12);
        if (f.first < 0) break;
        auto total = std::make_tuple(std::get<0>(best[b]) + 1, std::get<1>(best[b]) + f.first + 1,
                                     std::get<2>(best[b]) + f.second + 12);
        best[e] = std::min(best[e], total);
      }
    }
    RunResult r = runKelvane(args);
    if (std::get<0>(best[n]) == NONE) {
      EXPECT_EQ(r.status, 1) << what << "\n" << r.out;
      continue;
    }
    ASSERT_EQ(r.status, 0) << what << "\n" << r.out;
    EXPECT_EQ(r.out.substr(r.out.rfind(";size:")), ";size:" + std::to_string(std::get<1>(best[n])) + "\n;cycles:" +
                                                     std::to_string(std::get<2>(best[n])) + "\n")
        << what << "\n" << r.out;
    std::vector<uint8_t> vram;
    int64_t frames = 0;
    for (size_t from = r.out.find("upload_0:\n"); from != std::string::npos; frames++) {
      std::string label = "upload_" + std::to_string(frames) + ":\n";
      if (r.out.compare(from, label.size(), label) != 0) break;
      size_t end = r.out.find("rts\n", from);
      ASSERT_NE(end, std::string::npos) << what;
      SparseRun run = runSparseText(r.out.substr(from + label.size(), end - from - label.size()), "", vram);
      ASSERT_EQ(run.error, "") << what << "\n" << r.out;
      from = r.out.find("upload_" + std::to_string(frames + 1) + ":\n", end);
    }
    EXPECT_EQ(frames, std::get<0>(best[n])) << what << "\n" << r.out;
    for (size_t p = 0; p < n; p++) EXPECT_EQ(vram[address[p]], bytes[p]) << what << ": byte " << p;
    several += frames > 1;
  }
  EXPECT_GT(several, 50);
}

}  // namespace

namespace {

// Where the cut stops being exact, as the help and README say.
constexpr size_t EXACT_LIMIT = 4096;

// The cut of zeros from $2000 with a alone, worked out from the cost rules
// by a plain dynamic programme over every boundary: a frame [b, e) is its
// address (one load fewer when both bytes are alike), a load of $00 unless
// the address's low byte is $00 already, and its stores with as many calls
// as the cycles left pay for, each saving pieces. The fewest frames, then
// bytes, then cycles.
struct ZerosCut {
  int64_t frames = 0, size = 0, cycles = 0;
};

// A frame's costs besides its stores with a alone: ld #high, st $2006,
// ld #low unless it is the same, st $2006; and jsr and rts.
std::pair<int64_t, int64_t> overheadOf(int address) {
  bool same = (address >> 8) == (address & 0xFF);
  return {(same ? 8 : 10) + 1, (same ? 10 : 12) + 12};
}

ZerosCut cutOfZeros(size_t n, int address, int64_t budget) {
  const int64_t NONE = INT64_MAX;
  std::vector<ZerosCut> best(n + 1, {NONE, NONE, NONE});
  best[0] = {0, 0, 0};
  for (size_t b = 0; b < n; b++) {
    if (best[b].frames == NONE) continue;
    int at = address + (int)b;
    auto over = overheadOf(at);
    bool load = (at & 0xFF) != 0;
    for (size_t e = b + 1; e <= n; e++) {
      int64_t length = (int64_t)(e - b);
      int64_t cycles = over.second + (load ? 2 : 0) + 4 * length;
      if (cycles > budget) break;
      int64_t useful = length / 8 + (length % 8 >= 2 ? 1 : 0);
      int64_t calls = std::min(useful, (budget - cycles) / 12);
      int64_t pieces = calls + std::max<int64_t>(0, length - 8 * calls);
      ZerosCut total = {best[b].frames + 1, best[b].size + over.first + (load ? 2 : 0) + 3 * pieces,
                        best[b].cycles + cycles + 12 * calls};
      ZerosCut& to = best[e];
      if (std::make_tuple(total.frames, total.size, total.cycles) < std::make_tuple(to.frames, to.size, to.cycles))
        to = total;
    }
  }
  return best[n];
}

// The exact cut holds up to 4096 bytes and no further: at 4096 no warning
// and the optimum of every boundary; at 4097, where each boundary's window
// is wider than the places tried, the warning, and no fewer bytes than the
// optimum.
TEST(Frames, ExactUpToTheLimitBoundedPastIt) {
  const int64_t budget = 2000;
  for (size_t n : {EXACT_LIMIT, EXACT_LIMIT + 1}) {
    std::string hex = ":" + std::string(2 * n, '0');
    RunResult r = runKelvane({"--frame-cycles", std::to_string(budget), "--address", "2000", "-Ra", hex});
    ASSERT_EQ(r.status, 0) << n;
    CheckedFrames f = checkFrames(r.out, "upload");
    bool use[3] = {true, false, false};
    ASSERT_EQ(checkFrameUpload(f, std::vector<uint8_t>(n, 0), 0x2000, budget, use), "") << n;
    ZerosCut best = cutOfZeros(n, 0x2000, budget);
    EXPECT_EQ((int64_t)f.chunks.size(), best.frames) << n;
    if (n == EXACT_LIMIT) {
      EXPECT_EQ(r.err, "") << n;
      EXPECT_EQ(f.reportSize, best.size) << n;
      EXPECT_EQ(f.reportCycles, best.cycles) << n;
    } else {
      EXPECT_EQ(r.err, warningLine("4097 bytes, more than 4096: the boundaries of the " +
                                   std::to_string(f.chunks.size()) +
                                   " frames were tried at up to 128 places each, so fewer bytes in all may be "
                                   "possible"));
      EXPECT_GE(f.reportSize, best.size) << n;
    }
  }
}

}  // namespace

namespace {

// The smallest code of every frame [b, e) the plain way: for each start and
// each register the address may be set from, a planner of its own with no
// limits, grown run by run, its frontier costed at every length; then a
// plain dynamic programme over every boundary. The program shares the
// planning of neighbouring starts; this does not.
struct PlainCut {
  int64_t frames = 0, size = 0, cycles = 0;
};

PlainCut plainCut(const std::vector<uint8_t>& data, const bool use[3], int address, int64_t budget) {
  size_t n = data.size();
  const int64_t NONE = INT64_MAX;
  std::vector<PlainCut> best(n + 1, {NONE, NONE, NONE});
  best[0] = {0, 0, 0};
  for (size_t b = 0; b < n; b++) {
    if (best[b].frames == NONE) continue;
    int at = address + (int)b;
    int64_t left = budget - 12;
    if (left < 12) continue;
    // No frame stores more bytes than four cycles each pay for.
    size_t longest = std::min(n - b, (size_t)(left / 4));
    // frame[l - 1]: the smallest code of [b, b + l), the address's writes
    // planned with it.
    std::vector<Cost> frame = plainFrameCodes(data.data() + b, longest, use, at, left);
    for (size_t l = 1; l <= frame.size(); l++) {
      PlainCut total = {best[b].frames + 1, best[b].size + frame[l - 1].size + 1,
                        best[b].cycles + frame[l - 1].cycles + 12};
      PlainCut& to = best[b + l];
      if (std::make_tuple(total.frames, total.size, total.cycles) < std::make_tuple(to.frames, to.size, to.cycles))
        to = total;
    }
  }
  return best[n];
}

// Inputs of a few hundred bytes, each frame some tens of them, so that a
// boundary's window holds dozens of starts whose planners meet: random
// bytes, tile-like bytes (a few values, in runs) and steps, every register
// set. The frames read back on their own, and their number, bytes and
// cycles against the plain cut.
TEST(Frames, NeighbouringStartsPlannedTogetherAgainstEachPlannedAlone) {
  std::mt19937 rng(20);
  const char* SETS[] = {"axy", "xy", "a", "ay"};
  for (int round = 0; round < 12; round++) {
    size_t n = 150 + rng() % 150;
    std::vector<uint8_t> data = framingBytes(rng, n, round % 3);
    std::string set = SETS[round % 4];
    bool use[3] = {set.find('a') != std::string::npos, set.find('x') != std::string::npos,
                   set.find('y') != std::string::npos};
    int address = round % 5 == 0 ? 0x2121 : 0x2000 + (int)(rng() % 0x1000);
    int64_t budget = 150 + (int64_t)(rng() % 250);
    char hex[8];
    snprintf(hex, sizeof hex, "%04X", address);
    std::string what = "round " + std::to_string(round) + ": kelvane --frame-cycles " + std::to_string(budget) +
                       " --address " + hex + " -R" + set + " " + hexOf(data);
    RunResult r = runKelvane({"--frame-cycles", std::to_string(budget), "--address", hex, "-R" + set, hexOf(data)});
    ASSERT_EQ(r.status, 0) << what << "\n" << r.out;
    CheckedFrames f = checkFrames(r.out, "upload");
    ASSERT_EQ(checkFrameUpload(f, data, address, budget, use), "") << what << "\n" << r.out;
    PlainCut best = plainCut(data, use, address, budget);
    EXPECT_GE(best.frames, 3) << what;
    EXPECT_EQ((int64_t)f.chunks.size(), best.frames) << what;
    EXPECT_EQ(f.reportSize, best.size) << what << "\n" << r.out;
    EXPECT_EQ(f.reportCycles, best.cycles) << what << "\n" << r.out;
  }
}

}  // namespace
