// The input argument: hex digits after a colon, or a file read as raw bytes.
#pragma once

#include <cstdint>
#include <vector>

// Appends the bytes arg gives to data; false, after saying why, when a file
// cannot be read. Hex input read other than it looks gets a warning.
bool loadInput(const char* arg, std::vector<uint8_t>& data);

// Appends the bytes of a whole file to data. False when it cannot be opened
// or read (opened tells which), with the system's reason, an errno value,
// in why.
bool readFileBytes(const char* path, std::vector<uint8_t>& data, bool& opened, int& why);
