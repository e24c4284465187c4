#include "run_sparse.h"

#include <algorithm>
#include <string>

#include "diagnostics.h"
#include "frames.h"
#include "input.h"
#include "run_frames.h"
#include "table.h"

// The planner's request at a level. No copy loop writes a sparse upload,
// so level 0 folds as level 1 does, as it does without a and y.
static SparseRequest requestAt(const Options& o, int level) {
  SparseRequest request;
  std::copy(o.useRegister, o.useRegister + 3, request.useRegister);
  if (level >= MAX_LEVEL) return request;
  request.goal = SPARSE_SMALLEST;
  request.minCall = std::max(level, 1) + 1;
  return request;
}

// What a routine adds to the code: the call and the rts. The code points
// the PPU itself, so its cost holds the writes to $2006.
static Cost routineExtra(const Options& o) { return o.label ? ROUTINE_COST : Cost{}; }

// A search within a budget too large to finish: what it gives keeps to the
// budget, and how far it can be from the fewest bytes.
static void warnNotProven(const SparseCode& code, Cost extra) {
  warning("--optimal: the search for the fewest bytes stopped at %zu ways; the code keeps to the budget, "
          "with %lld bytes, at most %lld more than the fewest",
          SPARSE_WAY_LIMIT, (long long)(code.cost.size + extra.size), (long long)(code.cost.size - code.leastSize));
}

// The code at o's level, or for a budget: with --optimal the fewest bytes
// within it, else the first level from 1 up whose code keeps to it. False,
// after saying so, when none does.
static bool plan(const SparseUpload& upload, const Options& o, Cost extra, SparseCode& code) {
  if (o.cycleBudget == -1) {
    code = planSparse(upload, requestAt(o, o.optLevel));
    return true;
  }
  int64_t budget = (int64_t)o.cycleBudget - extra.cycles;
  if (o.optimal) {
    SparseRequest request = requestAt(o, MAX_LEVEL);
    request.goal = SPARSE_WITHIN;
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

bool writeSparseCode(const SparseUpload& upload, const Options& o, Destination& to, Made& made) {
  Cost extra = routineExtra(o);
  SparseCode code;
  if (!plan(upload, o, extra, code)) return false;
  std::string text = o.label ? std::string(o.label) + ":\n" : "";
  text += sparseText(code, o.prefix);
  if (o.label) text += "rts\n";
  put(to, text.data(), text.size());
  made.level = sparseLevel(code);
  made.cost = plus(code.cost, extra);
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
  if (!loadInput(o.from, old, "--from: ")) return false;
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

static void warnNothingChanges(const Options& o) {
  warning("--from: the input is what '%s' holds, so nothing changes and the code is empty", o.from);
}

// With --frame-cycles: the change over frames, each its own routine, then
// their count and table.
static bool changeOverFrames(const std::vector<uint8_t>& old, const std::vector<uint8_t>& now, const Options& o,
                             Destination& to) {
  std::vector<SparseFrame> frames;
  size_t misfit;
  if (!planSparseFrames(o.address, old, now, o.useRegister, o.frameCycles, frames, misfit)) {
    // The least that byte needs on its own: pointing the PPU at it, its
    // store, the call.
    SparseUpload one = changeUpload(o.address + (int)misfit, {old[misfit]}, {now[misfit]});
    int64_t least = planSparse(one, requestAt(o, MAX_LEVEL)).cost.cycles + ROUTINE_COST.cycles;
    printFrameMisfit(o.frameCycles, misfit, least);
    return false;
  }
  if (frames.empty()) warnNothingChanges(o);
  std::string name = setName(o);
  std::vector<std::string> routines;
  Made made;
  made.level = MAX_LEVEL;
  for (size_t i = 0; i < frames.size(); i++) {
    const SparseFrame& f = frames[i];
    routines.push_back(name + "_" + std::to_string(i));
    std::string text = routines.back() + ":\n" + sparseText(f.code, o.prefix) + "rts\n" + frameLine(i, f.cost);
    put(to, text.data(), text.size());
    made.cost = plus(made.cost, f.cost);
    made.level = std::min(made.level, sparseLevel(f.code));
    if (!f.code.exact) {
      warning("frame %zu: the search for its fewest bytes stopped at %zu ways; its code keeps to the frame, "
              "with at most %lld bytes more than the fewest",
              i, SPARSE_WAY_LIMIT, (long long)(f.code.cost.size - f.code.leastSize));
    }
  }
  std::string table = routineTable(name, routines);
  put(to, table.data(), table.size());
  printReport(to, made.level, made.cost);
  return true;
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
  if (o.from) {
    std::vector<uint8_t> old;
    if (!readOld(input, o, old)) return false;
    if (o.frameCycles >= 0) return changeOverFrames(old, input, o, to);
    upload = changeUpload(o.address, old, input);
    if (upload.empty()) warnNothingChanges(o);
  } else if (!readRanges(o.ranges, "--range: ", upload)) {
    return false;
  }
  if (o.levels) {
    printLevels(upload, o, to);
    return true;
  }
  Made made;
  if (!writeSparseCode(upload, o, to, made)) return false;
  printReport(to, made.level, made.cost);
  return true;
}
