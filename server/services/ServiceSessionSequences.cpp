// The sequence cache of a service session. A session hands out the values of
// a block it reserved by raising SEQ_ID; a new block is taken in a
// transaction that locks SEQUENCIES for writing and reads SEQ_ID again, so
// two processes serving one database never hand out one value twice.
// Arithmetic runs in 64 bits: a value outside the 32-bit range counts as
// run out (10061).
#include <cstdint>

#include "QelCliStl/tables/SystemDb.h"
#include "QelUtils/QelExceptBase.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"
#include "dictionary/ErrorCodes.h"
#include "include/qeldb.h"
#include "server/core/Server.h"
#include "server/engine/LockRequest.h"
#include "server/services/ServiceSession.h"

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
    status_ = SrvBeginTransaction(user, "SEQUENCE", sizeof lock, &lock);
    open_ = status_ == 0;
  }
  ~SequenceTransaction() {
    if (open_) SrvEndTransaction(user_, 0);
  }
  SequenceTransaction(const SequenceTransaction&) = delete;
  SequenceTransaction& operator=(const SequenceTransaction&) = delete;
  uint32_t Status() const { return status_; }
  uint32_t Commit() {
    open_ = false;
    return SrvEndTransaction(user_, 1);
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

SequenceRecord ServiceSession::SequenceOf(RdmTable& row) {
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

void ServiceSession::LoadSequences() {
  try {
    sequenceTable_ = std::make_unique<RdmTable>(&systemDb_, "Sequencies");
    sequenceTable_->DefineKey("seq_name");
    sequenceType_ = systemDb_.RecordTypeByName("Sequencies");
    sequenceTable_->FindList("", DbDesc::kBeforeFirst);
    while (sequenceTable_->FetchNext()) {
      sequences_.emplace(ToUpperCopy(sequenceTable_->FieldByName("seq_name").AsString()),
                         SequenceOf(*sequenceTable_));
    }
  } catch (const QelExceptBase&) {
    // What was cached stays; a sequence is read when first asked for.
  }
}

SequenceRecord& ServiceSession::LoadSequence(const std::string& name) {
  const std::string upper = ToUpperCopy(name);
  if (!sequenceTable_) throw DbDescError(SrvErrNotFound, QEL_LOCATION, StrVector(upper));
  sequenceTable_->FieldByName("seq_name").SetString(upper.c_str());
  auto cached = sequences_.find(upper);
  if (cached != sequences_.end()) return cached->second;
  if (!sequenceTable_->FindRecByKey("seq_name"))
    throw DbDescError(SrvErrNotFound, QEL_LOCATION, StrVector(upper));
  return sequences_.emplace(upper, SequenceOf(*sequenceTable_)).first->second;
}

int64_t ServiceSession::RenewSequence(const std::string& name, SequenceRecord& rec, bool restart) {
  SequenceTransaction transaction(internalUser_, sequenceType_);
  if (transaction.Status() != 0) {
    throw DbDescError(static_cast<int32_t>(transaction.Status()), QEL_LOCATION, StrVector(name));
  }
  sequenceTable_->FieldByName("seq_name").SetString(ToUpperCopy(name).c_str());
  if (!sequenceTable_->FindRecByKey("seq_name"))
    throw DbDescError(SrvErrNotFound, QEL_LOCATION, StrVector(name));
  // The row, read under the lock, holds the first value nobody reserved.
  const SequenceRecord stored = SequenceOf(*sequenceTable_);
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
  sequenceTable_->FieldByName("seq_id").SetLong(static_cast<int32_t>(limit));
  sequenceTable_->ModRec(true);
  // The block is this session's only once the row that reserves it is
  // committed.
  if (uint32_t status = transaction.Commit())
    throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector(name));
  rec.current = next;
  rec.limit = limit;
  return value;
}

int32_t ServiceSession::NextSequenceValue(const std::string& name) {
  SequenceRecord& rec = LoadSequence(name);
  int64_t value;
  if (rec.cache != 0 && InBlock(rec)) {
    value = rec.current;
    if (rec.maximum != 0 && value > rec.maximum) {
      if (!rec.cycling) RunOut(name);
      value = RenewSequence(name, rec, true);
    } else {
      rec.current = value + rec.step;
    }
  } else {
    value = RenewSequence(name, rec, false);
  }
  if (!FitsInt32(value)) RunOut(name);
  return static_cast<int32_t>(value);
}

void ServiceSession::FlushSequences() {
  if (systemDb_.GetDbNumber() == -1 || !sequenceTable_ || internalUser_ == kNoUserHandle) return;
  try {
    for (auto& [name, rec] : sequences_) {
      if (rec.cache == 0 || !InBlock(rec)) continue;
      SequenceTransaction transaction(internalUser_, sequenceType_);
      if (transaction.Status() != 0) return;
      sequenceTable_->FieldByName("seq_name").SetString(name.c_str());
      if (!sequenceTable_->FindRecByKey("seq_name")) continue;
      // Only a block that is still the last one reserved goes back.
      if (sequenceTable_->FieldByName("seq_id").AsLong() != rec.limit) continue;
      sequenceTable_->FieldByName("seq_id").SetLong(static_cast<int32_t>(rec.current));
      sequenceTable_->ModRec(true);
      if (transaction.Commit() == 0) rec.limit = rec.current;
    }
  } catch (const QelExceptBase&) {
    // A stop gives back what it can.
  }
}

}  // namespace qel
