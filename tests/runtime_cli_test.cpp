// --runtime and --runtime-path on the built binary: exact standard output,
// standard error and status, and what --runtime leaves in its directory.
// That the files it writes assemble and run is the end-to-end test's
// (e2e_install); here they are held against the sources in runtime/.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_binary.h"
#include "scratch.h"
#include "test_util.h"

namespace {

const std::string MARK = "; Written by kelvane --runtime; to change it, write it again.\n";
const std::string RULE = "a letter or '_', then letters, digits and '_'";
const std::vector<std::string> NAMES = {"kelvane.inc",   "kelvane_setup.inc", "kelvane_sta.s", "kelvane_stx.s",
                                        "kelvane_sty.s", "kelvane_copy.s",    "kelvane_queue.s"};

std::string source(const std::string& name) { return readFile(std::string(KELVANE_SOURCE_DIR) + "/runtime/" + name); }

struct stat statOf(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

const std::set<std::string> ALL(NAMES.begin(), NAMES.end());

// The lines of text from the one that begins with `from` to the one before
// the one that begins with `to` (to the end when `to` is empty).
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  size_t begin = text.find("\n" + from);
  if (begin == std::string::npos) return "(no line " + from + ")";
  size_t end = to.empty() ? text.size() : text.find("\n" + to, begin + 1);
  if (end == std::string::npos) return "(no line " + to + ")";
  return text.substr(begin + 1, end - begin);
}

// What a written directory must hold for these settings: every source as it
// is in runtime/, behind the mark, but kelvane_setup.inc, whose settings
// block has become the three fixed definitions and whose header (which
// tells how to choose them) the settings themselves.
void expectRuntime(const std::string& dir, const std::string& prefix, const std::string& code,
                   const std::string& zeropage) {
  EXPECT_EQ(entriesOf(dir), ALL);
  for (const std::string& name : NAMES) {
    SCOPED_TRACE(name);
    std::string text = readFile(dir + "/" + name);
    if (name != "kelvane_setup.inc") {
      EXPECT_EQ(text, MARK + source(name));
      continue;
    }
    std::string original = source(name);
    EXPECT_EQ(text.substr(0, MARK.size()), MARK);
    EXPECT_EQ(between(text, ".ifndef", ".define"), between(original, ".ifndef", "; --- the settings:"));
    EXPECT_EQ(between(text, ".define", "KELVANE_PPUDATA"),
              ".define KELVANE_CODE     \"" + code + "\"\n.define KELVANE_ZEROPAGE \"" + zeropage +
                  "\"\n.define KELVANE_PREFIX   \"" + prefix + "\"\n\n");
    EXPECT_EQ(between(text, "KELVANE_PPUDATA", ""), between(original, "KELVANE_PPUDATA", ""));
    EXPECT_EQ(text.find("KELVANE_CONFIG"), std::string::npos);
    EXPECT_NE(text.find("in segment \"" + code + "\""), std::string::npos);
    EXPECT_NE(text.find(prefix + "copy_ptr, in segment \"" + zeropage + "\""), std::string::npos);
    EXPECT_NE(text.find("\n;   (for s in kelvane_*.s; do ca65 \"$s\" || exit; done && ar65 a kelvane.lib "
                        "kelvane_*.o)\n"),
              std::string::npos);
  }
}

TEST(Runtime, WritesTheSourcesWithTheSettingsFixed) {
  mode_t mask = umask(0);
  umask(mask);
  struct Settings {
    std::vector<std::string> args;
    std::string prefix, code, zeropage;
  };
  const std::vector<Settings> settings = {
      {{}, "", "CODE", "ZEROPAGE"},
      {{"--prefix", "kv_", "--code-segment", "KVCODE", "--zeropage-segment", "KVZP"}, "kv_", "KVCODE", "KVZP"},
      {{"--zeropage-segment", "zp", "--prefix", "", "--code-segment", "_9"}, "", "_9", "zp"},
      // The last of each counts, as with every option.
      {{"--prefix", "a_", "--code-segment", "A", "--prefix", "b_", "--code-segment", "BANK1"}, "b_", "BANK1",
       "ZEROPAGE"},
  };
  for (const Settings& s : settings) {
    for (const char* slash : {"", "/"}) {
      Folder folder;
      std::vector<std::string> args = s.args;
      args.insert(args.begin(), {"--runtime", folder.at("rt") + slash});
      SCOPED_TRACE(testing::PrintToString(Case{args, "", 0}));
      expectRun({args, "", 0});
      expectRuntime(folder.at("rt"), s.prefix, s.code, s.zeropage);
      // The directory and the files as the shell would have made them.
      EXPECT_EQ(statOf(folder.at("rt")).st_mode & 07777, 0777 & ~mask);
      EXPECT_EQ(statOf(folder.at("rt/kelvane_copy.s")).st_mode & 07777, 0666 & ~mask);
    }
  }
}

// Only files that a run of --runtime wrote are replaced, each keeping its
// mode; a file that already holds its text is not touched at all, so that
// make rebuilds nothing from it. Only kelvane_setup.inc depends on the
// settings.
TEST(Runtime, ReplacesItsOwnFilesAndTouchesNoneThatHoldTheirText) {
  Folder folder;
  std::string rt = folder.at("rt");
  expectRun({{"--runtime", rt, "--prefix", "a_"}, "", 0});
  chmod((rt + "/kelvane_setup.inc").c_str(), 0444);
  struct stat setup = statOf(rt + "/kelvane_setup.inc");
  struct stat copy = statOf(rt + "/kelvane_copy.s");
  writeFile(rt + "/kelvane.lib", "a library made before\n");
  expectRun({{"--runtime", rt, "--prefix", "b_"}, "", 0});
  EXPECT_NE(statOf(rt + "/kelvane_setup.inc").st_ino, setup.st_ino);
  EXPECT_EQ(statOf(rt + "/kelvane_setup.inc").st_mode & 07777, 0444u);
  EXPECT_EQ(statOf(rt + "/kelvane_copy.s").st_ino, copy.st_ino);
  EXPECT_EQ(statOf(rt + "/kelvane_copy.s").st_mtim.tv_nsec, copy.st_mtim.tv_nsec);
  EXPECT_EQ(readFile(rt + "/kelvane.lib"), "a library made before\n");
  std::set<std::string> withLibrary = ALL;
  withLibrary.insert("kelvane.lib");
  EXPECT_EQ(entriesOf(rt), withLibrary);
  unlink((rt + "/kelvane.lib").c_str());
  expectRuntime(rt, "b_", "CODE", "ZEROPAGE");
  // The same again changes nothing.
  setup = statOf(rt + "/kelvane_setup.inc");
  expectRun({{"--runtime", rt, "--prefix", "b_"}, "", 0});
  EXPECT_EQ(statOf(rt + "/kelvane_setup.inc").st_ino, setup.st_ino);
}

// A file of one of the runtime's names that no run of --runtime wrote (the
// installed, configurable source among them), or anything but a plain file
// there, stops the run before it writes anything.
TEST(Runtime, RefusesToReplaceWhatItDidNotWrite) {
  struct Intruder {
    std::string name;
    std::string kind;  // "file", "link" or "directory"
    std::string content;
  };
  const std::vector<Intruder> intruders = {
      {"kelvane.inc", "file", source("kelvane.inc")},
      {"kelvane_setup.inc", "file", source("kelvane_setup.inc")},
      {"kelvane_copy.s", "file", "; my own copy routine\n"},
      {"kelvane_sty.s", "file", ""},
      // The mark, but not on the first line.
      {"kelvane_sta.s", "file", "\n" + MARK},
      // The mark at the start of the first line, which then says more: a
      // file edited by hand is no longer kelvane's.
      {"kelvane_queue.s", "file",
       MARK.substr(0, MARK.size() - 1) + " Edited by hand since: keep.\n" + source("kelvane_queue.s")},
      {"kelvane_stx.s", "link", ""},
      {"kelvane_stx.s", "directory", ""},
  };
  for (const Intruder& in : intruders) {
    SCOPED_TRACE(in.name + " (" + in.kind + ")");
    Folder folder;
    std::string rt = folder.at("rt");
    expectRun({{"--runtime", rt, "--prefix", "a_"}, "", 0});
    std::string path = rt + "/" + in.name;
    unlink(path.c_str());
    if (in.kind == "file") writeFile(path, in.content);
    if (in.kind == "link") symlink("kelvane_sty.s", path.c_str());
    if (in.kind == "directory") mkdir(path.c_str(), 0755);
    std::string before = readFile(rt + "/kelvane_setup.inc");
    expectRun({{"--runtime", rt, "--prefix", "b_"}, "", 1,
               errorLine("--runtime: '" + path +
                         "' is there and was not written by kelvane --runtime; nothing was written (remove it, "
                         "or choose another directory)")});
    EXPECT_EQ(entriesOf(rt), ALL);
    if (in.name != "kelvane_setup.inc") {
      EXPECT_EQ(readFile(rt + "/kelvane_setup.inc"), before);
    }
    if (in.kind == "file") {
      EXPECT_EQ(readFile(path), in.content);
    }
  }
}

// The directory is made when it is missing, but not its parent; a run that
// fails leaves no directory it made and no temporary file.
TEST(Runtime, WhereTheDirectoryCannotBeMadeOrTheFilesWritten) {
  Folder folder;
  writeFile(folder.at("file"), "x");
  expectRun({{"--runtime", folder.at("missing/rt")}, "", 1,
             errorLine("--runtime: cannot create directory '" + folder.at("missing/rt") +
                       "': No such file or directory")});
  expectRun({{"--runtime", folder.at("file")}, "", 1, errorLine("--runtime: '" + folder.at("file") + "' is not a directory")});
  expectRun({{"--runtime", folder.at("file/rt")}, "", 1,
             errorLine("--runtime: cannot create directory '" + folder.at("file/rt") + "': Not a directory")});
  // A missing directory that is not the parent is named: "rt/./" needs rt.
  for (const char* tail : {"rt/./", "rt/.", "rt/..", "rt/x/y"}) {
    std::string dir = folder.at(tail);
    while (dir.back() == '/') dir.pop_back();
    expectRun({{"--runtime", folder.at(tail)}, "", 1,
               errorLine("--runtime: cannot create directory '" + dir + "': No such file or directory ('" +
                         folder.at("rt") + "' does not exist)")});
  }
  EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{"file"});

  // A disk that fills up after the first file (a file size limit, as the
  // kernel tells it): nothing is renamed into place, so a previous runtime
  // stays whole and a new directory goes again.
  Folder scratch;
  expectRun({{"--runtime", scratch.path(), "--prefix", "a_"}, "", 0});
  RunSetup tight;
  tight.fileSizeLimit = readFile(scratch.at("kelvane.inc")).size();
  ASSERT_GT(readFile(scratch.at("kelvane_setup.inc")).size(), tight.fileSizeLimit);
  std::string fresh = folder.at("fresh");
  RunResult r = runKelvane({"--runtime", fresh, "--prefix", "b_"}, tight);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, errorLine("--runtime: cannot write '" + fresh + "/kelvane_setup.inc': File too large; no file "
                             "was changed"));
  EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{"file"});
  std::string before = readFile(scratch.at("kelvane_setup.inc"));
  r = runKelvane({"--runtime", scratch.path(), "--prefix", "b_"}, tight);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, errorLine("--runtime: cannot write '" + scratch.at("kelvane_setup.inc") +
                             "': File too large; no file was changed"));
  EXPECT_EQ(entriesOf(scratch.path()), ALL);
  EXPECT_EQ(readFile(scratch.at("kelvane_setup.inc")), before);
}

// A directory that was there before a run that fails stays, even one that
// is empty and so could go: only a directory the run made itself is
// removed. The run fails on the directory's mode, or, where the tests run
// as root, which writes there all the same, on a file size limit.
TEST(Runtime, LeavesADirectoryThatWasThereWhenItFails) {
  Folder folder;
  std::string rt = folder.at("rt");
  ASSERT_EQ(mkdir(rt.c_str(), 0555), 0);
  // Room for the message on standard error, not for kelvane.inc.
  RunSetup tight;
  tight.fileSizeLimit = 400;
  ASSERT_GT(source("kelvane.inc").size(), tight.fileSizeLimit);
  RunResult r = runKelvane({"--runtime", rt}, tight);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::string head = "kelvane: --runtime: cannot write '" + rt + "/kelvane.inc': ";
  EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
  EXPECT_NE(r.err.find("; no file was changed\n"), std::string::npos) << r.err;
  EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{"rt"});
  EXPECT_EQ(entriesOf(rt), std::set<std::string>{});
  EXPECT_EQ(statOf(rt).st_mode & 07777, 0555u);
  chmod(rt.c_str(), 0755);
}

// The command lines that write nothing: each fails with status 1, its
// message on standard error alone (standard output stays empty, as it is
// the path's for --runtime-path), and the directory is not made. Help and
// version win as they do everywhere.
TEST(Runtime, CommandLinesThatWriteNothing) {
  Folder folder;
  const std::string dir = folder.at("rt");
  const std::string only =
      "--runtime writes the runtime's sources, with --prefix, --code-segment and --zeropage-segment alone";
  const std::string pathOnly = "--runtime-path prints the installed runtime's directory and takes no other option";
  auto notSegment = [&](const std::string& option, const std::string& name) {
    return errorLine(option + ": '" + name + "' is not a segment name (" + RULE + ")");
  };
  std::vector<Case> cases = {
      {{"--runtime", dir, ":00"}, "", 1, errorLine("--runtime takes no input, but ':00' was given")},
      {{"--runtime", dir, "palette.bin"}, "", 1, errorLine("--runtime takes no input, but 'palette.bin' was given")},
      {{"--runtime", dir, "--runtime-path"}, "", 1,
       errorLine("--runtime and --runtime-path cannot be combined: " + only)},
      {{"--runtime-path", "--runtime", dir}, "", 1,
       errorLine("--runtime and --runtime-path cannot be combined: " + only)},
      {{"--runtime-path", "--prefix", "kv_"}, "", 1, errorLine("--runtime-path and --prefix cannot be combined: " + pathOnly)},
      {{"--runtime-path", "--prefix", ""}, "", 1, errorLine("--runtime-path and --prefix cannot be combined: " + pathOnly)},
      {{"--zeropage-segment", "ZP", "--runtime-path"}, "", 1,
       errorLine("--runtime-path and --zeropage-segment cannot be combined: " + pathOnly)},
      {{"--runtime-path", ":00"}, "", 1, errorLine("--runtime-path takes no input, but ':00' was given")},
      {{"--runtime", dir, "--prefix", "1x"}, "", 1, errorLine("--prefix: '1x' cannot begin a name (" + RULE + ")")},
      {{"--runtime", dir, "--code-segment", ""}, "", 1, notSegment("--code-segment", "")},
      {{"--runtime", dir, "--code-segment", "1A"}, "", 1, notSegment("--code-segment", "1A")},
      {{"--runtime", dir, "--zeropage-segment", "Z-P"}, "", 1, notSegment("--zeropage-segment", "Z-P")},
      {{"--runtime", dir, "--zeropage-segment", "ZP\""}, "", 1, notSegment("--zeropage-segment", "ZP\"")},
      {{"--runtime", dir, "--code-segment", "B\xc3\x84NK"}, "", 1, notSegment("--code-segment", "B\xc3\x84NK")},
      {{"--runtime", dir, "--code-segment"}, "", 1,
       errorLine("--code-segment: segment name expected (the command line ends after it)")},
      {{"--runtime", dir, "--code-segment", "KV", "--zeropage-segment", "KV"}, "", 1,
       errorLine("--code-segment and --zeropage-segment are both 'KV': the routines and copy's pointer need "
                 "segments of their own")},
      {{"--runtime", dir, "--code-segment", "ZEROPAGE"}, "", 1,
       errorLine("--code-segment: 'ZEROPAGE' is ca65's zero-page segment, which cannot hold the routines")},
      // Without --runtime, a segment is an error on standard output, as
      // the errors about code are, with its copy.
      {{"--code-segment", "KV", ":00"}, "--code-segment needs --runtime, the directory to write the runtime into\n", 1,
       errorLine("--code-segment needs --runtime DIR: it is the segment of the runtime written there (the code "
                 "names no segment)")},
      {{"--zeropage-segment", "KVZP"}, "--zeropage-segment needs --runtime, the directory to write the runtime into\n",
       1,
       errorLine("--zeropage-segment needs --runtime DIR: it is the segment of the runtime written there (the "
                 "code names no segment)")},
      {{"--runtime"}, "--runtime: directory expected\n", 1,
       errorLine("--runtime: directory expected (the command line ends after it)")},
      {{"--runtime", dir, "--help"}, runKelvane({"--help"}).out, 0},
      {{"-h", "--runtime-path"}, runKelvane({"-h"}).out, 1},
      {{"--runtime", dir, "--version"}, "kelvane V1.0\n", 0},
  };
  for (const char* absolute : {"CODE", "RODATA", "BSS", "DATA", "NULL"}) {
    cases.push_back({{"--runtime", dir, "--zeropage-segment", absolute}, "", 1,
                     errorLine(std::string("--zeropage-segment: '") + absolute +
                               "' is one of ca65's absolute segments (CODE, RODATA, BSS, DATA, NULL), which "
                               "cannot hold copy's pointer")});
  }
  // Every option about code, before or after.
  const std::vector<std::vector<std::string>> codeOptions = {
      {"-O3"},         {"-Oc", "100"}, {"-Ocx", "100"},           {"-Rx"},           {"--optimal"},
      {"--levels"},    {"--label", "up"}, {"--output", folder.at("up.s")}, {"--frame-cycles", "2000"},
      {"--address", "2000"}};
  for (const std::vector<std::string>& code : codeOptions) {
    std::vector<std::string> after = {"--runtime", dir};
    after.insert(after.end(), code.begin(), code.end());
    cases.push_back({after, "", 1, errorLine("--runtime and " + code[0] + " cannot be combined: " + only)});
    std::vector<std::string> before = code;
    before.push_back("--runtime-path");
    cases.push_back({before, "", 1, errorLine("--runtime-path and " + code[0] + " cannot be combined: " + pathOnly)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    expectRun(c);
    EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{});
  }
}

// A kelvane in its build tree has no installed runtime; the installed one
// is install_check's to try.
TEST(RuntimePath, NoneFromTheBuildTree) {
  char* binary = realpath(KELVANE_BINARY, nullptr);
  ASSERT_NE(binary, nullptr);
  std::string bin = binary;
  free(binary);
  bin.erase(bin.rfind('/'));
  expectRun({{"--runtime-path"}, "", 1,
             errorLine("--runtime-path: no runtime is installed with this kelvane (none in '" + bin +
                       "/../share/kelvane'), as in a build tree; --runtime DIR writes one")});
}

}  // namespace
