/*
 * Turns the text of a batch file into upload records, stopping at the first line it cannot take.
 * Each line is cut into fields, the fields are divided into a head (name, address, input) and
 * keyword pairs, and each part has its own reader that fills the upload. The readers return false
 * on a mistake and leave its line number and two messages in the shared fault, which passes up
 * unchanged except that from's reader puts its keyword in front. Clashes between names are a
 * separate check over the finished records, since parsing looks at one line at a time.
 */
#include "batch.h"

#include <map>

#include "diagnostics.h"
#include "input.h"
#include "options.h"

namespace {

struct Field {
  // The text is without its quotes, so quoted has to tell "from" the file name from from the
  // keyword, and ":00" the file name from :00 the hex.
  std::string text;
  bool quoted = false;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 file names, would
// otherwise be negative and count as control characters.
bool isControl(char c) { return (unsigned char)c < 0x20 && c != '\t'; }

BatchFault faultAt(size_t line, const std::string& text, const std::string& copy) { return {line, text, copy}; }

// Splits one line, without its line end, into fields; false, with fault,
// when a quote or a character cannot stand where it does.
bool splitLine(const std::string& line, size_t number, std::vector<Field>& fields, BatchFault& fault) {
  size_t i = 0;
  while (true) {
    while (i < line.size() && isBlank(line[i])) i++;
    // A ';' also ends an unquoted field without a blank before it: a.bin;note gives the field
    // a.bin, and the next turn stops here.
    if (i == line.size() || line[i] == ';') return true;
    Field f;
    if (line[i] == '"') {
      // There is no escape for a quote, so a quoted name cannot contain one. Blanks and ';' up to
      // the closing quote belong to the name.
      size_t close = line.find('"', i + 1);
      if (close == std::string::npos) {
        fault = faultAt(number, "a quote is not closed",
                        "a quote is not closed (a quoted file name ends with a second '\"' on the same line)");
        return false;
      }
      f.text = line.substr(i + 1, close - i - 1);
      f.quoted = true;
      i = close + 1;
      if (i < line.size() && !isBlank(line[i]) && line[i] != ';') {
        fault = faultAt(number, "a closing quote must end the field",
                        format("a closing quote must end the field, not '%c' after it", line[i]));
        return false;
      }
    } else {
      // The character at start is no blank, ';' or quote, so an unquoted field has at least one
      // character. Only a quoted field can be empty, which readInput refuses.
      size_t start = i;
      while (i < line.size() && !isBlank(line[i]) && line[i] != ';' && line[i] != '"') i++;
      f.text = line.substr(start, i - start);
      if (i < line.size() && line[i] == '"') {
        fault = faultAt(number, "a quote inside a field",
                        format("a quote inside the field '%s...': quote a whole file name, \"like this.bin\"",
                               f.text.c_str()));
        return false;
      }
    }
    // Quoted fields are checked as well, though a tab inside quotes passes. Comments are not, as
    // the scan has returned before reaching them.
    for (char c : f.text) {
      if (isControl(c)) {
        fault = faultAt(number, "a control character in the line",
                        format("a control character (code %d) in the line; fields are apart by blanks or tabs",
                               (unsigned char)c));
        return false;
      }
    }
    fields.push_back(f);
  }
}

const char LINE_FORM[] = "a line is NAME [ADDRESS] INPUT";

// A field as an input; false, with fault, when it is an empty file name
// or hex that is not digit pairs. The batch's syntax is its own, so a
// mistyped digit in a fade's line stops the build instead of making 0 of it
// with a warning, as the command line's hex does.
bool readInput(const Field& field, size_t number, BatchInput& input, BatchFault& fault) {
  input.input = field.text;
  // For an empty field the test of the first character is harmless: the field was quoted, and that
  // decides first.
  input.isFile = field.quoted || field.text[0] != ':';
  if (field.text.empty()) {
    fault = faultAt(number, "the file name is empty", "the file name is empty (\"\")");
    return false;
  }
  // checkHex gets the text with its colon and both message strings, but not the line number, which
  // is filled in below when it fails.
  if (input.isFile || checkHex(field.text, fault.text, fault.copy)) return true;
  fault.line = number;
  return false;
}

// The text is stored before it is checked, and a quoted address is refused however it is spelled.
bool readAddressField(const Field& field, size_t number, BatchInput& input, BatchFault& fault) {
  input.addressText = field.text;
  if (!field.quoted && readAddress(field.text.c_str(), input.address)) return true;
  fault = faultAt(number, format("'%s' is not an address", field.text.c_str()),
                  format("'%s' is not an address (%s)", field.text.c_str(), ADDRESS_RULE));
  return false;
}

// The ADDRESS INPUT pairs of a line of several ranges.
bool readRanges(const std::vector<Field>& fields, size_t number, BatchLine& upload, BatchFault& fault) {
  // Called with an odd number of fields from five on, so every address has its input: with five, i
  // is 1 and then 3. A keyword after the ranges lands where an address is due and is refused as
  // one.
  for (size_t i = 1; i + 1 < fields.size(); i += 2) {
    BatchInput range;
    if (!readAddressField(fields[i], number, range, fault)) return false;
    if (!readInput(fields[i + 1], number, range, fault)) return false;
    upload.ranges.push_back(range);
  }
  return true;
}

bool isKeyword(const Field& field) {
  return !field.quoted && (field.text == "from" || field.text == "after" || field.text == "unknown");
}

// How many of a line's fields come before its keywords: the third field of
// an even number of them is a keyword only there, where a line without
// keywords has its input, and the fourth wherever, as no address is
// spelled like one. All of them when there is none.
size_t headOf(const std::vector<Field>& fields) {
  // NAME INPUT from OLD has four fields with the keyword third, so the head is 2. In NAME ADDRESS
  // from from OLD there are five: the first from is a file name, the second the keyword, and the
  // head is 3.
  if (fields.size() >= 4 && fields.size() % 2 == 0 && isKeyword(fields[2])) return 2;
  if (fields.size() >= 4 && isKeyword(fields[3])) return 3;
  return fields.size();
}

const char KEYWORD_FORM[] = "a line NAME [ADDRESS] INPUT goes on with from OLD or after LINE, and unknown "
                            "FIRST-LAST, each a keyword and its value";

// from OLD: a file, :HEX (digit pairs, as an input's) or fill:HH.
bool readFrom(const Field& field, size_t number, BatchLine& upload, BatchFault& fault) {
  // A fill such as fill:24 has no leading colon, so it passes here as a file name and is marked as
  // no file only further down.
  if (!readInput(field, number, upload.from, fault)) {
    fault.text = "from: " + fault.text;
    fault.copy = "from: " + fault.copy;
    return false;
  }
  uint8_t fill;
  if (field.quoted || !isFill(field.text)) return true;
  upload.from.isFile = false;
  // The byte itself is dropped: reading it only checks the spelling, and from.input keeps the
  // text.
  if (readFill(field.text, fill)) return true;
  fault = faultAt(number, format("from: '%s' is not a fill byte", field.text.c_str()),
                  format("from: '%s' is not a fill byte (%s; for a file of that name quote it, \"%s\")",
                         field.text.c_str(), FILL_RULE, field.text.c_str()));
  return false;
}

bool readAfter(const Field& field, size_t number, BatchLine& upload, BatchFault& fault) {
  // Only the spelling is checked here, not whether the batch has a line of that name.
  if (!field.quoted && isIdentifier(field.text.c_str())) {
    upload.after = field.text;
    return true;
  }
  fault = faultAt(number, format("after: '%s' is not a line's name", field.text.c_str()),
                  format("after: '%s' is not a line's name (after NAME: what the PPU holds before this line is the "
                         "input of the line NAME)",
                         field.text.c_str()));
  return false;
}

bool readUnknown(const Field& field, size_t number, BatchLine& upload, BatchFault& fault) {
  AddressRange range;
  range.text = field.text;
  if (!field.quoted && readAddressRange(field.text.c_str(), range.first, range.last)) {
    upload.unknown.push_back(range);
    return true;
  }
  fault = faultAt(number, format("unknown: '%s' is not a range of addresses", field.text.c_str()),
                  format("unknown: '%s' is not a range of addresses (%s)", field.text.c_str(), ADDRESS_RANGE_RULE));
  return false;
}

// The keywords of a line and their values, from fields[head] on.
bool readKeywords(const std::vector<Field>& fields, size_t head, size_t number, BatchLine& upload,
                  BatchFault& fault) {
  for (size_t i = head; i < fields.size(); i += 2) {
    const std::string& key = fields[i].text;
    if (!isKeyword(fields[i])) {
      fault = faultAt(number, format("'%s' is not a keyword", key.c_str()),
                      format("'%s' is not a keyword (%s)", key.c_str(), KEYWORD_FORM));
      return false;
    }
    // Reached by NAME ADDRESS INPUT from, for example: four fields, head 3, and a keyword at the
    // end. Without this test the value below would be read past the end of fields.
    if (i + 1 == fields.size()) {
      fault = faultAt(number, format("%s has no value", key.c_str()),
                      format("%s has no value (%s)", key.c_str(), KEYWORD_FORM));
      return false;
    }
    // One OLD at most: isChange() is already true once a from or after has been read, as readInput
    // lets no empty from through. Only unknown may be repeated.
    if (key != "unknown" && upload.isChange()) {
      bool twice = key == (upload.after.empty() ? "from" : "after");
      fault = faultAt(number, twice ? format("%s is given twice", key.c_str()) : "a line takes from or after, not both",
                      twice ? format("%s is given twice: a line has one OLD", key.c_str())
                            : "a line takes from or after, not both: each says what the PPU holds before the line");
      return false;
    }
    const Field& value = fields[i + 1];
    bool read = key == "from"    ? readFrom(value, number, upload, fault)
                : key == "after" ? readAfter(value, number, upload, fault)
                                 : readUnknown(value, number, upload, fault);
    if (!read) return false;
  }
  // Tested after the loop, so that unknown may stand before the from or after it belongs to.
  if (upload.unknown.empty() || upload.isChange()) return true;
  fault = faultAt(number, "unknown needs from or after",
                  "unknown needs from OLD or after LINE: it marks the parts of OLD, what the PPU holds before the "
                  "line, that are not known");
  return false;
}

// One line's fields as an upload: its first head fields NAME [ADDRESS]
// INPUT or NAME ADDRESS INPUT ADDRESS INPUT ..., then its keywords.
bool readUpload(const std::vector<Field>& fields, size_t number, BatchLine& upload, BatchFault& fault) {
  size_t head = headOf(fields);
  // Must come before the input is read: with one field the head is 1, and fields[head - 1] would
  // be the name.
  if (fields.size() == 1) {
    fault = faultAt(number, format("'%s' has no input", fields[0].text.c_str()),
                    format("'%s' has no input (%s)", fields[0].text.c_str(), LINE_FORM));
    return false;
  }
  // A head above 3 means headOf found no keyword, so head is the whole number of fields here. An
  // even number leaves an address without its input.
  if (head > 3 && head % 2 == 0) {
    fault = faultAt(number, format("%zu fields, not NAME and ADDRESS INPUT pairs", fields.size()),
                    format("%zu fields, not NAME and ADDRESS INPUT pairs (%s, or NAME ADDRESS INPUT ADDRESS INPUT "
                           "... for several ranges; quote a file name with blanks, \"like this.bin\")",
                           fields.size(), LINE_FORM));
    return false;
  }
  const Field& name = fields[0];
  if (name.quoted) {
    fault = faultAt(number, "a name cannot be quoted",
                    format("a name cannot be quoted (\"%s\"): quotes are for a file name", name.text.c_str()));
    return false;
  }
  if (!isIdentifier(name.text.c_str())) {
    fault = faultAt(number, format("'%s' is not a valid name", name.text.c_str()),
                    format("'%s' is not a valid name (%s)", name.text.c_str(), IDENTIFIER_RULE));
    return false;
  }
  upload.number = number;
  upload.name = name.text;
  if (head > 3) return readRanges(fields, number, upload, fault);
  // The upload is itself a BatchInput, so the readers fill its own address and input. With a head
  // of 2 the address stays -1.
  if (head == 3 && !readAddressField(fields[1], number, upload, fault)) return false;
  if (!readInput(fields[head - 1], number, upload, fault)) return false;
  return readKeywords(fields, head, number, upload, fault);
}

}  // namespace

bool parseBatch(const std::string& text, std::vector<BatchLine>& lines, BatchFault& fault) {
  lines.clear();
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // The number goes up in the loop header, so blank and comment lines, which continue, are counted
  // too and faults name the line as an editor shows it.
  for (size_t number = 1; at < text.size(); number++) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // For a last line without a newline this is one past the end of the text, which ends the loop.
    at = end + 1;
    // Just one '\r' is taken off; another before it stays in the line and is refused as a control
    // character unless a comment covers it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<Field> fields;
    if (!splitLine(line, number, fields, fault)) return false;
    if (fields.empty()) continue;
    BatchLine upload;
    // On a fault, lines keeps the uploads read before it.
    if (!readUpload(fields, number, upload, fault)) return false;
    lines.push_back(upload);
  }
  return true;
}

bool checkNames(const std::vector<BatchLine>& lines, const std::string& table, bool frames, BatchFault& fault) {
  // Distinct names define distinct symbols, so only the table's can meet
  // a line's.
  std::map<std::string, size_t> names;
  for (const BatchLine& line : lines) {
    // emplace leaves an existing entry alone, so the map still holds the earlier line's number for
    // the message.
    auto first = names.emplace(line.name, line.number);
    if (!first.second) {
      size_t before = first.first->second;
      fault = faultAt(line.number, format("name '%s' is already used on line %zu", line.name.c_str(), before),
                      format("name '%s' is already used on line %zu: each upload needs a name of its own",
                             line.name.c_str(), before));
      return false;
    }
    for (const char* end : {"_count", "_table"}) {
      std::string symbol = table + end;
      // With table "upload" and no frames, a line named upload_count or upload_table clashes while
      // upload is free. With frames a line defines its name plus the same endings, so upload
      // clashes and upload_count does not.
      if (frames ? line.name != table : line.name != symbol) continue;
      fault = faultAt(line.number, format("name '%s' clashes with the batch's %s", line.name.c_str(), symbol.c_str()),
                      format("name '%s' clashes with the batch's %s (the batch's table is named by --label, "
                             "else upload)",
                             line.name.c_str(), symbol.c_str()));
      return false;
    }
  }
  return true;
}

std::string inputPath(const std::string& batchFile, const std::string& name) {
  size_t slash = batchFile.rfind('/');
  if (name[0] == '/' || slash == std::string::npos) return name;
  // The slash is kept: fades/list.txt and palette.bin give fades/palette.bin.
  return batchFile.substr(0, slash + 1) + name;
}
