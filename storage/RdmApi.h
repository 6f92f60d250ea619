// The storage operations the engine object calls, one function per
// operation, with the argument order of its calls. Every function returns an
// RdmStatus (RdmStatus.h): 0 success, 2 not found or end of a walk, 3 a
// duplicate unique key, 5 a lock wait timed out, 6/7 stamp results, negative
// values for errors.
//
// A task is opened in caller-allocated storage (RdmOpenTask) and used by one
// thread at a time; tasks on different threads or in different processes may
// work on the same databases at once. db is the task's database number (0, 1,
// 2... in order of opening; closing one renumbers the higher ones down).
//
// Outside a transaction, writes are refused in shared mode (−31) and commit
// at once in exclusive mode. Buffers are the record data without any header:
// the record length minus the data offset of the dictionary.
#pragma once

#include <cstdint>

#include "storage/LockTable.h"

namespace qel::storage {
class Task;
}

// Caller-allocated task block; the engine fills it at RdmOpenTask.
struct RdmTask {
  qel::storage::Task* impl;
};

using RdmErrorHandler = void (*)(int32_t status, const char* message);

// ---- Task set-up
int32_t RdmOpenTask(RdmTask* task);
// Aborts any open transaction, frees every lock, closes every database.
int32_t RdmCloseTask(RdmTask* task);
// Failures of I/O, file format and dictionary are also reported here.
int32_t RdmSetErrorHandler(RdmErrorHandler handler, RdmTask* task);
int32_t RdmSetOption136(RdmTask* task, int32_t value);
int32_t RdmSetDictPath(const char* path, RdmTask* task);
int32_t RdmSetDataPath(const char* path, RdmTask* task);
int32_t RdmSetThirdPath(const char* path, RdmTask* task);
// Folder of the task's journals; without it the data folder serves.
int32_t RdmSetLogPath(const char* path, RdmTask* task);
int32_t RdmSetLockComm(int32_t kind, RdmTask* task);
int32_t RdmSetLockMgr(const char* name, RdmTask* task);
int32_t RdmSetFiles(int32_t files, RdmTask* task);
int32_t RdmSetPages(int32_t dbPages, int32_t overflowPages, RdmTask* task);
int32_t RdmSetOptions(uint32_t options, RdmTask* task);
int32_t RdmSetUserId(const char* id, RdmTask* task);
int32_t RdmSetTaskPath(const char* path, RdmTask* task);
// The lock-wait time-out of the task in seconds (1..19; other values keep it).
int32_t RdmOrd109(int32_t seconds, RdmTask* task);
int32_t RdmGetLockTimeout(uint32_t* ms, RdmTask* task);

// ---- Databases
// Opens <dict path><name>.dbd as the task's first database: mode "s" shared,
// "x" exclusive (fails while any other task has it open; "s" fails while one
// holds it "x"). The data and key files need not exist yet.
int32_t RdmOpenDb(const char* name, const char* mode, RdmTask* task);
// Opens the next database in the mode of the first.
int32_t RdmOpenDbAdd(const char* name, RdmTask* task);
int32_t RdmCloseDb(RdmTask* task, int16_t db);
// The same without waiting for a file lock: what another task's lock keeps
// from being synced stays in the journal (kRdmLockTimeout).
int32_t RdmCloseDbNoWait(RdmTask* task, int16_t db);
int32_t RdmCloseAllDbs(RdmTask* task);
// Exclusive mode only: creates or empties every file / file number `file`.
// An existing data file keeps its bytes 12..15.
int32_t RdmInitialize(RdmTask* task, int16_t db);
int32_t RdmInitFile(int16_t file, RdmTask* task, int16_t db);
// Exclusive mode only: empties every key file and enters the keys of every
// record of the data files.
int32_t RdmRebuildKeys(RdmTask* task, int16_t db);

// ---- Key order (key: field number of a key field; value: key-format bytes)
// Found: the first equal entry becomes current, with the key cursor on it.
// Not found (2): the current record is unchanged, the cursor stands between
// the entries below and above the value.
int32_t RdmKeyFind(int32_t key, const void* value, RdmTask* task, int16_t db);
int32_t RdmKeyFirst(int32_t key, RdmTask* task, int16_t db);
int32_t RdmKeyLast(int32_t key, RdmTask* task, int16_t db);
// 2 at either end, leaving the cursor past it.
int32_t RdmKeyNext(int32_t key, RdmTask* task, int16_t db);
int32_t RdmKeyPrev(int32_t key, RdmTask* task, int16_t db);

// ---- Natural order (slot order within the type's data file)
int32_t RdmFirstRecord(int32_t rt, RdmTask* task, int16_t db);
int32_t RdmLastRecord(int32_t rt, RdmTask* task, int16_t db);
// The live records of rt (those a walk from RdmFirstRecord meets), without
// a walk; the current record stays.
int32_t RdmRecordCount(int32_t rt, uint32_t* count, RdmTask* task, int16_t db);
// From the current record (also a deleted one), same record type.
int32_t RdmNextRecord(RdmTask* task, int16_t db);
int32_t RdmPrevRecord(RdmTask* task, int16_t db);

// ---- Current record
int32_t RdmGetCurrentAddr(uint32_t* addr, RdmTask* task, int16_t db);
// Makes addr current without reading it; fails for 0 or an address outside
// the data files.
int32_t RdmSetCurrentAddr(const uint32_t* addr, RdmTask* task, int16_t db);
// Puts every key cursor of the current record's type on it; 2 when the
// record no longer exists.
int32_t RdmAlignCurrent(RdmTask* task, int16_t db);
int32_t RdmGetCurrentType(int32_t* rt, RdmTask* task, int16_t db);
// File-table index and slot of an address; a pure function.
int32_t RdmDecodeAddress(uint32_t addr, int16_t* file, uint32_t* slot);
// Copies the record data into buffer (capacity bytes at least the record's
// data length). expectedType 0 accepts any type; otherwise another type
// fails with −3.
int32_t RdmReadCurrentData(void* buffer, uint32_t capacity, int32_t expectedType, RdmTask* task, int16_t db);
int32_t RdmReadCurrentField(int32_t field, void* buffer, uint32_t capacity, RdmTask* task, int16_t db);
// Writes of the current record; keys follow, a unique clash gives 3 and
// changes nothing, the stamp advances.
int32_t RdmWriteCurrentField(int32_t field, const void* buffer, RdmTask* task, int16_t db);
int32_t RdmWriteRecord(const void* record, RdmTask* task, int16_t db);

// ---- Creating and deleting
// Creates a record of rt and makes it current; a unique clash gives 3 and
// creates nothing.
int32_t RdmFillNew(int32_t rt, const void* record, RdmTask* task, int16_t db);
// Deletes the current record and its keys; 2 when there is none.
int32_t RdmDeleteRecord(RdmTask* task, int16_t db);
// Deletes every record of rt with its keys in one transaction of its own
// (10023-like -26 when one is active): exclusive mode, or shared mode where
// the type's write lock can be had. 0, or the failing step's status (nothing
// is deleted then).
int32_t RdmDeleteAllOfType(int32_t rt, RdmTask* task, int16_t db);

// ---- Transactions and record-type locks
int32_t RdmTransBegin(const char* id, RdmTask* task);
// Atomic and durable when it returns 0; both end calls free every lock of
// the task and give −27 when no transaction is active.
int32_t RdmTransEnd(RdmTask* task);
int32_t RdmTransAbort(RdmTask* task);
// 'f', 'r' or 'w': this task's lock on rt ('w' in exclusive mode).
int32_t RdmRecTypeLockState(int32_t rt, char* state, RdmTask* task, int16_t db);
// mode "r" or "w" (an upgrade from "r"); waits up to the task's time-out,
// then 5.
int32_t RdmLockRecType(int32_t rt, const char* mode, RdmTask* task, int16_t db);
// As RdmLockRecType without waiting: 5 at once when another task holds a
// conflicting lock, so that a caller can wait elsewhere.
int32_t RdmTryLockRecType(int32_t rt, const char* mode, RdmTask* task, int16_t db);
// What a caller whose try answered 5 waits on once it has let go of what
// serialises its task's calls: another task's release of a lock of db (or
// the time given to RdmLockWatch::Wait). Empty for a database opened
// exclusively. Safe to wait on after the task closes the database.
using RdmLockWatch = qel::storage::LockTable::ReleaseWatch;
int32_t RdmWatchLocks(RdmLockWatch* watch, RdmTask* task, int16_t db);
// While keep is set, a failed RdmTryLockRecType on db keeps the task's
// place in line between tries, as a waiting RdmLockRecType does; clearing
// it leaves the line. For a caller that retries until a time-out.
int32_t RdmKeepLockPlace(bool keep, RdmTask* task, int16_t db);
// Outside a transaction only; inside one, locks last until its end.
int32_t RdmFreeRecType(int32_t rt, RdmTask* task, int16_t db);
int32_t RdmFreeAllLocks(RdmTask* task);

// ---- Update stamps (record types with the timestamp flag; others −41)
int32_t RdmGetStamp(uint32_t* stamp, RdmTask* task, int16_t db);
int32_t RdmSetCurrentStamp(uint32_t stamp, RdmTask* task, int16_t db);
// 0 unchanged since the stamp was set, 6 deleted, 7 changed.
int32_t RdmTestStamp(RdmTask* task, int16_t db);

// ---- Information
// status: 1 when a task of this process with the user id "IDBU_<user>" holds
// record-type locks, else 0.
int32_t RdmUserStatus(uint32_t user, uint32_t* status, RdmTask* task);
// Fills len (at most 264) bytes: u32 counters page reads, record reads,
// record writes, key searches, lock requests, lock time-outs, commits,
// aborts, checkpoints, recoveries; zeros after them.
int32_t RdmGetStatistics(int32_t a, int32_t b, void* buffer, uint32_t len, RdmTask* task);
// Flush: every commit of the task is durable in the data and key files.
int32_t RdmOrd134(RdmTask* task);

// Test hook: full check of database db: every record's keys are in its key
// trees, the trees hold nothing else and are well formed, the kept counts
// are those of a walk. 0 when sound.
int32_t TEST_RdmCheck(RdmTask* task, int16_t db);
