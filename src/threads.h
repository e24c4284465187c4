// Work on several threads, as many as the machine gives: fewer, down to
// the calling thread alone, when no more can be started.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// How many threads work may take at once: the processors, at most 16, and
// no more than an address-space limit (ulimit -v) leaves room for, each
// thread reserving its stack and its own heap.
size_t workers();

// Runs job(0) .. job(count - 1) on up to workers() threads, each job on its
// own; the first exception a job throws is thrown again here once all have
// stopped.
template <typename Job>
void parallelFor(size_t count, Job job) {
  size_t threads = std::min(count, workers());
  std::atomic<size_t> next{0};
  std::mutex failing;
  std::exception_ptr failure;
  auto work = [&] {
    for (size_t i; (i = next++) < count;) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failing);
        if (!failure) failure = std::current_exception();
        next = count;
      }
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; t++) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Runs first and second side by side, or one after the other when no
// thread can be started.
template <typename First, typename Second>
void sideBySide(First first, Second second) {
  parallelFor(2, [&](size_t i) {
    if (i == 0) {
      first();
    } else {
      second();
    }
  });
}
