/*
 * Gives the $2006 writes as a cost and as text; both must branch alike on equal halves, or the
 * cost stops matching the lines.
 */
#include "ppu_address.h"

#include <cstdio>

std::string runsPast(size_t n, int address) {
  char text[64];
  snprintf(text, sizeof text, "%zu bytes from $%04X run past $%04X", n, address, PPU_END);
  return text;
}

Cost addressCost(int address) {
  int high = address >> 8 & 0xFF, low = address & 0xFF;
  Cost writes = {2 * STORE_COST.size + LOAD_COST.size, 2 * STORE_COST.cycles + LOAD_COST.cycles};
  // $2000 needs two loads, 10 bytes and 12 cycles; $2020 needs one, 8 and 10.
  if (high != low) writes = plus(writes, LOAD_COST);
  return writes;
}

std::string addressLines(int address, char reg) {
  int high = address >> 8 & 0xFF, low = address & 0xFF;
  char text[64];
  if (high == low) {
    snprintf(text, sizeof text, "ld%c #$%02X\nst%c $2006\nst%c $2006\n", reg, high, reg, reg);
  } else {
    snprintf(text, sizeof text, "ld%c #$%02X\nst%c $2006\nld%c #$%02X\nst%c $2006\n", reg, high, reg, reg, low, reg);
  }
  return text;
}
