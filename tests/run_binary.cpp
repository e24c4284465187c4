#include "run_binary.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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

std::string tempTemplate(const std::string& stem) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : P_tmpdir) + "/" + stem + "-XXXXXX";
}

// An unlinked temporary file, open for reading and writing.
static int scratchFile() {
  std::string name = tempTemplate("kelvane-run");
  int fd = mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(name.c_str());
  return fd;
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] static void startChild(char** argv, int outFd, int errFd, Stdout stdoutTo, size_t memoryLimit) {
  int in = open("/dev/null", O_RDONLY);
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
  if (memoryLimit != 0) {
    struct rlimit limit = {(rlim_t)memoryLimit, (rlim_t)memoryLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
  }
  execve(argv[0], argv, environ);
  _exit(127);
}

RunResult runKelvane(const std::vector<std::string>& args, Stdout stdoutTo, size_t memoryLimit) {
  // Output goes to temporary files rather than pipes, so large outputs need
  // no concurrent reader; a terminal is read while the program runs.
  int outFd = -1, terminalFd = -1;
  if (stdoutTo == Stdout::TERMINAL) {
    struct termios raw;
    cfmakeraw(&raw);  // no newline translation: the bytes as written
    if (openpty(&terminalFd, &outFd, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
  } else {
    outFd = scratchFile();
  }
  int errFd = scratchFile();

  std::vector<char*> argv;
  std::string program = KELVANE_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("could not start " + program);
  if (pid == 0) startChild(argv.data(), outFd, errFd, stdoutTo, memoryLimit);

  RunResult result;
  if (stdoutTo == Stdout::TERMINAL) {
    close(outFd);
    result.out = readAll(terminalFd);
    close(terminalFd);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  if (stdoutTo != Stdout::TERMINAL) {
    lseek(outFd, 0, SEEK_SET);
    result.out = readAll(outFd);
    close(outFd);
  }
  lseek(errFd, 0, SEEK_SET);
  result.err = readAll(errFd);
  close(errFd);
  return result;
}
