// The count and the table of addresses of a set of routines that a frame
// split or a batch makes, so that a program can call them in a loop
// instead of by name.
#pragma once

#include <string>
#include <vector>

// "NAME_count = n", the label NAME_table and the routines' addresses as
// .word lines (eight to a line; none for no routines), then a comment line
// that gives the table's size and says that no report counts it. ca65,
// 64tass and xa take these lines as they are.
std::string routineTable(const std::string& name, const std::vector<std::string>& routines);
