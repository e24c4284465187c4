// The run of an upload over frames (--frame-cycles): one routine per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "destination.h"
#include "options.h"

// The routines of every frame, then the report of them all. False, after
// saying why, when the upload cannot be made.
bool uploadOverFrames(const std::vector<uint8_t>& data, const Options& o, Destination& to);
