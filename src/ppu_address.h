// Pointing the PPU at an address: the two writes to $2006, high byte first,
// that come before the bytes of an upload that sets its own address.
#pragma once

#include <string>

#include "plan.h"

// The highest PPU address; an upload must end at or before it.
constexpr int PPU_END = 0x3FFF;

// "<n> bytes from $<address> run past $3FFF", why an upload of n bytes
// from address does not fit.
std::string runsPast(size_t n, int address);

// ld? #high, st? $2006, ld? #low (not when the same), st? $2006.
Cost addressCost(int address);
// Those lines, from register reg ('a', 'x' or 'y'). Afterwards the register
// holds the low byte.
std::string addressLines(int address, char reg);
