// DbDesc: list searches. Each fetches many records of one table in one server
// call (a blocking wrapper around a worker-thread export) and stores them in
// the table's main list.
#include <vector>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/RdmFld.h"
#include "QelCliStl/tables/ServerBlock.h"
#include "dictionary/DbDescError.h"

using qel::RequireSlot;
using qel::ServerFunctionTable;

namespace {

// What a list search sends as its key block.
enum SearchKind : int {
  kEqual,         // the buffer's value; an empty key reads the whole table
  kAlternatives,  // every record of the active list; an empty key as kEqual
  kRange,         // the buffer's value; the key is required
};

}  // namespace

// Turns one server answer into the table's list. Not-found is an ordinary false, and any other
// nonzero status empties list and buffer and throws. The direction counts only with replace,
// because an append makes no ListMove.
bool DbDesc::StoreSearchResult(int32_t recordType, const std::string& table, const std::string& key,
                               uint32_t status, void* result, uint32_t length, int32_t direction,
                               bool replace) {
  uint32_t index = static_cast<uint32_t>(recordType - kFirstRecordType);
  // The mark comes off before the status is looked at, so it is gone on every outcome, the throw
  // included.
  MarkRecordType(recordType, false);
  if (status == SrvErrNotFound) {
    // An append that finds nothing leaves the earlier records and the buffer as they were.
    if (replace) {
      ResetRecordList(index);
      ClearBuffer(index);
    }
    return false;
  }
  if (status != 0) {
    // A failure empties the list even for an append, so records gathered by earlier searches go
    // too.
    ResetRecordList(index);
    ClearBuffer(index);
    throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector(table).Append(key));
  }
  // Without a block the length means nothing, so it is zeroed before the list code could read that
  // many bytes.
  if (result == nullptr) length = 0;
  if (replace) {
    ReplaceRecordList(index, result, length);
    ListMove(static_cast<uint32_t>(direction), table);
  } else {
    AppendRecordList(index, result, length);
  }
  return true;
}

// Shared body of the keyed searches: resolve table and key, build the key block that kind asks
// for, make one call, store the answer. The callers pass the slot together with its name, which
// RequireSlot needs for its error.
bool DbDesc::ListSearch(const std::string& table, const std::string& key, int32_t direction, bool replace,
                        uint32_t (*slot)(uint32_t, uint32_t*, void**, void**, int32_t, int32_t, int32_t),
                        const char* slotName, int kind) {
  const auto& functions = ServerFunctionTable;
  if (kind != kRange) {
    RequireSlot(slot, slotName, QEL_LOCATION);
    RequireSlot(functions.pfFreePtr, "pfFreePtr", QEL_LOCATION);
    RequireSlot(functions.pfGetAllRec, "pfGetAllRec", QEL_LOCATION);
  }
  int32_t recordType = RecordTypeOrThrow(table, QEL_LOCATION);
  uint32_t index = static_cast<uint32_t>(recordType - kFirstRecordType);
  // The 1 is a filler for an empty key, where pfGetAllRec is called and takes no field number. A
  // range search looks up even an empty key, so that a missing key meets the lookup's check.
  int32_t keyField = 1;
  if (!key.empty() || kind == kRange) keyField = FieldNumberOrThrow(table, key, QEL_LOCATION);
  uint32_t size = ServerRecordSize(index);

  qel::ServerBlock result;
  uint32_t status = 0;
  // Goes in as the size of one record and comes back as the byte length of the whole answer.
  uint32_t length = size;
  if (key.empty()) {
    status = functions.pfGetAllRec(handle_, GetDbNumber(), recordType, &length, result.Out());
  } else if (kind == kAlternatives) {
    // The value list stays in the list it was gathered in (the alternate one
    // while the table is marked).
    RecordList& values = ActiveRecordList(index);
    // Here the length going in covers all alternatives: three records of 100 bytes send 300. The
    // key pointer aims into the list's own storage, so the list must not change until the slot
    // returns.
    length = values.ByteLength();
    void* keys = values.data.data();
    status = slot(handle_, &length, &keys, result.Out(), GetDbNumber(), recordType, keyField);
  } else {
    // A range search resets the list before the server is asked, whatever replace says.
    if (kind == kRange) ResetRecordList(index);
    // The key value travels in a copy of the record buffer. The copy lives to the end of this
    // branch, past the call that reads it.
    qel::LocalBlock keys;
    if (!CopyRecordBuffer(keys.Out(), table)) throw DbDescError(SrvErrNoMemory, QEL_LOCATION, StrVector());
    void* keyBlock = keys.Get();
    RequireSlot(slot, slotName, QEL_LOCATION);
    status = slot(handle_, &length, &keyBlock, result.Out(), GetDbNumber(), recordType, keyField);
  }
  // Stored before Release, because the result pointer leads into the block that Release gives
  // back.
  bool found = StoreSearchResult(recordType, table, key, status, result.Get(), length, direction, replace);
  result.Release(QEL_LOCATION);
  return found;
}

bool DbDesc::FindList(const std::string& table, const std::string& key, int32_t direction, bool replace) {
  return ListSearch(table, key, direction, replace, ServerFunctionTable.pfFindList, "pfFindList", kEqual);
}

// The caller gathers the alternatives in the active list first, one record for each value.
bool DbDesc::FindListOr(const std::string& table, const std::string& key, int32_t direction, bool replace) {
  return ListSearch(table, key, direction, replace, ServerFunctionTable.pfFindListOr, "pfFindListOr",
                    kAlternatives);
}

bool DbDesc::FindGreater(const std::string& table, const std::string& key, int32_t direction, bool replace) {
  return ListSearch(table, key, direction, replace, ServerFunctionTable.pfFindGreater, "pfFindGreater",
                    kRange);
}

bool DbDesc::FindLess(const std::string& table, const std::string& key, int32_t direction, bool replace) {
  return ListSearch(table, key, direction, replace, ServerFunctionTable.pfFindLess, "pfFindLess", kRange);
}

// Reads the whole table and filters here, not on the server: records whose field equals the
// buffer's value are left out. With "A" in the buffer, the records A, B, A, C leave B and C. If
// nothing is left the result is still true, as the server's status was 0.
bool DbDesc::GetAllRec(const std::string& table, const std::string& field, int32_t direction, bool replace) {
  int32_t recordType = RecordTypeOrThrow(table, QEL_LOCATION);
  uint32_t index = static_cast<uint32_t>(recordType - kFirstRecordType);
  RdmFld value(this, table, field, false);
  uint32_t size = ServerRecordSize(index);
  auto* getAll = RequireSlot(ServerFunctionTable.pfGetAllRec, "pfGetAllRec", QEL_LOCATION);

  qel::ServerBlock result;
  uint32_t length = size;
  uint32_t status = getAll(handle_, GetDbNumber(), recordType, &length, result.Out());
  if (status != 0) return StoreSearchResult(recordType, table, field, status, nullptr, 0, direction, replace);
  MarkRecordType(recordType, false);

  // The value to leave out is the buffer's when the answer arrives.
  std::string excluded = value.GetString();
  std::vector<uint8_t> kept;
  const auto* records = result.As<const uint8_t>();
  // The size test keeps the division from a zero divisor. With 40-byte records, 120 bytes give a
  // count of 3.
  uint32_t count = (records == nullptr || size == 0) ? 0 : length / size;
  kept.reserve(size_t{count} * size);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = records + size_t{i} * size;
    // The field object reads from the record buffer, so each record is loaded there before the
    // comparison. This overwrites the buffer's old value, which is why it was saved in excluded.
    SetRecordBuffer(record, table);
    if (value != excluded) kept.insert(kept.end(), record, record + size);
  }
  bool found = StoreSearchResult(recordType, table, field, 0, kept.data(), static_cast<uint32_t>(kept.size()),
                                 direction, replace);
  result.Release(QEL_LOCATION);
  return found;
}

// The two bounds are the first two records of the active list, so the caller fills that list
// beforehand.
bool DbDesc::FindBetween(const std::string& table, const std::string& key, int32_t direction, bool replace) {
  auto* between = RequireSlot(ServerFunctionTable.pfFindBetween, "pfFindBetween", QEL_LOCATION);
  RequireSlot(ServerFunctionTable.pfFreePtr, "pfFreePtr", QEL_LOCATION);
  int32_t recordType = RecordTypeOrThrow(table, QEL_LOCATION);
  uint32_t index = static_cast<uint32_t>(recordType - kFirstRecordType);
  int32_t keyField = FieldNumberOrThrow(table, key, QEL_LOCATION);
  uint32_t size = ServerRecordSize(index);

  const RecordList& bounds = ActiveRecordList(index);
  // With 100-byte records the list must hold at least 200 bytes. Size 0 is refused separately,
  // since an empty list would pass the comparison 0 < 0.
  if (size == 0 || bounds.ByteLength() < 2 * size) {
    throw DbDescError(DescErrNoFieldValue, QEL_LOCATION, StrVector(table).Append(key));
  }
  qel::ServerBlock result;
  uint32_t length = size;
  uint32_t status = between(handle_, GetDbNumber(), recordType, bounds.Entry(0), bounds.Entry(1),
                            result.Out(), keyField, &length);
  // The bounds are not touched after this point, as storing may replace the very list they lie in.
  bool found = StoreSearchResult(recordType, table, key, status, result.Get(), length, direction, replace);
  result.Release(QEL_LOCATION);
  return found;
}
