/*
 * Turns a planned program into instructions, prices them and prints them as assembly. codeOf walks
 * runs and plan together to fill the ops and spans, then costs the ops; codeText has writeCode
 * feed both to an Assembler and returns its text. Ops and spans are tied by order alone: writeCode
 * finds where each span begins by counting the stores to 0x2006 again, so the two lists must stay
 * in step.
 */
#include "code.h"

#include <algorithm>

Cost codeCost(const std::vector<Op>& ops) {
  Cost cost;
  for (const Op& op : ops) {
    switch (op.kind) {
      case Op::LOAD: cost = plus(cost, LOAD_COST); break;
      case Op::INCREMENT:
      case Op::DECREMENT: cost = plus(cost, STEP_COST); break;
      case Op::STORE: cost = plus(cost, STORE_COST); break;
      case Op::CALL: cost = plus(cost, callCost(op.count)); break;
    }
  }
  return cost;
}

int codeLevel(const Code& code) {
  int shortest = 0;
  for (const Op& op : code.ops)
    if (op.kind == Op::CALL && (shortest == 0 || op.count < shortest)) shortest = op.count;
  // A shortest call of 2 stores gives level 1; one of 8 would give 7, which is kept for code
  // without calls, so it is capped at 6.
  return shortest == 0 ? MAX_LEVEL : std::min(shortest - 1, MAX_LEVEL - 1);
}

Code codeOf(const Writes& writes, const Program& program) {
  Code code;
  code.fits = true;
  code.ops.reserve(program.plan.size() + program.plan.size() / 4);
  size_t p = 0, pointing = 0;
  for (size_t i = 0; i < program.runs.size(); i++) {
    const Run& run = program.runs[i];
    // p counts writes, not runs, so this is the step of the run's first write; its register serves
    // the whole run.
    Step step = program.plan[p];
    uint8_t reg = step.reg, value = run.value;
    if (step.bring == BRING_LOAD) code.ops.push_back({Op::LOAD, reg, value, 0, 0});
    if (step.bring == BRING_INCREMENT) code.ops.push_back({Op::INCREMENT, reg, value, 0, 0});
    if (step.bring == BRING_DECREMENT) code.ops.push_back({Op::DECREMENT, reg, value, 0, 0});
    if (run.toAddress) {
      // The high byte opens the span its pointing leads to.
      if (pointing < writes.pointings.size() && writes.pointings[pointing].at == p) {
        // The span ends at the next pointing or the last write, less the two address bytes:
        // pointings at writes 10 and 20 give a length of 8.
        size_t next = pointing + 1 < writes.pointings.size() ? writes.pointings[pointing + 1].at : writes.size();
        code.spans.push_back({writes.pointings[pointing].address, next - p - 2});
        pointing++;
      }
      code.ops.push_back({Op::STORE, reg, value, 1, 0x2006});
    } else {
      int64_t calls = program.calls[i], left = run.length;
      for (int64_t c = 0; c < calls; c++) {
        int k = callLength(run.length, calls, c);
        code.ops.push_back({Op::CALL, reg, value, (uint8_t)k, 0x2007});
        left -= k;
      }
      // What the calls leave is stored plainly: a run of 10 with one call of 8 ends in two stores.
      for (; left > 0; left--) code.ops.push_back({Op::STORE, reg, value, 1, 0x2007});
    }
    p += (size_t)run.length;
  }
  code.cost = codeCost(code.ops);
  code.fastest = code.cost;
  return code;
}

// Where each span's line goes: before the first write of its address, or
// before the bring that write needs.
static std::vector<bool> spanLines(const std::vector<Op>& ops) {
  std::vector<bool> opens(ops.size() + 1, false);
  int addressStores = 0;
  for (size_t i = 0; i < ops.size(); i++) {
    if (ops[i].kind != Op::STORE || ops[i].port != 0x2006) continue;
    // Address stores come in pairs, so only the first of each pair opens a span.
    if (addressStores++ % 2 != 0) continue;
    bool brought = i > 0 && ops[i - 1].kind != Op::STORE && ops[i - 1].kind != Op::CALL;
    opens[brought ? i - 1 : i] = true;
  }
  return opens;
}

void writeCode(Assembler& out, const Code& code, bool withSpans) {
  static const char REG[3] = {'a', 'x', 'y'};
  std::vector<bool> opens = withSpans ? spanLines(code.ops) : std::vector<bool>();
  // The code's calls are its own: no run of plain stores becomes one.
  out.useSubroutines = false;
  out.runCalls = nullptr;
  size_t span = 0;
  for (size_t i = 0; i < code.ops.size(); i++) {
    // withSpans must be tested first, since opens is empty without it.
    if (withSpans && opens[i] && span < code.spans.size()) {
      const Span& s = code.spans[span++];
      // A length of 0 would otherwise print an end below its start.
      if (s.length <= 1) {
        out.parseLine(";$%04X", s.address);
      } else {
        out.parseLine(";$%04X-$%04X", s.address, s.address + (int)s.length - 1);
      }
    }
    const Op& op = code.ops[i];
    char r = REG[op.reg];
    switch (op.kind) {
      case Op::LOAD: out.load(r, op.value); break;
      case Op::INCREMENT: out.increment(r); break;
      case Op::DECREMENT: out.decrement(r); break;
      case Op::CALL: out.call(r, op.value, op.count); break;
      case Op::STORE:
        if (op.port == 0x2006) {
          out.storeAddress(r);
        } else {
          out.store(r, op.value);
        }
        break;
    }
  }
  out.flushRun();
  out.drain();
}

std::string codeText(const Code& code, const std::string& prefix) {
  Assembler out;
  out.callPrefix = prefix;
  writeCode(out, code, true);
  return out.text;
}
