#include "run_sparse.h"

#include <algorithm>
#include <string>

#include "diagnostics.h"
#include "input.h"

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

static void printNoFit(const Options& o, Cost fastest, Cost extra) {
  errorText("Could not find optimization <= %d cycles", o.cycleBudget);
  errorCopy("Could not find optimization <= %d cycles (the fastest, -O7, takes %lld)", o.cycleBudget,
            (long long)(fastest.cycles + extra.cycles));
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
    if (code.fits) return true;
    printNoFit(o, code.fastest, extra);
    return false;
  }
  for (int level = 1; level <= MAX_LEVEL; level++) {
    code = planSparse(upload, requestAt(o, level));
    if (code.cost.cycles <= budget) return true;
  }
  printNoFit(o, code.cost, extra);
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

// The change at --address from OLD to the input; false, after saying why,
// when OLD cannot be read, the lengths differ or the input runs past the
// PPU's last address.
static bool changeFromOld(const std::vector<uint8_t>& now, const Options& o, SparseUpload& upload) {
  std::vector<uint8_t> old;
  if (!loadInput(o.from, old)) return false;
  if (old.size() != now.size()) {
    const char* bytes = old.size() == 1 ? "byte" : "bytes";
    errorText("--from: '%s' holds %zu %s, the input %zu\n", o.from, old.size(), bytes, now.size());
    errorCopy("--from: '%s' holds %zu %s, the input %zu: both are the same stretch of PPU memory, before and "
              "after",
              o.from, old.size(), bytes, now.size());
    return false;
  }
  if (!addressHolds(o.address, now.size())) return false;
  upload = changeUpload(o.address, old, now);
  if (upload.empty()) {
    warning("--from: the input is what '%s' holds, so nothing changes and the code is empty", o.from);
  }
  return true;
}

// The ranges of --range, in the order given.
static bool rangesFromOptions(const Options& o, SparseUpload& upload) {
  std::vector<Range> ranges(o.ranges.size());
  for (size_t i = 0; i < ranges.size(); i++) {
    ranges[i].address = o.ranges[i].address;
    if (!loadInput(o.ranges[i].input, ranges[i].bytes)) return false;
  }
  std::string why;
  if (rangesUpload(ranges, upload, why)) return true;
  errorText("--range: %s\n", why.c_str());
  errorCopy("--range: %s", why.c_str());
  return false;
}

bool runSparse(const std::vector<uint8_t>& input, const Options& o, Destination& to) {
  SparseUpload upload;
  if (o.from ? !changeFromOld(input, o, upload) : !rangesFromOptions(o, upload)) return false;
  if (o.levels) {
    printLevels(upload, o, to);
    return true;
  }
  Made made;
  if (!writeSparseCode(upload, o, to, made)) return false;
  printReport(to, made.level, made.cost);
  return true;
}
