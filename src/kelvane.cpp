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
#include <new>
#include <stdexcept>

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
  printf("  --optimal     exact: fewest cycles at -O7; fewest bytes at -O1 to -O6, each run\n");
  printf("                folded freely into calls of level+1 to 8 stores; with -Oc/-Ocx\n");
  printf("                the fewest bytes of any straight-line code within <n> cycles\n");
  printf("  -h            print this text\n");
  printf("  --help        print this text and exit with status 0\n");
  printf("  --version     print the program name and version\n");
  printf("\n");
  printf("Instead of infile, a string of hexadecimal bytes may be supplied, starting with a colon.\n");
}

// Errors go to standard output, where kelvane has always printed them. When
// that is a file or a pipe (kelvane ... > upload.s) nobody sees them there,
// so a copy goes to standard error, with what else helps to find the cause.
static bool copyErrors = false;

static void printLine(const char* prefix, const char* format, va_list args) {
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

// Reads the input argument into data; returns false after printing why not.
static bool loadInput(const char* arg, std::vector<uint8_t>& data) {
  if (arg[0] == ':') {
    size_t len = strlen(arg);
    for (size_t i = 1; i + 1 < len; i += 2) {
      data.push_back((uint8_t)hexdec8((char)toupper((unsigned char)arg[i]),
                                      (char)toupper((unsigned char)arg[i + 1])));
    }
    return true;
  }
  FILE* file = fopen(arg, "rb");
  if (!file) {
    int why = errno;
    printf("could not open input file\n");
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
    printf("could not read input file\n");
    errorCopy("could not read input file '%s': %s", arg, strerror(why));
    return false;
  }
  return true;
}

// The two lines for an input the copy loop cannot take, and their copy.
static void printCopyLimit(size_t n) {
  printf("input data too large for -O0 (>255 bytes)\n");
  printf("Use -O1 to -O%d; Or use -Ocx instead of -Oc\n", MAX_LEVEL);
  errorCopy("input data too large for -O0 (%zu bytes, at most %d)", n, COPY_LIMIT);
  errorCopy("Use -O1 to -O%d; Or use -Ocx instead of -Oc", MAX_LEVEL);
}

// Where the code goes as the pass writes it: straight to standard output, in
// blocks, so that a large output is never held whole.
static void writeOut(void* failed, const char* bytes, size_t n) {
  if (fwrite(bytes, 1, n, stdout) != n) *(bool*)failed = true;
}

static int runCommandLine(int argc, char** argv) {
  if (argc < 2) {
    printHelp();
    return 1;
  }
  Unroller unroller;
  bool allowCopy = true;
  int32_t cycleBudget = -1;
  bool haveInput = false;
  const char* lastBudgetOf = nullptr;  // the option whose budget is the last argument

  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (i < argc - 1) {
        warning("'%s' is ignored: only the last argument is the input", arg);
        continue;
      }
      if (!loadInput(arg, unroller.data)) return 1;
      haveInput = true;
      continue;
    }
    switch (arg[1]) {
      case 'R':
        for (bool& use : unroller.useRegister) use = false;
        for (const char* c = arg + 2; *c; c++) {
          if (*c == 'a') {
            unroller.useRegister[0] = true;
          } else if (*c == 'x') {
            unroller.useRegister[1] = true;
          } else if (*c == 'y') {
            unroller.useRegister[2] = true;
          } else {
            printf("-R: unknown register '%c'", *c);
            errorCopy("-R: unknown register '%c' in '%s' (the registers are a, x and y)", *c, arg);
            return 1;
          }
        }
        if (!unroller.useRegister[0] && !unroller.useRegister[1] && !unroller.useRegister[2]) {
          printf("-R: must specify at least one register\n");
          errorCopy("-R: must specify at least one register (a, x or y)");
          return 1;
        }
        break;
      case 'h':
        printHelp();
        return 1;
      case 'O':
        if (arg[2] >= '0' && arg[2] <= '0' + MAX_LEVEL) {
          unroller.optLevel = arg[2] - '0';
          if (arg[3]) warning("'%s': the characters after -O%c are ignored", arg, arg[2]);
        } else if (arg[2] == 'c') {
          if (arg[3] == 'x') allowCopy = false;
          const char* option = arg[3] == 'x' ? "-Ocx" : "-Oc";
          // -Oc5000 reads like a budget but takes the next argument as one.
          if (arg[strlen(option)]) {
            warning("'%s': the characters after %s are ignored; its budget is the next argument", arg, option);
          }
          if (i + 1 >= argc) {
            printf("-Oc/-Ocx: number of cycles expected\n");
            errorCopy("-Oc/-Ocx: number of cycles expected after '%s'", arg);
            return 1;
          }
          const char* budget = argv[++i];
          bool isNumber;
          cycleBudget = parseBudget(budget, isNumber);
          if (!isNumber) warning("budget '%s' of %s is not a number; read as 0", budget, option);
          if (i == argc - 1) lastBudgetOf = option;
        } else {
          // Anything else after -O is ignored.
          warning("'%s': no level 0 to 7 after -O; the option is ignored", arg);
        }
        break;
      case '-':
        // Long options are whole words; anything else is unknown.
        if (strcmp(arg, "--optimal") == 0) {
          unroller.optimal = true;
          break;
        }
        if (strcmp(arg, "--help") == 0) {
          printHelp();
          return 0;
        }
        if (strcmp(arg, "--version") == 0) {
          printf("%s %s\n", PROGRAM_NAME, PROGRAM_VERSION);
          return 0;
        }
        [[fallthrough]];
      default:
        printf("Unknown option: %s\n", arg);
        printf("Type %s -h for help\n", PROGRAM_NAME);
        errorCopy("Unknown option: %s (type %s -h for help)", arg, PROGRAM_NAME);
        return 1;
    }
  }
  if (!haveInput) {
    if (lastBudgetOf) {
      warning("no input: the last argument, '%s', is the budget of %s, so the code is empty", argv[argc - 1],
              lastBudgetOf);
    } else {
      warning("no input: the last argument, '%s', is an option, so the code is empty", argv[argc - 1]);
    }
  }

  bool writeFailed = false;
  unroller.assembler.sink = {writeOut, &writeFailed};
  if (cycleBudget != -1) {
    Cost fastest;
    SearchResult result = unroller.search(cycleBudget, allowCopy ? 0 : 1, &fastest);
    if (result == SEARCH_COPY_TOO_LARGE) {
      printCopyLimit(unroller.data.size());
      return 1;
    }
    if (result == SEARCH_NO_FIT) {
      printf("Could not find optimization <= %d cycles", cycleBudget);
      errorCopy("Could not find optimization <= %d cycles (the fastest, -O7, takes %lld)", cycleBudget,
                (long long)fastest.cycles);
      return 1;
    }
  } else if (!unroller.run()) {
    printCopyLimit(unroller.data.size());
    return 1;
  }

  const Assembler& out = unroller.assembler;
  printf(";-O%d\n", unroller.optLevel);
  printf(";size:%lld\n", (long long)out.size);
  printf(";cycles:%lld\n", (long long)out.cycles);
  // A full disk or closed descriptor must not pass for success.
  if (fflush(stdout) != 0 || ferror(stdout) || writeFailed) {
    fprintf(stderr, "%s: could not write output\n", PROGRAM_NAME);
    return 1;
  }
  return 0;
}

int kelvaneMain(int argc, char** argv) {
  copyErrors = !isatty(STDOUT_FILENO);
  try {
    return runCommandLine(argc, argv);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
    // A vector or string asked for more than it can ever hold: an input too
    // large for memory as well.
  }
  // The plan, where memory runs out, is made before any code is written, so
  // the message stands alone on standard output.
  printf("out of memory\n");
  errorCopy("out of memory: the input is too large to generate code for");
  return 1;
}

#endif  // !KELVANE_ENTRY

#ifndef KELVANE_LIBRARY
int main(int argc, char** argv) { return kelvaneMain(argc, argv); }
#endif
