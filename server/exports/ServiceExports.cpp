// Exports that a user's service session serves: sequences, the record-lock
// list and file blobs.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QelUtils/QelExceptBase.h"
#include "dictionary/ErrorCodes.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "server/core/ExportFrame.h"
#include "server/core/OperationCodes.h"
#include "server/core/Server.h"
#include "server/engine/RecordSession.h"
#include "server/services/ServiceRegistry.h"

using namespace qel;

namespace {

// Passes requests on to service sessions, which do the actual work. Four exports find the session
// by the user's handle, while the restoring of timestamps finds it by database name and can add
// the service. Each body tests its pointers before it looks for the session, and a status from the
// session goes back to the host as it is. The operation numbers serve both the call's description
// and, where rights are asked, the check, so the two must agree.
constexpr int16_t kFindDataOperation = 58;
constexpr int16_t kWriteDataOperation = 59;
constexpr int16_t kNextIdOperation = 79;
constexpr int16_t kLockListOperation = 99;

// May return null, so callers test it before use; SrvGetNextId reports that as SrvErrNotFound, the
// others as SrvErrNoService.
ServiceSession* SessionOf(uint32_t user) { return ServiceRegistry::Get().SessionOfUser(user); }

}  // namespace

QELDB_API uint32_t SrvGetNextId(uint32_t user, const char* sequenceName, uint32_t* value) {
  ExportCall call("SrvGetNextId", kNextIdOperation, FrameCheck::kUserSlot, user);
  call.extraText = sequenceName != nullptr ? sequenceName : "";
  return RunExport(call, [&]() -> uint32_t {
    if (sequenceName == nullptr || value == nullptr) return SrvErrBadPointer;
    ServiceSession* session = SessionOf(user);
    if (session == nullptr) return SrvErrNotFound;
    // Both checks must pass, the server's and the session's own; the session is not asked once the
    // server has refused.
    if (!CheckUserRights(user, kNextIdOperation, sequenceName, -1, -1) ||
        !session->CheckRights(user, kNextIdOperation, sequenceName, -1, -1)) {
      return SrvErrNoRight;
    }
    // A sequence that is missing or run out is the caller's status.
    try {
      *value = static_cast<uint32_t>(session->NextSequenceValue(sequenceName));
    } catch (const QelExceptBase& e) {
      // Only the program's own exceptions become a status here; others travel on to the frame. The
      // value is assigned after the call returns, so a throw leaves it unchanged.
      return static_cast<uint32_t>(e.GetCode());
    }
    return 0;
  });
}

QELDB_API uint32_t SrvGetRecLocks(uint32_t user, uint32_t* byteLength, void** block) {
  ExportCall call("SrvGetRecLocks", kLockListOperation, FrameCheck::kUserSlot, user);
  return RunExport(call, [&]() -> uint32_t {
    // Tested before the outputs are cleared, because clearing already writes through both
    // pointers.
    if (byteLength == nullptr || block == nullptr) return SrvErrBadPointer;
    *byteLength = 0;
    *block = nullptr;
    ServiceSession* session = SessionOf(user);
    if (session == nullptr) return SrvErrNoService;
    return session->GetRecordLocks(*byteLength, *block);
  });
}

QELDB_API uint32_t SrvFindData(uint32_t user, uint32_t* size, void** data, uint32_t length, uint32_t position,
                               int32_t blobNumber, uint32_t kind) {
  ExportCall call("SrvFindData", kFindDataOperation, FrameCheck::kUserSlot, user);
  return RunExport(call, [&]() -> uint32_t {
    if (size == nullptr || data == nullptr) return SrvErrBadPointer;
    *data = nullptr;
    ServiceSession* session = SessionOf(user);
    if (session == nullptr) return SrvErrNoService;
    if (!session->CheckRights(user, kFindDataOperation, nullptr, -1, -1)) return SrvErrNoRight;
    *size = length;
    // The size was set to the requested length before this read, so it does not tell how much was
    // read, and after an error only the status counts. The kind is passed in eight bits: values 0
    // to 255 arrive unchanged.
    return session->ReadFileBlob(data, length, position, static_cast<uint32_t>(blobNumber),
                                 static_cast<uint8_t>(kind));
  });
}

QELDB_API uint32_t SrvWriteData(uint32_t user, uint32_t length, const void* const* data, uint32_t* position,
                                int32_t blobNumber, uint32_t kind) {
  ExportCall call("SrvWriteData", kWriteDataOperation, FrameCheck::kUserSlot, user);
  // The blob number and kind travel in the call's database and table fields.
  call.database = static_cast<uint32_t>(blobNumber);
  call.table = kind;
  return RunExport(call, [&]() -> uint32_t {
    // The order matters: data itself must be tested before *data is read. A null buffer is
    // accepted only with length 0, which then yields an empty copy.
    if (data == nullptr || (*data == nullptr && length > 0) || position == nullptr) return SrvErrBadPointer;
    ServiceSession* session = SessionOf(user);
    if (session == nullptr) return SrvErrNoService;
    if (!session->CheckRights(user, kWriteDataOperation, nullptr, -1, -1)) return SrvErrNoRight;
    // The caller's buffer is read-only here: the scrambling works on a copy.
    const auto* bytes = static_cast<const uint8_t*>(*data);
    std::vector<uint8_t> copy(bytes, bytes + length);
    return session->WriteFileBlob(length, copy.data(), position, static_cast<uint32_t>(blobNumber),
                                  static_cast<uint8_t>(kind));
  });
}

QELDB_API uint32_t SrvRestoreTimestamps(uint32_t user, const char* databaseName, const char* userText,
                                        uint32_t /*reserved*/) {
  ExportCall call("SrvRestoreTimestamps", kRestampOperation, FrameCheck::kNone, user);
  return RunExport(call, [&]() -> uint32_t {
    if (databaseName == nullptr) return SrvErrBadPointer;
    ServiceRegistry& services = ServiceRegistry::Get();
    uint32_t index = services.FindServiceByName(databaseName);
    // SrvErrNoService doubles as the mark for "no such service", and the name is then added. The
    // null test after the lookup covers an index that leads to no session.
    if (index == SrvErrNoService) index = services.AddService(databaseName);
    ServiceSession* session = services.FindServiceByIndex(index);
    if (session == nullptr) return SrvErrNoService;
    return session->RestoreDatabaseStamps(user, userText != nullptr ? userText : "", false);
  });
}
