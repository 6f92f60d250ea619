// A storage task: one connection's view of the engine. It holds the task's
// settings, its open databases (numbered 0, 1, 2... in order of opening,
// renumbered down when one closes), its transaction, which spans all of
// them, and its journal, which commits all of them with one record.
//
// A task is used by one thread at a time; different tasks may run at once on
// different threads and in different processes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/Database.h"
#include "storage/TaskContext.h"

namespace qel::storage {

using RdmErrorCallback = void (*)(int32_t status, const char* message);

class Task {
 public:
  Task();
  ~Task();

  TaskContext& context() { return ctx_; }
  void set_error_handler(RdmErrorCallback cb) { error_handler_ = cb; }
  // Reports a failure through the error handler; returns st.
  int Report(int st, const char* what);

  int OpenDb(const char* name, const char* mode);
  int OpenDbAdd(const char* name);
  // Without `waitForLocks` the close does not wait for a file lock to sync:
  // the journal keeps what it could not sync.
  int CloseDb(int16_t db, bool waitForLocks = true);
  void CloseAll();
  // Null when db is not an open database number.
  Database* Db(int16_t db);

  int TransBegin();
  int TransEnd();
  int TransAbort();
  // After a write: outside a transaction (exclusive mode only) the write
  // commits at once, or is undone when it failed.
  int FinishWrite(Database* db, int st);
  // Makes every commit of the task durable in the data and key files and
  // empties the journal (RdmOrd134).
  int Flush();
  // After a call that repaired a file from a dead writer's journal: syncs
  // what else that writer left applied but not durable, then deletes its
  // journal, so that dead writers' journals do not pile up while other
  // tasks keep the database open.
  void SettleAfterRepair();
  int FreeAllLocks();
  bool holds_locks() const { return holds_locks_.load(std::memory_order_acquire); }
  void NoteLocks();
  int UserStatus(uint32_t user, uint32_t* status);
  void SetUserId(const char* id);

 private:
  // Commits the changes of every database of the task in one journal
  // record; a failure puts each database the commit touched into the error
  // state. Changes not committed are dropped.
  int Commit();
  // SyncFiles on every database, then the journal forgets its records when
  // no database needs them.
  int Checkpoint(bool wait);
  // Stops using the journal without deleting it: it still holds commits
  // that are not durable in their files, which recovery will find.
  void AbandonJournal();
  // Deletes the settled journals of dead writers in the journal folders of
  // the databases, which have just raised their synced counters.
  void RemoveDeadJournals(const std::vector<Database*>& synced);

  TaskContext ctx_;
  RdmErrorCallback error_handler_ = nullptr;
  bool exclusive_ = false;  // the mode of the first open, for the ones added
  std::vector<std::unique_ptr<Database>> dbs_;
  std::unique_ptr<Journal> journal_;
  std::atomic<bool> holds_locks_{false};
};

}  // namespace qel::storage
