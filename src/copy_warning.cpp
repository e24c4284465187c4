#include "copy_warning.h"


#include "plan.h"

static std::string decimal(int64_t v) { return std::to_string(v); }

std::vector<std::string> copyLoopWarnings(int64_t n, int64_t extraCycles, const char* what, const int64_t* budget) {
  std::vector<std::string> lines;
  int64_t reported = copyLoopCost(n).cycles + extraCycles;
  int64_t fewest = copyLoopFewestCycles(n) + extraCycles;
  int64_t most = copyLoopWorstCost(n).cycles + extraCycles;
  if (most <= reported) return lines;
  // Each table byte beyond the jsr's page adds one cycle to the fewest, so
  // the report holds while at most `spare` of them lie there.
  int64_t spare = reported - fewest;
  std::string exceeds = spare < 0    ? "wherever its table lies"
                        : spare == 0 ? "when any is"
                                     : "when more than " + decimal(spare) + " are";
  lines.push_back(std::string(what) + " takes " + decimal(fewest) + " to " + decimal(most) +
                  " cycles, one more for each table byte on a later page than the jsr's last byte: up to " +
                  decimal(most - reported) + " more than the " + decimal(reported) + " reported, which it exceeds " +
                  exceeds + "; --optimal reports the most");
  if (budget) {
    if (most > *budget) {
      lines.push_back("at its slowest " + std::string(what) + " is " + decimal(most - *budget) +
                      " cycles over the budget of " + decimal(*budget) + "; -Ocx or --optimal keep to it");
    } else {
      lines.push_back("at its slowest " + std::string(what) + " keeps to the budget of " + decimal(*budget));
    }
  }
  return lines;
}
