/*
 * Cuts one contiguous upload into frames of a limited cycle count and writes a routine for each.
 * The address check and the planning both come before the first write, so an upload that cannot be
 * made leaves only its error message. The batch-style entry hands back figures and names, and the
 * single run prints the report from them.
 */
#include "run_frames.h"

#include <algorithm>

#include "diagnostics.h"
#include "frames.h"
#include "run_routine.h"

void printFrameMisfit(int64_t frameCycles, size_t byte, int64_t least) {
  const char* cycles = frameCycles == 1 ? "cycle is" : "cycles are";
  errorText("--frame-cycles: %lld %s too few for byte %zu\n", (long long)frameCycles, cycles, byte);
  errorCopy("--frame-cycles: %lld %s too few for byte %zu, which needs a frame of %lld", (long long)frameCycles,
            cycles, byte, (long long)least);
}

void warnInexactCut(size_t bytes, size_t frames) {
  warning("%zu bytes, more than %zu: the boundaries of the %zu frames were tried at up to %zu places each, "
          "so fewer bytes in all may be possible", bytes, EXACT_FRAMES_LIMIT, frames, BOUNDARY_PLACES);
}

bool writeFrameRoutines(const std::vector<uint8_t>& data, const Options& o, const std::string& name,
                        Destination& to, Report& report, std::vector<std::string>& routines) {
  if (!addressHolds(o.address, data.size())) return false;
  FrameSettings settings;
  settings.cycles = o.frameCycles;
  std::copy(o.useRegister, o.useRegister + 3, settings.useRegister);
  FrameUpload upload = frameUpload(o.address, data);
  std::vector<Frame> frames;
  // Read only when planning fails; exact is read only when it succeeds.
  size_t misfit;
  bool exact;
  if (!planFrames(upload, settings, frames, misfit, exact)) {
    // The least that byte needs on its own: the frame around it.
    printFrameMisfit(o.frameCycles, misfit, fastestFrameCycles(upload, settings, misfit, misfit + 1));
    return false;
  }
  if (!exact) warnInexactCut(data.size(), frames.size());
  report.cost = writeFrames(frames, {name, o.prefix, false, o.video != nullptr}, {writeOut, &to});
  report.level = framesLevel(frames);
  // Names left from an earlier call are dropped; a failed call returns before this and leaves
  // them.
  routines.clear();
  // Numbering starts at 0: name "up" with 3 frames gives up_0, up_1 and up_2.
  for (size_t i = 0; i < frames.size(); i++) routines.push_back(name + "_" + std::to_string(i));
  return true;
}

bool uploadOverFrames(const std::vector<uint8_t>& data, const Options& o, Destination& to) {
  Report report;
  std::vector<std::string> routines;
  if (!writeFrameRoutines(data, o, setName(o), to, report, routines)) return false;
  printReport(to, report.level, report.cost);
  return true;
}
