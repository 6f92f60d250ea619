// Database: open and close, and the recovery of a database that its first
// opener finds left by dead tasks.
#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

#include "platform/PathName.h"
#include "storage/Database.h"
#include "storage/FileCheck.h"
#include "storage/FileHeader.h"
#include "storage/JournalReplay.h"
#include "storage/RdmStatus.h"

namespace qel::storage {

int Database::Open(TaskContext* ctx, const std::string& name, bool exclusive, std::unique_ptr<Database>* out,
                   std::string* why) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::unique_ptr<Database> db(new Database(ctx, upper, exclusive));
  std::string dbd = PathName::FromStored(ctx->dict_path + name + ".dbd");
  if (db->dict_.LoadFile(dbd.c_str(), upper.c_str(), -1) != 0) return kRdmBadDictionary;
  int st = db->schema_.Load(db->dict_);
  if (st != kRdmOk) return st;
  db->collation_ = CharTable(PathName::FromStored(ctx->data_path));
  char real[PATH_MAX];
  std::string dataDir = ctx->data_path.empty() ? "./" : ctx->data_path;
  db->data_dir_ = PathName::WithSeparator(::realpath(dataDir.c_str(), real) ? std::string(real) : dataDir);
  for (const SchemaFile& sf : db->schema_.files) {
    // The file table is stored input: its names stay inside the data folder.
    std::optional<std::string> local = PathName::ResolveInside(dataDir, sf.name);
    if (!local || local->back() == '/') {
      if (why) *why = "the file name " + sf.name + " leaves the data folder";
      return kRdmBadDictionary;
    }
    if (ctx->data_path.empty()) local = local->substr(2);  // as "name", not "./name"
    // Two entries naming one file would give it two shapes at once.
    if (std::find(db->paths_.begin(), db->paths_.end(), *local) != db->paths_.end()) {
      if (why) *why = "the file " + sf.name + " is named twice";
      return kRdmBadDictionary;
    }
    db->paths_.push_back(*local);
    db->canonical_.push_back(db->data_dir_ + local->substr(std::min(local->size(), ctx->data_path.size())));
  }
  if (!exclusive && db->paths_.size() > LockTable::kMaxFiles) {
    if (why) *why = "more than " + std::to_string(LockTable::kMaxFiles) + " files";
    return kRdmBadDictionary;
  }
  if ((st = db->OpenLocks()) != kRdmOk) return st;
  ctx->spill.set_dir(db->JournalDirs().front());
  if ((st = db->OpenFiles(why)) != kRdmOk) return st;
  *out = std::move(db);
  return kRdmOk;
}

int Database::OpenLocks() {
  lock_file_ = LockFile::Open(PathName::FromStored(ctx_->data_path) + name_ + ".lck");
  if (!lock_file_) return kRdmIoError;
  int st = lock_file_->Lock(LockFile::kGateByte, F_WRLCK, ctx_->lock_timeout_ms);
  if (st != kRdmOk) return kRdmOpenRefused;
  bool alone = lock_file_->Lock(LockFile::kOpenByte, F_WRLCK, 0) == kRdmOk;
  if (alone) {
    st = Recover();
    if (st == kRdmOk && !exclusive_) st = lock_file_->Lock(LockFile::kOpenByte, F_RDLCK, 0);
  } else {
    st = exclusive_ ? kRdmOpenRefused : lock_file_->Lock(LockFile::kOpenByte, F_RDLCK, 0);
    if (st == kRdmLockTimeout) st = kRdmOpenRefused;
  }
  // Under the gate: the first opener forgets the table before anyone joins.
  if (st == kRdmOk && !exclusive_) st = LockTable::Open(data_dir_, name_, alone, &table_);
  lock_file_->Lock(LockFile::kGateByte, F_UNLCK, 0);
  return st;
}

int Database::OpenFiles(std::string* why) {
  const size_t nf = schema_.files.size();
  std::vector<uint32_t> maxData(nf, 0), maxKey(nf, 0);
  for (const SchemaRecord& r : schema_.records) maxData[r.file] = std::max(maxData[r.file], r.data_length);
  for (const SchemaKey& k : schema_.keys) maxKey[k.file] = std::max(maxKey[k.file], k.length);
  files_.resize(nf);
  data_.resize(nf);
  file_locks_.assign(nf, F_UNLCK);
  type_locks_.assign(schema_.records.size(), 'f');
  std::vector<bool> damagedKeys(nf, false);
  for (size_t i = 0; i < nf; ++i) {
    const SchemaFile& sf = schema_.files[i];
    auto shared = SharedFileRegistry::Get(paths_[i]);
    shared->Open(false);
    FileCheck::Expect expect;
    expect.kind = sf.kind;
    expect.page_size = sf.kind == 'd' ? kDefaultPageSize : KeyFilePageSize(maxKey[i]);
    expect.min_slot_size = DataSlotSize(maxData[i]);
    uint32_t slotSize = expect.min_slot_size;
    FileCheck::Verdict verdict;
    if (!FileCheck::Inspect(shared->file(), expect, &verdict, &slotSize)) return kRdmIoError;
    if (verdict == FileCheck::Verdict::kDamaged) {
      // Keys can be rebuilt from the data; lost data cannot be made up.
      if (why)
        *why = "the " + std::string(sf.kind == 'd' ? "data" : "key") + " file " + sf.name + " is damaged";
      if (sf.kind == 'd') return kRdmBadFile;
      damagedKeys[i] = true;
    }
    if (shared->page_size() != expect.page_size) shared->set_page_size(expect.page_size);
    if (exclusive_) {
      uint64_t counter;
      if (!shared->ReadDiskU64(kOffCounter, &counter)) return kRdmIoError;
      shared->Validate(counter);
    }
    files_[i] = std::make_unique<TaskFile>(std::move(shared), sf.kind, &ctx_->spill);
    if (sf.kind == 'd') data_[i] = std::make_unique<DataFile>(files_[i].get(), slotSize);
  }
  for (const SchemaKey& k : schema_.keys) {
    orders_.push_back(std::make_unique<KeyOrder>(dict_, k.field, &collation_));
    trees_.push_back(
        std::make_unique<BTree>(files_[k.file].get(), k.key_number, k.length, orders_.back().get()));
    if (damagedKeys[k.file]) trees_.back()->set_damaged(true);
  }
  cursors_.resize(schema_.keys.size());
  return kRdmOk;
}

Database::~Database() { Close(); }

int Database::Close(bool waitForLocks) {
  if (!lock_file_) return kRdmOk;
  // A failed open leaves files it never reached.
  for (auto& f : files_)
    if (f) f->Discard();
  int st = error_ || files_.empty() ? (error_ ? kRdmIoError : kRdmOk) : SyncFiles(waitForLocks);
  if (st == kRdmOk && !unsynced_files_.empty()) st = kRdmLockTimeout;  // the journal keeps them
  files_.clear();
  data_.clear();
  if (table_) {
    // The last task to close takes the table's name away, under the gate
    // (openers map the table under it). The gate is waited for: a closer
    // that gave up when an opener held it would leave the table behind
    // when both end. The open mode goes before the gate, so that an opener
    // let in next never finds it held exclusively by a task that is leaving.
    if (lock_file_->Lock(LockFile::kGateByte, F_WRLCK, ctx_->lock_timeout_ms) == kRdmOk) {
      if (lock_file_->Lock(LockFile::kOpenByte, F_WRLCK, 0) == kRdmOk) table_->RemoveName();
      lock_file_->Lock(LockFile::kOpenByte, F_UNLCK, 0);
      lock_file_->Lock(LockFile::kGateByte, F_UNLCK, 0);
    }
    table_.reset();
  }
  // Closing the description drops every lock it held, unless a child forked
  // meanwhile shares it: the open mode goes by hand.
  lock_file_->Lock(LockFile::kOpenByte, F_UNLCK, 0);
  lock_file_.reset();
  return st;
}

std::vector<std::string> Database::JournalDirs() const {
  std::vector<std::string> dirs = {ctx_->JournalDir(), ctx_->data_path + "TRLOG/", ctx_->data_path};
  for (std::string& d : dirs) d = PathName::FromStored(d.empty() ? "./" : d);
  return dirs;
}

// Brings every file of the database to its newest commit and deletes the
// journals nothing needs any more. Runs while no other task has the database
// open (open byte held exclusively).
int Database::Recover() {
  JournalReplay replay = JournalReplay::Load(JournalDirs());
  for (size_t i = 0; i < schema_.files.size(); ++i) {
    auto shared = SharedFileRegistry::Get(paths_[i]);
    bool replayed = false;
    if (replay.RepairFile(canonical_[i], shared.get(), &replayed) != kRdmOk) return kRdmIoError;
    if (replayed) ++ctx_->stats.recoveries;
  }
  replay.RemoveSettled();
  return kRdmOk;
}

}  // namespace qel::storage
