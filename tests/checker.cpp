/*
 * Works out from the text of generated 6502 code which bytes it writes to $2007 and what it costs,
 * so that the generator's own counts can be held against a separate recount. The text is split
 * into lines, and a reader that tracks the contents of a, x and y walks them, filling one Checked
 * and stopping at the first error. checkCode takes bare code, checkOutput takes code followed by a
 * three-line report, and checkPass compares the recount with the expected bytes, costs, registers
 * and folding rules of a level.
 */
#include "checker.h"

#include <algorithm>
#include <string_view>

namespace {

using std::string_view;

// Lies outside 0 to 255, so no loaded value can be mistaken for it. hexByte also returns -1 on
// failure, which is why a register is tested for UNKNOWN before a comment is compared with it.
const int UNKNOWN = -1;

// The same order indexes value_, useRegister and the letters "axy", and numbers the bits of
// registersUsed, so they must change together.
int regIndex(char c) {
  switch (c) {
    case 'a': return 0;
    case 'x': return 1;
    case 'y': return 2;
    default: return -1;
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly two upper-case hexadecimal digits, as the generator writes them;
// -1 for anything else.
int hexByte(string_view s) {
  if (s.size() != 2) return -1;
  int high = hexDigit(s[0]), low = hexDigit(s[1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// A decimal number as printf's %d writes a non-negative value: no sign, no
// leading zero; -1 for anything else.
int64_t decimal(string_view s) {
  // Eighteen digits stay below 10^18, so the multiplication cannot overflow int64_t.
  if (s.empty() || s.size() > 18 || (s[0] == '0' && s.size() > 1)) return -1;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool startsWith(string_view s, string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Every line must end in a newline, the last one too.
bool splitLines(string_view text, std::vector<string_view>& lines, std::string& error) {
  // The pieces are views into text, which must outlive them. Empty text gives no lines and
  // succeeds.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == string_view::npos) {
      error = "line " + std::to_string(lines.size() + 1) + ": no newline at the end";
      return false;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// Serves for one read, since register contents and run state carry over from line to line and are
// not reset. Lines from count_ on are not part of the code.
class CodeReader {
 public:
  CodeReader(const std::vector<string_view>& lines, size_t count, Checked& c) : lines_(lines), count_(count), c_(c) {}

  void read() {
    // A decimal count without $ marks the copy loop; ldy #$05 is an ordinary load.
    if (count_ > 0 && startsWith(lines_[0], "ldy #") && !startsWith(lines_[0], "ldy #$")) {
      readCopyLoop();
      return;
    }
    for (size_t i = 0; i < count_ && c_.error.empty(); i++) readLine(i);
    c_.slowest = c_.cycles;
  }

 private:
  bool fail(size_t i, const std::string& why) {
    std::string shown(lines_[i].substr(0, 48));
    c_.error = "line " + std::to_string(i + 1) + ": " + why + ": \"" + shown + "\"";
    return false;
  }

  // No register has index -1, so the next store starts a new run of length 1, even with the same
  // register and value.
  void endPlainRun() { runRegister_ = -1; }

  bool readLine(size_t i) {
    string_view s = lines_[i];
    int r = s.size() >= 3 ? regIndex(s[2]) : -1;
    if (s.size() == 8 && startsWith(s, "ld") && r >= 0 && s.substr(3, 3) == " #$") {
      int v = hexByte(s.substr(6));
      if (v < 0) return fail(i, "load value is not two upper-case hexadecimal digits");
      value_[r] = v;
      c_.size += 2;
      c_.cycles += 2;
      c_.registersUsed |= 1u << r;
      endPlainRun();
      return true;
    }
    if (s.size() == 3 && (startsWith(s, "in") || startsWith(s, "de")) && r >= 1) {
      // The code may assume nothing about the registers on entry.
      if (value_[r] == UNKNOWN) return fail(i, "step of a register with unknown content");
      // Adding 255 modulo 256 is a decrement: 0 becomes 255, while an increment takes 255 to 0.
      value_[r] = (value_[r] + (s[0] == 'i' ? 1 : 255)) % 256;
      c_.size += 1;
      c_.cycles += 2;
      c_.registersUsed |= 1u << r;
      endPlainRun();
      return true;
    }
    if (s.size() == 13 && startsWith(s, "st") && r >= 0 && s.substr(3, 8) == " $2007 ;") {
      int v = hexByte(s.substr(11));
      if (v < 0) return fail(i, "store comment is not two upper-case hexadecimal digits");
      if (value_[r] == UNKNOWN) return fail(i, "store of a register with unknown content");
      if (v != value_[r]) return fail(i, "store comment differs from the register's value");
      c_.bytes.push_back((uint8_t)v);
      c_.size += 3;
      c_.cycles += 4;
      c_.registersUsed |= 1u << r;
      if (r == runRegister_ && v == runValue_) {
        runLength_++;
      } else {
        runRegister_ = r;
        runValue_ = v;
        runLength_ = 1;
      }
      c_.longestPlainRun = std::max(c_.longestPlainRun, runLength_);
      return true;
    }
    if (startsWith(s, "jsr st") && s.size() >= 8 && regIndex(s[6]) >= 0 && s[7] >= '2' && s[7] <= '8') {
      r = regIndex(s[6]);
      int k = s[7] - '0';
      // Eleven characters precede the values and each value takes three with its blank, so k = 2
      // needs 17. This check also keeps the indexing below in range.
      if (s.size() != 11 + 3 * (size_t)k || s.substr(8, 3) != "  ;") return fail(i, "malformed call line");
      if (value_[r] == UNKNOWN) return fail(i, "call with a register of unknown content");
      for (int j = 0; j < k; j++) {
        if (hexByte(s.substr(11 + 3 * j, 2)) != value_[r] || s[13 + 3 * j] != ' ') {
          return fail(i, "call comment does not list the register's value " + std::to_string(k) + " times");
        }
      }
      c_.bytes.insert(c_.bytes.end(), (size_t)k, (uint8_t)value_[r]);
      c_.size += 3;
      // Four cycles for each store, six for jsr and six for rts: k = 3 gives 24.
      c_.cycles += 4 * k + 12;
      c_.registersUsed |= 1u << r;
      c_.shortestCall = c_.shortestCall == 0 ? k : std::min(c_.shortestCall, k);
      endPlainRun();
      return true;
    }
    return fail(i, "not a line the generator emits");
  }

  // The whole code is the copy loop: the count, the call, and the bytes as
  // a table in reverse order (no table line for no bytes).
  void readCopyLoop() {
    int64_t n = decimal(lines_[0].substr(5));
    if (n < 0 || n > 255) {
      fail(0, "copy count is not a decimal 0 to 255");
      return;
    }
    if (count_ < 2 || lines_[1] != "jsr copy") {
      // fail quotes line i, so a line that the code does not have needs its error set directly.
      if (count_ < 2) c_.error = "line 2: copy loop ends after its count";
      else fail(1, "copy count not followed by jsr copy");
      return;
    }
    size_t expectedLines = n > 0 ? 3 : 2;
    if (n > 0) {
      if (count_ < 3 || !startsWith(lines_[2], ".byte ")) {
        if (count_ < 3) c_.error = "line 3: copy loop without its table";
        else fail(2, "copy call not followed by its table");
        return;
      }
      string_view t = lines_[2].substr(6);
      std::vector<uint8_t> table;
      // Entries start four characters apart: $01,$00 ends at 4 + 3 = 7 characters. A trailing
      // comma leads to an empty entry, which fails.
      for (size_t at = 0;; at += 4) {
        int v = t.size() >= at + 3 && t[at] == '$' ? hexByte(t.substr(at + 1, 2)) : -1;
        if (v < 0) {
          fail(2, "table entry is not $ and two upper-case hexadecimal digits");
          return;
        }
        table.push_back((uint8_t)v);
        if (t.size() == at + 3) break;
        if (t[at + 3] != ',') {
          fail(2, "table entries not separated by single commas");
          return;
        }
      }
      if ((int64_t)table.size() != n) {
        fail(2, "table holds " + std::to_string(table.size()) + " bytes, the count says " + std::to_string(n));
        return;
      }
      // The table $01,$00,$00 stands for the bytes 00 00 01.
      c_.bytes.assign(table.rbegin(), table.rend());
    }
    if (count_ > expectedLines) {
      fail(expectedLines, "code after the copy loop");
      return;
    }
    c_.copyLoop = true;
    c_.registersUsed = 1u << 0 | 1u << 2;
    c_.size = 2 + 3 + n;
    // checkPass compares this figure when optimal is false and slowest when it is true; one byte
    // gives 39 and 58.
    c_.cycles = 2 + 3 + 15 * n + 19;
    // ldy, jsr, beq taken and rts; else the loop's 14 a byte, 43 around
    // it and at most a cycle a byte for the table beyond the jsr's page.
    c_.slowest = n == 0 ? 2 + 6 + 3 + 6 : 14 * n + 43 + n;
  }

  const std::vector<string_view>& lines_;
  size_t count_;
  Checked& c_;
  int value_[3] = {UNKNOWN, UNKNOWN, UNKNOWN};
  int runRegister_ = -1;
  int runValue_ = 0;
  int runLength_ = 0;
};

}  // namespace

Checked checkCode(const std::string& text) {
  Checked c;
  std::vector<string_view> lines;
  if (splitLines(text, lines, c.error)) CodeReader(lines, lines.size(), c).read();
  return c;
}

Checked checkOutput(const std::string& out) {
  Checked c;
  std::vector<string_view> lines;
  if (!splitLines(out, lines, c.error)) return c;
  size_t n = lines.size();
  if (n < 3) {
    c.error = "no report: " + std::to_string(n) + " lines";
    return c;
  }
  string_view level = lines[n - 3], size = lines[n - 2], cycles = lines[n - 1];
  if (level.size() != 4 || !startsWith(level, ";-O") || level[3] < '0' || level[3] > '7') {
    c.error = "line " + std::to_string(n - 2) + ": not a level report";
    return c;
  }
  c.level = level[3] - '0';
  c.reportSize = startsWith(size, ";size:") ? decimal(size.substr(6)) : -1;
  c.reportCycles = startsWith(cycles, ";cycles:") ? decimal(cycles.substr(8)) : -1;
  if (c.reportSize < 0 || c.reportCycles < 0) {
    c.error = "line " + std::to_string(c.reportSize < 0 ? n - 1 : n) + ": not a size or cycles report";
    return c;
  }
  // Only the lines before the report are read; comparing the recount with the reported figures is
  // left to the caller.
  CodeReader(lines, n - 3, c).read();
  return c;
}

// Returns an empty string when everything holds, else the first mismatch found. Counts mean
// nothing unless the whole text was read, so a reading error is returned before any comparison.
std::string checkPass(const std::vector<uint8_t>& data, const bool useRegister[3], int level,
                      const std::string& text, int64_t size, int64_t cycles, bool optimal) {
  Checked c = checkCode(text);
  if (!c.error.empty()) return c.error;
  if (c.bytes != data) {
    // If one sequence is a prefix of the other, at stops at the shorter length: 3 bytes for 5
    // differ at byte 3.
    size_t at = 0;
    while (at < c.bytes.size() && at < data.size() && c.bytes[at] == data[at]) at++;
    return "writes " + std::to_string(c.bytes.size()) + " bytes for " + std::to_string(data.size()) +
           ", first difference at byte " + std::to_string(at);
  }
  int64_t recounted = optimal ? c.slowest : c.cycles;
  if (c.size != size || recounted != cycles) {
    return "counted size " + std::to_string(size) + " cycles " + std::to_string(cycles) + ", recount gives " +
           std::to_string(c.size) + " and " + std::to_string(recounted);
  }
  for (int r = 0; r < 3; r++) {
    if (!useRegister[r] && (c.registersUsed & 1u << r)) return std::string("uses register ") + "axy"[r];
  }
  // Level 0 uses the copy loop only when both a and y are allowed; otherwise it folds runs from 2
  // upwards.
  bool copyMode = level == 0 && useRegister[0] && useRegister[2];
  if (c.copyLoop != copyMode) return copyMode ? "level 0 without the copy loop" : "copy loop outside level 0";
  if (copyMode) return "";
  // Shortest run that becomes a call; 0 where calls are off.
  int minRun = level == 0 ? 2 : level >= 1 && level <= 6 ? level + 1 : 0;
  // Level 3 gives 4 here, and level 7 gives 0, where plain runs may have any length.
  if (minRun == 0) return c.shortestCall == 0 ? "" : "call at a level without calls";
  if (c.shortestCall != 0 && c.shortestCall < minRun) return "call shorter than the level allows";
  // What is left after calls of eight counts as a run of its own: 10 equal stores at level 2 leave
  // 2 after the call, below the minimum of 3.
  if (c.longestPlainRun >= minRun) return "run of " + std::to_string(c.longestPlainRun) + " plain stores not folded";
  return "";
}
