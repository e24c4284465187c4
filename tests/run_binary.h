// Runs the built kelvane binary and captures what it prints.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct RunResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  int status = -1;  // exit status, or -1 when it did not exit normally
  int signal = 0;   // the signal that ended it, if any
};

// A name for mkstemp or mkdtemp in the temporary directory ($TMPDIR).
std::string tempTemplate(const std::string& stem);

// Where the program's standard output goes: captured into RunResult::out,
// onto a device that is always full, nowhere (the descriptor closed), or a
// terminal (a pseudo-terminal in raw mode, read into RunResult::out).
enum class Stdout { CAPTURED, FULL, CLOSED, TERMINAL };

// Runs kelvane with the given arguments (not including the program name),
// with standard input on /dev/null. A memoryLimit other than 0 caps the
// program's address space (RLIMIT_AS) at that many bytes.
RunResult runKelvane(const std::vector<std::string>& args, Stdout stdoutTo = Stdout::CAPTURED,
                     size_t memoryLimit = 0);
