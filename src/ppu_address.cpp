/*
 * Builds the two $2006 writes as a list of ops; addressCost and addressLines both go through
 * addressCode, so the figure and the text describe the same code.
 */
#include "ppu_address.h"

#include <cstdio>

std::string runsPast(size_t n, int address) {
  char text[64];
  snprintf(text, sizeof text, "%zu bytes from $%04X run past $%04X", n, address, PPU_END);
  return text;
}

Code addressCode(int address, int reg) {
  uint8_t high = (uint8_t)(address >> 8), low = (uint8_t)(address & 0xFF);
  uint8_t r = (uint8_t)reg;
  Code code;
  code.fits = true;
  code.ops.push_back({Op::LOAD, r, high, 0, 0});
  code.ops.push_back({Op::STORE, r, high, 1, 0x2006});
  // For $2020 the register still holds $20 after the first store, so one load serves both; $2000
  // needs two.
  if (low != high) code.ops.push_back({Op::LOAD, r, low, 0, 0});
  code.ops.push_back({Op::STORE, r, low, 1, 0x2006});
  code.cost = codeCost(code.ops);
  return code;
}

Cost addressCost(int address) { return addressCode(address, 0).cost; }

std::string addressLines(int address, int reg) {
  Assembler out;
  writeCode(out, addressCode(address, reg), false);
  return out.text;
}
