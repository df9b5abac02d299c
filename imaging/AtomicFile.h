// The atomic file writer lives in base/AtomicFile.h; this name is kept for the
// files that still include it from here.
#pragma once

#include "base/AtomicFile.h"
