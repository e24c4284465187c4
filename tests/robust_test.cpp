// Bad and unusual input on the built binary: every run must end with the
// program's own message and status, never a crash, and never claim success
// when its output was lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "checker.h"
#include "run_binary.h"
#include "scratch.h"
#include "test_util.h"
#include "unroller.h"

namespace {

const std::string HELP_START = "kelvane V1.0\nusage: kelvane [options] infile\n";
const std::string NO_FILE = "could not open input file\n";
const std::string NO_READ = "could not read input file\n";

std::string notFound(const std::string& budget) { return "Could not find optimization <= " + budget + " cycles"; }

// Seven zero bytes: level 7 is the cheapest at 30 cycles, levels 1 to 6 fold
// them into one call (42), level 0 copies them (129).
const std::string SEVEN = ":00000000000000";
const std::string SEVEN_COPIED = "ldy #7\njsr copy\n.byte $00" + repeat(",$00", 6) + "\n" + report(0, 12, 129);
const std::string SEVEN_CALLED = "ldx #$00\njsr stx7  ;" + repeat("00 ", 7) + "\n" + report(1, 5, 42);

// A temporary file or directory, removed again when the test ends.
class TempPath {
 public:
  explicit TempPath(const std::string& content) {
    std::string name = tempTemplate("kelvane-robust");
    int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    for (size_t at = 0; at < content.size();) {
      ssize_t n = write(fd, content.data() + at, content.size() - at);
      if (n <= 0) throw std::runtime_error("write failed");
      at += (size_t)n;
    }
    close(fd);
    path_ = name;
  }
  TempPath() {
    std::string name = tempTemplate("kelvane-robust");
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name;
    directory_ = true;
  }
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  ~TempPath() { directory_ ? rmdir(path_.c_str()) : unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool directory_ = false;
};

class BadInput : public ::testing::TestWithParam<Case> {};

TEST_P(BadInput, AnsweredWithMessageAndStatus) { expectRun(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Hex, BadInput,
    ::testing::Values(Case{{":"}, report(7, 0, 0), 0}, Case{{"-O0", ":"}, "ldy #0\njsr copy\n" + report(0, 5, 24), 0},
                      // A lone trailing digit is dropped.
                      Case{{":0"}, report(7, 0, 0), 0, hexWarnings(":0")},
                      Case{{":abc"}, "ldx #$AB\nstx $2007 ;AB\n" + report(7, 5, 6), 0, hexWarnings(":abc")},
                      // Characters that are no hexadecimal digit count as 0.
                      Case{{":x1y2"}, "ldx #$01\nstx $2007 ;01\nldy #$02\nsty $2007 ;02\n" + report(7, 10, 12), 0, hexWarnings(":x1y2")},
                      Case{{": -"}, "ldx #$00\nstx $2007 ;00\n" + report(7, 5, 6), 0, hexWarnings(": -")},
                      Case{{":\xff\xfe"}, "ldx #$00\nstx $2007 ;00\n" + report(7, 5, 6), 0, hexWarnings(":\xff\xfe")},
                      Case{{"::::"}, "ldx #$00\nstx $2007 ;00\n" + report(7, 5, 6), 0, hexWarnings("::::")}));

INSTANTIATE_TEST_SUITE_P(
    Budgets, BadInput,
    ::testing::Values(Case{{"-Oc", "", SEVEN}, notFound("0"), 1, budgetWarning("", "-Oc") + notFoundCopy("0", 30)},
                      Case{{"-Oc", "-", SEVEN}, notFound("0"), 1, budgetWarning("-", "-Oc") + notFoundCopy("0", 30)},
                      Case{{"-Oc", "+7", SEVEN}, notFound("7"), 1, notFoundCopy("7", 30)},
                      Case{{"-Oc", "  12x", SEVEN}, notFound("12"), 1, notFoundCopy("12", 30)},
                      Case{{"-Oc", "29", SEVEN}, notFound("29"), 1, notFoundCopy("29", 30)},
                      Case{{"-Oc", "30", SEVEN},
                           "ldx #$00\n" + repeat("stx $2007 ;00\n", 7) + report(7, 23, 30), 0},
                      // Beyond 32 bits a budget saturates instead of wrapping.
                      Case{{"-Oc", "2147483647", SEVEN}, SEVEN_COPIED, 0, copyWarnings(7, false, INT32_MAX)},
                      Case{{"-Oc", "2147483648", SEVEN}, SEVEN_COPIED, 0, copyWarnings(7, false, INT32_MAX)},
                      Case{{"-Oc", "4294967296", SEVEN}, SEVEN_COPIED, 0, copyWarnings(7, false, INT32_MAX)},
                      Case{{"-Oc", "4294967325", SEVEN}, SEVEN_COPIED, 0, copyWarnings(7, false, INT32_MAX)},
                      Case{{"-Oc", "99999999999999999999999", SEVEN}, SEVEN_COPIED, 0, copyWarnings(7, false, INT32_MAX)},
                      Case{{"-Ocx", "2147483648", SEVEN}, SEVEN_CALLED, 0},
                      Case{{"-Oc", "-2147483648", SEVEN}, notFound("-2147483648"), 1, notFoundCopy("-2147483648", 30)},
                      Case{{"-Oc", "-2147483649", SEVEN}, notFound("-2147483648"), 1, notFoundCopy("-2147483648", 30)},
                      Case{{"-Oc", "-4294967295", SEVEN}, notFound("-2147483648"), 1, notFoundCopy("-2147483648", 30)},
                      Case{{"-Oc", "-99999999999999999999999", SEVEN}, notFound("-2147483648"), 1,
                           notFoundCopy("-2147483648", 30)}));

// Arguments of 10,000 characters.
INSTANTIATE_TEST_SUITE_P(
    LongArguments, BadInput,
    ::testing::Values(Case{{"-" + std::string(9999, 'q')},
                           "Unknown option: -" + std::string(9999, 'q') + "\nType kelvane -h for help\n", 1,
                           errorLine("Unknown option: -" + std::string(9999, 'q') + " (type kelvane -h for help)")},
                      Case{{"-R" + std::string(9997, 'a') + "q", ":00"}, "-R: unknown register 'q'", 1,
                           errorLine("-R: unknown register 'q' in '-R" + std::string(9997, 'a') +
                                     "q' (the registers are a, x and y)")},
                      Case{{"-R" + std::string(9998, 'y'), ":00"}, "ldy #$00\nsty $2007 ;00\n" + report(7, 5, 6), 0},
                      Case{{"-O2" + std::string(9997, 'z'), ":0000"},
                           "ldx #$00\nstx $2007 ;00\nstx $2007 ;00\n" + report(2, 8, 10), 0,
                           extraCharactersWarning("-O2" + std::string(9997, 'z'), "-O2")},
                      Case{{std::string(10000, 'f')}, NO_FILE, 1,
                           errorLine("could not open input file '" + std::string(10000, 'f') + "': File name too long")},
                      Case{{"-Oc", std::string(10000, '9'), ":00"}, "ldy #1\njsr copy\n.byte $00\n" + report(0, 6, 39), 0,
                           copyWarnings(1, false, INT32_MAX)},
                      Case{{"-Oc", "-" + std::string(9999, '9'), ":00"}, notFound("-2147483648"), 1,
                           notFoundCopy("-2147483648", 6)},
                      Case{{"-O0", ":" + std::string(9999, '0')}, TOO_LARGE, 1,
                           hexWarnings(":" + std::string(9999, '0')) + tooLargeCopy(4999)}));

// 10,000 hex digits (and an odd one over) of random case and value.
TEST(BadInput, LongHexArgument) {
  std::mt19937 rng(10000);
  std::string arg = ":";
  std::vector<uint8_t> bytes;
  const char digits[] = "0123456789ABCDEFabcdef";
  for (int i = 0; i < 5000; i++) {
    char high = digits[rng() % 22], low = digits[rng() % 22];
    arg += high;
    arg += low;
    auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    bytes.push_back((uint8_t)(value(high) * 16 + value(low)));
  }
  arg += '7';
  RunResult r = runKelvane({"-O3", arg});
  ASSERT_EQ(r.status, 0);
  Checked c = checkOutput(r.out);
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(c.bytes, bytes);
  EXPECT_EQ(c.level, 3);
  EXPECT_EQ(c.reportSize, c.size);
  EXPECT_EQ(c.reportCycles, c.cycles);
}

// -R with every byte that can stand in an argument and is no register letter
// (upper case included), alone and behind valid letters.
TEST(BadInput, EveryUnknownRegisterLetter) {
  for (int c = 1; c < 256; c++) {
    if (c == 'a' || c == 'x' || c == 'y') continue;
    std::string letter(1, (char)c);
    std::string message = "-R: unknown register '" + letter + "'";
    auto copy = [&](const std::string& arg) {
      return errorLine(message + " in '" + arg + "' (the registers are a, x and y)");
    };
    expectRun({{"-R" + letter, ":00"}, message, 1, copy("-R" + letter)});
    expectRun({{"-Rxa" + letter + "y", ":00"}, message, 1, copy("-Rxa" + letter + "y")});
  }
}

// -O with every byte after it: a digit 0 to 7 sets the level, c takes the
// next argument as a budget, anything else leaves the level as it was.
TEST(BadInput, EveryCharacterAfterO) {
  const std::string called = "ldx #$00\njsr stx2  ;00 00 \n";
  const std::string stored = "ldx #$00\nstx $2007 ;00\nstx $2007 ;00\n";
  for (int c = 1; c < 256; c++) {
    std::string arg = "-O" + std::string(1, (char)c);
    std::string out, err;
    if (c == '0') out = "ldy #2\njsr copy\n.byte $00,$00\n" + report(0, 7, 54), err = copyWarnings(2);
    else if (c == '1') out = called + report(1, 5, 22);
    else if (c >= '2' && c <= '7') out = stored + report(c - '0', 8, 10);
    else if (c == 'c') out = report(1, 0, 0);  // ":0000" is the budget 0, and there is no input
    else out = called + report(1, 5, 22);
    if (c == 'c') err = budgetWarning(":0000", "-Oc") + noInputWarning(":0000", "-Oc");
    else if (c < '0' || c > '7') err = noLevelWarning(arg);
    expectRun({{"-O1", arg, ":0000"}, out, 0, err});
  }
}

TEST(BadInput, Files) {
  TempPath empty("");
  TempPath directory;
  TempPath regular("\x01");
  auto copy = [](const std::string& what, const std::string& path, const std::string& why) {
    return errorLine("could not " + what + " input file '" + path + "': " + why);
  };
  const Case cases[] = {
      {{"no-such-directory/no-such-file"}, NO_FILE, 1,
       copy("open", "no-such-directory/no-such-file", "No such file or directory")},
      // A regular file used as a directory.
      {{regular.path() + "/x"}, NO_FILE, 1, copy("open", regular.path() + "/x", "Not a directory")},
      {{directory.path()}, NO_READ, 1, copy("read", directory.path(), "Is a directory")},
      {{"-O0", directory.path()}, NO_READ, 1, copy("read", directory.path(), "Is a directory")},
      {{empty.path()}, report(7, 0, 0), 0},
      {{"-O0", empty.path()}, "ldy #0\njsr copy\n" + report(0, 5, 24), 0},
      {{"-O1", "-Rx", empty.path()}, report(1, 0, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    expectRun(c);
  }
}

// 16 MiB of zeros: far over the copy loop's limit, and two million calls at
// level 1.
TEST(BadInput, SixteenMebibyteFile) {
  const int64_t n = 16 << 20;
  TempPath big(std::string((size_t)n, '\0'));
  expectRun({{"-O0", big.path()}, TOO_LARGE, 1, tooLargeCopy((size_t)n)});
  expectRun({{"-Oc", "100000000", big.path()}, TOO_LARGE, 1, tooLargeCopy((size_t)n)});


  RunResult r = runKelvane({"-O1", big.path()});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // One load, then calls of 8.
  EXPECT_EQ(tail(r.out), report(1, 2 + n / 8 * 3, 2 + n / 8 * 44));
  Checked c = checkOutput(r.out);
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(c.bytes, std::vector<uint8_t>((size_t)n, 0));
  EXPECT_EQ(c.size, c.reportSize);
  EXPECT_EQ(c.cycles, c.reportCycles);
}


// Input too large for memory, under a limit of 256 MiB: an endless one, and
// 16 MiB whose code (up to 23 bytes of text per byte) or budget search does
// not fit. A message and status 1, not the runtime's abort.
TEST(BadInput, OutOfMemory) {
#ifdef KELVANE_ADDRESS_SANITIZER
  GTEST_SKIP() << "RLIMIT_AS does not work under AddressSanitizer";
#endif
  // A 16 MiB input needs about 11 bytes per byte to plan: far beyond the
  // limit, while reading it still fits.
  const size_t limit = (size_t)96 << 20;
  TempPath big(std::string((size_t)16 << 20, '\x5a'));
  const std::vector<std::vector<std::string>> runs = {
      {"-O7", "/dev/zero"}, {"-O7", big.path()}, {"-Ocx", "1000000000", big.path()}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0] + " " + args.back());
    RunResult r = runKelvane(args, Stdout::CAPTURED, limit);
    EXPECT_EQ(r.out, "out of memory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, errorLine("out of memory: the plan needs more than the 96 MiB of address space that ulimit -v allows"));
  }
}

TEST(LostOutput, FailsWithMessageOnStandardError) {
  // A short report stays in the buffer until the end; a long one fails while
  // the code is still being written.
  const std::vector<std::vector<std::string>> runs = {{":00"}, {"-O3"}, {":" + std::string(20000, '0')}};
  for (Stdout stdoutTo : {Stdout::FULL, Stdout::CLOSED}) {
    for (const std::vector<std::string>& args : runs) {
      RunResult r = runKelvane(args, stdoutTo);
      EXPECT_EQ(r.status, 1) << args[0].substr(0, 8) << (stdoutTo == Stdout::CLOSED ? " closed" : " full");
      std::string warnings = args[0] == "-O3" ? noInputWarning("-O3") : "";
      EXPECT_EQ(r.err, warnings + "kelvane: could not write output\n");
    }
  }
  // Failures keep their own status.
  EXPECT_EQ(runKelvane({"-Rq", ":00"}, Stdout::FULL).status, 1);
  EXPECT_EQ(runKelvane({"-h"}, Stdout::FULL).status, 1);
}

// Random command lines from a fixed seed. Each argument is drawn together
// with what it does, so the outcome of most runs is known in advance; the
// rest (level search, copy limit) is checked against the generator.
class RandomCommandLine {
 public:
  RandomCommandLine() : rng_(20240605) {
    for (const std::string& content :
         {std::string(), std::string("\x10\x11\x11\x12"), std::string(255, '\x42'), std::string(256, '\x42'),
          randomBytes(300)}) {
      files_.push_back(std::make_unique<TempPath>(content));
    }
  }

  void runOnce() {
    args_.clear();
    lastWasName_ = false;
    scanFailure_.clear();
    level_ = 7;
    budget_ = -1;
    allowCopy_ = true;
    regs_ = "axy";
    bytes_.clear();
    warnings_.clear();
    failureCopy_.clear();
    expectedErr_.clear();
    lastBudgetOf_.clear();

    int options = (int)(rng_() % 5);
    for (int i = 0; i < options; i++) addOption();
    if (rng_() % 10 < 9) {
      addInput();
    } else if (rng_() % 4 == 0) {
      std::string option = rng_() % 2 ? "-Oc" : "-Ocx";
      add(option, "-Oc/-Ocx: number of cycles expected\n",
          errorLine("-Oc/-Ocx: number of cycles expected after '" + option + "'"));
    } else if (lastWasName_) {
      // Without an input of its own, a name in last place is the input, and
      // not ignored.
      if (!warnings_.empty() && warnings_.back().first == args_.size() - 1) warnings_.pop_back();
      if (args_.back() == ":FF") {
        bytes_ = {0xFF};
      } else if (scanFailure_.empty()) {
        scanFailure_ = NO_FILE;
        failureCopy_ = errorLine("could not open input file '" + args_.back() + "': No such file or directory");
      }
    } else if (!args_.empty()) {
      warn(noInputWarning(args_.back(), lastBudgetOf_));
    }
    if (args_.empty()) scanFailure_ = "help";
    RunResult r = runKelvane(args_);
    std::string shown;
    for (const std::string& a : args_) shown += " '" + a.substr(0, 40) + "'";
    SCOPED_TRACE("kelvane" + shown);
    ASSERT_EQ(r.signal, 0);
    for (const auto& w : warnings_) expectedErr_ += w.second;
    if (!scanFailure_.empty()) {
      EXPECT_EQ(r.err, expectedErr_ + failureCopy_);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(scanFailure_ == "help" ? r.out.substr(0, HELP_START.size()) : r.out,
                scanFailure_ == "help" ? HELP_START : scanFailure_);
      return;
    }
    checkGeneration(r);
  }

 private:
  std::string randomBytes(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += (char)(rng_() % 6 == 0 ? rng_() % 256 : 0x30 + rng_() % 4);
    return s;
  }

  // Appends one argument; the first failing one decides the run, with what
  // it prints on standard output and its copy on standard error.
  void add(const std::string& arg, const std::string& failure = "", const std::string& copy = "") {
    args_.push_back(arg);
    lastWasName_ = false;
    lastBudgetOf_.clear();
    if (scanFailure_.empty()) {
      scanFailure_ = failure;
      failureCopy_ = copy;
    }
  }

  // A warning about the argument just added, printed unless an earlier
  // argument ended the run.
  void warn(const std::string& text) {
    if (scanFailure_.empty()) warnings_.emplace_back(args_.size() - 1, text);
  }

  void addOption() {
    switch (rng_() % 12) {
      case 0:
      case 1:
      case 2:
      case 3: {
        // Valid levels, and the ones that are ignored.
        static const char* const tail[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "", "z", "12", "7x"};
        std::string t = tail[rng_() % 14];
        add("-O" + t);
        bool level = !t.empty() && t[0] >= '0' && t[0] <= '7';
        if (scanFailure_.empty() && level) level_ = t[0] - '0';
        if (!level) warn(noLevelWarning("-O" + t));
        if (level && t.size() > 1) warn(extraCharactersWarning("-O" + t, "-O" + t.substr(0, 1)));
        break;
      }
      case 4:
      case 5:
      case 6: {
        static const struct {
          const char* text;
          int64_t value;
          bool number;
        } special[] = {{"", 0, false},          {"-", 0, false},          {"+7", 7, true},
                       {"  12x", 12, true},     {"-1", -1, true},         {"2147483648", INT32_MAX, true},
                       {"-2147483649", INT32_MIN, true}, {"abc", 0, false}, {":00", 0, false},
                       {"-h", 0, false}};
        bool x = rng_() % 3 == 0;
        std::string text;
        int64_t value;
        bool number = true;
        if (rng_() % 4 == 0) {
          const auto& s = special[rng_() % 10];
          text = s.text;
          value = s.value;
          number = s.number;
        } else {
          value = (int64_t)(rng_() % 600) - 20;
          text = std::to_string(value);
        }
        std::string option = x ? "-Ocx" : "-Oc";
        add(option);
        add(text);
        if (!number) warn(budgetWarning(text, option));
        lastBudgetOf_ = option;
        if (scanFailure_.empty()) {
          budget_ = value;
          if (x) allowCopy_ = false;
        }
        break;
      }
      case 7:
      case 8:
      case 9: {
        std::string letters;
        int n = rng_() % 10 == 0 ? 0 : 1 + (int)(rng_() % 3);
        for (int i = 0; i < n; i++) letters += "axy"[rng_() % 3];
        std::string failure, copy;
        if (rng_() % 8 == 0) {
          char bad = "bqAX-1 z"[rng_() % 8];
          letters.insert(rng_() % (letters.size() + 1), 1, bad);
          failure = std::string("-R: unknown register '") + bad + "'";
          copy = errorLine(failure + " in '-R" + letters + "' (the registers are a, x and y)");
        } else if (letters.empty()) {
          failure = "-R: must specify at least one register\n";
          copy = errorLine("-R: must specify at least one register (a, x or y)");
        }
        add("-R" + letters, failure, copy);
        if (scanFailure_.empty()) regs_ = letters;
        break;
      }
      case 10:
        // Names that are not the last argument are ignored.
        add(rng_() % 2 ? "ignored-name" : ":FF");
        warn(ignoredWarning(args_.back()));
        lastWasName_ = true;
        break;
      default: {
        static const char* const unknown[] = {"-", "-q", "--", "-x7", "-r"};
        std::string u = unknown[rng_() % 5];
        if (rng_() % 20 == 0) add("-h", "help");
        else add(u, "Unknown option: " + u + "\nType kelvane -h for help\n",
                 errorLine("Unknown option: " + u + " (type kelvane -h for help)"));
        break;
      }
    }
  }

  void addInput() {
    unsigned kind = rng_() % 10;
    if (kind < 7) {
      // Hex digits of both cases, now and then something else, any length.
      size_t len = rng_() % 8 == 0 ? rng_() % 640 : rng_() % 40;
      std::string arg = ":";
      for (size_t i = 0; i < len; i++) {
        arg += rng_() % 16 == 0 ? "gZ :-x~"[rng_() % 7] : "0123456789ABCDEFabcdef"[rng_() % 22];
      }
      add(arg);
      std::string warnings = hexWarnings(arg);
      if (!warnings.empty()) warn(warnings);
      for (size_t i = 1; i + 1 < arg.size(); i += 2) bytes_.push_back((uint8_t)(digit(arg[i]) * 16 + digit(arg[i + 1])));
    } else if (kind < 9) {
      const TempPath& file = *files_[rng_() % files_.size()];
      add(file.path());
      std::FILE* f = std::fopen(file.path().c_str(), "rb");
      int c;
      while ((c = std::fgetc(f)) != EOF) bytes_.push_back((uint8_t)c);
      std::fclose(f);
    } else if (rng_() % 2) {
      add(directory_.path(), NO_READ, errorLine("could not read input file '" + directory_.path() + "': Is a directory"));
    } else {
      add(directory_.path() + "/missing", NO_FILE,
          errorLine("could not open input file '" + directory_.path() + "/missing': No such file or directory"));
    }
  }

  static int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  }

  int64_t cyclesAt(int level) {
    Unroller u;
    u.data = bytes_;
    for (int r = 0; r < 3; r++) u.useRegister[r] = regs_.find("axy"[r]) != std::string::npos;
    u.optLevel = level;
    u.run();
    return u.assembler.cycles;
  }

  void checkGeneration(const RunResult& r) {
    bool copyMode = regs_.find('a') != std::string::npos && regs_.find('y') != std::string::npos;
    int start = budget_ == -1 ? level_ : allowCopy_ ? 0 : 1;
    if (start == 0 && copyMode && bytes_.size() > (size_t)COPY_LIMIT) {
      EXPECT_EQ(r.out, TOO_LARGE);
      EXPECT_EQ(r.err, expectedErr_ + tooLargeCopy(bytes_.size()));
      EXPECT_EQ(r.status, 1);
      return;
    }
    if (r.status == 1) {
      // Only a budget below even the fastest level fails here.
      EXPECT_NE(budget_, -1);
      EXPECT_EQ(r.out, notFound(std::to_string(budget_)));
      EXPECT_GT(cyclesAt(7), budget_);
      EXPECT_EQ(r.err, expectedErr_ + notFoundCopy(std::to_string(budget_), cyclesAt(7)));
      return;
    }
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 200);
    Checked c = checkOutput(r.out);
    ASSERT_EQ(c.error, "");
    // A copy loop adds its warning about what the runtime's copy takes.
    int64_t budget = budget_ == -1 ? NO_COPY_BUDGET : budget_;
    std::string copy = c.copyLoop ? copyWarnings((int64_t)bytes_.size(), false, budget) : "";
    EXPECT_EQ(r.err, expectedErr_ + copy);
    EXPECT_EQ(c.bytes, bytes_);
    EXPECT_EQ(c.reportSize, c.size);
    EXPECT_EQ(c.reportCycles, c.cycles);
    for (int i = 0; i < 3; i++) {
      bool allowed = regs_.find("axy"[i]) != std::string::npos;
      EXPECT_TRUE(allowed || !(c.registersUsed & 1u << i)) << "axy"[i];
    }
    if (budget_ == -1) {
      EXPECT_EQ(c.level, level_);
      return;
    }
    // The first level within the budget, counting from where the search starts.
    EXPECT_LE(c.reportCycles, budget_);
    EXPECT_GE(c.level, start);
    for (int level = start; level < c.level; level++) EXPECT_GT(cyclesAt(level), budget_) << "level " << level;
  }

  std::mt19937 rng_;
  std::vector<std::unique_ptr<TempPath>> files_;
  TempPath directory_;
  std::vector<std::string> args_;
  bool lastWasName_ = false;
  std::string scanFailure_;  // the output the first failing argument prints
  int level_;
  int64_t budget_;
  bool allowCopy_;
  std::string regs_;
  std::vector<uint8_t> bytes_;
  // The warnings, each with the index of its argument, and the copy of the
  // failure on standard error.
  std::vector<std::pair<size_t, std::string>> warnings_;
  std::string failureCopy_;
  std::string expectedErr_;  // the warnings, once the command line is complete
  std::string lastBudgetOf_;  // the option whose budget is the last argument so far
};

TEST(RandomCommandLines, EndWithStatusAndCheckedOutput) {
  RandomCommandLine run;
  for (int i = 0; i < 2500 && !::testing::Test::HasFailure(); i++) run.runOnce();
}

}  // namespace

// Searches that run on several threads, under address-space limits too
// small for a second thread's stack, and one that leaves a frame split
// room for one thread alone: each prints what it prints with no limit,
// and leaves nothing beside its --output file.
TEST(BadInput, FewerThreadsWhenNoneCanStart) {
#ifdef KELVANE_ADDRESS_SANITIZER
  GTEST_SKIP() << "RLIMIT_AS does not work under AddressSanitizer";
#endif
  struct Run {
    std::vector<std::string> args;
    size_t limit;
  };
  std::string tiles;
  for (int i = 0; i < 4096; i++) tiles += (char)(i % 64 < 8 ? 0 : (i * 37 / 5) % 7);
  RunFolder f;
  f.write("tiles.bin", tiles);
  const std::vector<Run> runs = {
      {{"--address", "2000", "--from", ":0102030405", "--optimal", "-Ocx", "40", ":0103030505"}, (size_t)8 << 20},
      {{"--address", "2000", "--from", ":0102030405", "--optimal", "-Ocx", "40", ":0103030505"}, (size_t)14 << 20},
      {{"--address", "2000", "--from", ":0102030405", "--frame-cycles", "40", ":0103030505"}, (size_t)10 << 20},
      {{"--frame-cycles", "1721", "--address", "0000", "tiles.bin"}, (size_t)150 << 20}};
  for (const Run& run : runs) {
    std::string what = "limit " + std::to_string(run.limit >> 20) + " MiB:";
    for (const std::string& a : run.args) what += " " + a;
    RunResult free = f.run(run.args);
    ASSERT_EQ(free.status, 0) << what;
    std::vector<std::string> args = run.args;
    args.insert(args.begin(), {"--output", "up.s"});
    RunSetup setup;
    setup.directory = f.path();
    setup.memoryLimit = run.limit;
    RunResult limited = runKelvane(args, setup);
    EXPECT_EQ(limited.status, 0) << what << "\n" << limited.err;
    EXPECT_EQ(limited.signal, 0) << what;
    EXPECT_EQ(f.read("up.s"), free.out) << what;
    EXPECT_EQ(f.entries(), (std::set<std::string>{"tiles.bin", "up.s"})) << what;
  }
}
