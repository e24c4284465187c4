/*
 * Runs the program under test as a child process and collects its standard output, standard error
 * and exit status or signal. The setup is turned into descriptors, an argument list and an
 * environment before the fork; the child then only redirects, applies limits and executes. Output
 * sent to a scratch file is read after the child has ended, while output sent to a terminal is
 * drained before waiting for it. Setup failures in the parent throw, and those in the child end it
 * with status 127.
 */
#include "run_binary.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

static std::string readAll(int fd) {
  std::string s;
  char buffer[65536];
  ssize_t got;
  // A terminal's master side reports EIO once the program has closed its end.
  while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) s.append(buffer, (size_t)got);
  }
  return s;
}

// An empty TMPDIR counts as unset. mkstemp and mkdtemp overwrite the six X's in place, so callers
// need a modifiable copy of the result.
std::string tempTemplate(const std::string& stem) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : P_tmpdir) + "/" + stem + "-XXXXXX";
}

// An unlinked temporary file, open for reading and writing.
static int scratchFile() {
  std::string name = tempTemplate("kelvane-run");
  int fd = mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // The file lives on until its last descriptor is closed, so no name is left behind even if the
  // test dies.
  unlink(name.c_str());
  return fd;
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] static void startChild(char** argv, char** envp, int outFd, int errFd, const RunSetup& setup) {
  Stdout stdoutTo = setup.stdoutTo;
  int in = open("/dev/null", O_RDONLY);
  // _exit, unlike exit, does not flush stdio buffers inherited from the parent, which would print
  // their content twice.
  if (in < 0 || dup2(in, 0) < 0) _exit(127);
  if (stdoutTo == Stdout::FULL) {
    int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, 1) < 0) _exit(127);
  } else if (stdoutTo == Stdout::CLOSED) {
    close(1);
  } else if (dup2(outFd, 1) < 0) {
    _exit(127);
  }
  if (dup2(errFd, 2) < 0) _exit(127);
  // From here on a relative program path is resolved against the new directory.
  if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(127);
  if (setup.memoryLimit != 0) {
    struct rlimit limit = {(rlim_t)setup.memoryLimit, (rlim_t)setup.memoryLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
  }
  if (setup.fileSizeLimit != 0) {
    struct rlimit limit = {(rlim_t)setup.fileSizeLimit, (rlim_t)setup.fileSizeLimit};
    // An ignored signal stays ignored across execve, so a write past the limit fails with EFBIG
    // instead of killing the program.
    if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
  }
  execve(argv[0], argv, envp);
  _exit(127);
}

// A pseudo-terminal in raw mode (no newline translation: the bytes as
// written): the program's end in slave, the test's in master.
static void openTerminal(int& master, int& slave) {
  struct termios raw;
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
}

RunResult runKelvane(const std::vector<std::string>& args, Stdout stdoutTo, size_t memoryLimit) {
  RunSetup setup;
  setup.stdoutTo = stdoutTo;
  setup.memoryLimit = memoryLimit;
  return runKelvane(args, setup);
}

RunResult runKelvane(const std::vector<std::string>& args, const RunSetup& setup) {
  // Output goes to temporary files rather than pipes, so large outputs need
  // no concurrent reader; a terminal is read while the program runs (one at
  // most).
  int outFd = -1, errFd = -1, terminalFd = -1;
  bool outTerminal = setup.stdoutTo == Stdout::TERMINAL;
  if (outTerminal && setup.stderrTerminal) throw std::runtime_error("one terminal at most");
  if (outTerminal) {
    openTerminal(terminalFd, outFd);
  } else {
    outFd = scratchFile();
  }
  if (setup.stderrTerminal) {
    openTerminal(terminalFd, errFd);
  } else {
    errFd = scratchFile();
  }

  std::vector<char*> argv;
  std::string program = KELVANE_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = setup.environment;
  std::vector<char*> envp;
  for (char** e = environ; *e; e++) {
    bool replaced = false;
    for (const std::string& v : variables) {
      // The length includes the '=', so "TERM=x" gives 5 and replaces "TERM=..." but not
      // "TERMINFO=...". Each entry must contain an '='.
      size_t name = v.find('=') + 1;
      replaced |= strncmp(*e, v.c_str(), name) == 0;
    }
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("could not start " + program);
  if (pid == 0) startChild(argv.data(), envp.data(), outFd, errFd, setup);

  RunResult result;
  if (terminalFd >= 0) {
    // While the parent holds the program's end open, reading the master would never finish.
    close(outTerminal ? outFd : errFd);
    (outTerminal ? result.out : result.err) = readAll(terminalFd);
    close(terminalFd);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  if (!outTerminal) {
    // The child's writes moved the offset both processes share, so reading without rewinding would
    // find nothing.
    lseek(outFd, 0, SEEK_SET);
    result.out = readAll(outFd);
    close(outFd);
  }
  if (!setup.stderrTerminal) {
    lseek(errFd, 0, SEEK_SET);
    result.err = readAll(errFd);
    close(errFd);
  }
  return result;
}
