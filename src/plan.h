// What the generator decides before it writes a line, and what everything
// costs: the plan (per input byte, the register that stores it and how that
// register was brought to the value), the instruction costs and the level
// table. Choosing (the register choice, the exact planner) produces a plan;
// costing and writing the text read only the plan and these tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How the storing register got the byte's value: it already held it, or an
// increment, a decrement or an immediate load brought it there.
enum Bring : uint8_t { BRING_NONE, BRING_INCREMENT, BRING_DECREMENT, BRING_LOAD };

// The instructions for one input byte. reg is 0, 1, 2 for a, x, y.
struct Step {
  uint8_t reg;
  Bring bring;
};

using Plan = std::vector<Step>;

// How register r, holding `content`, is brought to the value d: not at all,
// by an increment or a decrement (x and y only, with wrap-around), else by
// a load.
inline Bring bringFor(int r, int content, int d) {
  if (content == d) return BRING_NONE;
  if (r != 0 && content == ((d + 255) & 255)) return BRING_INCREMENT;
  if (r != 0 && content == ((d + 1) & 255)) return BRING_DECREMENT;
  return BRING_LOAD;
}

// Register content not known (nothing loaded into it in this pass). Never
// equals a byte value or a byte value plus or minus one.
constexpr int REG_UNKNOWN = -999;

struct Cost {
  int64_t size = 0;
  int64_t cycles = 0;
};

constexpr Cost plus(Cost a, Cost b) { return {a.size + b.size, a.cycles + b.cycles}; }

// The cost of every instruction kind the output holds.
constexpr Cost LOAD_COST = {2, 2};   // lda/ldx/ldy #$nn
constexpr Cost STEP_COST = {1, 2};   // inx iny dex dey
constexpr Cost STORE_COST = {3, 4};  // st? $2007
// Longest run one repeated-store routine performs.
constexpr int MAX_RUN_CALL = 8;
// jsr st?k: k stores, plus the call and the return.
constexpr Cost callCost(int k) { return {3, 4 * k + 12}; }
// What a routine adds around its code: the rts, and the caller's jsr with
// that rts.
constexpr Cost ROUTINE_COST = {1, 12};

// What a level does. minRunLength is the shortest run of equal stores that
// becomes a call, or 0 when the level makes no calls.
struct LevelRule {
  bool copyLoop;
  int minRunLength;
};

// The rule of a level (any int; outside 0..7 is level 7's) with the usable
// registers a, x, y. Level 0 is the copy loop only with a and y; without
// them it folds as level 1.
LevelRule levelRule(int level, const bool useRegister[3]);

// What a run of `length` equal stores costs once folded: calls of eight,
// then one call of the rest if it is at least minRunLength, else plain
// stores (minRunLength 0: plain stores only).
Cost runCost(int64_t length, int minRunLength);

// What the cost of a plan depends on at any minRunLength: the brought
// values, and the runs of stores (a run is a stretch of bytes stored by one
// register with nothing brought in between) by how they fold, into calls of
// eight and a rest. Costing every level from one tally is what makes a
// budget search cheap.
struct Tally {
  int64_t loads = 0;
  int64_t steps = 0;  // increments and decrements
  int64_t eights = 0;
  int64_t rests[MAX_RUN_CALL] = {};  // runs by their length modulo eight
};

Tally tallyPlan(const Plan& plan);
Cost tallyCost(const Tally& tally, int minRunLength);
// What the code a plan describes costs at minRunLength (0: no calls).
Cost planCost(const Plan& plan, int minRunLength);

// The highest level: fastest, no calls.
constexpr int MAX_LEVEL = 7;

// The copy loop's reported cost for n bytes.
constexpr Cost copyLoopCost(int64_t n) { return {n + 5, 15 * n + 24}; }
// What the runtime's copy (runtime/kelvane_copy.s) takes for n bytes, from
// the ldy to the instruction after the table: 17 cycles for none, else 14 a
// byte and 43, and one more for each table byte on a later page than the
// jsr's last byte. The fewest, with the table on that page, and the most,
// with all of it on the next, over every placement of the table.
constexpr int64_t copyLoopFewestCycles(int64_t n) { return n == 0 ? 17 : 14 * n + 43; }
constexpr Cost copyLoopWorstCost(int64_t n) { return {n + 5, n == 0 ? 17 : 15 * n + 43}; }
// Most bytes the copy loop takes (ldy #n counts them).
constexpr int COPY_LIMIT = 255;
