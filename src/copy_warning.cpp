#include "copy_warning.h"

#include "plan.h"

static std::string decimal(int64_t v) { return std::to_string(v); }

static std::string cycles(int64_t v) { return decimal(v) + (v == 1 ? " cycle" : " cycles"); }

std::vector<std::string> copyLoopWarnings(int64_t n, int64_t extraCycles, const char* what, const int64_t* budget) {
  std::vector<std::string> lines;
  int64_t reported = copyLoopCost(n).cycles + extraCycles;
  int64_t fewest = copyLoopFewestCycles(n) + extraCycles;
  int64_t most = copyLoopWorstCost(n).cycles + extraCycles;
  if (most <= reported) return lines;
  // Each table byte beyond the jsr's page adds a cycle to the fewest, so
  // the report holds while at most `spare` of them lie there: below 19
  // bytes never, from 20 on for most placements.
  int64_t spare = reported - fewest;
  std::string more = decimal(most - reported) + " more";
  std::string over;
  if (spare < 0) {
    over = "more than the " + decimal(reported) + " reported wherever its table lies, up to " + more;
  } else {
    over = "up to " + more + " than the " + decimal(reported) + " reported, and more once " +
           (spare == 0 ? "any table byte is" : decimal(spare + 1) + " or more table bytes are") + " on a later page";
  }
  lines.push_back(std::string(what) + " takes " + decimal(fewest) + " to " + decimal(most) +
                  " cycles (one more for each table byte on a later page than the jsr's last byte): " + over +
                  "; --optimal reports the most");
  if (!budget) return lines;
  if (most > *budget) {
    lines.push_back("at its slowest " + std::string(what) + " is " + cycles(most - *budget) + " over the budget of " +
                    decimal(*budget) + "; -Ocx or --optimal keep to it");
  } else {
    lines.push_back("at its slowest " + std::string(what) + " keeps to the budget of " + decimal(*budget));
  }
  return lines;
}
