// DbDesc: blobs of the server's blob database, by id and by the field of a
// record buffer that holds the id, and the queue of blob operations that the
// next record write of a table carries.
//
// A blob that a stored record may still refer to is deleted only after the
// record write that stops referring to it has succeeded: new blobs are
// written first, and a failed write takes them back again.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/RdmFld.h"
#include "QelCliStl/tables/ServerBlock.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

using qel::RequireSlot;
using qel::ServerFunctionTable;

namespace {

constexpr int32_t kNoBlob = -1;
// Table option: field blob calls are queued.
constexpr int kOptionQueueBlobs = 6;

enum BlobOperation : uint8_t { kDelete = 1, kWrite = 2, kReplace = 4 };

}  // namespace

// --- By id ---------------------------------------------------------------------------

bool DbDesc::FindBlob(int32_t id, void** data, uint32_t* length) {
  if (id == kNoBlob) return false;
  auto* find = RequireSlot(ServerFunctionTable.pfFindBlob, "pfFindBlob", QEL_LOCATION);
  qel::ServerBlock block;
  uint32_t size = 0;
  uint32_t status = find(handle_, id, &size, block.Out());
  if (status == SrvErrNotFound) return false;
  if (status != 0) throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector());
  if (block.Get() == nullptr) size = 0;
  void* copy = std::malloc(std::max<uint32_t>(size, 1));
  if (copy == nullptr) throw DbDescError(SrvErrNoMemory, QEL_LOCATION, StrVector());
  if (size > 0) std::memcpy(copy, block.Get(), size);
  try {
    block.Release(QEL_LOCATION);
  } catch (...) {
    std::free(copy);
    throw;
  }
  *data = copy;
  *length = size;
  return true;
}

bool DbDesc::NewBlob(int32_t* id, const void* data, uint32_t length, bool replace) {
  auto* store = RequireSlot(ServerFunctionTable.pfNewBlob, "pfNewBlob", QEL_LOCATION);
  int32_t newId = kNoBlob;
  uint32_t status = store(handle_, &newId, length, data);
  if (status != 0) throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector());
  int32_t oldId = *id;
  *id = newId;
  // The new blob is stored: the old one may go. When it cannot, it is left
  // behind unreferenced rather than losing the new one.
  if (replace && oldId != kNoBlob) {
    try {
      DelBlob(&oldId);
    } catch (const QelExceptBase&) {
    }
  }
  return true;
}

bool DbDesc::DelBlob(int32_t* id) {
  if (*id == kNoBlob) return true;
  auto* remove = RequireSlot(ServerFunctionTable.pfDelBlob, "pfDelBlob", QEL_LOCATION);
  uint32_t status = remove(handle_, *id);
  if (status == SrvErrNotFound) return false;
  if (status != 0) throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector());
  *id = kNoBlob;
  return true;
}

// --- By field ------------------------------------------------------------------------

bool DbDesc::ReadBlobField(const std::string& table, const std::string& field, void** data,
                           uint32_t* length) {
  RdmFld id(this, table, field, false);
  return FindBlob(id.AsLong(), data, length);
}

bool DbDesc::WriteBlobField(const std::string& table, const std::string& field, const void* data,
                            uint32_t length, bool replace) {
  std::string name = ToUpperCopy(table);
  if (tables_.Get(name).options.count(kOptionQueueBlobs) != 0) {
    return QueueBlob(name, field, data, length, replace ? kReplace : kWrite);
  }
  RdmFld idField(this, name, field, false);
  int32_t id = idField.AsLong();
  bool stored = NewBlob(&id, data, length, replace);
  idField.SetLong(id);
  return stored;
}

bool DbDesc::DeleteBlobField(const std::string& table, const std::string& field) {
  std::string name = ToUpperCopy(table);
  if (tables_.Get(name).options.count(kOptionQueueBlobs) != 0) {
    return QueueBlob(name, field, nullptr, 0, kDelete);
  }
  RdmFld idField(this, name, field, false);
  int32_t id = idField.AsLong();
  bool deleted = DelBlob(&id);
  idField.SetLong(id);
  return deleted;
}

// --- The queue ---------------------------------------------------------------------------

bool DbDesc::QueueBlob(const std::string& table, const std::string& field, const void* data, uint32_t length,
                       uint8_t operation) {
  auto item = std::find_if(blobQueue_.begin(), blobQueue_.end(), [&](const BlobItem& queued) {
    return queued.tableName == table && queued.fieldName == field;
  });
  if (item == blobQueue_.end()) {
    blobQueue_.push_back(BlobItem{0, table, field, QelBuf()});
    item = blobQueue_.end() - 1;
  }
  if (operation == kWrite) {
    item->operation = item->operation == kDelete ? kReplace : kWrite;
  } else {
    item->operation = operation;
  }
  if (data != nullptr && length != 0) item->data.Assign(data, length);
  return true;
}

void DbDesc::FlushBlobQueue(const std::string& table) {
  std::string name = ToUpperCopy(table);
  std::vector<SentBlob> sent = SendQueuedBlobs(name);
  FinishQueuedBlobs(name, sent, true);
}

std::vector<DbDesc::SentBlob> DbDesc::SendQueuedBlobs(const std::string& table) {
  std::vector<SentBlob> sent;
  try {
    for (const BlobItem& item : blobQueue_) {
      if (ToUpperCopy(item.tableName) != table) continue;
      RdmFld idField(this, table, item.fieldName, false);
      int32_t oldId = idField.AsLong();
      if (item.operation == kDelete) {
        sent.push_back(SentBlob{item.fieldName, oldId, kNoBlob, true});
        idField.SetLong(kNoBlob);
      } else if (item.operation == kWrite || item.operation == kReplace) {
        int32_t newId = kNoBlob;
        NewBlob(&newId, item.data.Data(), item.data.Size(), false);
        sent.push_back(SentBlob{item.fieldName, oldId, newId, item.operation == kReplace});
        idField.SetLong(newId);
      }
    }
  } catch (...) {
    FinishQueuedBlobs(table, sent, false);
    throw;
  }
  return sent;
}

void DbDesc::FinishQueuedBlobs(const std::string& table, const std::vector<SentBlob>& sent, bool written) {
  // Deletions here cannot fail the record write any more: a blob that
  // cannot be deleted stays behind unreferenced.
  auto deleteQuietly = [this](int32_t id) {
    try {
      DelBlob(&id);
    } catch (const QelExceptBase&) {
    }
  };
  if (written) {
    for (const SentBlob& blob : sent) {
      if (blob.deleteOld) deleteQuietly(blob.oldId);
    }
    std::erase_if(blobQueue_, [&](const BlobItem& item) { return ToUpperCopy(item.tableName) == table; });
    return;
  }
  for (auto blob = sent.rbegin(); blob != sent.rend(); ++blob) {
    deleteQuietly(blob->newId);
    try {
      RdmFld(this, table, blob->field, false).SetLong(blob->oldId);
    } catch (const QelExceptBase&) {
    }
  }
}
