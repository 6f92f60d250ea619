// ApiMutex: the named, recursive mutex that serialises the exported calls of
// every thread of every process that loaded the library ("qelbdsrv"), and the
// one of the data links ("qelbdsrvA"). When the shared mutex cannot be made,
// a process-local recursive mutex stands in, so the calls of this process at
// least stay serialised; a failed or timed-out wait is never reported as
// success. Safe from any thread.
#pragma once

#include <cstdint>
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

  // False when the process-local stand-in is in use.
  bool IsShared() const { return shared_ != nullptr; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<NamedMutex> shared_;
  std::recursive_timed_mutex local_;
};

}  // namespace qel
