// The floor of a whole kelvane process: read the input and write, by hand,
// one load and one store line per byte, as level 7 does for random bytes,
// in 64 KiB blocks, with no register choice at all. Compare
//   time ./build/release/bench/kelvane_floor random.bin > /dev/null
// with kelvane -O7 on the same file.
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: kelvane_floor file\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (!in) {
    perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  fclose(in);

  static const char HEX[] = "0123456789ABCDEF";
  static const char LINES[] = "lda #$00\nsta $2007 ;00\n";
  const size_t LENGTH = sizeof LINES - 1;
  char block[65536];
  size_t used = 0;
  for (unsigned char b : bytes) {
    if (used + LENGTH > sizeof block) {
      fwrite(block, 1, used, stdout);
      used = 0;
    }
    char* line = block + used;
    for (size_t i = 0; i < LENGTH; i++) line[i] = LINES[i];
    line[6] = line[20] = HEX[b >> 4];
    line[7] = line[21] = HEX[b & 15];
    used += LENGTH;
  }
  fwrite(block, 1, used, stdout);
  return ferror(stdout) ? 1 : 0;
}
