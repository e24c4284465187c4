#include "exhaustive.h"

#include <algorithm>
#include <string>
#include <tuple>

namespace {


// Every (pieces, calls, stores in calls) a stretch of `length` stores can
// be written with: each piece a plain store or a call of shortest..8
// stores (shortest 0: plain stores only).
using Writing = std::tuple<int, int, int>;
std::set<Writing> writingsOf(int length, int shortest) {
  std::set<Writing> out;
  if (length == 0) return {{0, 0, 0}};
  for (const Writing& w : writingsOf(length - 1, shortest))
    out.insert({std::get<0>(w) + 1, std::get<1>(w), std::get<2>(w)});
  for (int k = std::max(shortest, 2); shortest > 0 && k <= 8 && k <= length; k++)
    for (const Writing& w : writingsOf(length - k, shortest))
      out.insert({std::get<0>(w) + 1, std::get<1>(w) + 1, std::get<2>(w) + k});
  return out;
}

// Every figure the code of one register choice can have, however each
// stretch is written.
std::set<std::pair<int64_t, int64_t>> figuresOf(const Choice& c, int shortest) {
  std::set<std::pair<int64_t, int64_t>> sums = {{0, 0}};  // bytes, cycles of the stores
  for (int length : c.stretches) {
    std::set<std::pair<int64_t, int64_t>> next;
    for (const Writing& w : writingsOf(length, shortest)) {
      int pieces = std::get<0>(w), calls = std::get<1>(w), inCalls = std::get<2>(w);
      int64_t bytes = 3 * pieces, cycles = 4 * (length - inCalls) + (4 * inCalls + 12 * calls);
      for (const auto& s : sums) next.insert({s.first + bytes, s.second + cycles});
    }
    sums.swap(next);
  }
  std::set<std::pair<int64_t, int64_t>> out;
  for (const auto& s : sums) out.insert({s.first + c.bringBytes, s.second + 2 * c.brings});
  return out;
}

// Every figure of every register choice, for calls from shortest on.
void everyFigure(const std::vector<uint8_t>& data, const std::vector<int>& usable, const Entry& entry, int shortest,
                 std::vector<int>& regs, std::set<std::pair<int64_t, int64_t>>& out) {
  if (regs.size() == data.size()) {
    for (const auto& f : figuresOf(choiceOf(data, regs, entry), shortest)) out.insert(f);
    return;
  }
  for (int r : usable) {
    regs.push_back(r);
    everyFigure(data, usable, entry, shortest, regs, out);
    regs.pop_back();
  }
}

}  // namespace

Choice choiceOf(const std::vector<uint8_t>& data, const std::vector<int>& regs, const Entry& entry) {
  Choice c;
  int content[3] = {entry.content[0], entry.content[1], entry.content[2]};
  for (size_t p = 0; p < data.size(); p++) {
    int r = regs[p], d = data[p];
    bool brought = content[r] != d;
    if (brought) {
      c.brings++;
      c.bringBytes += r != 0 && (content[r] == (d + 255) % 256 || content[r] == (d + 1) % 256) ? 1 : 2;
    }
    content[r] = d;
    if (p > 0 && !brought && regs[p] == regs[p - 1]) {
      c.stretches.back()++;
    } else {
      c.stretches.push_back(1);
    }
  }
  return c;
}

std::set<std::pair<int64_t, int64_t>> everyFigure(const std::vector<uint8_t>& data, const std::vector<int>& usable,
                                                  const Entry& entry, int shortest) {
  std::set<std::pair<int64_t, int64_t>> out;
  std::vector<int> regs;
  everyFigure(data, usable, entry, shortest, regs, out);
  return out;
}

std::pair<int64_t, int64_t> bestWithin(const std::set<std::pair<int64_t, int64_t>>& figures, int64_t budget) {
  for (const auto& f : figures)
    if (f.second <= budget) return f;
  return {-1, -1};
}
