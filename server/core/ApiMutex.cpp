#include "server/core/ApiMutex.h"

#include <array>
#include <chrono>
#include <thread>

#include "dictionary/ErrorCodes.h"
#include "platform/TsanLock.h"

namespace qel {
namespace {

// Holds of the calling thread per mutex. A process has two ApiMutexes (tests
// a few more), so a short table does; holds that do not fit are counted
// apart and make every mutex read as held many times, so that a wait fails
// at once rather than sleeps while holding a mutex.
struct ThreadHolds {
  struct Entry {
    const ApiMutex* mutex = nullptr;
    uint32_t depth = 0;
  };
  std::array<Entry, 4> entries;
  uint32_t* Of(const ApiMutex* m, bool add) {
    for (Entry& e : entries)
      if (e.mutex == m) return &e.depth;
    if (!add) return nullptr;
    for (Entry& e : entries)
      if (e.depth == 0) {
        e.mutex = m;
        return &e.depth;
      }
    return nullptr;
  }
};
thread_local ThreadHolds t_holds;
thread_local uint32_t t_overflow = 0;

void NoteLocked(const ApiMutex* m) {
  if (uint32_t* d = t_holds.Of(m, true)) {
    ++*d;
  } else {
    ++t_overflow;
  }
}

void NoteUnlocked(const ApiMutex* m) {
  uint32_t* d = t_holds.Of(m, false);
  if (d != nullptr && *d > 0) {
    --*d;
  } else if (t_overflow > 0) {
    --t_overflow;
  }
}

}  // namespace

uint32_t HoldsOf(const ApiMutex& mutex) {
  const uint32_t* d = t_holds.Of(&mutex, false);
  return (d != nullptr ? *d : 0) + (t_overflow > 0 ? 2 : 0);
}

ApiMutex::ApiMutex(std::string name) : name_(std::move(name)), shared_(NamedMutex::Open(name_)) {}

ApiMutex::~ApiMutex() = default;

uint32_t ApiMutex::Lock(uint32_t timeoutMs) {
  if (shared_ == nullptr) {
    QEL_TSAN_TIMED_LOCK_BEGIN(local_.native_handle());
    const bool taken = local_.try_lock_for(std::chrono::milliseconds(timeoutMs));
    QEL_TSAN_TIMED_LOCK_END(local_.native_handle(), taken);
    if (!taken) return SrvErrTimeout;
    NoteLocked(this);
    return SrvOk;
  }
  switch (shared_->Lock(timeoutMs)) {
    case MutexWait::Acquired:
    case MutexWait::Abandoned:
      NoteLocked(this);
      return SrvOk;
    case MutexWait::TimedOut:
    case MutexWait::Failed:
      break;
  }
  return SrvErrTimeout;
}

void ApiMutex::Unlock() {
  NoteUnlocked(this);
  if (shared_ != nullptr) {
    shared_->Unlock();
  } else {
    local_.unlock();
  }
}

bool ApiMutex::PauseOutside(std::chrono::microseconds pause) {
  return PauseOutside([pause] { std::this_thread::sleep_for(pause); });
}

bool ApiMutex::PauseOutside(const std::function<void()>& wait) {
  const uint32_t holds = HoldsOf(*this);
  if (holds > 1) return false;
  if (holds == 0) {
    wait();
    return true;
  }
  Unlock();
  wait();
  // Taken again without limit: the export that runs on must hold it, and a
  // failed wait here would leave it running unserialised.
  while (Lock(NamedMutex::kInfinite) != SrvOk) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

}  // namespace qel
