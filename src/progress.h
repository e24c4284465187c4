// How far a long computation has got, for a front end that wants to show
// it. The library only reports; whether and how to show it is the front
// end's business, so nothing here prints.
#pragma once

#include <cstddef>

// Called now and then with how many of total steps are done, and once more
// with done == total at the end; null (the default) for no reports.
extern void (*progressReport)(size_t done, size_t total);

// How many steps a loop takes between reports: rare enough to cost nothing
// beside the work, frequent enough for a line updated a few times a second.
constexpr size_t PROGRESS_INTERVAL = 1024;

inline void reportProgress(size_t done, size_t total) {
  if (progressReport) progressReport(done, total);
}
