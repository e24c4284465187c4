// A slice of a file: FILE@OFFSET or FILE@OFFSET,LENGTH, wherever an input
// or OLD is a file, so that tiles 16 to 31 of a CHR file need no file of
// their own (tiles.chr@256,256).
//
// The last '@' of a name starts a slice only when what follows it looks
// like one: a decimal digit or '$' first, and nothing but hexadecimal
// digits, 'x', 'X', '$' and ','. So "sprites@2x.chr" and "a@b/c.bin" stay
// whole file names, and a file whose name does end like a slice is named
// whole by a slice of all of it: "frame@16@0".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Slice {
  std::string path;  // the file, without the slice
  bool given = false;  // whether the name ended in a slice
  uint64_t offset = 0;
  bool toEnd = true;  // no LENGTH: from OFFSET to the file's end
  uint64_t length = 0;
};

// The numbers of a slice, as its messages give them.
extern const char SLICE_RULE[];

// Splits name into its file and its slice. False when the end of name
// looks like a slice but is none (a number that is no number, more than
// one ','), with the text after the '@' in bad.
bool splitSlice(const std::string& name, Slice& slice, std::string& bad);

// Cuts the slice out of the whole file's bytes. False when it runs past
// the file's end, with why ("32 bytes from offset 16 run past the end of
// 'tiles.chr', which holds 40 bytes"); bytes are then unchanged.
bool cutSlice(const Slice& slice, std::vector<uint8_t>& bytes, std::string& why);
