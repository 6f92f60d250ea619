// Threads that run one piece of work on a 4 MB stack and that a caller waits
// for with a time-out, by handle: the threaded exports start one per request
// and hand the handle to the host, which waits with QelWaitThread and frees it
// with QelCloseThread.
//
// The threads are pooled: one whose work ended parks (at most kMaxParked do)
// and takes the next request, so a request costs no thread start; one that
// stays parked for kIdleTimeoutMs exits. A request that finds no parked
// thread gets a new one at once, never a queue: work may wait for other work.
// The pool stops when the program exits or the library is unloaded: parked
// threads exit and running work is waited for (at most 10 s: work that never
// ends, such as a hung plug-in, is left running), so that no code of a
// thread outlives the library. A forked child starts with an empty pool.
//
// A handle belongs to whoever Start gave it to until QelCloseThread; closing
// does not stop the work, which runs to its end. Waiting is safe from any
// number of threads at once; closing must come after every wait on that
// handle has returned, and the handle is not used again.
#pragma once

#include <cstdint>
#include <functional>

#include "include/qeldb.h"

namespace qel {

class WorkerThread {
 public:
  static constexpr size_t kStackSize = 4 * 1024 * 1024;
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;
  static constexpr uint32_t kEnded = 0;
  static constexpr uint32_t kTimedOut = 258;
  static constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
  // A user runs one search at a time, and more than this many users
  // searching at once is rare; each parked thread holds a 4 MB stack.
  static constexpr uint32_t kMaxParked = 16;
  // An exited thread's stack is freed when the next request (or the pool's
  // stop) joins it.
  static constexpr uint32_t kIdleTimeoutMs = 30000;

  // Runs work on a pooled thread with a kStackSize stack. Returns its handle,
  // or null (with *error, when given, set to the errno) when no thread could
  // be had. An exception that leaves work ends the work, not the thread:
  // work reports its own outcome (in the job block).
  static QelThread* Start(std::function<void()> work, int* error = nullptr);

  // As QelWaitThread and QelCloseThread. Neither touches the pool, so the
  // library's exports serve handles of a program built from these sources.
  static uint32_t Wait(QelThread* handle, uint32_t milliseconds);
  static int32_t Close(QelThread* handle);

  // Threads of this program's pool: alive (parked or working), and parked.
  static uint32_t TEST_LiveThreads();
  static uint32_t TEST_ParkedThreads();
};

}  // namespace qel
