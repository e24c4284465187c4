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
#include "table.h"

namespace {

// A line ready to be made: its options and its bytes, or its ranges.
struct Upload {
  const BatchLine* line;
  int address;
  std::vector<uint8_t> data;
  SparseUpload ranges;
};

std::string placeOf(const Options& o, size_t line) { return format("%s:%zu: ", o.batch, line); }

bool readBatch(const char* path, std::string& text) {
  std::vector<uint8_t> bytes;
  bool opened;
  int why;
  if (!readFileBytes(path, bytes, opened, why)) {
    errorText(opened ? "could not read batch file\n" : "could not open batch file\n");
    errorCopy("could not %s batch file '%s': %s", opened ? "read" : "open", path, strerror(why));
    return false;
  }
  text.assign(bytes.begin(), bytes.end());
  return true;
}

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
  return upload.address < 0 || addressHolds(upload.address, upload.data.size(), "");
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

// One line's routine or frame routines, and its report line; routines gets
// the names that go into the batch's table.
bool make(const Options& o, const Upload& upload, Destination& to, Made& made, std::vector<std::string>& routines) {
  setMessagePlace(placeOf(o, upload.line->number));
  const std::string& name = upload.line->name;
  Options line = o;
  line.label = name.c_str();
  line.address = upload.address;
  if (!upload.line->ranges.empty() && o.frameCycles >= 0) {
    std::vector<std::string> frames;
    if (!writeSparseFrames(upload.ranges, line, name, {}, to, made, frames)) return false;
    routines.insert(routines.end(), frames.begin(), frames.end());
  } else if (!upload.line->ranges.empty()) {
    if (!writeSparseCode(upload.ranges, line, to, made)) return false;
    routines.push_back(name);
  } else if (o.frameCycles >= 0) {
    std::vector<std::string> frames;
    if (!writeFrameRoutines(upload.data, line, name, to, made, frames)) return false;
    routines.insert(routines.end(), frames.begin(), frames.end());
  } else {
    Unroller unroller;
    setUpUnroller(unroller, line);
    unroller.data = upload.data;
    if (!writeRoutineCode(unroller, line, to, made)) return false;
    routines.push_back(name);
  }
  std::string report = format(";%s size:%lld cycles:%lld\n", name.c_str(), (long long)made.cost.size,
                              (long long)made.cost.cycles);
  put(to, report.data(), report.size());
  return true;
}

bool makeAll(const Options& o, const std::vector<BatchLine>& lines, Destination& to) {
  std::vector<Upload> uploads(lines.size());
  for (size_t i = 0; i < lines.size(); i++) {
    if (!prepare(o, lines[i], uploads[i])) return false;
  }
  std::string text;
  Destination held;
  held.held = &text;
  Made total;
  std::vector<std::string> routines;
  for (const Upload& upload : uploads) {
    Made made;
    if (!make(o, upload, held, made, routines)) return false;
    total.level = std::min(total.level, made.level);
    total.cost = plus(total.cost, made.cost);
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
  if (!parseBatch(text, lines, fault) || !checkNames(lines, setName(o), frames, fault)) {
    made = refuse(o, fault);
  } else {
    if (lines.empty()) warning("'%s' lists no uploads, so the table is empty", o.batch);
    made = makeAll(o, lines, to);
  }
  setMessagePlace("");
  return made;
}
