#include "storage/Database.h"

#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>

#include "platform/PathName.h"
#include "storage/Bytes.h"
#include "storage/FileCheck.h"
#include "storage/FileHeader.h"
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

bool HasMagic(const uint8_t* p0) { return std::memcmp(p0, kFileMagic, 8) == 0; }

// The server's stamp that the data files of a database carry: that of the
// first existing data file other than `skip`, else 0. A data file made
// later takes it, so that the server's check of its start stamps finds
// every file of the database matching.
uint32_t DatabaseStamp(const std::vector<std::unique_ptr<TaskFile>>& files, size_t skip) {
  for (size_t j = 0; j < files.size(); ++j) {
    if (j == skip) continue;
    SharedFile* sf = files[j]->shared();
    uint8_t header[16];
    size_t got = 0;
    if (!sf->Open(false) || !sf->file()->ReadAt(0, header, sizeof header, &got) || got != sizeof header)
      continue;
    if (!HasMagic(header) || header[kOffKind] != 'd') continue;
    return Get32(header + kOffExternalStamp);
  }
  return 0;
}

// The commit counter a file starts from when it is created or emptied: above
// what it had, and above the counters of any older file of the same name
// (the clock in microseconds passes any rate of commits), so that a journal
// record of a file deleted and created again never replays onto the new one.
uint64_t FirstCounter(uint64_t previous) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  uint64_t us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
  return std::max(previous + 1, us);
}

}  // namespace

// ---------------------------------------------------------------- open/close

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

// ------------------------------------------------------------------ recovery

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

// ---------------------------------------------------------------- commit

// The byte ranges of page [from, to) in which after differs from before, as
// journal spans at the page's file offset. Ranges closer than an extent's
// own header are joined.
void Database::AddChangedSpans(uint64_t pageAt, const uint8_t* before, const uint8_t* after, uint32_t from,
                               uint32_t to, std::vector<JournalSpan>* spans) {
  constexpr uint32_t kJoin = 16;
  uint32_t i = from;
  while (i < to) {
    while (i < to && before[i] == after[i]) ++i;
    if (i == to) break;
    uint32_t start = i, end = i;
    for (uint32_t same = 0; i < to && same <= kJoin; ++i) {
      if (before[i] != after[i]) {
        same = 0;
        end = i + 1;
      } else {
        ++same;
      }
    }
    spans->push_back({pageAt + start, after + start, end - start});
    i = end;
  }
}

// Durability rules of a commit, in the order they are kept (Task::Commit
// runs the steps for every database of the transaction):
//  1. Every file to change gets its commit marker before the journal record
//     is written, so a task that later gets the file's lock can tell that
//     its writer stopped anywhere before the marker was cleared (rule 3).
//  2. The journal record (the changed bytes of every changed page of every
//     database, and the commit counter each changed file reaches) is synced
//     before any byte of a data or key file changes. The transaction is
//     committed once that sync returns. Changed bytes are enough: recovery
//     replays every commit above a file's synced counter in counter order,
//     and each commit's bytes are taken against the one before it.
//  3. Then the pages are written, each file's counter raised, its marker
//     cleared. Files are not synced at commit: the journal holds what a power
//     loss could take. SyncFiles syncs the files, raises their synced
//     counter, syncs again; only after that may the journal forget them.
//  4. All of it runs under the exclusive lock of every file it changes, so
//     the commit counters of one file order all its commits.
int Database::PrepareCommit(JournalRecordBuilder* rec) {
  if (error_) return kRdmIoError;
  step_ = CommitStep::kPrepared;
  prepared_.assign(files_.size(), Prepared{});
  const uint8_t one[4] = {1, 0, 0, 0};
  for (size_t i = 0; i < files_.size(); ++i) {
    TaskFile* tf = files_[i].get();
    if (!tf->dirty()) continue;
    assert(exclusive_ || file_locks_[i] == F_WRLCK);  // rule 4
    SharedFile* sf = tf->shared();
    uint64_t counter = 0, size = 0;
    PageRef committed;
    if (!sf->Open(true) || !sf->ReadDiskU64(kOffCounter, &counter) || !sf->file()->Size(&size) ||
        !sf->Read(0, &committed))
      return Fail(kRdmIoError);
    if (table_) table_->ForgetCounter(static_cast<uint32_t>(i));  // rule 1: before the marker
    if (!sf->file()->WriteAt(kOffCommitMarker, one, 4)) return Fail(kRdmIoError);  // rule 1
    Prepared& prep = prepared_[i];
    prep.fresh = size < 16;
    prep.has_magic = HasMagic(committed->data());
    prep.target = prep.fresh ? FirstCounter(counter) : counter + 1;
    const bool fresh = prep.fresh;
    // The spans point into the pages held; a file's entry goes out once
    // they pass the spill's chunk, so that a large transaction is never in
    // memory whole (a file may have several entries: their pages differ).
    std::vector<JournalSpan>& spans = journal_spans_;
    std::vector<PagePtr>& held = journal_pages_;
    spans.clear();
    held.clear();
    uint64_t bytes = 0;
    auto add = [&](uint64_t offset, const uint8_t* b, uint32_t len) {
      spans.push_back({offset, b, len});
      bytes += len;
    };
    auto flush = [&] {
      rec->AddFile(canonical_[i], prep.target, static_cast<uint32_t>(spans.size()));
      for (const JournalSpan& x : spans) rec->AddExtent(x.offset, x.bytes, x.length);
      spans.clear();
      held.clear();
      bytes = 0;
    };
    uint8_t cb[8];
    Put64(cb, prep.target);
    add(kOffCounter, cb, 8);
    for (uint32_t pgno : tf->ChangedPages()) {
      // Page 0 stays in memory: it is changed here and written last.
      PagePtr page = tf->ChangedPage(pgno, pgno == 0);
      if (!page) return Fail(kRdmIoError);
      uint8_t* d = page->data();
      const uint64_t at = static_cast<uint64_t>(pgno) * page->size();
      held.push_back(page);
      if (pgno == 0) Put64(d + kOffCounter, prep.target);
      if (pgno == 0 && fresh) {
        // A new file: the whole header; a data file carries its
        // database's stamp, a key file none.
        std::memset(d + kOffExternalStamp, 0, 4 + 4 + 4);
        if (d[kOffKind] == 'd') Put32(d + kOffExternalStamp, DatabaseStamp(files_, i));
        Put64(d + kOffSyncedCounter, 0);
        add(0, d, page->size());
      } else {
        const uint32_t from = pgno == 0 ? kOffBody : 0;
        if (pgno == 0) add(0, d, 12);  // never the bytes 12..15
        if (at + page->size() > size) {
          // A page the file does not hold whole yet goes whole, so that a
          // replay leaves the file as long as the commit made it.
          add(at + from, d + from, page->size() - from);
        } else {
          PageRef before;
          if (!sf->Read(pgno, &before)) return Fail(kRdmIoError);
          const size_t first = spans.size();
          AddChangedSpans(at, before->data(), d, from, page->size(), &spans);
          for (size_t k = first; k < spans.size(); ++k) bytes += spans[k].length;
        }
      }
      if (bytes >= ctx_->spill.chunk()) flush();
    }
    if (!spans.empty()) flush();
  }
  return kRdmOk;
}

void Database::Journaled() {
  assert(step_ == CommitStep::kPrepared);
  step_ = CommitStep::kJournaled;
}

int Database::ApplyCommit() {
  if (error_) return kRdmIoError;
  assert(step_ == CommitStep::kJournaled);  // rule 2
  step_ = CommitStep::kNone;
  for (size_t i = 0; i < files_.size(); ++i) {
    TaskFile* tf = files_[i].get();
    if (!tf->dirty()) continue;
    SharedFile* sf = tf->shared();
    StorageFile* f = sf->file();
    const Prepared& prep = prepared_[i];
    const std::vector<uint32_t> pgnos = tf->ChangedPages();
    PagePtr header;
    for (uint32_t pgno : pgnos) {
      PagePtr page = tf->ChangedPage(pgno, pgno == 0);
      if (!page) return Fail(kRdmIoError);
      bool ok = true;
      if (pgno == 0) {
        header = page;
        // A new file's first page carries a clear marker: it goes last.
        if (!prep.fresh) ok = f->WriteAt(kOffBody, page->data() + kOffBody, page->size() - kOffBody);
        if (!prep.fresh && !prep.has_magic) ok = ok && f->WriteAt(0, page->data(), 12);
      } else {
        ok = f->WriteAt(static_cast<uint64_t>(pgno) * page->size(), page->data(), page->size());
      }
      if (!ok) return Fail(kRdmIoError);
    }
    if (prep.fresh && header && !f->WriteAt(0, header->data(), header->size())) return Fail(kRdmIoError);
    // Marker cleared, bytes 20..23 zero, the new counter: one write, last.
    uint8_t tail[16] = {};
    Put64(tail + (kOffCounter - kOffCommitMarker), prep.target);
    if (!f->WriteAt(kOffCommitMarker, tail, sizeof tail)) return Fail(kRdmIoError);
    if (table_) table_->SetCounter(static_cast<uint32_t>(i), prep.target);
    // Pages in memory go to the shared cache; those in the spill file are
    // read from the file when next wanted.
    for (uint32_t pgno : pgnos) {
      if (tf->resident(pgno))
        sf->Publish(pgno, tf->ChangedPage(pgno, true));
      else
        sf->Forget(pgno);
    }
    sf->SetCounter(prep.target);
    tf->ClearAfterCommit();
    unsynced_files_.insert(static_cast<uint16_t>(i));
  }
  return kRdmOk;
}

void Database::Abort() {
  step_ = CommitStep::kNone;
  for (auto& f : files_) f->Discard();
  ++ctx_->stats.aborts;
}

bool Database::dirty() const {
  for (const auto& f : files_)
    if (f->dirty()) return true;
  return false;
}

int Database::Fail(int st) {
  error_ = true;
  step_ = CommitStep::kNone;
  for (auto& f : files_) {
    f->Discard();
    f->shared()->DropCache();
  }
  return st;
}

// Rule 3 of the commit: sync, raise the synced counter, sync. Each file is
// held at least shared meanwhile, so no commit is half-written when its
// counter is read.
int Database::SyncFiles(bool wait) {
  if (error_) return kRdmIoError;
  if (unsynced_files_.empty()) return kRdmOk;
  std::vector<SharedFile*> touched;
  for (uint16_t i : unsynced_files_) touched.push_back(files_[i]->shared());
  if (!SyncNewNames(touched)) return Fail(kRdmIoError);
  for (auto it = unsynced_files_.begin(); it != unsynced_files_.end();) {
    int st = SyncFile(*it, wait ? ctx_->lock_timeout_ms : 0, false);
    if (st == kRdmLockTimeout) return wait ? st : kRdmOk;  // the journal keeps the file's commits
    if (st != kRdmOk) return st;
    it = unsynced_files_.erase(it);
  }
  ++ctx_->stats.checkpoints;
  return kRdmOk;
}

int Database::SyncFile(uint32_t i, uint32_t timeoutMs, bool onlyBehind) {
  SharedFile* sf = files_[i]->shared();
  if (onlyBehind && !sf->exists()) return kRdmOk;
  bool temporary = !exclusive_ && file_locks_[i] == F_UNLCK;
  if (temporary) {
    int st = SetFileLock(i, F_RDLCK, timeoutMs);
    if (st != kRdmOk) return st;
  }
  uint64_t counter = 0, synced = 0;
  uint32_t marker = 0;
  bool ok =
      sf->file() && sf->ReadCommitState(&marker, &counter) && sf->ReadDiskU64(kOffSyncedCounter, &synced);
  // Behind files whose writer stopped mid-commit wait for their repair.
  bool sync = ok && (!onlyBehind || (marker == 0 && counter > synced));
  if (sync) ok = sf->file()->Sync();
  if (sync && ok && counter > synced) {
    uint8_t b[8];
    Put64(b, counter);
    ok = sf->file()->WriteAt(kOffSyncedCounter, b, 8) && sf->file()->Sync();
  }
  if (temporary) SetFileLock(i, F_UNLCK, 0);
  return ok ? kRdmOk : Fail(kRdmIoError);
}

void Database::SyncBehindFiles() {
  if (error_) return;
  for (uint32_t i = 0; i < files_.size(); ++i)
    if (SyncFile(i, 0, true) != kRdmOk) return;
}

// ---------------------------------------------------------------- locks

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

// ---------------------------------------------------------------- records

int Database::LiveRecord(uint32_t addr, SlotInfo* info, DataFile** df) {
  uint32_t file = AddressFile(addr), slot = AddressSlot(addr);
  if (slot == 0 || file >= data_.size() || !data_[file]) return kRdmNotFound;
  *df = data_[file].get();
  int st = SlotState(file, slot, info);
  if (st != kRdmOk) return st;
  if (info->state != kSlotLive) return kRdmNotFound;
  const SchemaRecord* rec = schema_.Record(10000 + info->type);
  return rec && rec->file == file ? kRdmOk : kRdmBadFile;
}

int Database::CurrentRecord(SlotInfo* info, DataFile** df, std::vector<uint8_t>* data) {
  if (error_) return kRdmIoError;
  if (current_ == 0) return kRdmNoCurrent;
  int st = LiveRecord(current_, info, df);
  if (st != kRdmOk || !data) return st;
  const SchemaRecord* rec = schema_.Record(10000 + info->type);
  data->resize(rec->data_length);
  ++ctx_->stats.record_reads;
  return (*df)->ReadData(AddressSlot(current_), 0, data->data(), rec->data_length);
}

int Database::EnsureHeader(uint32_t file) {
  TaskFile* tf = files_[file].get();
  PageRef p0;
  if (!tf->Get(0, &p0)) return Fail(kRdmIoError);
  if (HasMagic(p0->data())) return kRdmOk;
  // Only a file that holds nothing yet is given a header: one whose header
  // was lost keeps what it has and is reported.
  FileCheck::Expect expect;
  expect.kind = tf->kind();
  expect.page_size = tf->page_size();
  expect.min_slot_size = tf->kind() == 'd' ? data_[file]->slot_size() : 0;
  FileCheck::Verdict verdict;
  if (!FileCheck::Inspect(tf->shared()->file(), expect, &verdict)) return Fail(kRdmIoError);
  if (verdict != FileCheck::Verdict::kNew) return kRdmBadFile;
  uint8_t* d = tf->GetMutable(0);
  if (!d) return Fail(kRdmIoError);
  std::memset(d, 0, tf->page_size());
  std::memcpy(d, kFileMagic, 8);
  Put16(d + 8, kFormatVersion);
  d[kOffKind] = static_cast<uint8_t>(tf->kind());
  if (tf->kind() == 'd')
    InitDataFileBody(d, tf->page_size(), data_[file]->slot_size());
  else
    InitKeyFileBody(d, tf->page_size());
  return kRdmOk;
}

// Reads in shared mode that the task holds no lock for (the server always
// locks first) take read locks for the one call, so that they never see a
// commit of another task half-applied.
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

uint8_t* Database::KeyBuffer(int which, uint32_t len) {
  key_buffers_[which].resize(len);
  return key_buffers_[which].data();
}

int Database::GetCurrentAddr(uint32_t* addr) {
  if (current_ == 0) return kRdmNoCurrent;
  *addr = current_;
  return kRdmOk;
}

int Database::SetCurrentAddr(uint32_t addr) {
  uint32_t file = AddressFile(addr);
  if (AddressSlot(addr) == 0 || file >= data_.size() || !data_[file]) return kRdmNotFound;
  current_ = addr;
  return kRdmOk;
}

int Database::GetCurrentType(int32_t* rt) {
  ReadScope scope(this);
  if (int locked = scope.Current()) return locked;
  SlotInfo info;
  DataFile* df;
  int st = CurrentRecord(&info, &df, nullptr);
  if (st != kRdmOk) return st;
  *rt = 10000 + info.type;
  return kRdmOk;
}

int Database::AlignCurrent() {
  ReadScope scope(this);
  if (int locked = scope.Current()) return locked;
  SlotInfo info;
  DataFile* df;
  std::vector<uint8_t> data;
  int st = CurrentRecord(&info, &df, &data);
  if (st != kRdmOk) return st == kRdmNoCurrent ? kRdmNotFound : st;
  for (uint16_t k : schema_.records[info.type].keys) {
    KeyCursor& c = cursors_[k];
    c.state = KeyCursor::kOn;
    c.key.resize(schema_.keys[k].length);
    orders_[k]->Extract(data.data(), c.key.data());
    c.addr = current_;
    c.hint = {};
  }
  return kRdmOk;
}

int Database::ReadCurrentData(void* buf, uint32_t capacity, int32_t expectedType) {
  ReadScope scope(this);
  if (int locked = scope.Current()) return locked;
  SlotInfo info;
  DataFile* df;
  int st = CurrentRecord(&info, &df, nullptr);
  if (st != kRdmOk) return st;
  if (expectedType != 0 && expectedType != 10000 + info.type) return kRdmBadRecordType;
  uint32_t len = schema_.records[info.type].data_length;
  if (!buf || capacity < len) return kRdmBadArgument;
  ++ctx_->stats.record_reads;
  return df->ReadData(AddressSlot(current_), 0, buf, len);
}

int Database::ReadCurrentField(int32_t field, void* buf, uint32_t capacity) {
  const SchemaField* f = schema_.Field(field);
  if (!f) return kRdmBadField;
  ReadScope scope(this);
  if (int locked = scope.Current()) return locked;
  SlotInfo info;
  DataFile* df;
  int st = CurrentRecord(&info, &df, nullptr);
  if (st != kRdmOk) return st;
  if (field / 1000 != info.type) return kRdmBadRecordType;
  if (!buf || capacity < f->length || f->type == 'k') return kRdmBadArgument;
  return df->ReadData(AddressSlot(current_), f->buffer_offset, buf, f->length);
}

int Database::CheckUnique(const SchemaRecord& rec, const uint8_t* oldData, const uint8_t* newData) {
  for (uint16_t k : rec.keys) {
    const SchemaKey& key = schema_.keys[k];
    if (!key.unique) continue;
    uint8_t* nk = KeyBuffer(0, key.length);
    orders_[k]->Extract(newData, nk);
    if (oldData) {
      uint8_t* ok = KeyBuffer(1, key.length);
      orders_[k]->Extract(oldData, ok);
      if (orders_[k]->Compare(ok, nk) == 0) continue;
    }
    if (int st = EnsureHeader(key.file)) return st;
    bool found;
    int st = trees_[k]->ContainsKey(nk, &found);
    if (st != kRdmOk) return Fail(st);
    if (found) return kRdmDuplicate;
  }
  return kRdmOk;
}

int Database::FillNew(int32_t rt, const void* data) {
  const SchemaRecord* rec = schema_.Record(rt);
  if (!rec) return kRdmBadRecordType;
  if (!data) return kRdmBadArgument;
  int st = CanWrite(rt);
  if (st != kRdmOk) return st;
  const auto* d = static_cast<const uint8_t*>(data);
  if ((st = EnsureHeader(rec->file)) != kRdmOk) return st;
  if ((st = CheckUnique(*rec, nullptr, d)) != kRdmOk) return st;
  DataFile* df = data_[rec->file].get();
  uint32_t stamp = 0, slot;
  if (rec->timestamped && (st = df->NextStamp(&stamp)) != kRdmOk) return Fail(st);
  if ((st = df->Allocate(static_cast<uint16_t>(rt - 10000), stamp, d, rec->data_length, &slot)) != kRdmOk)
    return st == kRdmTooLarge ? st : Fail(st);
  uint32_t addr = MakeAddress(rec->file, slot);
  for (uint16_t k : rec->keys) {
    uint8_t* kv = KeyBuffer(0, schema_.keys[k].length);
    orders_[k]->Extract(d, kv);
    if ((st = EnsureHeader(schema_.keys[k].file)) != kRdmOk) return st;
    if ((st = trees_[k]->Insert(kv, addr, false)) != kRdmOk) return Fail(st);
  }
  current_ = addr;
  ++ctx_->stats.record_writes;
  return kRdmOk;
}

int Database::UpdateRecord(uint32_t addr, int32_t rt, const std::vector<uint8_t>& oldData,
                           const uint8_t* newData) {
  const SchemaRecord& rec = schema_.records[static_cast<size_t>(rt - 10000)];
  int st = CanWrite(rt);
  if (st != kRdmOk) return st;
  if ((st = CheckUnique(rec, oldData.data(), newData)) != kRdmOk) return st;
  for (uint16_t k : rec.keys) {
    std::vector<uint8_t> ok(schema_.keys[k].length), nk(schema_.keys[k].length);
    orders_[k]->Extract(oldData.data(), ok.data());
    orders_[k]->Extract(newData, nk.data());
    if (orders_[k]->Compare(ok.data(), nk.data()) == 0 && ok == nk) continue;
    st = trees_[k]->Erase(ok.data(), addr);
    if (st != kRdmOk && st != kRdmNotFound) return Fail(st);
    if ((st = EnsureHeader(schema_.keys[k].file)) != kRdmOk) return st;
    if ((st = trees_[k]->Insert(nk.data(), addr, false)) != kRdmOk) return Fail(st);
  }
  DataFile* df = data_[rec.file].get();
  if ((st = df->WriteData(AddressSlot(addr), 0, newData, rec.data_length)) != kRdmOk) return Fail(st);
  if (rec.timestamped) {
    uint32_t stamp;
    if ((st = df->NextStamp(&stamp)) != kRdmOk || (st = df->SetStamp(AddressSlot(addr), stamp)) != kRdmOk)
      return Fail(st);
  }
  ++ctx_->stats.record_writes;
  return kRdmOk;
}

int Database::WriteRecord(const void* data) {
  if (!data) return kRdmBadArgument;
  SlotInfo info;
  DataFile* df;
  std::vector<uint8_t> old;
  int st = CurrentRecord(&info, &df, &old);
  if (st != kRdmOk) return st;
  return UpdateRecord(current_, 10000 + info.type, old, static_cast<const uint8_t*>(data));
}

int Database::WriteCurrentField(int32_t field, const void* buf) {
  const SchemaField* f = schema_.Field(field);
  if (!f) return kRdmBadField;
  if (!buf || f->type == 'k') return kRdmBadArgument;
  SlotInfo info;
  DataFile* df;
  std::vector<uint8_t> old;
  int st = CurrentRecord(&info, &df, &old);
  if (st != kRdmOk) return st;
  if (field / 1000 != info.type) return kRdmBadRecordType;
  std::vector<uint8_t> changed = old;
  std::memcpy(changed.data() + f->buffer_offset, buf, f->length);
  return UpdateRecord(current_, 10000 + info.type, old, changed.data());
}

int Database::DeleteRecord() {
  SlotInfo info;
  DataFile* df;
  std::vector<uint8_t> old;
  int st = CurrentRecord(&info, &df, &old);
  if (st != kRdmOk) return st == kRdmNoCurrent ? kRdmNotFound : st;
  int32_t rt = 10000 + info.type;
  if ((st = CanWrite(rt)) != kRdmOk) return st;
  for (uint16_t k : schema_.records[info.type].keys) {
    uint8_t* kv = KeyBuffer(0, schema_.keys[k].length);
    orders_[k]->Extract(old.data(), kv);
    st = trees_[k]->Erase(kv, current_);
    if (st != kRdmOk && st != kRdmNotFound) return Fail(st);
  }
  if ((st = df->Free(AddressSlot(current_))) != kRdmOk) return Fail(st);
  ++ctx_->stats.record_writes;
  return kRdmOk;
}

// ---------------------------------------------------------------- stamps

int Database::GetStamp(uint32_t* stamp) {
  ReadScope scope(this);
  if (int locked = scope.Current()) return locked;
  SlotInfo info;
  DataFile* df;
  int st = CurrentRecord(&info, &df, nullptr);
  if (st != kRdmOk) return st;
  if (!schema_.records[info.type].timestamped) return kRdmNotTimestamped;
  *stamp = info.stamp;
  return kRdmOk;
}

int Database::SetCurrentStamp(uint32_t stamp) {
  if (current_ == 0) return kRdmNoCurrent;
  ref_stamp_ = stamp;
  ref_addr_ = current_;
  return kRdmOk;
}

int Database::TestStamp() {
  if (error_) return kRdmIoError;
  if (current_ == 0) return kRdmNoCurrent;
  ReadScope scope(this);
  if (int locked = scope.Current()) return locked;
  DataFile* df;
  SlotInfo info;
  int st = LiveRecord(current_, &info, &df);
  if (st == kRdmNotFound) return kRdmDeleted;
  if (st != kRdmOk) return st;
  if (!schema_.records[info.type].timestamped) return kRdmNotTimestamped;
  if (ref_addr_ != current_) return kRdmChanged;
  return info.stamp == ref_stamp_ ? kRdmOk : kRdmChanged;
}

// ---------------------------------------------------------------- natural order

int Database::FirstRecord(int32_t rt) {
  const SchemaRecord* rec = schema_.Record(rt);
  if (!rec) return kRdmBadRecordType;
  if (error_) return kRdmIoError;
  ReadScope scope(this);
  if (int locked = scope.File(rec->file)) return locked;
  return ScanFrom(rec->file, static_cast<uint16_t>(rt - 10000), 0, +1);
}

int Database::LastRecord(int32_t rt) {
  const SchemaRecord* rec = schema_.Record(rt);
  if (!rec) return kRdmBadRecordType;
  if (error_) return kRdmIoError;
  ReadScope scope(this);
  if (int locked = scope.File(rec->file)) return locked;
  return ScanFrom(rec->file, static_cast<uint16_t>(rt - 10000), 0, -1);
}

int Database::Count(int32_t rt, uint32_t* count) {
  const SchemaRecord* rec = schema_.Record(rt);
  if (!rec) return kRdmBadRecordType;
  if (!count) return kRdmBadArgument;
  if (error_) return kRdmIoError;
  ReadScope scope(this);
  if (int locked = scope.File(rec->file)) return locked;
  const uint16_t type = static_cast<uint16_t>(rt - 10000);
  DataFile* df = data_[rec->file].get();
  bool kept = false;
  int st = df->LiveCount(type, count, &kept);
  if (st != kRdmOk || kept) return st;
  *count = 0;
  uint32_t slot = 0;
  while ((st = df->Scan(type, slot, +1, &slot)) == kRdmOk) ++*count;
  return st == kRdmNotFound ? kRdmOk : st;
}

int Database::NextRecord() {
  if (error_) return kRdmIoError;
  uint32_t file = AddressFile(current_);
  if (current_ == 0 || file >= data_.size() || !data_[file]) return kRdmNoCurrent;
  ReadScope scope(this);
  if (int locked = scope.File(file)) return locked;
  SlotInfo info;
  int st = SlotState(file, AddressSlot(current_), &info);
  if (st != kRdmOk) return st;
  if (info.state == kSlotUnused) return kRdmNotFound;  // a truncated file
  return ScanFrom(file, info.type, AddressSlot(current_), +1);
}

int Database::PrevRecord() {
  if (error_) return kRdmIoError;
  uint32_t file = AddressFile(current_);
  if (current_ == 0 || file >= data_.size() || !data_[file]) return kRdmNoCurrent;
  ReadScope scope(this);
  if (int locked = scope.File(file)) return locked;
  SlotInfo info;
  int st = SlotState(file, AddressSlot(current_), &info);
  if (st != kRdmOk) return st;
  if (info.state == kSlotUnused) return kRdmNotFound;
  return ScanFrom(file, info.type, AddressSlot(current_), -1);
}

int Database::ScanFrom(uint32_t file, uint16_t type, uint32_t from, int step) {
  uint32_t slot;
  SlotInfo info;
  int st = data_[file]->Scan(type, from, step, &slot, &info);
  if (st != kRdmOk) return st;
  current_ = MakeAddress(file, slot);
  known_ = {current_, files_[file]->generation(), info};
  return kRdmOk;
}

int Database::SlotState(uint32_t file, uint32_t slot, SlotInfo* info) {
  const uint32_t addr = MakeAddress(file, slot);
  const uint64_t generation = files_[file]->generation();
  if (known_.addr == addr && known_.generation == generation) {
    *info = known_.info;
    return kRdmOk;
  }
  int st = data_[file]->Info(slot, info);
  if (st == kRdmOk) known_ = {addr, generation, *info};
  return st;
}

// ---------------------------------------------------------------- key order

int Database::KeyOf(int32_t field, int32_t* index) {
  if (error_) return kRdmIoError;
  return schema_.Key(field, index) ? kRdmOk : kRdmBadField;
}

// After a tree call that left cursor index on an entry (st kRdmOk): entries
// whose record is gone (a data file truncated under shared key files) are
// passed over in the direction of the walk.
int Database::SettleOnEntry(int32_t index, int st, int dir) {
  KeyCursor& c = cursors_[static_cast<size_t>(index)];
  const SchemaKey& key = schema_.keys[static_cast<size_t>(index)];
  BTree& tree = *trees_[static_cast<size_t>(index)];
  std::vector<uint8_t>& next = step_keys_[0];
  next.resize(key.length);
  while (st == kRdmOk) {
    SlotInfo info;
    DataFile* df;
    int live = LiveRecord(c.addr, &info, &df);
    if (live == kRdmOk && info.type == key.record) {
      current_ = c.addr;
      c.state = KeyCursor::kOn;
      return kRdmOk;
    }
    if (live != kRdmOk && live != kRdmNotFound && live != kRdmBadFile) return live;
    uint32_t a;
    st = dir > 0 ? tree.Next(c.key.data(), c.addr, next.data(), &a, &c.hint)
                 : tree.Prev(c.key.data(), c.addr, next.data(), &a, &c.hint);
    if (st == kRdmOk) {
      c.key = next;
      c.addr = a;
    }
  }
  if (st == kRdmNotFound) c.state = dir > 0 ? KeyCursor::kPastEnd : KeyCursor::kBeforeStart;
  return st;
}

int Database::KeyFind(int32_t field, const uint8_t* value) {
  int32_t index;
  int st = KeyOf(field, &index);
  if (st != kRdmOk) return st;
  ReadScope scope(this);
  if ((st = scope.Key(index)) != kRdmOk) return st;
  if (!value) return kRdmBadArgument;
  ++ctx_->stats.key_searches;
  KeyCursor& c = cursors_[static_cast<size_t>(index)];
  const SchemaKey& key = schema_.keys[static_cast<size_t>(index)];
  std::vector<uint8_t>& found = step_keys_[0];
  found.resize(key.length);
  uint32_t a;
  st = trees_[static_cast<size_t>(index)]->Seek(value, 0, found.data(), &a, &c.hint);
  // Skip entries of vanished records among the equal ones.
  while (st == kRdmOk && orders_[static_cast<size_t>(index)]->Compare(found.data(), value) == 0) {
    SlotInfo info;
    DataFile* df;
    int live = LiveRecord(a, &info, &df);
    if (live == kRdmOk && info.type == key.record) {
      c.state = KeyCursor::kOn;
      c.key = found;
      c.addr = a;
      current_ = a;
      return kRdmOk;
    }
    if (live != kRdmOk && live != kRdmNotFound && live != kRdmBadFile) return live;
    std::vector<uint8_t>& k = step_keys_[1];
    k = found;
    st = trees_[static_cast<size_t>(index)]->Next(k.data(), a, found.data(), &a, &c.hint);
  }
  if (st != kRdmOk && st != kRdmNotFound) return st;
  // Not found: the cursor stands in the gap before the first greater entry.
  c.state = KeyCursor::kGap;
  c.key.assign(value, value + key.length);
  c.addr = 0;
  c.hint = {};
  return kRdmNotFound;
}

int Database::KeyFirst(int32_t field) {
  int32_t index;
  int st = KeyOf(field, &index);
  if (st != kRdmOk) return st;
  ReadScope scope(this);
  if ((st = scope.Key(index)) != kRdmOk) return st;
  KeyCursor& c = cursors_[static_cast<size_t>(index)];
  c.key.resize(schema_.keys[static_cast<size_t>(index)].length);
  st = trees_[static_cast<size_t>(index)]->First(c.key.data(), &c.addr, &c.hint);
  return SettleOnEntry(index, st, +1);
}

int Database::KeyLast(int32_t field) {
  int32_t index;
  int st = KeyOf(field, &index);
  if (st != kRdmOk) return st;
  ReadScope scope(this);
  if ((st = scope.Key(index)) != kRdmOk) return st;
  KeyCursor& c = cursors_[static_cast<size_t>(index)];
  c.key.resize(schema_.keys[static_cast<size_t>(index)].length);
  st = trees_[static_cast<size_t>(index)]->Last(c.key.data(), &c.addr, &c.hint);
  return SettleOnEntry(index, st, -1);
}

int Database::KeyStep(int32_t index, int dir) {
  ReadScope scope(this);
  if (int locked = scope.Key(index)) return locked;
  KeyCursor& c = cursors_[static_cast<size_t>(index)];
  BTree& tree = *trees_[static_cast<size_t>(index)];
  std::vector<uint8_t>& out = step_keys_[0];
  out.resize(schema_.keys[static_cast<size_t>(index)].length);
  uint32_t a = 0;
  int st;
  switch (c.state) {
    case KeyCursor::kNone:
      return dir > 0 ? KeyFirst(schema_.keys[static_cast<size_t>(index)].field)
                     : KeyLast(schema_.keys[static_cast<size_t>(index)].field);
    case KeyCursor::kPastEnd:
      if (dir > 0) return kRdmNotFound;
      return KeyLast(schema_.keys[static_cast<size_t>(index)].field);
    case KeyCursor::kBeforeStart:
      if (dir < 0) return kRdmNotFound;
      return KeyFirst(schema_.keys[static_cast<size_t>(index)].field);
    case KeyCursor::kGap:
      st = dir > 0 ? tree.Seek(c.key.data(), c.addr, out.data(), &a, &c.hint)
                   : tree.Prev(c.key.data(), c.addr, out.data(), &a, &c.hint);
      break;
    case KeyCursor::kOn:
    default:
      st = dir > 0 ? tree.Next(c.key.data(), c.addr, out.data(), &a, &c.hint)
                   : tree.Prev(c.key.data(), c.addr, out.data(), &a, &c.hint);
      break;
  }
  if (st == kRdmOk) {
    c.key = out;
    c.addr = a;
  }
  return SettleOnEntry(index, st, dir);
}

int Database::KeyNext(int32_t field) {
  int32_t index;
  int st = KeyOf(field, &index);
  return st != kRdmOk ? st : KeyStep(index, +1);
}

int Database::KeyPrev(int32_t field) {
  int32_t index;
  int st = KeyOf(field, &index);
  return st != kRdmOk ? st : KeyStep(index, -1);
}

// ---------------------------------------------------------------- files

int Database::InitFile(uint32_t file) {
  if (file >= files_.size()) return kRdmBadArgument;
  if (!exclusive_) return kRdmExclusiveNeeded;
  if (error_) return kRdmIoError;
  if (dirty()) return kRdmTransActive;
  TaskFile* tf = files_[file].get();
  SharedFile* sf = tf->shared();
  bool existed = sf->exists() || sf->Open(false);
  uint64_t counter = 0, size = 0;
  if (existed && (!sf->ReadDiskU64(kOffCounter, &counter) || !sf->file()->Size(&size)))
    return Fail(kRdmIoError);
  if (!sf->Open(true)) return kRdmIoError;
  StorageFile* f = sf->file();
  std::vector<uint8_t> h(tf->page_size(), 0);
  std::memcpy(h.data(), kFileMagic, 8);
  Put16(h.data() + 8, kFormatVersion);
  h[kOffKind] = static_cast<uint8_t>(tf->kind());
  // The counters keep rising across the emptying, so no journal record of
  // the old contents can ever be replayed onto the new file.
  const uint64_t start = FirstCounter(counter);
  Put64(h.data() + kOffCounter, start);
  Put64(h.data() + kOffSyncedCounter, start);
  if (tf->kind() == 'd')
    InitDataFileBody(h.data(), tf->page_size(), data_[file]->slot_size());
  else
    InitKeyFileBody(h.data(), tf->page_size());
  bool ok;
  if (size >= 16) {
    // Keep bytes 12..15: the server's stamp of an existing file survives.
    ok = f->Truncate(16) && f->WriteAt(0, h.data(), 12) && f->WriteAt(16, h.data() + 16, h.size() - 16);
  } else {
    ok = f->Truncate(0) && f->WriteAt(0, h.data(), h.size());
  }
  if (!ok || !f->Sync() || !SyncNewNames({sf})) return Fail(kRdmIoError);
  sf->DropCache();
  sf->Validate(start);
  for (size_t k = 0; k < schema_.keys.size(); ++k)
    if (schema_.keys[k].file == file) trees_[k]->set_damaged(false);
  unsynced_files_.erase(static_cast<uint16_t>(file));
  for (auto& c : cursors_) c = KeyCursor{};
  return kRdmOk;
}

int Database::Initialize() {
  for (uint32_t i = 0; i < files_.size(); ++i) {
    int st = InitFile(i);
    if (st != kRdmOk) return st;
  }
  current_ = 0;
  return kRdmOk;
}

int Database::RebuildKeys() {
  if (!exclusive_) return kRdmExclusiveNeeded;
  int st;
  for (uint32_t i = 0; i < files_.size(); ++i)
    if (schema_.files[i].kind == 'k' && (st = InitFile(i)) != kRdmOk) return st;
  std::vector<uint8_t> data, kv;
  for (size_t r = 0; r < schema_.records.size(); ++r) {
    const SchemaRecord& rec = schema_.records[r];
    if (rec.keys.empty()) continue;
    DataFile* df = data_[rec.file].get();
    data.resize(rec.data_length);
    uint32_t slot = 0;
    while ((st = df->Scan(static_cast<uint16_t>(r), slot, +1, &slot)) == kRdmOk) {
      if ((st = df->ReadData(slot, 0, data.data(), rec.data_length)) != kRdmOk) return Fail(st);
      for (uint16_t k : rec.keys) {
        kv.resize(schema_.keys[k].length);
        orders_[k]->Extract(data.data(), kv.data());
        if ((st = EnsureHeader(schema_.keys[k].file)) != kRdmOk) return st;
        if ((st = trees_[k]->Insert(kv.data(), MakeAddress(rec.file, slot), false)) != kRdmOk)
          return Fail(st);
      }
      // Between two records no changed page is held: the scan keeps its
      // page by reference.
      if (ctx_->spill.over()) ctx_->spill.Trim();
    }
    if (st != kRdmNotFound) return Fail(st);
  }
  return kRdmOk;
}

int Database::Check() {
  ReadScope scope(this);
  int st;
  for (uint32_t i = 0; i < files_.size(); ++i)
    if ((st = scope.File(i)) != kRdmOk) return st;
  uint64_t expected = 0;
  std::vector<uint64_t> perKey(trees_.size(), 0);
  std::vector<uint8_t> data, kv, found;
  for (size_t r = 0; r < schema_.records.size(); ++r) {
    const SchemaRecord& rec = schema_.records[r];
    DataFile* df = data_[rec.file].get();
    data.resize(rec.data_length);
    uint32_t slot = 0, walked = 0;
    while ((st = df->Scan(static_cast<uint16_t>(r), slot, +1, &slot)) == kRdmOk) {
      ++expected;
      ++walked;
      if ((st = df->ReadData(slot, 0, data.data(), rec.data_length)) != kRdmOk) return st;
      for (uint16_t k : rec.keys) {
        kv.resize(schema_.keys[k].length);
        found.resize(kv.size());
        orders_[k]->Extract(data.data(), kv.data());
        uint32_t a;
        uint32_t addr = MakeAddress(rec.file, slot);
        st = trees_[k]->Seek(kv.data(), addr, found.data(), &a, nullptr);
        if (st != kRdmOk || a != addr || orders_[k]->Compare(found.data(), kv.data()) != 0)
          return kRdmBadFile;
        ++perKey[k];
      }
    }
    if (st != kRdmNotFound) return st;
    uint32_t kept = 0;
    bool keeps = false;
    if ((st = df->LiveCount(static_cast<uint16_t>(r), &kept, &keeps)) != kRdmOk) return st;
    if (keeps && kept != walked) return kRdmBadFile;
  }
  for (size_t k = 0; k < trees_.size(); ++k) {
    uint64_t n;
    if ((st = trees_[k]->Check(&n)) != kRdmOk) return st;
    if (n != perKey[k]) return kRdmBadFile;
  }
  return kRdmOk;
}

}  // namespace qel::storage
