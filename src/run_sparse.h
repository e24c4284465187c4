// The run of a sparse upload: the change from OLD to the input (--from,
// with --address), or several ranges (--range, or a batch line of several
// ADDRESS INPUT pairs), as one routine that points the PPU at each
// stretch it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "destination.h"
#include "options.h"
#include "run_routine.h"
#include "sparse.h"

// Writes the code for upload as o asks (with o.label, the routine around
// it), without the report; report gets what the report would say. False,
// after saying why, when no code keeps to the budget.
bool writeSparseCode(const SparseUpload& upload, const Options& o, Destination& to, Report& report);

// Writes the upload over frames (--frame-cycles), routines name_0,
// name_1, ... with their count and table, without the report; report gets
// what the report would say, and routines their names. A byte that fits in
// no frame is told by its offset in offsets (a change's, in OLD), or by
// its place among the stretches' bytes when offsets is empty. False, after
// saying why, when it cannot be made.
bool writeSparseFrames(const SparseUpload& upload, const Options& o, const std::string& name,
                       const std::vector<size_t>& offsets, Destination& to, Report& report,
                       std::vector<std::string>& routines);

// Reads each range's input (a file or :hex, as loadInput takes it) and
// makes the upload of the ranges, in the order given. False, after saying
// why, when an input cannot be read, or two ranges overlap or one runs past
// $3FFF (that message after source).
bool readRanges(const std::vector<RangeArg>& ranges, const char* source, SparseUpload& upload);

// A change as --from or a batch line asks for it: what the PPU holds from
// address on (old, and which of its bytes are known: known empty for all)
// and what it must hold (now, as long as old).
struct Change {
  int address = 0;
  std::vector<uint8_t> old, now;
  std::vector<bool> known;
};

// The change's upload; offsets gets the offset in old and now of each of
// its stretches' bytes, by which a byte that fits in no frame is told.
SparseUpload changeOf(const Change& change, std::vector<size_t>& offsets);

// known for n bytes from address with ranges not known (none: known
// empty). False, after saying so (after source), when a range is not
// within those bytes.
bool markUnknown(const std::vector<AddressRange>& ranges, int address, size_t n, const char* source,
                 std::vector<bool>& known);

// That the upload of a change is empty: the input is what (" what 'old.bin'
// holds"), where it is known if partly.
void warnNothingChanges(const char* source, const std::string& what, bool partly);

// The whole run of --from or --range: the upload from the command line
// (input: the bytes of the last argument, for --from), its code and
// report, or with --levels the figures of every level. False, after
// saying why, when the upload or its code cannot be made.
bool runSparse(const std::vector<uint8_t>& input, const Options& o, Destination& to);
