#include "assembler.h"
#include "fold.h"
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
static const size_t BLOCK_SIZE = 1 << 16;

void Assembler::spill(size_t n) {
  if (blockUsed > 0) {
    if (sink.write) {
      sink.write(sink.context, block.data(), blockUsed);
    } else {
      text.append(block.data(), blockUsed);
    }
    blockUsed = 0;
  }
  if (block.size() < BLOCK_SIZE || block.size() < n) block.resize(n > BLOCK_SIZE ? n : BLOCK_SIZE);
}

void Assembler::reset() {
  runRegister = '0';
  runCount = 0;
  cycles = 0;
  size = 0;
  text.clear();
  blockUsed = 0;
  useSubroutines = true;
  runCalls = nullptr;
  runIndex = 0;
}

void Assembler::drain() {
  spill();
  if (!sink.write || text.empty()) return;
  sink.write(sink.context, text.data(), text.size());
  text.clear();
}

void Assembler::addText(const char* format, ...) {
  char line[64];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) append(line, strnlen(line, sizeof line));
  spill();
}

void Assembler::addCall(const char* routine) {
  append("jsr ", 4);
  append(callPrefix.data(), callPrefix.size());
  append(routine, strlen(routine));
  append("\n", 1);
  spill();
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
    spill();
    return;
  }

  writeRun();
  append(line, strlen(line));
  spill();
  if (startsWith(line, "lda #$") || startsWith(line, "ldx #$") || startsWith(line, "ldy #$")) {
    count(LOAD_COST);
  } else if (startsWith(line, "inx") || startsWith(line, "iny") || startsWith(line, "dex") ||
             startsWith(line, "dey")) {
    count(STEP_COST);
  }
}

void Assembler::store(char reg, uint8_t value) {
  if (runCount != 0 && (reg != runRegister || value != runValue)) {
    writeRun();
  }
  runCount++;
  runRegister = reg;
  runValue = value;
}

// The generator's lines are copied whole from a template and then patched
// where they are going: patching a copy on the stack first and moving it on
// stalls the processor on every line.
void Assembler::load(char reg, uint8_t value) {
  writeRun();
  char* line = extend(9);
  memcpy(line, "ld? #$??\n", 9);
  line[2] = reg;
  line[6] = HEX_DIGITS[value >> 4];
  line[7] = HEX_DIGITS[value & 15];
  count(LOAD_COST);
}

void Assembler::call(char reg, uint8_t value, int k) {
  writeRun();
  runRegister = reg;
  runValue = value;
  writeCall(k);
}

void Assembler::storeAddress(char reg) {
  writeRun();
  char* line = extend(10);
  memcpy(line, "st? $2006\n", 10);
  line[2] = reg;
  count(STORE_COST);
  if (runCalls) runIndex++;
}

void Assembler::increment(char reg) { step("in?\n", reg); }

void Assembler::decrement(char reg) { step("de?\n", reg); }

void Assembler::step(const char* pattern, char reg) {
  writeRun();
  char* line = extend(4);
  memcpy(line, pattern, 4);
  line[2] = reg;
  count(STEP_COST);
}

void Assembler::flushRun() {
  writeRun();
  spill();
}

// The lines of a run are built by hand rather than through addText: nearly
// every input byte passes through here.
void Assembler::writeRun() {
  if (runCount == 0) return;
  if (runCalls) {
    writeFreeRun();
    return;
  }
  while (useSubroutines && runCount > 0 && runCount >= minRunLength) {
    int k = runCount < MAX_RUN_CALL ? (int)runCount : MAX_RUN_CALL;
    writeCall(k);
    runCount -= k;
  }
  writePlainStores();
}

void Assembler::writeCall(int k) {
  char high = HEX_DIGITS[runValue >> 4];
  char low = HEX_DIGITS[runValue & 15];
  // "jsr <prefix>st<r><k>  ;" and then the value, a blank after each, k
  // times.
  size_t name = callPrefix.size();
  char* line = extend(12 + name + 3 * k);
  memcpy(line, "jsr ", 4);
  memcpy(line + 4, callPrefix.data(), name);
  line += name;
  memcpy(line + 4, "st??  ;", 7);
  line[6] = runRegister;
  line[7] = (char)('0' + k);
  for (int i = 0; i < k; i++) {
    line[11 + 3 * i] = high;
    line[12 + 3 * i] = low;
    line[13 + 3 * i] = ' ';
  }
  line[11 + 3 * k] = '\n';
  count(callCost(k));
}

void Assembler::writePlainStores() {
  char high = HEX_DIGITS[runValue >> 4];
  char low = HEX_DIGITS[runValue & 15];
  for (; runCount > 0; runCount--) {
    char* line = extend(14);
    memcpy(line, "st? $2007 ;??\n", 14);
    line[2] = runRegister;
    line[11] = high;
    line[12] = low;
    count(STORE_COST);
  }
}

// The calls first, then what they leave as plain stores.
void Assembler::writeFreeRun() {
  int64_t length = runCount;
  int64_t calls = runCalls[runIndex++];
  for (int64_t i = 0; i < calls; i++) {
    int k = callLength(length, calls, i);
    writeCall(k);
    runCount -= k;
  }
  writePlainStores();
}
