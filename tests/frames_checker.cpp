/*
 * Reads the assembly text of an upload cut into frame routines back into data, recounts its cost
 * and compares it with the input and with the figures the text itself gives. checkFrames comes
 * first and fills a CheckedFrames from the text; checkFrameUpload then judges that result against
 * the bytes, address, budget and registers asked for. A parse error travels in the result's error
 * field, so the second call returns it before looking at anything else, and an empty string means
 * all agreed. Apart from these two, plainFrameCodes plans the prefixes of one input directly,
 * giving tests a plain reference for costs.
 */
#include "frames_checker.h"

#include "writes.h"

#include <algorithm>
#include <sstream>

#include "budget.h"
#include "checker.h"
#include "fold.h"

namespace {

// A last line without its newline is an error and is left out of the result. Empty text gives no
// lines and no error, so the caller has to test the count.
std::vector<std::string> linesOf(const std::string& out, std::string& error) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) {
      error = "no newline at the end";
      return lines;
    }
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Matches an immediate load by its exact width: "ldx #$11" is 8 characters, which leaves room for
// two hex digits, though they are not tested here.
bool isLoad(const std::string& s) { return s.size() == 8 && s.compare(0, 2, "ld") == 0 && s.compare(3, 3, " #$") == 0; }
bool isAddressStore(const std::string& s) { return s.size() == 9 && s[0] == 's' && s[1] == 't' && s.substr(3) == " $2006"; }

// Takes upper-case digits only, and gives -1 for anything else, the same value readChunk uses for
// a register of unknown content.
int hexValue(const std::string& s) {
  int v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// One routine, from its label to its ";frame" line. The two stores to
// $2006 are taken out and counted here, each of the register the loads
// and steps before it set; those stay in the code, so the code reader
// follows the registers that keep the address's bytes.
std::string readChunk(const std::vector<std::string>& lines, size_t& at, const std::string& label, size_t index,
                      CheckedChunk& chunk) {
  if (at >= lines.size() || lines[at] != label + ":") return "frame " + std::to_string(index) + ": no " + label + ":";
  at++;
  std::string code;
  // The values written to $2006, in the order written, and what a, x and y hold; -1 is unknown.
  int address[2] = {-1, -1};
  int value[3] = {-1, -1, -1};
  int stores = 0;
  int64_t extraSize = 0, extraCycles = 0;
  for (; at < lines.size() && lines[at] != "rts"; at++) {
    const std::string& s = lines[at];
    // The third letter names the register in loads, stores and steps alike, as in ldx, stx and
    // inx; any other letter gives -1.
    int r = s.size() > 2 ? (s[2] == 'a' ? 0 : s[2] == 'x' ? 1 : s[2] == 'y' ? 2 : -1) : -1;
    if (stores < 2 && isAddressStore(s) && r >= 0) {
      if (value[r] < 0) return label + ": $2006 written from a register of unknown content";
      address[stores++] = value[r];
      extraSize += 3;
      extraCycles += 4;
      chunk.registersUsed |= 1u << r;
      continue;
    }
    // Steps exist for x and y only, hence r > 0.
    bool step = s.size() == 3 && r > 0 && (s.compare(0, 2, "in") == 0 || s.compare(0, 2, "de") == 0);
    // Until both address stores are seen only loads and steps may stand here, so a data store
    // cannot come before the address is complete.
    if (stores < 2 && !isLoad(s) && !step) return label + ": \"" + s + "\" before the PPU address is set";
    if (isLoad(s) && r >= 0) value[r] = hexValue(s.substr(6));
    // Adding 255 and masking is a decrement that wraps: $00 becomes $FF. A step from an unknown
    // value leaves it unknown.
    if (step && value[r] >= 0) value[r] = (value[r] + (s[0] == 'i' ? 1 : 255)) & 255;
    code += s + "\n";
  }
  if (at >= lines.size()) return label + ": no rts";
  at++;
  if (stores < 2) return label + ": the PPU address is not set";
  // The first store is the high byte: $21 then $08 gives $2108.
  chunk.address = address[0] << 8 | address[1];
  Checked c = checkCode(code);
  if (!c.error.empty()) return label + ": " + c.error;
  chunk.bytes = c.bytes;
  // checkCode never saw the two address stores, so their 6 bytes and 8 cycles are added back here.
  // The size takes in the rts but not the caller's jsr, while the cycles take in both.
  chunk.size = c.size + extraSize + 1;          // the rts
  chunk.cycles = c.cycles + extraCycles + 12;  // jsr and rts
  chunk.shortestCall = c.shortestCall;
  chunk.registersUsed |= c.registersUsed;
  std::istringstream line(at < lines.size() ? lines[at] : "");
  std::string frame, number, size, cycles;
  line >> frame >> number >> size >> cycles;
  std::string want = ";frame " + std::to_string(index) + " size:";
  if (at >= lines.size() || lines[at].compare(0, want.size(), want) != 0 || cycles.compare(0, 7, "cycles:") != 0) {
    return label + ": not followed by its \";frame " + std::to_string(index) + "\" line";
  }
  // The figure follows its colon without a space, as in "size:20", so the 5 characters of "size:"
  // are cut off, and below the 7 of "cycles:".
  chunk.lineSize = std::stoll(size.substr(5));
  chunk.lineCycles = std::stoll(cycles.substr(7));
  at++;
  return "";
}

bool isNumber(const std::string& s) {
  // At most nine digits, so the conversions that follow cannot overflow.
  return !s.empty() && s.size() < 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The count, the label of the table, its .word lines and the line that
// gives its size, which must end the code.
std::string readTable(const std::vector<std::string>& lines, size_t at, const std::string& name, CheckedFrames& f) {
  const std::string count = name + "_count = ";
  if (at >= lines.size() || lines[at].compare(0, count.size(), count) != 0 ||
      !isNumber(lines[at].substr(count.size()))) {
    return "no " + name + "_count after the routines";
  }
  f.tableCount = std::stoll(lines[at++].substr(count.size()));
  if (at >= lines.size() || lines[at++] != name + "_table:") return "no " + name + "_table: after the count";
  for (; at < lines.size() && lines[at].compare(0, 6, ".word ") == 0; at++) {
    std::string entries = lines[at].substr(6);
    for (size_t from = 0;;) {
      size_t comma = entries.find(", ", from);
      // For the last entry comma is npos, and substr clips the huge count to the rest of the line.
      f.tableEntries.push_back(entries.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 2;
    }
  }
  const std::string size = ";" + name + "_table is ", rest = " bytes, not counted in the report";
  // The length test comes before the comparison of the ending: it keeps the subtraction from
  // wrapping and the two fixed texts from overlapping.
  if (at >= lines.size() || lines[at].compare(0, size.size(), size) != 0 ||
      lines[at].size() < size.size() + rest.size() || lines[at].compare(lines[at].size() - rest.size(), rest.size(), rest) != 0) {
    return "no line with the table's size after it";
  }
  std::string bytes = lines[at].substr(size.size(), lines[at].size() - size.size() - rest.size());
  if (!isNumber(bytes)) return "the table's size is no number";
  f.tableBytes = std::stoll(bytes);
  if (at + 1 != lines.size()) return "more after the table: \"" + lines[at + 1] + "\"";
  return "";
}

}  // namespace

CheckedFrames checkFrames(const std::string& out, const std::string& name) {
  CheckedFrames f;
  f.name = name;
  std::vector<std::string> lines = linesOf(out, f.error);
  if (!f.error.empty()) return f;
  if (lines.size() < 3) {
    f.error = "no report";
    return f;
  }
  // The report is the last three lines, level, size and cycles; they are taken off so that the
  // table's size line must end what is left.
  size_t end = lines.size() - 3;
  const std::string& level = lines[end];
  if (level.size() != 4 || level.compare(0, 3, ";-O") != 0 || level[3] < '0' || level[3] > '7' ||
      lines[end + 1].compare(0, 6, ";size:") != 0 || lines[end + 2].compare(0, 8, ";cycles:") != 0) {
    f.error = "no report at the end";
    return f;
  }
  f.level = level[3] - '0';
  f.reportSize = std::stoll(lines[end + 1].substr(6));
  f.reportCycles = std::stoll(lines[end + 2].substr(8));
  std::vector<std::string> body(lines.begin(), lines.begin() + (long)end);
  const std::string count = name + "_count = ";
  size_t at = 0;
  // Each round either moves past one routine or sets an error, so the loop ends. On an error the
  // half-read chunk is still added.
  while (at < body.size() && f.error.empty() && body[at].compare(0, count.size(), count) != 0) {
    CheckedChunk chunk;
    f.error = readChunk(body, at, name + "_" + std::to_string(f.chunks.size()), f.chunks.size(), chunk);
    f.chunks.push_back(chunk);
  }
  if (f.error.empty()) f.error = readTable(body, at, name, f);
  return f;
}

std::string checkFrameUpload(const CheckedFrames& f, const std::vector<uint8_t>& data, int address, int64_t budget,
                             const bool useRegister[3]) {
  if (!f.error.empty()) return f.error;
  size_t written = 0;
  int64_t size = 0, cycles = 0;
  int level = 7;
  for (size_t i = 0; i < f.chunks.size(); i++) {
    const CheckedChunk& c = f.chunks[i];
    std::string at = "frame " + std::to_string(i) + ": ";
    // Frames must follow each other without gap or overlap: after frames of 40 and 30 bytes from
    // $2000, the third must start at $2046.
    if (c.address != address + (int)written) return at + "PPU address " + std::to_string(c.address);
    if (c.bytes.empty()) return at + "writes nothing";
    for (size_t k = 0; k < c.bytes.size(); k++) {
      if (written + k >= data.size() || c.bytes[k] != data[written + k]) {
        return at + "byte " + std::to_string(k) + " is not the input's";
      }
    }
    written += c.bytes.size();
    if (c.size != c.lineSize || c.cycles != c.lineCycles) {
      return at + "recounted " + std::to_string(c.size) + " bytes, " + std::to_string(c.cycles) +
             " cycles; its line says " + std::to_string(c.lineSize) + ", " + std::to_string(c.lineCycles);
    }
    if (c.cycles > budget) return at + std::to_string(c.cycles) + " cycles, over the budget";
    for (int r = 0; r < 3; r++) {
      if (!useRegister[r] && (c.registersUsed & 1u << r)) return at + "uses register " + "axy"[r];
    }
    size += c.size;
    cycles += c.cycles;
    // The highest level whose calls the chunk keeps to: 7 without calls.
    int chunkLevel = c.shortestCall == 0 ? 7 : std::min(6, c.shortestCall - 1);
    level = std::min(level, chunkLevel);
  }
  if (written != data.size()) return "writes " + std::to_string(written) + " of " + std::to_string(data.size()) + " bytes";
  if (f.tableCount != (int64_t)f.chunks.size()) return "the count is " + std::to_string(f.tableCount);
  if (f.tableBytes != 2 * f.tableCount) return "the table's size is given as " + std::to_string(f.tableBytes);
  if (f.tableEntries.size() != f.chunks.size()) {
    return "the table has " + std::to_string(f.tableEntries.size()) + " entries";
  }
  for (size_t i = 0; i < f.tableEntries.size(); i++) {
    if (f.tableEntries[i] != f.name + "_" + std::to_string(i)) {
      return "table entry " + std::to_string(i) + " is " + f.tableEntries[i];
    }
  }
  if (size != f.reportSize || cycles != f.reportCycles) return "the report's totals are not the frames' sums";
  if (level != f.level) return "report says -O" + std::to_string(f.level) + ", the calls keep to -O" + std::to_string(level);
  return "";
}

// Entry l - 1 is the cost for the first l bytes, address stores included but not the routine's own
// cost, which the caller adds. data must hold at least longest bytes.
std::vector<Cost> plainFrameCodes(const uint8_t* data, size_t longest, const bool use[3], int address,
                                  int64_t left) {
  std::vector<Cost> codes;
  std::vector<uint8_t> bytes(data, data + longest);
  FrontierPlanner planner(runsOf(pointedWrites(address, bytes)), use, {{REG_UNKNOWN, REG_UNKNOWN, REG_UNKNOWN}});
  // The address's two runs first: no length ends in them.
  planner.advance();
  planner.advance();
  Savings passed;
  size_t length = 0;
  while (planner.advance()) {
    const Run& run = planner.runs()[planner.runsDone() - 1];
    // Lengths ending inside a run are costed from the frontier after that run, with only k of its
    // stores counted. With runs of 3 and 2, length 4 is the whole first run plus k = 1.
    for (int64_t k = 1; k <= run.length; k++) {
      Savings savings = passed;
      addRun(savings, k);
      length++;
      // The 2 counts the address's stores, which are in neither length nor the savings.
      BudgetChoice c = chooseWithin(planner.frontier(), savings, (int64_t)length + 2, left);
      // The list stops at the first length that does not fit left, so its size tells how many
      // lengths fit, with no gaps.
      if (!c.fits) return codes;
      codes.push_back(c.cost);
    }
    addRun(passed, run.length);
  }
  return codes;
}
