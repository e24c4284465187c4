// The command line, read into one struct before anything is done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VideoSystem;

// One --range: the PPU address of its first byte and its input as given.
struct RangeArg {
  int address = 0;
  const char* input = nullptr;
};

// Addresses first to last, both included, as given (--unknown).
struct AddressRange {
  int first = 0, last = 0;
  std::string text;
};

// Everything the command line asks for.
struct Options {
  bool useRegister[3] = {true, true, true};
  int optLevel = 7;
  bool optimal = false;
  bool allowCopy = true;
  int32_t cycleBudget = -1;  // -1: no budget
  const char* input = nullptr;  // the last argument, when it is no option
  const char* label = nullptr;
  const char* output = nullptr;
  // A dependency file in make's format: --output depends on every file
  // the run reads.
  const char* depfile = nullptr;
  // Every warning an error: the run says them all, then writes nothing
  // and ends with status 1. Taken even after a failure, as --output is.
  bool fatalWarnings = false;
  const char* prefix = "";
  bool levels = false;
  // An upload over frames: the cycles of each frame's call (-1: not
  // asked for). The PPU address of the first byte, which the code sets
  // itself before it writes (-1: none given, the code writes wherever the
  // caller has pointed the PPU).
  int64_t frameCycles = -1;
  int address = -1;
  // The cycles of each frame worked out instead of given (--video): the
  // video system's vblank, less what the NMI handler takes before the
  // routine's jsr (--nmi-cycles H, and on top of it the sprite DMA of
  // --sprite-dma and the runtime queue's call of --queued), plus the rts
  // after the last write. videoArg is the first of those four given.
  const VideoSystem* video = nullptr;
  int64_t nmiCycles = -1;
  bool spriteDma = false;
  bool queued = false;
  const char* videoArg = nullptr;
  // The runtime's own runs, which make no code: its sources written into a
  // directory (--runtime, with --prefix and the two segments fixed in them)
  // or the installed runtime's directory printed (--runtime-path). Both are
  // taken even after a failure, as --output is: they send errors to
  // standard error alone.
  const char* runtimeDir = nullptr;
  bool runtimePath = false;
  const char* codeSegment = "CODE";
  const char* zeropageSegment = "ZEROPAGE";
  const char* segmentArg = nullptr;  // the first --code-segment or --zeropage-segment
  bool prefixGiven = false;
  const char* codeArg = nullptr;  // the first option that is about code, which they take none of
  // A sparse upload: the change from what the PPU holds from --address on
  // (--from, read as the input is) to the input, or several ranges in the
  // order given (--range, each its own input).
  const char* from = nullptr;
  std::vector<RangeArg> ranges;
  // The parts of OLD that are not known (--unknown): the code never writes
  // there, neither a change nor a gap written through.
  std::vector<AddressRange> unknown;
  // The count and table of a single routine, as frame splits and batches
  // give theirs (--table).
  bool table = false;
  // A batch: the file whose lines name the uploads, each its own routine.
  const char* batch = nullptr;
  const char* levelArg = nullptr;   // the last -O<level>, which frames ignore
  const char* budgetArg = nullptr;  // the last -Oc or -Ocx
  // What the last argument is when it is the value of an option, for the
  // warning that there is no input ("the budget of -Oc").
  std::string lastValueIs;

  // The first argument that ends the run before any code decides it: help,
  // the version or a failure, printed once the scan is done.
  enum Stop { RUN, HELP, HELP_OK, VERSION, FAILURE } stop = RUN;
  std::string failure;      // as standard output gets it
  std::string failureCopy;  // as standard error gets it
  // What standard error says besides, when no copy of the failure goes
  // there (a suggestion for an unknown option), else "".
  std::string failureHint;
};

// Reads the whole command line into o. Options act from left to right; the
// first that ends the run (help, a failure) decides, and after it the scan
// only goes on to find --output, with no more warnings.
void parseOptions(Options& o, int argc, char** argv);

// A PPU address as --address takes it: one to four hexadecimal digits, bare
// (2000), after $ ($2000) or after 0x (0x2000), how many in digits if it is
// not null. False if text is none.
bool readAddress(const char* text, int& address, size_t* digits = nullptr);

// Addresses first to last as --unknown takes them: FIRST-LAST or one
// ADDRESS, each in --address's spellings, the first no greater than the
// last. False if text is none.
bool readAddressRange(const char* text, int& first, int& last);

// An address of fewer than four digits is most likely one whose first digit
// a shell or make took, with its '$', for a variable ($2042 is 042 then):
// a warning says so, after source ("--address: ").
void warnAboutShortAddress(const char* source, const char* text);
// The same for each address of a range as readAddressRange takes it.
void warnAboutShortRange(const char* source, const std::string& text);

// What the routines of a frame split, and the table of a batch, are
// named after: --label, else "upload".
inline const char* setName(const Options& o) { return o.label ? o.label : "upload"; }

// Whether s is an assembler identifier: a letter or '_', then letters,
// digits and '_'.
bool isIdentifier(const char* s);

// The rules of a name and of an address, as messages give them.
extern const char IDENTIFIER_RULE[];
extern const char ADDRESS_RULE[];
extern const char ADDRESS_RANGE_RULE[];

// Whether name is one of the routines the code may call (copy, sta2, ...),
// with the prefix: a label of that name clashes with it.
bool isRoutineName(const std::string& name, const std::string& prefix);

// Warnings about a command line that will run but most likely does not say
// what was meant: a label that is a routine's name, no input.
void warnAboutCommandLine(const Options& o, int argc, char** argv);
