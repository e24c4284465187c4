#include "options.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "diagnostics.h"
#include "kelvane.h"
#include "unroller.h"
#include "vblank.h"

static void fail(Options& o, const std::string& text, const std::string& copy) {
  // The first stop wins: a failure after -h leaves the help request standing, and a second failure
  // does not replace the text of the first. Callers can therefore report without checking o.stop
  // themselves.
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
  // A lone sign has no digit after it, so it gives 0 with isNumber false.
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  isNumber = *s >= '0' && *s <= '9';
  int64_t value = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    value = value * 10 + (*s - '0');
    // Clamping after each digit keeps the next multiplication by ten far from overflowing. The
    // limit is one above INT32_MAX so that -2147483648 still comes out exactly; the positive side
    // loses that one below. So 9999999999 reads as 2147483647 and -9999999999 as -2147483648.
    if (value > (int64_t)INT32_MAX + 1) value = (int64_t)INT32_MAX + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return (int32_t)value;
}

// Takes '_' as a letter, and compares ranges so that the locale has no say. The terminating zero
// is no letter, which is how empty names fail.
static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Whether s goes on as an assembler identifier does: letters, digits, '_'.
static bool identifierTail(const char* s) {
  // An empty tail passes: one-letter names and the empty prefix depend on it.
  for (; *s; s++) {
    if (!isLetter(*s) && !(*s >= '0' && *s <= '9')) return false;
  }
  return true;
}

bool isIdentifier(const char* s) { return isLetter(s[0]) && identifierTail(s); }

// Both rules are quoted in failure messages, so they have to change together with isIdentifier and
// readAddress.
const char IDENTIFIER_RULE[] = "a letter or '_', then letters, digits and '_'";
const char ADDRESS_RULE[] = "one to four hexadecimal digits, bare or after $ or 0x, such as 2000, $2000 or 0x2000";

// Reads the letters after -R as a set, so -Rxx means the same as -Rx. The set is built aside and
// copied whole at the end: a later -R replaces an earlier one instead of adding to it, and a bad
// letter leaves the earlier choice untouched.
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
  // Reached with a bare -R, where the loop above had no letter to read.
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
  // One digit is the whole level: -O25 is level 2 with a warning about the rest.
  if (arg[2] >= '0' && arg[2] <= '0' + MAX_LEVEL) {
    if (!act) return;
    o.optLevel = arg[2] - '0';
    o.levelArg = arg;
    if (arg[3]) warning("'%s': the characters after -O%c are ignored", arg, arg[2]);
    return;
  }
  // An unknown level is a warning and not a failure, so the run goes on with the level it had.
  if (arg[2] != 'c') {
    if (act) warning("'%s': no level 0 to 7 after -O; the option is ignored", arg);
    return;
  }
  // The spelling without any trailing characters; its length tells below where those begin, and
  // later messages name the option by it.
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
  // The budget is taken before act is looked at. Otherwise, after a stop, parseOptions would go on
  // to read it as an option or as the input. It is taken whatever it looks like, so -Oc -5 gives a
  // budget of -5.
  const char* budget = argv[++i];
  if (i == argc - 1) o.lastValueIs = format("the budget of %s", option);
  if (!act) return;
  o.budgetArg = option;
  if (arg[3] == 'x') o.allowCopy = false;
  bool isNumber;
  // Text without a digit still sets a budget, of 0, and only draws a warning.
  o.cycleBudget = parseBudget(budget, isNumber);
  if (!isNumber) warning("budget '%s' of %s is not a number; read as 0", budget, option);
}

// The value of a long option that takes one: what follows its '=', else
// the next argument; null, after the failure, when the command line ends
// first.
static const char* optionValue(Options& o, int argc, char** argv, int& i, const char* name, const char* inlined,
                               const char* what) {
  if (inlined) return inlined;
  if (i + 1 >= argc) {
    fail(o, format("%s: %s expected\n", name, what),
         format("%s: %s expected (the command line ends after it)", name, what));
    return nullptr;
  }
  if (++i == argc - 1) o.lastValueIs = format("the %s of %s", what, name);
  return argv[i];
}

// Only reports: the caller stores the name either way, and o.stop is what tells that it was bad.
static void checkLabel(Options& o, const char* name) {
  if (isIdentifier(name)) return;
  fail(o, format("--label: '%s' is not a valid label\n", name),
       format("--label: '%s' is not a valid label (%s)", name, IDENTIFIER_RULE));
}

// A number of cycles, decimal digits alone, from least to INT32_MAX; false,
// after the failure of option, for anything else.
static bool parseCycles(Options& o, const char* option, const char* value, int64_t least, int64_t& cycles) {
  int64_t n = 0;
  const char* c = value;
  for (; *c >= '0' && *c <= '9' && n <= INT32_MAX; c++) n = n * 10 + (*c - '0');
  if (!*c && c != value && n >= least && n <= INT32_MAX) {
    cycles = n;
    return true;
  }
  fail(o, format("%s: '%s' is not a number of cycles\n", option, value),
       format("%s: '%s' is not a number of cycles (%lld to %d)", option, value, (long long)least, INT32_MAX));
  return false;
}

// The cycles of each frame's call: at least 1.
static void parseFrameCycles(Options& o, const char* value) {
  parseCycles(o, "--frame-cycles", value, 1, o.frameCycles);
}

// --video and the parts of the handler's cycles it counts.
static void noteVideoOption(Options& o, const char* arg) {
  if (!o.videoArg) o.videoArg = arg;
}

static void parseVideo(Options& o, const char* value) {
  o.video = findVideoSystem(value);
  if (o.video) return;
  fail(o, format("--video: '%s' is not a video system\n", value),
       format("--video: '%s' is not a video system (ntsc, pal or dendy)", value));
}

// The cycles the handler takes: 0 or more.
static void parseNmiCycles(Options& o, const char* value) { parseCycles(o, "--nmi-cycles", value, 0, o.nmiCycles); }

bool readAddress(const char* text, int& address, size_t* digitCount) {
  const char* digits = text;
  if (*digits == '$') {
    digits++;
  } else if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits += 2;
  }
  int value = 0;
  size_t n = 0;
  for (; isxdigit((unsigned char)digits[n]) && n < 4; n++) {
    value = value * 16 + hexdec8('0', (char)toupper((unsigned char)digits[n]));
  }
  if (n == 0 || digits[n]) return false;
  address = value;
  if (digitCount) *digitCount = n;
  return true;
}

void warnAboutShortAddress(const char* source, const char* text) {
  int address;
  size_t digits;
  if (!readAddress(text, address, &digits) || digits >= 4) return;
  warning("%s'%s' has fewer than four digits, so it is $%04X: a shell or make takes a '$' and the digit after it "
          "for a variable ($2042 becomes 042); quote it ('$2042' in a shell, $$2042 in a Makefile) or leave out "
          "the '$' (2042), or write four digits (%04X) to mean $%04X",
          source, text, address, address, address);
}

bool readAddressRange(const char* text, int& first, int& last) {
  const char* dash = strchr(text, '-');
  std::string head = dash ? std::string(text, dash) : text;
  if (!readAddress(head.c_str(), first)) return false;
  last = first;
  if (dash && !readAddress(dash + 1, last)) return false;
  return first <= last;
}

const char ADDRESS_RANGE_RULE[] = "FIRST-LAST or one ADDRESS, each as --address takes it, such as 2042-205D";

static void parseUnknown(Options& o, const char* value) {
  AddressRange range;
  range.text = value;
  if (!readAddressRange(value, range.first, range.last)) {
    fail(o, format("--unknown: '%s' is not a range of addresses\n", value),
         format("--unknown: '%s' is not a range of addresses (%s)", value, ADDRESS_RANGE_RULE));
    return;
  }
  warnAboutShortRange("--unknown: ", value);
  o.unknown.push_back(range);
}

void warnAboutShortRange(const char* source, const std::string& text) {
  size_t dash = text.find('-');
  warnAboutShortAddress(source, text.substr(0, dash).c_str());
  if (dash != std::string::npos) warnAboutShortAddress(source, text.substr(dash + 1).c_str());
}

static void parseAddress(Options& o, const char* value) {
  if (readAddress(value, o.address)) {
    warnAboutShortAddress("--address: ", value);
    return;
  }
  fail(o, format("--address: '%s' is not an address\n", value),
       format("--address: '%s' is not an address (%s)", value, ADDRESS_RULE));
}

// ADDRESS=INPUT: the address in --address's spellings, the input a file or
// :hex as the last argument is. The first '=' ends the address, which holds
// none, so a file name may hold one.
static void parseRange(Options& o, const char* value) {
  const char* equals = strchr(value, '=');
  if (!equals || equals == value || !equals[1]) {
    fail(o, format("--range: '%s' is not ADDRESS=INPUT\n", value),
         format("--range: '%s' is not ADDRESS=INPUT (such as 2000=row.bin or 2040=:0102)", value));
    return;
  }
  std::string address(value, equals);
  RangeArg range;
  range.input = equals + 1;
  if (!readAddress(address.c_str(), range.address)) {
    fail(o, format("--range: '%s' is not an address\n", address.c_str()),
         format("--range: '%s' is not an address (%s)", address.c_str(), ADDRESS_RULE));
    return;
  }
  warnAboutShortAddress("--range: ", address.c_str());
  o.ranges.push_back(range);
}

static void checkPrefix(Options& o, const char* prefix) {
  // Unlike a label, a prefix may be empty, which isIdentifier would refuse.
  if ((prefix[0] == 0 || isLetter(prefix[0])) && identifierTail(prefix)) return;
  fail(o, format("--prefix: '%s' cannot begin a name\n", prefix),
       format("--prefix: '%s' cannot begin a name (%s)", prefix, IDENTIFIER_RULE));
}

// A segment's name goes into the runtime's sources between quotes, and
// into the ld65 config as a bare name: an identifier either way.
static void parseSegment(Options& o, const char* option, const char* name, const char*& segment) {
  // Notes the first segment option given, even if its name turns out bad, so that
  // checkRuntimeOptions can name it.
  if (!o.segmentArg) o.segmentArg = option;
  if (isLetter(name[0]) && identifierTail(name)) {
    segment = name;
    return;
  }
  fail(o, format("%s: '%s' is not a segment name\n", option, name),
       format("%s: '%s' is not a segment name (%s)", option, name, IDENTIFIER_RULE));
}

static void noteCodeOption(Options& o, const char* arg) {
  // Keeps the first such option for the message of checkRuntimeOptions. It is noted when the
  // option is met, before its value is judged.
  if (!o.codeArg) o.codeArg = arg;
}

// The options that are whole words, and what the value of each that takes
// one is called in messages.
struct LongOption {
  const char* name;
  const char* value;  // null: it takes none
};

static const LongOption LONG_OPTIONS[] = {
    {"--optimal", nullptr},
    {"--levels", nullptr},
    {"--help", nullptr},
    {"--version", nullptr},
    {"--label", "name"},
    {"--prefix", "prefix"},
    {"--frame-cycles", "number of cycles"},
    {"--video", "video system"},
    {"--nmi-cycles", "number of cycles"},
    {"--sprite-dma", nullptr},
    {"--queued", nullptr},
    {"--address", "address"},
    {"--from", "file name"},
    {"--range", "ADDRESS=INPUT"},
    {"--batch", "file name"},
    {"--output", "file name"},
    {"--depfile", "file name"},
    {"--fatal-warnings", nullptr},
    {"--runtime", "directory"},
    {"--runtime-path", nullptr},
    {"--code-segment", "segment name"},
    {"--zeropage-segment", "segment name"},
    {"--unknown", "range of addresses"},
    {"--table", nullptr},
};

// The edit distance of a and b, a swap of two neighbours counting as one
// edit, as typing errors go.
static size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    for (size_t j = 1; j <= b.size(); j++) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The known option an unknown --name most likely meant: the one it begins,
// else the nearest within two edits (one for a name of three or four
// letters); null for none.
static const char* nearestOption(const std::string& name) {
  size_t letters = name.size() - 2;
  if (letters < 3) return nullptr;
  const char* best = nullptr;
  size_t bestDistance = letters < 5 ? 2 : 3;
  for (const LongOption& option : LONG_OPTIONS) {
    if (strncmp(option.name, name.c_str(), name.size()) == 0) return option.name;
    // No edit distance can come within reach when the lengths are that far apart.
    if (std::max(name.size(), strlen(option.name)) - std::min(name.size(), strlen(option.name)) >= bestDistance) {
      continue;
    }
    size_t distance = editDistance(name, option.name);
    if (distance < bestDistance) best = option.name, bestDistance = distance;
  }
  return best;
}

// An option kelvane does not know. Standard output's lines are those it has
// always printed; the suggestion goes to standard error.
static void failUnknown(Options& o, const char* arg) {
  if (o.stop != Options::RUN) return;
  std::string name = arg;
  if (name.compare(0, 2, "--") != 0) name = "-" + name;  // -adress for --adress
  name = name.substr(0, name.find('='));
  for (char& c : name) c = (char)tolower((unsigned char)c);
  const char* nearest = nearestOption(name);
  std::string guess = nearest ? format("did you mean %s? ", nearest) : "";
  fail(o, format("Unknown option: %s\nType %s -h for help\n", arg, PROGRAM_NAME),
       format("Unknown option: %s (%stype %s -h for help)", arg, guess.c_str(), PROGRAM_NAME));
  if (nearest) o.failureHint = format("did you mean %s?", nearest);
}

// What a long option does with its value (null for one that takes none),
// once the scan has it. act: no failure so far.
static void actOnLongOption(Options& o, const char* name, const char* value, bool act) {
  auto is = [name](const char* option) { return strcmp(name, option) == 0; };
  if (is("--optimal") || is("--levels") || is("--label") || is("--frame-cycles") || is("--address") ||
      is("--from") || is("--range") || is("--output") || is("--depfile") || is("--unknown") || is("--table")) {
    noteCodeOption(o, name);
  }
  if (is("--video") || is("--nmi-cycles") || is("--sprite-dma") || is("--queued")) {
    noteCodeOption(o, name);
    noteVideoOption(o, name);
  }
  // Taken even after a failure: they decide where, and how, it is told.
  if (is("--output")) o.output = value;
  if (is("--runtime")) o.runtimeDir = value;
  if (is("--runtime-path")) o.runtimePath = true;
  if (is("--fatal-warnings")) o.fatalWarnings = true;
  if (!act) return;
  if (is("--optimal")) {
    o.optimal = true;
  } else if (is("--levels")) {
    o.levels = true;
  } else if (is("--help")) {
    o.stop = Options::HELP_OK;
  } else if (is("--version")) {
    o.stop = Options::VERSION;
  } else if (is("--label")) {
    checkLabel(o, value);
    o.label = value;
  } else if (is("--prefix")) {
    checkPrefix(o, value);
    o.prefix = value;
    o.prefixGiven = true;
  } else if (is("--frame-cycles")) {
    parseFrameCycles(o, value);
  } else if (is("--video")) {
    parseVideo(o, value);
  } else if (is("--nmi-cycles")) {
    parseNmiCycles(o, value);
  } else if (is("--sprite-dma")) {
    o.spriteDma = true;
  } else if (is("--queued")) {
    o.queued = true;
  } else if (is("--address")) {
    parseAddress(o, value);
  } else if (is("--from")) {
    o.from = value;
  } else if (is("--range")) {
    parseRange(o, value);
  } else if (is("--unknown")) {
    parseUnknown(o, value);
  } else if (is("--table")) {
    o.table = true;
  } else if (is("--batch")) {
    o.batch = value;
  } else if (is("--depfile")) {
    o.depfile = value;
  } else if (is("--code-segment")) {
    parseSegment(o, name, value, o.codeSegment);
  } else if (is("--zeropage-segment")) {
    parseSegment(o, name, value, o.zeropageSegment);
  }
}

// --name or --name=value, and with a value that is not inlined, the next
// argument as --name value.
static void parseLongOption(Options& o, int argc, char** argv, int& i) {
  const char* arg = argv[i];
  const char* equals = strchr(arg, '=');
  size_t length = equals ? (size_t)(equals - arg) : strlen(arg);
  const LongOption* option = nullptr;
  for (const LongOption& known : LONG_OPTIONS) {
    if (strlen(known.name) == length && strncmp(known.name, arg, length) == 0) option = &known;
  }
  if (!option) {
    failUnknown(o, arg);
    return;
  }
  if (!option->value && equals) {
    fail(o, format("%s takes no value\n", option->name),
         format("%s takes no value, but '%s' gives it one", option->name, arg));
    return;
  }
  bool act = o.stop == Options::RUN;
  const char* value = nullptr;
  if (option->value) {
    value = optionValue(o, argc, argv, i, option->name, equals ? equals + 1 : nullptr, option->value);
    if (!value) return;
  }
  actOnLongOption(o, option->name, value, act);
}

// ca65's own segments, whose address size is fixed: CODE and the others
// are absolute, so none of them can hold copy's pointer, and ZEROPAGE
// cannot hold the routines.
static const char* const ABSOLUTE_SEGMENTS[] = {"CODE", "RODATA", "BSS", "DATA", "NULL"};

// Both names must be non-null. The comparisons are exact, case included, and a failure does not
// end the function: fail keeps the first, so a bad zero-page segment is told before a bad code
// segment.
static void checkSegments(Options& o) {
  for (const char* name : ABSOLUTE_SEGMENTS) {
    if (strcmp(o.zeropageSegment, name) != 0) continue;
    fail(o, format("--zeropage-segment: '%s' is not a zero-page segment\n", name),
         format("--zeropage-segment: '%s' is one of ca65's absolute segments (CODE, RODATA, BSS, DATA, NULL), "
                "which cannot hold copy's pointer",
                name));
  }
  if (strcmp(o.codeSegment, "ZEROPAGE") == 0) {
    fail(o, "--code-segment: 'ZEROPAGE' is a zero-page segment\n",
         "--code-segment: 'ZEROPAGE' is ca65's zero-page segment, which cannot hold the routines");
  } else if (strcmp(o.codeSegment, o.zeropageSegment) == 0) {
    fail(o, format("--code-segment and --zeropage-segment are both '%s'\n", o.codeSegment),
         format("--code-segment and --zeropage-segment are both '%s': the routines and copy's pointer need "
                "segments of their own",
                o.codeSegment));
  }
}

// --runtime and --runtime-path make no code, so they take no option about
// it and no input; the segments are for --runtime alone.
static void checkRuntimeOptions(Options& o) {
  if (o.stop != Options::RUN) return;
  if (!o.runtimeDir && !o.runtimePath) {
    // The code itself names no segment, so without --runtime the option would have nothing to act
    // on.
    if (o.segmentArg) {
      fail(o, format("%s needs --runtime, the directory to write the runtime into\n", o.segmentArg),
           format("%s needs --runtime DIR: it is the segment of the runtime written there (the code names no "
                  "segment)",
                  o.segmentArg));
    }
    return;
  }
  const char* mode = o.runtimeDir ? "--runtime" : "--runtime-path";
  // The first match is the one named in the message: an option about the code, then both modes at
  // once, then a segment, then a prefix. The last two clash with --runtime-path alone, so
  // --runtime with --prefix leaves this null. When both modes are given, the mode is --runtime and
  // the clash --runtime-path.
  const char* other = o.codeArg ? o.codeArg
                      : o.runtimeDir && o.runtimePath ? "--runtime-path"
                      : o.runtimePath && o.segmentArg ? o.segmentArg
                      : o.runtimePath && o.prefixGiven ? "--prefix"
                                                       : nullptr;
  if (other) {
    fail(o, format("%s and %s cannot be combined\n", mode, other),
         format("%s and %s cannot be combined: %s", mode, other,
                o.runtimeDir ? "--runtime writes the runtime's sources, with --prefix, --code-segment and "
                               "--zeropage-segment alone"
                             : "--runtime-path prints the installed runtime's directory and takes no other option"));
  } else if (o.input) {
    fail(o, format("%s takes no input\n", mode), format("%s takes no input, but '%s' was given", mode, o.input));
  } else if (o.runtimeDir) {
    // Segment names matter only when sources are written, so they are compared here and not while
    // parsing, when the second name may still be to come.
    checkSegments(o);
  }
}

// A change is told from its address on; ranges give their own addresses
// and inputs. Either is one routine, not a frame split.
static void checkSparseOptions(Options& o) {
  if (o.stop != Options::RUN) return;
  if (o.from && !o.ranges.empty()) {
    fail(o, "--from and --range cannot be combined\n",
         "--from and --range cannot be combined: --from takes the input at --address, --range the inputs it "
         "names");
  } else if (o.batch && (o.from || !o.ranges.empty() || !o.unknown.empty())) {
    const char* option = o.from ? "--from" : !o.ranges.empty() ? "--range" : "--unknown";
    fail(o, format("--batch and %s cannot be combined\n", option),
         format("--batch and %s cannot be combined: %s", option,
                o.from                 ? "a batch line says what the PPU holds before it, NAME ADDRESS INPUT from OLD"
                : !o.ranges.empty()    ? "a batch line of several ADDRESS INPUT pairs is one routine of several ranges"
                                       : "a batch line says what of OLD is not known, ... from OLD unknown RANGE"));
  } else if (!o.unknown.empty() && !o.from) {
    fail(o, "--unknown needs --from, the bytes the PPU holds\n",
         "--unknown needs --from OLD: it marks the parts of OLD, what the PPU holds, that are not known");
  } else if (o.from && o.address < 0) {
    fail(o, "--from needs --address, the PPU address of the first byte\n",
         "--from needs --address HHHH, the PPU address of the first byte of OLD and of the input (such as "
         "--address 2000)");
  } else if (o.ranges.empty()) {
    return;
  } else if (o.address >= 0) {
    fail(o, "--range and --address cannot be combined\n",
         "--range and --address cannot be combined: each range gives its own address, ADDRESS=INPUT");
  } else if (o.input) {
    fail(o, format("--range takes no other input: '%s'\n", o.input),
         format("--range takes no other input: '%s' (each range names its own, ADDRESS=INPUT)", o.input));
  }
}

// What --video works --frame-cycles out to: vblank - H + 6, H the
// handler's --nmi-cycles with the sprite DMA and the queue's call on top.
// False, after the failure, when the options give no such budget.
static bool videoBudget(Options& o, int64_t& budget) {
  if (o.frameCycles >= 0) {
    fail(o, format("--frame-cycles and %s cannot be combined\n", o.videoArg),
         format("--frame-cycles and %s cannot be combined: --frame-cycles gives the cycles of each frame, "
                "which --video works out",
                o.videoArg));
  } else if (!o.video) {
    // So the first given is one of the three that count toward H.
    fail(o, format("%s needs --video, the video system whose vblank the frames fit\n", o.videoArg),
         format("%s needs --video ntsc, pal or dendy: it counts toward the handler's cycles, which --video "
                "takes from the vblank",
                o.videoArg));
  } else if (o.nmiCycles < 0) {
    fail(o, "--video needs --nmi-cycles, the NMI handler's cycles before its jsr\n",
         "--video needs --nmi-cycles H: the most cycles from the start of vblank to the handler's jsr (the "
         "NMI's latency, its 7-cycle entry and the handler's instructions; with --queued, to its jsr "
         "queue_nmi)");
  } else {
    int64_t handler = o.nmiCycles + (o.spriteDma ? SPRITE_DMA_CYCLES : 0) + (o.queued ? QUEUE_CALL_CYCLES : 0);
    budget = frameBudget(*o.video, handler);
    if (budget >= 1) return true;
    fail(o, format("--video %s: a handler of %lld cycles leaves no cycles for a frame\n", o.video->name,
                   (long long)handler),
         format("--video %s: a handler of %lld cycles before its jsr leaves no cycles for a frame in %s's "
                "vblank of %lld",
                o.video->name, (long long)handler, o.video->title, (long long)o.video->vblankCycles));
  }
  return false;
}

// --video sets --frame-cycles, so it takes what --frame-cycles takes, and
// a refusal names it.
static void checkVideoOptions(Options& o) {
  int64_t budget;
  if (o.stop != Options::RUN || !o.videoArg || !videoBudget(o, budget)) return;
  if (o.budgetArg) {
    fail(o, format("--video and %s cannot be combined\n", o.budgetArg),
         format("--video and %s cannot be combined: each frame's code is already the smallest within its "
                "budget",
                o.budgetArg));
  } else if (o.levels) {
    fail(o, "--video and --levels cannot be combined\n", "--video and --levels cannot be combined");
  } else if (o.address < 0 && !o.batch && o.ranges.empty()) {
    fail(o, "--video needs --address, the PPU address of the first byte\n",
         "--video needs --address HHHH, the PPU address of the first byte (such as --address 2000)");
  } else {
    if (o.levelArg) {
      warning("'%s' is ignored with --video: each frame's code is the smallest within its budget", o.levelArg);
      o.levelArg = nullptr;
    }
    o.frameCycles = budget;
  }
}

// An upload over frames needs the address of its first byte, and takes
// neither a budget search nor --levels; a level it ignores.
static void checkFrameOptions(Options& o) {
  if (o.stop != Options::RUN || o.frameCycles < 0) return;
  if (o.address < 0 && !o.batch && o.ranges.empty()) {
    fail(o, "--frame-cycles needs --address, the PPU address of the first byte\n",
         "--frame-cycles needs --address HHHH, the PPU address of the first byte (such as --address 2000)");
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

// A batch's file names the inputs, and each of its routines is made as one
// routine's code is, not measured level by level.
static void checkBatchOptions(Options& o) {
  if (o.stop != Options::RUN || !o.batch) return;
  // The input was recorded because it came last on the command line; here it competes with the
  // inputs of the batch file.
  if (o.input) {
    fail(o, format("--batch takes no other input: '%s'\n", o.input),
         format("--batch takes no other input: '%s' (the batch file names the inputs, one a line)", o.input));
  } else if (o.levels) {
    fail(o, "--batch and --levels cannot be combined\n", "--batch and --levels cannot be combined");
  }
}

// A table lists routines: a frame split's and a batch's have their own, and
// other code is one routine only with --label.
static void checkTableOptions(Options& o) {
  if (o.stop != Options::RUN || !o.table) return;
  if (o.levels) {
    fail(o, "--table and --levels cannot be combined\n", "--table and --levels cannot be combined");
  } else if (!o.label && !o.batch && o.frameCycles < 0) {
    fail(o, "--table needs --label, the routine that the table lists\n",
         "--table needs --label NAME: the table, NAME_table, lists the routine NAME, and the code is one only "
         "with --label");
  }
}

// The rules of a dependency file are for the file that --output names.
static void checkDepfileOptions(Options& o) {
  if (o.stop != Options::RUN || !o.depfile || o.output) return;
  fail(o, "--depfile needs --output, the file that depends on the inputs\n",
       "--depfile needs --output FILE: the rules say that FILE depends on every file the run reads");
}

void parseOptions(Options& o, int argc, char** argv) {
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
        noteCodeOption(o, arg);
        parseRegisters(o, arg);
        break;
      case 'h':
        if (o.stop == Options::RUN) o.stop = Options::HELP;
        break;
      case 'O':
        noteCodeOption(o, arg);
        parseLevel(o, argc, argv, i);
        break;
      case '-':
        parseLongOption(o, argc, argv, i);
        break;
      default:
        failUnknown(o, arg);
    }
  }
  checkRuntimeOptions(o);
  checkSparseOptions(o);
  checkVideoOptions(o);
  checkFrameOptions(o);
  checkBatchOptions(o);
  checkTableOptions(o);
  checkDepfileOptions(o);
}

// Builds each name the routines can have and compares: with prefix k_ these are k_copy and k_sta2,
// k_stx2, k_sty2 and upwards. The count is written as one character, so MAX_RUN_CALL must stay at
// 9 or below.
bool isRoutineName(const std::string& name, const std::string& prefix) {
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
  // After -Oc 5000 the text says that 5000 is the budget of -Oc, which explains why it was not
  // read as a file name.
  if (!o.lastValueIs.empty()) {
    warning("no input: the last argument, '%s', is %s, so the code is empty", last, o.lastValueIs.c_str());
  } else {
    warning("no input: the last argument, '%s', is an option, so the code is empty", last);
  }
}

void warnAboutCommandLine(const Options& o, int argc, char** argv) {
  // A clash of names is only a warning, and it needs the final prefix, which may come after
  // --label.
  if (o.label && isRoutineName(o.label, o.prefix)) {
    warning("label '%s' is also the name of a routine the code calls; choose another, or a --prefix", o.label);
  }
  // Batch files and ranges bring their own inputs, so a missing last argument matters only without
  // them.
  if (!o.input && !o.batch && o.ranges.empty()) warnAboutNoInput(argc, argv, o);
}
