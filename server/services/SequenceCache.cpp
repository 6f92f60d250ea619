#include "server/services/SequenceCache.h"

#include <cstdint>

#include "QelCliStl/tables/SystemDb.h"
#include "QelUtils/QelExceptBase.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"
#include "dictionary/ErrorCodes.h"
#include "server/core/ServerCalls.h"
#include "server/engine/LockRequest.h"

namespace qel {

namespace {

[[noreturn]] void RunOut(const std::string& name) {
  throw DbDescError(SrvErrIdGeneration, QEL_LOCATION, StrVector(name));
}

bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The internal connection's transaction that holds SEQUENCIES for writing.
// Commit ends it and answers the commit's status; leaving the scope
// otherwise rolls it back.
class SequenceTransaction {
 public:
  SequenceTransaction(uint32_t user, int32_t type) : user_(user) {
    LockRequest lock{kSystemDbNumber, static_cast<uint32_t>(type), 'w'};
    status_ = CallServer(&FunctionLoader::pfBeginTransaction, user, "SEQUENCE", sizeof lock, &lock);
    open_ = status_ == 0;
  }
  ~SequenceTransaction() {
    if (open_) CallServer(&FunctionLoader::pfEndTransaction, user_, 0);
  }
  SequenceTransaction(const SequenceTransaction&) = delete;
  SequenceTransaction& operator=(const SequenceTransaction&) = delete;
  uint32_t Status() const { return status_; }
  uint32_t Commit() {
    open_ = false;
    return CallServer(&FunctionLoader::pfEndTransaction, user_, 1);
  }

 private:
  uint32_t user_;
  uint32_t status_;
  bool open_ = false;
};

// Whether the value next to hand out lies in the reserved block, which runs
// from it in the direction of the step up to the limit (excluded).
bool InBlock(const SequenceRecord& rec) {
  return rec.step > 0 ? rec.current < rec.limit : rec.current > rec.limit;
}

}  // namespace

SequenceRecord SequenceCache::SequenceOf(RdmTable& row) {
  SequenceRecord rec;
  rec.current = row.FieldByName("seq_id").AsLong();
  // What the row holds is reserved already: the first request takes a block.
  rec.limit = rec.current;
  rec.minimum = row.FieldByName("seq_min").AsLong();
  rec.maximum = row.FieldByName("seq_max").AsLong();
  rec.step = row.FieldByName("seq_step").AsLong();
  rec.cache = row.FieldByName("seq_chace").AsLong();
  rec.cycling = row.FieldByName("seq_recycle").AsLong() != 0 ? 1 : 0;
  return rec;
}

void SequenceCache::Load(DbDesc& systemDb) {
  systemDb_ = &systemDb;
  try {
    table_ = std::make_unique<RdmTable>(&systemDb, "Sequencies");
    table_->DefineKey("seq_name");
    type_ = systemDb.RecordTypeByName("Sequencies");
    table_->FindList("", DbDesc::kBeforeFirst);
    while (table_->FetchNext()) {
      sequences_.emplace(ToUpperCopy(table_->FieldByName("seq_name").AsString()), SequenceOf(*table_));
    }
  } catch (const QelExceptBase&) {
    // What was cached stays; a sequence is read when first asked for.
  }
}

SequenceRecord& SequenceCache::Find(const std::string& name) {
  const std::string upper = ToUpperCopy(name);
  if (!table_) throw DbDescError(SrvErrNotFound, QEL_LOCATION, StrVector(upper));
  table_->FieldByName("seq_name").SetString(upper.c_str());
  auto cached = sequences_.find(upper);
  if (cached != sequences_.end()) return cached->second;
  if (!table_->FindRecByKey("seq_name")) throw DbDescError(SrvErrNotFound, QEL_LOCATION, StrVector(upper));
  return sequences_.emplace(upper, SequenceOf(*table_)).first->second;
}

int64_t SequenceCache::Renew(const std::string& name, SequenceRecord& rec, bool restart, uint32_t user) {
  SequenceTransaction transaction(user, type_);
  if (transaction.Status() != 0) {
    throw DbDescError(static_cast<int32_t>(transaction.Status()), QEL_LOCATION, StrVector(name));
  }
  table_->FieldByName("seq_name").SetString(ToUpperCopy(name).c_str());
  if (!table_->FindRecByKey("seq_name")) throw DbDescError(SrvErrNotFound, QEL_LOCATION, StrVector(name));
  // The row, read under the lock, holds the first value nobody reserved.
  const SequenceRecord stored = SequenceOf(*table_);
  rec.minimum = stored.minimum;
  rec.maximum = stored.maximum;
  rec.step = stored.step;
  rec.cache = stored.cache;
  rec.cycling = stored.cycling;
  // A step of 0 would hand out one value for ever.
  if (rec.step == 0) RunOut(name);
  int64_t value = restart ? rec.minimum : stored.current;
  if (!restart && rec.maximum != 0 && value > rec.maximum) {
    if (!rec.cycling) {
      rec.current = rec.limit = value;
      RunOut(name);
    }
    value = rec.minimum;
  }
  // The block lies in the direction of the step.
  const int64_t next = value + rec.step;
  const int64_t limit = rec.step > 0 ? next + rec.cache : next - rec.cache;
  if (!FitsInt32(value) || !FitsInt32(limit)) RunOut(name);
  table_->FieldByName("seq_id").SetLong(static_cast<int32_t>(limit));
  table_->ModRec(true);
  // The block is this session's only once the row that reserves it is
  // committed.
  if (uint32_t status = transaction.Commit())
    throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector(name));
  rec.current = next;
  rec.limit = limit;
  return value;
}

int32_t SequenceCache::Next(const std::string& name, uint32_t user) {
  SequenceRecord& rec = Find(name);
  int64_t value;
  if (rec.cache != 0 && InBlock(rec)) {
    value = rec.current;
    if (rec.maximum != 0 && value > rec.maximum) {
      if (!rec.cycling) RunOut(name);
      value = Renew(name, rec, true, user);
    } else {
      rec.current = value + rec.step;
    }
  } else {
    value = Renew(name, rec, false, user);
  }
  if (!FitsInt32(value)) RunOut(name);
  return static_cast<int32_t>(value);
}

void SequenceCache::Flush(uint32_t user) {
  if (systemDb_ == nullptr || systemDb_->GetDbNumber() == -1 || !table_) return;
  try {
    for (auto& [name, rec] : sequences_) {
      if (rec.cache == 0 || !InBlock(rec)) continue;
      SequenceTransaction transaction(user, type_);
      if (transaction.Status() != 0) return;
      table_->FieldByName("seq_name").SetString(name.c_str());
      if (!table_->FindRecByKey("seq_name")) continue;
      // Only a block that is still the last one reserved goes back.
      if (table_->FieldByName("seq_id").AsLong() != rec.limit) continue;
      table_->FieldByName("seq_id").SetLong(static_cast<int32_t>(rec.current));
      table_->ModRec(true);
      if (transaction.Commit() == 0) rec.limit = rec.current;
    }
  } catch (const QelExceptBase&) {
    // A stop gives back what it can.
  }
}

void SequenceCache::Follow(const void* record, uint32_t mode) {
  DbDesc copy = *systemDb_;
  RdmTable row(&copy, "sequencies");
  copy.SetRecordBuffer(record, "SEQUENCIES");
  const std::string name = ToUpperCopy(row.FieldByName("seq_name").AsString());
  switch (mode) {
    case 3: {
      SequenceRecord& rec = Find(name);
      rec = SequenceOf(row);
      break;
    }
    case 1:
      sequences_.emplace(name, SequenceOf(row));
      break;
    case 2:
      // The row is gone already: nothing to look up.
      sequences_.erase(name);
      break;
    default:
      break;
  }
}

}  // namespace qel
