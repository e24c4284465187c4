/*
 * Sends code and report text through put, which writes to the stream or appends to a held string
 * and remembers the first failed write. Later writes still run after a failure; finish turns the
 * remembered error into the exit status, so it must come after the last put.
 */
#include "destination.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "diagnostics.h"
#include "kelvane.h"
#include "output_file.h"

void put(Destination& to, const char* bytes, size_t n) {
  clearProgress();
  if (!to.pending.empty()) {
    std::string first;
    // Emptied before the nested put, which then finds nothing pending and writes the text itself.
    first.swap(to.pending);
    put(to, first.data(), first.size());
  }
  if (to.held) {
    to.held->append(bytes, n);
  } else if (fwrite(bytes, 1, n, to.stream) != n && to.error == 0) {
    to.error = errno != 0 ? errno : -1;
  }
}

void putf(Destination& to, const char* format, ...) {
  char line[128];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  put(to, line, (size_t)n);
}

void writeOut(void* destination, const char* bytes, size_t n) {
  put(*(Destination*)destination, bytes, n);
}

void printReport(Destination& to, int level, Cost cost) {
  putf(to, ";-O%d\n", level);
  putf(to, ";size:%lld\n", (long long)cost.size);
  putf(to, ";cycles:%lld\n", (long long)cost.cycles);
}

int finish(Destination& to, OutputFile* file) {
  // Buffered bytes may fail only at this flush; an earlier error is kept.
  if (fflush(to.stream) != 0 && to.error == 0) to.error = errno != 0 ? errno : -1;
  if (!file) {
    // A full disk or closed descriptor must not pass for success.
    if (to.error == 0 && !ferror(stdout)) return 0;
    fprintf(stderr, "%s: could not write output\n", PROGRAM_NAME);
    return 1;
  }
  std::string why;
  // After a failed write commit is not tried, so incomplete text does not replace the file.
  if (to.error != 0) {
    why = to.error > 0 ? strerror(to.error) : "write error";
  } else if (file->commit(why)) {
    return 0;
  }
  file->abandon();
  errorCopy("could not write '%s': %s", file->path.c_str(), why.c_str());
  return 1;
}
