#include "progress.h"

void (*progressReport)(size_t done, size_t total) = nullptr;
