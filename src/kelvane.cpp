// kelvane: prints straight-line 6502 code that writes a block of bytes to
// $2007, with its size and cycle count.
//
// This file holds the front end and the shared helpers; it is compiled twice:
// into the core library (KELVANE_LIBRARY, everything but main) and into the
// executable (KELVANE_ENTRY, main alone), so tests link the whole front end.
#include "kelvane.h"

#ifndef KELVANE_ENTRY

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  printf("  -h            print this text\n");
  printf("\n");
  printf("Instead of infile, a string of hexadecimal bytes may be supplied, starting with a colon.\n");
}

// Decimal budget as the user wrote it: leading white space, one sign, digits
// up to the first non-digit (none give 0). Values beyond 32 bits saturate.
static int32_t parseBudget(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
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
    printf("could not open input file\n");
    return false;
  }
  unsigned char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) data.insert(data.end(), buffer, buffer + got);
  bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) {
    printf("could not read input file\n");
    return false;
  }
  return true;
}

// The two lines for an input the copy loop cannot take.
static void printCopyLimit() {
  printf("input data too large for -O0 (>255 bytes)\n");
  printf("Use -O1 to -O%d; Or use -Ocx instead of -Oc\n", MAX_LEVEL);
}

// Where the code goes as the pass writes it: straight to standard output, in
// blocks, so that a large output is never held whole.
static void writeOut(void* failed, const char* bytes, size_t n) {
  if (fwrite(bytes, 1, n, stdout) != n) *(bool*)failed = true;
}

int kelvaneMain(int argc, char** argv) {
  if (argc < 2) {
    printHelp();
    return 1;
  }
  Unroller unroller;
  bool allowCopy = true;
  int32_t cycleBudget = -1;

  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (i == argc - 1 && !loadInput(arg, unroller.data)) return 1;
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
            return 1;
          }
        }
        if (!unroller.useRegister[0] && !unroller.useRegister[1] && !unroller.useRegister[2]) {
          printf("-R: must specify at least one register\n");
          return 1;
        }
        break;
      case 'h':
        printHelp();
        return 1;
      case 'O':
        if (arg[2] >= '0' && arg[2] <= '7') {
          unroller.optLevel = arg[2] - '0';
        } else if (arg[2] == 'c') {
          if (arg[3] == 'x') allowCopy = false;
          if (i + 1 >= argc) {
            printf("-Oc/-Ocx: number of cycles expected\n");
            return 1;
          }
          cycleBudget = parseBudget(argv[++i]);
        }
        // Anything else after -O is ignored.
        break;
      default:
        printf("Unknown option: %s\n", arg);
        printf("Type %s -h for help\n", PROGRAM_NAME);
        return 1;
    }
  }

  bool writeFailed = false;
  unroller.assembler.sink = {writeOut, &writeFailed};
  if (cycleBudget != -1) {
    SearchResult result = unroller.search(cycleBudget, allowCopy ? 0 : 1);
    if (result == SEARCH_COPY_TOO_LARGE) {
      printCopyLimit();
      return 1;
    }
    if (result == SEARCH_NO_FIT) {
      printf("Could not find optimization <= %d cycles", cycleBudget);
      return 1;
    }
  } else if (!unroller.run()) {
    printCopyLimit();
    return 1;
  }

  const Assembler& out = unroller.assembler;
  printf(";-O%d\n", unroller.optLevel);
  printf(";size:%lld\n", (long long)out.size);
  printf(";cycles:%lld\n", (long long)out.cycles);
  // A full disk or closed descriptor must not pass for success.
  if (fflush(stdout) != 0 || ferror(stdout) || writeFailed) {
    fprintf(stderr, "could not write output\n");
    return 1;
  }
  return 0;
}

#endif  // !KELVANE_ENTRY

#ifndef KELVANE_LIBRARY
int main(int argc, char** argv) { return kelvaneMain(argc, argv); }
#endif
