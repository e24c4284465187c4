/*
 * Builds a make dependency file and writes it out. writeDepfile first passes each name through
 * makeCanName, then opens the output, gets the text from dependencyRules, which escapes names with
 * makeName, and commits only after a full write. Each failure returns false with the reason in
 * why.
 */
#include "depfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "diagnostics.h"
#include "output_file.h"

// What make reads specially unless a backslash comes first.
static bool needsBackslash(char c, bool target) { return strchr(" \t#:*?[", c) || (target && c == '%'); }

std::string makeName(const std::string& name, bool target) {
  std::string out;
  size_t backslashes = 0;
  for (char c : name) {
    if (c == '\\') {
      // Backslashes are copied at once but counted, as only the next character tells whether they
      // need doubling: one before a blank becomes three.
      backslashes++;
      out += c;
      continue;
    }
    bool escaped = needsBackslash(c, target);
    // The backslashes before it would escape each other, or it.
    if (escaped) out.append(backslashes, '\\');
    backslashes = 0;
    if (c == '$') {
      out += "$$";
    } else {
      if (escaped) out += '\\';
      out += c;
    }
  }
  // Before the blank or line end that follows the name.
  out.append(backslashes, '\\');
  return out;
}

bool makeCanName(const std::string& name) {
  if (name.empty() || name.find_first_of("\n\r;=|") != std::string::npos) return false;
  // An opening parenthesis counts only when the name ends in a closing one, so a(b).c passes.
  return !(name.back() == ')' && name.find('(') != std::string::npos);
}

std::string dependencyRules(const std::string& target, const std::vector<std::string>& prerequisites) {
  std::vector<std::string> files;
  for (const std::string& p : prerequisites) {
    if (std::find(files.begin(), files.end(), p) == files.end()) files.push_back(p);
  }
  std::string text = makeName(target, true) + ":";
  for (const std::string& f : files) text += " \\\n " + makeName(f, false);
  text += "\n";
  // Here the names stand as targets, so '%' is escaped too.
  for (const std::string& f : files) text += "\n" + makeName(f, true) + ":\n";
  return text;
}

bool writeDepfile(const char* path, const std::string& target, const std::vector<std::string>& prerequisites,
                  std::string& why) {
  std::vector<std::string> names = prerequisites;
  names.push_back(target);
  // Checked before the file is opened, so a bad name leaves the output untouched.
  for (const std::string& name : names) {
    if (makeCanName(name)) continue;
    why = format("make cannot read the name '%s' in a rule (a newline, ';', '=' or '|' in it, or the form "
                 "ARCHIVE(MEMBER))",
                 name.c_str());
    return false;
  }
  OutputFile file;
  if (!file.open(path, why)) return false;
  std::string text = dependencyRules(target, prerequisites);
  if (fwrite(text.data(), 1, text.size(), file.stream) != text.size()) {
    // A short write may leave errno at 0, so EIO stands in.
    why = strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return file.commit(why);
}
