// The golden corpus: what the binary prints, byte for byte, with its exit
// status, on a few hundred command lines over the examples, made-up name
// tables and tiles, random bytes and short hex, at every level, within
// budgets, as routines, over frames, in batches and as sparse uploads.
//
// The oracle tests prove that a planner's figures are the best there are;
// they do not see which of several equally good codes it prints, and a
// change of a tie-break changes the output users have pasted into their
// projects. This holds every such choice as it was recorded.
//
// tests/golden/<group>.txt holds, for each case, its command line, the
// exit status, a hash of standard output and the report it ended with.
// To record them again after a change that means to alter the output, run
// the tests with KELVANE_GOLDEN=record; with KELVANE_GOLDEN=compare the
// cases that changed are listed with their old and new reports instead of
// failing one by one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"
#include "tiles.h"
#include "unroller.h"

namespace {

// A deterministic byte stream that is the same with every compiler and
// library (xorshift32).
struct Bytes {
  uint32_t state;
  explicit Bytes(uint32_t seed) : state(seed * 2654435761u + 1) {}
  uint8_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return (uint8_t)(state >> 24);
  }
};

std::vector<uint8_t> randomBytes(uint32_t seed, size_t n) {
  Bytes b(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& v : out) v = b.next();
  return out;
}

// Values in runs of one to six, from a few.
std::vector<uint8_t> runBytes(uint32_t seed, size_t n) {
  Bytes b(seed);
  std::vector<uint8_t> out;
  uint8_t few[4] = {0x00, 0x24, 0xFF, b.next()};
  while (out.size() < n) {
    uint8_t v = few[b.next() % 4];
    for (int k = 1 + b.next() % 6; k > 0 && out.size() < n; k--) out.push_back(v);
  }
  return out;
}

// Steps of one up and down, with now and then a jump.
std::vector<uint8_t> stepBytes(uint32_t seed, size_t n) {
  Bytes b(seed);
  std::vector<uint8_t> out;
  uint8_t v = b.next();
  while (out.size() < n) {
    uint8_t r = b.next();
    v = r < 16 ? b.next() : (uint8_t)(v + (r % 3) - 1);
    out.push_back(v);
  }
  return out;
}

// What is changed of a screen: every `every`-th byte on average, each to
// another byte of the screen.
std::vector<uint8_t> changed(std::vector<uint8_t> screen, uint32_t seed, int every) {
  Bytes b(seed);
  std::vector<uint8_t> old = screen;
  for (size_t i = 0; i < screen.size(); i++)
    if (b.next() % every == 0) screen[i] = old[(i * 7 + b.next()) % old.size()];
  return screen;
}

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::string s = readFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::string example(const std::string& name) { return std::string(KELVANE_SOURCE_DIR) + "/examples/" + name; }

// The files the cases read, written into the folder the binary runs in.
struct Inputs {
  std::map<std::string, std::vector<uint8_t>> files;

  Inputs() {
    std::vector<uint8_t> nametable = fileBytes(example("nametable.bin"));
    files["palette.bin"] = fileBytes(example("palette.bin"));
    files["nametable.bin"] = nametable;
    files["menu.bin"] = fileBytes(example("menu.bin"));
    files["nt448.bin"] = std::vector<uint8_t>(nametable.begin(), nametable.begin() + 448);
    for (uint32_t seed = 1; seed <= 3; seed++) files["nt" + std::to_string(seed) + ".bin"] = makeNameTable(seed);
    files["tiles64.bin"] = makeTiles(1, 64);
    files["tiles256.bin"] = makeTiles(2, 256);
    files["rand255.bin"] = randomBytes(1, 255);
    files["rand256.bin"] = randomBytes(2, 256);
    files["rand1k.bin"] = randomBytes(3, 1024);
    files["rand4k.bin"] = randomBytes(4, 4096);
    files["runs500.bin"] = runBytes(5, 500);
    files["steps300.bin"] = stepBytes(6, 300);
    // Sparse changes: a tenth of a made-up screen, and all but a few bytes.
    files["nt1_tenth.bin"] = changed(files["nt1.bin"], 7, 10);
    files["nt2_most.bin"] = changed(files["nt2.bin"], 8, 1);
    files["rand1k_some.bin"] = changed(files["rand1k.bin"], 9, 25);
  }

  void writeInto(const RunFolder& f) const {
    for (const auto& [name, bytes] : files) f.write(name, text(bytes));
    f.write("fade.txt", readFile(example("fade.txt")));
    f.write("ranges.txt",
            "; several ranges, and single ones\n"
            "box     2108 :3031     2128 :3233\n"
            "row     2040 :000102030405060708090A0B0C0D0E0F 2060 :0F0E0D0C0B0A09080706050403020100\n"
            "pal     3F00 palette.bin\n"
            "strip   2000 runs500.bin\n"
            "edge    3FF0 :0102030405060708090A0B0C0D0E0F10\n");
  }
};

const Inputs& inputs() {
  static Inputs in;
  return in;
}

// Short inputs that reach the corners of the rules: the register choice's
// worked examples, runs of every length around the calls', wrap-around
// steps, and bytes equal to and next to the address bytes of 2021 and
// 2462.
const std::vector<std::string> HEXES = {
    ":", ":00", ":000000", ":010203", ":0707080907", ":010201020102", ":05070602060705", ":030604030603",
    ":0102070201", ":FF00", ":00FF00FF", ":000000010203030303100F", ":" + std::string(18, '0') + "0101",
    ":" + std::string(32, '4') + "2", ":2120212021", ":62", ":2462246324612462", ":20202020212021",
    ":2b52183d824c709c3334fce2", ":3F3F0F0F3F00"};

// The files that every group takes, short to long.
const std::vector<std::string> FILES = {"palette.bin", "steps300.bin", "runs500.bin", "nt448.bin", "nametable.bin",
                                        "nt1.bin", "tiles64.bin", "rand255.bin", "rand256.bin", "rand1k.bin"};

std::vector<std::string> allInputs() {
  std::vector<std::string> all = HEXES;
  all.insert(all.end(), FILES.begin(), FILES.end());
  return all;
}

std::vector<uint8_t> bytesOf(const std::string& input) {
  if (input[0] != ':') return inputs().files.at(input);
  std::vector<uint8_t> out;
  for (size_t i = 1; i + 1 < input.size(); i += 2) out.push_back((uint8_t)std::stoi(input.substr(i, 2), nullptr, 16));
  return out;
}

// Budgets that fall where the searches differ: under the rule's fastest
// code (only an exact plan may fit), an eighth and a half of the way from
// it to the rule's -O1, and that in all. The rule's figures are fixed, so
// the budgets are too.
std::vector<int64_t> budgetsFor(const std::vector<uint8_t>& data) {
  Unroller u;
  u.data = data;
  u.optLevel = 7;
  int64_t fast = u.measure().cycles;
  u.optLevel = 1;
  int64_t slow = u.measure().cycles;
  int64_t floor = 4 * (int64_t)data.size();
  return {fast - (fast - floor) / 16, fast + (slow - fast) / 8, fast + (slow - fast) / 2, slow};
}

using Args = std::vector<std::string>;

std::vector<Args> plainCases() {
  std::vector<Args> cases;
  for (const std::string& in : allInputs())
    for (int level = 0; level <= 7; level++) cases.push_back({"-O" + std::to_string(level), in});
  for (const std::string& in : allInputs())
    for (const char* regs : {"-Ra", "-Rx", "-Ry", "-Rxy", "-Ray", "-Rax"})
      for (const char* level : {"-O0", "-O1", "-O4", "-O7"}) cases.push_back({regs, level, in});
  return cases;
}

std::vector<Args> optimalCases() {
  std::vector<Args> cases;
  for (const std::string& in : allInputs())
    for (const char* level : {"-O1", "-O2", "-O4", "-O6", "-O7"}) cases.push_back({"--optimal", level, in});
  for (const std::string& in : allInputs())
    for (const char* regs : {"-Ra", "-Rxy", "-Ray"}) {
      cases.push_back({"--optimal", regs, "-O7", in});
      cases.push_back({"--optimal", regs, "-O3", in});
    }
  cases.push_back({"--optimal", "-O7", "rand4k.bin"});
  cases.push_back({"--optimal", "-O1", "rand4k.bin"});
  cases.push_back({"--optimal", "-O7", "tiles256.bin"});
  return cases;
}

std::vector<Args> budgetCases() {
  std::vector<Args> cases;
  for (const std::string& in : allInputs()) {
    for (int64_t budget : budgetsFor(bytesOf(in))) {
      std::string b = std::to_string(budget);
      // -Oc starts at the copy loop, which refuses more than 255 bytes.
      for (const char* search : {"-Oc", "-Ocx"}) {
        if (search[3] == 0 && bytesOf(in).size() > 0xFF) continue;
        cases.push_back({search, b, in});
        cases.push_back({"--optimal", search, b, in});
      }
      cases.push_back({"--optimal", "-Rxy", "-Ocx", b, in});
    }
  }
  for (const char* in : {"rand4k.bin", "tiles256.bin"})
    for (int64_t budget : budgetsFor(bytesOf(in))) cases.push_back({"--optimal", "-Ocx", std::to_string(budget), in});
  return cases;
}

std::vector<Args> routineCases() {
  std::vector<Args> cases;
  for (const std::string& in : allInputs()) {
    cases.push_back({"--label", "up", in});
    cases.push_back({"--levels", in});
    cases.push_back({"--levels", "--optimal", "--label", "up", "--address", "2000", in});
    cases.push_back({"--prefix", "kv_", "-O2", in});
    bool small = bytesOf(in).size() <= 0xFF;
    for (const char* address : {"2000", "2021", "2462", small ? "3F00" : "3C21"})
      for (const char* level : {"-O1", "-O7"}) {
        cases.push_back({"--address", address, level, in});
        cases.push_back({"--optimal", "--address", address, "--label", "up", level, in});
      }
    for (int64_t budget : budgetsFor(bytesOf(in))) {
      std::string b = std::to_string(budget + 40);
      const char* search = small ? "-Oc" : "-Ocx";
      cases.push_back({"--address", "2021", "--label", "up", search, b, in});
      cases.push_back({"--optimal", "--address", "2021", "-Ocx", b, in});
      cases.push_back({"--optimal", "--address", "2462", "--label", "up", "-Rx", search, b, in});
    }
  }
  return cases;
}

std::vector<Args> frameCases() {
  std::vector<Args> cases;
  for (const std::string& in : HEXES) {
    if (in == ":") continue;
    for (const char* cycles : {"60", "90", "200"}) {
      cases.push_back({"--frame-cycles", cycles, "--address", "0000", in});
      cases.push_back({"--frame-cycles", cycles, "--address", "2021", "-Rx", "--label", "nt", in});
    }
  }
  for (const char* in : {"palette.bin", "steps300.bin", "runs500.bin", "nametable.bin", "nt2.bin", "tiles64.bin"})
    for (const char* cycles : {"300", "1000", "1721", "2250"}) {
      cases.push_back({"--frame-cycles", cycles, "--address", "2000", in});
      cases.push_back({"--frame-cycles", cycles, "--address", "2000", "-Ray", "--prefix", "kv_", in});
    }
  cases.push_back({"--frame-cycles", "2000", "--address", "2000", "rand1k.bin"});
  cases.push_back({"--frame-cycles", "1721", "--address", "0000", "tiles256.bin"});
  return cases;
}

std::vector<Args> batchCases() {
  std::vector<Args> cases;
  for (const char* level : {"-O1", "-O3", "-O7"}) {
    cases.push_back({"--batch", "fade.txt", "--address", "3F00", "--label", "fade", level});
    cases.push_back({"--batch", "ranges.txt", level});
  }
  cases.push_back({"--batch", "fade.txt", "--address", "3F00", "--optimal", "-Ocx", "250"});
  cases.push_back({"--batch", "fade.txt", "--address", "3F00", "--frame-cycles", "100"});
  cases.push_back({"--batch", "ranges.txt", "--optimal", "-Ocx", "3000"});
  cases.push_back({"--batch", "ranges.txt", "-Ocx", "3000", "--prefix", "kv_"});
  cases.push_back({"--batch", "ranges.txt", "--frame-cycles", "500"});
  return cases;
}

std::vector<Args> sparseCases() {
  std::vector<Args> cases;
  struct Change {
    const char* from;
    const char* to;
  };
  for (Change c : {Change{"nametable.bin", "menu.bin"}, Change{"menu.bin", "nametable.bin"},
                   Change{"nt1.bin", "nt1_tenth.bin"}, Change{"nt2.bin", "nt2_most.bin"},
                   Change{"rand1k.bin", "rand1k_some.bin"}}) {
    for (const char* level : {"-O1", "-O3", "-O7"})
      cases.push_back({"--address", "2000", "--from", c.from, "--label", "menu", level, c.to});
    cases.push_back({"--address", "2000", "--from", c.from, "-Rxy", c.to});
    cases.push_back({"--address", "2000", "--from", c.from, "--levels", c.to});
    cases.push_back({"--address", "2000", "--from", c.from, "-Oc", "1500", c.to});
    cases.push_back({"--address", "2000", "--from", c.from, "--frame-cycles", "1000", c.to});
    cases.push_back({"--address", "2000", "--from", c.from, "--frame-cycles", "400", "--label", "m", c.to});
  }
  for (const char* budget : {"560", "600", "700"})
    cases.push_back({"--address", "2000", "--from", "nametable.bin", "--optimal", "-Ocx", budget, "menu.bin"});
  cases.push_back({"--address", "2000", "--from", "nt1.bin", "--optimal", "-Ocx", "2000", "nt1_tenth.bin"});
  cases.push_back({"--address", "2400", "--from", ":0102030405060708", ":0103030505060709"});
  cases.push_back({"--address", "2000", "--from", ":00000000", "--optimal", "-Oc", "40", ":01000001"});
  // Ranges.
  cases.push_back({"--range", "2108=:3031", "--range", "2128=:3233", "--label", "box"});
  cases.push_back({"--range", "2021=:2120212021"});
  cases.push_back({"--range", "2021=:2120212021", "--optimal", "-Ocx", "40"});
  cases.push_back({"--range", "2000=:01020304", "--range", "2004=:0506", "-O1"});
  cases.push_back({"--range", "3F00=palette.bin", "--range", "2000=nt448.bin", "-O3"});
  cases.push_back({"--range", "3F00=palette.bin", "--range", "2000=nt448.bin", "--optimal", "-Ocx", "2270"});
  cases.push_back({"--range", "2000=runs500.bin", "-O2", "--label", "strip"});
  cases.push_back({"--range", "2000=rand256.bin", "--levels"});
  cases.push_back({"--range", "2108=:3031", "--range", "2128=:3233", "--frame-cycles", "40"});
  cases.push_back({"--range", "3F00=palette.bin", "--range", "2000=nt448.bin", "--frame-cycles", "1000"});
  cases.push_back({"--range", "2000=runs500.bin", "--range", "2400=steps300.bin", "--frame-cycles", "1721", "-Rxy"});
  return cases;
}

// One recorded answer: the exit status, a hash of standard output, and
// the report it ended with.
struct Answer {
  int status = -1;
  std::string hash;
  std::string report;
  bool operator==(const Answer& o) const { return status == o.status && hash == o.hash; }
};

std::string hashOf(const std::string& s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char out[17];
  snprintf(out, sizeof out, "%016llx", (unsigned long long)h);
  return out;
}

// The level, size and cycles of the last report, and how many frames it
// has, "-" where there is none.
std::string reportOf(const std::string& out) {
  int level = -1;
  long long size = -1, cycles = -1;
  size_t at = out.rfind(";-O");
  if (at == std::string::npos || sscanf(out.c_str() + at, ";-O%d\n;size:%lld\n;cycles:%lld", &level, &size, &cycles) != 3)
    return "-";
  size_t frames = 0;
  for (size_t p = out.find(";frame "); p != std::string::npos; p = out.find(";frame ", p + 1)) frames++;
  std::string r = "O" + std::to_string(level) + " " + std::to_string(size) + " " + std::to_string(cycles);
  return frames > 0 ? r + " frames " + std::to_string(frames) : r;
}

std::string keyOf(const Args& args) {
  std::string key;
  for (const std::string& a : args) key += (key.empty() ? "" : " ") + a;
  return key;
}

std::string corpusPath(const std::string& group) {
  return std::string(KELVANE_SOURCE_DIR) + "/tests/golden/" + group + ".txt";
}

// key -> answer, from lines "key<TAB>status<TAB>hash<TAB>report".
std::map<std::string, Answer> readCorpus(const std::string& path) {
  std::map<std::string, Answer> corpus;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, status;
    Answer a;
    if (!std::getline(fields, key, '\t') || !std::getline(fields, status, '\t') ||
        !std::getline(fields, a.hash, '\t') || !std::getline(fields, a.report))
      continue;
    a.status = std::stoi(status);
    corpus[key] = a;
  }
  return corpus;
}

void checkGroup(const std::string& group, const std::vector<Args>& cases) {
  const char* mode = getenv("KELVANE_GOLDEN");
  std::string how = mode ? mode : "check";
  RunFolder f("kelvane-golden");
  inputs().writeInto(f);
  std::map<std::string, Answer> corpus = readCorpus(corpusPath(group));
  std::ostringstream record;
  size_t changedCases = 0;
  std::set<std::string> seen;
  for (const Args& args : cases) {
    std::string key = keyOf(args);
    // Budgets of short inputs can coincide.
    if (!seen.insert(key).second) continue;
    RunResult r = f.run(args);
    ASSERT_EQ(r.signal, 0) << key;
    Answer now{r.status, hashOf(r.out), reportOf(r.out)};
    record << key << '\t' << now.status << '\t' << now.hash << '\t' << now.report << '\n';
    if (how == "record") continue;
    auto was = corpus.find(key);
    if (was == corpus.end()) {
      ADD_FAILURE() << "not in the corpus: kelvane " << key << " (record it with KELVANE_GOLDEN=record)";
      continue;
    }
    if (was->second == now) continue;
    changedCases++;
    if (how == "compare") {
      printf("changed: kelvane %s\n  was status %d, %s\n  now status %d, %s\n", key.c_str(), was->second.status,
             was->second.report.c_str(), now.status, now.report.c_str());
    } else {
      ADD_FAILURE() << "kelvane " << key << "\n  was status " << was->second.status << ", " << was->second.report
                    << "\n  now status " << now.status << ", " << now.report;
    }
  }
  if (how == "record") {
    std::ofstream(corpusPath(group)) << record.str();
  } else if (how == "compare") {
    printf("%s: %zu of %zu cases changed\n", group.c_str(), changedCases, cases.size());
  }
}

}  // namespace

TEST(Golden, Plain) { checkGroup("plain", plainCases()); }
TEST(Golden, Optimal) { checkGroup("optimal", optimalCases()); }
TEST(Golden, Budget) { checkGroup("budget", budgetCases()); }
TEST(Golden, Routine) { checkGroup("routine", routineCases()); }
TEST(Golden, Frames) { checkGroup("frames", frameCases()); }
TEST(Golden, Batch) { checkGroup("batch", batchCases()); }
TEST(Golden, Sparse) { checkGroup("sparse", sparseCases()); }
