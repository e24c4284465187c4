#include "input.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics.h"
#include "kelvane.h"

// Hex input that is read other than it looks: a character that is no digit
// counts as 0, and a digit left over at the end is dropped. One warning for
// each, and what the bytes came to, since a stray blank shifts every pair
// after it.
static void warnAboutHex(const char* hex, size_t len, const std::vector<uint8_t>& data) {
  size_t badPairs = 0, firstBad = 0;
  for (size_t i = 1; i + 1 < len; i += 2) {
    bool high = isxdigit((unsigned char)hex[i]) != 0;
    bool low = isxdigit((unsigned char)hex[i + 1]) != 0;
    if (high && low) continue;
    if (badPairs++ == 0) firstBad = high ? i + 1 : i;
  }
  bool odd = len > 1 && len % 2 == 0;
  if (badPairs == 0 && !odd) return;
  if (badPairs > 0) {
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

bool loadInput(const char* arg, std::vector<uint8_t>& data) {
  if (arg[0] == ':') {
    size_t len = strlen(arg);
    for (size_t i = 1; i + 1 < len; i += 2) {
      data.push_back((uint8_t)hexdec8((char)toupper((unsigned char)arg[i]),
                                      (char)toupper((unsigned char)arg[i + 1])));
    }
    warnAboutHex(arg, len, data);
    return true;
  }
  bool opened;
  int why;
  if (readFileBytes(arg, data, opened, why)) return true;
  errorText(opened ? "could not read input file\n" : "could not open input file\n");
  errorCopy("could not %s input file '%s': %s", opened ? "read" : "open", arg, strerror(why));
  return false;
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
    errno = 0;
    size_t got = fread(buffer, 1, sizeof buffer, file);
    why = errno;  // before the insert can change it
    data.insert(data.end(), buffer, buffer + got);
    if (got < sizeof buffer) break;
  }
  bool failed = ferror(file) != 0;
  fclose(file);
  return !failed;
}
