// DbDesc: moves through a table on the server, searches by the current key,
// and record writes (insert, modify, delete, truncate).
#include <cstring>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/ServerBlock.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

using qel::RequireSlot;
using qel::ServerFunctionTable;

namespace {

// The one navigation direction that only list moves know.
constexpr int32_t kCurrentRecord = 4;
// Table option: writes address the record through its unique key.
constexpr int kOptionByUniqueKey = 0;
// Table option: a replacing key search that misses clears the buffer.
constexpr int kOptionClearOnMiss = 5;

}  // namespace

// Gives the record size for a server call after checking that this description's buffer and both
// lists still have it. If they were built for 100 bytes and the dictionary now says 120, the call
// throws instead of letting the server write 120. The bounds test comes first because the later
// operands index by recordIndex.
uint32_t DbDesc::ServerRecordSize(uint32_t recordIndex) const {
  uint32_t size = DictionaryDataLength(recordIndex);
  // A later load through another description of the same dictionary may
  // have resized the record: the server would then write past this
  // description's blocks.
  bool same = recordIndex < buffers_.size() && buffers_[recordIndex].size() == size &&
              mainLists_[recordIndex].recordSize == size && alternateLists_[recordIndex].recordSize == size;
  if (!same) {
    throw DbDescError(SrvErrBadRecSize, QEL_LOCATION,
                      StrVector(RecordName(static_cast<int32_t>(recordIndex) + kFirstRecordType)));
  }
  return size;
}

// --- Navigation -----------------------------------------------------------------

bool DbDesc::Navigate(int32_t direction, const std::string& table) {
  // The name is resolved and the size checked before a slot is chosen, so an unknown table or an
  // outdated record size throws without a server call.
  int32_t recordType = RecordTypeOrThrow(table, QEL_LOCATION);
  MarkRecordType(recordType, false);
  uint32_t index = static_cast<uint32_t>(recordType - kFirstRecordType);
  uint32_t size = ServerRecordSize(index);

  const auto& functions = ServerFunctionTable;
  qel::signature::pfFirstRec* slot = nullptr;
  const char* slotName = nullptr;
  // All five slots share one signature, so the switch picks only the function and its name for
  // error texts, and a single call below serves each direction.
  switch (direction) {
    case kFirst:
      slot = functions.pfFirstRec, slotName = "pfFirstRec";
      break;
    case kPrevious:
      slot = functions.pfPrevRec, slotName = "pfPrevRec";
      break;
    case kNext:
      slot = functions.pfNextRec, slotName = "pfNextRec";
      break;
    case kLast:
      slot = functions.pfLastRec, slotName = "pfLastRec";
      break;
    case kCurrentRecord:
      slot = functions.pfReadCurrentRec, slotName = "pfReadCurrentRec";
      break;
    default:
      throw DbDescError(DescErrBadDirection, QEL_LOCATION, StrVector(table));
  }
  RequireSlot(slot, slotName, QEL_LOCATION);

  qel::ServerBlock block;
  uint32_t status = slot(handle_, GetDbNumber(), recordType, size, block.Out());
  if (status == 0) {
    // A success status without a block would leave nothing to put in the list, so it is treated as
    // an error.
    if (block.Get() == nullptr) throw DbDescError(SrvErrBadPointer, QEL_LOCATION, StrVector(slotName));
    // The list takes the record before the block is released, and ListMove then goes to the start
    // of the new list. A successful move thus replaces whatever the list held.
    ReplaceRecordList(index, block.Get(), size);
    block.Release(QEL_LOCATION);
    ListMove(kFirst, table);
    return true;
  }
  if (status == SrvErrNotFound) {
    // No first or last record means that the table has none, so buffer and list are emptied. A
    // miss on next, previous or current leaves both alone, and the caller keeps the record it was
    // on.
    if (direction == kFirst || direction == kLast) {
      ClearBuffer(index);
      ResetRecordList(index);
    }
    return false;
  }
  throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector());
}

// --- Key searches ----------------------------------------------------------------

bool DbDesc::KeySearch(const std::string& table, bool replace,
                       uint32_t (*slot)(uint32_t, int32_t, int32_t, uint32_t, void**), const char* slotName) {
  std::string name = ToUpperCopy(table);
  int32_t recordType = RecordTypeOrThrow(name, QEL_LOCATION);
  uint32_t index = static_cast<uint32_t>(recordType - kFirstRecordType);
  uint32_t size = ServerRecordSize(index);

  // The copy carries the key value; the server reads the found record into it.
  qel::LocalBlock block;
  // The search works on a copy, so a miss does not disturb the key value in the record buffer.
  if (!CopyRecordBuffer(block.Out(), name)) throw DbDescError(SrvErrNoMemory, QEL_LOCATION, StrVector());
  RequireSlot(slot, slotName, QEL_LOCATION);
  uint32_t status = slot(handle_, GetDbNumber(), recordType, size, block.Out());
  MarkRecordType(recordType, false);

  if (status == 0) {
    // A replacing search makes the found record the whole list and moves to it. An appending one
    // adds it at this point without a ListMove.
    if (replace) {
      ReplaceRecordList(index, block.Get(), size);
      ListMove(kFirst, name);
    } else {
      AppendRecordList(index, block.Get(), size);
    }
    return true;
  }
  // Runs for every failing status, not only for a record that was not found. Without the option, a
  // replacing search leaves the buffer as it was, so its values can be corrected and searched
  // again.
  if (replace && Info(name).options.count(kOptionClearOnMiss) != 0) ClearBuffer(index);
  // Appending searches drop what earlier ones gathered, too.
  ResetRecordList(index);
  if (status == SrvErrNotFound) return false;
  throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector(name));
}

// The slot is read from the function table at call time and may be null here; KeySearch checks it
// before calling. The next and previous variants rely on the same check.
bool DbDesc::FindRec(const std::string& table, bool replace) {
  return KeySearch(table, replace, ServerFunctionTable.pfFindRec, "pfFindRec");
}

bool DbDesc::FindRecNext(const std::string& table, bool replace) {
  return KeySearch(table, replace, ServerFunctionTable.pfFindRecNext, "pfFindRecNext");
}

bool DbDesc::FindRecPrev(const std::string& table, bool replace) {
  return KeySearch(table, replace, ServerFunctionTable.pfFindRecPrev, "pfFindRecPrev");
}

// The key must be defined before the search, since the search goes by the table's current key. It
// stays current afterwards, so later searches without a key argument use it too. The other ByKey
// methods follow the same pattern.
bool DbDesc::FindRecByKey(const std::string& table, const std::string& key) {
  DefineKey(table, key);
  return FindRec(table, true);
}

bool DbDesc::FindRecByKeyAppend(const std::string& table, const std::string& key) {
  DefineKey(table, key);
  return FindRec(table, false);
}

bool DbDesc::FindRecNextByKey(const std::string& table, const std::string& key) {
  DefineKey(table, key);
  return FindRecNext(table, true);
}

bool DbDesc::FindRecNextByKeyAppend(const std::string& table, const std::string& key) {
  DefineKey(table, key);
  return FindRecNext(table, false);
}

bool DbDesc::FindRecPrevByKey(const std::string& table, const std::string& key) {
  DefineKey(table, key);
  return FindRecPrev(table, true);
}

bool DbDesc::FindRecPrevByKeyAppend(const std::string& table, const std::string& key) {
  DefineKey(table, key);
  return FindRecPrev(table, false);
}

// --- Record writes -----------------------------------------------------------------

uint32_t DbDesc::SendRecord(const std::string& table, int32_t recordType, bool copyBack,
                            uint32_t (*slot)(uint32_t, int32_t, int32_t, uint32_t, void**),
                            const char* slotName) {
  // Size and slot are checked before any blob is sent, so a failure here leaves the queued blobs
  // untouched.
  uint32_t size = ServerRecordSize(static_cast<uint32_t>(recordType - kFirstRecordType));
  RequireSlot(slot, slotName, QEL_LOCATION);
  // Queued blob writes go out first so that their ids are part of the record.
  std::vector<SentBlob> sent = SendQueuedBlobs(table);
  uint32_t status = 0;
  try {
    qel::LocalBlock block;
    if (!CopyRecordBuffer(block.Out(), table)) throw DbDescError(SrvErrNoMemory, QEL_LOCATION, StrVector());
    status = slot(handle_, GetDbNumber(), recordType, size, block.Out());
    // With copyBack, the record as the server left it replaces the local buffer, but only on
    // success; a refused write keeps the caller's values.
    if (status == 0 && copyBack) SetRecordBuffer(block.Get(), table);
  } catch (...) {
    // Once the blobs are sent, each way out reports the outcome to FinishQueuedBlobs: false for an
    // exception or a nonzero status, true for a completed write.
    FinishQueuedBlobs(table, sent, false);
    throw;
  }
  FinishQueuedBlobs(table, sent, status == 0);
  return status;
}

// Inserting needs no current key, so nothing is saved or restored here. Every nonzero status
// throws, and on success the buffer holds the record as the server returned it.
void DbDesc::NewRec(const std::string& table) {
  std::string name = ToUpperCopy(table);
  int32_t recordType = RecordTypeOrThrow(name, QEL_LOCATION);
  uint32_t status = SendRecord(name, recordType, true, ServerFunctionTable.pfNewRec, "pfNewRec");
  if (status != 0) throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector(table));
}

// Shared path of ModRec and DelRec. With the unique key option set, the unique key is made current
// for the server call and the caller's key is put back afterwards.
bool DbDesc::WriteRecord(const std::string& table, bool strict, bool modify) {
  std::string name = ToUpperCopy(table);
  int32_t recordType = RecordTypeOrThrow(name, QEL_LOCATION);
  bool byUniqueKey = Info(name).options.count(kOptionByUniqueKey) != 0;
  // Read before DefineUniqueKey changes the current key; afterwards the caller's choice could no
  // longer be recovered.
  std::string callerKey = CurrentKeyName(name);
  if (byUniqueKey && !DefineUniqueKey(name)) {
    throw DbDescError(SrvErrNoUniqueKey, QEL_LOCATION, StrVector(name));
  }

  auto* slot = modify ? ServerFunctionTable.pfModRec : ServerFunctionTable.pfDelRec;
  uint32_t status = 0;
  try {
    // The modify flag doubles as copyBack: a modified record is read back into the buffer, while a
    // delete leaves the buffer as it was.
    status = SendRecord(name, recordType, modify, slot, modify ? "pfModRec" : "pfDelRec");
  } catch (...) {
    // The caller's key comes back whatever failed; the first error is the
    // one reported.
    if (byUniqueKey) {
      try {
        DefineKey(name, callerKey);
      } catch (...) {
      }
    }
    throw;
  }
  // The key is restored before the status is examined, so it is also back in place when the write
  // returns false or throws below.
  if (byUniqueKey) DefineKey(name, callerKey);

  if (status == 0) return true;
  // Without strict, a missing record is an ordinary false result; with strict it throws like the
  // other failures.
  if (status == SrvErrNotFound && !strict) return false;
  throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector(name));
}

bool DbDesc::ModRec(const std::string& table, bool strict) { return WriteRecord(table, strict, true); }

bool DbDesc::DelRec(const std::string& table, bool strict) { return WriteRecord(table, strict, false); }

void DbDesc::TruncateFile(const std::string& table) {
  // All bits set: every file of the database.
  int32_t recordType = -1;
  // An empty name widens the call to the whole database, so callers that compute the name must
  // rule that out if they mean one table. An unknown name throws before the server is called.
  // Local buffers and record lists are not changed here.
  if (!table.empty()) recordType = RecordTypeOrThrow(ToUpperCopy(table), QEL_LOCATION);
  auto* truncate = RequireSlot(ServerFunctionTable.pfTruncateFile, "pfTruncateFile", QEL_LOCATION);
  uint32_t status = truncate(handle_, GetDbNumber(), recordType);
  if (status != 0) throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector());
}
