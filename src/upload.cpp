/*
 * Turns data bound for PPU memory into a list of stretches, each an address with its bytes, either
 * from given ranges or from the difference between two states of memory. A stretch may also carry
 * a known gap, the unchanged bytes between the stretch before it and itself, which code can write
 * through instead of setting the address again. The remaining functions take such a list, cut a
 * part out of it, or flatten it into writes or a frame upload.
 */
#include "upload.h"

#include <algorithm>
#include <cstdio>

#include "ppu_address.h"

bool rangesUpload(const std::vector<Range>& ranges, SparseUpload& upload, std::string& error) {
  upload.clear();
  std::vector<const Range*> byAddress;
  for (const Range& r : ranges) {
    if (r.bytes.empty()) continue;
    // The sum is 64 bits wide, so a huge range cannot wrap round and pass the check.
    int64_t last = r.address + (int64_t)r.bytes.size() - 1;
    if (last > PPU_END) {
      error = runsPast(r.bytes.size(), r.address);
      return false;
    }
    byAddress.push_back(&r);
  }
  std::stable_sort(byAddress.begin(), byAddress.end(),
                   [](const Range* a, const Range* b) { return a->address < b->address; });
  // Comparing neighbours is enough: sorted and not empty, ranges that each end before the next
  // begins cannot meet farther apart.
  for (size_t i = 1; i < byAddress.size(); i++) {
    const Range& a = *byAddress[i - 1];
    const Range& b = *byAddress[i];
    int endA = a.address + (int)a.bytes.size() - 1;
    if (b.address > endA) continue;
    char text[96];
    snprintf(text, sizeof text, "ranges $%04X-$%04X and $%04X-$%04X overlap", a.address, endA, b.address,
             b.address + (int)b.bytes.size() - 1);
    error = text;
    return false;
  }
  // Built in the order given, not by address: ranges join only when one starts right where the one
  // listed before it ends.
  for (const Range& r : ranges) {
    if (r.bytes.empty()) continue;
    if (!upload.empty()) {
      Stretch& last = upload.back();
      if (last.address + (int)last.bytes.size() == r.address) {
        last.bytes.insert(last.bytes.end(), r.bytes.begin(), r.bytes.end());
        continue;
      }
    }
    Stretch s;
    s.address = r.address;
    s.bytes = r.bytes;
    upload.push_back(std::move(s));
  }
  return true;
}

SparseUpload changeUpload(int address, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now) {
  return changeUpload(address, old, now, {});
}

SparseUpload changeUpload(int address, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now,
                          const std::vector<bool>& known) {
  SparseUpload upload;
  size_t n = std::min(old.size(), now.size());
  // Positions beyond the end of known count as known, so an empty vector means all are.
  auto isKnown = [&](size_t p) { return p >= known.size() || known[p]; };
  size_t p = 0;
  size_t lastEnd = 0;  // one past the last changed byte so far
  bool unknownSince = false;  // a byte not known since then, which no code may write through
  while (p < n) {
    if (!isKnown(p)) {
      unknownSince = true;
      p++;
      continue;
    }
    if (old[p] == now[p]) {
      p++;
      continue;
    }
    size_t begin = p;
    while (p < n && isKnown(p) && old[p] != now[p]) p++;
    Stretch s;
    s.address = address + (int)begin;
    s.bytes.assign(now.begin() + begin, now.begin() + p);
    // With old 1 2 3 4 and now 9 2 3 8, the second stretch starts at address + 3 with gap 2 3.
    if (!upload.empty() && !unknownSince) {
      s.gapKnown = true;
      s.gap.assign(now.begin() + lastEnd, now.begin() + begin);
    }
    lastEnd = p;
    unknownSince = false;
    upload.push_back(std::move(s));
  }
  return upload;
}

bool hasForks(const SparseUpload& upload) {
  for (size_t i = 1; i < upload.size(); i++)
    if (upload[i].gapKnown && !upload[i].gap.empty()) return true;
  return false;
}

Writes writesOf(const SparseUpload& upload) {
  Writes writes;
  for (size_t i = 0; i < upload.size(); i++) {
    const Stretch& s = upload[i];
    if (s.bytes.empty()) continue;
    // A known gap is written out along with the bytes, so the address runs on without being set
    // again.
    if (writes.pointings.empty() || !s.gapKnown) writes.point(s.address);
    writes.append(s.gap);
    writes.append(s.bytes);
  }
  return writes;
}

SparseUpload partOf(const SparseUpload& upload, size_t begin, size_t end) {
  SparseUpload out;
  size_t at = 0;
  for (const Stretch& s : upload) {
    // begin and end count stretch bytes alone, gaps left out: 2 to 6 of stretches of 4 and 3 bytes
    // takes two from each.
    size_t from = std::max(begin, at), to = std::min(end, at + s.bytes.size());
    if (from < to) {
      Stretch t;
      t.address = s.address + (int)(from - at);
      t.bytes.assign(s.bytes.begin() + (long)(from - at), s.bytes.begin() + (long)(to - at));
      // The first piece has nothing before it to run on from, so its gap is dropped; later pieces
      // start at their stretch's own beginning, where the gap still fits.
      if (!out.empty()) {
        t.gapKnown = s.gapKnown;
        t.gap = s.gap;
      }
      out.push_back(std::move(t));
    }
    at += s.bytes.size();
  }
  return out;
}

FrameUpload frameUploadOf(const SparseUpload& upload) {
  std::vector<Pointing> ranges;
  std::vector<uint8_t> bytes;
  for (const Stretch& s : upload) {
    // The offset is taken before the bytes go in, so it marks where this stretch starts; gaps are
    // not passed on.
    ranges.push_back({bytes.size(), s.address});
    bytes.insert(bytes.end(), s.bytes.begin(), s.bytes.end());
  }
  return frameUpload(ranges, bytes);
}
