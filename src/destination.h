// Where the code and the report go: standard output, or the temporary file
// of --output that replaces the named file only when the whole run succeeds.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "plan.h"

struct OutputFile;

// With the label line held back until the first text, so that a run that
// fails before any code has printed nothing.
struct Destination {
  FILE* stream = stdout;
  // Where the text goes instead of the stream, when set: a batch holds its
  // text until every routine of it is made.
  std::string* held = nullptr;
  std::string pending;
  int error = 0;  // of the first write that failed (-1 if errno had none)
};

void put(Destination& to, const char* bytes, size_t n);
__attribute__((format(printf, 2, 3))) void putf(Destination& to, const char* format, ...);
// A sink for the core: the code in blocks as the pass writes it, so that a
// large output is never held whole. destination is a Destination.
void writeOut(void* destination, const char* bytes, size_t n);

// The three report lines: the level, the size and the cycles.
void printReport(Destination& to, int level, Cost cost);

// Ends the output: the last of the text, and for --output (file not null)
// the rename over the file. Returns the exit status.
int finish(Destination& to, OutputFile* file);
