// Exports of record-held blobs: a user's blob stores, each over a blob
// database in one slot of the user's engine, and their reads, writes and
// deletes. The forms without a slot use the conventional slot 13.

#include "dictionary/DbDescError.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "server/core/ExportFrame.h"
#include "server/core/Server.h"
#include "server/engine/BlobStore.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "server/exports/RecordExportCall.h"

using namespace qel;

namespace {

// Forwards blob calls from clients to the blob store that a user's connection holds in a database
// slot. Opening goes straight to OpenUserBlobStore, while find, new and delete pass through
// RunBlobExport, which looks the store up again on each call. A slot therefore has to be opened
// before the other calls can succeed on it.
constexpr int16_t kOpenBlobOperation = 82;
constexpr int16_t kFindBlobOperation = 44;
constexpr int16_t kNewBlobOperation = 45;
constexpr int16_t kDelBlobOperation = 46;

// Runs `work` on the user's store of the slot: 10004 when there is none.
template <class Work>
uint32_t RunBlobExport(const char* name, int16_t operation, uint32_t user, int32_t database, Work&& work) {
  // The lookup runs inside the frame, not before it, so the store is found and used within the
  // same RunRecordExport call. No pointer to it is kept between exports.
  return RunRecordExport(RecordCall(name, operation, user, database, -1), [&]() -> uint32_t {
    BlobStore* store = FindUserBlobStore(RequiredConnection(user), database);
    if (store == nullptr) return SrvErrDbClosed;
    return work(*store);
  });
}

}  // namespace

QELDB_API uint32_t SrvOpenBlob(uint32_t user, int32_t database, const char* name) {
  ExportCall call("SrvOpenBlob", kOpenBlobOperation, FrameCheck::kUserSlot, user);
  call.database = static_cast<uint32_t>(database);
  // Only the frame's text swaps null for an empty string; OpenUserBlobStore still receives the
  // caller's own pointer, null included.
  call.extraText = name != nullptr ? name : "";
  return RunExport(call, [&] { return OpenUserBlobStore(RequiredConnection(user), database, name); });
}

QELDB_API uint32_t SrvFindBlobEx(uint32_t user, int32_t database, int32_t blobId, uint32_t* length,
                                 void** data) {
  return RunBlobExport(
      "SrvFindBlobEx", kFindBlobOperation, user, database, [&](BlobStore& store) -> uint32_t {
        // Reached only once the store is found, so a closed slot is reported ahead of a null
        // pointer.
        if (length == nullptr || data == nullptr) return SrvErrBadPointer;
        return store.Read(static_cast<uint32_t>(blobId), length, reinterpret_cast<uint8_t**>(data));
      });
}

QELDB_API uint32_t SrvNewBlobEx(uint32_t user, int32_t database, int32_t* blobId, uint32_t length,
                                const void* data) {
  return RunBlobExport("SrvNewBlobEx", kNewBlobOperation, user, database, [&](BlobStore& store) -> uint32_t {
    if (blobId == nullptr) return SrvErrBadPointer;
    uint32_t id = 0;
    uint32_t status = store.Write(&id, length, static_cast<const uint8_t*>(data));
    // The caller's id is written only on status 0; after a failed write it keeps its old value.
    if (status == 0) *blobId = static_cast<int32_t>(id);
    return status;
  });
}

QELDB_API uint32_t SrvDelBlobEx(uint32_t user, int32_t database, int32_t blobId) {
  // The id changes type but not bits: -1 arrives at the store as 4294967295.
  return RunBlobExport("SrvDelBlobEx", kDelBlobOperation, user, database,
                       [&](BlobStore& store) { return store.Delete(static_cast<uint32_t>(blobId)); });
}

QELDB_API uint32_t SrvFindBlob(uint32_t user, int32_t blobId, uint32_t* length, void** data) {
  // No frame is opened here, so the call runs under the name SrvFindBlobEx.
  return SrvFindBlobEx(user, BlobStore::kDefaultSlot, blobId, length, data);
}

QELDB_API uint32_t SrvNewBlob(uint32_t user, int32_t* blobId, uint32_t length, const void* data) {
  return SrvNewBlobEx(user, BlobStore::kDefaultSlot, blobId, length, data);
}

QELDB_API uint32_t SrvDelBlob(uint32_t user, int32_t blobId) {
  return SrvDelBlobEx(user, BlobStore::kDefaultSlot, blobId);
}
