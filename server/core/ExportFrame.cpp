#include "server/core/ExportFrame.h"

#include <cstring>
#include <string>
#include <vector>

#include "server/core/DebugTrace.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerText.h"

namespace qel {

namespace {
// A plain pointer: a thread-local with a destructor would keep the library
// loaded after the host's dlclose.
thread_local ExportFrame* t_outermostFrame = nullptr;
}  // namespace

void KeepUntilCallEnds(std::shared_ptr<const void> object) {
  if (object && t_outermostFrame != nullptr) t_outermostFrame->kept_.push_back(std::move(object));
}

// The clock is read only for the debug log's "returned with" line: an
// ordinary call reads no time at all.
ExportFrame::ExportFrame(const ExportCall& call) : call_(call), server_(Server::Get()) {
  timed_ = server_ != nullptr && !call_.mutexOnly && server_->DebugLog() != 0;
  if (timed_) startMs_ = server_->ClockMs();
}

ExportFrame::~ExportFrame() { Unlock(); }

uint32_t ExportFrame::Lock() {
  if (server_ == nullptr) return SrvErrNoTask;
  ApiMutex& mutex = call_.lock == FrameLock::kDataLink ? server_->DataLinkLock() : server_->ApiLock();
  uint32_t status = mutex.Lock(server_->SyncTimeout());
  locked_ = status == SrvOk;
  if (locked_ && call_.lock == FrameLock::kApi && HoldsOf(mutex) == 1) {
    outermost_ = true;
    t_outermostFrame = this;
  }
  return status;
}

uint32_t ExportFrame::Begin() {
  if (call_.mutexOnly) return SrvOk;
  TraceContext& trace = CurrentTrace();
  trace.user = call_.user;
  trace.database = call_.database;
  trace.table = call_.table;
  trace.field = call_.field;
  trace.operationCode = call_.operationCode;
  size_t extra = std::min(call_.extraText.size(), sizeof trace.extraText - 1);
  if (extra > 0) std::memcpy(trace.extraText, call_.extraText.data(), extra);
  trace.extraText[extra] = '\0';
  trace.functionName = call_.name;
  if (server_->DebugLog() != 0) TraceCall(*server_);
  switch (call_.check) {
    case FrameCheck::kUserIndex:
      return UserTable::CheckUserIndex(call_.user);
    case FrameCheck::kUserSlot:
      return server_->Users().CheckUserIdle(call_.user);
    case FrameCheck::kNone:
      break;
  }
  return SrvOk;
}

void ExportFrame::End(uint32_t result) {
  if (!call_.mutexOnly && server_->DebugLog() != 0) {
    // A debug log switched on during the call has no start: it shows 0 s.
    const uint64_t endMs = server_->ClockMs();
    TraceResult(*server_, result, timed_ ? startMs_ : endMs, endMs);
  }
  Unlock();
}

void ExportFrame::Unlock() noexcept {
  if (!locked_) return;
  locked_ = false;
  ApiMutex& mutex = call_.lock == FrameLock::kDataLink ? server_->DataLinkLock() : server_->ApiLock();
  // What the outermost call kept goes while it is still serialised (an
  // engine's end closes its databases).
  if (outermost_) {
    t_outermostFrame = nullptr;
    kept_.clear();
  }
  mutex.Unlock();
}

uint32_t ExportFrame::Fail(std::string_view line) noexcept {
  Unlock();
  try {
    server_->LogGeneral(line, kLogError);
  } catch (...) {
  }
  return SrvErrException;
}

namespace {

// The name the catch clauses give: the current function name, which an
// export called inside the work may have replaced.
std::string FailingName(const ExportCall& call) {
  std::string_view name = CurrentTrace().functionName;
  return std::string(call.mutexOnly || name.empty() ? call.name : name);
}

}  // namespace

uint32_t ExportFrame::FailWithProgramException(const QelExceptBase& e) noexcept {
  try {
    return Fail(FormatExceptionReport(e));
  } catch (...) {
    return Fail("QelExceptBase\r\n");
  }
}

uint32_t ExportFrame::FailWithStdException(const std::exception& e) noexcept {
  try {
    return Fail(
        FormatString("STL exception in %s function.\r\n,   (%s)", FailingName(call_).c_str(), e.what()));
  } catch (...) {
    return Fail("STL exception\r\n");
  }
}

uint32_t ExportFrame::FailWithUnknownException() noexcept {
  try {
    return Fail(FormatString("Unhandled exception in %s function.\r\n", FailingName(call_).c_str()));
  } catch (...) {
    return Fail("Unhandled exception\r\n");
  }
}

}  // namespace qel
