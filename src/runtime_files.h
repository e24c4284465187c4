// The runtime's sources as the build found them in runtime/, carried in the
// program (the definitions are made at build time by
// cmake/embed_runtime.cmake), so that kelvane can write them out without an
// installation beside it.
#pragma once

#include <cstddef>

struct RuntimeFile {
  const char* name;            // as in runtime/, such as "kelvane_copy.s"
  const unsigned char* bytes;  // the file's bytes
  size_t size;
};

// In the order the build lists them: kelvane.inc, kelvane_setup.inc, then
// one source per family and the queue's.
extern const RuntimeFile RUNTIME_FILES[];
extern const size_t RUNTIME_FILE_COUNT;
