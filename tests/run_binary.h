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

// How the program is run, besides its arguments.
struct RunSetup {
  Stdout stdoutTo = Stdout::CAPTURED;
  // Standard error on a terminal (a pseudo-terminal in raw mode, read into
  // RunResult::err), for output that only a terminal gets.
  bool stderrTerminal = false;
  // Other than 0: the program's address space (RLIMIT_AS) capped at that
  // many bytes.
  size_t memoryLimit = 0;
  // Other than 0: no file the program writes grows beyond that many bytes
  // (RLIMIT_FSIZE, with SIGXFSZ ignored, so that the write fails instead).
  size_t fileSizeLimit = 0;
  // "NAME=value" entries added to the environment the program gets.
  std::vector<std::string> environment;
  // The directory the program runs in; empty: the test's own.
  std::string directory;
};

// Runs kelvane with the given arguments (not including the program name),
// with standard input on /dev/null.
RunResult runKelvane(const std::vector<std::string>& args, const RunSetup& setup);
RunResult runKelvane(const std::vector<std::string>& args, Stdout stdoutTo = Stdout::CAPTURED,
                     size_t memoryLimit = 0);
