#include "run_runtime.h"

#include <cstdio>
#include <string>

#include "destination.h"
#include "diagnostics.h"
#include "runtime.h"

int runRuntime(const Options& o, const char* argv0) {
  std::string why;
  if (o.runtimeDir) {
    RuntimeSettings settings;
    settings.prefix = o.prefix;
    settings.codeSegment = o.codeSegment;
    settings.zeropageSegment = o.zeropageSegment;
    if (writeRuntime(o.runtimeDir, settings, why)) return 0;
    errorCopy("--runtime: %s", why.c_str());
    return 1;
  }
  std::string path;
  if (!installedRuntime(argv0, path, why)) {
    errorCopy("--runtime-path: %s", why.c_str());
    return 1;
  }
  // The path and its newline go through the same checked end as code does,
  // so that a full disk does not pass for an answer.
  Destination to;
  path += '\n';
  put(to, path.data(), path.size());
  return finish(to, nullptr);
}
