// Slices of files (FILE@OFFSET, FILE@OFFSET,LENGTH) on the built binary,
// wherever an input or OLD is a file: the last argument, --from, --range
// and batch lines. A slice's run prints exactly what the same run prints
// with those bytes as hex; a slice at the file's end is empty, one past it
// an error that names the file, where it came from and its size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"
#include "scratch.h"
#include "test_util.h"

namespace {

// tiles.bin holds 40 bytes, 0x40 to 0x67, so that every slice of it is
// told apart from every other.
class SliceFolder : public RunFolder {
 public:
  SliceFolder() : RunFolder("kelvane-slice") {
    std::string bytes;
    for (int i = 0; i < 40; i++) bytes += (char)(0x40 + i);
    write("tiles.bin", bytes);
  }
};

// The hex of bytes [from, from + n) of tiles.bin.
std::string tilesHex(int from, int n) {
  std::string hex = ":";
  for (int i = from; i < from + n; i++) {
    char two[3];
    snprintf(two, sizeof two, "%02X", 0x40 + i);
    hex += two;
  }
  return hex;
}

// Each command line with a slice (SLICE in args) against the same with its
// bytes as hex.
TEST(Slices, EveryPlaceReadsTheBytesOfTheSlice) {
  SliceFolder f;
  struct Slice {
    std::string slice;
    int from, n;
  };
  const Slice slices[] = {
      {"tiles.bin@16,8", 16, 8},   {"tiles.bin@$10,0x8", 16, 8}, {"tiles.bin@0X10,$08", 16, 8},
      {"tiles.bin@36", 36, 4},     {"tiles.bin@0", 0, 40},       {"tiles.bin@0,40", 0, 40},
      {"tiles.bin@39,1", 39, 1},   {"tiles.bin@40", 40, 0},      {"tiles.bin@40,0", 40, 0},
      {"tiles.bin@0,0", 0, 0},     {"tiles.bin@016,2", 16, 2},
  };
  const std::vector<std::vector<std::string>> runs = {
      {"-O1", "SLICE"},
      {"--label", "t", "--address", "0000", "SLICE"},
      {"--address", "2000", "--from", "SLICE", "OTHER"},
      {"--address", "2000", "--from", "OTHER", "SLICE"},
      {"--range", "2000=SLICE", "--range", "2100=:01"},
  };
  for (const Slice& s : slices) {
    for (const std::vector<std::string>& run : runs) {
      std::vector<std::string> sliced = run, spelled = run;
      for (size_t i = 0; i < run.size(); i++) {
        auto put = [&](const std::string& word, const std::string& by, const std::string& hex) {
          size_t at = run[i].find(word);
          if (at == std::string::npos) return;
          sliced[i] = run[i].substr(0, at) + by;
          spelled[i] = run[i].substr(0, at) + hex;
        };
        put("SLICE", s.slice, tilesHex(s.from, s.n));
        // OLD or the input beside a slice: as long, other bytes.
        put("OTHER", ":" + repeat("00", s.n), ":" + repeat("00", s.n));
      }
      SCOPED_TRACE(testing::PrintToString(Case{sliced, "", 0}));
      RunResult a = f.run(sliced), b = f.run(spelled);
      EXPECT_EQ(a.status, 0) << a.out;
      EXPECT_EQ(a.out, b.out);
      // A warning that nothing changes names OLD as it was given.
      std::string hex = "'" + tilesHex(s.from, s.n) + "'";
      size_t at = b.err.find(hex);
      bool oldSliced = run.size() > 3 && run[3] == "SLICE";
      if (at != std::string::npos && oldSliced) b.err.replace(at, hex.size(), "'" + s.slice + "'");
      EXPECT_EQ(a.err, b.err);
    }
  }
}

// What the file holds, past its end: the file and the slice named, and
// after --from or --range which option gave it.
TEST(Slices, PastTheEndAndMalformed) {
  SliceFolder f;
  const std::string HOLDS = "the end of 'tiles.bin', which holds 40 bytes";
  const std::string RULE =
      "FILE@OFFSET or FILE@OFFSET,LENGTH, each number decimal or hex after $ or 0x, such as tiles.chr@256,256 or "
      "tiles.chr@$100,$100";
  auto refused = [](std::vector<std::string> args, const std::string& text, const std::string& copy) {
    return Case{args, text + "\n", 1, errorLine(copy)};
  };
  auto same = [&](std::vector<std::string> args, const std::string& text) { return refused(args, text, text); };
  const std::vector<Case> cases = {
      same({"tiles.bin@41"}, "'tiles.bin@41': offset 41 is past " + HOLDS),
      same({"tiles.bin@40,1"}, "'tiles.bin@40,1': 1 byte from offset 40 runs past " + HOLDS),
      same({"tiles.bin@33,8"}, "'tiles.bin@33,8': 8 bytes from offset 33 run past " + HOLDS),
      same({"tiles.bin@0,41"}, "'tiles.bin@0,41': 41 bytes from offset 0 run past " + HOLDS),
      same({"tiles.bin@1,$FFFFFFFFFFFFFFFF"},
           "'tiles.bin@1,$FFFFFFFFFFFFFFFF': 18446744073709551615 bytes from offset 1 run past " + HOLDS),
      same({"--address", "2000", "--from", "tiles.bin@39,2", ":0000"},
           "--from: 'tiles.bin@39,2': 2 bytes from offset 39 run past " + HOLDS),
      same({"--range", "2000=tiles.bin@50"}, "--range: 'tiles.bin@50': offset 50 is past " + HOLDS),
      refused({"tiles.bin@1x"}, "'tiles.bin@1x': '@1x' is not a slice",
              "'tiles.bin@1x': '@1x' is not a slice (" + RULE + "; for a file of that name write tiles.bin@1x@0)"),
      refused({"tiles.bin@1,2,3"}, "'tiles.bin@1,2,3': '@1,2,3' is not a slice",
              "'tiles.bin@1,2,3': '@1,2,3' is not a slice (" + RULE +
                  "; for a file of that name write tiles.bin@1,2,3@0)"),
      refused({"tiles.bin@$"}, "'tiles.bin@$': '@$' is not a slice",
              "'tiles.bin@$': '@$' is not a slice (" + RULE + "; for a file of that name write tiles.bin@$@0)"),
      refused({"tiles.bin@0x,4"}, "'tiles.bin@0x,4': '@0x,4' is not a slice",
              "'tiles.bin@0x,4': '@0x,4' is not a slice (" + RULE + "; for a file of that name write tiles.bin@0x,4@0)"),
      refused({"tiles.bin@18446744073709551616"}, "'tiles.bin@18446744073709551616': '@18446744073709551616' is not a slice",
              "'tiles.bin@18446744073709551616': '@18446744073709551616' is not a slice (" + RULE +
                  "; for a file of that name write tiles.bin@18446744073709551616@0)"),
      refused({"--address", "2000", "--from", "tiles.bin@4,", ":00"}, "--from: 'tiles.bin@4,': '@4,' is not a slice",
              "--from: 'tiles.bin@4,': '@4,' is not a slice (" + RULE + "; for a file of that name write tiles.bin@4,@0)"),
      // The last argument keeps its message of old; the copy says what
      // the slice was read as.
      refused({"frame@16"}, "could not open input file",
              "could not open input file 'frame': No such file or directory ('frame@16' is read as a slice of it; for "
              "a file of that name write frame@16@0)"),
      refused({"--range", "2000=frame@16,2"}, "--range: could not open 'frame'",
              "--range: could not open 'frame': No such file or directory ('frame@16,2' is read as a slice of it; for "
              "a file of that name write frame@16,2@0)"),
      refused({"--address", "2000", "--from", "tiles.bin@0,2", "tiles.bin@0,3"},
              "--from: 'tiles.bin@0,2' holds 2 bytes, the input 3",
              "--from: 'tiles.bin@0,2' holds 2 bytes, the input 3: both are the same stretch of PPU memory, before and "
              "after"),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    RunResult r = f.run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// Names whose end is no slice are whole file names, and a name that does
// end like one is named whole by a slice of all of it.
TEST(Slices, NamesThatAreNoSlice) {
  SliceFolder f;
  const std::vector<std::string> names = {"sprites@2x.chr", "a@b", "at@", "tiles@,4", "x@$g", "frame@16"};
  for (const std::string& name : names) {
    f.write(name, "\x01\x02");
    std::string shown = name == "frame@16" ? "frame@16@0" : name;
    RunResult r = f.run({shown});
    EXPECT_EQ(r.out, f.run({":0102"}).out) << shown;
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.err, "") << shown;
  }
}

// A batch line's slice, quoted or not, as its hex; a slice past the end
// names the line and the file as the batch finds it.
TEST(Slices, BatchLines) {
  SliceFolder f;
  f.write("with blank.bin", "\x05\x06\x07");
  f.write("list.txt", "a tiles.bin@16,8\nb 2000 \"with blank.bin@1\"\nc 2100 tiles.bin@0,2 2200 tiles.bin@38\n");
  f.write("spelled.txt", "a " + tilesHex(16, 8) + "\nb 2000 :0607\nc 2100 " + tilesHex(0, 2) + " 2200 " +
                             tilesHex(38, 2) + "\n");
  RunResult sliced = f.run({"--batch", "list.txt"}), spelled = f.run({"--batch", "spelled.txt"});
  EXPECT_EQ(sliced.status, 0) << sliced.out;
  EXPECT_EQ(sliced.out, spelled.out);
  EXPECT_EQ(sliced.err, "");

  expectBatch(f, "past.txt",
              BatchCase{"a :00\nb tiles.bin@8,40\n", {},
                        "past.txt:2: 'tiles.bin@8,40': 40 bytes from offset 8 run past the end of 'tiles.bin', which "
                        "holds 40 bytes\n",
                        1,
                        errorLine("past.txt:2: 'tiles.bin@8,40': 40 bytes from offset 8 run past the end of "
                                  "'tiles.bin', which holds 40 bytes")});
}

}  // namespace
