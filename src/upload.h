// Uploads that are not one stretch of PPU memory, as the stretches the
// code writes: several ranges, or the change from what the PPU holds to
// what it must hold (docs/planners.md, "One family").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frames.h"
#include "writes.h"

// Bytes for the PPU from an address on.
struct Range {
  int address = 0;
  std::vector<uint8_t> bytes;
};

// A stretch the routine writes, in the order it writes them. gapKnown: the
// bytes from the end of the stretch before to this one's address are
// known (gap, what the PPU already holds there), so the code may write
// them through instead of pointing the PPU anew. Otherwise, and always for
// the first stretch, the code points the PPU at address before it.
struct Stretch {
  int address = 0;
  std::vector<uint8_t> bytes;  // never empty
  bool gapKnown = false;
  std::vector<uint8_t> gap;
};

using SparseUpload = std::vector<Stretch>;

// Several ranges, written in the order given; one that starts where the
// one before it ends goes on from it without a new address, and empty
// ones are dropped. False, with why in error ("ranges $2000-$2003 and
// $2002-$2002 overlap", "... run past $3FFF"), when two overlap or one
// runs past PPU_END.
bool rangesUpload(const std::vector<Range>& ranges, SparseUpload& upload, std::string& error);

// The change at address from old to now (the same length): each stretch
// of changed bytes, with the unchanged bytes between two as known gaps.
// Empty when nothing changed.
SparseUpload changeUpload(int address, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now);
// The same where old is not all known: known[p] false for a byte the PPU
// may hold anything at (known shorter than old: the rest is known). Such a
// byte is neither changed nor part of a known gap, so no code writes it,
// the input's byte there included, and the stretch after it is pointed at
// anew.
SparseUpload changeUpload(int address, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now,
                          const std::vector<bool>& known);

// Whether some gap of the upload is known, so that the code may write it
// through or point the PPU anew.
bool hasForks(const SparseUpload& upload);
// The writes of an upload that has none: each stretch pointed at unless a
// known gap, written through, leads to it.
Writes writesOf(const SparseUpload& upload);

// The stretches' bytes [begin, end) of an upload, counted over all its
// stretches in order, with the gaps known between them.
SparseUpload partOf(const SparseUpload& upload, size_t begin, size_t end);
// An upload without known gaps as a frame split cuts it.
FrameUpload frameUploadOf(const SparseUpload& upload);
