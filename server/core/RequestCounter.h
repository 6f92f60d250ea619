// RequestCounter: the process-wide numbers of worker requests, server cursors
// and bookmarks. It starts at 1 and each number is taken once; numbers are
// unique while the counter does not wrap. Safe from any thread.
#pragma once

#include <cstdint>

namespace qel {

class RequestCounter {
 public:
  // The current number; the counter moves on.
  static uint32_t Take();
  // The number the next Take gives.
  static uint32_t Peek();
};

}  // namespace qel
