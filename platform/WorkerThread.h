// Threads that run one piece of work on a 4 MB stack and that a caller waits
// for with a time-out, by handle: the threaded exports start one per request
// and hand the handle to the host, which waits with QelWaitThread and frees it
// with QelCloseThread.
//
// A handle belongs to whoever Start gave it to until QelCloseThread; closing
// does not stop the thread, whose resources go when both it has ended and its
// handle is closed. Waiting is safe from any number of threads at once;
// closing must come after every wait on that handle has returned, and the
// handle is not used again.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ExportMacro.h"

struct QelThread;  // opaque

// 0 when the thread has ended, 258 when it has not within milliseconds
// (0xFFFFFFFF waits without limit), 0xFFFFFFFF for a null handle.
QELDB_API uint32_t QelWaitThread(QelThread* handle, uint32_t milliseconds);

// Releases the handle; the thread runs on if it has not ended. 1, or 0 for a
// null handle.
QELDB_API int32_t QelCloseThread(QelThread* handle);

namespace qel {

class WorkerThread {
 public:
  static constexpr size_t kStackSize = 4 * 1024 * 1024;
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;
  static constexpr uint32_t kEnded = 0;
  static constexpr uint32_t kTimedOut = 258;
  static constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

  // Runs work on a new thread with a kStackSize stack. Returns its handle, or
  // null (with *error, when given, set to the errno) when no thread could be
  // started. An exception that leaves work ends the work, not the process:
  // work reports its own outcome (in the job block).
  static QelThread* Start(std::function<void()> work, int* error = nullptr);

  // As QelWaitThread and QelCloseThread.
  static uint32_t Wait(QelThread* handle, uint32_t milliseconds);
  static int32_t Close(QelThread* handle);
};

}  // namespace qel
