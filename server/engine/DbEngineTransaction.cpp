// DbEngine: transactions with their record-type locks, and relation groups.
//
// Transaction state (transactionState):
//
//   kNoTransaction --BeginTransaction / ImplicitBegin--> kTransactionActive
//   kTransactionActive --EndTransaction (commit or abort), or a failed lock
//                        of BeginTransaction--> kNoTransaction
//
// While active, writes join the transaction, its record-type locks last to
// its end and UnlockRecords is refused. An implicit transaction is begun and
// ended by one write.
//
// A relation group links a table to parent and child tables; while it is
// active, every move of the table looks up in each linked table the records
// whose link field equals the moved-to record's owner field, and keeps them
// in that table's linkList.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dictionary/DbDescError.h"
#include "dictionary/FieldCompare.h"
#include "server/engine/DbEngine.h"
#include "storage/RdmStatus.h"

namespace qel {

namespace {

using namespace qel::storage;

constexpr const char kImplicitTransaction[] = "Implicit Transact";
constexpr uint32_t kOpList = 9;

bool ValidSlotNumber(int64_t n) { return n >= 0 && n < DbEngine::kSlotCount; }

// Whether field is a field of record type rt.
bool FieldOf(const DbSlot& slot, uint32_t field, int64_t rt) {
  return field <= static_cast<uint32_t>(INT32_MAX) &&
         static_cast<int32_t>(field) / kFieldsPerRecord + kFirstRecordType == rt &&
         slot.dict.FindFieldEntry(static_cast<int32_t>(field)) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- transactions

uint32_t DbEngine::BeginTransaction(const char* idText, const std::vector<LockRequest>& locks) {
  if (transactionState == kTransactionActive) return SrvErrTransActive;
  if (RdmTransBegin(idText != nullptr ? idText : "", task.get()) != 0) return SrvErrTransBegin;
  transactionState = kTransactionActive;
  if (LockRecords(locks) != 0) {
    RdmTransAbort(task.get());
    transactionState = kNoTransaction;
    return SrvErrLock;
  }
  return 0;
}

uint32_t DbEngine::AddToTransaction(const std::vector<LockRequest>& locks) { return LockRecords(locks); }

uint32_t DbEngine::EndTransaction(bool commit) {
  if (transactionState != kTransactionActive) return 0;
  transactionState = kNoTransaction;
  int32_t rc = commit ? RdmTransEnd(task.get()) : RdmTransAbort(task.get());
  if (rc == kRdmNoTransaction) rc = 0;
  return MapStatus(rc);
}

uint32_t DbEngine::LockRecords(const std::vector<LockRequest>& locks) {
  for (const LockRequest& request : locks) {
    // Slots come from the client: never index the slot table with one unchecked.
    if (!ValidSlotNumber(request.database)) return SrvErrNoDbName;
    const int32_t n = static_cast<int32_t>(request.database);
    if (IsSlotFree(n)) return SrvErrDbClosed;
    const char mode[2] = {static_cast<char>(request.mode), '\0'};
    if (uint32_t status = LockTable(n, static_cast<int32_t>(request.recordType), mode)) {
      return MapStatus(static_cast<int32_t>(status));
    }
  }
  return 0;
}

uint32_t DbEngine::UnlockRecords() {
  if (transactionState == kTransactionActive) return SrvErrTransActive;
  RdmFreeAllLocks(task.get());
  return 0;
}

uint32_t DbEngine::ImplicitBegin() {
  if (transactionState == kTransactionActive) return 0;
  if (RdmTransBegin(kImplicitTransaction, task.get()) != 0) return SrvErrTransBegin;
  transactionState = kTransactionActive;
  implicitTransaction = 1;
  return 0;
}

uint32_t DbEngine::ImplicitEnd(bool commit) {
  if (implicitTransaction == 0) return 0;
  implicitTransaction = 0;
  return EndTransaction(commit);
}

// ---------------------------------------------------------------- relation groups

uint32_t DbEngine::NewRelationGroup(int32_t n, int32_t rt) {
  TableState* ts = FindTableState(n, rt);
  if (ts == nullptr) return SrvErrList;
  return ts->groups.Put(RelationGroup{}) == 0 ? 0 : SrvErrNoMemory;
}

uint32_t DbEngine::AddRelationGroup(int32_t n, int32_t rt) {
  TableState* ts = FindTableState(n, rt);
  if (ts == nullptr) return SrvErrList;
  const uint32_t count = ts->groups.Count();
  SetRelationGroup(n, rt, static_cast<int16_t>(count));
  return count;
}

uint32_t DbEngine::AddLink(uint32_t linkSlot, uint32_t linkType, uint32_t linkField, int32_t n, int32_t rt,
                           uint32_t ownerField, bool parent) {
  // Every number of a link comes from the client and is used at each follow.
  if (!ValidSlotNumber(n)) return SrvErrNoDbName;
  if (IsSlotFree(n)) return SrvErrDbClosed;
  TableState* ts = FindTableState(n, rt);
  if (ts == nullptr) return SrvErrList;
  if (!ValidSlotNumber(linkSlot)) return SrvErrNoDbName;
  if (IsSlotFree(static_cast<int32_t>(linkSlot))) return SrvErrDbClosed;
  if (linkType > static_cast<uint32_t>(INT32_MAX) ||
      FindTableState(static_cast<int32_t>(linkSlot), static_cast<int32_t>(linkType)) == nullptr) {
    return SrvErrBadTable;
  }
  if (!FieldOf(Slot(static_cast<int32_t>(linkSlot)), linkField, linkType) ||
      !FieldOf(Slot(n), ownerField, rt)) {
    return SrvErrBadKey;
  }
  // A follow looks for the owner's value in the link field: fields of two
  // types never hold equal values, and a compound key holds no value.
  const DbFieldEntry* linkEntry =
      Slot(static_cast<int32_t>(linkSlot)).dict.FindFieldEntry(static_cast<int32_t>(linkField));
  const DbFieldEntry* ownerEntry = Slot(n).dict.FindFieldEntry(static_cast<int32_t>(ownerField));
  if (linkEntry->type != ownerEntry->type || linkEntry->IsCompoundKey() || ownerEntry->IsCompoundKey())
    return SrvErrBadKey;
  ts = FindTableState(n, rt);
  if (ts->groups.Last() != 0) return SrvErrList;
  RelationGroup* group = ts->groups.CurrentItem();
  const RelationLink link{static_cast<uint16_t>(linkSlot), linkType, linkField, ownerField};
  return (parent ? group->parents : group->children).Put(link) == 0 ? 0 : SrvErrList;
}

uint32_t DbEngine::AddParent(uint32_t linkSlot, uint32_t linkType, uint32_t linkField, int32_t n, int32_t rt,
                             uint32_t ownerField) {
  return AddLink(linkSlot, linkType, linkField, n, rt, ownerField, true);
}

uint32_t DbEngine::AddChild(uint32_t linkSlot, uint32_t linkType, uint32_t linkField, int32_t n, int32_t rt,
                            uint32_t ownerField) {
  return AddLink(linkSlot, linkType, linkField, n, rt, ownerField, false);
}

RelationGroup* DbEngine::ActiveGroup(TableState* ts) {
  // A number beyond the groups designates none.
  if (ts->activeGroup <= 0 || ts->groups.GoTo(static_cast<uint32_t>(ts->activeGroup)) != 0) return nullptr;
  return ts->groups.CurrentItem();
}

uint32_t DbEngine::SetRelationGroup(int32_t n, int32_t rt, int16_t groupNo) {
  TableState* ts = FindTableState(n, rt);
  if (ts == nullptr) return SrvErrList;
  const int16_t db = Slot(n).dbNumber;
  if (RelationGroup* left = ActiveGroup(ts)) {
    uint32_t address = 0;
    if (RdmGetCurrentAddr(&address, task.get(), db) != 0) address = 0;
    left->savedAddress = address;
  }
  ts->activeGroup = groupNo;
  if (RelationGroup* entered = ActiveGroup(ts); entered != nullptr && entered->savedAddress != 0) {
    // A natural-order write acts on the table's position: it must be the
    // record the group makes current again (when that is one of the table's:
    // the task's current record may have been another table's).
    if (RdmSetCurrentAddr(&entered->savedAddress, task.get(), db) == 0 && CurrentIsOf(n, rt)) {
      ts->position = entered->savedAddress;
    }
  }
  return 0;
}

uint32_t DbEngine::GetList(int32_t n, int32_t rt, uint8_t** out, uint32_t* len) {
  if (out == nullptr || len == nullptr) return SrvErrBadPointer;
  *out = nullptr;
  *len = 0;
  TableState* ts = FindTableState(n, rt);
  if (ts == nullptr) return SrvErrList;
  if (ts->dboFlags == kDboSystemRecord || ts->dboFlags == kDboProtectedSingle) return SrvErrSystemRecord;
  if (ts->linkList.empty()) return SrvErrNotFound;
  *out = static_cast<uint8_t*>(std::malloc(ts->linkList.size()));
  if (*out == nullptr) return SrvErrNoMemory;
  std::memcpy(*out, ts->linkList.data(), ts->linkList.size());
  *len = static_cast<uint32_t>(ts->linkList.size());
  return 0;
}

void DbEngine::FollowRelationGroup(int32_t n, int32_t rt) {
  const int16_t db = Slot(n).dbNumber;
  uint32_t current = 0;
  RdmGetCurrentAddr(&current, task.get(), db);
  TableState* ts = FindTableState(n, rt);
  RelationGroup* active = ts != nullptr ? ActiveGroup(ts) : nullptr;
  if (active == nullptr) return;
  // The lists are walked from copies: a follow looks up other tables' states,
  // which moves the cursors of the slot's table list.
  RelationGroup group = *active;
  std::vector<uint8_t> owner(static_cast<size_t>(ts->recordEntry.DataLength()));
  if (RdmReadCurrentData(owner.data(), static_cast<uint32_t>(owner.size()), rt, task.get(), db) != 0) return;
  for (ItemQueue<RelationLink>* links : {&group.parents, &group.children}) {
    for (uint32_t i = 1; i <= links->Count(); ++i) {
      links->GoTo(i);
      LoadLinkedRecords(*links->CurrentItem(), n, owner.data());  // a failed follow fails no move
    }
  }
  if (current != 0 && RdmSetCurrentAddr(&current, task.get(), db) == 0) RdmAlignCurrent(task.get(), db);
}

uint32_t DbEngine::LoadLinkedRecords(const RelationLink& link, int32_t n, const uint8_t* ownerRecord) {
  const int32_t linkSlot = link.linkSlot;
  const int32_t linkType = static_cast<int32_t>(link.linkType);
  TableState* linked = FindTableState(linkSlot, linkType);
  if (linked == nullptr) return SrvErrList;
  linked->linkList.clear();

  FieldAccess owner, target;
  if (!owner.Prepare(Slot(n).dict, static_cast<int32_t>(link.ownerField)) ||
      !target.Prepare(Slot(linkSlot).dict, static_cast<int32_t>(link.linkField)) || owner.IsCompound() ||
      target.IsCompound()) {
    return SrvErrBadKey;
  }
  // The owner's value, put at the link field's place of a search record.
  std::vector<uint8_t> value(std::max(owner.ValueLength(), target.ValueLength()), 0);
  owner.Extract(ownerRecord, value.data());
  std::vector<uint8_t> search(static_cast<size_t>(linked->recordEntry.DataLength()), 0);
  std::memcpy(search.data() + target.DataOffset(), value.data(), target.ValueLength());

  std::vector<uint8_t> found;
  uint32_t status =
      CollectEqual(linkSlot, linkType, static_cast<int32_t>(link.linkField), search.data(), found);
  linked = FindTableState(linkSlot, linkType);
  if (status == 0) linked->linkList = std::move(found);
  return status;
}

uint32_t DbEngine::CollectEqual(int32_t n, int32_t rt, int32_t field, const uint8_t* value,
                                std::vector<uint8_t>& out) {
  TableState* ts = FindTableState(n, rt);
  if (ts == nullptr) return SrvErrBadTable;
  const uint32_t recSize = static_cast<uint32_t>(ts->recordEntry.DataLength());
  if (uint32_t status = CheckTable(n, rt, ts, kOpList, recSize)) return status;
  FieldAccess access;
  if (!access.Prepare(Slot(n).dict, field)) return SrvErrBadKey;
  if (uint32_t status = LockTable(n, rt, "r")) return status;

  RdmTask* t = task.get();
  const int16_t db = Slot(n).dbNumber;
  const CharTable* table = charTable.get();
  std::vector<uint8_t> record(recSize);
  auto read = [&] {
    return RdmReadCurrentData(record.data(), recSize, rt, t, db) == 0 && RememberStamp(n, ts) == 0;
  };
  auto keep = [&] { out.insert(out.end(), record.begin(), record.end()); };
  int32_t rc;
  if (access.Field().IsKey()) {
    std::vector<uint8_t> keyValue(access.ValueLength());
    access.Extract(value, keyValue.data());
    rc = RdmKeyFind(field, keyValue.data(), t, db);
    while (rc == 0 && !IsCancelled() && read() && access.Equals(record.data(), value, table) == 0) {
      keep();
      rc = RdmKeyNext(field, t, db);
    }
  } else {
    rc = RdmFirstRecord(rt, t, db);
    while (rc == 0 && !IsCancelled() && read()) {
      if (access.Equals(record.data(), value, table) == 0) keep();
      rc = RdmNextRecord(t, db);
    }
  }
  FreeTable(n, rt);
  return out.empty() ? SrvErrNotFound : 0;
}

}  // namespace qel
