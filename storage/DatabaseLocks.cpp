// Database: the task's file locks in the lock table, the record-type locks
// over them, and the repair of a file whose writer stopped mid-commit.
#include <fcntl.h>

#include <algorithm>

#include "storage/Database.h"
#include "storage/JournalReplay.h"
#include "storage/RdmStatus.h"

namespace qel::storage {
namespace {

int ModeRank(char m) { return m == 'w' ? 2 : (m == 'r' ? 1 : 0); }
int LockRank(int t) { return t == F_WRLCK ? 2 : (t == F_RDLCK ? 1 : 0); }
int RankLock(int r) { return r == 2 ? F_WRLCK : (r == 1 ? F_RDLCK : F_UNLCK); }
LockTable::Mode TableMode(int t) {
  return t == F_WRLCK ? LockTable::kExclusive : (t == F_RDLCK ? LockTable::kShared : LockTable::kFree);
}

}  // namespace

LockTable::ReleaseWatch Database::WatchReleases() const {
  return table_ ? table_->WatchReleases() : LockTable::ReleaseWatch();
}

void Database::KeepLockPlace(bool keep) {
  if (table_) table_->KeepPlace(keep);
}

int Database::SetFileLock(uint32_t file, int type, uint32_t timeoutMs) {
  if (file_locks_[file] == type) return kRdmOk;
  LockTable::Grant grant;
  int st = table_->Lock(file, TableMode(type), type == F_UNLCK ? 0 : timeoutMs, &grant);
  if (st != kRdmOk) return st;
  bool fresh = file_locks_[file] == F_UNLCK;
  file_locks_[file] = type;
  if (fresh && type != F_UNLCK) {
    // Another process may have committed since this process last held the
    // file: its cache must not be used. The table says which counter the
    // file has reached; only when it does not know (a first lock after the
    // first open, or a writer stopped mid-commit) is the file itself read.
    SharedFile* sf = files_[file]->shared();
    if (!sf->exists()) sf->Open(false);
    if (grant.known) {
      sf->Validate(grant.counter);
      return kRdmOk;
    }
    uint32_t marker = 0;
    uint64_t counter = 0;
    if (!sf->ReadCommitState(&marker, &counter)) return kRdmIoError;
    if (marker != 0) {
      if ((st = RepairUnderLock(file, type, timeoutMs)) != kRdmOk) return st;
      if (!sf->ReadCommitState(&marker, &counter)) return kRdmIoError;
    }
    // A marker left after the repair (its journal unreadable) stays unknown.
    if (marker == 0) table_->SetCounter(file, counter);
    sf->Validate(counter);
  }
  return kRdmOk;
}

// A writer stopped between setting the file's commit marker and clearing it:
// it died, or an I/O failure put it into the error state. The file is taken
// exclusively (the lock just granted is let go first, so that two tasks that
// both saw the marker do not wait for each other), repaired unless another
// task did it meanwhile, and then held in the mode asked for.
int Database::RepairUnderLock(uint32_t file, int type, uint32_t timeoutMs) {
  LockTable::Grant grant;
  if (type != F_WRLCK) table_->Lock(file, LockTable::kFree, 0, &grant);
  file_locks_[file] = F_UNLCK;
  int st = table_->Lock(file, LockTable::kExclusive, timeoutMs, &grant);
  if (st != kRdmOk) return st;
  file_locks_[file] = F_WRLCK;
  SharedFile* sf = files_[file]->shared();
  uint32_t marker = 0;
  uint64_t counter = 0;
  if (!sf->ReadCommitState(&marker, &counter)) return kRdmIoError;
  if (marker != 0) {
    bool replayed = false;
    if (JournalReplay::Load(JournalDirs()).RepairFile(canonical_[file], sf, &replayed) != kRdmOk)
      return kRdmIoError;
    ++ctx_->stats.recoveries;
    ctx_->repaired = true;
  }
  if (type != F_WRLCK) {
    table_->Lock(file, TableMode(type), 0, &grant);  // a downgrade is granted at once
    file_locks_[file] = type;
  }
  return kRdmOk;
}

// Brings the file locks in line with the wanted record-type modes: each file
// gets the strongest mode of the types stored in it. All or nothing.
int Database::ApplyTypeLocks(const std::vector<char>& wanted, uint32_t timeoutMs) {
  std::vector<int>& target = lock_targets_;
  target.assign(files_.size(), 0);
  for (size_t r = 0; r < wanted.size(); ++r)
    for (uint16_t f : schema_.records[r].files) target[f] = std::max(target[f], ModeRank(wanted[r]));
  std::vector<int>& before = locks_before_;
  before = file_locks_;
  for (size_t f = 0; f < files_.size(); ++f) {
    if (LockRank(before[f]) >= target[f]) continue;
    int st = SetFileLock(static_cast<uint32_t>(f), RankLock(target[f]), timeoutMs);
    if (st != kRdmOk) {
      for (size_t g = 0; g <= f; ++g)
        if (file_locks_[g] != before[g]) {
          LockTable::Grant grant;
          table_->Lock(static_cast<uint32_t>(g), TableMode(before[g]), 0, &grant);
          file_locks_[g] = before[g];
        }
      return st;
    }
  }
  for (size_t f = 0; f < files_.size(); ++f)
    if (LockRank(before[f]) > target[f]) SetFileLock(static_cast<uint32_t>(f), RankLock(target[f]), 0);
  type_locks_ = wanted;
  return kRdmOk;
}

int Database::LockRecType(int32_t rt, char mode, uint32_t timeoutMs) {
  if (mode != 'r' && mode != 'w') return kRdmBadLockMode;
  if (!schema_.Record(rt)) return kRdmBadRecordType;
  if (error_) return kRdmIoError;
  if (exclusive_) return kRdmOk;
  size_t r = static_cast<size_t>(rt - 10000);
  if (ModeRank(type_locks_[r]) >= ModeRank(mode)) return kRdmOk;
  ++ctx_->stats.lock_requests;
  wanted_locks_ = type_locks_;
  wanted_locks_[r] = mode;
  int st = ApplyTypeLocks(wanted_locks_, timeoutMs);
  if (st == kRdmLockTimeout && timeoutMs > 0) ++ctx_->stats.lock_timeouts;
  return st;
}

int Database::FreeRecType(int32_t rt) {
  if (!schema_.Record(rt)) return kRdmBadRecordType;
  if (exclusive_ || ctx_->in_transaction) return kRdmOk;  // transaction locks last until its end
  wanted_locks_ = type_locks_;
  wanted_locks_[static_cast<size_t>(rt - 10000)] = 'f';
  return ApplyTypeLocks(wanted_locks_, 0);
}

int Database::FreeAllLocks() {
  if (exclusive_ || !table_) return kRdmOk;
  wanted_locks_.assign(type_locks_.size(), 'f');
  return ApplyTypeLocks(wanted_locks_, 0);
}

int Database::LockState(int32_t rt, char* state) {
  if (!schema_.Record(rt)) return kRdmBadRecordType;
  *state = exclusive_ ? 'w' : type_locks_[static_cast<size_t>(rt - 10000)];
  return kRdmOk;
}

bool Database::HoldsLocks() const {
  for (char c : type_locks_)
    if (c != 'f') return true;
  return false;
}

int Database::CanWrite(int32_t rt) {
  if (error_) return kRdmIoError;
  if (exclusive_) return kRdmOk;
  if (!ctx_->in_transaction || type_locks_[static_cast<size_t>(rt - 10000)] != 'w') return kRdmNotLocked;
  return kRdmOk;
}

}  // namespace qel::storage
