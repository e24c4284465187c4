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

bool writeFrameRoutines(const std::vector<uint8_t>& data, const Options& o, const std::string& name,
                        Destination& to, Made& made, std::vector<std::string>& routines) {
  if (!addressHolds(o.address, data.size())) return false;
  FrameSettings settings;
  settings.cycles = o.frameCycles;
  settings.address = o.address;
  std::copy(o.useRegister, o.useRegister + 3, settings.useRegister);
  std::vector<Frame> frames;
  size_t misfit;
  bool exact;
  if (!planFrames(data, settings, frames, misfit, exact)) {
    // The least that byte needs on its own: the frame around it, its store,
    // and a load unless the address left it in the register.
    int address = o.address + (int)misfit;
    int64_t least = frameOverhead(address).cycles + STORE_COST.cycles +
                    (data[misfit] == (address & 0xFF) ? 0 : LOAD_COST.cycles);
    printFrameMisfit(o.frameCycles, misfit, least);
    return false;
  }
  if (!exact) {
    warning("%zu bytes, more than %zu: the boundaries of the %zu frames were tried at up to %zu places each, "
            "so fewer bytes in all may be possible", data.size(), EXACT_FRAMES_LIMIT, frames.size(), BOUNDARY_PLACES);
  }
  writeFrames(data, frames, o.address, name, o.prefix, {writeOut, &to});
  made.cost = Cost{};
  for (const Frame& f : frames) made.cost = plus(made.cost, f.cost);
  made.level = framesLevel(frames);
  routines.clear();
  for (size_t i = 0; i < frames.size(); i++) routines.push_back(name + "_" + std::to_string(i));
  return true;
}

bool uploadOverFrames(const std::vector<uint8_t>& data, const Options& o, Destination& to) {
  Made made;
  std::vector<std::string> routines;
  if (!writeFrameRoutines(data, o, setName(o), to, made, routines)) return false;
  printReport(to, made.level, made.cost);
  return true;
}
