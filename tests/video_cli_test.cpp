// The frame budget worked out (--video, --nmi-cycles, --sprite-dma,
// --queued) on the built binary: every combination answers exactly as
// --frame-cycles with the budget that the PPU's own timing gives, to the
// cycle, and every misuse is an error of its own. That the budget keeps
// the writes within the NTSC vblank, and that one cycle more does not, is
// the emulator's to show (e2e_queue).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run_binary.h"
#include "scratch.h"
#include "test_util.h"

namespace {

// A vertical blank as the PPU draws it: lines of 341 dots from the dot in
// which the flag is set (line 241, dot 1) to the pre-render line, at the
// PPU's dots per CPU cycle (num/den), in whole CPU cycles. Dendy's NMI
// comes after its 51 blank lines, so a handler has its 20 lines alone.
struct Timing {
  std::string name;
  int64_t lines, num, den;
};
const std::vector<Timing> TIMINGS = {{"ntsc", 20, 3, 1}, {"pal", 70, 16, 5}, {"dendy", 20, 3, 1}};

int64_t vblankCycles(const Timing& t) { return (t.lines * 341 - 1) * t.den / t.num; }

// What the handler takes before the routine's jsr, as the options say it.
struct Handler {
  int64_t nmi;
  bool dma, queued;
};

int64_t handlerCycles(const Handler& h) { return h.nmi + (h.dma ? 514 : 0) + (h.queued ? 11 : 0); }

std::vector<std::string> handlerArgs(const Timing& t, const Handler& h) {
  std::vector<std::string> args = {"--video", t.name, "--nmi-cycles", std::to_string(h.nmi)};
  if (h.dma) args.push_back("--sprite-dma");
  if (h.queued) args.push_back("--queued");
  return args;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Bytes whose fastest routine with a alone and an address takes exactly
// `cycles` (even, at least 30): the call, the address and the rts are 24;
// each byte that differs from the one before takes a load and a store (6),
// each repeat a store (4), and a has no increment.
std::string bytesTaking(int64_t cycles) {
  int64_t m = (cycles - 24) / 2;
  int64_t repeats = m % 3 == 0 ? 0 : m % 3 == 1 ? 2 : 1;
  int64_t changes = (m - 2 * repeats) / 3;
  std::string bytes;
  for (int64_t i = 0; i < changes; i++) bytes += (char)(i % 2 ? 0x22 : 0x11);
  bytes += std::string(repeats, bytes.back());
  return bytes;
}

// --video's output without what it adds to each ";frame" line, the cycle
// of the routine's last write (which e2e_queue and e2e_frames hold against
// the emulator's); every such line must have it.
std::string withoutLastWrite(const std::string& out) {
  std::string plain;
  size_t at = 0, frames = 0, marks = 0;
  for (size_t p = out.find(";frame "); p != std::string::npos; p = out.find(";frame ", p + 1)) frames++;
  for (size_t p; (p = out.find(" last-write:", at)) != std::string::npos; marks++) {
    plain += out.substr(at, p - at);
    at = out.find('\n', p);
  }
  EXPECT_EQ(marks, frames) << out;
  return plain + out.substr(at);
}

void expectSameRun(const RunResult& video, const RunResult& want) {
  EXPECT_EQ(video.status, want.status);
  EXPECT_EQ(withoutLastWrite(video.out), want.out);
  EXPECT_EQ(video.err, want.err);
}

// For each system and handler: the same answer as --frame-cycles vblank -
// H + 6, and on bytes that need exactly that many cycles (or one more,
// for an odd budget that no code can fill, as every instruction's cycles
// but the copy loop's are even), a different one a cycle from it.
TEST(Video, IsFrameCyclesWorkedOutToTheCycle) {
  const std::vector<Handler> handlers = {
      {0, false, false}, {24, false, false}, {24, false, true}, {36, true, true}, {29, true, false}, {1000, false, true}};
  RunFolder folder;
  for (const Timing& t : TIMINGS) {
    for (const Handler& h : handlers) {
      int64_t budget = vblankCycles(t) - handlerCycles(h) + 6;
      SCOPED_TRACE(t.name + " " + testing::PrintToString(handlerArgs(t, h)) + " budget " + std::to_string(budget));
      int64_t fill = budget % 2 == 0 ? budget : budget + 1;
      folder.write("in.bin", bytesTaking(fill));
      std::vector<std::string> rest = {"-Ra", "--address", "2000", "in.bin"};
      RunResult video = folder.run(joined(handlerArgs(t, h), rest));
      expectSameRun(video, folder.run(joined({"--frame-cycles", std::to_string(budget)}, rest)));
      int64_t other = budget % 2 == 0 ? budget - 1 : budget + 1;
      RunResult near = folder.run(joined({"--frame-cycles", std::to_string(other)}, rest));
      EXPECT_EQ(near.status, 0);
      EXPECT_NE(near.out, withoutLastWrite(video.out));
      // The bytes are one frame where they fit, else two.
      EXPECT_EQ(video.out.find(";frame 1 ") == std::string::npos, budget == fill);
    }
  }
}

// Everything --frame-cycles takes: a batch (each line over frames), a
// change from OLD, -O ignored with a warning that names --video, any order
// of the options.
TEST(Video, TakesWhatFrameCyclesTakes) {
  RunFolder folder;
  std::string screen;
  for (int i = 0; i < 400; i++) screen += (char)((i / 5 % 7 + i / 64 * 16) & 255);
  std::string menu = screen;
  for (int i = 100; i < 350; i += 3) menu[i] = (char)0x55;
  folder.write("screen.bin", screen);
  folder.write("menu.bin", menu);
  folder.write("list.txt", "title 2000 screen.bin\nmenu 2400 menu.bin\nbar 2040 :0102030405\n");
  struct Pair {
    std::vector<std::string> video, frames;
  };
  const std::vector<Pair> pairs = {
      {{"--batch", "list.txt", "--video", "ntsc", "--nmi-cycles", "24", "--queued"},
       {"--batch", "list.txt", "--frame-cycles", "2244"}},
      {{"--queued", "--address", "2000", "--nmi-cycles", "36", "--from", "screen.bin", "--sprite-dma", "--video",
        "NTSC", "menu.bin"},
       {"--address", "2000", "--from", "screen.bin", "--frame-cycles", "1718", "menu.bin"}},
      {{"--video", "pal", "--nmi-cycles", "24", "--address", "2000", "--label", "title", "-Rx", "screen.bin"},
       {"--frame-cycles", "7441", "--address", "2000", "--label", "title", "-Rx", "screen.bin"}},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(testing::PrintToString(p.video));
    RunResult video = folder.run(p.video);
    EXPECT_EQ(video.status, 0) << video.out;
    expectSameRun(video, folder.run(p.frames));
  }
  RunResult level = folder.run({"-O3", "--video", "ntsc", "--nmi-cycles", "24", "--address", "2000", "screen.bin"});
  RunResult plain = folder.run({"--frame-cycles", "2255", "--address", "2000", "screen.bin"});
  EXPECT_EQ(level.status, 0);
  EXPECT_EQ(withoutLastWrite(level.out), plain.out);
  EXPECT_EQ(level.err, warningLine("'-O3' is ignored with --video: each frame's code is the smallest within its budget"));
}

// At the limit: the handler may take the whole vblank and 5 cycles more,
// which leaves a frame of 1 cycle (too few for a byte, as --frame-cycles 1
// says); one more leaves none. The sprite DMA and the queue count in.
TEST(Video, AtTheLastCycle) {
  for (const Timing& t : TIMINGS) {
    for (const Handler& h : {Handler{0, false, false}, Handler{0, true, true}}) {
      int64_t most = vblankCycles(t) + 5 - handlerCycles(h);
      SCOPED_TRACE(t.name + " " + std::to_string(most));
      std::vector<std::string> rest = {"--address", "2000", ":00"};
      expectSameRun(runKelvane(joined(handlerArgs(t, {most, h.dma, h.queued}), rest)),
                    runKelvane(joined({"--frame-cycles", "1"}, rest)));
      int64_t all = most + 1 + handlerCycles(h);
      std::string vblank = std::to_string(vblankCycles(t));
      std::string title = t.name == "ntsc" ? "NTSC" : t.name == "pal" ? "PAL" : "Dendy";
      expectRun({joined(handlerArgs(t, {most + 1, h.dma, h.queued}), rest),
                 "--video " + t.name + ": a handler of " + std::to_string(all) + " cycles leaves no cycles for a frame\n",
                 1,
                 errorLine("--video " + t.name + ": a handler of " + std::to_string(all) +
                           " cycles before its jsr leaves no cycles for a frame in " + title + "'s vblank of " +
                           vblank)});
    }
  }
}

class VideoErrors : public ::testing::TestWithParam<Case> {};

TEST_P(VideoErrors, PrintExactlyAndExit) { expectRun(GetParam()); }

const std::string NEEDS_NMI = "--video needs --nmi-cycles, the NMI handler's cycles before its jsr\n";
const std::string NEEDS_NMI_COPY = errorLine(
    "--video needs --nmi-cycles H: the most cycles from the start of vblank to the handler's jsr (the NMI's "
    "latency, its 7-cycle entry and the handler's instructions; with --queued, to its jsr queue_nmi)");

std::string needsVideo(const std::string& option) { return option + " needs --video, the video system whose vblank the frames fit\n"; }
std::string needsVideoCopy(const std::string& option) {
  return errorLine(option + " needs --video ntsc, pal or dendy: it counts toward the handler's cycles, which "
                            "--video takes from the vblank");
}
std::string withFrameCycles(const std::string& option) { return "--frame-cycles and " + option + " cannot be combined\n"; }
std::string withFrameCyclesCopy(const std::string& option) {
  return errorLine("--frame-cycles and " + option +
                   " cannot be combined: --frame-cycles gives the cycles of each frame, which --video works out");
}
const std::vector<std::string> NTSC = {"--video", "ntsc", "--nmi-cycles", "30"};

INSTANTIATE_TEST_SUITE_P(
    Misuse, VideoErrors,
    ::testing::Values(
        Case{{"--video", "secam", "--nmi-cycles", "30", "--address", "2000", ":00"},
             "--video: 'secam' is not a video system\n", 1,
             errorLine("--video: 'secam' is not a video system (ntsc, pal or dendy)")},
        Case{{"--video", "", "--address", "2000", ":00"}, "--video: '' is not a video system\n", 1,
             errorLine("--video: '' is not a video system (ntsc, pal or dendy)")},
        Case{{"--address", "2000", "--video"}, "--video: video system expected\n", 1,
             errorLine("--video: video system expected (the command line ends after it)")},
        Case{{"--video", "ntsc", "--nmi-cycles", "-1", "--address", "2000", ":00"},
             "--nmi-cycles: '-1' is not a number of cycles\n", 1,
             errorLine("--nmi-cycles: '-1' is not a number of cycles (0 to 2147483647)")},
        Case{{"--video", "ntsc", "--nmi-cycles", "24c", "--address", "2000", ":00"},
             "--nmi-cycles: '24c' is not a number of cycles\n", 1,
             errorLine("--nmi-cycles: '24c' is not a number of cycles (0 to 2147483647)")},
        Case{{"--video", "ntsc", "--nmi-cycles", "", "--address", "2000", ":00"},
             "--nmi-cycles: '' is not a number of cycles\n", 1,
             errorLine("--nmi-cycles: '' is not a number of cycles (0 to 2147483647)")},
        Case{{"--video", "ntsc", "--nmi-cycles", "2147483648", "--address", "2000", ":00"},
             "--nmi-cycles: '2147483648' is not a number of cycles\n", 1,
             errorLine("--nmi-cycles: '2147483648' is not a number of cycles (0 to 2147483647)")},
        Case{{"--video", "pal", "--nmi-cycles", "2147483647", "--queued", "--address", "2000", ":00"},
             "--video pal: a handler of 2147483658 cycles leaves no cycles for a frame\n", 1,
             errorLine("--video pal: a handler of 2147483658 cycles before its jsr leaves no cycles for a frame "
                       "in PAL's vblank of 7459")},
        Case{{"--video", "ntsc", "--address", "2000", ":00"}, NEEDS_NMI, 1, NEEDS_NMI_COPY},
        Case{{"--sprite-dma", "--queued", "--video", "dendy", "--address", "2000", ":00"}, NEEDS_NMI, 1,
             NEEDS_NMI_COPY},
        Case{{"--nmi-cycles", "30", "--address", "2000", ":00"}, needsVideo("--nmi-cycles"), 1,
             needsVideoCopy("--nmi-cycles")},
        Case{{"--queued", "--sprite-dma", "--address", "2000", ":00"}, needsVideo("--queued"), 1,
             needsVideoCopy("--queued")},
        Case{{"--sprite-dma", "--address", "2000", ":00"}, needsVideo("--sprite-dma"), 1,
             needsVideoCopy("--sprite-dma")},
        // --frame-cycles gives what --video works out: either way round,
        // the first of the others is named.
        Case{{"--frame-cycles", "2000", "--video", "ntsc", "--nmi-cycles", "30", "--address", "2000", ":00"},
             withFrameCycles("--video"), 1, withFrameCyclesCopy("--video")},
        Case{{"--queued", "--address", "2000", "--frame-cycles", "2000", ":00"}, withFrameCycles("--queued"), 1,
             withFrameCyclesCopy("--queued")},
        Case{{"--sprite-dma", "--video", "pal", "--frame-cycles", "2000", "--address", "2000", ":00"},
             withFrameCycles("--sprite-dma"), 1, withFrameCyclesCopy("--sprite-dma")},
        // What --frame-cycles refuses, said of --video.
        Case{joined(NTSC, {":00"}), "--video needs --address, the PPU address of the first byte\n", 1,
             errorLine("--video needs --address HHHH, the PPU address of the first byte (such as --address 2000)")},
        Case{joined(NTSC, {"--address", "2000", "-Oc", "900", ":00"}), "--video and -Oc cannot be combined\n", 1,
             errorLine("--video and -Oc cannot be combined: each frame's code is already the smallest within "
                       "its budget")},
        Case{joined(NTSC, {"-Ocx", "900", "--address", "2000", ":00"}), "--video and -Ocx cannot be combined\n", 1,
             errorLine("--video and -Ocx cannot be combined: each frame's code is already the smallest within "
                       "its budget")},
        Case{joined(NTSC, {"--levels", "--address", "2000", ":00"}), "--video and --levels cannot be combined\n", 1,
             errorLine("--video and --levels cannot be combined")},
        // They make code, so --runtime takes none of them.
        Case{{"--runtime", "rt", "--queued"}, "", 1,
             errorLine("--runtime and --queued cannot be combined: --runtime writes the runtime's sources, with "
                       "--prefix, --code-segment and --zeropage-segment alone")},
        // An earlier failure wins, as everywhere.
        Case{{"-Rq", "--video", "secam", ":00"}, "-R: unknown register 'q'", 1,
             errorLine("-R: unknown register 'q' in '-Rq' (the registers are a, x and y)")}));

// Ranges take the budget as they take --frame-cycles.
TEST(Video, RangesOverFramesAsWithFrameCycles) {
  const Timing& ntsc = TIMINGS[0];
  Handler h{30, true, false};
  std::string budget = std::to_string(vblankCycles(ntsc) - handlerCycles(h) + 6);
  std::vector<std::string> ranges = {"--range", "2000=:0102", "--range", "2400=:0304"};
  RunResult worked = runKelvane(joined(handlerArgs(ntsc, h), ranges));
  RunResult given = runKelvane(joined({"--frame-cycles", budget}, ranges));
  EXPECT_EQ(worked.status, 0);
  EXPECT_EQ(withoutLastWrite(worked.out), given.out);
}

}  // namespace
