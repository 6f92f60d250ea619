// Start stamps and archive times count whole seconds of the wall clock: a
// test whose next stamp must be later than one written before waits until
// the clock has passed into the next second, however fast the machine.
#pragma once

#include <chrono>
#include <ctime>
#include <thread>

namespace qeltest {

inline void WaitForTheNextSecond() {
  const std::time_t now = std::time(nullptr);
  while (std::time(nullptr) <= now) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace qeltest
