/*
 * Turns an argument into bytes: a leading colon means hex digits, a leading fill: means one
 * repeated byte where an old state is wanted, and the rest is a file name, whole or sliced.
 * loadOld handles the fill and hands other spellings to loadInput, which decodes hex itself or
 * goes through loadFile to readFileBytes. Failures are reported here, in a short and a longer
 * wording, and come back as false. readFileBytes also adds each path it read to the end to a
 * process-wide list that filesRead exposes.
 */
#include "input.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics.h"
#include "kelvane.h"
#include "slice.h"

// Hex input that is read other than it looks: a character that is no digit
// counts as 0, and a digit left over at the end is dropped. One warning for
// each, and what the bytes came to, since a stray blank shifts every pair
// after it.
static void warnAboutHex(const char* hex, size_t len, const std::vector<uint8_t>& data) {
  // badPairs counts pairs, not characters, so a pair with two bad characters counts once.
  size_t badPairs = 0, firstBad = 0;
  for (size_t i = 1; i + 1 < len; i += 2) {
    bool high = isxdigit((unsigned char)hex[i]) != 0;
    bool low = isxdigit((unsigned char)hex[i + 1]) != 0;
    if (high && low) continue;
    if (badPairs++ == 0) firstBad = high ? i + 1 : i;
  }
  // The length includes the colon, so an even length means an odd number of digits: ":ABC" has
  // length 4 and leaves C over.
  bool odd = len > 1 && len % 2 == 0;
  if (badPairs == 0 && !odd) return;
  if (badPairs > 0) {
    // Pairs start at odd indexes, since index 0 is the colon. A bad character at index 4 gives 4 -
    // 3 % 2 = 3, and that pair's byte is data[1].
    size_t pair = firstBad - (firstBad - 1) % 2;
    std::string more = badPairs > 1 ? format(", and so are %zu more pairs like it", badPairs - 1) : "";
    warning("hex input: '%c' is not a hexadecimal digit and counts as 0: '%c%c' is read as %02X%s", hex[firstBad],
            hex[pair], hex[pair + 1], data[(pair - 1) / 2], more.c_str());
  }
  if (odd) warning("hex input: the last digit, '%c', has no pair and is ignored", hex[len - 1]);
  std::string bytes;
  const size_t SHOWN = 8;
  for (size_t i = 0; i < data.size() && i < SHOWN; i++) bytes += format(" %02X", data[i]);
  if (data.size() > SHOWN) bytes += " ...";
  warning("hex input read as %zu byte%s%s%s", data.size(), data.size() == 1 ? "" : "s", data.empty() ? "" : ":",
          bytes.c_str());
}

// A file that cannot be opened or read. The last argument's message on
// standard output is the one kelvane has always printed.
static void sayUnreadable(const char* source, const Slice& slice, const char* arg, bool opened, int why) {
  const char* verb = opened ? "read" : "open";
  const char* path = slice.path.c_str();
  std::string hint = slice.given && !opened ? format(" ('%s' is read as a slice of it; for a file of that name "
                                                     "write %s@0)",
                                                     arg, arg)
                                            : "";
  if (source) {
    errorText("%scould not %s '%s'\n", source, verb, path);
    errorCopy("%scould not %s '%s': %s%s", source, verb, path, strerror(why), hint.c_str());
  } else {
    errorText("could not %s input file\n", verb);
    errorCopy("could not %s input file '%s': %s%s", verb, path, strerror(why), hint.c_str());
  }
}

// A file name, whole or sliced.
static bool loadFile(const char* arg, std::vector<uint8_t>& data, const char* source) {
  const char* place = source ? source : "";
  Slice slice;
  std::string bad;
  if (!splitSlice(arg, slice, bad)) {
    errorText("%s'%s': '@%s' is not a slice\n", place, arg, bad.c_str());
    errorCopy("%s'%s': '@%s' is not a slice (%s; for a file of that name write %s@0)", place, arg, bad.c_str(),
              SLICE_RULE, arg);
    return false;
  }
  // A whole file goes straight into data, so that a large input is never
  // held twice.
  std::vector<uint8_t> sliced;
  std::vector<uint8_t>& bytes = slice.given ? sliced : data;
  bool opened;
  int why;
  if (!readFileBytes(slice.path.c_str(), bytes, opened, why)) {
    sayUnreadable(source, slice, arg, opened, why);
    return false;
  }
  std::string past;
  if (!cutSlice(slice, sliced, past)) {
    errorText("%s'%s': %s\n", place, arg, past.c_str());
    errorCopy("%s'%s': %s", place, arg, past.c_str());
    return false;
  }
  // A whole file's bytes already went into data through the reference above; this adds what the
  // cut left of a slice.
  data.insert(data.end(), sliced.begin(), sliced.end());
  return true;
}

bool loadInput(const char* arg, std::vector<uint8_t>& data, const char* source) {
  if (arg[0] != ':') return loadFile(arg, data, source);
  size_t len = strlen(arg);
  // The bound stops before a lone last digit. A bare ":" gives no bytes, no warning and true.
  for (size_t i = 1; i + 1 < len; i += 2) {
    data.push_back((uint8_t)hexdec8((char)toupper((unsigned char)arg[i]), (char)toupper((unsigned char)arg[i + 1])));
  }
  warnAboutHex(arg, len, data);
  return true;
}

const char FILL_RULE[] = "fill: and two hexadecimal digits, such as fill:00";

bool isFill(const std::string& arg) { return arg.compare(0, 5, "fill:") == 0; }

bool readFill(const std::string& arg, uint8_t& value) {
  // The prefix and the size of 7 are tested first, so indexes 5 and 6 exist when they are read. On
  // false, value is left untouched.
  if (!isFill(arg) || arg.size() != 7 || !isxdigit((unsigned char)arg[5]) || !isxdigit((unsigned char)arg[6]))
    return false;
  value = (uint8_t)hexdec8((char)toupper((unsigned char)arg[5]), (char)toupper((unsigned char)arg[6]));
  return true;
}

bool loadOld(const char* arg, size_t n, std::vector<uint8_t>& data, const char* source) {
  if (!isFill(arg)) return loadInput(arg, data, source);
  uint8_t value;
  if (!readFill(arg, value)) {
    errorText("%s'%s' is not a fill byte\n", source, arg);
    errorCopy("%s'%s' is not a fill byte (%s; for a file of that name write ./%s)", source, arg, FILL_RULE, arg);
    return false;
  }
  // This replaces what data held, while the loadInput path appends to it.
  data.assign(n, value);
  return true;
}

// Needs at least the colon in hex, because the digit count is the size less one; ":" alone passes
// with zero digits. A bad character is reported ahead of an odd count: ":12 4" fails on the blank,
// character 3.
bool checkHex(const std::string& hex, std::string& text, std::string& copy) {
  for (size_t i = 1; i < hex.size(); i++) {
    if (isxdigit((unsigned char)hex[i])) continue;
    text = format("hex input: '%c' is not a hexadecimal digit", hex[i]);
    copy = format("hex input: '%c', character %zu after the ':', is not a hexadecimal digit; a batch line's :HEX is "
                  "digit pairs and nothing else",
                  hex[i], i);
    return false;
  }
  size_t digits = hex.size() - 1;
  if (digits % 2 == 0) return true;
  const char* unit = digits == 1 ? "digit" : "digits";
  text = format("hex input: %zu %s, an odd number", digits, unit);
  copy = format("hex input: %zu %s, an odd number: each byte is two, so one is missing or one too many", digits,
                unit);
  return false;
}

static std::vector<std::string> readSoFar;

const std::vector<std::string>& filesRead() { return readSoFar; }

static void noteRead(const char* path) {
  // Paths are compared as spelled, so a.bin and ./a.bin make two entries.
  if (std::find(readSoFar.begin(), readSoFar.end(), path) == readSoFar.end()) readSoFar.push_back(path);
}

bool readFileBytes(const char* path, std::vector<uint8_t>& data, bool& opened, int& why) {
  FILE* file = fopen(path, "rb");
  opened = file != nullptr;
  if (!file) {
    why = errno;
    return false;
  }
  unsigned char buffer[4096];
  why = 0;
  for (;;) {
    // Cleared before each read, so that why cannot carry an error left by an earlier call.
    errno = 0;
    size_t got = fread(buffer, 1, sizeof buffer, file);
    why = errno;  // before the insert can change it
    data.insert(data.end(), buffer, buffer + got);
    // A short read means the end or an error, which ferror tells apart below. A file of exactly
    // 4096 bytes takes a second read that gets 0. After an error, the bytes read before it stay in
    // data.
    if (got < sizeof buffer) break;
  }
  // Asked before fclose, after which the stream can no longer be used.
  bool failed = ferror(file) != 0;
  fclose(file);
  if (!failed) noteRead(path);
  return !failed;
}
