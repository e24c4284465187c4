// The output end of the code generator: collects the generated source text,
// counts its size and cycles, and folds runs of equal stores to $2007 into
// calls of the repeated-store routines st<r><k>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plan.h"

// True when `s` begins with `prefix`.
bool startsWith(const char* s, const char* prefix);

// Where finished text goes while a pass runs, so that a large output is
// never held whole. write gets every piece in order; what it does with a
// failure is its own business (the pass goes on and counts as usual).
struct TextSink {
  void (*write)(void* context, const char* bytes, size_t n) = nullptr;
  void* context = nullptr;
};

struct Assembler {
  // 64-bit so that inputs of any size the machine can hold report their
  // true figures.
  int64_t cycles = 0;
  int64_t size = 0;
  std::string text;
  bool useSubroutines = true;
  int minRunLength = 2;
  // The pending run: stores held back so that equal ones can become a call.
  char runRegister = '0';
  int64_t runCount = 0;
  uint8_t runValue = 0;
  // Free folding: when set, the n-th run written takes runCalls[n] calls
  // (see fold.h) instead of the minRunLength rule. Every run must then be
  // a whole run of equal input bytes, as its Program has it.
  const uint32_t* runCalls = nullptr;
  size_t runIndex = 0;
  // With a sink, text is handed over a block at a time and by drain();
  // without one it keeps everything.
  TextSink sink;
  // Put before the name of every routine the code calls (st<r><k>, copy),
  // so that the names can be kept apart from the program's own.
  std::string callPrefix;

  // Appends formatted raw text (at most 63 characters); counts nothing.
  void addText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Appends "jsr <callPrefix><routine>" and a newline; counts nothing.
  void addCall(const char* routine);
  // Takes one instruction line (at most 62 characters, a newline is added),
  // holds stores back as a run and appends and counts everything else.
  void parseLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // What parseLine does with the lines the generator makes, without
  // formatting and matching them: "st<reg> $2007 ;<value>",
  // "ld<reg> #$<value>", "in<reg>" and "de<reg>", reg 'a', 'x' or 'y'.
  // These are the generator's fast path: what they write reaches text (or
  // the sink) at the next flushRun() or drain().
  void store(char reg, uint8_t value);
  void load(char reg, uint8_t value);
  void increment(char reg);
  void decrement(char reg);
  // "st<reg> $2006", one byte of an address: a store that no call takes.
  // With runCalls it counts as a run of its own, with no call.
  void storeAddress(char reg);
  // A call of k stores of value from reg, "jsr <prefix>st<reg><k>  ;..."
  // as a folded run writes it, for code that chose its calls itself.
  void call(char reg, uint8_t value, int k);
  // Writes the pending run out as calls and/or plain stores; text is then
  // complete.
  void flushRun();
  // Brings text up to date and hands all of it to the sink, if there is
  // one.
  void drain();
  // Empties text, the counters and the pending run, and allows calls
  // again, as at the start of a pass.
  void reset();

 private:
  // Lines are gathered here and moved on a block at a time: appending
  // each short line to text on its own cost more than making it.
  std::vector<char> block;
  size_t blockUsed = 0;

  // Room for n more characters at the end of the block.
  char* extend(size_t n) {
    if (block.size() - blockUsed < n) spill(n);
    char* at = block.data() + blockUsed;
    blockUsed += n;
    return at;
  }
  void append(const char* bytes, size_t n) { memcpy(extend(n), bytes, n); }
  // Moves the block on (to the sink, else to text), making room for n more.
  void spill(size_t n = 0);
  void writeRun();
  void writeCall(int k);
  void writePlainStores();
  void writeFreeRun();
  // An increment or decrement: pattern is "in?\n" or "de?\n".
  void step(const char* pattern, char reg);
  void count(Cost cost) {
    size += cost.size;
    cycles += cost.cycles;
  }
};
