#include "storage/Task.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/NoDestructor.h"
#include "storage/JournalReplay.h"
#include "storage/RdmStatus.h"

namespace qel::storage {
namespace {

// A journal larger than this is checkpointed after the commit that grew it.
uint64_t JournalLimit() {
  static const uint64_t limit = [] {
    const char* v = std::getenv("QEL_STORAGE_JOURNAL_LIMIT");
    return v ? std::strtoull(v, nullptr, 10) : 32ull << 20;
  }();
  return limit;
}

// Every task of the process, for RdmUserStatus; also guards their user ids.
std::mutex g_tasks_mu;
std::set<Task*>& Tasks() {
  // Empty once every task is closed.
  static NoDestructor<std::set<Task*>> tasks;
  return *tasks;
}

}  // namespace

Task::Task() {
  std::lock_guard<std::mutex> lock(g_tasks_mu);
  Tasks().insert(this);
}

Task::~Task() {
  {
    std::lock_guard<std::mutex> lock(g_tasks_mu);
    Tasks().erase(this);
  }
  if (ctx_.in_transaction) TransAbort();
  CloseAll();
}

int Task::Report(int st, const char* what) {
  if (error_handler_ &&
      (st == kRdmIoError || st == kRdmBadFile || st == kRdmBadDictionary || st == kRdmNeedsRecovery)) {
    char msg[256];
    std::snprintf(msg, sizeof msg, "storage: %s failed with status %d", what, st);
    error_handler_(st, msg);
  }
  return st;
}

int Task::OpenDb(const char* name, const char* mode) {
  if (!name || !mode || (mode[0] != 's' && mode[0] != 'x')) return kRdmBadArgument;
  exclusive_ = mode[0] == 'x';
  return OpenDbAdd(name);
}

int Task::OpenDbAdd(const char* name) {
  if (!name || !*name) return kRdmBadArgument;
  if (dbs_.size() >= 32767) return kRdmBadDatabase;
  std::unique_ptr<Database> db;
  std::string why;
  int st = Database::Open(&ctx_, name, exclusive_, &db, &why);
  std::string what = "open of " + std::string(name) + (why.empty() ? "" : ": " + why);
  if (st != kRdmOk) return Report(st, what.c_str());
  // A damaged key file opens (its keys can be rebuilt) but is reported.
  if (!why.empty()) Report(kRdmBadFile, what.c_str());
  dbs_.push_back(std::move(db));
  return kRdmOk;
}

Database* Task::Db(int16_t db) {
  return db >= 0 && static_cast<size_t>(db) < dbs_.size() ? dbs_[static_cast<size_t>(db)].get() : nullptr;
}

int Task::CloseDb(int16_t db, bool waitForLocks) {
  Database* d = Db(db);
  if (!d) return kRdmBadDatabase;
  if (ctx_.in_transaction) d->Abort();
  const bool syncs = d->unsynced();
  int st = d->Close(waitForLocks);
  if (st != kRdmOk) AbandonJournal();
  if (st == kRdmOk && syncs) RemoveDeadJournals({d});
  dbs_.erase(dbs_.begin() + db);
  if (dbs_.empty() && journal_) {
    journal_->Remove();
    journal_.reset();
  }
  NoteLocks();
  return st;
}

void Task::CloseAll() {
  if (ctx_.in_transaction) TransAbort();
  while (!dbs_.empty()) CloseDb(static_cast<int16_t>(dbs_.size() - 1));
}

int Task::TransBegin() {
  if (ctx_.in_transaction) return kRdmTransActive;
  ctx_.in_transaction = true;
  return kRdmOk;
}

int Task::TransEnd() {
  if (!ctx_.in_transaction) return kRdmNoTransaction;
  int st = Report(Commit(), "commit");
  ctx_.in_transaction = false;
  FreeAllLocks();
  return st;
}

int Task::TransAbort() {
  if (!ctx_.in_transaction) return kRdmNoTransaction;
  for (auto& db : dbs_) db->Abort();
  ctx_.in_transaction = false;
  FreeAllLocks();
  return kRdmOk;
}

int Task::FinishWrite(Database* db, int st) {
  if (ctx_.in_transaction || !db->exclusive()) return st;
  if (st != kRdmOk) {
    db->Abort();
    return st;
  }
  return Report(Commit(), "commit");
}

int Task::Commit() {
  std::vector<Database*> parts;
  for (auto& db : dbs_)
    if (db->dirty()) parts.push_back(db.get());
  int st = kRdmOk;
  for (Database* db : parts)
    if (db->failed()) st = kRdmIoError;
  // The journal is made once a file carries its commit marker (a writer
  // killed after that is repaired, and the repair removes its journal); a
  // large transaction's record goes out to it as it is built.
  auto journal = [&]() -> Journal* {
    if (!journal_) {
      std::string owner = std::to_string(::getpid()) + " " + ctx_.user_id;
      journal_ = Journal::Create(parts.front()->JournalDirs().front(), owner);
    }
    return journal_.get();
  };
  JournalRecordBuilder rec;
  rec.StreamTo(journal, ctx_.spill.chunk());
  for (size_t i = 0; st == kRdmOk && i < parts.size(); ++i) st = parts[i]->PrepareCommit(&rec);
  if (st == kRdmOk && !rec.empty()) {
    int s = journal() ? journal_->Append(&rec) : kRdmIoError;
    if (s == kRdmOk) {  // rule 2 of Database.cpp
      for (Database* db : parts) db->Journaled();
    } else {
      // The record may or may not have reached the journal.
      AbandonJournal();
      st = s == kRdmTooLarge ? s : kRdmIoError;
    }
  } else if (rec.streamed() && journal_ && !journal_->DropTail()) {
    AbandonJournal();
  }
  if (st != kRdmOk) {
    // One transaction: a part that failed makes every part suspect.
    for (Database* db : parts) {
      if (st == kRdmIoError) db->Fail(st);
      db->Abort();
    }
    return st;
  }
  // Committed: every database applies its part, whatever another's fails;
  // the next task to lock a file a failure left half-written repairs it.
  for (Database* db : parts) {
    int s = db->ApplyCommit();
    if (s != kRdmOk && st == kRdmOk) st = s;
  }
  if (st != kRdmOk)
    for (Database* db : parts) db->Fail(st);
  ++ctx_.stats.commits;
  if (st == kRdmOk && journal_ && journal_->size() > JournalLimit()) st = Checkpoint(false);
  return st;
}

int Task::Checkpoint(bool wait) {
  int st = kRdmOk;
  bool pending = false;
  std::vector<Database*> synced;
  for (auto& db : dbs_) {
    if (db->unsynced()) synced.push_back(db.get());
    int s = db->SyncFiles(wait);
    if (s != kRdmOk && st == kRdmOk) st = s;
    pending = pending || db->unsynced() || db->failed();
  }
  if (!pending && journal_ && journal_->Reset() != kRdmOk) {
    AbandonJournal();
    st = kRdmIoError;
  }
  if (st == kRdmOk && !synced.empty()) RemoveDeadJournals(synced);
  return st;
}

void Task::SettleAfterRepair() {
  ctx_.repaired = false;
  std::vector<Database*> all;
  for (auto& db : dbs_) {
    db->SyncBehindFiles();
    all.push_back(db.get());
  }
  RemoveDeadJournals(all);
}

// Raising synced counters may have settled the journals of dead writers
// (killed after their commit, before their checkpoint): they go now rather
// than at the next first open, which other processes may keep from coming.
void Task::RemoveDeadJournals(const std::vector<Database*>& synced) {
  std::vector<std::string> dirs;
  for (Database* db : synced)
    for (std::string& d : db->JournalDirs()) dirs.push_back(std::move(d));
  JournalReplay::Load(std::move(dirs), true).RemoveSettled();
}

void Task::AbandonJournal() { journal_.reset(); }

int Task::Flush() { return Checkpoint(true); }

int Task::FreeAllLocks() {
  if (ctx_.in_transaction) return kRdmTransActive;
  for (auto& db : dbs_) db->FreeAllLocks();
  NoteLocks();
  return kRdmOk;
}

void Task::NoteLocks() {
  bool any = false;
  for (auto& db : dbs_) any = any || db->HoldsLocks();
  holds_locks_.store(any, std::memory_order_release);
}

// 1 when a task of this process whose user id is "IDBU_<user>" (the engine
// object's ids) holds record-type locks, else 0.
int Task::UserStatus(uint32_t user, uint32_t* status) {
  if (!status) return kRdmBadArgument;
  std::string id = "IDBU_" + std::to_string(user);
  *status = 0;
  // Other tasks' ids are read under the registry mutex their setter takes.
  std::lock_guard<std::mutex> lock(g_tasks_mu);
  for (Task* t : Tasks())
    if (t->ctx_.user_id == id && t->holds_locks()) *status = 1;
  return kRdmOk;
}

void Task::SetUserId(const char* id) {
  std::lock_guard<std::mutex> lock(g_tasks_mu);
  ctx_.user_id = id ? id : "";
}

}  // namespace qel::storage
