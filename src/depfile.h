// A dependency file in make's format, as compilers write one with -MD -MF:
// the output depends on every file the run read, so that a Makefile that
// includes it remakes the output when any of them changes, a batch's
// inputs included: "upload.s:", then each file on a line of its own, the
// lines joined by a backslash at their ends.
//
// Each file is also a target of its own without prerequisites (as with
// -MP), so that make does not stop when one is deleted or renamed; it
// remakes the output instead, whose run then says what is missing.
#pragma once

#include <string>
#include <vector>

// A file name as make reads it back: '$' doubled; blanks, '#', ':' and
// wildcard characters after a backslash (and '%', in a target); the
// backslashes before those and at the end doubled.
std::string makeName(const std::string& name, bool target);

// Whether make can read name in a rule at all: not with a newline, ';',
// '=' or '|' in it, nor as ARCHIVE(MEMBER).
bool makeCanName(const std::string& name);

// The rules above for target and its prerequisites, each once, in order.
std::string dependencyRules(const std::string& target, const std::vector<std::string>& prerequisites);

// Writes the rules to path as --output writes code: into a temporary file
// beside it, renamed over it once complete. False, with why, when a name
// cannot be written (nothing is written then) or the file cannot be.
bool writeDepfile(const char* path, const std::string& target, const std::vector<std::string>& prerequisites,
                  std::string& why);
