#include "assembler.h"
#include "kelvane.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

bool startsWith(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

void Assembler::addText(const char* format, ...) {
  static char line[64];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text += line;
}

void Assembler::parseLine(const char* format, ...) {
  // Separate from addText's buffer: flushRun() formats through addText while
  // this line still has to be appended.
  static char line[64];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  strcat(line, "\n");

  static const char* const STORES[3] = {"sta $2007", "stx $2007", "sty $2007"};
  for (const char* prefix : STORES) {
    if (!startsWith(line, prefix)) continue;
    // The value sits after the " ;" of "st%c $2007 ;%02X"; a shorter line
    // ends before it and reads as the terminator, i.e. as 0.
    size_t len = strlen(line);
    store(prefix[2], (uint8_t)hexdec8(len > 11 ? line[11] : 0, len > 12 ? line[12] : 0));
    return;
  }

  flushRun();
  text += line;
  if (startsWith(line, "lda #$") || startsWith(line, "ldx #$") || startsWith(line, "ldy #$")) {
    size += 2;
    cycles += 2;
  } else if (startsWith(line, "inx") || startsWith(line, "iny") || startsWith(line, "dex") ||
             startsWith(line, "dey")) {
    size += 1;
    cycles += 2;
  }
}

void Assembler::store(char reg, uint8_t value) {
  if (runCount != 0 && (reg != runRegister || value != runValue)) {
    flushRun();
  }
  runCount++;
  runRegister = reg;
  runValue = value;
}

// The lines of a run are built by hand rather than through addText: nearly
// every input byte passes through here, and printf was the largest cost of
// a pass. Each piece is appended as a C string, as addText appends its
// buffer.
void Assembler::flushRun() {
  static const char HEX_DIGITS[] = "0123456789ABCDEF";
  const char value[] = {HEX_DIGITS[runValue >> 4], HEX_DIGITS[runValue & 15], ' ', 0};
  while (useSubroutines && runCount >= minRunLength) {
    int k = runCount < MAX_RUN_CALL ? (int)runCount : MAX_RUN_CALL;
    char call[] = "jsr st??  ;";
    call[6] = runRegister;
    call[7] = (char)('0' + k);
    text += call;
    for (int i = 0; i < k; i++) text += value;
    text += '\n';
    size += 3;
    cycles += 4 * k + 12;
    runCount -= k;
  }
  char plain[] = "st? $2007 ;??\n";
  plain[2] = runRegister;
  plain[11] = value[0];
  plain[12] = value[1];
  for (; runCount > 0; runCount--) {
    text += plain;
    size += 3;
    cycles += 4;
  }
  runCount = 0;
}
