#include "test_util.h"

#include <gtest/gtest.h>

#include "run_binary.h"

const std::string TOO_LARGE =
    "input data too large for -O0 (>255 bytes)\n"
    "Use -O1 to -O7; Or use -Ocx instead of -Oc\n";

std::string warningLine(const std::string& text) { return "kelvane: warning: " + text + "\n"; }

std::string errorLine(const std::string& text) { return "kelvane: " + text + "\n"; }

std::string ignoredWarning(const std::string& arg) {
  return warningLine("'" + arg + "' is ignored: only the last argument is the input");
}

std::string noLevelWarning(const std::string& arg) {
  return warningLine("'" + arg + "': no level 0 to 7 after -O; the option is ignored");
}

std::string extraCharactersWarning(const std::string& arg, const std::string& option) {
  bool budget = option.compare(0, 3, "-Oc") == 0;
  return warningLine("'" + arg + "': the characters after " + option + " are ignored" +
                     (budget ? "; its budget is the next argument" : ""));
}

std::string budgetWarning(const std::string& budget, const std::string& option) {
  return warningLine("budget '" + budget + "' of " + option + " is not a number; read as 0");
}

std::string noInputWarning(const std::string& last, const std::string& budgetOf) {
  return warningLine("no input: the last argument, '" + last + "', is " +
                     (budgetOf.empty() ? "an option" : "the budget of " + budgetOf) + ", so the code is empty");
}

std::string tooLargeCopy(size_t n) {
  return errorLine("input data too large for -O0 (" + std::to_string(n) + " bytes, at most 255)") +
         errorLine("Use -O1 to -O7; Or use -Ocx instead of -Oc");
}

std::string notFoundCopy(const std::string& budget, int64_t fastest) {
  return errorLine("Could not find optimization <= " + budget + " cycles (the fastest, -O7, takes " +
                   std::to_string(fastest) + ")");
}

std::string report(int level, int64_t size, int64_t cycles) {
  return ";-O" + std::to_string(level) + "\n;size:" + std::to_string(size) + "\n;cycles:" +
         std::to_string(cycles) + "\n";
}

std::string tail(const std::string& out) {
  size_t at = out.rfind(";-O");
  return at == std::string::npos ? out : out.substr(at);
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << "kelvane";
  for (const std::string& a : c.args) *os << " '" << (a.size() > 24 ? a.substr(0, 24) + "..." : a) << "'";
}

void expectRun(const Case& c) {
  RunResult r = runKelvane(c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, c.err);
}
