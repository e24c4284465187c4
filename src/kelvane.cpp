// kelvane: prints straight-line 6502 code that writes a block of bytes to
// $2007, with its size and cycle count.
//
// This file holds the front end and the shared helpers; it is compiled twice:
// into the core library (KELVANE_LIBRARY, everything but main) and into the
// executable (KELVANE_ENTRY, main alone), so tests link the whole front end.
#include "kelvane.h"

#ifndef KELVANE_ENTRY

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>

#include "frames.h"
#include "output_file.h"
#include "progress.h"
#include "unroller.h"

static const char PROGRAM_NAME[] = "kelvane";
static const char PROGRAM_VERSION[] = "1.0";

static int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

int hexdec8(char high, char low) { return hexDigit(high) * 16 + hexDigit(low); }

void printHelp() {
  printf("%s V%s\n", PROGRAM_NAME, PROGRAM_VERSION);
  printf("usage: %s [options] infile\n", PROGRAM_NAME);
  printf("  -O0 to -O7    optimization level (default: -O7; fastest, largest code size)\n");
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
  printf("  --prefix P    put P before every routine name the code calls (Psta2, Pcopy)\n");
  printf("  --levels      print size and cycles of every level instead of the code\n");
  printf("  --frame-cycles n\n");
  printf("                split the upload over frames: routines NAME_0, NAME_1, ... (NAME\n");
  printf("                from --label, else upload), each setting its PPU address and\n");
  printf("                taking at most <n> cycles from jsr to return; the fewest\n");
  printf("                routines, then the fewest bytes (exact up to 4096 bytes)\n");
  printf("  --address HHHH\n");
  printf("                the PPU address of the first byte, for --frame-cycles\n");
  printf("  -h            print this text\n");
  printf("  --help        print this text and exit with status 0\n");
  printf("  --version     print the program name and version\n");
  printf("\n");
  printf("Instead of infile, a string of hexadecimal bytes may be supplied, starting with a colon.\n");
}

// Errors go to standard output, where kelvane has always printed them. When
// that is a file or a pipe (kelvane ... > upload.s) nobody sees them there,
// so a copy goes to standard error, with what else helps to find the cause.
// With --output standard output gets nothing: the copy is all there is.
static bool errorsOnStdout = true;
static bool copyErrors = false;

static void clearProgress();

// An error's text where kelvane has always printed it.
__attribute__((format(printf, 1, 2))) static void errorText(const char* format, ...) {
  if (!errorsOnStdout) return;
  clearProgress();
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

static void printLine(const char* prefix, const char* format, va_list args) {
  clearProgress();
  fprintf(stderr, "%s: %s", PROGRAM_NAME, prefix);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
}

__attribute__((format(printf, 1, 2))) static void errorCopy(const char* format, ...) {
  if (!copyErrors) return;
  va_list args;
  va_start(args, format);
  printLine("", format, args);
  va_end(args);
}

// For command lines that follow the rules but most likely do not say what
// was meant: the run goes on as before, standard output unchanged.
__attribute__((format(printf, 1, 2))) static void warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  printLine("warning: ", format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// The progress line: only on a terminal, only once a run has taken a
// second, so that short runs and logs look as they always have.

static std::chrono::steady_clock::time_point startTime;
static std::chrono::steady_clock::time_point lastShown;
static int progressWidth = 0;  // of the line now on the terminal, 0: none

static void clearProgress() {
  if (progressWidth == 0) return;
  fprintf(stderr, "\r%*s\r", progressWidth, "");
  progressWidth = 0;
}

static void showProgress(size_t done, size_t total) {
  using namespace std::chrono;
  steady_clock::time_point now = steady_clock::now();
  if (done >= total) {
    clearProgress();
    return;
  }
  if (now - startTime < seconds(1) || (progressWidth > 0 && now - lastShown < milliseconds(100))) return;
  lastShown = now;
  char line[96];
  int width = snprintf(line, sizeof line, "%s: planning: %d%% (%zu of %zu bytes)", PROGRAM_NAME,
                       (int)(100.0 * (double)done / (double)total), done, total);
  // Blanks over what is left of a longer line before it.
  fprintf(stderr, "\r%s%*s", line, progressWidth > width ? progressWidth - width : 0, "");
  if (progressWidth < width) progressWidth = width;
}

// ---------------------------------------------------------------------------
// The command line

// Everything the command line asks for, gathered before anything is done.
struct Options {
  bool useRegister[3] = {true, true, true};
  int optLevel = 7;
  bool optimal = false;
  bool allowCopy = true;
  int32_t cycleBudget = -1;  // -1: no budget
  const char* input = nullptr;  // the last argument, when it is no option
  const char* label = nullptr;
  const char* output = nullptr;
  const char* prefix = "";
  bool levels = false;
  // An upload over frames: the cycles of each frame's call (-1: not
  // asked for) and the PPU address of the first byte (-1: none given).
  int64_t frameCycles = -1;
  int address = -1;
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
};

__attribute__((format(printf, 1, 2))) static std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string s((size_t)n, '\0');
  va_start(args, format);
  vsnprintf(&s[0], (size_t)n + 1, format, args);
  va_end(args);
  return s;
}

static void fail(Options& o, const std::string& text, const std::string& copy) {
  if (o.stop != Options::RUN) return;
  o.stop = Options::FAILURE;
  o.failure = text;
  o.failureCopy = copy;
}

// Decimal budget as the user wrote it: leading white space, one sign, digits
// up to the first non-digit (none give 0). Values beyond 32 bits saturate.
// isNumber tells whether there was a digit to read.
static int32_t parseBudget(const char* s, bool& isNumber) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  isNumber = *s >= '0' && *s <= '9';
  int64_t value = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    value = value * 10 + (*s - '0');
    if (value > (int64_t)INT32_MAX + 1) value = (int64_t)INT32_MAX + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return (int32_t)value;
}

static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Whether s goes on as an assembler identifier does: letters, digits, '_'.
static bool identifierTail(const char* s) {
  for (; *s; s++) {
    if (!isLetter(*s) && !(*s >= '0' && *s <= '9')) return false;
  }
  return true;
}

static const char IDENTIFIER_RULE[] = "a letter or '_', then letters, digits and '_'";

static void parseRegisters(Options& o, const char* arg) {
  bool use[3] = {false, false, false};
  for (const char* c = arg + 2; *c; c++) {
    const char* at = strchr("axy", *c);
    if (!at) {
      fail(o, format("-R: unknown register '%c'", *c),
           format("-R: unknown register '%c' in '%s' (the registers are a, x and y)", *c, arg));
      return;
    }
    use[at - "axy"] = true;
  }
  if (!use[0] && !use[1] && !use[2]) {
    fail(o, "-R: must specify at least one register\n", "-R: must specify at least one register (a, x or y)");
    return;
  }
  if (o.stop == Options::RUN) std::copy(use, use + 3, o.useRegister);
}

// -O<level>, -Oc and -Ocx; i moves on past a budget.
static void parseLevel(Options& o, int argc, char** argv, int& i) {
  const char* arg = argv[i];
  bool act = o.stop == Options::RUN;
  if (arg[2] >= '0' && arg[2] <= '0' + MAX_LEVEL) {
    if (!act) return;
    o.optLevel = arg[2] - '0';
    o.levelArg = arg;
    if (arg[3]) warning("'%s': the characters after -O%c are ignored", arg, arg[2]);
    return;
  }
  if (arg[2] != 'c') {
    if (act) warning("'%s': no level 0 to 7 after -O; the option is ignored", arg);
    return;
  }
  const char* option = arg[3] == 'x' ? "-Ocx" : "-Oc";
  // -Oc5000 reads like a budget but takes the next argument as one.
  if (act && arg[strlen(option)]) {
    warning("'%s': the characters after %s are ignored; its budget is the next argument", arg, option);
  }
  if (i + 1 >= argc) {
    fail(o, "-Oc/-Ocx: number of cycles expected\n",
         format("-Oc/-Ocx: number of cycles expected after '%s'", arg));
    return;
  }
  const char* budget = argv[++i];
  if (i == argc - 1) o.lastValueIs = format("the budget of %s", option);
  if (!act) return;
  o.budgetArg = option;
  if (arg[3] == 'x') o.allowCopy = false;
  bool isNumber;
  o.cycleBudget = parseBudget(budget, isNumber);
  if (!isNumber) warning("budget '%s' of %s is not a number; read as 0", budget, option);
}

// The value of a long option that takes one; null, after the failure, when
// the command line ends first.
static const char* optionValue(Options& o, int argc, char** argv, int& i, const char* what) {
  if (i + 1 >= argc) {
    fail(o, format("%s: %s expected\n", argv[i], what), format("%s: %s expected (the command line ends after it)", argv[i], what));
    return nullptr;
  }
  if (++i == argc - 1) o.lastValueIs = format("the %s of %s", what, argv[i - 1]);
  return argv[i];
}

static void checkLabel(Options& o, const char* name) {
  if (isLetter(name[0]) && identifierTail(name)) return;
  fail(o, format("--label: '%s' is not a valid label\n", name),
       format("--label: '%s' is not a valid label (%s)", name, IDENTIFIER_RULE));
}

// A number of cycles per frame: decimal digits alone, at least 1.
static void parseFrameCycles(Options& o, const char* value) {
  int64_t n = 0;
  const char* c = value;
  for (; *c >= '0' && *c <= '9' && n <= INT32_MAX; c++) n = n * 10 + (*c - '0');
  if (*c || c == value || n < 1 || n > INT32_MAX) {
    fail(o, format("--frame-cycles: '%s' is not a number of cycles\n", value),
         format("--frame-cycles: '%s' is not a number of cycles (1 to %d)", value, INT32_MAX));
    return;
  }
  o.frameCycles = n;
}

// A PPU address: four hexadecimal digits, either case, no $ or 0x.
static void parseAddress(Options& o, const char* value) {
  int address = 0;
  size_t digits = 0;
  for (; isxdigit((unsigned char)value[digits]) && digits < 4; digits++) {
    address = address * 16 + hexDigit((char)toupper((unsigned char)value[digits]));
  }
  if (digits != 4 || value[4]) {
    fail(o, format("--address: '%s' is not four hexadecimal digits\n", value),
         format("--address: '%s' is not four hexadecimal digits (the PPU address of the first byte, such as 2000)",
                value));
    return;
  }
  o.address = address;
}

static void checkPrefix(Options& o, const char* prefix) {
  if ((prefix[0] == 0 || isLetter(prefix[0])) && identifierTail(prefix)) return;
  fail(o, format("--prefix: '%s' cannot begin a name\n", prefix),
       format("--prefix: '%s' cannot begin a name (%s)", prefix, IDENTIFIER_RULE));
}

// The options that are whole words.
static void parseLongOption(Options& o, int argc, char** argv, int& i) {
  const char* arg = argv[i];
  bool act = o.stop == Options::RUN;
  const char* value = nullptr;
  if (strcmp(arg, "--optimal") == 0) {
    o.optimal |= act;
  } else if (strcmp(arg, "--levels") == 0) {
    o.levels |= act;
  } else if (strcmp(arg, "--help") == 0) {
    if (act) o.stop = Options::HELP_OK;
  } else if (strcmp(arg, "--version") == 0) {
    if (act) o.stop = Options::VERSION;
  } else if (strcmp(arg, "--label") == 0) {
    if ((value = optionValue(o, argc, argv, i, "name")) && act) {
      checkLabel(o, value);
      o.label = value;
    }
  } else if (strcmp(arg, "--prefix") == 0) {
    if ((value = optionValue(o, argc, argv, i, "prefix")) && act) {
      checkPrefix(o, value);
      o.prefix = value;
    }
  } else if (strcmp(arg, "--frame-cycles") == 0) {
    if ((value = optionValue(o, argc, argv, i, "number of cycles")) && act) parseFrameCycles(o, value);
  } else if (strcmp(arg, "--address") == 0) {
    if ((value = optionValue(o, argc, argv, i, "address")) && act) parseAddress(o, value);
  } else if (strcmp(arg, "--output") == 0) {
    // Taken even after a failure: it decides where that failure is told.
    if ((value = optionValue(o, argc, argv, i, "file name"))) o.output = value;
  } else {
    fail(o, format("Unknown option: %s\nType %s -h for help\n", arg, PROGRAM_NAME),
         format("Unknown option: %s (type %s -h for help)", arg, PROGRAM_NAME));
  }
}

// An upload over frames needs both its options, and takes neither a budget
// search nor --levels; a level it ignores.
static void checkFrameOptions(Options& o) {
  if (o.stop != Options::RUN || (o.frameCycles < 0 && o.address < 0)) return;
  if (o.address < 0) {
    fail(o, "--frame-cycles needs --address, the PPU address of the first byte\n",
         "--frame-cycles needs --address HHHH, the PPU address of the first byte (such as --address 2000)");
  } else if (o.frameCycles < 0) {
    fail(o, "--address needs --frame-cycles, the cycles of each frame's routine\n",
         "--address needs --frame-cycles n, the cycles each frame's routine may take from its jsr to its return");
  } else if (o.budgetArg) {
    fail(o, format("--frame-cycles and %s cannot be combined\n", o.budgetArg),
         format("--frame-cycles and %s cannot be combined: each frame's code is already the smallest within "
                "its budget",
                o.budgetArg));
  } else if (o.levels) {
    fail(o, "--frame-cycles and --levels cannot be combined\n", "--frame-cycles and --levels cannot be combined");
  } else if (o.levelArg) {
    warning("'%s' is ignored with --frame-cycles: each frame's code is the smallest within its budget",
            o.levelArg);
  }
}

// Reads the whole command line into o. Options act from left to right; the
// first that ends the run (help, a failure) decides, and after it the scan
// only goes on to find --output, with no more warnings.
static void parseOptions(Options& o, int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    o.lastValueIs.clear();
    if (arg[0] != '-') {
      if (i == argc - 1) {
        o.input = arg;
      } else if (o.stop == Options::RUN) {
        warning("'%s' is ignored: only the last argument is the input", arg);
      }
      continue;
    }
    switch (arg[1]) {
      case 'R':
        parseRegisters(o, arg);
        break;
      case 'h':
        if (o.stop == Options::RUN) o.stop = Options::HELP;
        break;
      case 'O':
        parseLevel(o, argc, argv, i);
        break;
      case '-':
        parseLongOption(o, argc, argv, i);
        break;
      default:
        fail(o, format("Unknown option: %s\nType %s -h for help\n", arg, PROGRAM_NAME),
             format("Unknown option: %s (type %s -h for help)", arg, PROGRAM_NAME));
    }
  }
  checkFrameOptions(o);
}

// ---------------------------------------------------------------------------
// Input

// Hex input that is read other than it looks: a character that is no digit
// counts as 0, and a digit left over at the end is dropped. One warning for
// each, and what the bytes came to, since a stray blank shifts every pair
// after it.
static void warnAboutHex(const char* hex, size_t len, const std::vector<uint8_t>& data) {
  size_t badPairs = 0, firstBad = 0;
  for (size_t i = 1; i + 1 < len; i += 2) {
    bool high = isxdigit((unsigned char)hex[i]) != 0;
    bool low = isxdigit((unsigned char)hex[i + 1]) != 0;
    if (high && low) continue;
    if (badPairs++ == 0) firstBad = high ? i + 1 : i;
  }
  bool odd = len > 1 && len % 2 == 0;
  if (badPairs == 0 && !odd) return;
  if (badPairs > 0) {
    size_t pair = firstBad - (firstBad - 1) % 2;
    std::string more = badPairs > 1 ? format(", and so are %zu more pairs like it", badPairs - 1) : "";
    warning("hex input: '%c' is not a hexadecimal digit and counts as 0: '%c%c' is read as %02X%s", hex[firstBad],
            hex[pair], hex[pair + 1], data[(pair - 1) / 2], more.c_str());
  }
  if (odd) warning("hex input: the last digit, '%c', has no pair and is ignored", hex[len - 1]);
  std::string bytes;
  const size_t SHOWN = 8;
  for (size_t i = 0; i < data.size() && i < SHOWN; i++) bytes += format(" %02X", data[i]);
  if (data.size() > SHOWN) bytes += " ...";
  warning("hex input read as %zu byte%s%s%s", data.size(), data.size() == 1 ? "" : "s", data.empty() ? "" : ":",
          bytes.c_str());
}

// Reads the input argument into data; returns false after printing why not.
static bool loadInput(const char* arg, std::vector<uint8_t>& data) {
  if (arg[0] == ':') {
    size_t len = strlen(arg);
    for (size_t i = 1; i + 1 < len; i += 2) {
      data.push_back((uint8_t)hexdec8((char)toupper((unsigned char)arg[i]),
                                      (char)toupper((unsigned char)arg[i + 1])));
    }
    warnAboutHex(arg, len, data);
    return true;
  }
  FILE* file = fopen(arg, "rb");
  if (!file) {
    int why = errno;
    errorText("could not open input file\n");
    errorCopy("could not open input file '%s': %s", arg, strerror(why));
    return false;
  }
  unsigned char buffer[4096];
  int why = 0;
  for (;;) {
    errno = 0;
    size_t got = fread(buffer, 1, sizeof buffer, file);
    why = errno;  // before the insert can change it
    data.insert(data.end(), buffer, buffer + got);
    if (got < sizeof buffer) break;
  }
  bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) {
    errorText("could not read input file\n");
    errorCopy("could not read input file '%s': %s", arg, strerror(why));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Output

// Where the text goes: standard output or the temporary file of --output,
// with the label line held back until the first text, so that a run that
// fails before any code has printed nothing.
struct Destination {
  FILE* stream = stdout;
  std::string pending;
  int error = 0;  // of the first write that failed (-1 if errno had none)
};

static void put(Destination& to, const char* bytes, size_t n) {
  clearProgress();
  if (!to.pending.empty()) {
    std::string first;
    first.swap(to.pending);
    put(to, first.data(), first.size());
  }
  if (fwrite(bytes, 1, n, to.stream) != n && to.error == 0) to.error = errno != 0 ? errno : -1;
}

__attribute__((format(printf, 2, 3))) static void putf(Destination& to, const char* format, ...) {
  char line[128];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  put(to, line, (size_t)n);
}

// Where the code goes as the pass writes it: in blocks, so that a large
// output is never held whole.
static void writeOut(void* destination, const char* bytes, size_t n) {
  put(*(Destination*)destination, bytes, n);
}


static void printCopyLimit(size_t n) {
  errorText("input data too large for -O0 (>255 bytes)\n");
  errorText("Use -O1 to -O%d; Or use -Ocx instead of -Oc\n", MAX_LEVEL);
  errorCopy("input data too large for -O0 (%zu bytes, at most %d)", n, COPY_LIMIT);
  errorCopy("Use -O1 to -O%d; Or use -Ocx instead of -Oc", MAX_LEVEL);
}

// A budget less what the routine adds, within 32 bits; -1 stays a budget
// here (nothing fits), whatever it means on the command line.
static int32_t budgetForCode(int32_t budget, Cost extra) {
  int64_t left = (int64_t)budget - extra.cycles;
  return left < INT32_MIN ? INT32_MIN : (int32_t)left;
}

// Writes the code through the sink; false after printing why not.
static bool generate(Unroller& unroller, const Options& o, Cost extra) {
  if (o.cycleBudget == -1) {
    if (unroller.run()) return true;
    printCopyLimit(unroller.data.size());
    return false;
  }
  Cost fastest;
  SearchResult result = unroller.search(budgetForCode(o.cycleBudget, extra), o.allowCopy ? 0 : 1, &fastest);
  if (result == SEARCH_COPY_TOO_LARGE) {
    printCopyLimit(unroller.data.size());
    return false;
  }
  if (result == SEARCH_NO_FIT) {
    errorText("Could not find optimization <= %d cycles", o.cycleBudget);
    errorCopy("Could not find optimization <= %d cycles (the fastest, -O7, takes %lld)", o.cycleBudget,
              (long long)(fastest.cycles + extra.cycles));
    return false;
  }
  return true;
}

// --levels: every level's figures for this input, as its report would give
// them; level 0 only where the copy loop takes the input.
static void printLevels(Unroller& unroller, Destination& to, Cost extra) {
  std::array<Cost, MAX_LEVEL + 1> costs = unroller.measureLevels();
  for (int level = 0; level <= MAX_LEVEL; level++) {
    unroller.optLevel = level;
    if (level == 0 && (!levelRule(0, unroller.useRegister).copyLoop || unroller.copyLoopRefuses())) continue;
    Cost cost = costs[level];
    putf(to, "-O%d size:%lld cycles:%lld\n", level, (long long)(cost.size + extra.size),
         (long long)(cost.cycles + extra.cycles));
  }
}

// The three report lines: the level, the size and the cycles.
static void printReport(Destination& to, int level, Cost cost) {
  putf(to, ";-O%d\n", level);
  putf(to, ";size:%lld\n", (long long)cost.size);
  putf(to, ";cycles:%lld\n", (long long)cost.cycles);
}

// --frame-cycles: the routines of every frame, then the report of them
// all. False, after saying why, when the upload cannot be made.
static bool uploadOverFrames(const std::vector<uint8_t>& data, const Options& o, Destination& to) {
  const int PPU_END = 0x3FFF;
  if (!data.empty() && o.address + (int64_t)data.size() - 1 > PPU_END) {
    errorText("--address: %zu bytes from $%04X run past $%04X\n", data.size(), o.address, PPU_END);
    errorCopy("--address: %zu bytes from $%04X run past $%04X, the end of the PPU's address space", data.size(),
              o.address, PPU_END);
    return false;
  }
  FrameSettings settings;
  settings.cycles = o.frameCycles;
  settings.address = o.address;
  std::copy(o.useRegister, o.useRegister + 3, settings.useRegister);
  std::vector<Frame> frames;
  size_t misfit;
  bool exact;
  if (!planFrames(data, settings, frames, misfit, exact)) {
    // The least that byte needs on its own: the frame around it, its store,
    // and a load unless the address left it in the register.
    int address = o.address + (int)misfit;
    int64_t least = frameOverhead(address).cycles + STORE_COST.cycles +
                    (data[misfit] == (address & 0xFF) ? 0 : LOAD_COST.cycles);
    errorText("--frame-cycles: %lld cycles are too few for byte %zu\n", (long long)o.frameCycles, misfit);
    errorCopy("--frame-cycles: %lld cycles are too few for byte %zu, which needs a frame of %lld",
              (long long)o.frameCycles, misfit, (long long)least);
    return false;
  }
  if (!exact) {
    warning("%zu bytes, more than %zu: the boundaries of the %zu frames were tried at up to %zu places each, "
            "so fewer bytes in all may be possible", data.size(), EXACT_FRAMES_LIMIT, frames.size(), BOUNDARY_PLACES);
  }
  writeFrames(data, frames, o.address, o.label ? o.label : "upload", o.prefix, {writeOut, &to});
  Cost total;
  for (const Frame& f : frames) {
    total.size += f.cost.size;
    total.cycles += f.cost.cycles;
  }
  printReport(to, framesLevel(frames), total);
  return true;
}

// The names the code may call, with the prefix, for the warning that the
// label is one of them.
static bool isRoutineName(const std::string& name, const std::string& prefix) {
  if (name == prefix + "copy") return true;
  for (char r : {'a', 'x', 'y'}) {
    for (int k = 2; k <= MAX_RUN_CALL; k++) {
      if (name == prefix + "st" + r + (char)('0' + k)) return true;
    }
  }
  return false;
}

static void warnAboutNoInput(int argc, char** argv, const Options& o) {
  const char* last = argv[argc - 1];
  if (!o.lastValueIs.empty()) {
    warning("no input: the last argument, '%s', is %s, so the code is empty", last, o.lastValueIs.c_str());
  } else {
    warning("no input: the last argument, '%s', is an option, so the code is empty", last);
  }
}

// Prints what the scan stopped at; returns the exit status.
static int printStop(const Options& o) {
  switch (o.stop) {
    case Options::HELP:
      printHelp();
      return 1;
    case Options::HELP_OK:
      printHelp();
      return 0;
    case Options::VERSION:
      printf("%s %s\n", PROGRAM_NAME, PROGRAM_VERSION);
      return 0;
    default:
      errorText("%s", o.failure.c_str());
      errorCopy("%s", o.failureCopy.c_str());
      return 1;
  }
}

// Ends the output: the last of the text, and for --output the rename over
// the file. Returns the exit status.
static int finish(Destination& to, OutputFile* file) {
  if (fflush(to.stream) != 0 && to.error == 0) to.error = errno != 0 ? errno : -1;
  if (!file) {
    // A full disk or closed descriptor must not pass for success.
    if (to.error == 0 && !ferror(stdout)) return 0;
    fprintf(stderr, "%s: could not write output\n", PROGRAM_NAME);
    return 1;
  }
  std::string why;
  if (to.error != 0) {
    why = to.error > 0 ? strerror(to.error) : "write error";
  } else if (file->commit(why)) {
    return 0;
  }
  file->abandon();
  errorCopy("could not write '%s': %s", file->path.c_str(), why.c_str());
  return 1;
}

static int runCommandLine(int argc, char** argv) {
  if (argc < 2) {
    printHelp();
    return 1;
  }
  Options o;
  parseOptions(o, argc, argv);
  if (o.output) {
    errorsOnStdout = false;
    copyErrors = true;
  }
  if (o.stop != Options::RUN) return printStop(o);
  if (o.label && isRoutineName(o.label, o.prefix)) {
    warning("label '%s' is also the name of a routine the code calls; choose another, or a --prefix", o.label);
  }

  Unroller unroller;
  std::copy(o.useRegister, o.useRegister + 3, unroller.useRegister);
  unroller.optLevel = o.optLevel;
  unroller.optimal = o.optimal;
  unroller.assembler.callPrefix = o.prefix;
  if (!o.input) warnAboutNoInput(argc, argv, o);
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
  if (o.frameCycles >= 0) {
    if (!uploadOverFrames(unroller.data, o, to)) return 1;
    return finish(to, o.output ? &file : nullptr);
  }
  Cost extra = o.label ? ROUTINE_COST : Cost{};
  if (o.levels) {
    printLevels(unroller, to, extra);
    return finish(to, o.output ? &file : nullptr);
  }
  if (o.label) to.pending = std::string(o.label) + ":\n";
  unroller.assembler.sink = {writeOut, &to};
  if (!generate(unroller, o, extra)) return 1;
  if (o.label) put(to, "rts\n", 4);
  const Assembler& out = unroller.assembler;
  printReport(to, unroller.optLevel, {out.size + extra.size, out.cycles + extra.cycles});
  return finish(to, o.output ? &file : nullptr);
}

int kelvaneMain(int argc, char** argv) {
  copyErrors = !isatty(STDOUT_FILENO);
  startTime = std::chrono::steady_clock::now();
  if (isatty(STDERR_FILENO)) progressReport = showProgress;
  int status = 1;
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
  // the message stands alone on standard output.
  errorText("out of memory\n");
  errorCopy("out of memory: the input is too large to generate code for");
  return 1;
}

#endif  // !KELVANE_ENTRY

#ifndef KELVANE_LIBRARY
int main(int argc, char** argv) { return kelvaneMain(argc, argv); }
#endif
