#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

bool OutputFile::open(const char* target, std::string& why) {
  path = target;
  // Beside the target, so that the rename stays within one file system;
  // the name says whose it is, should a killed run ever leave one behind.
  std::vector<char> name(path.begin(), path.end());
  const char SUFFIX[] = ".kelvane-XXXXXX";
  name.insert(name.end(), SUFFIX, SUFFIX + sizeof SUFFIX);
  int fd = mkstemp(name.data());
  if (fd < 0) {
    why = strerror(errno);
    return false;
  }
  temporary = name.data();
  stream = fdopen(fd, "wb");
  if (!stream) {
    why = strerror(errno);
    close(fd);
    abandon();
    return false;
  }
  return true;
}

// What the target's permissions are to be: an existing file's own, else
// those of a file the shell would create, 0666 less the umask (mkstemp
// gives 0600).
static mode_t targetMode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool OutputFile::commit(std::string& why) {
  int error = 0;
  errno = 0;
  if (fflush(stream) != 0 || ferror(stream) || fchmod(fileno(stream), targetMode(path)) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (fclose(stream) != 0 && error == 0) error = errno;
  stream = nullptr;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error == 0) {
    temporary.clear();
    return true;
  }
  why = strerror(error);
  abandon();
  return false;
}

void OutputFile::abandon() {
  if (stream) fclose(stream);
  stream = nullptr;
  if (!temporary.empty()) unlink(temporary.c_str());
  temporary.clear();
}
