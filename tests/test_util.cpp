/*
 * Spells out, byte for byte, what a kelvane run is expected to print, and compares real runs with
 * it. The text builders return whole lines ending in a newline, so a test can join several of them
 * with + to get the full standard error of a run. The expect functions run the binary and compare
 * its output and exit status with the values in the case. Nothing is kept between calls; the one
 * state that moves is the random generator a caller passes to framingBytes.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "run_binary.h"
#include "scratch.h"

// A const at namespace scope is private to its file by default; the extern declaration in
// test_util.h, seen first, is what lets other test files link to this one.
const std::string TOO_LARGE =
    "input data too large for -O0 (>255 bytes)\n"
    "Use -O1 to -O7; Or use -Ocx instead of -Oc\n";

std::string warningLine(const std::string& text) { return "kelvane: warning: " + text + "\n"; }

std::string errorLine(const std::string& text) { return "kelvane: " + text + "\n"; }

std::string ignoredWarning(const std::string& arg) {
  return warningLine("'" + arg + "' is ignored: only the last argument is the input");
}

std::string noLevelWarning(const std::string& arg) {
  return warningLine("'" + arg + "': no level 0 to 7 after -O; the option is ignored");
}

std::string extraCharactersWarning(const std::string& arg, const std::string& option) {
  // The prefix matches both -Oc and -Ocx, the options that take a budget; a level such as -O3
  // differs at the third character.
  bool budget = option.compare(0, 3, "-Oc") == 0;
  return warningLine("'" + arg + "': the characters after " + option + " are ignored" +
                     (budget ? "; its budget is the next argument" : ""));
}

std::string budgetWarning(const std::string& budget, const std::string& option) {
  return warningLine("budget '" + budget + "' of " + option + " is not a number; read as 0");
}

std::string shortAddressWarning(const std::string& source, const std::string& text, int address) {
  char four[8];
  // Pads with zeros to the four digits the message shows: 0x42 becomes 0042.
  snprintf(four, sizeof four, "%04X", address);
  return warningLine(source + "'" + text + "' has fewer than four digits, so it is $" + four +
                     ": a shell or make takes a '$' and the digit after it for a variable ($2042 becomes 042); quote "
                     "it ('$2042' in a shell, $$2042 in a Makefile) or leave out the '$' (2042), or write four digits (" +
                     four + ") to mean $" + four);
}

std::string noInputWarning(const std::string& last, const std::string& budgetOf) {
  return warningLine("no input: the last argument, '" + last + "', is " +
                     (budgetOf.empty() ? "an option" : "the budget of " + budgetOf) + ", so the code is empty");
}

std::string tooLargeCopy(size_t n) {
  return errorLine("input data too large for -O0 (" + std::to_string(n) + " bytes, at most 255)") +
         errorLine("Use -O1 to -O7; Or use -Ocx instead of -Oc");
}

std::string notFoundCopy(const std::string& budget, int64_t fastest) {
  return errorLine("Could not find optimization <= " + budget + " cycles (the fastest, -O7, takes " +
                   std::to_string(fastest) + ")");
}

// The call's 12 cycles go into all three figures, so the most is 19 above the reported for every
// n, and the thresholds below hold with or without a routine.
std::string copyWarnings(int64_t n, bool routine, int64_t budget, const std::string& before) {
  if (n == 0) return "";  // 17 cycles, under the 24 reported
  int64_t call = routine ? 12 : 0;
  int64_t reported = 15 * n + 24 + call, fewest = 14 * n + 43 + call, most = 15 * n + 43 + call;
  std::string what = routine ? "the routine" : "the copy loop";
  std::string over;
  // The fewest passes the reported when 14n + 43 > 15n + 24, that is for n below 19: one byte
  // takes at least 57 cycles against 39 reported.
  if (n < 19) {
    over = "more than the " + std::to_string(reported) + " reported wherever its table lies, up to 19 more";
  } else {
    // From 19 bytes on, the overrun depends on how many table bytes lie on a later page. At n = 19
    // both figures are 309, so a single such byte exceeds the report; at n = 20 it is 323 against
    // 324, so it takes n - 18 = 2.
    over = "up to 19 more than the " + std::to_string(reported) + " reported, and more once " +
           (n == 19 ? "any table byte is" : std::to_string(n - 18) + " or more table bytes are") + " on a later page";
  }
  std::string lines = warningLine(before + what + " takes " + std::to_string(fewest) + " to " + std::to_string(most) +
                                  " cycles (one more for each table byte on a later page than the jsr's last byte): " +
                                  over + "; --optimal reports the most");
  // This has to come before the comparison: NO_COPY_BUDGET is INT64_MIN, so most > budget would
  // hold and most - budget would overflow.
  if (budget == NO_COPY_BUDGET) return lines;
  // A most equal to the budget counts as keeping to it. For 20 bytes the most is 343, so a budget
  // of 342 is reported as 1 cycle over.
  if (most > budget) {
    return lines + warningLine(before + "at its slowest " + what + " is " + std::to_string(most - budget) +
                               (most - budget == 1 ? " cycle" : " cycles") + " over the budget of " +
                               std::to_string(budget) + "; -Ocx or --optimal keep to it");
  }
  return lines + warningLine(before + "at its slowest " + what + " keeps to the budget of " + std::to_string(budget));
}

// Drops the first character of arg, which must therefore not be empty, and reads the rest in
// pairs. For ":1g2" it gives three lines: '1g' is read as 10, the last digit '2' has no pair, and
// the input is read as 1 byte, 10.
std::string hexWarnings(const std::string& arg) {
  // The cast matters because isxdigit is undefined for negative values, which a plain char above
  // 127 can have.
  auto isDigit = [](char c) { return std::isxdigit((unsigned char)c) != 0; };
  // Setting bit 0x20 turns an upper-case letter into lower case, so 'B' and 'b' both give 11.
  auto value = [&](char c) { return !isDigit(c) ? 0 : c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string digits = arg.substr(1);
  std::vector<std::string> pairs;
  for (size_t i = 0; i + 2 <= digits.size(); i += 2) pairs.push_back(digits.substr(i, 2));
  std::string first;
  size_t bad = 0;
  for (const std::string& pair : pairs) {
    if (isDigit(pair[0]) && isDigit(pair[1])) continue;
    // Each bad pair is counted, but only the first is described; the count then gives the "more
    // pairs" figure.
    if (bad++ > 0) continue;
    char hex[3];
    snprintf(hex, sizeof hex, "%02X", value(pair[0]) * 16 + value(pair[1]));
    // When both characters are bad, the first of the two is named.
    first = std::string("hex input: '") + (isDigit(pair[0]) ? pair[1] : pair[0]) +
            "' is not a hexadecimal digit and counts as 0: '" + pair + "' is read as " + hex;
  }
  bool odd = digits.size() % 2 == 1;
  if (bad == 0 && !odd) return "";
  std::string out;
  if (bad > 0) {
    out += warningLine(first + (bad > 1 ? ", and so are " + std::to_string(bad - 1) + " more pairs like it" : ""));
  }
  if (odd) out += warningLine("hex input: the last digit, '" + digits.substr(digits.size() - 1) + "', has no pair and is ignored");
  std::string read = "hex input read as " + std::to_string(pairs.size()) + (pairs.size() == 1 ? " byte" : " bytes");
  // Lists at most eight bytes, each with a leading space, so the colon is put only before the
  // first.
  for (size_t i = 0; i < pairs.size() && i < 8; i++) {
    char hex[4];
    snprintf(hex, sizeof hex, " %02X", value(pairs[i][0]) * 16 + value(pairs[i][1]));
    read += (i == 0 ? ":" : "") + std::string(hex);
  }
  if (pairs.size() > 8) read += " ...";
  return out + warningLine(read);
}

std::string report(int level, int64_t size, int64_t cycles) {
  return ";-O" + std::to_string(level) + "\n;size:" + std::to_string(size) + "\n;cycles:" +
         std::to_string(cycles) + "\n";
}

std::string tail(const std::string& out) {
  size_t at = out.rfind(";-O");
  // Searches from the end, so with several reports only the last is kept. Output without a report
  // is returned whole, which lets a failed comparison show the message printed instead.
  return at == std::string::npos ? out : out.substr(at);
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// GoogleTest finds this overload through the argument's type, so it has to stay in the same
// namespace as Case.
void PrintTo(const Case& c, std::ostream* os) {
  *os << "kelvane";
  for (const std::string& a : c.args) *os << " '" << (a.size() > 24 ? a.substr(0, 24) + "..." : a) << "'";
}

void expectRun(const Case& c) {
  RunResult r = runKelvane(c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  // A run ended by a signal fails here even if its output matched. EXPECT rather than ASSERT lets
  // the remaining comparisons report too.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, c.err);
}

std::string tableLines(const std::string& name, const std::vector<std::string>& routines) {
  std::string text = name + "_count = " + std::to_string(routines.size()) + "\n" + name + "_table:\n";
  // Ten routines give a line of eight and a line of two, and 20 bytes at two per address. With
  // none, the label stands with no .word line after it.
  for (size_t i = 0; i < routines.size(); i += 8) {
    text += ".word " + routines[i];
    for (size_t k = i + 1; k < routines.size() && k < i + 8; k++) text += ", " + routines[k];
    text += "\n";
  }
  return text + ";" + name + "_table is " + std::to_string(2 * routines.size()) + " bytes, not counted in the report\n";
}

std::vector<uint8_t> framingBytes(std::mt19937& rng, size_t n, int kind) {
  std::vector<uint8_t> data;
  // These two draws happen for every kind, so moving them into the kind 1 branch would change the
  // bytes the other kinds get from the same seed.
  uint8_t few[4] = {0x00, 0xFF, (uint8_t)rng(), (uint8_t)rng()};
    while (data.size() < n) {
      if (kind == 0) {
        data.push_back((uint8_t)rng());
      } else if (kind == 1) {
        uint8_t v = few[rng() % 4];
        // Runs are one to five bytes long; the size check cuts the last one so that exactly n
        // bytes come out.
        for (int k = 1 + (int)(rng() % 5); k > 0 && data.size() < n; k--) data.push_back(v);
      } else {
        // The first byte is drawn afresh because back() on an empty vector is undefined. Later
        // ones move by -1, 0 or 1, and the cast wraps them: 255 plus 1 becomes 0.
        data.push_back((uint8_t)(data.empty() ? rng() : data.back() + (int)(rng() % 3) - 1));
      }
    }
  return data;
}

void PrintTo(const BatchCase& c, std::ostream* os) {
  std::string shown;
  for (char ch : c.text.substr(0, 60)) {
    const char* named = ch == '\n' ? "\\n" : ch == '\r' ? "\\r" : ch == '\t' ? "\\t" : nullptr;
    char code[8];
    // Without the cast a negative char would be widened to an int and print as FFFFFF.. instead of
    // its two digits.
    snprintf(code, sizeof code, "\\x%02X", (unsigned char)ch);
    shown += named ? named : ch >= ' ' && ch < 127 ? std::string(1, ch) : code;
  }
  *os << "batch \"" << shown << "\"";
  for (const std::string& a : c.args) *os << " " << a;
}

void expectBatch(const RunFolder& f, const std::string& list, const BatchCase& c) {
  // The list must be written before the run, which reads it by the same name in the folder.
  f.write(list, c.text);
  std::vector<std::string> args = {"--batch", list};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunResult r = f.run(args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
}
