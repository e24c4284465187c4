/*
 * Gives a test a temporary directory of its own and takes it away again. A folder is made when its
 * object is constructed and emptied recursively when it is destroyed; the file helpers underneath
 * report no failure, so a missing file simply reads as empty.
 */
#include "scratch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "run_binary.h"

Folder::Folder(const std::string& stem) {
  std::string name = tempTemplate(stem);
  // mkdtemp fills in the name in place, so path_ is taken only afterwards. When it throws, no
  // destructor runs and nothing is removed.
  if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
  path_ = name;
}

static void removeAll(const std::string& path) {
  for (const std::string& name : entriesOf(path)) {
    std::string p = path + "/" + name;
    // unlink fails on a directory, which leads to the recursion. A symbolic link is itself
    // unlinked, so its target stays.
    if (unlink(p.c_str()) != 0) removeAll(p);
  }
  chmod(path.c_str(), 0700);
  rmdir(path.c_str());
}

Folder::~Folder() { removeAll(path_); }

std::set<std::string> Folder::entries() const { return entriesOf(path_); }

std::set<std::string> entriesOf(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  while (dirent* e = dir ? readdir(dir) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  if (dir) closedir(dir);
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

void RunFolder::write(const std::string& name, const std::string& bytes) const { writeFile(at(name), bytes); }

std::string RunFolder::read(const std::string& name) const { return readFile(at(name)); }

RunResult RunFolder::run(const std::vector<std::string>& args) const {
  RunSetup setup;
  setup.directory = path();
  return runKelvane(args, setup);
}
