/*
 * Thin wrappers over the futex system call that drop its result, so callers learn nothing about
 * why a wait ended.
 */
#include "platform/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace qel {

// The kernel compares a plain 32-bit word, so the atomic must be exactly that.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

// Not FUTEX_PRIVATE_FLAG: the word lies in shared memory.
void FutexWait(std::atomic<uint32_t>* word, uint32_t seen, uint32_t microseconds) {
  // Nanoseconds must stay below one second: 2500000 becomes 2 s and 500000000 ns.
  timespec limit{static_cast<time_t>(microseconds / 1000000),
                 static_cast<long>(microseconds % 1000000) * 1000};
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, seen, &limit, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace qel
