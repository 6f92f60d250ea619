/*
 * Settles at construction on the named mutex or the local one; Lock and Unlock both branch on
 * shared_, so a lock is released on the mutex that took it.
 */
#include "server/Qeldb/ApiMutex.h"

#include <chrono>

#include "server/Qeldb/ServerStatus.h"

namespace qel {

// name_ is declared before shared_, so it is already filled when Open reads it.
ApiMutex::ApiMutex(std::string name) : name_(std::move(name)), shared_(NamedMutex::Open(name_)) {}

ApiMutex::~ApiMutex() = default;

uint32_t ApiMutex::Lock(uint32_t timeoutMs) {
  if (shared_ == nullptr) {
    return local_.try_lock_for(std::chrono::milliseconds(timeoutMs)) ? srv::kOk : srv::kErrTimeout;
  }
  switch (shared_->Lock(timeoutMs)) {
    case MutexWait::Acquired:
    case MutexWait::Abandoned:
      return srv::kOk;
    case MutexWait::TimedOut:
    case MutexWait::Failed:
      break;
  }
  return srv::kErrTimeout;
}

void ApiMutex::Unlock() {
  if (shared_ != nullptr) {
    shared_->Unlock();
  } else {
    local_.unlock();
  }
}

}  // namespace qel
