// The run of an upload over frames (--frame-cycles): one routine per frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "destination.h"
#include "options.h"
#include "run_routine.h"

// That a frame of frameCycles cannot take the byte of the upload at
// offset byte, which needs a frame of least cycles on its own.
void printFrameMisfit(int64_t frameCycles, size_t byte, int64_t least);

// That a cut of so many bytes into so many frames tried each boundary at
// BOUNDARY_PLACES places only.
void warnInexactCut(size_t bytes, size_t frames);

// The routines of every frame, named name_0, name_1, ..., with their count
// and table, without the report; report gets what the report would say, and
// routines their names. False, after saying why, when the upload cannot be
// report.
bool writeFrameRoutines(const std::vector<uint8_t>& data, const Options& o, const std::string& name,
                        Destination& to, Report& report, std::vector<std::string>& routines);

// The routines of every frame, then the report of them all. False, after
// saying why, when the upload cannot be made.
bool uploadOverFrames(const std::vector<uint8_t>& data, const Options& o, Destination& to);
