// Writes the made-up graphics of tiles.h to standard output, for timing
// the program as a process on them:
//   kelvane_data tiles SEED COUNT   COUNT tiles of 16 bytes
//   kelvane_data nametable SEED     a name table of 1024 bytes
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tiles.h"

int main(int argc, char** argv) {
  std::vector<uint8_t> bytes;
  if (argc == 4 && strcmp(argv[1], "tiles") == 0) {
    bytes = makeTiles((uint32_t)strtoul(argv[2], nullptr, 10), (size_t)strtoul(argv[3], nullptr, 10));
  } else if (argc == 3 && strcmp(argv[1], "nametable") == 0) {
    bytes = makeNameTable((uint32_t)strtoul(argv[2], nullptr, 10));
  } else {
    fprintf(stderr, "usage: kelvane_data tiles SEED COUNT | nametable SEED\n");
    return 1;
  }
  return fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
}
