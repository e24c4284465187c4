// The input argument: hex digits after a colon, or a file read as raw bytes,
// whole or a slice of it (FILE@OFFSET,LENGTH, see slice.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appends the bytes arg gives to data; false, after saying why, when a file
// cannot be read. Hex input read other than it looks gets a warning.
// source says where arg came from, for the messages: null for the last
// argument, whose messages are those kelvane has always printed, else
// what begins them ("--from: ", "--range: ", or "" for a batch line, whose
// place the messages carry).
bool loadInput(const char* arg, std::vector<uint8_t>& data, const char* source = nullptr);

// OLD, what the PPU holds before a change, as --from and a batch line's
// from take it: fill:HH, n bytes of HH (a cleared screen), or what
// loadInput takes, whose messages begin with source. False, after saying
// why, when it cannot be read or a fill byte is not two hex digits.
bool loadOld(const char* arg, size_t n, std::vector<uint8_t>& data, const char* source);

// Whether arg is spelled as a fill byte, "fill:" and what follows it; and
// its byte, false when what follows is not two hexadecimal digits.
bool isFill(const std::string& arg);
bool readFill(const std::string& arg, uint8_t& value);
extern const char FILL_RULE[];

// Whether hex (':' and what follows it) is digit pairs and nothing else, as
// a batch file's hex must be. False, with the messages for standard output
// and standard error, at its first fault.
bool checkHex(const std::string& hex, std::string& text, std::string& copy);

// Appends the bytes of a whole file to data. False when it cannot be opened
// or read (opened tells which), with the system's reason, an errno value,
// in why.
bool readFileBytes(const char* path, std::vector<uint8_t>& data, bool& opened, int& why);

// Every file read so far, each once, in the order first read: what a
// dependency file lists.
const std::vector<std::string>& filesRead();
