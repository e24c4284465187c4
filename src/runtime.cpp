#include "runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "output_file.h"
#include "runtime_files.h"

#ifndef KELVANE_RUNTIME_FROM_BIN
#define KELVANE_RUNTIME_FROM_BIN "../share/kelvane"
#endif

const char RUNTIME_MARK[] = "; Written by kelvane --runtime; to change it, write it again.";

const char RUNTIME_LIBRARY_COMMAND[] =
    "(for s in kelvane_*.s; do ca65 \"$s\" || exit; done && ar65 a kelvane.lib kelvane_*.o)";

// ---------------------------------------------------------------------------
// The texts

// Where the line that starts at `at` ends, past its newline.
static size_t nextLine(const std::string& text, size_t at) {
  size_t end = text.find('\n', at);
  return end == std::string::npos ? text.size() : end + 1;
}

static std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The comment that heads the written kelvane_setup.inc: the settings it
// holds, in the words of the source's own header, which tells how to choose
// them and no longer applies.
static std::string setupHeader(const RuntimeSettings& s) {
  const std::string& p = s.prefix;
  std::string text = std::string(RUNTIME_MARK) + "\n";
  text += ";\n";
  text += "; Shared by the runtime's sources and kelvane.inc: where the routines go and\n";
  text += "; what they are called, fixed below.\n";
  text += ";\n";
  text += ";   routines:        " + p + "sta2 .. " + p + "sta8, " + p + "stx2 .. " + p + "stx8, " + p + "sty2 .. " + p +
          "sty8\n";
  text += ";                    and " + p + "copy, in segment " + quoted(s.codeSegment) + "\n";
  text += ";   copy's pointer:  " + p + "copy_ptr, in segment " + quoted(s.zeropageSegment) + ", which the ld65\n";
  text += ";                    config must make a zero-page segment\n";
  text += ";   the queue:       " + p + "queue_init, " + p + "queue_add, " + p + "queue_pending, " + p +
          "queue_nmi,\n";
  text += ";                    in segment " + quoted(s.codeSegment) + ", and its variables " + p + "queue_gap,\n";
  text += ";                    " + p + "queue_ctrl, " + p + "queue_scroll_x and " + p + "queue_scroll_y, in\n";
  text += ";                    segment " + quoted(s.zeropageSegment) + "\n";
  text += ";   the output:      made by kelvane " + (p.empty() ? "with no --prefix" : "--prefix " + p) +
          ", which calls these names\n";
  text += ";\n";
  text += "; Each source assembles as it is (ca65 kelvane_copy.s), and the module that\n";
  text += "; includes kelvane's output includes kelvane.inc from here.  The library of\n";
  text += "; the five sources, from which ld65 links only those a program calls, is\n";
  text += "; made in this directory by\n";
  text += ";\n";
  text += ";   " + std::string(RUNTIME_LIBRARY_COMMAND) + "\n";
  return text;
}

static std::string settingsBlock(const RuntimeSettings& s) {
  return ".define KELVANE_CODE     " + quoted(s.codeSegment) + "\n" + ".define KELVANE_ZEROPAGE " +
         quoted(s.zeropageSegment) + "\n" + ".define KELVANE_PREFIX   " + quoted(s.prefix) + "\n";
}

// kelvane_setup.inc with the settings fixed: its header and its settings
// block (from the line "; --- the settings:" to the line "; --- end of the
// settings", both there, as the build checks) replaced.
static std::string fixedSetup(const std::string& source, const RuntimeSettings& s) {
  size_t body = 0;
  while (body < source.size() && source[body] == ';') body = nextLine(source, body);
  size_t begin = source.find("\n; --- the settings:", body) + 1;
  size_t end = nextLine(source, source.find("\n; --- end of the settings", begin) + 1);
  return setupHeader(s) + source.substr(body, begin - body) + settingsBlock(s) + source.substr(end);
}

std::vector<RuntimeText> runtimeTexts(const RuntimeSettings& settings) {
  std::vector<RuntimeText> texts;
  for (size_t i = 0; i < RUNTIME_FILE_COUNT; i++) {
    const RuntimeFile& file = RUNTIME_FILES[i];
    std::string source((const char*)file.bytes, file.size);
    std::string name = file.name;
    if (name == "kelvane_setup.inc") {
      texts.push_back({name, fixedSetup(source, settings)});
    } else {
      texts.push_back({name, std::string(RUNTIME_MARK) + "\n" + source});
    }
  }
  return texts;
}

// ---------------------------------------------------------------------------
// Writing them

namespace {

// What is already there under a file's name.
enum class Found { NOTHING, SAME, OURS, OTHER };

struct Planned {
  std::string path;
  const std::string* text;
  Found found;
};

}  // namespace

static std::string reason(int error) { return strerror(error); }

// A previous runtime file's whole first line is the mark (a line that goes
// on after it says the file was edited); the same text needs no writing. Anything else, also a symbolic link, is not kelvane's to replace.
static bool examine(Planned& file, std::string& why) {
  struct stat st;
  if (lstat(file.path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      file.found = Found::NOTHING;
      return true;
    }
    why = "cannot look at '" + file.path + "': " + reason(errno);
    return false;
  }
  file.found = Found::OTHER;
  if (!S_ISREG(st.st_mode)) return true;
  FILE* in = fopen(file.path.c_str(), "rb");
  if (!in) {
    why = "cannot read '" + file.path + "': " + reason(errno);
    return false;
  }
  // One byte more than the text tells a longer file from the same one.
  std::string head(file.text->size() + 1, '\0');
  head.resize(fread(&head[0], 1, head.size(), in));
  bool failed = ferror(in) != 0;
  fclose(in);
  if (failed) {
    why = "cannot read '" + file.path + "'";
    return false;
  }
  if (head == *file.text) {
    file.found = Found::SAME;
  } else if (head.compare(0, strlen(RUNTIME_MARK) + 1, std::string(RUNTIME_MARK) + "\n") == 0) {
    file.found = Found::OURS;
  }
  return true;
}

// The first directory on the way to path that is missing ("rt" of "rt/."
// or of "rt/x/y"), or "" when there is none.
static std::string firstMissing(const std::string& path) {
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    std::string prefix = path.substr(0, at);
    struct stat st;
    if (stat(prefix.c_str(), &st) != 0 && errno == ENOENT) return prefix;
    if (at == std::string::npos) return "";
  }
}

// Why dir could not be made: the system's reason, and when a directory
// other than its parent is missing ("rt" of "rt/." or "rt/x/y"), which one,
// as the reason alone points at the parent.
static std::string cannotCreate(const std::string& dir, int error) {
  std::string why = "cannot create directory '" + dir + "': " + reason(error);
  if (error != ENOENT) return why;
  size_t slash = dir.rfind('/');
  std::string last = slash == std::string::npos ? dir : dir.substr(slash + 1);
  std::string parent = slash == std::string::npos ? "" : dir.substr(0, slash);
  std::string missing = firstMissing(dir);
  bool named = last != "." && last != ".." && missing == parent;
  if (!missing.empty() && !named) why += " ('" + missing + "' does not exist)";
  return why;
}

// Makes dir when it is missing; created tells whether it did.
static bool makeDirectory(const std::string& dir, bool& created, std::string& why) {
  created = mkdir(dir.c_str(), 0777) == 0;
  if (created) return true;
  if (errno != EEXIST) {
    why = cannotCreate(dir, errno);
    return false;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = "'" + dir + "' is not a directory";
    return false;
  }
  return true;
}

// Writes every planned file to its temporary file, then renames them all.
static bool replaceAll(std::vector<Planned>& plan, std::string& why) {
  std::vector<std::unique_ptr<OutputFile>> files;
  for (const Planned& p : plan) {
    if (p.found == Found::SAME) continue;
    files.push_back(std::make_unique<OutputFile>());
    OutputFile& file = *files.back();
    std::string error;
    if (!file.open(p.path.c_str(), error)) {
      why = "cannot write '" + p.path + "': " + error + "; no file was changed";
      return false;
    }
    errno = 0;
    // A full disk shows in the flush at the latest, before any rename.
    if (fwrite(p.text->data(), 1, p.text->size(), file.stream) != p.text->size() || fflush(file.stream) != 0) {
      why = "cannot write '" + p.path + "': " + (errno != 0 ? reason(errno) : "write error") + "; no file was changed";
      return false;
    }
  }
  for (size_t i = 0; i < files.size(); i++) {
    std::string error;
    if (!files[i]->commit(error)) {
      why = "cannot write '" + files[i]->path + "': " + error +
            (i == 0 ? "; no file was changed" : "; " + std::to_string(i) + " of the files before it were replaced");
      return false;
    }
  }
  return true;
}

bool writeRuntime(const std::string& dir, const RuntimeSettings& settings, std::string& why) {
  std::vector<RuntimeText> texts = runtimeTexts(settings);
  // "out/" and "out" name the same files, out/kelvane.inc.
  std::string base = dir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string join = base == "/" ? base : base + "/";
  bool created;
  if (!makeDirectory(base, created, why)) return false;
  std::vector<Planned> plan;
  bool ok = true;
  for (const RuntimeText& t : texts) {
    plan.push_back({join + t.name, &t.text, Found::NOTHING});
    if (!(ok = examine(plan.back(), why))) break;
    if (plan.back().found == Found::OTHER) {
      why = "'" + plan.back().path +
            "' is there and was not written by kelvane --runtime; nothing was written (remove it, or choose another "
            "directory)";
      ok = false;
      break;
    }
  }
  if (ok) ok = replaceAll(plan, why);
  // A directory made for a run that wrote nothing goes again.
  if (!ok && created) rmdir(base.c_str());
  return ok;
}

// ---------------------------------------------------------------------------
// The installed runtime

// The executable's path as the system knows it, else argv0 looked up as a
// shell would: with a slash as it stands, without one along PATH.
static std::string executablePath(const char* argv0) {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) return std::string(buffer, (size_t)n);
  std::string name = argv0 ? argv0 : "";
  if (name.empty() || name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = end > at ? dirs.substr(at, end - at) : ".";
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return name;
}

bool installedRuntime(const char* argv0, std::string& path, std::string& why) {
  std::string exe = executablePath(argv0);
  size_t slash = exe.rfind('/');
  std::string bin = slash == std::string::npos ? "." : slash == 0 ? "/" : exe.substr(0, slash);
  std::string looked = bin + "/" + KELVANE_RUNTIME_FROM_BIN;
  char* resolved = realpath(looked.c_str(), nullptr);
  struct stat st;
  bool found = resolved && stat((std::string(resolved) + "/kelvane.inc").c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (found) path = resolved;
  free(resolved);
  if (!found) {
    why = "no runtime is installed with this kelvane (none in '" + looked +
          "'), as in a build tree; --runtime DIR writes one";
  }
  return found;
}
