// ApiMutex: the named, recursive mutex that serialises the exported calls of
// every thread of every process that loaded the library ("qelbdsrv"), and the
// one of the data links ("qelbdsrvA"). When the shared mutex cannot be made,
// a process-local recursive mutex stands in, so the calls of this process at
// least stay serialised; a failed or timed-out wait is never reported as
// success. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/NamedMutex.h"

namespace qel {

class ApiMutex {
 public:
  explicit ApiMutex(std::string name);
  ~ApiMutex();
  ApiMutex(const ApiMutex&) = delete;
  ApiMutex& operator=(const ApiMutex&) = delete;

  // Waits at most `timeoutMs`: 0 when the caller now owns the mutex (once
  // more, when it owned it already; also after its previous owner died),
  // else 10054.
  uint32_t Lock(uint32_t timeoutMs);
  // Releases one Lock of the calling thread.
  void Unlock();

  // For a wait inside an export on something another caller frees only
  // under this mutex (a record-type lock): sleeps `pause` without the mutex.
  // Held once by the calling thread (the outermost call), the mutex is
  // released for the pause and taken again, however long that takes (its
  // holders hold it for one call); not held, the thread only sleeps. False
  // without a pause when the thread holds it more than once: a nested call
  // cannot give it up, so its caller must fail at once.
  bool PauseOutside(std::chrono::microseconds pause);
  // The same with a wait of the caller's own in place of the pause (one
  // that ends when what the caller waits for may have come).
  bool PauseOutside(const std::function<void()>& wait);

  // False when the process-local stand-in is in use.
  bool IsShared() const { return shared_ != nullptr; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<NamedMutex> shared_;
  std::recursive_timed_mutex local_;
};

// The calling thread's holds on `mutex` (the recursion depth).
uint32_t HoldsOf(const ApiMutex& mutex);

}  // namespace qel
