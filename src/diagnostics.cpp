/*
 * Formats messages and sends each to standard output, standard error or both, as the settings at
 * the top of the file decide. Those settings and the queue of held warnings are static state
 * shared by all the functions, so setters affect only later messages. Warnings are counted when
 * raised but may be printed later. A progress line may occupy the terminal, so the printing
 * functions first call clearProgress, which relies on the width that showProgress recorded.
 */
#include "diagnostics.h"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kelvane.h"
#include "progress.h"

static bool errorsOnStdout = true;
static bool copyErrors = false;
static std::string messagePlace;
static bool fatalWarnings = false;
static int warningsTold = 0;
static bool holding = false;
static std::vector<std::string> held;  // each warning's place and text

static std::string vformat(const char* format, va_list args) {
  va_list again;
  // The measuring pass uses up args, so the second pass needs its own copy, taken beforehand.
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  // n leaves out the terminator, hence n + 1 below: "abc" gives n = 3 and a write of 4 bytes.
  std::string s((size_t)n, '\0');
  vsnprintf(&s[0], (size_t)n + 1, format, again);
  va_end(again);
  return s;
}

void setErrorDestinations(bool onStdout, bool copies) {
  errorsOnStdout = onStdout;
  copyErrors = copies;
}

void setMessagePlace(const std::string& place) { messagePlace = place; }

void errorText(const char* format, ...) {
  if (!errorsOnStdout) return;
  clearProgress();
  va_list args;
  va_start(args, format);
  if (messagePlace.empty()) {
    // With no place set the text goes out exactly as formatted, without an added newline.
    vprintf(format, args);
  } else {
    std::string text = vformat(format, args);
    if (text.empty() || text.back() != '\n') text += '\n';
    printf("%s%s", messagePlace.c_str(), text.c_str());
  }
  va_end(args);
}

static void printLine(const char* prefix, const char* format, va_list args) {
  clearProgress();
  fprintf(stderr, "%s: %s%s", PROGRAM_NAME, prefix, messagePlace.c_str());
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
}

void errorCopy(const char* format, ...) {
  if (!copyErrors) return;
  va_list args;
  va_start(args, format);
  printLine("", format, args);
  va_end(args);
}

static void tellWarning(const std::string& text) {
  clearProgress();
  fprintf(stderr, "%s: %s%s\n", PROGRAM_NAME, fatalWarnings ? "error: " : "warning: ", text.c_str());
}

void warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The place is joined in now, as it may have changed by the time a held warning is printed.
  std::string text = messagePlace + vformat(format, args);
  va_end(args);
  // Held warnings count too, so warningCount does not depend on whether they have been printed.
  warningsTold++;
  if (holding) {
    held.push_back(text);
  } else {
    tellWarning(text);
  }
}

void errorHint(const char* format, ...) {
  if (copyErrors) return;
  va_list args;
  va_start(args, format);
  printLine("", format, args);
  va_end(args);
}

void setFatalWarnings(bool fatal) { fatalWarnings = fatal; }

int warningCount() { return warningsTold; }

void holdWarnings() { holding = true; }

bool failForWarnings() {
  if (!fatalWarnings || warningsTold == 0) return false;
  clearProgress();
  if (warningsTold == 1) {
    fprintf(stderr, "%s: --fatal-warnings: the warning above is an error, so nothing is written\n", PROGRAM_NAME);
  } else {
    fprintf(stderr, "%s: --fatal-warnings: the %d warnings above are errors, so nothing is written\n", PROGRAM_NAME,
            warningsTold);
  }
  return true;
}

void releaseWarnings() {
  holding = false;
  // tellWarning reads fatalWarnings here, so a setting made while warnings were held decides their
  // prefix. They come out in the order they were raised.
  for (const std::string& text : held) tellWarning(text);
  held.clear();
}

std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  return s;
}

// ---------------------------------------------------------------------------
// The progress line

static std::chrono::steady_clock::time_point startTime;
static std::chrono::steady_clock::time_point lastShown;
static std::chrono::steady_clock::duration delay = std::chrono::seconds(1);
static int progressWidth = 0;  // of the line now on the terminal, 0: none

void clearProgress() {
  if (progressWidth == 0) return;
  // The empty string padded to progressWidth overwrites the line with blanks, and the second
  // return leaves the cursor at the start.
  fprintf(stderr, "\r%*s\r", progressWidth, "");
  progressWidth = 0;
}

static void showProgress(size_t done, size_t total) {
  using namespace std::chrono;
  steady_clock::time_point now = steady_clock::now();
  // Returning here also keeps a total of 0 away from the division below.
  if (done >= total) {
    clearProgress();
    return;
  }
  // The 100 ms limit applies only while a line is shown. With a delay of 1 s, a call at 0.9 s
  // prints nothing, one at 1.2 s draws, and one at 1.25 s is skipped.
  if (now - startTime < delay || (progressWidth > 0 && now - lastShown < milliseconds(100))) return;
  lastShown = now;
  char line[96];
  int width = snprintf(line, sizeof line, "%s: planning: %d%% (%zu of %zu bytes)", PROGRAM_NAME,
                       (int)(100.0 * (double)done / (double)total), done, total);
  // Blanks over what is left of a longer line before it.
  fprintf(stderr, "\r%s%*s", line, progressWidth > width ? progressWidth - width : 0, "");
  // Keeps the widest width since the last clear: after 50 columns, a line of 48 gets 2 blanks and
  // the width stays 50.
  if (progressWidth < width) progressWidth = width;
}

// KELVANE_PROGRESS_DELAY: seconds, a decimal number of at least 0; anything
// else leaves the second.
static void readDelay() {
  const char* text = getenv("KELVANE_PROGRESS_DELAY");
  if (!text || !*text) return;
  char* end;
  double seconds = strtod(text, &end);
  // The negated range test also rejects NaN, which strtod accepts and which fails both
  // comparisons.
  if (*end || !(seconds >= 0 && seconds <= 86400)) {
    warning("KELVANE_PROGRESS_DELAY: '%s' is not a number of seconds; the progress line waits 1 s", text);
    return;
  }
  delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

void startProgress() {
  startTime = std::chrono::steady_clock::now();
  if (!isatty(STDERR_FILENO)) return;
  readDelay();
  progressReport = showProgress;
}
