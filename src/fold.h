// Free folding: a stretch of equal stores from one register written as any
// mix of plain stores and calls of minCall..8 stores. Storing a whole run of
// equal input bytes from one register is never worse than splitting it
// (pieces of code concatenate, and a bring inside the run can move to its
// start), so the fold depends only on the input's runs, apart from the
// register plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plan.h"

// A maximal run of equal input bytes, or one write of an address byte to
// $2006 (toAddress), which no call takes.
struct Run {
  uint8_t value;
  int64_t length;
  bool toAddress = false;
};

std::vector<Run> runsOf(const uint8_t* data, size_t n);
// The per-byte plan of a plan made with one step per run: each run's step
// at its first byte, and its other bytes stored by the same register.
Plan planOfRuns(const Plan& perRun, const std::vector<Run>& runs);

// Pieces (plain stores and calls) of a run written with `calls` calls:
// calls of eight while they fit, the rest plain, or, once eight per call
// is more than the run, the calls covering it all.
int64_t piecesOf(int64_t length, int64_t calls);
// Calls of the fewest pieces, then the fewest calls, for calls of at least
// minCall stores (0: no calls).
int64_t levelCalls(int64_t length, int minCall);
// The cost of a run's stores with `calls` calls.
Cost storeCost(int64_t length, int64_t calls);
// The shortest call of a run written so (calls > 0), with the calls
// covering it as evenly as they can once eight each is too many.
int shortestCall(int64_t length, int64_t calls);
// Call lengths in the order they are written: calls of eight first, or
// the even split, longer ones first.
int callLength(int64_t length, int64_t calls, int64_t index);

// Where calls of 2..8 stores save pieces: each run's saving per added call
// never grows (7 per call of eight, then the rest less one for one call
// covering the rest), so the largest savings first give the fewest pieces
// for any number of calls.
struct Savings {
  // count[s]: calls that save s pieces, s = 1..7.
  int64_t count[MAX_RUN_CALL] = {};
  int64_t useful() const;
  // Pieces saved by the `calls` most useful calls.
  int64_t saved(int64_t calls) const;
};

Savings savingsOf(const std::vector<Run>& runs);
// Adds the calls a run of `length` can save.
void addRun(Savings& s, int64_t length);
// The calls of each run when `calls` calls go where they save the most,
// ties to the earlier run.
std::vector<uint32_t> spendCalls(const std::vector<Run>& runs, int64_t calls);
// Each run's calls at a fold level (minCall 0: none).
std::vector<uint32_t> levelFold(const std::vector<Run>& runs, int minCall);

// Code for a stretch of writes as the plain planners give it: a step (a
// register and how it was brought) for each write, and the calls of each
// of its runs (see codeOf, code.h).
struct Program {
  Plan plan;
  std::vector<Run> runs;
  std::vector<uint32_t> calls;
};

// The cost of a program: its plan's brings and its runs' stores.
Cost programCost(const Program& program);
