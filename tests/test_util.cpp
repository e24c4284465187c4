#include "test_util.h"

#include <gtest/gtest.h>

#include "run_binary.h"

const std::string TOO_LARGE =
    "input data too large for -O0 (>255 bytes)\n"
    "Use -O1 to -O7; Or use -Ocx instead of -Oc\n";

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
