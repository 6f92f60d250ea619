// DbEngine: list and count searches. They run on worker threads; each
// prepares its own field descriptor (FieldAccess), so nothing of a search is
// shared with the engine's other callers but the task and `cancel`.
//
// A walk ends normally when the storage reports the end of the key or of
// the records (statuses 1 and 2); any other failure is an error of the
// search, reported as such and never as "nothing found".
#include <cstring>
#include <vector>

#include "dictionary/DbDescError.h"
#include "dictionary/FieldCompare.h"
#include "include/qeldb.h"
#include "server/core/Server.h"
#include "server/core/ServerText.h"
#include "server/engine/DbEngine.h"
#include "server/engine/ResultList.h"
#include "storage/RdmStatus.h"

namespace qel {
namespace {

using namespace qel::storage;

// Operation codes of the admission (the codes of the exports).
constexpr uint32_t kOpKeySearch = 4;
constexpr uint32_t kOpFindList = 9;
constexpr uint32_t kOpFindGreater = 10;
// FindLess and FindBetween are both admitted under this one code, so CheckTable cannot tell them
// apart.
constexpr uint32_t kOpFindLessOrBetween = 11;
constexpr uint32_t kOpGetAllRec = 38;
// The debuglog bit that asks for the full-scan warning.
constexpr uint32_t kWarnFullScans = 512;

// Given to BeginScan as the record length, it means that the caller has no length to check and the
// table's own entry supplies it.
constexpr uint32_t kAnyLength = UINT32_MAX;
// Makes BeginScan leave the field descriptor unprepared; such a scan must not use scan.field.
constexpr int32_t kNoField = -1;

// Modes of ConditionedCount. Equal and up both walk towards higher keys and differ only in how
// they start; down walks towards lower keys.
constexpr uint32_t kCountEqual = 0, kCountUp = 1, kCountDown = 2;

bool IsWalkEnd(int32_t status) { return status == kRdmNotFound || status == kRdmEndOfWalk; }

// The walk of a record search from the current record: each record is read
// into the list's next place and kept when it qualifies; a key walk stops at
// the first record that does not (stopAtMiss), a full scan goes on. 0 at the
// end of the walk or on cancel; else the failure, mapped.
template <class Read, class Qualifies, class Step>
uint32_t Collect(const DbEngine& engine, ResultList& found, bool stopAtMiss, Read read, Qualifies qualifies,
                 Step step) {
  // Cancel is tested before the first record too, so a caller that broke off its own positioning
  // can still come here. The 0 returned then is no success: EndScan asks again and drops the
  // partial list.
  while (!engine.IsCancelled()) {
    uint8_t* record = found.Next();
    if (record == nullptr) return SrvErrNoMemory;
    // Here even a walk-end status is a failure, because the walk is expected to stand on a record.
    if (int32_t status = read(record)) return DbEngine::MapStatus(status);
    if (qualifies(record)) {
      found.Keep();
    } else if (stopAtMiss) {
      // Keys come in order, so after the first miss no later record of the walk can qualify.
      return 0;
    }
    int32_t status = step();
    if (IsWalkEnd(status)) return 0;
    if (status != 0) return DbEngine::MapStatus(status);
  }
  return 0;
}

}  // namespace

// What one search carries from BeginScan to EndScan. The lock on the table belongs to it exactly
// while `locked` is true.
struct DbEngine::Scan {
  int32_t n = 0;
  int32_t rt = 0;
  RdmTask* task = nullptr;
  int16_t db = -1;
  TableState* table = nullptr;
  uint32_t recSize = 0;
  FieldAccess field;
  const CharTable* chars = nullptr;
  bool locked = false;
};

// The lock comes last, after every check. An early return therefore leaves scan.locked false, and
// the caller may still go to EndScan, which then frees nothing.
uint32_t DbEngine::BeginScan(int32_t n, int32_t rt, uint32_t opCode, uint32_t recLen, int32_t field,
                             Scan& scan) {
  if (recLen == kAnyLength) {
    const TableState* known = FindTableState(n, rt);
    // An unknown table gives length 0 and goes on to CheckTable, so that its more precise error is
    // reported before the plain size error below.
    recLen = known != nullptr ? static_cast<uint32_t>(known->recordEntry.DataLength()) : 0;
  }
  TableState* table = nullptr;
  if (uint32_t status = CheckTable(n, rt, table, opCode, recLen)) return status;
  if (recLen == 0) return SrvErrBadRecSize;
  // A field of another record would be read at that record's offsets.
  DbSlot& slot = Slot(n);
  if (field != kNoField && (!scan.field.Prepare(slot.dict, field) || scan.field.RecordType() != rt)) {
    return DescErrNoField;
  }
  scan.n = n;
  scan.rt = rt;
  scan.task = task.get();
  scan.db = slot.dbNumber;
  scan.table = table;
  scan.recSize = recLen;
  scan.chars = charTable.get();
  if (uint32_t status = LockTable(n, rt, "r")) return status;
  scan.locked = true;
  return 0;
}

int32_t DbEngine::ReadScanned(Scan& scan, uint8_t* buffer) {
  return ReadCurrentInto(buffer, scan.n, scan.rt, scan.table);
}

// The order matters: the lock is freed on every path, then cancel outranks any status, an error
// outranks a partial list, and an empty list becomes SrvErrNotFound. Only a list with records is
// released to the caller.
uint32_t DbEngine::EndScan(Scan& scan, uint32_t status, ResultList& found, uint8_t** out, uint32_t* len) {
  if (scan.locked) FreeTable(scan.n, scan.rt);
  scan.locked = false;
  if (IsCancelled()) return SrvErrNoUser;
  if (status != 0) return status;
  if (found.Count() == 0) return SrvErrNotFound;
  return found.Release(out, len);
}

// Called by the searches whose field is no key, before they walk the whole table. It writes only
// when a server exists and its debuglog has the bit set.
void DbEngine::WarnFullScan(const Scan& scan, const char* search) {
  Server* server = Server::Get();
  if (server == nullptr || (server->DebugLog() & kWarnFullScans) == 0) return;
  try {
    const DbDesc& desc = slots[static_cast<size_t>(scan.n)].desc;
    std::string text =
        FormatString("Performance warning: field is not index in %s on %s.%s.%s\n", search, desc.GetDbName(),
                     desc.RecordName(scan.rt).c_str(), desc.FieldName(scan.field.FieldNumber()).c_str());
    LogForUserUnframed(userHandle, text.c_str());
  } catch (...) {
    // A warning that cannot be written does not fail the search.
  }
}

uint32_t DbEngine::Count(int32_t n, int32_t rt, uint32_t* count) {
  *count = 0;
  if (uint32_t status = LockTable(n, rt, "r")) return status;
  DbSlot& slot = slots[static_cast<size_t>(n)];
  uint32_t counted = 0;
  // The storage keeps the count: no walk.
  int32_t status = RdmRecordCount(rt, &counted, task.get(), slot.dbNumber);
  // Freed before any result is looked at, so that no return below keeps the lock.
  FreeTable(n, rt);
  if (IsCancelled()) return SrvErrNoUser;
  if (status != 0) return MapStatus(status);
  // An empty table is reported as SrvErrNotFound, with *count left at 0.
  if (counted == 0) return SrvErrNotFound;
  *count = counted;
  return 0;
}

// `values` holds whole records back to back, and *len is their total size in bytes. Only the
// searched field of each is used. With records of 40 bytes, a *len of 120 means three values, the
// third at offset 80.
uint32_t DbEngine::FindList(int32_t n, int32_t rt, const uint8_t* values, uint8_t** out, int32_t field,
                            uint32_t* len) {
  *out = nullptr;
  TableState* table = FindTableState(n, rt);
  if (table == nullptr) return IsSlotFree(n) != 0 ? SrvErrDbClosed : SrvErrBadTable;
  const uint32_t recSize = static_cast<uint32_t>(table->recordEntry.DataLength());
  // The zero test must come first, as it guards the division. A size that is no multiple, such as
  // 100 for records of 40, is refused.
  if (recSize == 0 || *len % recSize != 0) return SrvErrBadRecSize;
  const uint32_t valueCount = *len / recSize;
  Scan scan;
  if (uint32_t status = BeginScan(n, rt, kOpFindList, recSize, field, scan)) return status;
  ResultList found(recSize);
  auto read = [&](uint8_t* record) { return ReadScanned(scan, record); };
  auto valueAt = [&](uint32_t i) { return values + static_cast<size_t>(i) * recSize; };
  uint32_t status = 0;
  // With a key, each value gets its own lookup, and the records come out grouped in the order of
  // the values. A value given twice lists its records twice; the full scan below keeps a record
  // once, in storage order.
  if (scan.field.Field().IsKey()) {
    std::vector<uint8_t> key(scan.field.ValueLength());
    for (uint32_t i = 0; i < valueCount && status == 0 && !IsCancelled(); ++i) {
      scan.field.Extract(valueAt(i), key.data());
      int32_t hit = RdmKeyFind(field, key.data(), scan.task, scan.db);
      // A value without a record is no failure; the next one is tried.
      if (IsWalkEnd(hit)) continue;
      if (hit != 0) {
        status = MapStatus(hit);
        break;
      }
      // The lookup stands on the first record with this key, and the walk gathers its duplicates
      // until the field differs.
      status = Collect(
          *this, found, true, read,
          [&](const uint8_t* record) { return scan.field.Equals(record, valueAt(i), scan.chars) == 0; },
          [&] { return RdmKeyNext(field, scan.task, scan.db); });
    }
  } else {
    WarnFullScan(scan, "select");
    int32_t first = RdmFirstRecord(rt, scan.task, scan.db);
    // An empty table ends the walk at once: status stays 0, and EndScan turns the empty list into
    // SrvErrNotFound.
    if (first != 0 && !IsWalkEnd(first)) status = MapStatus(first);
    if (first == 0) {
      status = Collect(
          *this, found, false, read,
          [&](const uint8_t* record) {
            for (uint32_t i = 0; i < valueCount; ++i) {
              // The tests of FieldAccess answer 0 when the relation holds, not when it fails.
              if (scan.field.Equals(record, valueAt(i), scan.chars) == 0) return true;
            }
            return false;
          },
          [&] { return RdmNextRecord(scan.task, scan.db); });
    }
  }
  // A cancelled list is an empty one.
  uint32_t result = EndScan(scan, status, found, out, len);
  // The other list searches pass SrvErrNoUser on to their caller.
  return result == SrvErrNoUser ? static_cast<uint32_t>(SrvErrNotFound) : result;
}

// Stands on the value's key or, if there is none, on its neighbour in the walk's direction. With
// keys 10, 20 and 30, the value 25 leads to 30 forward and to 20 backward. The raw storage status
// is returned, so callers must tell a walk end from a failure and map it themselves.
int32_t DbEngine::PositionOnKey(Scan& scan, const uint8_t* value, bool forward) {
  std::vector<uint8_t> key(scan.field.ValueLength());
  scan.field.Extract(value, key.data());
  const int32_t keyField = scan.field.FieldNumber();
  int32_t status = RdmKeyFind(keyField, key.data(), scan.task, scan.db);
  // A failed lookup still leaves a place between the keys, and the step goes from there. Nothing
  // may move the key position in between.
  if (status == kRdmNotFound) {
    status = forward ? RdmKeyNext(keyField, scan.task, scan.db) : RdmKeyPrev(keyField, scan.task, scan.db);
  }
  return status;
}

// *len is the record length on entry and the list's length on success. It is saved and cleared
// first, so a failed search leaves 0 there.
uint32_t DbEngine::FindGreater(int32_t n, int32_t rt, const uint8_t* value, uint8_t** out, int32_t field,
                               uint32_t* len) {
  *out = nullptr;
  const uint32_t recSize = *len;
  *len = 0;
  Scan scan;
  uint32_t status = BeginScan(n, rt, kOpFindGreater, recSize, field, scan);
  ResultList found(recSize);
  if (status == 0) {
    const bool isKey = scan.field.Field().IsKey();
    int32_t positioned;
    if (isKey) {
      positioned = PositionOnKey(scan, value, true);
    } else {
      WarnFullScan(scan, "select ge");
      positioned = RdmFirstRecord(rt, scan.task, scan.db);
    }
    if (positioned != 0 && !IsWalkEnd(positioned)) status = MapStatus(positioned);
    if (positioned == 0) {
      // On a key the walk rises from the value to the end of the key; otherwise each record of the
      // table is tested, and a miss must not stop the walk.
      status = Collect(
          *this, found, isKey, [&](uint8_t* record) { return ReadScanned(scan, record); },
          [&](const uint8_t* record) { return scan.field.Greater(record, value, scan.chars) == 0; },
          [&] { return isKey ? RdmKeyNext(field, scan.task, scan.db) : RdmNextRecord(scan.task, scan.db); });
    }
  }
  return EndScan(scan, status, found, out, len);
}

// The list comes in falling key order, from the value downwards.
uint32_t DbEngine::FindLess(int32_t n, int32_t rt, const uint8_t* value, uint8_t** out, int32_t field,
                            uint32_t* len) {
  *out = nullptr;
  const uint32_t recSize = *len;
  *len = 0;
  Scan scan;
  uint32_t status = BeginScan(n, rt, kOpFindLessOrBetween, recSize, field, scan);
  ResultList found(recSize);
  // A field that is no key ends as not found, without a full scan. The table is locked by now, so
  // this must still pass through EndScan.
  if (status == 0 && !scan.field.Field().IsKey()) status = SrvErrNotFound;
  if (status == 0) {
    auto qualifies = [&](const uint8_t* record) { return scan.field.Less(record, value, scan.chars) == 0; };
    int32_t positioned = PositionOnKey(scan, value, false);
    if (positioned == 0) {
      // The search stops on the first of equal keys: the walk down starts
      // at the last record that qualifies.
      std::vector<uint8_t> record(recSize);
      // Climbs one step too far, then goes back. With keys 10, 20, 20, 30 and the value 20, it
      // starts on the first 20, reaches 30, steps back to the second 20, and Collect then lists
      // 20, 20, 10.
      for (;;) {
        int32_t step = RdmKeyNext(field, scan.task, scan.db);
        if (IsWalkEnd(step)) {
          // The climb ran off the top of the key, so the last key of all is the start.
          positioned = RdmKeyLast(field, scan.task, scan.db);
          break;
        }
        if (step == 0) step = RdmReadCurrentData(record.data(), recSize, rt, scan.task, scan.db);
        if (step != 0) {
          positioned = step;
          break;
        }
        if (!qualifies(record.data())) {
          positioned = RdmKeyPrev(field, scan.task, scan.db);
          break;
        }
        // `positioned` is still 0 here, and Collect then returns at once because it tests cancel
        // first.
        if (IsCancelled()) break;
      }
    }
    if (positioned != 0 && !IsWalkEnd(positioned)) status = MapStatus(positioned);
    if (positioned == 0) {
      status = Collect(
          *this, found, true, [&](uint8_t* record) { return ReadScanned(scan, record); }, qualifies,
          [&] { return RdmKeyPrev(field, scan.task, scan.db); });
    }
  }
  return EndScan(scan, status, found, out, len);
}

uint32_t DbEngine::FindBetween(int32_t n, int32_t rt, const uint8_t* low, const uint8_t* high, uint8_t** out,
                               int32_t field, uint32_t* len) {
  *out = nullptr;
  const uint32_t recSize = *len;
  *len = 0;
  Scan scan;
  uint32_t status = BeginScan(n, rt, kOpFindLessOrBetween, recSize, field, scan);
  ResultList found(recSize);
  if (status == 0) {
    const bool isKey = scan.field.Field().IsKey();
    int32_t positioned;
    if (isKey) {
      // With keys 5, 10, 15, 25 and the range 10 to 20, the walk starts on 10, keeps 10 and 15,
      // and stops at 25.
      positioned = PositionOnKey(scan, low, true);
    } else {
      WarnFullScan(scan, "select between");
      positioned = RdmFirstRecord(rt, scan.task, scan.db);
    }
    if (positioned != 0 && !IsWalkEnd(positioned)) status = MapStatus(positioned);
    if (positioned == 0) {
      status = Collect(
          *this, found, isKey, [&](uint8_t* record) { return ReadScanned(scan, record); },
          [&](const uint8_t* record) {
            // The walk along the key started at `low` and only rises, so the lower bound needs
            // testing in the full scan alone.
            return (isKey || scan.field.Greater(record, low, scan.chars) == 0) &&
                   scan.field.Less(record, high, scan.chars) == 0;
          },
          [&] { return isKey ? RdmKeyNext(field, scan.task, scan.db) : RdmNextRecord(scan.task, scan.db); });
    }
  }
  return EndScan(scan, status, found, out, len);
}

uint32_t DbEngine::GetAllRec(int32_t n, int32_t rt, uint32_t* len, uint8_t** out) {
  *out = nullptr;
  // The whole table is read by its own state: a type without one is no
  // table of the open database.
  if (IsSlotFree(n) == 0 && FindTableState(n, rt) == nullptr) return SrvErrList;
  Scan scan;
  uint32_t status = BeginScan(n, rt, kOpGetAllRec, kAnyLength, kNoField, scan);
  // Must follow BeginScan, which finds the record length. No full-scan warning is given, as
  // reading the whole table is what was asked for.
  ResultList found(scan.recSize);
  if (status == 0) {
    int32_t first = RdmFirstRecord(rt, scan.task, scan.db);
    if (first != 0 && !IsWalkEnd(first)) status = MapStatus(first);
    if (first == 0) {
      status = Collect(
          *this, found, false, [&](uint8_t* record) { return ReadScanned(scan, record); },
          [](const uint8_t*) { return true; }, [&] { return RdmNextRecord(scan.task, scan.db); });
    }
  }
  return EndScan(scan, status, found, out, len);
}

// Counts along the table's current key field instead of one named by the caller. `low` and `high`
// are where the walk starts and ends: in mode 2 `low` is the larger value.
uint32_t DbEngine::ConditionedCount(int32_t n, int32_t rt, uint32_t* count, uint32_t recLen,
                                    const uint8_t* low, const uint8_t* high, uint32_t mode) {
  *count = 0;
  TableState* table = FindTableState(n, rt);
  if (table == nullptr) return IsSlotFree(n) != 0 ? SrvErrDbClosed : SrvErrBadTable;
  // Field 1 stands for natural order, which is no key.
  if (table->keyField == 1) return SrvErrBadKey;
  const int32_t keyField = static_cast<int32_t>(table->keyField);
  if (mode != kCountEqual && mode != kCountUp && mode != kCountDown) return SrvErrBadQuery;
  Scan scan;
  uint32_t status = BeginScan(n, rt, kOpKeySearch, recLen, keyField, scan);
  if (status == 0 && !scan.field.Field().IsKey()) status = SrvErrBadKey;
  uint32_t counted = 0;
  if (status == 0) {
    const uint32_t keyLength = scan.field.ValueLength();
    std::vector<uint8_t> lowKey(keyLength), highKey(keyLength), key(keyLength), record(recLen);
    scan.field.Extract(low, lowKey.data());
    scan.field.Extract(high, highKey.data());
    auto order = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
      return scan.field.CompareKeys(a.data(), b.data(), scan.chars);
    };
    // The range as key values: from `first` to `last` in the walk's
    // direction, both ends with all their duplicates. An empty range counts
    // nothing; mode 0 must start on a record equal to low.
    const bool down = mode == kCountDown;
    const std::vector<uint8_t>& first = lowKey;
    const std::vector<uint8_t>& last = highKey;
    // Turns the sign of a comparison, so that one test serves both directions. Going down from 30
    // to 10, the key 5 compares below `last`, and the product is positive: beyond the range.
    const int32_t direction = down ? -1 : 1;
    auto beyond = [&](const std::vector<uint8_t>& k) { return order(k, last) * direction > 0; };
    // Leaves the current record's key value in `key`, overwriting the one before; on failure `key`
    // keeps its old value.
    auto readKey = [&]() {
      int32_t read = RdmReadCurrentData(record.data(), recLen, rt, scan.task, scan.db);
      if (read == 0) scan.field.Extract(record.data(), key.data());
      return read;
    };
    // Stays so for an inverted range, such as 30 to 10 upwards, which skips the positioning and
    // the counting and ends as not found.
    int32_t walk = kRdmNotFound;
    if (order(first, last) * direction <= 0) {
      walk = PositionOnKey(scan, low, !down);
      // The read's status is kept in `walk`, so a failure is still reported after the loop. With
      // keys 10 and 30 and low 20, the position is 30: mode 0 counts nothing, while mode 1 counts
      // from there.
      if (walk == 0 && mode == kCountEqual && (walk = readKey()) == 0 && order(key, first) != 0) {
        walk = kRdmNotFound;
      }
      if (walk == 0 && down) {
        // Downwards from the last of the keys equal to low.
        bool passedLow = false;
        // If `low` itself has no key, the position is already on the next lower one; the first
        // comparison fails, passedLow stays false, and the walk starts where it stands.
        while ((walk = readKey()) == 0 && order(key, first) == 0 && !IsCancelled()) {
          passedLow = true;
          walk = RdmKeyNext(keyField, scan.task, scan.db);
          if (walk != 0) break;
        }
        if (passedLow && IsWalkEnd(walk)) {
          walk = RdmKeyLast(keyField, scan.task, scan.db);
        } else if (passedLow && walk == 0) {
          // The climb stopped one record past the duplicates of `low`; one step back gives the
          // last of them.
          walk = RdmKeyPrev(keyField, scan.task, scan.db);
        }
      }
    }
    while (walk == 0 && !IsCancelled()) {
      walk = readKey();
      if (walk != 0) break;
      if (beyond(key)) break;
      // Counted only after the bound is tested, so duplicates of `last` are included. With keys
      // 10, 20, 20, 30, the range 20 to 20 gives 2.
      ++counted;
      walk = down ? RdmKeyPrev(keyField, scan.task, scan.db) : RdmKeyNext(keyField, scan.task, scan.db);
    }
    if (walk != 0 && !IsWalkEnd(walk)) status = MapStatus(walk);
    if (status == 0 && counted == 0) status = SrvErrNotFound;
  }
  // There is no list to release, so the search ends itself in EndScan's order: unlock, cancel,
  // then the result. *count stays 0 unless the search succeeded.
  if (scan.locked) FreeTable(n, rt);
  if (IsCancelled()) return SrvErrNoUser;
  if (status == 0) *count = counted;
  return status;
}

}  // namespace qel
