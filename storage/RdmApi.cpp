/*
 * Turns the flat Rdm calls into calls on a Task and its Database objects. Each call resolves the
 * caller's block to its Task; record and key operations then go through OnDb, which looks up the
 * Database by number, runs the operation and uses the gap before the next call to settle repairs
 * and trim spilled pages. Record writes pass through WriteOnDb, which adds the commit that a write
 * outside a transaction needs. Settings are stored in the task's context, where later calls find
 * them. RdmOpenTask must come first, and nothing here takes a mutex, so one thread at a time may
 * use a task.
 */
#include "storage/RdmApi.h"

#include <cstring>
#include <new>

#include "storage/RdmStatus.h"
#include "storage/Task.h"

using qel::storage::Database;
using qel::storage::Task;
namespace st = qel::storage;

namespace {

// Null for a missing block and for one that RdmCloseTask has emptied, so both end as kRdmBadTask
// in the callers.
Task* T(RdmTask* task) { return task ? task->impl : nullptr; }

// Makes a prefix that a file name can be appended to: "a\b" becomes "a/b/", and "a/b/" stays as it
// is. Null and "" both give "", without a slash, because "/" alone would mean the root folder.
std::string Folder(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

// Runs op on database db of the task.
template <typename Op>
int32_t OnDb(RdmTask* task, int16_t db, Op op) {
  // The task is checked before the database, so a bad task is reported even when db is wrong too.
  // op runs before OnDb returns, which is why the callers' lambdas may capture their arguments by
  // reference.
  Task* t = T(task);
  if (!t) return st::kRdmBadTask;
  // Looked up anew on each call: closing a database renumbers the higher ones, so a Database
  // pointer must not be kept from one call to the next.
  Database* d = t->Db(db);
  if (!d) return st::kRdmBadDatabase;
  int32_t s = op(t, d);
  // s is already fixed here, so neither settling nor trimming changes the status the caller gets.
  // Both also run after a failed op.
  if (t->context().repaired) t->SettleAfterRepair();
  // Between two calls no one holds a changed page: the safe point.
  if (t->context().spill.over()) t->context().spill.Trim();
  return s;
}

// Runs a write on database db and commits it at once outside a transaction.
template <typename Op>
int32_t WriteOnDb(RdmTask* task, int16_t db, Op op) {
  // op(d) is an argument, so the write is done before FinishWrite starts, and FinishWrite's status
  // is the one returned. The commit happens inside OnDb's op, hence before the spill is trimmed.
  return OnDb(task, db, [&](Task* t, Database* d) { return t->FinishWrite(d, op(d)); });
}

// The setter has no way to fail: a setter that ignores a value still gives kRdmOk.
template <typename Setter>
int32_t Set(RdmTask* task, Setter set) {
  Task* t = T(task);
  if (!t) return st::kRdmBadTask;
  set(t->context());
  return st::kRdmOk;
}

}  // namespace

int32_t RdmOpenTask(RdmTask* task) {
  if (!task) return st::kRdmBadArgument;
  // The old impl is not looked at, since the caller's block may hold anything before this call; an
  // open task must therefore be closed before its block is opened again. When memory runs out impl
  // is null, and later calls on the block give kRdmBadTask.
  task->impl = new (std::nothrow) Task;
  return task->impl ? st::kRdmOk : st::kRdmNoMemory;
}

int32_t RdmCloseTask(RdmTask* task) {
  if (!T(task)) return st::kRdmBadTask;
  delete task->impl;
  // Without this a second close would delete the same Task again; now it gives kRdmBadTask.
  task->impl = nullptr;
  return st::kRdmOk;
}

int32_t RdmSetErrorHandler(RdmErrorHandler handler, RdmTask* task) {
  Task* t = T(task);
  if (!t) return st::kRdmBadTask;
  t->set_error_handler(handler);
  return st::kRdmOk;
}

// Only the task is checked and the value is dropped. The other setters with an unnamed first
// parameter do the same, so their success does not mean that anything changed.
int32_t RdmSetOption136(RdmTask* task, int32_t) { return T(task) ? st::kRdmOk : st::kRdmBadTask; }
int32_t RdmSetDictPath(const char* path, RdmTask* task) {
  return Set(task, [&](st::TaskContext& c) { c.dict_path = Folder(path); });
}
int32_t RdmSetDataPath(const char* path, RdmTask* task) {
  return Set(task, [&](st::TaskContext& c) { c.data_path = Folder(path); });
}
int32_t RdmSetThirdPath(const char*, RdmTask* task) { return T(task) ? st::kRdmOk : st::kRdmBadTask; }
int32_t RdmSetLogPath(const char* path, RdmTask* task) {
  return Set(task, [&](st::TaskContext& c) { c.log_path = Folder(path); });
}
int32_t RdmSetLockComm(int32_t, RdmTask* task) { return T(task) ? st::kRdmOk : st::kRdmBadTask; }
// Locks live in each database's lock file, so the name only labels the task.
int32_t RdmSetLockMgr(const char*, RdmTask* task) { return T(task) ? st::kRdmOk : st::kRdmBadTask; }
int32_t RdmSetFiles(int32_t, RdmTask* task) { return T(task) ? st::kRdmOk : st::kRdmBadTask; }
int32_t RdmSetPages(int32_t, int32_t, RdmTask* task) { return T(task) ? st::kRdmOk : st::kRdmBadTask; }
int32_t RdmSetOptions(uint32_t, RdmTask* task) { return T(task) ? st::kRdmOk : st::kRdmBadTask; }
int32_t RdmSetUserId(const char* id, RdmTask* task) {
  Task* t = T(task);
  if (!t) return st::kRdmBadTask;
  t->SetUserId(id);
  return st::kRdmOk;
}
int32_t RdmSetTaskPath(const char*, RdmTask* task) { return T(task) ? st::kRdmOk : st::kRdmBadTask; }
int32_t RdmOrd109(int32_t seconds, RdmTask* task) {
  return Set(task, [&](st::TaskContext& c) {
    // 5 is stored as 5000 ms; 0 and 20 leave the old time-out and still return kRdmOk. Keeping 0
    // out matters, because LockRecType passes a time-out of 0 to mean a single try without
    // waiting.
    if (seconds >= 1 && seconds <= 19) c.lock_timeout_ms = static_cast<uint32_t>(seconds) * 1000;
  });
}

int32_t RdmGetLockTimeout(uint32_t* ms, RdmTask* task) {
  Task* t = T(task);
  if (!t) return st::kRdmBadTask;
  if (!ms) return st::kRdmBadArgument;
  *ms = t->context().lock_timeout_ms;
  return st::kRdmOk;
}

int32_t RdmOpenDb(const char* name, const char* mode, RdmTask* task) {
  Task* t = T(task);
  return t ? t->OpenDb(name, mode) : st::kRdmBadTask;
}
int32_t RdmOpenDbAdd(const char* name, RdmTask* task) {
  Task* t = T(task);
  return t ? t->OpenDbAdd(name) : st::kRdmBadTask;
}
// Goes to the Task rather than through OnDb, which still uses its Database's task state after op
// and is meant for a database that stays open. After closing 0, the former database 1 answers to
// 0.
int32_t RdmCloseDb(RdmTask* task, int16_t db) {
  Task* t = T(task);
  return t ? t->CloseDb(db) : st::kRdmBadTask;
}
int32_t RdmCloseDbNoWait(RdmTask* task, int16_t db) {
  Task* t = T(task);
  return t ? t->CloseDb(db, false) : st::kRdmBadTask;
}
int32_t RdmCloseAllDbs(RdmTask* task) {
  Task* t = T(task);
  if (!t) return st::kRdmBadTask;
  t->CloseAll();
  return st::kRdmOk;
}
int32_t RdmInitialize(RdmTask* task, int16_t db) {
  return OnDb(task, db, [](Task* t, Database* d) { return t->Report(d->Initialize(), "initialize"); });
}
int32_t RdmInitFile(int16_t file, RdmTask* task, int16_t db) {
  return OnDb(task, db, [&](Task* t, Database* d) {
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    return file < 0 ? st::kRdmBadArgument : t->Report(d->InitFile(static_cast<uint32_t>(file)), "file init");
  });
}
int32_t RdmRebuildKeys(RdmTask* task, int16_t db) {
  return OnDb(task, db, [](Task* t, Database* d) {
    // Works from the inside out: rebuild, commit, report. The status reported is thus the one that
    // stands after the commit.
    return t->Report(t->FinishWrite(d, d->RebuildKeys()), "key rebuild");
  });
}

// A read has nothing to commit, so it uses OnDb alone. Trimming still matters after it, since
// reading can load spilled pages back into memory.
int32_t RdmKeyFind(int32_t key, const void* value, RdmTask* task, int16_t db) {
  return OnDb(task, db,
              [&](Task*, Database* d) { return d->KeyFind(key, static_cast<const uint8_t*>(value)); });
}
int32_t RdmKeyFirst(int32_t key, RdmTask* task, int16_t db) {
  return OnDb(task, db, [&](Task*, Database* d) { return d->KeyFirst(key); });
}
int32_t RdmKeyLast(int32_t key, RdmTask* task, int16_t db) {
  return OnDb(task, db, [&](Task*, Database* d) { return d->KeyLast(key); });
}
int32_t RdmKeyNext(int32_t key, RdmTask* task, int16_t db) {
  return OnDb(task, db, [&](Task*, Database* d) { return d->KeyNext(key); });
}
int32_t RdmKeyPrev(int32_t key, RdmTask* task, int16_t db) {
  return OnDb(task, db, [&](Task*, Database* d) { return d->KeyPrev(key); });
}

int32_t RdmFirstRecord(int32_t rt, RdmTask* task, int16_t db) {
  return OnDb(task, db, [&](Task*, Database* d) { return d->FirstRecord(rt); });
}
int32_t RdmLastRecord(int32_t rt, RdmTask* task, int16_t db) {
  return OnDb(task, db, [&](Task*, Database* d) { return d->LastRecord(rt); });
}
int32_t RdmNextRecord(RdmTask* task, int16_t db) {
  return OnDb(task, db, [](Task*, Database* d) { return d->NextRecord(); });
}
int32_t RdmPrevRecord(RdmTask* task, int16_t db) {
  return OnDb(task, db, [](Task*, Database* d) { return d->PrevRecord(); });
}

int32_t RdmGetCurrentAddr(uint32_t* addr, RdmTask* task, int16_t db) {
  // The pointer is tested first here, so a null addr gives kRdmBadArgument even when the task or
  // db is bad too.
  if (!addr) return st::kRdmBadArgument;
  return OnDb(task, db, [&](Task*, Database* d) { return d->GetCurrentAddr(addr); });
}
int32_t RdmSetCurrentAddr(const uint32_t* addr, RdmTask* task, int16_t db) {
  if (!addr) return st::kRdmBadArgument;
  return OnDb(task, db, [&](Task*, Database* d) { return d->SetCurrentAddr(*addr); });
}
int32_t RdmAlignCurrent(RdmTask* task, int16_t db) {
  return OnDb(task, db, [](Task*, Database* d) { return d->AlignCurrent(); });
}
int32_t RdmGetCurrentType(int32_t* rt, RdmTask* task, int16_t db) {
  if (!rt) return st::kRdmBadArgument;
  return OnDb(task, db, [&](Task*, Database* d) { return d->GetCurrentType(rt); });
}
int32_t RdmDecodeAddress(uint32_t addr, int16_t* file, uint32_t* slot) {
  if (!file || !slot) return st::kRdmBadArgument;
  // Slot 0 names no record, and the outputs are left untouched for it. The file index of an
  // address has 8 bits, so it fits the int16_t below.
  if (st::AddressSlot(addr) == 0) return st::kRdmNotFound;
  *file = static_cast<int16_t>(st::AddressFile(addr));
  *slot = st::AddressSlot(addr);
  return st::kRdmOk;
}
int32_t RdmReadCurrentData(void* buffer, uint32_t capacity, int32_t expectedType, RdmTask* task, int16_t db) {
  return OnDb(task, db,
              [&](Task*, Database* d) { return d->ReadCurrentData(buffer, capacity, expectedType); });
}
int32_t RdmReadCurrentField(int32_t field, void* buffer, uint32_t capacity, RdmTask* task, int16_t db) {
  return OnDb(task, db, [&](Task*, Database* d) { return d->ReadCurrentField(field, buffer, capacity); });
}
int32_t RdmWriteCurrentField(int32_t field, const void* buffer, RdmTask* task, int16_t db) {
  return WriteOnDb(task, db, [&](Database* d) { return d->WriteCurrentField(field, buffer); });
}
int32_t RdmWriteRecord(const void* record, RdmTask* task, int16_t db) {
  return WriteOnDb(task, db, [&](Database* d) { return d->WriteRecord(record); });
}
int32_t RdmFillNew(int32_t rt, const void* record, RdmTask* task, int16_t db) {
  return WriteOnDb(task, db, [&](Database* d) { return d->FillNew(rt, record); });
}
int32_t RdmDeleteRecord(RdmTask* task, int16_t db) {
  return WriteOnDb(task, db, [](Database* d) { return d->DeleteRecord(); });
}

int32_t RdmDeleteAllOfType(int32_t rt, RdmTask* task, int16_t db) {
  Task* t = T(task);
  if (!t) return st::kRdmBadTask;
  // Checked before the transaction begins, so a wrong number leaves nothing to undo.
  if (!t->Db(db)) return st::kRdmBadDatabase;
  // When this fails, the caller's own transaction may be the active one, so it must not be aborted
  // here.
  if (int32_t s = RdmTransBegin("delete all", task)) return s;
  // Taken inside the transaction, so that either end call below frees the lock. The loop asks for
  // the first record each time because the previous one has just been deleted: with three records
  // it deletes three times, and the fourth RdmFirstRecord gives kRdmNotFound, the normal way out.
  // Using the public calls gives the spill a safe point after each deletion, which bounds the
  // memory of a long run.
  int32_t s = RdmLockRecType(rt, "w", task, db);
  while (s == st::kRdmOk && (s = RdmFirstRecord(rt, task, db)) == st::kRdmOk) s = RdmDeleteRecord(task, db);
  if (s != st::kRdmNotFound) {
    // The abort's own status is dropped so that the caller learns which failure stopped the
    // deletion.
    RdmTransAbort(task);
    return s;
  }
  return RdmTransEnd(task);
}

// The id is ignored. A transaction belongs to the task, not to one database, so no db is asked
// for.
int32_t RdmTransBegin(const char*, RdmTask* task) {
  Task* t = T(task);
  return t ? t->TransBegin() : st::kRdmBadTask;
}
int32_t RdmTransEnd(RdmTask* task) {
  Task* t = T(task);
  return t ? t->TransEnd() : st::kRdmBadTask;
}
int32_t RdmTransAbort(RdmTask* task) {
  Task* t = T(task);
  return t ? t->TransAbort() : st::kRdmBadTask;
}
int32_t RdmRecTypeLockState(int32_t rt, char* state, RdmTask* task, int16_t db) {
  if (!state) return st::kRdmBadArgument;
  return OnDb(task, db, [&](Task*, Database* d) { return d->LockState(rt, state); });
}
namespace {

int32_t LockRecType(int32_t rt, const char* mode, bool wait, RdmTask* task, int16_t db) {
  // Exactly "r" or "w": "", "x" and "rw" are refused. mode[1] is read only once mode[0] is known
  // not to be the terminator, so an empty string is not read past its end.
  if (!mode || (mode[0] != 'r' && mode[0] != 'w') || mode[1] != '\0') return st::kRdmBadLockMode;
  return OnDb(task, db, [&](Task* t, Database* d) {
    // A time-out of 0 makes this a single try; otherwise the task's current time-out applies.
    int s = d->LockRecType(rt, mode[0], wait ? t->context().lock_timeout_ms : 0);
    // Called whether or not the lock was granted, and before the status is reported.
    t->NoteLocks();
    return t->Report(s, "lock");
  });
}

}  // namespace

int32_t RdmLockRecType(int32_t rt, const char* mode, RdmTask* task, int16_t db) {
  return LockRecType(rt, mode, true, task, db);
}
int32_t RdmTryLockRecType(int32_t rt, const char* mode, RdmTask* task, int16_t db) {
  return LockRecType(rt, mode, false, task, db);
}
int32_t RdmWatchLocks(RdmLockWatch* watch, RdmTask* task, int16_t db) {
  // The watch refers to the last failed try, so it is to be fetched after RdmTryLockRecType
  // answered 5 and before the next try.
  return OnDb(task, db, [&](Task*, Database* d) {
    *watch = d->WatchReleases();
    return st::kRdmOk;
  });
}
int32_t RdmKeepLockPlace(bool keep, RdmTask* task, int16_t db) {
  return OnDb(task, db, [&](Task*, Database* d) {
    d->KeepLockPlace(keep);
    return st::kRdmOk;
  });
}
int32_t RdmFreeRecType(int32_t rt, RdmTask* task, int16_t db) {
  return OnDb(task, db, [&](Task* t, Database* d) {
    int s = d->FreeRecType(rt);
    t->NoteLocks();
    return s;
  });
}
int32_t RdmFreeAllLocks(RdmTask* task) {
  Task* t = T(task);
  return t ? t->FreeAllLocks() : st::kRdmBadTask;
}

int32_t RdmGetStamp(uint32_t* stamp, RdmTask* task, int16_t db) {
  if (!stamp) return st::kRdmBadArgument;
  return OnDb(task, db, [&](Task*, Database* d) { return d->GetStamp(stamp); });
}
int32_t RdmSetCurrentStamp(uint32_t stamp, RdmTask* task, int16_t db) {
  return OnDb(task, db, [&](Task*, Database* d) { return d->SetCurrentStamp(stamp); });
}
int32_t RdmTestStamp(RdmTask* task, int16_t db) {
  return OnDb(task, db, [](Task*, Database* d) { return d->TestStamp(); });
}

int32_t RdmUserStatus(uint32_t user, uint32_t* status, RdmTask* task) {
  Task* t = T(task);
  return t ? t->UserStatus(user, status) : st::kRdmBadTask;
}

int32_t RdmGetStatistics(int32_t, int32_t, void* buffer, uint32_t len, RdmTask* task) {
  Task* t = T(task);
  if (!t) return st::kRdmBadTask;
  if (!buffer) return st::kRdmBadArgument;
  const st::TaskStatistics& s = t->context().stats;
  // The order is the layout callers read, four bytes each: commits is at index 6, bytes 24 to 27.
  // A new counter belongs at the end, or the later ones move.
  uint32_t values[] = {s.page_reads,    s.record_reads, s.record_writes, s.key_searches, s.lock_requests,
                       s.lock_timeouts, s.commits,      s.aborts,        s.checkpoints,  s.recoveries};
  uint8_t block[264] = {};
  std::memcpy(block, values, sizeof values);
  // The ten counters fill 40 bytes and the other 224 are zero. A len of 8 copies the first two
  // counters; one above 264 copies 264 bytes and leaves the rest of buffer as it was.
  std::memcpy(buffer, block, len < sizeof block ? len : sizeof block);
  return st::kRdmOk;
}

// Concerns the whole task, so it does not pass through OnDb, and no settling or trimming follows
// it here.
int32_t RdmOrd134(RdmTask* task) {
  Task* t = T(task);
  if (!t) return st::kRdmBadTask;
  return t->Report(t->Flush(), "flush");
}

int32_t RdmRecordCount(int32_t rt, uint32_t* count, RdmTask* task, int16_t db) {
  return OnDb(task, db, [&](Task*, Database* d) { return d->Count(rt, count); });
}

int32_t TEST_RdmCheck(RdmTask* task, int16_t db) {
  return OnDb(task, db, [](Task*, Database* d) { return d->Check(); });
}
