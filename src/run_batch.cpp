#include "run_batch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "diagnostics.h"
#include "input.h"
#include "run_frames.h"
#include "run_routine.h"
#include "run_sparse.h"
#include "routine_table.h"

namespace {

// A line ready to be made: its options and its bytes, or its ranges; for
// a change, what the PPU holds before it and which of that is known, at
// first from the line alone, then from the line it comes after too.
struct Upload {
  const BatchLine* line;
  int address;
  std::vector<uint8_t> data;
  SparseUpload ranges;
  Change change;
  std::vector<bool> ownKnown;
};

std::string placeOf(const Options& o, size_t line) { return format("%s:%zu: ", o.batch, line); }

bool readBatch(const char* path, std::string& text) {
  std::vector<uint8_t> bytes;
  bool opened;
  int why;
  // opened tells which of the two steps failed, and why holds the error number for strerror.
  if (!readFileBytes(path, bytes, opened, why)) {
    errorText(opened ? "could not read batch file\n" : "could not open batch file\n");
    errorCopy("could not %s batch file '%s': %s", opened ? "read" : "open", path, strerror(why));
    return false;
  }
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// Returns false in every case, so that the caller can pass the result straight on. The fault's
// texts go through "%s", since a percent sign in them would otherwise be read as a format.
bool refuse(const Options& o, const BatchFault& fault) {
  setMessagePlace(placeOf(o, fault.line));
  errorText("%s", fault.text.c_str());
  errorCopy("%s", fault.copy.c_str());
  return false;
}

// The ranges of a line of several, read and checked against each other.
bool prepareRanges(const Options& o, const BatchLine& line, Upload& upload) {
  std::vector<std::string> inputs;
  for (const BatchInput& range : line.ranges)
    inputs.push_back(range.isFile ? inputPath(o.batch, range.input) : range.input);
  std::vector<RangeArg> ranges(inputs.size());
  for (size_t i = 0; i < ranges.size(); i++) ranges[i] = {line.ranges[i].address, inputs[i].c_str()};
  return readRanges(ranges, "", upload.ranges);
}

// A line's OLD from its from: a file beside the batch file, :HEX or a
// fill byte, as long as the input.
bool readOld(const Options& o, const BatchLine& line, Upload& upload) {
  const BatchInput& from = line.from;
  std::string old = from.input;
  if (from.isFile) {
    old = inputPath(o.batch, from.input);
    // A file's name, even one that begins as a fill byte is spelled.
    if (isFill(old)) old = "./" + old;
  }
  std::vector<uint8_t>& bytes = upload.change.old;
  if (!loadOld(old.c_str(), upload.data.size(), bytes, "from: ")) return false;
  if (bytes.size() == upload.data.size()) return true;
  const char* unit = bytes.size() == 1 ? "byte" : "bytes";
  errorText("from: '%s' holds %zu %s, the input %zu\n", old.c_str(), bytes.size(), unit, upload.data.size());
  errorCopy("from: '%s' holds %zu %s, the input %zu: both are the same stretch of PPU memory, before and after",
            old.c_str(), bytes.size(), unit, upload.data.size());
  return false;
}

// A change's address, OLD when from gives it, and the parts of OLD the
// line marks as not known.
bool prepareChange(const Options& o, const BatchLine& line, Upload& upload) {
  if (upload.address < 0) {
    errorText("a change needs an address\n");
    errorCopy("a change needs an address (from or after say what the PPU holds from it on): give one on the "
              "line, between the name and the input, or with --address");
    return false;
  }
  upload.change.address = upload.address;
  upload.change.now = upload.data;
  if (!line.from.input.empty() && !readOld(o, line, upload)) return false;
  for (const AddressRange& r : line.unknown) warnAboutShortRange("unknown: ", r.text);
  if (line.unknown.empty()) return true;
  return markUnknown(line.unknown, upload.address, upload.data.size(), "unknown: ", upload.ownKnown);
}

// A line's single input, and its address if it has one.
bool prepareInput(const Options& o, const BatchLine& line, Upload& upload) {
  upload.address = line.address >= 0 ? line.address : o.address;
  if (o.frameCycles >= 0 && upload.address < 0) {
    errorText("no address for --frame-cycles\n");
    errorCopy("no address for --frame-cycles: give one on the line, between the name and the input, or with "
              "--address");
    return false;
  }
  std::string input = line.isFile ? inputPath(o.batch, line.input) : line.input;
  if (!loadInput(input.c_str(), upload.data, "")) return false;
  if (upload.address >= 0 && !addressHolds(upload.address, upload.data.size(), "")) return false;
  return !line.isChange() || prepareChange(o, line, upload);
}

// A line's address and bytes, all checked before any code is made, so that
// a fault late in the file costs no planning.
bool prepare(const Options& o, const BatchLine& line, Upload& upload) {
  setMessagePlace(placeOf(o, line.number));
  // A batch file written by a Makefile's or a script's echo can have lost
  // an address's first digit as the command line can.
  if (!line.addressText.empty()) warnAboutShortAddress("", line.addressText.c_str());
  for (const BatchInput& range : line.ranges) warnAboutShortAddress("", range.addressText.c_str());
  upload.line = &line;
  upload.address = -1;
  if (line.ranges.empty() ? !prepareInput(o, line, upload) : !prepareRanges(o, line, upload)) return false;
  // A frame split's routines are NAME_0, NAME_1, ..., never NAME itself.
  if (o.frameCycles < 0 && isRoutineName(line.name, o.prefix)) {
    warning("name '%s' is also the name of a routine the code calls; choose another, or a --prefix",
            line.name.c_str());
  }
  return true;
}

// The line an after names, checked: another line of one stretch, at the
// same address and as long. Null, after saying why, when it is none.
const Upload* named(const Options& o, const std::vector<Upload>& uploads, const Upload& upload) {
  const BatchLine& line = *upload.line;
  setMessagePlace(placeOf(o, line.number));
  const char* name = line.after.c_str();
  const Upload* found = nullptr;
  for (const Upload& u : uploads)
    if (u.line->name == line.after) found = &u;
  if (!found) {
    errorText("after: no line is named '%s'\n", name);
    errorCopy("after: no line is named '%s' (after NAME: what the PPU holds before this line is the input of the "
              "line NAME)",
              name);
  } else if (found == &upload) {
    errorText("after: a line cannot come after itself\n");
    errorCopy("after: '%s' is this line's own name: what the PPU holds before it is another line's input", name);
  } else if (!found->line->ranges.empty()) {
    errorText("after: '%s' is a line of several ranges\n", name);
    errorCopy("after: '%s' is a line of several ranges: what the PPU holds after it is no one stretch, so no line "
              "comes after it",
              name);
  } else if (found->address != upload.address) {
    std::string at = found->address < 0 ? "has no address" : format("is at $%04X", found->address);
    errorText("after: '%s' %s, this line at $%04X\n", name, at.c_str(), upload.address);
    errorCopy("after: '%s' %s, this line at $%04X: the line comes after one that writes the same addresses", name,
              at.c_str(), upload.address);
  } else if (found->data.size() != upload.data.size()) {
    const char* unit = found->data.size() == 1 ? "byte" : "bytes";
    errorText("after: '%s' holds %zu %s, the input %zu\n", name, found->data.size(), unit, upload.data.size());
    errorCopy("after: '%s' holds %zu %s, the input %zu: both are the same stretch of PPU memory, before and after",
              name, found->data.size(), unit, upload.data.size());
  } else {
    return found;
  }
  return nullptr;
}

// Takes out of known the bytes that other does not know (either empty: all
// known); whether that took any.
bool narrow(std::vector<bool>& known, const std::vector<bool>& other) {
  bool unknown = std::find(other.begin(), other.end(), false) != other.end();
  if (!unknown) return false;
  if (known.empty()) {
    known = other;
    return true;
  }
  bool changed = false;
  for (size_t p = 0; p < known.size(); p++) {
    if (known[p] && !other[p]) known[p] = false, changed = true;
  }
  return changed;
}

// OLD of each line that comes after another: that line's input. What a line
// does not know it does not write, so the PPU may still hold anything
// there after its routine: the line after it knows no more of it, and so
// on round a cycle, until nothing changes.
bool linkChanges(const Options& o, std::vector<Upload>& uploads) {
  std::vector<const Upload*> before(uploads.size(), nullptr);
  for (size_t i = 0; i < uploads.size(); i++) {
    Upload& u = uploads[i];
    u.change.known = u.ownKnown;
    if (u.line->after.empty()) continue;
    before[i] = named(o, uploads, u);
    if (!before[i]) return false;
    u.change.old = before[i]->data;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < uploads.size(); i++)
      if (before[i]) changed |= narrow(uploads[i].change.known, before[i]->change.known);
  }
  return true;
}

// What a change's warning that nothing changes names as OLD.
std::string oldOf(const BatchLine& line) {
  return line.after.empty() ? format("what '%s' holds", line.from.input.c_str())
                            : format("what '%s' leaves", line.after.c_str());
}

// One line's routine or frame routines, and its report line; routines gets
// the names that go into the batch's table.
bool make(const Options& o, const Upload& upload, Destination& to, Report& report, std::vector<std::string>& routines) {
  setMessagePlace(placeOf(o, upload.line->number));
  const std::string& name = upload.line->name;
  Options line = o;
  line.label = name.c_str();
  line.address = upload.address;
  if (upload.line->isChange()) {
    std::vector<size_t> offsets;
    SparseUpload change = changeOf(upload.change, offsets);
    if (change.empty()) warnNothingChanges("", oldOf(*upload.line), !upload.change.known.empty());
    if (o.frameCycles < 0) {
      if (!writeSparseCode(change, line, to, report)) return false;
      routines.push_back(name);
    } else {
      std::vector<std::string> frames;
      if (!writeSparseFrames(change, line, name, offsets, to, report, frames)) return false;
      routines.insert(routines.end(), frames.begin(), frames.end());
    }
  } else if (!upload.line->ranges.empty() && o.frameCycles >= 0) {
    std::vector<std::string> frames;
    if (!writeSparseFrames(upload.ranges, line, name, {}, to, report, frames)) return false;
    routines.insert(routines.end(), frames.begin(), frames.end());
  } else if (!upload.line->ranges.empty()) {
    if (!writeSparseCode(upload.ranges, line, to, report)) return false;
    routines.push_back(name);
  } else if (o.frameCycles >= 0) {
    std::vector<std::string> frames;
    if (!writeFrameRoutines(upload.data, line, name, to, report, frames)) return false;
    routines.insert(routines.end(), frames.begin(), frames.end());
  } else {
    Unroller unroller;
    setUpUnroller(unroller, line);
    unroller.data = upload.data;
    if (!writeRoutineCode(unroller, line, to, report)) return false;
    routines.push_back(name);
  }
  std::string figures = format(";%s size:%lld cycles:%lld\n", name.c_str(), (long long)report.cost.size,
                               (long long)report.cost.cycles);
  put(to, figures.data(), figures.size());
  return true;
}

bool makeAll(const Options& o, const std::vector<BatchLine>& lines, Destination& to) {
  std::vector<Upload> uploads(lines.size());
  for (size_t i = 0; i < lines.size(); i++) {
    if (!prepare(o, lines[i], uploads[i])) return false;
  }
  if (!linkChanges(o, uploads)) return false;
  std::string text;
  Destination held;
  held.held = &text;
  Report total;
  std::vector<std::string> routines;
  for (const Upload& upload : uploads) {
    Report report;
    if (!make(o, upload, held, report, routines)) return false;
    total.level = std::min(total.level, report.level);
    total.cost = plus(total.cost, report.cost);
  }
  setMessagePlace("");
  std::string table = routineTable(setName(o), routines);
  put(held, table.data(), table.size());
  printReport(held, total.level, total.cost);
  put(to, text.data(), text.size());
  return true;
}

}  // namespace

bool runBatch(const Options& o, Destination& to) {
  std::string text;
  if (!readBatch(o.batch, text)) return false;
  std::vector<BatchLine> lines;
  BatchFault fault;
  bool frames = o.frameCycles >= 0;
  bool made;
  // Names are checked only once parsing has succeeded; whichever check fails leaves its reason in
  // fault.
  if (!parseBatch(text, lines, fault) || !checkNames(lines, setName(o), frames, fault)) {
    made = refuse(o, fault);
  } else {
    if (lines.empty()) warning("'%s' lists no uploads, so the table is empty", o.batch);
    made = makeAll(o, lines, to);
  }
  // Cleared on success and failure alike, or later messages would still name the last line worked
  // on.
  setMessagePlace("");
  return made;
}
