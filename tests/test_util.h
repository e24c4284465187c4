// What the tests expect of kelvane's output, and the table of command lines
// the tests of the built binary are made of.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// The copy loop's limit, as kelvane prints it on standard output.
extern const std::string TOO_LARGE;

// kelvane's three report lines.
std::string report(int level, int64_t size, int64_t cycles);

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
