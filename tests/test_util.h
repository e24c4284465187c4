// What the tests expect of kelvane's output, and the table of command lines
// the tests of the built binary are made of.
#pragma once

// Set where AddressSanitizer is on: an address-space limit cannot hold
// there, as it reserves terabytes of shadow memory up front.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVANE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KELVANE_ADDRESS_SANITIZER 1
#endif

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// n bytes for frame splits to cut: random (kind 0), a few values in runs
// (1), or steps of one up and down from a random start (2).
std::vector<uint8_t> framingBytes(std::mt19937& rng, size_t n, int kind);

// The copy loop's limit, as kelvane prints it on standard output.
extern const std::string TOO_LARGE;

// What kelvane writes on standard error: warnings about command lines that
// most likely do not say what was meant, and copies of the errors it prints
// on standard output (when that is no terminal), each with what else helps.
std::string warningLine(const std::string& text);
std::string errorLine(const std::string& text);
// A name or hex input that is not the last argument.
std::string ignoredWarning(const std::string& arg);
// -O followed by no level, or a level, -Oc or -Ocx followed by more.
std::string noLevelWarning(const std::string& arg);
std::string extraCharactersWarning(const std::string& arg, const std::string& option);
// A budget of option (-Oc or -Ocx) with no digit to read.
std::string budgetWarning(const std::string& budget, const std::string& option);
// An address of fewer than four digits, after source ("--address: "), read
// as the value given.
std::string shortAddressWarning(const std::string& source, const std::string& text, int address);
// No input: the last argument is an option, or the budget of budgetOf.
std::string noInputWarning(const std::string& last, const std::string& budgetOf = "");
// The copies of TOO_LARGE for n bytes, and of the failed budget search.
std::string tooLargeCopy(size_t n);
std::string notFoundCopy(const std::string& budget, int64_t fastest);

// The warnings for the copy loop over n bytes without --optimal, when the
// runtime's copy can take longer than the report's 15n + 24 cycles (so
// none for no bytes): its range, from the fewest (14n + 43, the table on
// the page of the jsr's last byte) to the most (15n + 43, all of it
// beyond), against the report; with a budget (of a search that chose the
// loop, NO_BUDGET for none), whether the most keeps to it. A routine
// (--label) adds its call's 12 cycles to all of them; `before` goes before
// each line's text (--levels: "-O0: ").
constexpr int64_t NO_COPY_BUDGET = INT64_MIN;
std::string copyWarnings(int64_t n, bool routine = false, int64_t budget = NO_COPY_BUDGET,
                         const std::string& before = "");

// The warnings for a hex argument that is read other than it looks: the
// first pair with a character that is no hexadecimal digit (each counting
// as 0) and how many more there are, an odd digit left over at the end, and
// then the bytes it gives. Empty for well-formed hex.
std::string hexWarnings(const std::string& arg);

// kelvane's three report lines.
std::string report(int level, int64_t size, int64_t cycles);

// The count and table that follow the routines of a frame split or a
// batch: name_count = n, the label name_table, the routines as .word lines
// of eight, then the line that says the report leaves the table out.
std::string tableLines(const std::string& name, const std::vector<std::string>& routines);

// The report lines alone, without the code before them.
std::string tail(const std::string& out);

// s, n times over.
std::string repeat(const std::string& s, int n);

// A command line and everything it must answer.
struct Case {
  std::vector<std::string> args;
  std::string out;  // standard output, byte for byte
  int status;
  std::string err = "";  // standard error, byte for byte
};

// The command line, each argument quoted and long ones cut short, as test
// names show it.
void PrintTo(const Case& c, std::ostream* os);

// Runs the binary on c.args and checks all it answered.
void expectRun(const Case& c);

// A batch run: the batch file's text, the options after --batch FILE, and
// what the run must answer.
struct BatchCase {
  std::string text;
  std::vector<std::string> args;
  std::string out;
  int status;
  std::string err = "";
};

// The start of the batch file, its control characters shown, and the
// options.
void PrintTo(const BatchCase& c, std::ostream* os);

class RunFolder;
// Writes c.text to the file list in f, runs --batch list with c.args there
// and checks all it answered.
void expectBatch(const RunFolder& f, const std::string& list, const BatchCase& c);
