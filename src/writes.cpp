/*
 * Keeps an upload's address and data bytes in one list, with the pointings marking which are
 * addresses, then splits or flags it by them.
 */
#include "writes.h"

void Writes::point(int address) {
  // Recorded before the pushes, so at is the high byte's index.
  pointings.push_back({values.size(), address});
  values.push_back((uint8_t)(address >> 8));
  values.push_back((uint8_t)(address & 0xFF));
}

void Writes::append(const uint8_t* bytes, size_t n) { values.insert(values.end(), bytes, bytes + n); }

Writes plainWrites(const std::vector<uint8_t>& bytes) {
  Writes w;
  w.values = bytes;
  return w;
}

Writes pointedWrites(int address, const std::vector<uint8_t>& bytes) {
  Writes w;
  w.values.reserve(bytes.size() + 2);
  w.point(address);
  w.append(bytes);
  return w;
}

std::vector<Run> runsOf(const Writes& writes) {
  std::vector<Run> runs;
  size_t from = 0;
  auto data = [&](size_t end) {
    // Each stretch is split by itself, so equal bytes on both sides of a pointing never join.
    std::vector<Run> part = runsOf(writes.values.data() + from, end - from);
    runs.insert(runs.end(), part.begin(), part.end());
  };
  for (const Pointing& p : writes.pointings) {
    data(p.at);
    // Two runs of one even for equal halves, such as $2121.
    runs.push_back({writes.values[p.at], 1, true});
    runs.push_back({writes.values[p.at + 1], 1, true});
    from = p.at + 2;
  }
  // Without pointings, from is still 0 and this takes the whole list.
  data(writes.values.size());
  return runs;
}

std::vector<uint8_t> addressFlags(const Writes& writes) {
  std::vector<uint8_t> flags(writes.values.size(), 0);
  for (const Pointing& p : writes.pointings) flags[p.at] = flags[p.at + 1] = 1;
  return flags;
}
