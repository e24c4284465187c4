// The runtime the generated code calls, as kelvane carries it: its sources
// written into a project with the settings fixed in them (--runtime DIR),
// and the directory of the installed copy (--runtime-path).
#pragma once

#include <string>
#include <vector>

// What the written runtime is fixed to: the names the output calls carry
// the same prefix (--prefix); the segments name the ld65 config's.
struct RuntimeSettings {
  std::string prefix;
  std::string codeSegment = "CODE";
  std::string zeropageSegment = "ZEROPAGE";
};

// One file of the runtime as --runtime writes it.
struct RuntimeText {
  std::string name;  // such as "kelvane_copy.s"
  std::string text;
};

// The first line of every file --runtime writes: the mark by which a later
// run knows the files it may replace.
extern const char RUNTIME_MARK[];

// The one command, run in the directory written, that assembles the
// families' sources and makes the library of them, from which ld65 links
// only the families a program calls. A subshell, so that the exit that
// stops at a failed source ends only it.
extern const char RUNTIME_LIBRARY_COMMAND[];

// The runtime's files with the settings fixed in kelvane_setup.inc in place
// of its settings block, each behind RUNTIME_MARK: ca65 assembles them with
// neither -D nor -I. The names and segments must be valid already.
std::vector<RuntimeText> runtimeTexts(const RuntimeSettings& settings);

// Writes runtimeTexts(settings) into dir, which is made when it is missing
// (its parent is not). A file already there is replaced only when its whole
// first line is RUNTIME_MARK; any other file of one of those names stops the run
// before anything is written. Each file is replaced whole (a temporary file
// beside it, renamed over it), and only after all of them are written in
// full, so a full disk or an unwritable directory changes nothing; a file
// that already holds its text is left as it is, so that its time stamp
// rebuilds nothing. False, with why, when it fails.
bool writeRuntime(const std::string& dir, const RuntimeSettings& settings, std::string& why);

// The directory of the runtime installed with this kelvane, found from the
// executable's own place (KELVANE_RUNTIME_FROM_BIN, by default
// "../share/kelvane"), so that an installation that was moved still finds
// its own, and a symbolic link to the executable leads to it. The path is
// absolute, with no symbolic links or "..". False, with why, when that
// directory holds no kelvane.inc: a kelvane run from its build tree has no
// installed runtime. argv0 serves where the system cannot tell the
// executable's path.
bool installedRuntime(const char* argv0, std::string& path, std::string& why);
