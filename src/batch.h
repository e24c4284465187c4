// A batch file: the uploads of one run, one a line.
//
//   ; the steps of a fade
//   fade_0  3F00  palette.bin
//   fade_1  $3F00 :0F0F00200F0F11210F0F06160F0F0919
//   row     "row 12.bin"
//
//   box     2108 :3031 2128 :3233
//
//   title   2000 title.nam  from fill:24
//   menu    2000 menu.nam   after title  unknown 2042-205D
//   back    2000 title.nam  after menu
//
// A line is NAME [ADDRESS] INPUT, its fields apart by blanks or tabs. NAME
// is an assembler identifier. ADDRESS, in --address's spellings, is there
// only when a line has three fields, so that a file name made of hex digits
// is never read as one. A line of several ranges, one routine, has an odd
// number of fields from five on: NAME ADDRESS INPUT ADDRESS INPUT ..., each
// range an address and its input. INPUT is a file name, relative to the
// batch file's folder, whole or a slice (FILE@OFFSET,LENGTH), or :HEX, which
// unlike the command line's must be digit pairs and nothing else; a name in
// double quotes may hold blanks and ';' and is always a file name. ';'
// outside quotes starts a comment to the end of the line; blank lines and
// comment lines are skipped, and CRLF line ends and a UTF-8 byte order mark
// at the start are taken as well.
//
// A line NAME [ADDRESS] INPUT may go on with keywords, each followed by its
// value, for a change as --from makes it: from OLD (a file, :HEX or
// fill:HH), or after LINE (OLD is that line's input, what the PPU holds
// once its routine has run), and unknown FIRST-LAST, repeated, the parts of
// OLD that are not known. A keyword is one only unquoted, and only where
// no line without keywords could have the field (the third field of a
// line of an even number of fields, or the fourth, where a line of ranges
// has an address), so that every line that means something without them
// means the same.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "options.h"

// An input of a line, and the address it goes to.
struct BatchInput {
  int address = -1;  // -1: none on the line
  std::string addressText;  // as written
  std::string input;  // :HEX, or a file name as written
  bool isFile = true;
};

struct BatchLine : BatchInput {
  size_t number = 0;  // in the file, from 1
  std::string name;
  // A line of several ranges: all of them, in the order written (the
  // line's own address and input are unused then). Empty otherwise.
  std::vector<BatchInput> ranges;
  // A change: OLD as from gives it (its input a file, :HEX or fill:HH, the
  // last two not isFile; empty for none), or after, the name of the line whose input it is
  // (empty for none), and the parts of OLD that are not known.
  BatchInput from;
  std::string after;
  std::vector<AddressRange> unknown;
  bool isChange() const { return !from.input.empty() || !after.empty(); }
};

// Why a batch file is refused: its line (0: not a line's fault), the
// message for standard output and the longer one for standard error.
struct BatchFault {
  size_t line = 0;
  std::string text;
  std::string copy;
};

// Reads the uploads from a batch file's text. False, with fault, at the
// first line that is none of an upload, a comment or blank.
bool parseBatch(const std::string& text, std::vector<BatchLine>& lines, BatchFault& fault);

// Whether the names a batch defines are all distinct: each line's routine
// NAME, or with frames its set's NAME_count and NAME_table (its routines
// NAME_0, NAME_1, ... end in digits after the last '_', which no other
// name of the batch does unless its NAME is the same), and the batch
// table's TABLE_count and TABLE_table. False, with fault, at the first line
// that repeats one.
bool checkNames(const std::vector<BatchLine>& lines, const std::string& table, bool frames, BatchFault& fault);

// Where a line's input file is: the name as it is when it is absolute or
// the batch file has no folder, else in the batch file's folder.
std::string inputPath(const std::string& batchFile, const std::string& name);
