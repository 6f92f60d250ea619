// Database: the commit of a transaction (prepare, apply, abort, the error
// state) and the syncs after which the journal forgets it.
#include <fcntl.h>

#include <cassert>
#include <cstring>

#include "storage/Bytes.h"
#include "storage/Database.h"
#include "storage/FileHeader.h"
#include "storage/RdmStatus.h"

namespace qel::storage {
namespace {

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

}  // namespace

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

}  // namespace qel::storage
