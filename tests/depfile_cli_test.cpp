// --depfile on the built binary: the rules name every file the run read,
// written only when the run succeeds, and GNU make itself, the oracle,
// reads them back: the output is up to date until any one of those files
// is newer, a deleted one makes it out of date rather than stopping make,
// and a Makefile that includes the rules remakes a batch when one of its
// inputs changes. File times are set, never waited for.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "run_binary.h"
#include "scratch.h"
#include "test_util.h"

namespace {

// The rules kelvane writes for target and files, spelled out.
std::string rules(const std::string& target, const std::vector<std::string>& files) {
  std::string text = target + ":";
  for (const std::string& f : files) text += " \\\n " + f;
  text += "\n";
  for (const std::string& f : files) text += "\n" + f + ":\n";
  return text;
}

// A file's modification time, in seconds from an hour of 2001.
void setTime(const std::string& path, int seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 978310800 + seconds;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// make's exit status in folder f with the arguments given (a shell's
// words), 0 for up to date with -q.
int make(const RunFolder& f, const std::string& args) {
  std::string command = "cd " + quoted(f.path()) + " && make -s " + args + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveMake() {
  if (std::system("make --version >/dev/null 2>&1") == 0) return true;
  if (std::getenv("KELVANE_REQUIRE_E2E")) ADD_FAILURE() << "make is needed for this test";
  return false;
}

// The files of every kind of run, each once, in the order read; hex and
// a slice's part of its name are no file.
TEST(Depfile, NamesEveryFileTheRunRead) {
  RunFolder f;
  f.write("in.bin", "\x01\x02\x03\x04");
  f.write("old.bin", "\x01\x01\x01\x01");
  f.write("row.bin", "\x07");
  mkdir(f.at("sub").c_str(), 0755);
  f.write("sub/list.txt", "a a.bin\nb :0102\nc 2000 ../in.bin@1,2\nd 2100 a.bin 2200 :03 2300 a.bin\n");
  f.write("sub/a.bin", "\x05");
  f.write("sub/old.txt", "e 2000 :05 from b.bin\nf 2000 :06 after e\ng 2000 :07 from fill:00\n");
  f.write("sub/b.bin", "\x04");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> files;
  } runs[] = {
      {{"in.bin"}, {"in.bin"}},
      {{":0102"}, {}},
      {{"-O1", "in.bin@2"}, {"in.bin"}},
      {{"--address", "2000", "--from", "old.bin", "in.bin"}, {"in.bin", "old.bin"}},
      {{"--address", "2000", "--from", ":00000000", "in.bin"}, {"in.bin"}},
      {{"--range", "2000=row.bin", "--range", "2100=:02", "--range", "2200=in.bin@0,1", "--range", "2300=row.bin"},
       {"row.bin", "in.bin"}},
      {{"--batch", "sub/list.txt"}, {"sub/list.txt", "sub/a.bin", "sub/../in.bin"}},
      // A line's OLD from a file; after a line, or a fill byte, none.
      {{"--batch", "sub/old.txt"}, {"sub/old.txt", "sub/b.bin"}},
      {{"--address", "2000", "--from", "fill:00", "in.bin"}, {"in.bin"}},
      {{"--levels", "in.bin"}, {"in.bin"}},
      {{"--frame-cycles", "40", "--address", "2000", "in.bin"}, {"in.bin"}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(testing::PrintToString(Case{run.args, "", 0}));
    std::vector<std::string> args = {"--output", "out.s", "--depfile", "out.d"};
    args.insert(args.end(), run.args.begin(), run.args.end());
    RunResult r = f.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(f.read("out.d"), rules("out.s", run.files));
    // The output is what it is without the rules.
    args.erase(args.begin() + 2, args.begin() + 4);
    f.run(args);
    EXPECT_EQ(f.read("out.s"), f.run(run.args).out);
  }
}

// Names make reads specially, each as make reads it back.
TEST(Depfile, NamesAsMakeReadsThem) {
  RunFolder f;
  const std::vector<std::string> names = {"a b.bin", "c$d.bin", "e#f.bin", "g:h.bin", "i%j.bin", "k*l.bin",
                                          "m?n.bin", "o[p].bin", "q\\r.bin", "s\\ t.bin", "u\\", "v\\#w.bin",
                                          "x (1).bin", "\xc3\xa9t\xc3\xa9.bin"};
  std::string list;
  for (size_t i = 0; i < names.size(); i++) {
    f.write(names[i], std::string(1, (char)i));
    list += "r" + std::to_string(i) + " \"" + names[i] + "\"\n";
  }
  f.write("list.txt", list);
  f.write("out 1%.s", "");
  RunResult r = f.run({"--batch", "list.txt", "--output", "out 1%.s", "--depfile", "out.d"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string spelled[] = {"a\\ b.bin", "c$$d.bin", "e\\#f.bin", "g\\:h.bin", "i%j.bin", "k\\*l.bin",
                                 "m\\?n.bin", "o\\[p].bin", "q\\r.bin", "s\\\\\\ t.bin", "u\\\\", "v\\\\\\#w.bin",
                                 "x\\ (1).bin", "\xc3\xa9t\xc3\xa9.bin"};
  std::string text = "out\\ 1\\%.s: \\\n list.txt";
  for (const std::string& s : spelled) text += " \\\n " + s;
  text += "\n\nlist.txt:\n";
  for (const std::string& s : spelled) text += "\n" + (s == "i%j.bin" ? std::string("i\\%j.bin") : s) + ":\n";
  EXPECT_EQ(f.read("out.d"), text);

  if (!haveMake()) GTEST_SKIP() << "no make";
  // A recipe of its own, as make -q asks whether it would run one.
  f.write("Makefile", "out\\ 1\\%.s:\n\t@true\n-include out.d\n");
  std::vector<std::string> files = names;
  files.push_back("list.txt");
  for (const std::string& name : files) setTime(f.at(name), 0);
  setTime(f.at("out 1%.s"), 10);
  EXPECT_EQ(make(f, "-q 'out 1%.s'"), 0);
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    setTime(f.at(name), 20);
    EXPECT_EQ(make(f, "-q 'out 1%.s'"), 1);
    setTime(f.at(name), 0);
    EXPECT_EQ(make(f, "-q 'out 1%.s'"), 0);
  }
}

// A Makefile that includes the rules remakes the output when an input of
// the batch changes, and only then; a deleted input makes the output out
// of date (the run then says what is missing) instead of stopping make.
TEST(Depfile, MakeRemakesABatchWhenAnInputChanges) {
  if (!haveMake()) GTEST_SKIP() << "no make";
  RunFolder f;
  mkdir(f.at("art").c_str(), 0755);
  f.write("art/fade.txt", "fade_0 3F00 palette.bin\nfade_1 3F00 :0F0F0F0F\n");
  f.write("art/palette.bin", "\x0F\x11\x21\x30");
  f.write("Makefile", "upload.s: art/fade.txt\n\t" + quoted(KELVANE_BINARY) +
                          " --batch art/fade.txt --output $@ --depfile upload.d\n-include upload.d\n");
  EXPECT_EQ(make(f, "upload.s"), 0);
  std::string first = f.read("upload.s");
  EXPECT_NE(first.find("ldx #$11"), std::string::npos) << first;
  EXPECT_EQ(f.read("upload.d"), rules("upload.s", {"art/fade.txt", "art/palette.bin"}));
  setTime(f.at("art/fade.txt"), 0);
  setTime(f.at("art/palette.bin"), 0);
  setTime(f.at("upload.s"), 10);
  EXPECT_EQ(make(f, "-q upload.s"), 0);

  // The palette, which only the batch file names, changes.
  f.write("art/palette.bin", "\x0F\x12\x22\x30");
  setTime(f.at("art/palette.bin"), 20);
  EXPECT_EQ(make(f, "-q upload.s"), 1);
  EXPECT_EQ(make(f, "upload.s"), 0);
  EXPECT_NE(f.read("upload.s"), first);
  EXPECT_NE(f.read("upload.s").find("ldx #$12"), std::string::npos);
  EXPECT_EQ(make(f, "-q upload.s"), 0);

  // Deleted: out of date, not "no rule to make it".
  f.write("art/fade.txt", "fade_0 3F00 :0F\n");
  setTime(f.at("art/fade.txt"), 0);
  unlink(f.at("art/palette.bin").c_str());
  EXPECT_EQ(make(f, "-q upload.s"), 1);
  EXPECT_EQ(make(f, "upload.s"), 0);
  EXPECT_EQ(f.read("upload.d"), rules("upload.s", {"art/fade.txt"}));
}

// The rules are written only when all succeeds, and never alone: a failed
// run, or rules that cannot be written, leave both files as they were.
TEST(Depfile, OnlyWhenTheRunSucceeds) {
  RunFolder f;
  f.write("in.bin", "\x01");
  f.write("a;b.bin", "\x02");
  const std::set<std::string> files = {"in.bin", "a;b.bin", "out.s", "out.d"};
  const struct {
    std::vector<std::string> args;
    Case answer;
  } runs[] = {
      {{"--depfile", "out.d", "--output", "out.s", "-Ocx", "1", "in.bin"},
       {{}, "", 1, notFoundCopy("1", 6)}},
      {{"--depfile", "out.d", "--output", "out.s", "missing.bin"},
       {{}, "", 1, errorLine("could not open input file 'missing.bin': No such file or directory")}},
      {{"--depfile", "out.d", "--output", "out.s", "a;b.bin"},
       {{}, "", 1,
        errorLine("--depfile: could not write 'out.d': make cannot read the name 'a;b.bin' in a rule (a newline, "
                  "';', '=' or '|' in it, or the form ARCHIVE(MEMBER))")}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(testing::PrintToString(Case{run.args, "", 0}));
    f.write("out.s", "old code\n");
    f.write("out.d", "old rules\n");
    RunResult r = f.run(run.args);
    EXPECT_EQ(r.out, run.answer.out);
    EXPECT_EQ(r.status, run.answer.status);
    EXPECT_EQ(r.err, run.answer.err);
    EXPECT_EQ(f.read("out.s"), "old code\n");
    EXPECT_EQ(f.read("out.d"), "old rules\n");
    EXPECT_EQ(f.entries(), files);
  }
  // Where the rules cannot go, the code is not written either.
  RunResult r = f.run({"--depfile", "no/out.d", "--output", "out.s", "in.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, errorLine("--depfile: could not write 'no/out.d': No such file or directory"));
  EXPECT_EQ(f.read("out.s"), "old code\n");
  EXPECT_EQ(f.entries(), files);
}

TEST(Depfile, NeedsOutput) {
  expectRun({{"--depfile", "out.d", ":00"}, "--depfile needs --output, the file that depends on the inputs\n", 1,
             errorLine("--depfile needs --output FILE: the rules say that FILE depends on every file the run reads")});
  expectRun({{"--depfile"}, "--depfile: file name expected\n", 1,
             errorLine("--depfile: file name expected (the command line ends after it)")});
  expectRun({{"--runtime", "rt", "--depfile", "out.d"}, "", 1,
             errorLine("--runtime and --depfile cannot be combined: --runtime writes the runtime's sources, with "
                       "--prefix, --code-segment and --zeropage-segment alone")});
}

}  // namespace
