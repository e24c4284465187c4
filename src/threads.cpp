#include "threads.h"

#include <sys/resource.h>

#include <algorithm>

// What a thread takes of the address space at the most before it has
// done anything: its stack, and the heap of its own that the C library
// gives a thread that allocates (64 MiB on 64-bit systems).
static size_t reservation() {
  rlimit stack;
  size_t bytes = (size_t)8 << 20;
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) bytes = (size_t)stack.rlim_cur;
  return bytes + ((size_t)64 << 20);
}

size_t workers() {
  size_t n = std::min<size_t>(16, std::max(1u, std::thread::hardware_concurrency()));
  rlimit space;
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    // Half of the limit for the work itself.
    n = std::min(n, std::max<size_t>(1, (size_t)space.rlim_cur / 2 / reservation()));
  }
  return n;
}
