// Made-up graphics that look like a game's, for measuring: CHR tiles (8x8
// pixels of 2 bits, as two planes of eight bytes) drawn from shapes,
// shading, dithering, brickwork, text and the pieces of larger sprites,
// with the blank, repeated and mirrored tiles real sets have; and name
// tables of screens built from such tiles. Deterministic from the seed on
// every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// `tiles` tiles of 16 bytes each.
std::vector<uint8_t> makeTiles(uint32_t seed, size_t tiles);

// A name table: 960 tile numbers (30 rows of 32) and 64 attribute bytes.
std::vector<uint8_t> makeNameTable(uint32_t seed);
