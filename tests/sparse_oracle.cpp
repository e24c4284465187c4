#include "sparse_oracle.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace {

// The costs, written out again from the instruction set: an immediate load
// is 2 bytes and 2 cycles, inx/iny/dex/dey 1 and 2, an absolute store 3
// and 4, and jsr st?k (k stores, the call and its return) 3 and 4k + 12.
const Figure LOAD = {2, 2};
const Figure STEP = {1, 2};
const Figure STORE = {3, 4};
Figure callOf(int k) { return {3, 4 * k + 12}; }
const int LONGEST_CALL = 8;

Figure add(Figure a, Figure b) { return {a.first + b.first, a.second + b.second}; }

// What the registers hold, nine bits each: 0 unknown, else the value + 1.
uint32_t withContent(uint32_t registers, int r, int v) {
  return (registers & ~(511u << (9 * r))) | (uint32_t)(v + 1) << (9 * r);
}
int contentOf(uint32_t registers, int r) { return (int)(registers >> (9 * r) & 511) - 1; }

// What register r, holding content, costs to bring to v; a holds no
// steps, and an unknown content is one step from nothing.
Figure bringOf(int r, int content, int v) {
  if (content == v) return {0, 0};
  if (r != 0 && content >= 0 && ((content + 1) % 256 == v || (content + 255) % 256 == v)) return STEP;
  return LOAD;
}

// Keeps of figures only those no other beats or equals in both, by bytes.
std::vector<Figure> pareto(std::vector<Figure> figures) {
  std::sort(figures.begin(), figures.end());
  std::vector<Figure> out;
  for (const Figure& f : figures)
    if (out.empty() || f.second < out.back().second) out.push_back(f);
  return out;
}

void pointAt(int address, std::vector<PortWrite>& out) {
  out.push_back({0x2006, (uint8_t)(address >> 8)});
  out.push_back({0x2006, (uint8_t)(address & 255)});
}

void append(const std::vector<uint8_t>& bytes, std::vector<PortWrite>& out) {
  for (uint8_t b : bytes) out.push_back({0x2007, b});
}

}  // namespace

SparseUpload knownParts(int address, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now,
                        const std::vector<bool>& known) {
  SparseUpload out;
  for (size_t p = 0; p < now.size();) {
    if (!known[p]) {
      p++;
      continue;
    }
    size_t e = p;
    while (e < now.size() && known[e]) e++;
    SparseUpload part = changeUpload(address + (int)p, std::vector<uint8_t>(old.begin() + p, old.begin() + e),
                                     std::vector<uint8_t>(now.begin() + p, now.begin() + e));
    if (!part.empty()) {
      part[0].gapKnown = false;
      part[0].gap.clear();
    }
    out.insert(out.end(), part.begin(), part.end());
    p = e;
  }
  return out;
}

std::vector<std::vector<PortWrite>> everyWriteSequence(const SparseUpload& upload) {
  std::vector<std::vector<PortWrite>> out;
  int known = 0;
  for (size_t i = 1; i < upload.size(); i++) known += upload[i].gapKnown;
  for (long choice = 0; choice < (1L << known); choice++) {
    std::vector<PortWrite> writes;
    int gap = 0;
    for (size_t i = 0; i < upload.size(); i++) {
      const Stretch& s = upload[i];
      bool through = false;
      if (i > 0 && s.gapKnown) through = (choice >> gap++) & 1;
      if (through) {
        append(s.gap, writes);
      } else {
        pointAt(s.address, writes);
      }
      append(s.bytes, writes);
    }
    out.push_back(writes);
  }
  return out;
}

namespace {

// Writes with the ways between them: next[i] lists the writes that may
// follow write i (writes.size(): the end). Every way leads forward.
struct Ways {
  std::vector<PortWrite> writes;
  std::vector<std::vector<size_t>> next;
};

// A forward pass over the writes, keeping for every register contents the
// figures no other code that made the same writes so far beats in both.
// Dropping a beaten figure loses nothing: what the code can still do next
// depends on the contents alone, and costs add up. A value no write from
// here on holds (nor one step from it, for x and y) costs every later
// bring what an unknown one does, so the contents hold it as unknown.
std::vector<Figure> frontOfWays(const Ways& ways, const bool useRegister[3], int shortest) {
  const std::vector<PortWrite>& writes = ways.writes;
  size_t n = writes.size();
  std::vector<std::vector<bool>> useful(n + 1, std::vector<bool>(3 * 256, false));
  for (size_t p = n; p-- > 0;) {
    useful[p] = useful[p + 1];
    int v = writes[p].value;
    useful[p][v] = true;
    for (int r = 1; r < 3; r++)
      for (int d : {255, 0, 1}) useful[p][256 * r + (v + d) % 256] = true;
  }
  auto forget = [&](uint32_t registers, size_t p) {
    for (int r = 0; r < 3; r++) {
      int c = contentOf(registers, r);
      if (c >= 0 && !useful[p][256 * r + c]) registers = withContent(registers, r, -1);
    }
    return registers;
  };
  std::vector<std::unordered_map<uint32_t, std::vector<Figure>>> at(n + 1);
  at[0][0] = {{0, 0}};
  // Where k equal stores to $2007 from p can end, each way: the write after them.
  std::function<void(size_t, int, int, std::vector<size_t>&)> callEnds = [&](size_t p, int k, int v,
                                                                              std::vector<size_t>& out) {
    if (p == n || writes[p].port != 0x2007 || writes[p].value != v) return;
    for (size_t q : ways.next[p]) {
      if (k == 1) {
        out.push_back(q);
      } else {
        callEnds(q, k - 1, v, out);
      }
    }
  };
  for (size_t p = 0; p < n; p++) {
    for (auto& state : at[p]) {
      std::vector<Figure> front = pareto(state.second);
      int v = writes[p].value;
      for (int r = 0; r < 3; r++) {
        if (!useRegister[r]) continue;
        uint32_t next = withContent(state.first, r, v);
        Figure bring = bringOf(r, contentOf(state.first, r), v);
        // One store, to either port.
        for (size_t q : ways.next[p])
          for (const Figure& f : front) at[q][forget(next, q)].push_back(add(f, add(bring, STORE)));
        if (shortest == 0) continue;
        // A call of k equal stores to $2007, none of them to $2006.
        for (int k = std::max(shortest, 2); k <= LONGEST_CALL; k++) {
          std::vector<size_t> ends;
          callEnds(p, k, v, ends);
          for (size_t q : ends)
            for (const Figure& f : front) at[q][forget(next, q)].push_back(add(f, add(bring, callOf(k))));
        }
      }
    }
    at[p].clear();
  }
  std::vector<Figure> all;
  for (const auto& state : at[n]) all.insert(all.end(), state.second.begin(), state.second.end());
  return pareto(all);
}

}  // namespace

std::vector<Figure> frontOf(const std::vector<PortWrite>& writes, const bool useRegister[3], int shortest) {
  Ways ways;
  ways.writes = writes;
  for (size_t p = 0; p < writes.size(); p++) ways.next.push_back({p + 1});
  return frontOfWays(ways, useRegister, shortest);
}

std::vector<Figure> everyWayFront(const SparseUpload& upload, const bool useRegister[3], int shortest) {
  Ways ways;
  // The writes that lead on to whatever comes next.
  std::vector<size_t> open;
  auto append = [&](uint16_t port, uint8_t value, std::vector<size_t>& from) {
    size_t i = ways.writes.size();
    ways.writes.push_back({port, value});
    ways.next.emplace_back();
    for (size_t f : from) ways.next[f].push_back(i);
    from = {i};
  };
  for (size_t s = 0; s < upload.size(); s++) {
    const Stretch& st = upload[s];
    std::vector<size_t> through = open, pointed = open;
    append(0x2006, (uint8_t)(st.address >> 8), pointed);
    append(0x2006, (uint8_t)(st.address & 255), pointed);
    open = pointed;
    if (s > 0 && st.gapKnown) {
      for (uint8_t b : st.gap) append(0x2007, b, through);
      open.insert(open.end(), through.begin(), through.end());
    }
    for (uint8_t b : st.bytes) append(0x2007, b, open);
  }
  for (size_t f : open) ways.next[f].push_back(ways.writes.size());
  if (ways.writes.empty()) return {{0, 0}};
  return frontOfWays(ways, useRegister, shortest);
}

std::vector<Figure> sparseFront(const SparseUpload& upload, const bool useRegister[3], int shortest) {
  std::vector<Figure> all;
  for (const auto& writes : everyWriteSequence(upload)) {
    std::vector<Figure> front = frontOf(writes, useRegister, shortest);
    all.insert(all.end(), front.begin(), front.end());
  }
  return pareto(all);
}

Figure fastestOf(const std::vector<Figure>& front) {
  Figure best = {-1, -1};
  for (const Figure& f : front)
    if (best.first < 0 || f.second < best.second || (f.second == best.second && f.first < best.first)) best = f;
  return best;
}

Figure smallestOf(const std::vector<Figure>& front) {
  Figure best = {-1, -1};
  for (const Figure& f : front)
    if (best.first < 0 || f < best) best = f;
  return best;
}

Figure withinOf(const std::vector<Figure>& front, int64_t budget) {
  Figure best = {-1, -1};
  for (const Figure& f : front)
    if (f.second <= budget && (best.first < 0 || f < best)) best = f;
  return best;
}
