/*
 * Holds the hooks that reportProgress reads, both null at start.
 */
#include "progress.h"

void (*progressReport)(size_t done, size_t total) = nullptr;
const std::vector<size_t>* progressStepEnds = nullptr;
