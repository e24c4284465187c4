#include "vblank.h"

#include <strings.h>

// The vertical blank in PPU dots, from the flag's dot to the end of the
// last line before the pre-render line: lines of 341 dots, less the dot
// before the flag's. In whole CPU cycles at the PPU's dots per cycle:
//   NTSC (2C02):  20 lines, 6819 dots at 3 a cycle:   2273
//   PAL (2C07):   70 lines, 23869 dots at 3.2 a cycle: 7459 (and 1/16)
//   Dendy:        20 lines after the NMI, as NTSC, at 3 a cycle: 2273;
//                 its 51 blank lines before the NMI come too early for a
//                 handler to use.
const VideoSystem VIDEO_SYSTEMS[] = {
    {"ntsc", "NTSC", 2273},
    {"pal", "PAL", 7459},
    {"dendy", "Dendy", 2273},
};
const size_t VIDEO_SYSTEM_COUNT = sizeof VIDEO_SYSTEMS / sizeof VIDEO_SYSTEMS[0];

const VideoSystem* findVideoSystem(const char* name) {
  for (const VideoSystem& video : VIDEO_SYSTEMS) {
    if (strcasecmp(video.name, name) == 0) return &video;
  }
  return nullptr;
}

int64_t frameBudget(const VideoSystem& video, int64_t handlerCycles) {
  return video.vblankCycles - handlerCycles + AFTER_LAST_WRITE;
}
