// DbEngine: the navigation key, moves in key and natural order, searches by
// key value, relative steps, re-reading the position, and the block of
// related records.
//
// The task's current record is shared by every table of the connection, so
// each table keeps its own position and the moves that continue from it
// (Next, Prev, StepToRelative, ReadCurrentRec) make it current first.
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "QelCliStl/tables/ServerFunctionTable.h"
#include "dictionary/DbDescError.h"
#include "dictionary/FieldCompare.h"
#include "server/engine/DbEngine.h"
#include "storage/RdmStatus.h"

namespace qel {

namespace {

using namespace qel::storage;

// Operation codes of the admission check: they decide what a protected
// single-record table allows.
constexpr uint32_t kOpSearch = 4;
constexpr uint32_t kOpFirst = 5;
constexpr uint32_t kOpLast = 6;
constexpr uint32_t kOpNext = 7;
constexpr uint32_t kOpPrev = 8;
constexpr uint32_t kOpModify = 3;
constexpr uint32_t kOpStep = 48;

// Stands in keyField where a key's field number would be: the moves then walk by record instead of
// by key, and the searches by value refuse the table with SrvErrBadKey.
constexpr uint32_t kNaturalOrder = 1;

bool ValidSlotNumber(int32_t n) { return n >= 0 && n < DbEngine::kSlotCount; }

// The one length a caller's recLen may have; CheckTable compares the two for equality.
uint32_t RecordSize(const TableState& ts) { return static_cast<uint32_t>(ts.recordEntry.DataLength()); }

// A malloc'ed block: the caller's once handed out.
struct Block {
  uint8_t* data = nullptr;
  // Frees the block on every early return; after Release the pointer is null and free does
  // nothing.
  ~Block() { std::free(data); }
  uint8_t* Release() { return std::exchange(data, nullptr); }
};

// The key value of one search: on the stack for the key lengths of nearly
// every table, so that a lookup costs no allocation of its own.
class KeyValue {
 public:
  // A length of 256 still fits local_, 257 goes to the heap. The bytes of local_ start out
  // uninitialized, so the value must be filled in before it is used.
  explicit KeyValue(uint32_t length) {
    if (length > sizeof local_) {
      heap_.resize(length);
      data_ = heap_.data();
    }
  }
  // data_ may point into this object's own local_; a copied pointer would still refer to the
  // source's array, so copying is ruled out.
  KeyValue(const KeyValue&) = delete;
  KeyValue& operator=(const KeyValue&) = delete;
  uint8_t* data() { return data_; }

 private:
  uint8_t local_[256];
  std::vector<uint8_t> heap_;
  uint8_t* data_ = local_;
};

}  // namespace

// Admission by slot, table and operation. The range test must stay first, because n can come
// straight from a client and the later calls look the slot up by it. A system record is refused
// for every operation.
uint32_t DbEngine::CheckRecordType(int32_t n, int32_t rt, uint32_t opCode) {
  if (!ValidSlotNumber(n)) return SrvErrNoDbName;
  if (IsSlotFree(n)) return SrvErrDbClosed;
  TableState* ts = FindTableState(n, rt);
  if (ts == nullptr) return SrvErrBadTable;
  if (ts->dboFlags & kDboSystemRecord) return SrvErrSystemRecord;
  // Of the operations, only First and Modify pass on such a table: kOpFirst (5) is let through,
  // while kOpNext (7) or kOpSearch (4) ends in SrvErrSystemRecord.
  if ((ts->dboFlags & kDboProtectedSingle) && opCode != kOpModify && opCode != kOpFirst)
    return SrvErrSystemRecord;
  return 0;
}

// Adds the length check to CheckRecordType. Callers allocate recLen bytes but ReadCurrentInto
// reads RecordSize(*ts) bytes, so anything but equality could overrun the buffer. Use ts only when
// the result is 0: it is null after a failed admission, but already set after a wrong length.
uint32_t DbEngine::CheckTable(int32_t n, int32_t rt, TableState*& ts, uint32_t opCode, uint32_t recLen) {
  ts = nullptr;
  if (uint32_t status = CheckRecordType(n, rt, opCode)) return status;
  ts = FindTableState(n, rt);
  if (recLen != RecordSize(*ts)) return SrvErrBadRecSize;
  return 0;
}

// Only keyField changes, and only after every check has passed: a refused field leaves the former
// key in force, and the table's position is kept, so the next relative move continues from the
// same record in the new order.
uint32_t DbEngine::DefineKey(int32_t n, int32_t rt, uint32_t keyField) {
  if (!ValidSlotNumber(n)) return SrvErrNoDbName;
  if (IsSlotFree(n)) return SrvErrDbClosed;
  TableState* ts = FindTableState(n, rt);
  if (ts == nullptr) return SrvErrBadTable;
  // Field numbers run in blocks of kFieldsPerRecord per record type: 0 to kFieldsPerRecord - 1
  // belong to kFirstRecordType, the next block to the type after it. The division below recovers
  // the type from the number. Natural order has no dictionary entry to look up and skips all this.
  if (keyField != kNaturalOrder) {
    const DbFieldEntry* entry = Slot(n).dict.FindFieldEntry(static_cast<int32_t>(keyField));
    if (entry == nullptr) {
      // A field the dictionary lacks is the caller's mistake: it is reported
      // as the table classes would have reported it.
      const DbDescError missing(DescErrNoField, QEL_LOCATION, StrVector(std::to_string(keyField)));
      // The log hook is optional; without it the caller still gets the error code.
      if (ServerFunctionTable.pfServerLog != nullptr) {
        const std::string report = FormatExceptionReport(missing) + "\n";
        ServerFunctionTable.pfServerLog(report.c_str(), static_cast<uint32_t>(report.size()));
      }
      return DescErrNoField;
    }
    // A key of another record type would walk that type's records.
    if (!entry->IsKey() || static_cast<int32_t>(keyField) / kFieldsPerRecord + kFirstRecordType != rt) {
      return SrvErrBadKey;
    }
  }
  ts->keyField = keyField;
  return 0;
}

// An unknown table answers natural order, not an error, so this result doesn't prove that the
// table exists. Callers rely on CheckTable or CheckRecordType for that.
uint32_t DbEngine::GetKeyField(int32_t n, int32_t rt) {
  TableState* ts = FindTableState(n, rt);
  return ts != nullptr ? ts->keyField : kNaturalOrder;
}

uint32_t DbEngine::GetRecSize(int32_t n, int32_t rt, uint32_t* size) {
  if (size == nullptr) return SrvErrBadPointer;
  TableState* ts = FindTableState(n, rt);
  *size = ts != nullptr ? RecordSize(*ts) : 0;
  return ts != nullptr ? 0 : SrvErrBadTable;
}

// An address of 0 with status 0 means that the table has no position, as SavePosition leaves it
// when there is no current record.
uint32_t DbEngine::GetPosition(int32_t n, int32_t rt, uint32_t* address) {
  if (address == nullptr) return SrvErrBadPointer;
  if (IsSlotFree(n)) return SrvErrDbClosed;
  TableState* ts = FindTableState(n, rt);
  if (ts == nullptr) return SrvErrBadTable;
  *address = ts->position;
  return 0;
}

// Makes no storage call: the address takes effect when RestorePosition next makes it the current
// record.
uint32_t DbEngine::SetPosition(int32_t n, int32_t rt, uint32_t address) {
  if (IsSlotFree(n)) return SrvErrDbClosed;
  TableState* ts = FindTableState(n, rt);
  if (ts == nullptr) return SrvErrBadTable;
  ts->position = address;
  return 0;
}

// An unknown table gives 0, the same answer as a table without flags.
uint8_t DbEngine::GetDboFlags(int32_t n, int32_t rt) {
  TableState* ts = FindTableState(n, rt);
  return ts != nullptr ? ts->dboFlags : 0;
}

// Must run while the task's current record is still this table's, before anything moves it for
// another table. A failed query stores 0, which RestorePosition takes as no position.
void DbEngine::SavePosition(int32_t n, TableState* ts) {
  uint32_t address = 0;
  if (RdmGetCurrentAddr(&address, task.get(), Slot(n).dbNumber) != 0) address = 0;
  ts->position = address;
}

// Fails with SrvErrNotFound for position 0 or an address the storage refuses; otherwise it returns
// RdmAlignCurrent's raw storage status. Test the result against 0 rather than handing it to a
// client.
uint32_t DbEngine::RestorePosition(int32_t n, TableState* ts) {
  const int16_t db = Slot(n).dbNumber;
  if (ts->position == 0 || RdmSetCurrentAddr(&ts->position, task.get(), db) != 0) return SrvErrNotFound;
  return static_cast<uint32_t>(RdmAlignCurrent(task.get(), db));
}

// The buffer must hold RecordSize(*ts) bytes. The result is either a storage status or
// RememberStamp's error code, so callers only tell zero from nonzero. The stamp remembered here is
// the one CheckStamp later compares the record with.
int32_t DbEngine::ReadCurrentInto(uint8_t* buffer, int32_t n, int32_t rt, TableState* ts) {
  // The expected type keeps a record of another type out of a buffer sized for rt.
  if (int32_t rc = RdmReadCurrentData(buffer, RecordSize(*ts), rt, task.get(), Slot(n).dbNumber)) return rc;
  return static_cast<int32_t>(RememberStamp(n, ts));
}

// Also false when the type can't be read, for instance without a current record.
bool DbEngine::CurrentIsOf(int32_t n, int32_t rt) {
  int32_t type = 0;
  return RdmGetCurrentType(&type, task.get(), Slot(n).dbNumber) == 0 && type == rt;
}

// Finishes a successful move under the caller's read lock. The read comes first, so a failed one
// leaves the table at its old position. The position is saved before the relation group is
// followed, because that follow makes records of other tables current.
uint32_t DbEngine::TakeCurrent(int32_t n, int32_t rt, TableState* ts, uint8_t* buffer) {
  if (ReadCurrentInto(buffer, n, rt, ts) != 0) return SrvErrNotFound;
  SavePosition(n, ts);
  if (ts->activeGroup > 0) FollowRelationGroup(n, rt);
  return 0;
}

// The common path of First, Last, Next and Prev: admit the table, allocate, lock, move the task's
// current record, read it, unlock. On success *out is a malloc'ed record that the caller must
// free; on any failure it stays null.
uint32_t DbEngine::Move(int32_t n, int32_t rt, uint32_t recLen, uint8_t** out, Step step, uint32_t opCode) {
  if (out == nullptr) return SrvErrBadPointer;
  *out = nullptr;
  const uint32_t key = GetKeyField(n, rt);
  TableState* ts = nullptr;
  if (uint32_t status = CheckTable(n, rt, ts, opCode, recLen)) return MapStatus(static_cast<int32_t>(status));
  // Allocated before the lock is taken, so running out of memory leaves no lock to release.
  Block buffer{static_cast<uint8_t*>(std::malloc(recLen))};
  if (buffer.data == nullptr) return SrvErrNoMemory;
  // The wait for a lock may let other calls run. Each try looks the slot up again, so if it was
  // closed meanwhile the call ends here, and Slot(n) below is read only after the lock was
  // granted.
  if (uint32_t status = LockTable(n, rt, "r")) return MapStatus(static_cast<int32_t>(status));

  RdmTask* t = task.get();
  const int16_t db = Slot(n).dbNumber;
  const int32_t k = static_cast<int32_t>(key);
  int32_t rc;
  switch (step) {
    case Step::kFirst:
      rc = key == kNaturalOrder ? RdmFirstRecord(rt, t, db) : RdmKeyFirst(k, t, db);
      break;
    case Step::kLast:
      rc = key == kNaturalOrder ? RdmLastRecord(rt, t, db) : RdmKeyLast(k, t, db);
      break;
    case Step::kNext:
      RestorePosition(n, ts);  // continue from this table's record, whatever another table did since
      rc = key == kNaturalOrder ? RdmNextRecord(t, db) : RdmKeyNext(k, t, db);
      break;
    case Step::kPrev:
    // Sharing the last case with default gives rc a value on every path.
    default:
      RestorePosition(n, ts);
      rc = key == kNaturalOrder ? RdmPrevRecord(t, db) : RdmKeyPrev(k, t, db);
      break;
  }
  // FailureOf keeps a damaged file apart as SrvErrDbDamaged; every other failure, running off
  // either end included, becomes SrvErrNotFound.
  uint32_t status = rc == 0 ? TakeCurrent(n, rt, ts, buffer.data) : FailureOf(rc, SrvErrNotFound);
  // Reached after success and failure alike. In shared mode it releases the lock only outside a
  // transaction; an active transaction keeps it until its end.
  FreeTable(n, rt);
  if (status == 0) *out = buffer.Release();
  return MapStatus(static_cast<int32_t>(status));
}

// Each of the four wrappers pairs a step with its operation code. The code matters for a protected
// single-record table, where First is the only one of them that is admitted.
uint32_t DbEngine::First(int32_t n, int32_t rt, uint32_t recLen, uint8_t** out) {
  return Move(n, rt, recLen, out, Step::kFirst, kOpFirst);
}
uint32_t DbEngine::Last(int32_t n, int32_t rt, uint32_t recLen, uint8_t** out) {
  return Move(n, rt, recLen, out, Step::kLast, kOpLast);
}
uint32_t DbEngine::Next(int32_t n, int32_t rt, uint32_t recLen, uint8_t** out) {
  return Move(n, rt, recLen, out, Step::kNext, kOpNext);
}
uint32_t DbEngine::Prev(int32_t n, int32_t rt, uint32_t recLen, uint8_t** out) {
  return Move(n, rt, recLen, out, Step::kPrev, kOpPrev);
}

// The key search shared by the searches by value: the key is found by
// keyValue, a miss answered as `miss` says, and the record read into
// `record`. Requires an admitted table whose navigation key is a key.
uint32_t DbEngine::FindKeyValue(int32_t n, int32_t rt, const uint8_t* keyValue, uint8_t* record, Miss miss) {
  TableState* ts = FindTableState(n, rt);
  if (uint32_t status = LockTable(n, rt, "r")) return MapStatus(static_cast<int32_t>(status));
  RdmTask* t = task.get();
  const int16_t db = Slot(n).dbNumber;
  const int32_t key = static_cast<int32_t>(ts->keyField);
  // With keys 10, 20 and 30 and a search for 15, the find misses; kNext then answers with 20,
  // kPrev with 10, and kNotFound fails. This relies on the storage continuing from the place where
  // the failed find stopped. An exact hit skips both neighbour steps.
  int32_t rc = RdmKeyFind(key, keyValue, t, db);
  if (rc != 0 && miss == Miss::kNext) rc = RdmKeyNext(key, t, db);
  if (rc != 0 && miss == Miss::kPrev) rc = RdmKeyPrev(key, t, db);
  uint32_t status = rc == 0 ? TakeCurrent(n, rt, ts, record) : FailureOf(rc, SrvErrNotFound);
  FreeTable(n, rt);
  return MapStatus(static_cast<int32_t>(status));
}

// The record buffer serves both ways: on entry it holds the wanted value in the key's fields, on
// success the record that was found.
uint32_t DbEngine::SearchKey(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record, Miss miss) {
  if (record == nullptr) return SrvErrBadPointer;
  TableState* ts = nullptr;
  if (uint32_t status = CheckTable(n, rt, ts, kOpSearch, recLen))
    return MapStatus(static_cast<int32_t>(status));
  if (ts->keyField == kNaturalOrder) return SrvErrBadKey;
  FieldAccess access;
  if (!access.Prepare(Slot(n).dict, static_cast<int32_t>(ts->keyField)) || !access.Field().IsKey()) {
    return SrvErrBadKey;
  }
  // The value is copied out first because FindKeyValue reads the found record into the same buffer
  // it was taken from.
  KeyValue keyValue(access.ValueLength());
  access.Extract(record, keyValue.data());
  return FindKeyValue(n, rt, keyValue.data(), record, miss);
}

// The three searches differ only in what a missing value yields: an error, the following key or
// the preceding one.
uint32_t DbEngine::FindRec(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record) {
  return SearchKey(n, rt, recLen, record, Miss::kNotFound);
}
uint32_t DbEngine::FindRecNext(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record) {
  return SearchKey(n, rt, recLen, record, Miss::kNext);
}
uint32_t DbEngine::FindRecPrev(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record) {
  return SearchKey(n, rt, recLen, record, Miss::kPrev);
}

// Takes the bare key value instead of a record holding it, and returns the found record in a new
// block that the caller must free.
uint32_t DbEngine::FindByKey(int32_t n, int32_t rt, const uint8_t* keyValue, uint32_t recLen, uint8_t** out) {
  if (out == nullptr || keyValue == nullptr) return SrvErrBadPointer;
  *out = nullptr;
  TableState* ts = nullptr;
  if (uint32_t status = CheckTable(n, rt, ts, kOpSearch, recLen))
    return MapStatus(static_cast<int32_t>(status));
  if (ts->keyField == kNaturalOrder) return SrvErrBadKey;
  Block buffer{static_cast<uint8_t*>(std::malloc(recLen))};
  if (buffer.data == nullptr) return SrvErrNoMemory;
  uint32_t status = FindKeyValue(n, rt, keyValue, buffer.data, Miss::kNotFound);
  if (status == 0) *out = buffer.Release();
  // FindKeyValue has already put its status through MapStatus, so it is passed on as it is.
  return status;
}

// Moves the table's position by steps records, forward if positive and back if negative, all or
// nothing. It returns no data, remembers no stamp and follows no relation group. With 0 steps it
// only verifies that the position still holds a record of this type.
uint32_t DbEngine::StepToRelative(int32_t n, int32_t rt, int32_t steps) {
  if (uint32_t status = CheckRecordType(n, rt, kOpStep)) return MapStatus(static_cast<int32_t>(status));
  TableState* ts = FindTableState(n, rt);
  const uint32_t key = GetKeyField(n, rt);
  if (LockTable(n, rt, "r") != 0) return SrvErrLock;
  // The natural-order steps are given no record type, so the starting record must be known to be
  // one of rt's.
  if (RestorePosition(n, ts) != 0 || !CurrentIsOf(n, rt)) {
    FreeTable(n, rt);
    return SrvErrNotFound;
  }
  RdmTask* t = task.get();
  const int16_t db = Slot(n).dbNumber;
  const int32_t k = static_cast<int32_t>(key);
  int32_t i = 0;
  int32_t rc = 0;
  // At most one of the two loops does any work. For steps = -2 the first ends at once, the second
  // runs with i = 0 and -1 and stops at i = -2, equal to steps. A failed step sets rc, which ends
  // either loop.
  for (; rc == 0 && i < steps; ++i) rc = key == kNaturalOrder ? RdmNextRecord(t, db) : RdmKeyNext(k, t, db);
  for (; rc == 0 && i > steps; --i) rc = key == kNaturalOrder ? RdmPrevRecord(t, db) : RdmKeyPrev(k, t, db);
  FreeTable(n, rt);
  if (rc != 0 || i != steps) return SrvErrNotFound;
  // The only place where the position changes: after running off an end, the table still stands on
  // its former record.
  SavePosition(n, ts);
  return 0;
}

// Reads the record at the table's position again and renews its stamp, which is how a caller
// recovers from SrvErrRecordChanged. Position and related lists stay as they are.
uint32_t DbEngine::ReadCurrentRec(int32_t n, int32_t rt, uint32_t recLen, uint8_t** out) {
  if (out == nullptr) return SrvErrBadPointer;
  *out = nullptr;
  TableState* ts = nullptr;
  if (uint32_t status = CheckTable(n, rt, ts, kOpSearch, recLen))
    return MapStatus(static_cast<int32_t>(status));
  Block buffer{static_cast<uint8_t*>(std::malloc(recLen))};
  if (buffer.data == nullptr) return SrvErrNoMemory;
  if (LockTable(n, rt, "r") != 0) return SrvErrNotFound;
  uint32_t status = SrvErrNotFound;
  // The order counts: the position must be current before its type can be tested, and the type is
  // tested before the data is read.
  if (RestorePosition(n, ts) == 0 && CurrentIsOf(n, rt) && ReadCurrentInto(buffer.data, n, rt, ts) == 0)
    status = 0;
  FreeTable(n, rt);
  if (status == 0) *out = buffer.Release();
  return status;
}

// Hands out the lists gathered by the last follow of the active group; it reads no records itself.
// For each link the block holds a 2-byte slot, a 2-byte type, a 4-byte length and then the list. A
// parent list of 100 bytes and an empty child list give 8 + 100 + 8 = 116 bytes, the second header
// at offset 108. Without an active group the call succeeds with size 0 and a null block.
uint32_t DbEngine::GetRelatedLists(int32_t n, int32_t rt, uint32_t* size, uint8_t** block) {
  if (size == nullptr || block == nullptr) return SrvErrBadPointer;
  *size = 0;
  *block = nullptr;
  TableState* ts = FindTableState(n, rt);
  if (ts == nullptr) return SrvErrList;
  RelationGroup* group = ActiveGroup(ts);
  if (group == nullptr) return 0;

  // The links in block order, parents first; then the block is written
  // straight into the caller's allocation.
  constexpr size_t kHeaderSize = 8;
  std::vector<std::pair<RelationLink, const TableState*>> links;
  uint64_t total = 0;
  for (ItemQueue<RelationLink>* groupLinks : {&group->parents, &group->children}) {
    // Queue positions count from 1, so the loop includes Count().
    for (uint32_t i = 1; i <= groupLinks->Count(); ++i) {
      groupLinks->GoTo(i);
      const RelationLink link = *groupLinks->CurrentItem();
      const TableState* linked = FindTableState(link.linkSlot, static_cast<int32_t>(link.linkType));
      // One linked table that can't be found fails the whole call, while *size and *block are
      // still 0 and null.
      if (linked == nullptr) return SrvErrList;
      links.emplace_back(link, linked);
      total += kHeaderSize + linked->linkList.size();
    }
  }
  // An empty list still adds its header, so 0 means that the group has no links at all.
  if (total == 0) return 0;
  // The sum is kept in 64 bits so that it can be checked here before it is narrowed to the 32-bit
  // *size.
  if (total > UINT32_MAX) return SrvErrNoMemory;
  uint8_t* out = static_cast<uint8_t*>(std::malloc(total));
  if (out == nullptr) return SrvErrNoMemory;
  uint8_t* at = out;
  for (const auto& [link, linked] : links) {
    const uint16_t slot = link.linkSlot;
    const uint16_t type = static_cast<uint16_t>(link.linkType);
    const uint32_t length = static_cast<uint32_t>(linked->linkList.size());
    // Copied bytewise because a header may start at any offset: after a list of 5 bytes the next
    // one begins at 13.
    std::memcpy(at, &slot, 2);
    std::memcpy(at + 2, &type, 2);
    std::memcpy(at + 4, &length, 4);
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    if (length != 0) std::memcpy(at + kHeaderSize, linked->linkList.data(), length);
    at += kHeaderSize + length;
  }
  *block = out;
  *size = static_cast<uint32_t>(total);
  return 0;
}

}  // namespace qel
