// Pointing the PPU at an address: the two writes to $2006, high byte first,
// that come before the bytes of an upload that sets its own address.
#pragma once

#include <string>

#include "code.h"
#include "plan.h"

// The highest PPU address; an upload must end at or before it.
constexpr int PPU_END = 0x3FFF;

// "<n> bytes from $<address> run past $3FFF", why an upload of n bytes
// from address does not fit.
std::string runsPast(size_t n, int address);

// The pointing a routine makes without planning it, from one register
// (0, 1, 2 for a, x, y): ld? #high, st? $2006, ld? #low (not when the
// same), st? $2006. Afterwards the register holds the low byte.
Code addressCode(int address, int reg);
Cost addressCost(int address);
// Its lines, as the Assembler writes them.
std::string addressLines(int address, int reg);
