#include "tiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

// xorshift32, so that the bytes are the same whatever the standard
// library's distributions do.
struct Random {
  uint32_t state;
  explicit Random(uint32_t seed) : state(seed * 2654435761u + 0x9E3779B9u) {
    if (state == 0) state = 1;
    for (int i = 0; i < 8; i++) next();
  }
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  int below(int n) { return (int)(next() % (uint32_t)n); }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  bool chance(int percent) { return below(100) < percent; }
};

using Pixels = std::array<std::array<uint8_t, 8>, 8>;  // [y][x], colours 0..3

const int BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

void fill(Pixels& p, int c) {
  for (auto& row : p) row.fill((uint8_t)c);
}

// Text: strokes of a segment display, in one colour, some with a shadow.
Pixels glyph(Random& r) {
  Pixels p;
  fill(p, 0);
  int ink = r.chance(70) ? 1 : 3;
  // Segments on a 5x7 box at (1, 0): top, middle, bottom, the four sides,
  // two diagonals.
  int segments = r.next() & 0x1FF;
  int lit = 0;
  for (int s = segments; s; s >>= 1) lit += s & 1;
  if (lit < 3) segments |= 0x0F;
  auto dot = [&](int x, int y) {
    if (x >= 0 && x < 8 && y >= 0 && y < 8) p[(size_t)y][(size_t)x] = (uint8_t)ink;
  };
  for (int i = 0; i < 5; i++) {
    if (segments & 1) dot(1 + i, 0);
    if (segments & 2) dot(1 + i, 3);
    if (segments & 4) dot(1 + i, 6);
  }
  for (int i = 0; i < 4; i++) {
    if (segments & 8) dot(1, i);
    if (segments & 16) dot(5, i);
    if (segments & 32) dot(1, 3 + i);
    if (segments & 64) dot(5, 3 + i);
  }
  for (int i = 0; i < 7; i++) {
    if (segments & 128) dot(1 + i * 4 / 6, i);
    if (segments & 256) dot(5 - i * 4 / 6, i);
  }
  if (r.chance(40)) {
    Pixels shadowed = p;
    for (int y = 7; y >= 1; y--)
      for (int x = 7; x >= 1; x--)
        if (p[(size_t)y - 1][(size_t)x - 1] == ink && p[(size_t)y][(size_t)x] == 0) shadowed[(size_t)y][(size_t)x] = 2;
    p = shadowed;
  }
  return p;
}

// A ball or blob lit from the upper left, possibly reaching past the tile.
Pixels ball(Random& r) {
  Pixels p;
  fill(p, r.chance(70) ? 0 : 1);
  double cx = r.between(-2, 9) + 0.5, cy = r.between(-2, 9) + 0.5, radius = r.between(3, 9);
  double lx = cx - radius * 0.4, ly = cy - radius * 0.4;
  bool outline = r.chance(50);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (d > radius) continue;
      double light = std::hypot(x + 0.5 - lx, y + 0.5 - ly) / (radius * 1.4);
      int c = light < 0.3 ? 3 : light < 0.7 ? 2 : 1;
      if (outline && d > radius - 1) c = 3;
      p[(size_t)y][(size_t)x] = (uint8_t)c;
    }
  }
  return p;
}

// Bricks four rows high, offset by half a brick every other course, with a
// lit top edge and a shaded bottom one.
Pixels bricks(Random& r) {
  Pixels p;
  int mortar = r.chance(60) ? 0 : 1, face = r.chance(70) ? 2 : 1;
  int offset = r.below(2) * 4;
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      int shift = ((y / 4) % 2) * 4 + offset;
      int c = face;
      if (y % 4 == 3 || (x + shift) % 8 == 7) {
        c = mortar;
      } else if (y % 4 == 0) {
        c = 3;
      }
      p[(size_t)y][(size_t)x] = (uint8_t)c;
    }
  }
  return p;
}

// Two colours mixed by an ordered dither along a gradient.
Pixels dither(Random& r) {
  Pixels p;
  int a = r.below(4), b = (a + 1 + r.below(3)) % 4;
  int direction = r.below(3);
  int start = r.between(0, 8), span = r.between(8, 24);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      int along = direction == 0 ? y : direction == 1 ? x : (x + y) / 2;
      int level = (along * 16 + start * 2) * 8 / span;
      p[(size_t)y][(size_t)x] = (uint8_t)(BAYER[y % 4][x % 4] < std::min(16, level) ? b : a);
    }
  }
  return p;
}

// Ground under a sloped edge: a grass line, then earth speckled with
// another colour.
Pixels slope(Random& r) {
  Pixels p;
  int sky = 0, grass = 3, earth = r.chance(50) ? 2 : 1, speck = earth == 2 ? 1 : 2;
  int height = r.between(0, 7), steps = r.between(-1, 1);
  for (int x = 0; x < 8; x++) {
    int top = std::clamp(height + steps * x / 2, 0, 8);
    for (int y = 0; y < 8; y++) {
      int c = y < top ? sky : y == top ? grass : r.chance(15) ? speck : earth;
      p[(size_t)y][(size_t)x] = (uint8_t)c;
    }
  }
  return p;
}

// A column or pipe: colours by column, shaded across.
Pixels column(Random& r) {
  Pixels p;
  static const uint8_t SHADES[3][8] = {
      {1, 3, 3, 2, 2, 2, 1, 0}, {0, 1, 2, 3, 3, 2, 1, 1}, {3, 2, 2, 2, 2, 1, 1, 3}};
  const uint8_t* shade = SHADES[r.below(3)];
  bool rim = r.chance(30);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) p[(size_t)y][(size_t)x] = rim && y < 2 ? (y == 0 ? 1 : 3) : shade[x];
  return p;
}

// Foliage or rubble: scattered pixels of two colours over a third.
Pixels scatter(Random& r) {
  Pixels p;
  int ground = r.below(4), a = r.below(4), b = r.below(4), density = r.between(10, 50);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++)
      p[(size_t)y][(size_t)x] = (uint8_t)(r.chance(density) ? (r.chance(60) ? a : b) : ground);
  return p;
}

// A sprite of 2x2 or 3x3 tiles: a shaded body with an outline, eyes and
// feet, cut into its tiles row by row.
std::vector<Pixels> sprite(Random& r) {
  int side = r.chance(70) ? 2 : 3, size = side * 8;
  std::vector<std::vector<uint8_t>> image((size_t)size, std::vector<uint8_t>((size_t)size, 0));
  double cx = size / 2.0, cy = size / 2.0 - 1, rx = size / 2.0 - r.between(1, 3), ry = size / 2.0 - r.between(1, 3);
  for (int y = 0; y < size; y++) {
    for (int x = 0; x < size; x++) {
      double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
      double d = dx * dx + dy * dy;
      if (d > 1) continue;
      double light = std::hypot(dx + 0.4, dy + 0.4);
      int c = d > 0.8 ? 1 : light < 0.5 ? 3 : 2;
      image[(size_t)y][(size_t)x] = (uint8_t)c;
    }
  }
  int eyeY = (int)(cy - ry / 3), eyeDx = (int)(rx / 2.5);
  for (int s : {-1, 1}) {
    int ex = (int)cx + s * eyeDx;
    for (int y = eyeY; y < eyeY + 3 && y < size; y++) {
      image[(size_t)y][(size_t)ex] = 3;
      image[(size_t)y][(size_t)ex - 1] = 3;
    }
    image[(size_t)eyeY + 1][(size_t)ex - (s < 0 ? 0 : 1)] = 1;
  }
  for (int y = size - 3; y < size; y++)
    for (int x = 2; x < size - 2; x++)
      if ((x / 3) % 3 != 1) image[(size_t)y][(size_t)x] = 1;
  std::vector<Pixels> tiles;
  for (int ty = 0; ty < side; ty++) {
    for (int tx = 0; tx < side; tx++) {
      Pixels p;
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) p[(size_t)y][(size_t)x] = image[(size_t)(ty * 8 + y)][(size_t)(tx * 8 + x)];
      tiles.push_back(p);
    }
  }
  return tiles;
}

Pixels mirrored(const Pixels& p, bool across) {
  Pixels m;
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++)
      m[(size_t)y][(size_t)x] = across ? p[(size_t)y][(size_t)(7 - x)] : p[(size_t)(7 - y)][(size_t)x];
  return m;
}

void encode(const Pixels& p, std::vector<uint8_t>& out) {
  for (int plane = 0; plane < 2; plane++) {
    for (int y = 0; y < 8; y++) {
      uint8_t bits = 0;
      for (int x = 0; x < 8; x++) bits = (uint8_t)(bits << 1 | (p[(size_t)y][(size_t)x] >> plane & 1));
      out.push_back(bits);
    }
  }
}

}  // namespace

std::vector<uint8_t> makeTiles(uint32_t seed, size_t tiles) {
  Random r(seed);
  std::vector<Pixels> made;
  while (made.size() < tiles) {
    int kind = r.below(100);
    if (kind < 10) {
      Pixels p;
      fill(p, 0);
      made.push_back(p);
    } else if (kind < 13) {
      Pixels p;
      fill(p, r.below(4));
      made.push_back(p);
    } else if (kind < 30) {
      made.push_back(glyph(r));
    } else if (kind < 40) {
      made.push_back(ball(r));
    } else if (kind < 46) {
      made.push_back(bricks(r));
    } else if (kind < 54) {
      made.push_back(dither(r));
    } else if (kind < 61) {
      made.push_back(slope(r));
    } else if (kind < 66) {
      made.push_back(column(r));
    } else if (kind < 71) {
      made.push_back(scatter(r));
    } else if (kind < 88) {
      for (const Pixels& p : sprite(r)) made.push_back(p);
    } else if (!made.empty()) {
      // A tile seen before, as it was or mirrored.
      const Pixels& seen = made[made.size() - 1 - (size_t)r.below((int)std::min<size_t>(made.size(), 24))];
      int how = r.below(3);
      made.push_back(how == 0 ? seen : mirrored(seen, how == 1));
    }
  }
  made.resize(tiles);
  std::vector<uint8_t> out;
  for (const Pixels& p : made) encode(p, out);
  return out;
}

std::vector<uint8_t> makeNameTable(uint32_t seed) {
  Random r(seed);
  const int W = 32, H = 30;
  std::vector<uint8_t> t((size_t)(W * H), 0x24);  // sky
  auto at = [&](int x, int y) -> uint8_t& { return t[(size_t)(y * W + x)]; };
  // A status line of text and digits at the top.
  static const char* WORDS[] = {"SCORE", "WORLD", "TIME", "LIVES", "COINS", "STAGE"};
  for (int x = 2; x < W - 2;) {
    const char* word = WORDS[r.below(6)];
    for (const char* c = word; *c && x < W - 2; c++) at(x++, 2) = (uint8_t)(0x0A + (*c - 'A'));
    x++;
    for (int d = 0; d < 4 && x < W - 2; d++) at(x++, 2) = (uint8_t)r.below(10);
    x += 2;
  }
  // Clouds of 2x2 tiles with a flat middle.
  for (int c = r.between(2, 5); c > 0; c--) {
    int x = r.between(0, W - 6), y = r.between(5, 12), w = r.between(0, 3);
    at(x, y) = 0x36;
    at(x, y + 1) = 0x38;
    for (int i = 1; i <= w; i++) {
      at(x + i, y) = 0x37;
      at(x + i, y + 1) = 0x39;
    }
    at(x + w + 1, y) = 0x36 + 0x40;
    at(x + w + 1, y + 1) = 0x38 + 0x40;
  }
  // Floating blocks and the ground, two rows of alternating tiles.
  int ground = H - r.between(3, 5);
  for (int b = r.between(1, 3); b > 0; b--) {
    int x = r.between(2, W - 8), y = r.between(14, ground - 4), w = r.between(1, 6);
    for (int i = 0; i < w; i++) {
      bool question = r.chance(25);
      at(x + i, y) = question ? 0x53 : 0x45;
      at(x + i, y + 1) = question ? 0x55 : 0x47;
    }
  }
  for (int y = ground; y < H; y++)
    for (int x = 0; x < W; x++) at(x, y) = (uint8_t)(0xB4 + (x & 1) + 2 * ((y - ground) & 1));
  // Pipes standing on the ground, and a hill behind.
  for (int p = r.between(0, 2); p > 0; p--) {
    int x = r.between(1, W - 3), h = r.between(2, 5);
    for (int y = ground - h; y < ground; y++) {
      at(x, y) = y == ground - h ? 0x60 : 0x62;
      at(x + 1, y) = y == ground - h ? 0x61 : 0x63;
    }
  }
  int hill = r.between(0, W - 10);
  for (int i = 0; i < 4; i++)
    for (int x = hill + i; x < hill + 9 - i; x++)
      if (at(x, ground - 1 - i) == 0x24) at(x, ground - 1 - i) = x == hill + i ? 0x25 : x == hill + 8 - i ? 0x27 : 0x26;
  // Attributes: the sky's palette, the status line's and the ground's.
  std::vector<uint8_t> attributes(64, 0x00);
  for (size_t i = 0; i < 8; i++) attributes[i] = 0xAA;
  for (size_t i = 0; i < 64; i++) {
    size_t row = i / 8;
    if (row * 4 + 3 >= (size_t)ground) attributes[i] = 0x55;
    if (row * 4 >= 12 && row * 4 < (size_t)ground && r.chance(20)) attributes[i] = (uint8_t)(r.below(4) * 0x55);
  }
  t.insert(t.end(), attributes.begin(), attributes.end());
  return t;
}
