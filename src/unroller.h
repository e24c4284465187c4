// The generation pass: turns the input bytes into 6502 code that writes them,
// in order, to $2007, choosing for every byte a register that already holds
// it or can be brought to it most cheaply.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "assembler.h"
#include "budget.h"
#include "plan.h"

// Worst possible count or score in the register choice.
constexpr int64_t SCORE_NONE = 999999;

// What the register choice asks about the rest of the input. Questions at a
// position that only moves forward, as in a pass, take constant time, but
// for finding the next occurrence of a value, which scans the bytes and
// remembers what it found, so that over a pass no byte is scanned twice for
// the same value. A step back starts over from the beginning. One Index per
// input byte, so Index is 32 bits wherever the input allows. It reads the
// bytes it was built from as it goes: they must outlive it, unchanged.
template <typename Index>
struct BasicLookahead {
  explicit BasicLookahead(const std::vector<uint8_t>& data);

  // How often value v occurs from position p to the end.
  int64_t countFrom(int v, size_t p);
  // How many bytes from position p on can be reached one after another by
  // single increments or decrements, starting from value v.
  int64_t chainLength(int v, size_t p);
  // The same questions at the current position, for a pass that moves on
  // one byte at a time, and whether the chain has at least one byte; v is
  // 0..255.
  void seek(size_t p);
  // Moves on past the byte at the current position, which holds d.
  void passByte(int d) {
    remaining[d]--;
    at++;
  }
  int64_t count(int v) const { return remaining[v]; }
  int64_t chain(int v);
  bool startsChain(int v) const { return neighbourEnd[v] > at; }

 private:
  // The first position at or after the current one holding v, or n.
  size_t nextOf(int v);

  const uint8_t* data;
  size_t n;
  // chainAfter[m] = chainLength(data[m], m + 1): once a chain has matched
  // the byte at m it goes on with that byte's value, so what follows depends
  // on m alone.
  std::unique_ptr<Index[]> chainAfter;
  Index first[256];
  Index total[256];
  // One past the last position holding v (0 if none), and one past the
  // last holding v + 1 or v - 1.
  Index end[256];
  Index neighbourEnd[256];
  // The questions are answered for positions from `at` on: remaining[v] is
  // how many of them hold v. found[v] holds v and nothing before it does
  // from some position at or before `at` on (n: v occurs no more), so while
  // it is not behind `at` it is still the next occurrence.
  size_t at = 0;
  Index remaining[256];
  Index found[256];
};

using Lookahead = BasicLookahead<uint32_t>;

// How a search over the levels ended.
enum SearchResult { SEARCH_FOUND, SEARCH_NO_FIT, SEARCH_COPY_TOO_LARGE };

struct Unroller {
  std::vector<uint8_t> data;
  Assembler assembler;
  // Registers a, x, y (index 0, 1, 2) the generated code may use.
  bool useRegister[3] = {true, true, true};
  int optLevel = 7;
  // Plan with the exact planner instead of the register-choice rule.
  bool optimal = false;
  int registerValue[3] = {REG_UNKNOWN, REG_UNKNOWN, REG_UNKNOWN};

  // One complete pass at optLevel; the result is assembler's text, size and
  // cycles. False, with nothing emitted, when level 0's copy loop gets more
  // than COPY_LIMIT bytes.
  bool run();
  // The size and cycles run() would count at optLevel, without building any
  // text (for a copy loop beyond its limit, what it would cost).
  Cost measure();
  // What measure() gives at each level 0 to 7, each plan made once: only
  // the fold depends on the level, so the register-choice rule's plan, and
  // with optimal the plan of one value per run, serve every level they
  // are made for (with optimal, level 7 has an exact plan of its own).
  std::array<Cost, MAX_LEVEL + 1> measureLevels();
  // Whether run() at optLevel would refuse the input.
  bool copyLoopRefuses() const;
  // What the copy loop counts for the input: the report's model, or with
  // optimal the most the runtime's copy can take, wherever its table lies.
  Cost copyCost() const;
  // Picks the code for a budget of cycles, among firstLevel (0 or 1) to 7,
  // sets optLevel and runs it. The rule: the first level within the
  // budget. With optimal: the fewest bytes of any straight-line code within
  // it, then the fewest cycles (see budget.h), or the copy loop where it
  // can take the input (at most COPY_LIMIT bytes, a and y usable), keeps to
  // the budget at its slowest (copyCost) and is smaller, or as small and
  // faster; optLevel is then the level the code keeps to (codeLevel).
  // fastest, if given, gets the figures of the last level costed (with
  // optimal: of the fastest code), level 7's when none fits.
  SearchResult search(int32_t cycleBudget, int firstLevel, Cost* fastest = nullptr);

  // The two halves of a pass that is no copy loop: the plan for data (the
  // register-choice rule's, which serves every level, or with optimal the
  // exact plan of level 7; the exact planner's levels that fold are
  // makeProgram's), and the text of a plan at a level's minRunLength,
  // written from a reset as run() writes it.
  Plan makePlan();
  void emit(const Plan& plan, int minRunLength);
  // The exact planner's code at a level that folds (minRunLength 2..7):
  // the fewest bytes, then cycles, with every run folded freely (fold.h).
  Program makeProgram(int minRunLength);
  // Writes a program's text from a reset, each run with its own calls.
  void emitProgram(const Program& program);

 private:
  template <typename Ahead>
  void chooseSteps(Ahead& ahead, Plan& plan);
  // The register-choice rule in full, for counts that tie or reach
  // SCORE_NONE: the register to bring to value d at the lookahead's
  // position, when no usable register holds d. value holds the registers'
  // contents, count how often each is still wanted, use which may be used;
  // bits 2r and 2r + 1 of usable give the first usable one from r on.
  template <typename Ahead>
  int chooseRegister(Ahead& ahead, const int value[3], const int64_t count[3], const bool use[3],
                     unsigned usable, int d);
  void reset();
  void copyLoop();
  // The exact budget search of --optimal (see budget.h).
  SearchResult searchExact(int32_t cycleBudget, int firstLevel, Cost* fastest);
  void writeText(const Plan& plan);
};
