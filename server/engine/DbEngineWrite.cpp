// DbEngine: inserting (with the automatic identifier), modifying and deleting
// records, and the two increments. Every write runs in the caller's
// transaction or in an implicit one of its own, so a failed write leaves
// nothing behind, the identifier counter included.
#include <cstring>
#include <vector>

#include "dictionary/DbDescError.h"
#include "dictionary/FieldCompare.h"
#include "server/engine/DbEngine.h"
#include "storage/RdmStatus.h"

namespace qel {

namespace {

using namespace qel::storage;

constexpr uint32_t kOpInsert = 1;
constexpr uint32_t kOpModify = 3;
constexpr uint32_t kOpIncrement = 39;
constexpr uint32_t kNaturalOrder = 1;

uint32_t Mapped(uint32_t status) { return DbEngine::MapStatus(static_cast<int32_t>(status)); }

// Every write runs in a transaction (the caller's or an implicit one) and
// holds the table's write lock; 0, or the server code of the failure with the
// implicit transaction already aborted.
uint32_t BeginWrite(DbEngine& engine, int32_t n, int32_t rt) {
  if (engine.ImplicitBegin() != 0) return SrvErrTransBegin;
  if (uint32_t status = engine.LockTable(n, rt, "w")) {
    engine.ImplicitEnd(false);
    return Mapped(status);
  }
  return 0;
}

// The write's status, or when the write succeeded, the implicit commit's.
uint32_t Finish(DbEngine& engine, uint32_t status) {
  uint32_t end = engine.ImplicitEnd(status == 0);
  return status != 0 ? status : end;
}

}  // namespace

// The identifier comes from the first record of the counter type, which the
// .dbo names; open has checked that both fields are 4-byte integers of
// their records.
uint32_t DbEngine::DrawIdentifier(int32_t n, TableState* ts, uint8_t* record) {
  const int32_t counterType = ts->counterType;
  if (uint32_t status = LockTable(n, counterType, "w")) {
    FreeTable(n, counterType);
    return status;
  }
  RdmTask* t = task.get();
  const int16_t db = Slot(n).dbNumber;
  uint32_t counter = 0;
  if (RdmFirstRecord(counterType, t, db) != 0) return SrvErrNotFound;
  if (RdmReadCurrentField(static_cast<int32_t>(ts->counterField), &counter, sizeof counter, t, db) != 0) {
    return SrvErrNotFound;
  }
  const DbFieldEntry* id = Slot(n).dict.FindFieldEntry(static_cast<int32_t>(ts->idField));
  if (FindTableState(n, counterType) == nullptr || id == nullptr) return SrvErrList;
  const int32_t place = id->offset - ts->recordEntry.dataOffset;
  if (place < 0 || place + sizeof counter > static_cast<uint32_t>(ts->recordEntry.DataLength())) {
    return SrvErrBadFieldType;
  }
  std::memcpy(record + place, &counter, sizeof counter);
  ++counter;
  if (RdmWriteCurrentField(static_cast<int32_t>(ts->counterField), &counter, t, db) != 0) return SrvErrSave;
  return 0;
}

uint32_t DbEngine::NewRec(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record) {
  if (record == nullptr) return SrvErrBadPointer;
  TableState* ts = nullptr;
  if (uint32_t status = CheckTable(n, rt, ts, kOpInsert, recLen)) return Mapped(status);
  if (uint32_t status = BeginWrite(*this, n, rt)) return status;
  uint32_t status = ts->idField > 1 ? DrawIdentifier(n, ts, record) : 0;
  if (status == 0) {
    if (int32_t rc = RdmFillNew(rt, record, task.get(), Slot(n).dbNumber)) {
      status = FailureOf(rc, SrvErrDuplicate);
    } else if ((status = RememberStamp(n, ts)) == 0) {
      SavePosition(n, ts);
    }
  }
  // The table locks belong to the transaction and end with it.
  return Mapped(Finish(*this, status));
}

// The record a modify or delete acts on becomes current: the only record of a
// protected table, the one with record's key value, or the table's own. The
// task's current record stands in only while the table has no position: a
// list search, count or increment on the table moves it to a record the
// client never read.
uint32_t DbEngine::Designate(int32_t n, int32_t rt, TableState* ts, const uint8_t* record) {
  RdmTask* t = task.get();
  const int16_t db = Slot(n).dbNumber;
  if (ts->dboFlags == kDboProtectedSingle) return MapStatus(RdmFirstRecord(rt, t, db));
  if (ts->keyField != kNaturalOrder) {
    FieldAccess access;
    if (!access.Prepare(Slot(n).dict, static_cast<int32_t>(ts->keyField))) return SrvErrBadKey;
    std::vector<uint8_t> keyValue(access.ValueLength());
    access.Extract(record, keyValue.data());
    return MapStatus(RdmKeyFind(static_cast<int32_t>(ts->keyField), keyValue.data(), t, db));
  }
  if (ts->position != 0) return RestorePosition(n, ts) == 0 ? 0 : static_cast<uint32_t>(SrvErrNotFound);
  return CurrentIsOf(n, rt) ? 0 : static_cast<uint32_t>(SrvErrNotFound);
}

uint32_t DbEngine::ModifyOrDelete(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record, bool remove) {
  if (record == nullptr) return SrvErrBadPointer;
  TableState* ts = nullptr;
  if (uint32_t status = CheckTable(n, rt, ts, kOpModify, recLen)) return Mapped(status);
  if (uint32_t status = BeginWrite(*this, n, rt)) return status;
  RdmTask* t = task.get();
  const int16_t db = Slot(n).dbNumber;
  uint32_t status = Designate(n, rt, ts, record);
  if (status == 0) {
    SavePosition(n, ts);
    status = Mapped(CheckStamp(n, ts));
  }
  if (status == 0 && remove) {
    int32_t rc = RdmDeleteRecord(t, db);
    status = rc == kRdmNotFound ? static_cast<uint32_t>(SrvErrDbDamaged) : MapStatus(rc);
    if (status == 0) ForgetStamp(n, ts);
  } else if (status == 0) {
    status = MapStatus(RdmWriteRecord(record, t, db));
    if (status == 0) RememberStamp(n, ts);
  }
  if (status == 0) SavePosition(n, ts);
  return Mapped(Finish(*this, status));
}

uint32_t DbEngine::ModRec(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record) {
  return ModifyOrDelete(n, rt, recLen, record, false);
}

uint32_t DbEngine::DelRec(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record) {
  return ModifyOrDelete(n, rt, recLen, record, true);
}

uint32_t DbEngine::IncSysFld(int32_t n, int32_t rt, uint32_t field, uint32_t* value) {
  if (value == nullptr) return SrvErrBadPointer;
  if (n < 0 || n >= kSlotCount) return SrvErrNoDbName;
  if (IsSlotFree(n)) return SrvErrDbClosed;
  TableState* ts = FindTableState(n, rt);
  if (ts == nullptr) return SrvErrList;
  if (ts->dboFlags & kDboSystemRecord) return SrvErrSystemRecord;
  // The value travels as a u32: the field must be one.
  if (!IsIntegerFieldOf(Slot(n), field, rt)) return SrvErrBadFieldType;
  if (uint32_t status = BeginWrite(*this, n, rt)) return status;
  RdmTask* t = task.get();
  const int16_t db = Slot(n).dbNumber;
  const int32_t f = static_cast<int32_t>(field);
  uint32_t status = 0;
  if (RdmFirstRecord(rt, t, db) != 0 || RdmReadCurrentField(f, value, sizeof *value, t, db) != 0) {
    status = SrvErrNotFound;
  } else {
    const uint32_t next = *value + 1;
    if (RdmWriteCurrentField(f, &next, t, db) != 0) status = SrvErrSave;
  }
  return Mapped(Finish(*this, status));
}

uint32_t DbEngine::IncFld(int32_t n, int32_t rt, uint32_t field, uint32_t recLen, uint8_t* record) {
  if (record == nullptr) return SrvErrBadPointer;
  const uint32_t key = GetKeyField(n, rt);
  if (key == kNaturalOrder) return SrvErrBadKey;
  if (IsSlotFree(n)) return SrvErrDbClosed;
  // The field is read and written in place by its width: only 16- and
  // 32-bit integers of rt itself.
  const DbFieldEntry* entry = field <= static_cast<uint32_t>(INT32_MAX)
                                  ? Slot(n).dict.FindFieldEntry(static_cast<int32_t>(field))
                                  : nullptr;
  const bool isShort = entry != nullptr && entry->type == FieldShort && entry->length == 2;
  if (!isShort && !IsIntegerFieldOf(Slot(n), field, rt)) return SrvErrBadFieldType;
  if (static_cast<int32_t>(field) / kFieldsPerRecord + kFirstRecordType != rt) return SrvErrBadFieldType;
  TableState* ts = nullptr;
  if (uint32_t status = CheckTable(n, rt, ts, kOpIncrement, recLen)) return Mapped(status);
  if (uint32_t status = BeginWrite(*this, n, rt)) return status;
  FieldAccess access;
  if (!access.Prepare(Slot(n).dict, static_cast<int32_t>(key))) return Finish(*this, SrvErrBadKey);
  std::vector<uint8_t> keyValue(access.ValueLength());
  access.Extract(record, keyValue.data());

  RdmTask* t = task.get();
  const int16_t db = Slot(n).dbNumber;
  const int32_t k = static_cast<int32_t>(key);
  const int32_t f = static_cast<int32_t>(field);
  uint32_t status = 0;
  if (RdmKeyFind(k, keyValue.data(), t, db) != 0) {
    status = SrvErrNotFound;
  } else if (isShort) {
    uint16_t v = 0;
    if (RdmReadCurrentField(f, &v, sizeof v, t, db) != 0) status = SrvErrSave;
    ++v;
    if (status == 0 && RdmWriteCurrentField(f, &v, t, db) != 0) status = SrvErrSave;
  } else {
    uint32_t v = 0;
    if (RdmReadCurrentField(f, &v, sizeof v, t, db) != 0) status = SrvErrSave;
    ++v;
    if (status == 0 && RdmWriteCurrentField(f, &v, t, db) != 0) status = SrvErrSave;
  }
  if (status == 0 &&
      (RdmKeyFind(k, keyValue.data(), t, db) != 0 || ReadCurrentInto(record, n, rt, ts) != 0)) {
    status = SrvErrSave;
  }
  return Mapped(Finish(*this, status));
}

}  // namespace qel
