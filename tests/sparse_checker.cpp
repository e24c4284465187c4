/*
 * Replays a listing of 6502 code line by line and checks that its stores through $2006 and $2007
 * do what its comments claim, while adding up size and cycles. Each line goes to step, which keeps
 * the known register values and passes stores on to write, which follows the address latch and
 * fills vram. A span line opens a stretch of addresses that must then be pointed at once and
 * written in full before the next span line or the end. An empty string means success throughout,
 * and the first reason returned stops the run.
 */
#include "sparse_checker.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

using std::string_view;

// Outside the byte range, so a register never loaded cannot equal a value read from a comment.
const int UNKNOWN = -1;
const size_t PPU_SIZE = 0x4000;

// The index serves both as the place in reg and as the bit in registersUsed: a is bit 0, x bit 1,
// y bit 2.
int regIndex(char c) { return c == 'a' ? 0 : c == 'x' ? 1 : c == 'y' ? 2 : -1; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly `digits` upper-case hexadecimal digits; -1 for anything else.
int hexNumber(string_view s, size_t digits) {
  if (s.size() != digits) return -1;
  int n = 0;
  for (char c : s) {
    if (hexDigit(c) < 0) return -1;
    n = n * 16 + hexDigit(c);
  }
  return n;
}

bool startsWith(string_view s, string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Holds references to the caller's run and vram, so what was done before an error stays in both.
struct Machine {
  SparseRun& run;
  std::vector<uint8_t>& vram;
  int reg[3] = {UNKNOWN, UNKNOWN, UNKNOWN};
  int latch = -1;         // the high byte written, while the latch waits for the low one
  int address = -1;       // where $2007 writes next; -1 before any pointing
  bool pending = false;   // a span line whose address is not set yet
  size_t written = 0;     // into the last span

  void charge(int64_t size, int64_t cycles) { run.cost = plus(run.cost, {size, cycles}); }

  // The span before a new span line or the end: all of it written.
  std::string closeSpan() {
    // Tested before the count, since a span still pending has no writes and would otherwise be
    // reported as short.
    if (pending) return "a span line with no address set after it";
    if (!run.spans.empty() && written != run.spans.back().length)
      return "span $" + hex4(run.spans.back().address) + " has " + std::to_string(written) + " writes, not " +
             std::to_string(run.spans.back().length);
    return "";
  }

  static std::string hex4(int v) {
    char text[8];
    snprintf(text, sizeof text, "%04X", v);
    return text;
  }

  std::string spanLine(string_view s) {
    std::string why = closeSpan();
    if (!why.empty()) return why;
    Span span;
    size_t dash = s.find('-');
    // ";$2000-$2003" gives first 0x2000 and last 0x2003, a length of 4; without a dash last stays
    // first and the length is 1.
    int first = hexNumber(s.substr(2, dash == string_view::npos ? string_view::npos : dash - 2), 4);
    int last = first;
    if (dash != string_view::npos) {
      if (!startsWith(s.substr(dash), "-$")) return "malformed span line";
      last = hexNumber(s.substr(dash + 2), 4);
      // A malformed end is -1 and so is refused here too, with this message.
      if (last <= first) return "a span of two or more addresses from its end to its start";
    }
    if (first < 0 || last < 0) return "malformed span line";
    span.address = first;
    span.length = (size_t)(last - first + 1);
    run.spans.push_back(span);
    pending = true;
    written = 0;
    return "";
  }

  std::string write(int port, int value) {
    if (port == 0x2006) {
      if (latch < 0) {
        // With the high byte at most $3F, the address made from both bytes stays below PPU_SIZE.
        if (value > 0x3F) return "the high byte of an address past $3F";
        latch = value;
        return "";
      }
      // High byte first: $20 and then $05 point at $2005.
      address = latch << 8 | value;
      latch = -1;
      run.pointings++;
      if (!pending) return "an address set with no span line before it";
      if (address != run.spans.back().address) return "an address set at $" + hex4(address) + ", not at its span's start";
      pending = false;
      return "";
    }
    if (latch >= 0) return "a write to $2007 with the $2006 latch half written";
    if (address < 0 || pending) return "a write to $2007 before its span's address is set";
    // Getting here takes an address set after a span line, so spans is not empty.
    if (written >= run.spans.back().length) return "a write past the span's end";
    // Reached when a span such as $3FFF-$4000 carries the address over the end.
    if ((size_t)address >= PPU_SIZE) return "a write past $3FFF";
    run.writes.push_back(address);
    // The address moves on by one with each store, so a span needs only one pointing.
    vram[address++] = (uint8_t)value;
    written++;
    return "";
  }

  // One line of code; "" when it is well formed and does what it says.
  std::string step(string_view s, const std::string& prefix) {
    if (startsWith(s, ";$")) return spanLine(s);
    if (s.size() == 3 && (startsWith(s, "in") || startsWith(s, "de"))) {
      int r = regIndex(s[2]);
      // Refuses a, index 0, along with letters that name no register: the 6502 steps only x and y
      // this way.
      if (r < 1) return "no such step";
      if (reg[r] == UNKNOWN) return "a step of a register that holds nothing known";
      // Adding 255 modulo 256 steps down by one, so 0 becomes 255, and 255 stepped up becomes 0.
      reg[r] = (reg[r] + (s[0] == 'i' ? 1 : 255)) % 256;
      run.registersUsed |= 1u << r;
      charge(1, 2);
      return "";
    }
    if (s.size() == 8 && startsWith(s, "ld") && s.substr(3, 3) == " #$") {
      int r = regIndex(s[2]), v = hexNumber(s.substr(6), 2);
      if (r < 0 || v < 0) return "malformed load";
      reg[r] = v;
      run.registersUsed |= 1u << r;
      charge(2, 2);
      return "";
    }
    if (s.size() == 9 && startsWith(s, "st") && s.substr(3) == " $2006") {
      int r = regIndex(s[2]);
      if (r < 0) return "malformed store";
      if (reg[r] == UNKNOWN) return "a store to $2006 of a register that holds nothing known";
      run.registersUsed |= 1u << r;
      charge(3, 4);
      return write(0x2006, reg[r]);
    }
    if (s.size() == 13 && startsWith(s, "st") && s.substr(3, 8) == " $2007 ;") {
      int r = regIndex(s[2]), v = hexNumber(s.substr(11), 2);
      if (r < 0 || v < 0) return "malformed store";
      if (reg[r] != v) return "a store of a register that does not hold what its comment says";
      run.registersUsed |= 1u << r;
      charge(3, 4);
      return write(0x2007, v);
    }
    std::string call = "jsr " + prefix + "st";
    // The four further characters make rest[0] and rest[1] readable; a rest too short for the two
    // blanks and semicolon fails the comparison below.
    if (startsWith(s, call) && s.size() >= call.size() + 4) {
      string_view rest = s.substr(call.size());
      int r = regIndex(rest[0]), k = rest[1] - '0';
      if (r < 0 || k < 2 || k > 8 || rest.substr(2, 3) != "  ;") return "malformed call";
      string_view values = rest.substr(5);
      // Three characters for each store, two digits and a blank, the last one included: k of 3
      // needs nine, as in "41 41 41 ".
      if (values.size() != 3 * (size_t)k) return "a call whose comment does not list its stores";
      int v = hexNumber(values.substr(0, 2), 2);
      for (int i = 0; i < k; i++)
        if (values.substr(3 * i, 3) != values.substr(0, 3) || values[3 * i + 2] != ' ' || v < 0)
          return "a call whose comment is not k equal values";
      if (reg[r] != v) return "a call of a register that does not hold what its comment says";
      run.registersUsed |= 1u << r;
      run.shortestCall = run.shortestCall == 0 ? k : std::min(run.shortestCall, k);
      run.longestCall = std::max(run.longestCall, k);
      // The jsr and its rts take 6 cycles each and every store 4, so k of 3 costs 24; the 3 bytes
      // are the jsr alone.
      charge(3, 4 * k + 12);
      for (int i = 0; i < k; i++) {
        std::string why = write(0x2007, v);
        if (!why.empty()) return why;
      }
      return "";
    }
    return "not a line of the code";
  }
};

}  // namespace

SparseRun runSparseText(const std::string& text, const std::string& prefix, std::vector<uint8_t>& vram) {
  SparseRun run;
  // Bytes already in vram below PPU_SIZE are kept, and added ones are zero.
  vram.resize(PPU_SIZE);
  Machine m{run, vram};
  size_t start = 0;
  int line = 0;
  while (start < text.size()) {
    line++;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      run.error = "line " + std::to_string(line) + ": no newline at the end";
      return run;
    }
    std::string why = m.step(string_view(text).substr(start, end - start), prefix);
    if (!why.empty()) {
      run.error = "line " + std::to_string(line) + ": " + why;
      return run;
    }
    start = end + 1;
  }
  std::string why = m.closeSpan();
  // Catches a lone high byte stored after the last span was completed.
  if (why.empty() && m.latch >= 0) why = "the $2006 latch half written";
  if (!why.empty()) run.error = "at the end: " + why;
  return run;
}
