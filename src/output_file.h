// A named output file that is replaced only by a complete output: the text
// goes to a temporary file beside it, renamed over it at the end, so that a
// run that fails leaves the file as it was (or absent) and nothing else.
#pragma once

#include <cstdio>
#include <string>

struct OutputFile {
  std::string path;
  std::string temporary;  // empty while there is none
  FILE* stream = nullptr;

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file never committed is removed, also when an exception passes.
  ~OutputFile() { abandon(); }

  // Creates the temporary file for path; false, with the system's reason in
  // why, when it cannot.
  bool open(const char* target, std::string& why);
  // Flushes and closes the temporary file, gives it the permissions the
  // target would have and renames it over the target. On failure the
  // temporary file is removed and why says what failed.
  bool commit(std::string& why);
  // Closes and removes the temporary file, if any.
  void abandon();
};
