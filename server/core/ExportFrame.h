// The frame every exported call runs in. RunExport:
//   1. reads the clock (only when the debug log is on: nothing else uses it);
//   2. waits for the API mutex (or the data-link mutex) at most synctimeout
//      ms, returning 10054 at once on time-out (nothing logged);
//   3. records the call's user, database, table, field, operation code and
//      extra text in the thread's TraceContext, and its name;
//   4. writes the call line to the debug log when debuglog selects the call;
//   5. runs the call's check (user index, or user slot in use and not busy
//      with a job of another thread); a failure is the result and the work
//      is skipped;
//   6. runs the work;
//   7. writes the "returned with" line when selected, releases the mutex.
// Any exception from steps 3 to 7 releases the mutex, writes one kind-E line
// naming the call to the general server log and gives 10064; nothing ever
// crosses the C boundary. The mutexes are recursive: an export may call
// another export on the same thread.
//
// RunUnframed is the frame of the exports without mutex (the log functions,
// the clock, SrvFreePtr): nothing but the exception stop, with their own
// failure status.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "QelUtils/QelExceptBase.h"
#include "dictionary/ErrorCodes.h"
#include "platform/ExportMacro.h"
#include "server/core/NullArgument.h"

namespace qel {

class Server;

enum class FrameCheck : uint8_t { kNone, kUserIndex, kUserSlot };
enum class FrameLock : uint8_t { kApi, kDataLink };

struct ExportCall {
  ExportCall(std::string_view name, int16_t operationCode, FrameCheck check = FrameCheck::kNone,
             uint32_t user = UINT32_MAX)
      : name(name), operationCode(operationCode), check(check), user(user) {}

  std::string_view name;  // a string literal: the name in trace and log lines
  int16_t operationCode;
  FrameCheck check;
  uint32_t user;
  uint32_t database = UINT32_MAX;
  uint32_t table = UINT32_MAX;
  uint32_t field = UINT32_MAX;
  std::string_view extraText;  // shown by the codes that show an extra text
  FrameLock lock = FrameLock::kApi;
  // The log-on's variant: mutex and exception stop only; its trace comes
  // from the log-on steps.
  bool mutexOnly = false;
};

// Keeps `object` alive until the outermost export of the calling thread
// releases the API mutex: for what a call uses across a pause outside the
// mutex, when another thread may drop its own reference meanwhile. Outside
// an export nothing is kept.
void KeepUntilCallEnds(std::shared_ptr<const void> object);

class ExportFrame {
 public:
  explicit ExportFrame(const ExportCall& call);
  ~ExportFrame();
  ExportFrame(const ExportFrame&) = delete;
  ExportFrame& operator=(const ExportFrame&) = delete;

  // Step 2: 0 when the mutex is held, else 10054.
  uint32_t Lock();
  // Steps 3 to 5: the check's status.
  uint32_t Begin();
  // Step 7.
  void End(uint32_t result);
  // The catch clauses: release, one kind-E line, 10064. Never throw.
  uint32_t FailWithProgramException(const QelExceptBase& e) noexcept;
  uint32_t FailWithStdException(const std::exception& e) noexcept;
  uint32_t FailWithUnknownException() noexcept;

 private:
  friend void KeepUntilCallEnds(std::shared_ptr<const void> object);
  void Unlock() noexcept;
  uint32_t Fail(std::string_view line) noexcept;

  const ExportCall& call_;
  Server* server_;
  uint64_t startMs_ = 0;
  bool timed_ = false;  // startMs_ was read
  bool locked_ = false;
  // The frame that took the API mutex first on its thread keeps what
  // KeepUntilCallEnds hands it.
  bool outermost_ = false;
  std::vector<std::shared_ptr<const void>> kept_;
};

template <class Work>
uint32_t RunExport(const ExportCall& call, Work&& work) noexcept {
  try {
    ExportFrame frame(call);
    if (uint32_t status = frame.Lock()) return status;
    try {
      uint32_t result = frame.Begin();
      if (result == SrvOk) result = work();
      frame.End(result);
      return result;
    } catch (const NullArgument&) {
      frame.End(SrvErrBadPointer);
      return SrvErrBadPointer;
    } catch (const QelExceptBase& e) {
      return frame.FailWithProgramException(e);
    } catch (const std::exception& e) {
      return frame.FailWithStdException(e);
    } catch (...) {
      return frame.FailWithUnknownException();
    }
  } catch (...) {
    return SrvErrException;
  }
}

template <class Work>
uint32_t RunUnframed(uint32_t failStatus, Work&& work) noexcept {
  try {
    return work();
  } catch (const NullArgument&) {
    return SrvErrBadPointer;
  } catch (...) {
    return failStatus;
  }
}

}  // namespace qel
