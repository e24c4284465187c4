/*
 * Splits a name such as tiles.chr@$100,$100 into a file and a byte range, and cuts that range out
 * of the file's bytes. splitSlice checks the characters after the last '@' first and parses only a
 * tail that passes, so a failed parse is an error while other tails stay part of the name.
 * cutSlice then takes the filled Slice and the whole file's bytes.
 */
#include "slice.h"

#include <cstddef>
#include <cstring>

#include "diagnostics.h"

const char SLICE_RULE[] =
    "FILE@OFFSET or FILE@OFFSET,LENGTH, each number decimal or hex after $ or 0x, such as tiles.chr@256,256 or "
    "tiles.chr@$100,$100";

static bool isDecimal(char c) { return c >= '0' && c <= '9'; }

static int hexValue(char c) {
  if (isDecimal(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static bool looksLikeSlice(const std::string& tail) {
  if (tail.empty() || !(isDecimal(tail[0]) || tail[0] == '$')) return false;
  for (char c : tail) {
    if (hexValue(c) < 0 && !strchr("xX$,", c)) return false;
  }
  return true;
}

// One number of a slice: decimal digits, or hex digits after $ or 0x.
// False for anything else, and for a value past what any file holds.
static bool readNumber(const std::string& text, uint64_t& value) {
  size_t at = 0;
  unsigned base = 10;
  if (text.compare(0, 1, "$") == 0) {
    at = 1, base = 16;
  } else if (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0) {
    at = 2, base = 16;
  }
  // No digits are left: "$" alone, or the empty length in "16,".
  if (at == text.size()) return false;
  value = 0;
  for (; at < text.size(); at++) {
    int digit = hexValue(text[at]);
    if (digit < 0 || (unsigned)digit >= base) return false;
    // Tested before multiplying, as the new value would wrap: in decimal, 1844674407370955161 may
    // still take a 5 but not a 6.
    if (value > (UINT64_MAX - (uint64_t)digit) / base) return false;
    value = value * base + (uint64_t)digit;
  }
  return true;
}

bool splitSlice(const std::string& name, Slice& slice, std::string& bad) {
  slice = Slice();
  slice.path = name;
  size_t at = name.rfind('@');
  if (at == std::string::npos || !looksLikeSlice(name.substr(at + 1))) return true;
  std::string tail = name.substr(at + 1);
  size_t comma = tail.find(',');
  // Without a comma, substr takes the whole tail. A second comma stays in the length's text, where
  // readNumber refuses it.
  bool fine = readNumber(tail.substr(0, comma), slice.offset);
  if (fine && comma != std::string::npos) {
    slice.toEnd = false;
    fine = readNumber(tail.substr(comma + 1), slice.length);
  }
  if (!fine) {
    bad = tail;
    return false;
  }
  slice.path = name.substr(0, at);
  slice.given = true;
  return true;
}

static std::string bytesText(uint64_t n) { return format("%llu byte%s", (unsigned long long)n, n == 1 ? "" : "s"); }

bool cutSlice(const Slice& slice, std::vector<uint8_t>& bytes, std::string& why) {
  if (!slice.given) return true;
  uint64_t size = bytes.size();
  const char* path = slice.path.c_str();
  if (slice.offset > size) {
    why = format("offset %llu is past the end of '%s', which holds %s", (unsigned long long)slice.offset, path,
                 bytesText(size).c_str());
    return false;
  }
  uint64_t length = slice.toEnd ? size - slice.offset : slice.length;
  // Compared with what is left, since offset + length could wrap; the check above keeps the
  // subtraction from going below zero. With 40 bytes and offset 16, a length of 32 exceeds the 24
  // left.
  if (length > size - slice.offset) {
    why = format("%s from offset %llu %s past the end of '%s', which holds %s", bytesText(length).c_str(),
                 (unsigned long long)slice.offset, length == 1 ? "runs" : "run", path, bytesText(size).c_str());
    return false;
  }
  // The end goes first, while positions still count from the file's start.
  bytes.erase(bytes.begin() + (std::ptrdiff_t)(slice.offset + length), bytes.end());
  bytes.erase(bytes.begin(), bytes.begin() + (std::ptrdiff_t)slice.offset);
  return true;
}
