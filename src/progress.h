// How far a long computation has got, for a front end that wants to show
// it. The library only reports; whether and how to show it is the front
// end's business, so nothing here prints.
#pragma once

#include <cstddef>
#include <vector>

// Called now and then with how many of total steps are done, and once more
// with done == total at the end; null (the default) for no reports.
extern void (*progressReport)(size_t done, size_t total);

// How many steps a loop takes between reports: rare enough to cost nothing
// beside the work, frequent enough for a line updated a few times a second.
constexpr size_t PROGRESS_INTERVAL = 1024;

// While set, the steps reported stand for stretches of a longer input,
// stretch i ending before byte (*progressStepEnds)[i], and every report is
// made in bytes of that input: a computation over one value per run of
// equal bytes still tells how far through the bytes it is.
extern const std::vector<size_t>* progressStepEnds;

inline void reportProgress(size_t done, size_t total) {
  if (!progressReport) return;
  if (progressStepEnds && total == progressStepEnds->size() && total > 0) {
    done = done == 0 ? 0 : (*progressStepEnds)[done - 1];
    total = progressStepEnds->back();
  }
  progressReport(done, total);
}

// Sets progressStepEnds for as long as it lives.
struct ProgressInBytes {
  explicit ProgressInBytes(const std::vector<size_t>& ends) { progressStepEnds = &ends; }
  ~ProgressInBytes() { progressStepEnds = nullptr; }
};
