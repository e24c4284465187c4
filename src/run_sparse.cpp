#include "run_sparse.h"

#include <algorithm>
#include <string>

#include "diagnostics.h"
#include "exact.h"
#include "frames.h"
#include "input.h"
#include "run_frames.h"
#include "routine_table.h"

// The planner's request at a level. No copy loop writes a sparse upload,
// so level 0 folds as level 1 does, as it does without a and y.
static PlanRequest requestAt(const Options& o, int level) { return requestAt(o.useRegister, level); }

// What a routine adds to the code: the call and the rts. The code points
// the PPU itself, so its cost holds the writes to $2006.
static Cost routineExtra(const Options& o) { return o.label ? ROUTINE_COST : Cost{}; }

// A search within a budget too large to finish: what it gives keeps to the
// budget, and how far it can be from the fewest bytes.
static void warnNotProven(const Code& code, Cost extra) {
  warning("--optimal: the search for the fewest bytes stopped at %zu ways; the code keeps to the budget, "
          "with %lld bytes, at most %lld more than the fewest",
          WAY_LIMIT, (long long)(code.cost.size + extra.size), (long long)(code.cost.size - code.leastSize));
}

// The code at o's level, or for a budget: with --optimal the fewest bytes
// within it, else the first level from 1 up whose code keeps to it. False,
// after saying so, when none does.
static bool plan(const SparseUpload& upload, const Options& o, Cost extra, Code& code) {
  if (o.cycleBudget == -1) {
    code = planSparse(upload, requestAt(o, o.optLevel));
    return true;
  }
  int64_t budget = (int64_t)o.cycleBudget - extra.cycles;
  if (o.optimal) {
    PlanRequest request = requestAt(o, MAX_LEVEL);
    request.goal = PLAN_WITHIN;
    request.budget = budget;
    code = planSparse(upload, request);
    if (!code.exact) warnNotProven(code, extra);
    if (code.fits) return true;
    printNoFit(o.cycleBudget, code.fastest.cycles + extra.cycles);
    return false;
  }
  for (int level = 1; level <= MAX_LEVEL; level++) {
    code = planSparse(upload, requestAt(o, level));
    if (code.cost.cycles <= budget) return true;
  }
  printNoFit(o.cycleBudget, code.cost.cycles + extra.cycles);
  return false;
}

bool writeSparseCode(const SparseUpload& upload, const Options& o, Destination& to, Report& report) {
  Cost extra = routineExtra(o);
  Code code;
  if (!plan(upload, o, extra, code)) return false;
  if (o.label) to.pending = std::string(o.label) + ":\n";
  Assembler out;
  out.callPrefix = o.prefix;
  out.sink = {writeOut, &to};
  writeCode(out, code, true);
  if (o.label) put(to, "rts\n", 4);
  report.level = codeLevel(code);
  report.cost = plus({out.size, out.cycles}, extra);
  return true;
}

// --levels: the figures of levels 1 to 7, as their reports would give them.
static void printLevels(const SparseUpload& upload, const Options& o, Destination& to) {
  Cost extra = routineExtra(o);
  for (int level = 1; level <= MAX_LEVEL; level++) {
    Cost cost = plus(planSparse(upload, requestAt(o, level)).cost, extra);
    putf(to, "-O%d size:%lld cycles:%lld\n", level, (long long)cost.size, (long long)cost.cycles);
  }
}

// OLD, checked against the input: false, after saying why, when it cannot
// be read, the lengths differ or the input runs past the PPU's last
// address.
static bool readOld(const std::vector<uint8_t>& now, const Options& o, std::vector<uint8_t>& old) {
  if (!loadOld(o.from, now.size(), old, "--from: ")) return false;
  if (old.size() != now.size()) {
    const char* bytes = old.size() == 1 ? "byte" : "bytes";
    errorText("--from: '%s' holds %zu %s, the input %zu\n", o.from, old.size(), bytes, now.size());
    errorCopy("--from: '%s' holds %zu %s, the input %zu: both are the same stretch of PPU memory, before and "
              "after",
              o.from, old.size(), bytes, now.size());
    return false;
  }
  return addressHolds(o.address, now.size());
}

bool writeSparseFrames(const SparseUpload& upload, const Options& o, const std::string& name,
                       const std::vector<size_t>& offsets, Destination& to, Report& report,
                       std::vector<std::string>& routines) {
  std::vector<Frame> frames;
  size_t misfit, count = 0;
  bool exact;
  for (const Stretch& s : upload) count += s.bytes.size();
  if (!planUploadFrames(upload, o.useRegister, o.frameCycles, frames, misfit, exact)) {
    printFrameMisfit(o.frameCycles, offsets.empty() ? misfit : offsets[misfit],
                     fastestFrameOf(upload, o.useRegister, misfit));
    return false;
  }
  if (!exact) warnInexactCut(count, frames.size());
  for (size_t i = 0; i < frames.size(); i++) {
    const Code& code = frames[i].code;
    if (code.exact) continue;
    warning("frame %zu: the search for its fewest bytes stopped at %zu ways; its code keeps to the frame, "
            "with at most %lld bytes more than the fewest",
            i, WAY_LIMIT, (long long)(code.cost.size - code.leastSize));
  }
  report.cost = writeFrames(frames, {name, o.prefix, true, o.video != nullptr}, {writeOut, &to});
  report.level = framesLevel(frames);
  routines.clear();
  for (size_t i = 0; i < frames.size(); i++) routines.push_back(name + "_" + std::to_string(i));
  return true;
}

bool markUnknown(const std::vector<AddressRange>& ranges, int address, size_t n, const char* source,
                 std::vector<bool>& known) {
  known.clear();
  if (ranges.empty()) return true;
  known.assign(n, true);
  for (const AddressRange& r : ranges) {
    if (r.first < address || r.last >= address + (int64_t)n) {
      std::string where = n == 0 ? std::string("the input, which holds no bytes")
                                 : format("$%04X-$%04X, where OLD and the input lie", address, address + (int)n - 1);
      errorText("%s'%s' is not within %s\n", source, r.text.c_str(), where.c_str());
      errorCopy("%s'%s' is not within %s: it marks bytes of OLD as not known", source, r.text.c_str(),
                where.c_str());
      return false;
    }
    for (int a = r.first; a <= r.last; a++) known[(size_t)(a - address)] = false;
  }
  return true;
}

SparseUpload changeOf(const Change& change, std::vector<size_t>& offsets) {
  offsets.clear();
  const std::vector<bool>& known = change.known;
  for (size_t p = 0; p < change.now.size(); p++)
    if (change.old[p] != change.now[p] && (p >= known.size() || known[p])) offsets.push_back(p);
  return changeUpload(change.address, change.old, change.now, known);
}

void warnNothingChanges(const char* source, const std::string& what, bool partly) {
  warning("%sthe input is %s%s, so nothing changes and the code is empty", source, what.c_str(),
          partly ? " where it is known" : "");
}

bool readRanges(const std::vector<RangeArg>& given, const char* source, SparseUpload& upload) {
  std::vector<Range> ranges(given.size());
  for (size_t i = 0; i < ranges.size(); i++) {
    ranges[i].address = given[i].address;
    if (!loadInput(given[i].input, ranges[i].bytes, source)) return false;
  }
  std::string why;
  if (rangesUpload(ranges, upload, why)) return true;
  errorText("%s%s\n", source, why.c_str());
  errorCopy("%s%s", source, why.c_str());
  return false;
}

bool runSparse(const std::vector<uint8_t>& input, const Options& o, Destination& to) {
  SparseUpload upload;
  // A change's bytes are told by their offsets in OLD and the input.
  std::vector<size_t> offsets;
  if (o.from) {
    Change change;
    change.address = o.address;
    change.now = input;
    if (!readOld(input, o, change.old)) return false;
    if (!markUnknown(o.unknown, o.address, input.size(), "--unknown: ", change.known)) return false;
    upload = changeOf(change, offsets);
    if (upload.empty()) warnNothingChanges("--from: ", format("what '%s' holds", o.from), !o.unknown.empty());
  } else if (!readRanges(o.ranges, "--range: ", upload)) {
    return false;
  }
  if (o.levels) {
    printLevels(upload, o, to);
    return true;
  }
  Report report;
  std::vector<std::string> routines;
  bool written = o.frameCycles >= 0 ? writeSparseFrames(upload, o, setName(o), offsets, to, report, routines)
                                    : writeSparseCode(upload, o, to, report);
  if (!written) return false;
  putRoutineTable(o, to);
  printReport(to, report.level, report.cost);
  return true;
}
