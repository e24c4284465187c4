// Drives the generator in-process with arbitrary bytes and settings and
// holds every pass against the output checker.
//
// Input layout: byte 0 picks the level, byte 1 the register set (and, in its
// top bit, exact plans for inputs up to 256 bytes); byte 2 the
// level, the register set and the data (all or all but the last byte) of a
// pass run before it on the same Unroller; the rest is the data.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "checker.h"
#include "unroller.h"

namespace {

// Anything outside 0 to 7 must act as level 7, the extremes included.
const int ODD_LEVELS[8] = {-1, 8, 9, 100, -100, INT_MAX, INT_MIN, REG_UNKNOWN};

int levelFrom(uint8_t b) { return b < 224 ? b % 8 : ODD_LEVELS[b % 8]; }

void setRegisters(Unroller& u, uint8_t b) {
  int set = b % 7 + 1;  // never empty: the front end refuses that
  for (int r = 0; r < 3; r++) u.useRegister[r] = (set >> r & 1) != 0;
}

void runAndCheck(Unroller& u, int level) {
  u.optLevel = level;
  if (!u.run()) {
    // Only the copy loop refuses, only beyond its limit, and then emits
    // nothing.
    if (level == 0 && u.useRegister[0] && u.useRegister[2] && u.data.size() > (size_t)COPY_LIMIT &&
        u.assembler.text.empty() && u.assembler.size == 0 && u.assembler.cycles == 0) {
      return;
    }
    fprintf(stderr, "level %d, %zu bytes: refused\n", level, u.data.size());
    abort();
  }
  std::string problem =
      checkPass(u.data, u.useRegister, level, u.assembler.text, u.assembler.size, u.assembler.cycles, u.optimal);
  if (!problem.empty()) {
    fprintf(stderr, "level %d, registers %c%c%c, %zu bytes: %s\n", level, u.useRegister[0] ? 'a' : '-',
            u.useRegister[1] ? 'x' : '-', u.useRegister[2] ? 'y' : '-', u.data.size(), problem.c_str());
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  if (n < 3) return 0;
  // A pass must not depend on the one before it: the budget search reuses
  // the Unroller, and nothing it kept may outlive a change of settings or
  // data.
  Unroller u;
  setRegisters(u, bytes[2] & 127);
  u.data.assign(bytes + 3, bytes + n - (n > 3 && bytes[2] & 128 ? 1 : 0));
  int before = (bytes[2] & 127) / 7 % 9;
  runAndCheck(u, before);

  setRegisters(u, bytes[1]);
  u.data.assign(bytes + 3, bytes + n);
  // Exact plans take far longer per byte: only on short inputs, so that
  // the run still tries many.
  u.optimal = (bytes[1] & 128) != 0 && u.data.size() <= 256;
  int level = levelFrom(bytes[0]);
  runAndCheck(u, level);
  return 0;
}
