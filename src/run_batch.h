// The run of a batch (--batch FILE): one routine, or one set of frame
// routines, for each line of the file, then their table and the report of
// them all.
#pragma once

#include "destination.h"
#include "options.h"

// False, after saying why (naming the file and line where a line is at
// fault), when the batch cannot be made; nothing is written then.
bool runBatch(const Options& o, Destination& to);
