#include "frames.h"

#include <algorithm>
#include <cstdio>

#include "cut.h"
#include "frame_costs.h"
#include "routine_table.h"
#include "threads.h"
#include "vblank.h"

namespace {

// Whether the fastest code of a frame fits its budget: the fewest brings
// of its writes by Belady's rule (on a miss, drop the value used furthest
// ahead), which gives the fewest misses of a cache, and of every prefix of
// its input too, values used past the prefix being all as good to drop.
// Brings all cost the same cycles, whichever register and whichever kind.
class FrameFit {
 public:
  FrameFit(const FrameUpload& upload, const FrameSettings& frame) : upload(upload), s(frame) {
    for (bool use : s.useRegister) slots += use;
  }

  bool fits(size_t begin, size_t end) const { return fastestCycles(begin, end) <= s.cycles; }

  // The fastest frame [begin, end): its call, every write a store, and
  // the fewest brings.
  int64_t fastestCycles(size_t begin, size_t end) const {
    Writes w = upload.writes(begin, end);
    return ROUTINE_COST.cycles + STORE_COST.cycles * (int64_t)w.size() + LOAD_COST.cycles * fewestBrings(w.values);
  }

 private:
  const FrameUpload& upload;
  const FrameSettings& s;
  int slots = 0;

  int64_t fewestBrings(const std::vector<uint8_t>& values) const {
    size_t n = values.size();
    std::vector<size_t> nextSame(n, n);
    size_t seen[256];
    std::fill(seen, seen + 256, n);
    for (size_t q = n; q-- > 0;) {
      nextSame[q] = seen[values[q]];
      seen[values[q]] = q;
    }
    int value[3];
    size_t next[3];
    int held = 0;
    int64_t misses = 0;
    for (size_t q = 0; q < n; q++) {
      int at = -1;
      for (int k = 0; k < held; k++)
        if (value[k] == values[q]) at = k;
      if (at < 0) {
        misses++;
        if (held < slots) {
          at = held++;
        } else {
          at = 0;
          for (int k = 1; k < held; k++)
            if (next[k] > next[at]) at = k;
        }
        value[at] = values[q];
      }
      next[at] = nextSame[q];
    }
    return misses;
  }
};

// The frame [begin, end) with its code, planned again with its ways kept;
// its cost is the one the cut planned with.
Frame makeFrame(const FrameUpload& upload, const FrameSettings& s, size_t begin, size_t end) {
  Frame f;
  f.begin = begin;
  f.end = end;
  GrowingFrame frame(upload, begin, end - begin, s);
  while (frame.grow()) {
  }
  BudgetChoice c = frame.choice();
  f.code = codeOf(upload.writes(begin, end), frame.program(c));
  f.cost = c.cost;
  return f;
}

}  // namespace

Writes FrameUpload::writes(size_t begin, size_t end) const {
  Writes w;
  w.values.reserve(end - begin + ADDRESS_WRITES);
  for (size_t p = begin; p < end; p++) {
    if (p == begin || startsRange[p]) w.point(addressOf(p));
    w.values.push_back(bytes[p]);
  }
  return w;
}

int FrameUpload::addressOf(size_t p) const {
  auto after = std::upper_bound(ranges.begin(), ranges.end(), p,
                                [](size_t at, const Pointing& r) { return at < r.at; });
  const Pointing& r = *(after - 1);
  return r.address + (int)(p - r.at);
}

FrameUpload frameUpload(int address, const std::vector<uint8_t>& bytes) {
  return frameUpload(std::vector<Pointing>{{0, address}}, bytes);
}

FrameUpload frameUpload(const std::vector<Pointing>& ranges, const std::vector<uint8_t>& bytes) {
  FrameUpload u;
  u.bytes = bytes;
  u.startsRange.assign(bytes.size(), 0);
  for (const Pointing& r : ranges) {
    if (r.at >= bytes.size()) continue;
    // A range that goes on from the one before is part of it.
    if (!u.ranges.empty() && u.addressOf(r.at) == r.address) continue;
    u.ranges.push_back(r);
    u.startsRange[r.at] = 1;
  }
  return u;
}

int64_t fastestFrameCycles(const FrameUpload& upload, const FrameSettings& settings, size_t begin, size_t end) {
  return FrameFit(upload, settings).fastestCycles(begin, end);
}

bool planFrames(const FrameUpload& upload, const FrameSettings& settings, std::vector<Frame>& frames,
                size_t& firstMisfit, bool& exact) {
  FrameFit fit(upload, settings);
  FrameCoster coster = {
      [&](size_t begin, size_t from, size_t limit, std::vector<Cost>& costs) {
        std::vector<std::vector<Cost>*> into = {&costs};
        frameCosts(upload, settings, {begin}, {from}, begin + limit, into);
      },
      [&](size_t begin, size_t end) { return fit.fits(begin, end); }};
  ManyFrameCosts many = [&](const std::vector<size_t>& begins, const std::vector<size_t>& froms, size_t end,
                            std::vector<std::vector<Cost>*>& costs) {
    frameCosts(upload, settings, begins, froms, end, costs);
  };
  size_t n = upload.bytes.size();
  SplitResult split = splitFrames(n, coster, n <= EXACT_FRAMES_LIMIT ? 0 : BOUNDARY_PLACES, many);
  firstMisfit = split.misfit;
  exact = split.exact;
  frames.clear();
  if (split.ends.empty()) return n == 0;
  // Each frame's code is planned again with its ways kept, on its own.
  frames.resize(split.ends.size());
  parallelFor(frames.size(), [&](size_t i) {
    frames[i] = makeFrame(upload, settings, i == 0 ? 0 : split.ends[i - 1], split.ends[i]);
  });
  return true;
}

int framesLevel(const std::vector<Frame>& frames) {
  int level = MAX_LEVEL;
  for (const Frame& f : frames) level = std::min(level, codeLevel(f.code));
  return level;
}

std::string frameLine(size_t i, Cost cost, const Code& code, bool lastWrite) {
  char line[128];
  int n = snprintf(line, sizeof line, ";frame %zu size:%lld cycles:%lld", i, (long long)cost.size,
                   (long long)cost.cycles);
  if (lastWrite) {
    // A store writes in its last cycle; after it come the routine's rts
    // and, for a call of repeated stores, the rts of that routine first.
    bool call = !code.ops.empty() && code.ops.back().kind == Op::CALL;
    int64_t after = AFTER_LAST_WRITE * (call ? 2 : 1);
    snprintf(line + n, sizeof line - (size_t)n, " last-write:%lld", (long long)(cost.cycles - after));
  }
  return std::string(line) + "\n";
}

Cost writeFrames(const std::vector<Frame>& frames, const FrameText& how, TextSink sink) {
  auto write = [&](const std::string& text) { sink.write(sink.context, text.data(), text.size()); };
  std::vector<std::string> routines;
  Cost total;
  for (size_t i = 0; i < frames.size(); i++) {
    routines.push_back(how.name + "_" + std::to_string(i));
    write(routines.back() + ":\n");
    Assembler out;
    out.callPrefix = how.prefix;
    out.sink = sink;
    writeCode(out, frames[i].code, how.spanLines);
    write("rts\n");
    Cost cost = plus({out.size, out.cycles}, ROUTINE_COST);
    write(frameLine(i, cost, frames[i].code, how.lastWrite));
    total = plus(total, cost);
  }
  write(routineTable(how.name, routines));
  return total;
}
