/*
 * Walks values and plan in step, one Step per value: the bring readies the register, then the
 * store goes to $2006 or $2007. One forward index into pointings decides which, so these must be
 * in ascending order of position.
 */
#include "program_text.h"

static const char REG_CHAR[3] = {'a', 'x', 'y'};

// The line before the pointing at index i: the addresses of the $2007
// writes up to the next pointing.
static void spanLine(Assembler& out, const Writes& writes, size_t i) {
  const Pointing& p = writes.pointings[i];
  size_t end = i + 1 < writes.pointings.size() ? writes.pointings[i + 1].at : writes.values.size();
  // The two address bytes are values too and come off: a pointing at 0 with the next at 34 covers
  // 32 bytes, $2000-$201F from $2000.
  size_t length = end - p.at - 2;
  if (length <= 1) {
    out.parseLine(";$%04X", p.address);
  } else {
    out.parseLine(";$%04X-$%04X", p.address, p.address + (int)length - 1);
  }
}

void writeProgram(Assembler& out, const Writes& writes, const Program& program, bool spanLines) {
  out.runCalls = program.calls.data();
  out.runIndex = 0;
  size_t pointing = 0;
  const std::vector<Pointing>& at = writes.pointings;
  for (size_t p = 0; p < program.plan.size(); p++) {
    bool high = pointing < at.size() && at[pointing].at == p;
    // The high byte already moved pointing on, so its low byte is found through the entry before.
    bool address = high || (pointing > 0 && at[pointing - 1].at + 1 == p);
    if (high && spanLines) spanLine(out, writes, pointing);
    if (high) pointing++;
    uint8_t d = writes.values[p];
    Step step = program.plan[p];
    char c = REG_CHAR[step.reg];
    switch (step.bring) {
      case BRING_NONE:
        break;
      case BRING_INCREMENT:
        out.increment(c);
        break;
      case BRING_DECREMENT:
        out.decrement(c);
        break;
      case BRING_LOAD:
        out.load(c, d);
        break;
    }
    if (address) {
      out.storeAddress(c);
    } else {
      out.store(c, d);
    }
  }
  out.flushRun();
  out.drain();
}
