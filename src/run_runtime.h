// The runs about the runtime rather than code: --runtime DIR writes its
// sources into DIR, --runtime-path prints where the installed one is.
#pragma once

#include "options.h"

// The run that o asks for (o.runtimeDir or o.runtimePath set); argv0 helps
// find the executable. Returns the exit status, after saying why on
// standard error when it fails.
int runRuntime(const Options& o, const char* argv0);
