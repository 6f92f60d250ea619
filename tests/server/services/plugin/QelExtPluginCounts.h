// What the test plug-in counts, as QelTestGetCounts hands it to the tests.
#pragma once

#include <cstdint>

struct QelTestCounts {
  int loads, inits, deinits, deletes, triggers;
  uint32_t lastUser, lastTriggerMode, lastTriggerResult;
  uintptr_t lastHost;
  bool slowEntered;
};
