// One database opened by a task: its dictionary, its files as the task sees
// them (with the task's uncommitted changes), the current record, the key
// cursors and the task's record-type locks. The task's journal is the
// task's own (Task.h): a commit is prepared and applied here.
//
// A Database belongs to its task and is used by one thread at a time. What
// it shares with other tasks (files, page caches) is thread-safe by itself;
// what it shares with other processes is arbitrated by its lock file (open
// mode, gate) and its lock table (file locks, commit counters).
//
// Every method returns an RdmStatus. After an I/O failure that may leave the
// files out of step with memory the database is in the error state: every
// later call that reads or writes records gives kRdmIoError until it is
// closed and opened again (the next task that locks a file the failure left
// half-written, or the next first open, repairs it from the journals).
//
// Commit states of a database (the task drives them for all its databases
// at once, Task::Commit):
//
//   clean --write--> dirty --PrepareCommit--> prepared --ApplyCommit--> clean
//                      |                         |
//                      +------Abort------> clean |
//   any --I/O failure (Fail)--> error (until Close; nothing more is written)
//
//   dirty:    changes live only in the task's overlays; nothing on disk.
//   prepared: every file to change carries its commit marker; the journal
//             record is built but the files are untouched.
//   clean:    after ApplyCommit every committed page is in the files (not
//             yet synced: the journal holds it until SyncFiles).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dictionary/CharTable.h"
#include "dictionary/DbStruct.h"
#include "storage/BTree.h"
#include "storage/DataFile.h"
#include "storage/Journal.h"
#include "storage/KeyOrder.h"
#include "storage/LockFile.h"
#include "storage/LockTable.h"
#include "storage/Schema.h"
#include "storage/TaskContext.h"
#include "storage/TaskFile.h"

namespace qel::storage {

inline uint32_t MakeAddress(uint32_t file, uint32_t slot) { return (file << 24) | slot; }
inline uint32_t AddressFile(uint32_t addr) { return addr >> 24; }
inline uint32_t AddressSlot(uint32_t addr) { return addr & 0xFFFFFF; }

class Database {
 public:
  // Opens <dict path><name>.dbd. The data and key files need not exist.
  // The first task to open the database recovers it from dead journals.
  // A file name that leaves the data folder gives kRdmBadDictionary, a
  // damaged data file kRdmBadFile; a damaged key file opens, and its keys
  // answer kRdmBadFile until they are rebuilt. *why, when given, names the
  // refused or damaged file (empty when there is none).
  static int Open(TaskContext* ctx, const std::string& name, bool exclusive, std::unique_ptr<Database>* out,
                  std::string* why = nullptr);
  ~Database();
  // Makes every commit durable in the files and frees the locks; changes
  // not committed are dropped. kRdmOk when nothing of this database is
  // needed from the journal any more. Without `waitForLocks` a file that
  // another task holds is left to the journal at once (kRdmLockTimeout).
  int Close(bool waitForLocks = true);

  const std::string& name() const { return name_; }
  bool exclusive() const { return exclusive_; }
  const Schema& schema() const { return schema_; }

  // Key order (field is a key field's number).
  int KeyFind(int32_t field, const uint8_t* value);
  int KeyFirst(int32_t field);
  int KeyLast(int32_t field);
  int KeyNext(int32_t field);
  int KeyPrev(int32_t field);
  // Natural order.
  int FirstRecord(int32_t rt);
  int LastRecord(int32_t rt);
  // The live records of rt as a natural-order walk would count them (this
  // task's uncommitted changes included), from the data file's header.
  int Count(int32_t rt, uint32_t* count);
  int NextRecord();
  int PrevRecord();
  // Current record.
  int GetCurrentAddr(uint32_t* addr);
  int SetCurrentAddr(uint32_t addr);
  int AlignCurrent();
  int GetCurrentType(int32_t* rt);
  int ReadCurrentData(void* buf, uint32_t capacity, int32_t expectedType);
  int ReadCurrentField(int32_t field, void* buf, uint32_t capacity);
  int WriteCurrentField(int32_t field, const void* buf);
  int WriteRecord(const void* data);
  int FillNew(int32_t rt, const void* data);
  int DeleteRecord();
  // Stamps.
  int GetStamp(uint32_t* stamp);
  int SetCurrentStamp(uint32_t stamp);
  int TestStamp();
  // Record-type locks of this task; a lock held by another task is waited
  // for at most timeoutMs (0: tried once).
  int LockRecType(int32_t rt, char mode, uint32_t timeoutMs);
  int FreeRecType(int32_t rt);
  int FreeAllLocks();
  int LockState(int32_t rt, char* state);
  bool HoldsLocks() const;
  // What a lock that could not be had is waited for on, and whether failed
  // tries keep their place in line (LockTable.h).
  LockTable::ReleaseWatch WatchReleases() const;
  void KeepLockPlace(bool keep);
  // Files.
  int Initialize();
  int InitFile(uint32_t file);
  int RebuildKeys();
  // Transactions (driven by the Task).
  bool dirty() const;
  bool failed() const { return error_; }
  // Sets the commit marker of every file to change and adds the changes to
  // rec. Requires the 'w' locks of the changed files (shared mode).
  int PrepareCommit(JournalRecordBuilder* rec);
  // The task synced the journal record PrepareCommit built.
  void Journaled();
  // After the journal record is synced: writes the pages into the files,
  // publishes them to the other tasks of the process, clears the markers.
  int ApplyCommit();
  void Abort();
  // Puts the database into the error state; returns st.
  int Fail(int st);
  // Syncs every file committed to since the last call and raises its synced
  // counter, after which the journal holds nothing this database needs.
  // wait: wait the task's time-out for a file lock (else give up at once,
  // keeping the files pending).
  int SyncFiles(bool wait);
  bool unsynced() const { return !unsynced_files_.empty(); }
  // After a repair: syncs every file whose commits are applied but not yet
  // durable (a dead writer's among them) and that can be had shared at once,
  // so that the dead writer's journal is settled.
  void SyncBehindFiles();
  // The folders journals of this database's folder may lie in.
  std::vector<std::string> JournalDirs() const;
  // Full check of the data against the keys (tests and tools).
  int Check();

 private:
  struct KeyCursor {
    enum State { kNone, kOn, kGap, kPastEnd, kBeforeStart } state = kNone;
    std::vector<uint8_t> key;
    uint32_t addr = 0;
    TreeHint hint;
  };

  class ReadScope;  // DatabaseReadScope.h

  Database(TaskContext* ctx, std::string name, bool exclusive)
      : ctx_(ctx), name_(std::move(name)), exclusive_(exclusive) {}
  int OpenFiles(std::string* why);
  int OpenLocks();
  int Recover();
  int RepairUnderLock(uint32_t file, int type, uint32_t timeoutMs);
  int EnsureHeader(uint32_t file);
  int CanWrite(int32_t rt);
  int LiveRecord(uint32_t addr, SlotInfo* info, DataFile** df);
  // DataFile::Info through known_.
  int SlotState(uint32_t file, uint32_t slot, SlotInfo* info);
  // Makes the slot a natural-order scan finds current.
  int ScanFrom(uint32_t file, uint16_t type, uint32_t from, int step);
  int CurrentRecord(SlotInfo* info, DataFile** df, std::vector<uint8_t>* data);
  // CurrentRecord, its data file read-locked for the scope.
  int ReadCurrent(ReadScope* scope, SlotInfo* info, DataFile** df, std::vector<uint8_t>* data);
  // The first (step +1) or last (-1) record of rt; the record after or
  // before the current one.
  int EndRecord(int32_t rt, int step);
  int StepRecord(int step);
  // The key index of field, its files read-locked for the scope.
  int KeyOf(int32_t field, ReadScope* scope, int32_t* index);
  // Whether a key entry's address holds a live record of the key's type; a
  // vanished or foreign record is no error.
  int EntryLive(uint32_t addr, uint16_t record, bool* live);
  // The first (dir +1) or last (-1) entry of field's key; the entry after or
  // before the cursor.
  int KeyEnd(int32_t field, int dir);
  int KeyStep(int32_t field, int dir);
  int SettleOnEntry(int32_t index, int st, int dir);
  int CheckUnique(const SchemaRecord& rec, const uint8_t* oldData, const uint8_t* newData);
  // Enters the keys of data, the record at addr.
  int InsertKeys(const SchemaRecord& rec, const uint8_t* data, uint32_t addr);
  int UpdateRecord(uint32_t addr, int32_t rt, const std::vector<uint8_t>& oldData, const uint8_t* newData);
  struct JournalSpan {
    uint64_t offset;
    const uint8_t* bytes;
    uint32_t length;
  };
  static void AddChangedSpans(uint64_t pageAt, const uint8_t* before, const uint8_t* after, uint32_t from,
                              uint32_t to, std::vector<JournalSpan>* spans);
  int SetFileLock(uint32_t file, int type, uint32_t timeoutMs);
  // Rule 3 of the commit for file i, under a shared lock at least (taken for
  // the call when the task holds none); with onlyBehind nothing is done for
  // a file whose synced counter is its commit counter or that carries a
  // commit marker (it waits for its repair).
  int SyncFile(uint32_t i, uint32_t timeoutMs, bool onlyBehind);
  // One of two key-value buffers reused by the write paths, len bytes.
  uint8_t* KeyBuffer(int which, uint32_t len);
  int ApplyTypeLocks(const std::vector<char>& wanted, uint32_t timeoutMs);

  TaskContext* ctx_;
  const std::string name_;
  const bool exclusive_;
  DbStruct dict_;
  CharTable collation_;
  Schema schema_;
  std::string data_dir_;                // real path of the data folder, with '/'
  std::vector<std::string> paths_;      // per file: its path, inside the data folder
  std::vector<std::string> canonical_;  // per file: data_dir_ + name, as journals name it
  std::vector<std::unique_ptr<TaskFile>> files_;
  std::vector<std::unique_ptr<DataFile>> data_;    // per file index; null for key files
  std::vector<std::unique_ptr<KeyOrder>> orders_;  // per key
  std::vector<std::unique_ptr<BTree>> trees_;      // per key
  std::vector<KeyCursor> cursors_;                 // per key
  uint32_t current_ = 0;
  // The slot state last read, valid while its file's generation is unchanged:
  // a walk asks for the current record's state several times per step.
  struct KnownSlot {
    uint32_t addr = 0;
    uint64_t generation = 0;
    SlotInfo info;
  } known_;
  uint32_t ref_stamp_ = 0;
  uint32_t ref_addr_ = 0;
  std::vector<char> type_locks_;  // per record type: 'f', 'r', 'w'
  std::vector<int> file_locks_;   // per file: F_UNLCK, F_RDLCK, F_WRLCK
  // Scratch of the lock calls, kept so that a lock taken and freed around
  // every read allocates nothing.
  std::vector<char> wanted_locks_;
  std::vector<int> lock_targets_;
  std::vector<int> locks_before_;
  std::unique_ptr<LockFile> lock_file_;
  std::unique_ptr<LockTable> table_;  // shared mode only: this task's file locks
  // Where a commit stands, for the debug checks of the durability rules.
  enum class CommitStep : uint8_t { kNone, kPrepared, kJournaled } step_ = CommitStep::kNone;
  // Per file of a prepared commit.
  struct Prepared {
    uint64_t target = 0;     // the commit counter the file reaches
    bool fresh = false;      // shorter than a header: written whole
    bool has_magic = false;  // its header bytes 0..11 are already in place
  };
  std::vector<Prepared> prepared_;
  std::vector<JournalSpan> journal_spans_;  // scratch of PrepareCommit
  std::vector<PagePtr> journal_pages_;      // the pages journal_spans_ point into
  std::set<uint16_t> unsynced_files_;       // committed to since the last SyncFiles
  std::vector<uint8_t> key_buffers_[2];
  // Key values a search or a step reads into before they become a cursor's,
  // kept so that a walk allocates nothing per step.
  std::vector<uint8_t> step_keys_[2];
  bool error_ = false;
};

}  // namespace qel::storage
