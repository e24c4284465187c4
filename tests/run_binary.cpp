#include "run_binary.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

static std::string readAll(int fd) {
  std::string s;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) s.append(buffer, (size_t)got);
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

RunResult runKelvane(const std::vector<std::string>& args, Stdout stdoutTo) {
  // Output goes to temporary files rather than pipes, so large outputs need
  // no concurrent reader.
  int outFd = scratchFile();
  int errFd = scratchFile();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutTo == Stdout::FULL) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
  } else if (stdoutTo == Stdout::CLOSED) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  }
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);

  std::vector<char*> argv;
  std::string program = KELVANE_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("could not start " + program);
  }
  posix_spawn_file_actions_destroy(&actions);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);

  RunResult result;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  lseek(outFd, 0, SEEK_SET);
  lseek(errFd, 0, SEEK_SET);
  result.out = readAll(outFd);
  result.err = readAll(errFd);
  close(outFd);
  close(errFd);
  return result;
}
