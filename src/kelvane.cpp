// kelvane: prints straight-line 6502 code that writes a block of bytes to
// $2007, with its size and cycle count.
//
// This file holds the entry, the help text and the shared helpers; the
// command line, the input, the messages and each kind of run have modules of
// their own. It is compiled twice: into the core library (KELVANE_LIBRARY,
// everything but main) and into the executable (KELVANE_ENTRY, main alone),
// so tests link the whole front end.
#include "kelvane.h"

#ifndef KELVANE_ENTRY

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <stdexcept>

#include "depfile.h"
#include "destination.h"
#include "diagnostics.h"
#include "input.h"
#include "options.h"
#include "output_file.h"
#include "run_batch.h"
#include "run_frames.h"
#include "run_routine.h"
#include "run_runtime.h"
#include "run_sparse.h"
#include "unroller.h"

// Carries one run from the command line to an exit status. main hands over to kelvaneMain, which
// sets where errors go, starts holding warnings back and turns running out of memory into an
// ordinary error. Inside it, runCommandLine scans the options, lets the warnings go, and either
// stops early (help, version, failure), handles the runtime, or loads the input and passes it with
// a Destination to one of four generators. The order matters throughout: messages need their
// destinations first, and the output file is completed only as the last step.
const char PROGRAM_NAME[] = "kelvane";
// A const at namespace scope is private to its source file unless an extern declaration comes
// first, so both strings depend on the include of kelvane.h to be visible to options.cpp and
// others.
const char PROGRAM_VERSION[] = "1.0";

// A result of 0 does not tell a bad character from a real '0', and lower case counts as bad. A
// caller has to check and upper-case first, as readAddress does with isxdigit and toupper.
static int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// '2' and 'A' give 2 * 16 + 10 = 42. readAddress passes '0' as the high digit to read one digit at
// a time: 2042 grows as 2, 32, 516, 8258, which is $2042.
int hexdec8(char high, char low) { return hexDigit(high) * 16 + hexDigit(low); }

// The text is fixed: cycle counts, level ranges and defaults in it are typed out, not taken from
// the constants the code uses, so a change to those has to be made here too. The same goes for a
// new long option, which also needs its entry in LONG_OPTIONS. The exit status is left to the
// callers, since -h and --help share this text but not their status.
void printHelp() {
  printf("%s V%s\n", PROGRAM_NAME, PROGRAM_VERSION);
  printf("usage: %s [options] infile\n", PROGRAM_NAME);
  printf("  -O0 to -O7    optimization level (default: -O7; fastest, largest code size)\n");
  printf("                -O0, the copy loop, is reported at 15n+24 cycles for n bytes;\n");
  printf("                the runtime's copy can take up to 15n+43 (a warning says so),\n");
  printf("                which --optimal reports and keeps -Oc budgets to\n");
  printf("  -Oc n         automatically choose optimization with lowest size that stays\n");
  printf("                below <n> cpu cycles\n");
  printf("  -Ocx n        same as -Oc, but exclude -O0 (copy) as an optimization choice\n");
  printf("  -R<regs>      specify which 6502 registers the code may use (default: -Raxy)\n");
  printf("  --optimal     exact: fewest cycles at -O7; fewest bytes at -O1 to -O6, each\n");
  printf("                run folded freely into calls of level+1 to 8 stores; with\n");
  printf("                -Oc/-Ocx the fewest bytes of any straight-line code within\n");
  printf("                <n> cycles\n");
  printf("  --label NAME  make the code a routine: NAME:, the code, rts; the report and\n");
  printf("                -Oc/-Ocx count the whole call (jsr NAME included)\n");
  printf("  --output FILE write code and report to FILE, only if all succeeds; messages\n");
  printf("                to standard error\n");
  printf("  --depfile FILE\n");
  printf("                with --output: also write to FILE a make rule that the output\n");
  printf("                depends on every file the run read (the input, OLD, ranges,\n");
  printf("                the batch file and its inputs), only if all succeeds\n");
  printf("  --fatal-warnings\n");
  printf("                make every warning an error: all are told, then nothing is\n");
  printf("                written and the status is 1\n");
  printf("  --prefix P    put P before every routine name the code calls (Psta2, Pcopy)\n");
  printf("  --levels      print size and cycles of every level instead of the code\n");
  printf("  --frame-cycles n\n");
  printf("                split the upload over frames: routines NAME_0, NAME_1, ... (NAME\n");
  printf("                from --label, else upload), each setting its PPU address and\n");
  printf("                taking at most <n> cycles from jsr to return; the fewest\n");
  printf("                routines, then the fewest bytes (exact up to 4096 bytes); their\n");
  printf("                addresses in NAME_table, NAME_count of them\n");
  printf("  --video ntsc|pal|dendy\n");
  printf("                as --frame-cycles, with <n> worked out from the vblank (NTSC and\n");
  printf("                Dendy 2273 cycles, PAL 7459): vblank - H + 6, H the handler's\n");
  printf("                cycles before its jsr, --nmi-cycles plus those below\n");
  printf("  --nmi-cycles H\n");
  printf("                for --video: the handler's most cycles from the start of vblank\n");
  printf("                to its jsr, the NMI's latency and 7-cycle entry included\n");
  printf("  --sprite-dma  for --video: the handler copies the sprites first (514 cycles)\n");
  printf("  --queued      for --video: the handler calls them through the runtime's\n");
  printf("                queue_nmi (11 cycles)\n");
  printf("  --address HHHH\n");
  printf("                the PPU address of the first byte (HHHH, $HHHH or 0xHHHH): the\n");
  printf("                code sets it first, and the report and -Oc/-Ocx count that;\n");
  printf("                with --optimal, and in every frame, its two writes to $2006\n");
  printf("                are planned with the bytes; needed by --frame-cycles and\n");
  printf("                --from; in a batch, for lines without one\n");
  printf("  --from OLD    with --address: write only what changed from OLD (a file or\n");
  printf("                :hex, what the PPU holds there, as long as the input; or\n");
  printf("                fill:HH, the byte HH throughout, a cleared screen) to the\n");
  printf("                input, writing the unchanged bytes between two changes through\n");
  printf("                or pointing the PPU anew, whichever costs less; with\n");
  printf("                --frame-cycles, the fewest frames, then the fewest bytes,\n");
  printf("                each pointing the PPU at its first change\n");
  printf("  --unknown FIRST-LAST\n");
  printf("                with --from: OLD is not known from PPU address FIRST to LAST\n");
  printf("                (or at one ADDRESS; repeated for more), so the code never\n");
  printf("                writes there, neither a change nor a gap written through, and\n");
  printf("                points the PPU anew past it: the input's bytes there are not\n");
  printf("                written\n");
  printf("  --range ADDRESS=INPUT\n");
  printf("                bytes for the PPU from ADDRESS on (INPUT a file or :hex),\n");
  printf("                instead of infile and --address; repeated, one routine writes\n");
  printf("                the ranges in the order given, pointing the PPU at each that\n");
  printf("                does not go on from the one before; with --frame-cycles, over\n");
  printf("                frames as one upload\n");
  printf("                --from and --range are exact at every level: fewest cycles at\n");
  printf("                -O7, fewest bytes at -O1 to -O6 with calls of level+1 to 8\n");
  printf("                stores (-O0 is -O1), fewest bytes within <n> cycles with\n");
  printf("                --optimal -Oc/-Ocx (without it, the first level that fits)\n");
  printf("  --batch FILE  a routine NAME for each line NAME [ADDRESS] INPUT of FILE\n");
  printf("                (INPUT a file in FILE's folder, or :hex; NAME ADDRESS INPUT\n");
  printf("                ADDRESS INPUT ... for several ranges), made with the options\n");
  printf("                given, or with --frame-cycles its frame routines; their\n");
  printf("                addresses in TABLE_table, TABLE_count of them (TABLE from\n");
  printf("                --label, else upload); the report gives the totals; a line\n");
  printf("                NAME [ADDRESS] INPUT may go on with from OLD, or after LINE\n");
  printf("                (OLD is that line's input), and unknown FIRST-LAST: the\n");
  printf("                change from OLD, as --from makes it\n");
  printf("  --table       with --label: the routine's NAME_count = 1 and NAME_table\n");
  printf("                after it, as a frame split or a batch has its own\n");
  printf("  --runtime DIR write the runtime's sources into DIR, with --prefix and the\n");
  printf("                segments fixed in them, for ca65 to assemble as they are\n");
  printf("  --code-segment NAME\n");
  printf("                the segment of the routines, for --runtime (default: CODE)\n");
  printf("  --zeropage-segment NAME\n");
  printf("                the segment of copy's pointer and the queue's variables,\n");
  printf("                for --runtime (default: ZEROPAGE)\n");
  printf("  --runtime-path\n");
  printf("                print the directory of the installed runtime\n");
  printf("  FILE@OFFSET,LENGTH\n");
  printf("                wherever an input or OLD is a file: LENGTH bytes of it (else\n");
  printf("                all the rest) from OFFSET on, each decimal, $hex or 0xhex\n");
  printf("  --name=VALUE  the same as --name VALUE, for every long option with a value\n");
  printf("  -h            print this text\n");
  printf("  --help        print this text and exit with status 0\n");
  printf("  --version     print the program name and version\n");
  printf("\n");
  printf("Instead of infile, a string of hexadecimal bytes may be supplied, starting with a colon.\n");
}

// Prints what the scan stopped at; returns the exit status.
static int printStop(const Options& o) {
  // A warning made fatal replaces the help or version text with status 1. A failure skips this
  // test because it ends with 1 anyway and still has its own message to tell.
  if (o.stop != Options::FAILURE && failForWarnings()) return 1;
  switch (o.stop) {
    case Options::HELP:
      printHelp();
      // -h ends with 1, as a run without arguments does; only --help counts as success.
      return 1;
    case Options::HELP_OK:
      printHelp();
      return 0;
    case Options::VERSION:
      printf("%s V%s\n", PROGRAM_NAME, PROGRAM_VERSION);
      return 0;
    // This is the way out for FAILURE; RUN does not get here, as runCommandLine calls only for
    // other values. The stored messages can quote the user's arguments, so they go through "%s": a
    // '%' in a file name must not be read as a format. The hint is empty unless failUnknown found
    // a similar option.
    default:
      errorText("%s", o.failure.c_str());
      errorCopy("%s", o.failureCopy.c_str());
      if (!o.failureHint.empty()) errorHint("%s", o.failureHint.c_str());
      return 1;
  }
}

// --depfile: the rules for --output, once the run has succeeded.
static bool writeDependencies(const Options& o) {
  std::string why;
  // filesRead() has to be asked after the generator is done, because batch files, ranges and OLD
  // are read along the way and belong in the rule.
  if (writeDepfile(o.depfile, o.output, filesRead(), why)) return true;
  errorCopy("--depfile: could not write '%s': %s", o.depfile, why.c_str());
  return false;
}

// Returns the exit status and expects warnings to be held already, as kelvaneMain arranges. Each
// return of 1 before the end leaves out finish, the one call that completes the output file.
static int runCommandLine(int argc, char** argv) {
  Options o;
  parseOptions(o, argc, argv);
  // --fatal-warnings may stand last on the command line, after options that have already warned,
  // so the held warnings are released only once the flag is known.
  setFatalWarnings(o.fatalWarnings);
  releaseWarnings();
  // With no arguments the scan leaves stop at RUN, so without this test the run would go on and
  // make empty code.
  if (argc < 2) {
    printHelp();
    return 1;
  }
  // Standard output is the code's file, or the runtime's path, or nothing
  // at all: an error has standard error to itself.
  if (o.output || o.runtimeDir || o.runtimePath) setErrorDestinations(false, true);
  // Comes after the destinations are set so that a failure is told in the right place. The scan
  // records --output, --runtime and --runtime-path even after a failure for this reason.
  if (o.stop != Options::RUN) return printStop(o);
  // Must stay ahead of warnAboutCommandLine: these modes refuse an input, so each such run would
  // otherwise be warned that it has none.
  if (o.runtimeDir || o.runtimePath) return failForWarnings() ? 1 : runRuntime(o, argv[0]);
  warnAboutCommandLine(o, argc, argv);

  Unroller unroller;
  setUpUnroller(unroller, o);
  // input is null for a batch, for ranges, and when none was given, which warnAboutCommandLine has
  // told; the first two get their bytes elsewhere. Loading before the output is opened means an
  // unreadable input ends the run without touching that file.
  if (o.input && !loadInput(o.input, unroller.data)) return 1;

  Destination to;
  OutputFile file;
  if (o.output) {
    std::string why;
    if (!file.open(o.output, why)) {
      errorCopy("could not write '%s': %s", o.output, why.c_str());
      return 1;
    }
    to.stream = file.stream;
  }
  // A warning may come after code has been made (the copy loop's cost), so
  // with --fatal-warnings the code is held back until the run is over.
  std::string held;
  if (o.fatalWarnings) to.held = &held;
  // The scan refuses --from together with --range, so at most one of them is behind this.
  bool sparse = o.from || !o.ranges.empty();
  // The order decides combinations. A batch may also have frame cycles, and so may --from or
  // --range: with --range and --frame-cycles 2000 both later tests hold, and runSparse has to win
  // because it does its own splitting. A negative frameCycles means no split; --video has already
  // been turned into a number here by checkVideoOptions.
  bool made = o.batch               ? runBatch(o, to)
              : sparse             ? runSparse(unroller.data, o, to)
              : o.frameCycles >= 0 ? uploadOverFrames(unroller.data, o, to)
                                   : writeRoutine(unroller, o, to);
  // Asked again because the generators can warn too, after the checks made on the command line.
  if (!made || failForWarnings()) return 1;
  if (o.fatalWarnings) {
    // Cleared before put, or the text would be held back once more instead of reaching the stream.
    to.held = nullptr;
    put(to, held.data(), held.size());
  }
  // A dependency file that cannot be written fails the run before finish, so the output is not
  // completed either.
  if (o.depfile && !writeDependencies(o)) return 1;
  return finish(to, o.output ? &file : nullptr);
}

int kelvaneMain(int argc, char** argv) {
  // Errors go to standard output, and to standard error as well only when standard output is not a
  // terminal; on a terminal the user would see both. runCommandLine narrows this once it knows the
  // options.
  setErrorDestinations(true, !isatty(STDOUT_FILENO));
  holdWarnings();
  startProgress();
  int status = 1;
  // A normal run returns from inside the try. The two empty catches lead to the shared message
  // below, and an exception of another type passes on to the caller.
  try {
    status = runCommandLine(argc, argv);
    clearProgress();
    return status;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
    // A vector or string asked for more than it can ever hold: an input too
    // large for memory as well.
  }
  // The plan, where memory runs out, is made before any code is written, so
  // the message stands alone on standard output, after any warning still
  // held back from the command line's scan.
  releaseWarnings();
  errorText("out of memory\n");
  rlimit space;
  // The message depends on whether a finite soft limit on address space is set; if getrlimit
  // fails, the general wording is used.
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    // The limit is in bytes, and shifting by 20 gives MiB: 536870912 becomes 512. The cast matches
    // %llu whatever the width of rlim_t.
    errorCopy("out of memory: the plan needs more than the %llu MiB of address space that ulimit -v allows",
              (unsigned long long)(space.rlim_cur >> 20));
  } else {
    errorCopy("out of memory: the system has no more memory to give the plan");
  }
  return 1;
}

#endif  // !KELVANE_ENTRY

#ifndef KELVANE_LIBRARY
// Keep this to the one call: anything added here is outside the library, so tests that link it
// would not run it.
int main(int argc, char** argv) { return kelvaneMain(argc, argv); }
#endif
