// Scratch files for the tests of the built binary.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "run_binary.h"

// A scratch directory, removed with everything in it when the test ends,
// also what a test made unwritable in it.
class Folder {
 public:
  explicit Folder(const std::string& stem = "kelvane-test");
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();
  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }
  std::set<std::string> entries() const;

 private:
  std::string path_;
};

// A scratch directory the binary runs in, its files written and read by
// name.
class RunFolder : public Folder {
 public:
  explicit RunFolder(const std::string& stem = "kelvane-test") : Folder(stem) {}
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  RunResult run(const std::vector<std::string>& args) const;
};

// The names in a directory, without . and .. (none if it cannot be read).
std::set<std::string> entriesOf(const std::string& path);
// A whole file, byte for byte ("" if it cannot be read), and a file made
// to hold content.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
