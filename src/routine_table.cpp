/*
 * Builds the table text in one string, each entry bringing its own separator and line end.
 */
#include "routine_table.h"

std::string routineTable(const std::string& name, const std::vector<std::string>& routines) {
  const size_t PER_LINE = 8;
  std::string text = name + "_count = " + std::to_string(routines.size()) + "\n" + name + "_table:\n";
  for (size_t i = 0; i < routines.size(); i++) {
    text += i % PER_LINE == 0 ? ".word " : ", ";
    text += routines[i];
    // Ten routines break after i = 7 and i = 9; with eight, both tests hold at i = 7 and add one
    // newline.
    if (i % PER_LINE == PER_LINE - 1 || i + 1 == routines.size()) text += "\n";
  }
  text += ";" + name + "_table is " + std::to_string(2 * routines.size()) + " bytes, not counted in the report\n";
  return text;
}
