// The cycles an upload may take from the NMI handler, worked out from the
// video system's vertical blank: what --video sets --frame-cycles to.
#pragma once

#include <cstddef>
#include <cstdint>

// A video system as an NMI handler sees it: the whole CPU cycles from the
// setting of the vblank flag (line 241, dot 1) to the pre-render line, in
// which every write to $2006 and $2007 must land while rendering is on.
struct VideoSystem {
  const char* name;   // as --video takes it
  const char* title;  // as messages name it
  int64_t vblankCycles;
};

// NTSC, PAL and Dendy, in that order.
extern const VideoSystem VIDEO_SYSTEMS[];
extern const size_t VIDEO_SYSTEM_COUNT;

// The system of that name, in any case; null for none.
const VideoSystem* findVideoSystem(const char* name);

// The most an OAM DMA holds the CPU: 513 cycles, 514 when it starts on an
// odd one.
constexpr int64_t SPRITE_DMA_CYCLES = 514;

// The runtime's queue (kelvane_queue.s): from the first cycle of the
// handler's jsr queue_nmi to the routine's first instruction, less the
// routine's own jsr, which its figure counts (the jsr to queue_nmi, 6, and
// the jmp through its pointer, 5); and from the routine's return to
// queue_nmi's, the same every frame. The source states both.
constexpr int64_t QUEUE_CALL_CYCLES = 11;
constexpr int64_t QUEUE_RETURN_CYCLES = 215;

// A routine's last write to $2007 is a store's last cycle, and its rts, 6
// cycles, comes after it at the least.
constexpr int64_t AFTER_LAST_WRITE = 6;

// The cycles of each frame's call, from its jsr to its return, that keep
// every write within the vblank when the handler takes at most
// handlerCycles from the start of vblank to the jsr: vblank - H + 6.
int64_t frameBudget(const VideoSystem& video, int64_t handlerCycles);
