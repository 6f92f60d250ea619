// A mutex that every process of the machine opens by name (the server's API
// mutex "qelbdsrv" and the data-link mutex "qelbdsrvA").
//
// It is recursive for the thread that holds it, waits with a time-out, and
// survives an owner that dies: a thread or process that ends while holding it
// hands it to the next waiter, who is told (MutexWait::Abandoned) and now
// owns it. Waiters are not served in the order they came: a running holder
// takes the mutex again while others wait, and a waiter gets it when the
// holder stops or when its turn comes (after a few milliseconds at most;
// see Wait). It lives in a POSIX shared-memory segment named "/" followed by
// $QELDB_IPC_PREFIX and the name; the prefix lets parallel test processes keep
// their mutexes apart. The last opener to close it (in any process) deletes
// the segment, ordered with new openers so that they never find two; a
// process that ends without closing it (a crash) leaves it for the next
// user, and Remove deletes it by force.
//
// Open hands back an object the caller owns; destroying it closes this
// process's view and must not happen while one of its threads holds the
// mutex. Lock and Unlock are safe from any thread of any process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/SharedMemory.h"

namespace qel {

struct NamedMutexSegment;  // the shared memory, see NamedMutex.cpp

enum class MutexWait {
  Acquired,   // the caller owns the mutex (once more, when it held it already)
  Abandoned,  // the owner died holding it; the caller owns it now
  TimedOut,   // not obtained within the time-out
  Failed,     // not obtained: the mutex is unusable (see Lock)
};

class NamedMutex {
 public:
  // Waits without limit.
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  // Opens the mutex of that name, creating it when no process has yet. On
  // failure returns null and sets *error (when given): EINVAL for a name that
  // is empty, too long or holds '/' (in the prefix as well), EPROTO for a
  // segment of that name with another layout, or the errno of the system call.
  static std::unique_ptr<NamedMutex> Open(std::string_view name, int* error = nullptr);

  // Deletes the segment of that name; processes that have it open keep using
  // it. Returns 0 or errno (ENOENT when there is none).
  static int Remove(std::string_view name);

  // The shared-memory name that Open uses for name; empty when it is invalid.
  static std::string SegmentName(std::string_view name);

  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

  // Waits at most milliseconds (kInfinite: without limit; 0: only tries) for
  // the mutex. Failed when the mutex cannot be made usable after its owner
  // died, or when this thread already holds it too many times over.
  MutexWait Lock(uint32_t milliseconds);

  // Releases one hold of the calling thread. Returns 0, or EPERM when the
  // calling thread does not hold it.
  int Unlock();

 private:
  explicit NamedMutex(std::unique_ptr<SharedMemory> memory) : memory_(std::move(memory)) {}
  NamedMutexSegment* segment() const { return static_cast<NamedMutexSegment*>(memory_->data()); }
  MutexWait Wait(uint32_t milliseconds);
  MutexWait GiveUp(MutexWait why);
  void RingBell();
  MutexWait RecoverFromDeadOwner();

  // A new waiter looks at the mutex this many times (a pause apart, some
  // 10-40 us in all) before it first sleeps.
  static constexpr uint32_t kSpins = 1000;
  // Looks that must find the mutex free before a waiter takes it from a
  // holder that may come back (about a microsecond).
  static constexpr uint32_t kSettleLooks = 40;
  // How long the watching waiter and the others sleep between looks, how
  // long a holder keeps taking the mutex again while others wait, and how
  // long a claim or a watch that nobody keeps up lasts.
  static constexpr int64_t kSleepNs = 100'000;
  static constexpr int64_t kRestNs = 1'000'000;
  static constexpr int64_t kTurnNs = 2'000'000;
  static constexpr int64_t kStaleNs = 10'000'000;

  const std::unique_ptr<SharedMemory> memory_;  // the mapped segment; fixed after construction
};

}  // namespace qel
