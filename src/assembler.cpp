#include "assembler.h"
#include "kelvane.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

bool startsWith(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

static const char HEX_DIGITS[] = "0123456789ABCDEF";

// Big enough that writing costs one system call per many lines, small
// enough to stay in cache.
static const size_t SINK_BLOCK = 1 << 16;

void Assembler::append(const char* bytes, size_t n) {
  text.append(bytes, n);
  if (sink.write && text.size() >= SINK_BLOCK) drain();
}

void Assembler::drain() {
  if (!sink.write || text.empty()) return;
  sink.write(sink.context, text.data(), text.size());
  text.clear();
}

void Assembler::count(Cost cost) {
  size += cost.size;
  cycles += cost.cycles;
}

void Assembler::addText(const char* format, ...) {
  char line[64];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) append(line, strnlen(line, sizeof line));
}

void Assembler::parseLine(const char* format, ...) {
  char line[64];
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
  append(line, strlen(line));
  if (startsWith(line, "lda #$") || startsWith(line, "ldx #$") || startsWith(line, "ldy #$")) {
    count(LOAD_COST);
  } else if (startsWith(line, "inx") || startsWith(line, "iny") || startsWith(line, "dex") ||
             startsWith(line, "dey")) {
    count(STEP_COST);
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

void Assembler::load(char reg, uint8_t value) {
  flushRun();
  char line[] = "ld? #$??\n";
  line[2] = reg;
  line[6] = HEX_DIGITS[value >> 4];
  line[7] = HEX_DIGITS[value & 15];
  append(line, sizeof line - 1);
  count(LOAD_COST);
}

void Assembler::increment(char reg) {
  flushRun();
  char line[] = "in?\n";
  line[2] = reg;
  append(line, sizeof line - 1);
  count(STEP_COST);
}

void Assembler::decrement(char reg) {
  flushRun();
  char line[] = "de?\n";
  line[2] = reg;
  append(line, sizeof line - 1);
  count(STEP_COST);
}

// The lines of a run are built by hand rather than through addText: nearly
// every input byte passes through here.
void Assembler::flushRun() {
  if (runCount == 0) return;
  const char value[] = {HEX_DIGITS[runValue >> 4], HEX_DIGITS[runValue & 15], ' '};
  while (useSubroutines && runCount > 0 && runCount >= minRunLength) {
    int k = runCount < MAX_RUN_CALL ? (int)runCount : MAX_RUN_CALL;
    // "jsr st<r><k>  ;" and then the value, a blank after each, k times.
    char call[11 + 3 * MAX_RUN_CALL + 1] = "jsr st??  ;";
    call[6] = runRegister;
    call[7] = (char)('0' + k);
    for (int i = 0; i < k; i++) memcpy(call + 11 + 3 * i, value, 3);
    call[11 + 3 * k] = '\n';
    append(call, 12 + 3 * k);
    count(callCost(k));
    runCount -= k;
  }
  char plain[] = "st? $2007 ;??\n";
  plain[2] = runRegister;
  plain[11] = value[0];
  plain[12] = value[1];
  for (; runCount > 0; runCount--) {
    append(plain, sizeof plain - 1);
    count(STORE_COST);
  }
}
