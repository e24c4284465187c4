#include "run_routine.h"

#include <algorithm>
#include <array>

#include "copy_warning.h"
#include "diagnostics.h"
#include "exact.h"
#include "ppu_address.h"
#include "routine_table.h"

static void printCopyLimit(size_t n) {
  errorText("input data too large for -O0 (>255 bytes)\n");
  errorText("Use -O1 to -O%d; Or use -Ocx instead of -Oc\n", MAX_LEVEL);
  errorCopy("input data too large for -O0 (%zu bytes, at most %d)", n, COPY_LIMIT);
  errorCopy("Use -O1 to -O%d; Or use -Ocx instead of -Oc", MAX_LEVEL);
}

// A budget less what the routine adds, within 32 bits; -1 stays a budget
// here (nothing fits), whatever it means on the command line.
static int32_t budgetForCode(int32_t budget, Cost extra) {
  int64_t left = (int64_t)budget - extra.cycles;
  return left < INT32_MIN ? INT32_MIN : (int32_t)left;
}

// Writes the code through the sink; false after printing why not.
static bool generate(Unroller& unroller, const Options& o, Cost extra) {
  if (o.cycleBudget == -1) {
    if (unroller.run()) return true;
    printCopyLimit(unroller.data.size());
    return false;
  }
  Cost fastest;
  SearchResult result = unroller.search(budgetForCode(o.cycleBudget, extra), o.allowCopy ? 0 : 1, &fastest);
  if (result == SEARCH_COPY_TOO_LARGE) {
    printCopyLimit(unroller.data.size());
    return false;
  }
  if (result == SEARCH_NO_FIT) {
    printNoFit(o.cycleBudget, fastest.cycles + extra.cycles);
    return false;
  }
  return true;
}

// Without --optimal a copy loop's report is the model the level was chosen
// by, which the runtime's copy can exceed: say by how much, and for a
// budget search whether the loop keeps to the budget at its slowest.
static void warnAboutCopyCost(const Unroller& unroller, const Options& o, Cost extra, const char* before,
                              bool searched) {
  if (o.optimal) return;
  int64_t budget = o.cycleBudget;
  // The figures are the report's: the routine's call, or the code that
  // points the PPU first.
  const char* what = o.label ? "the routine" : extra.cycles > 0 ? "the code" : "the copy loop";
  int64_t n = (int64_t)unroller.data.size();
  for (const std::string& line : copyLoopWarnings(n, extra.cycles, what, searched ? &budget : nullptr))
    warning("%s%s", before, line.c_str());
}

// --levels: every level's figures for this input, as its report would give
// them; level 0 only where the copy loop takes the input. extra is what
// the routine adds to the code; with --optimal and --address the code of
// each level but the copy loop holds the address's writes, planned with
// the bytes, and only the call is added.
static void printLevels(Unroller& unroller, const Options& o, Destination& to, Cost extra) {
  std::array<Cost, MAX_LEVEL + 1> costs = unroller.measureLevels();
  for (int level = 0; level <= MAX_LEVEL; level++) costs[level] = plus(costs[level], extra);
  if (o.optimal && o.address >= 0) {
    Writes writes = pointedWrites(o.address, unroller.data);
    Cost routine = o.label ? ROUTINE_COST : Cost{};
    for (int level = 0; level <= MAX_LEVEL; level++)
      if (!levelRule(level, unroller.useRegister).copyLoop)
        costs[level] = plus(planWrites(writes, requestAt(unroller.useRegister, level)).cost, routine);
  }
  for (int level = 0; level <= MAX_LEVEL; level++) {
    unroller.optLevel = level;
    if (level == 0 && (!levelRule(0, unroller.useRegister).copyLoop || unroller.copyLoopRefuses())) continue;
    putf(to, "-O%d size:%lld cycles:%lld\n", level, (long long)costs[level].size, (long long)costs[level].cycles);
    if (level == 0) warnAboutCopyCost(unroller, o, extra, "-O0: ", false);
  }
}

void printNoFit(int32_t budget, int64_t fastestCycles) {
  errorText("Could not find optimization <= %d cycles", budget);
  errorCopy("Could not find optimization <= %d cycles (the fastest, -O7, takes %lld)", budget,
            (long long)fastestCycles);
}

bool addressHolds(int address, size_t n, const char* source) {
  if (n == 0 || address + (int64_t)n - 1 <= PPU_END) return true;
  std::string why = runsPast(n, address);
  errorText("%s%s\n", source, why.c_str());
  errorCopy("%s%s, the end of the PPU's address space", source, why.c_str());
  return false;
}

void setUpUnroller(Unroller& unroller, const Options& o) {
  std::copy(o.useRegister, o.useRegister + 3, unroller.useRegister);
  unroller.optLevel = o.optLevel;
  unroller.optimal = o.optimal;
  unroller.assembler.callPrefix = o.prefix;
}

// What the routine adds to the code: the call and the rts, and the PPU
// address that it sets itself.
static Cost routineExtra(const Options& o) {
  Cost extra = o.label ? ROUTINE_COST : Cost{};
  return o.address >= 0 ? plus(extra, addressCost(o.address)) : extra;
}

// With --address the routine points the PPU itself, from the first register
// it may use; the code after it assumes nothing of that register.
static std::string addressSetup(const Options& o) {
  if (o.address < 0) return "";
  return addressLines(o.address, o.useRegister[0] ? 0 : o.useRegister[1] ? 1 : 2);
}

// With --optimal the writes to $2006 are planned with the bytes: any
// register, a step or nothing between the two, and what the registers
// then hold serving the bytes. The copy loop is no register plan: it
// points the PPU as without --optimal.
static bool plannedWithAddress(const Unroller& unroller, const Options& o) {
  if (!o.optimal || o.address < 0) return false;
  if (o.cycleBudget != -1) return true;
  return !levelRule(unroller.optLevel, unroller.useRegister).copyLoop;
}

// Whether the copy loop wins a budget of --optimal over code: where it
// can take the input and keeps to the budget at its slowest, with fewer
// bytes, or as many in fewer cycles.
static bool copyLoopWins(const Unroller& unroller, const Options& o, int64_t budget, const Code& code) {
  if (!o.allowCopy || !levelRule(0, unroller.useRegister).copyLoop || unroller.data.size() > (size_t)COPY_LIMIT)
    return false;
  Cost copy = plus(copyLoopWorstCost((int64_t)unroller.data.size()), addressCost(o.address));
  if (copy.cycles > budget) return false;
  return !code.fits || copy.size < code.cost.size || (copy.size == code.cost.size && copy.cycles < code.cost.cycles);
}

// The code of the writes that point the PPU and write the bytes, at the
// level or within the budget; false, after saying why, when none fits.
// copyLoop: the budget went to the copy loop instead, which is not made.
static bool writeWithAddress(Unroller& unroller, const Options& o, Cost routine, bool& copyLoop) {
  Writes writes = pointedWrites(o.address, unroller.data);
  copyLoop = false;
  Code code;
  if (o.cycleBudget == -1) {
    code = planWrites(writes, requestAt(unroller.useRegister, unroller.optLevel));
  } else {
    int64_t budget = budgetForCode(o.cycleBudget, routine);
    PlanRequest request = requestAt(unroller.useRegister, MAX_LEVEL);
    request.goal = PLAN_WITHIN;
    request.budget = budget;
    code = planWrites(writes, request);
    if (copyLoopWins(unroller, o, budget, code)) {
      copyLoop = true;
      return true;
    }
    if (!code.fits) {
      printNoFit(o.cycleBudget, code.fastest.cycles + routine.cycles);
      return false;
    }
    unroller.optLevel = codeLevel(code);
  }
  unroller.assembler.reset();
  writeCode(unroller.assembler, code, false);
  return true;
}

// The routine of --optimal with --address: its code, or the copy loop
// behind the address lines where the budget takes it.
static bool writePlannedWithAddress(Unroller& unroller, const Options& o, Destination& to, Report& report) {
  Cost routine = o.label ? ROUTINE_COST : Cost{};
  if (o.label) to.pending = std::string(o.label) + ":\n";
  unroller.assembler.sink = {writeOut, &to};
  bool copyLoop;
  if (!writeWithAddress(unroller, o, routine, copyLoop)) return false;
  if (copyLoop) {
    to.pending += addressSetup(o);
    unroller.optLevel = 0;
    unroller.run();
    routine = routineExtra(o);
  }
  if (o.label) put(to, "rts\n", 4);
  report.level = unroller.optLevel;
  report.cost = plus({unroller.assembler.size, unroller.assembler.cycles}, routine);
  return true;
}

bool writeRoutineCode(Unroller& unroller, const Options& o, Destination& to, Report& report) {
  if (o.address >= 0 && !addressHolds(o.address, unroller.data.size())) return false;
  if (plannedWithAddress(unroller, o)) return writePlannedWithAddress(unroller, o, to, report);
  Cost extra = routineExtra(o);
  if (o.label) to.pending = std::string(o.label) + ":\n";
  to.pending += addressSetup(o);
  unroller.assembler.sink = {writeOut, &to};
  if (!generate(unroller, o, extra)) return false;
  if (o.label) put(to, "rts\n", 4);
  const Assembler& out = unroller.assembler;
  report.level = unroller.optLevel;
  report.cost = {out.size + extra.size, out.cycles + extra.cycles};
  if (unroller.optLevel == 0 && levelRule(0, unroller.useRegister).copyLoop) {
    warnAboutCopyCost(unroller, o, extra, "", o.cycleBudget != -1);
  }
  return true;
}

void putRoutineTable(const Options& o, Destination& to) {
  // A frame split has its table already.
  if (!o.table || !o.label || o.frameCycles >= 0) return;
  std::string table = routineTable(o.label, {o.label});
  put(to, table.data(), table.size());
}

bool writeRoutine(Unroller& unroller, const Options& o, Destination& to) {
  if (o.levels) {
    if (o.address >= 0 && !addressHolds(o.address, unroller.data.size())) return false;
    printLevels(unroller, o, to, routineExtra(o));
    return true;
  }
  Report report;
  if (!writeRoutineCode(unroller, o, to, report)) return false;
  putRoutineTable(o, to);
  printReport(to, report.level, report.cost);
  return true;
}
