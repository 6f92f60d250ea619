// Database::ReadScope, for the files of Database that read (records, keys,
// the check): reads in shared mode that the task holds no lock for (the
// server always locks first) take read locks for the one call, so that they
// never see a commit of another task half-applied.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <vector>

#include "storage/Database.h"
#include "storage/RdmStatus.h"

namespace qel::storage {

class Database::ReadScope {
 public:
  explicit ReadScope(Database* db) : db_(db) {}
  ~ReadScope() {
    for (uint32_t f : taken_) db_->SetFileLock(f, F_UNLCK, 0);
  }
  int File(uint32_t file) {
    if (db_->exclusive_ || file >= db_->file_locks_.size() || db_->file_locks_[file] != F_UNLCK)
      return kRdmOk;
    int st = db_->SetFileLock(file, F_RDLCK, db_->ctx_->lock_timeout_ms);
    if (db_->file_locks_[file] != F_UNLCK) taken_.push_back(file);
    return st;
  }
  // The data file of the current record.
  int Current() { return db_->current_ ? File(AddressFile(db_->current_)) : kRdmOk; }
  // The key file of key index and the data file of its record.
  int Key(int32_t index) {
    const SchemaKey& k = db_->schema_.keys[static_cast<size_t>(index)];
    int st = File(k.file);
    return st != kRdmOk ? st : File(db_->schema_.records[k.record].file);
  }

 private:
  Database* db_;
  std::vector<uint32_t> taken_;
};

}  // namespace qel::storage
