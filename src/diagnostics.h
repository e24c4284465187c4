// What the front end tells the user besides the code: errors where kelvane
// has always printed them, their copies on standard error, warnings, and
// the progress line of a long plan.
#pragma once

#include <string>

// Errors go to standard output, where kelvane has always printed them. When
// that is a file or a pipe (kelvane ... > upload.s) nobody sees them there,
// so a copy goes to standard error, with what else helps to find the cause.
// With --output standard output gets nothing: the copy is all there is.
void setErrorDestinations(bool onStdout, bool copies);

// Where in a file the messages from here on are about ("uploads.txt:3: "),
// or "" for none. While one is set, each error and warning begins with it,
// and an error's text on standard output ends with a newline, so that each
// message of a batch is one line that names its place.
void setMessagePlace(const std::string& place);

// An error's text where kelvane has always printed it (nothing with --output).
__attribute__((format(printf, 1, 2))) void errorText(const char* format, ...);
// The same error for standard error, "kelvane: " and a newline around it,
// when copies are on.
__attribute__((format(printf, 1, 2))) void errorCopy(const char* format, ...);
// For command lines that follow the rules but most likely do not say what
// was meant: the run goes on as before, standard output unchanged.
__attribute__((format(printf, 1, 2))) void warning(const char* format, ...);
// A line for standard error that adds to the error just printed (a
// suggestion), when no copy of that error goes there, which says it.
__attribute__((format(printf, 1, 2))) void errorHint(const char* format, ...);

// --fatal-warnings: from here on each warning is told as an error,
// "kelvane: error: ...", for the run to fail on at its end.
void setFatalWarnings(bool fatal);
// The warnings told so far.
int warningCount();
// Warnings are kept back from holdWarnings to releaseWarnings, so that an
// option later on the command line (--fatal-warnings) decides how those
// about the options before it are told.
void holdWarnings();
void releaseWarnings();
// Whether --fatal-warnings fails the run now, at its end: there were
// warnings, and standard error has been told that nothing is written.
bool failForWarnings();

// printf into a string.
__attribute__((format(printf, 1, 2))) std::string format(const char* format, ...);

// The progress line: only when standard error is a terminal, and only once
// a run has taken longer than the delay (a second, or the seconds that
// KELVANE_PROGRESS_DELAY gives), so that short runs and logs look as they
// always have. Starts the clock and installs the core's progress hook.
void startProgress();
// Blanks the progress line out, if one is shown, before anything else is
// written to the terminal.
void clearProgress();
