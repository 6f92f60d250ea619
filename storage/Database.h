// One database opened by a task: its dictionary, its files as the task sees
// them (with the task's uncommitted changes), the current record, the key
// cursors, the task's record-type locks and its journal.
//
// A Database belongs to its task and is used by one thread at a time. What
// it shares with other tasks (files, page caches) is thread-safe by itself;
// what it shares with other processes is arbitrated by its lock file.
//
// Every method returns an RdmStatus. After an I/O failure that may leave the
// files out of step with memory the database is in the error state: every
// later call gives kRdmIoError until it is closed and opened again (the next
// first open recovers from the journals).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QelCliStl/DbStruct.h"
#include "storage/BTree.h"
#include "storage/CharTable.h"
#include "storage/DataFile.h"
#include "storage/Journal.h"
#include "storage/KeyOrder.h"
#include "storage/LockFile.h"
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
  static int Open(TaskContext* ctx, const std::string& name, bool exclusive, std::unique_ptr<Database>* out);
  ~Database();
  // Makes every commit durable in the files, deletes the journal and frees
  // the locks. Uncommitted changes must have been discarded first.
  int Close();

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
  // Record-type locks of this task.
  int LockRecType(int32_t rt, char mode);
  int FreeRecType(int32_t rt);
  int FreeAllLocks();
  int LockState(int32_t rt, char* state);
  bool HoldsLocks() const;
  // Files.
  int Initialize();
  int InitFile(uint32_t file);
  int RebuildKeys();
  // Transactions (driven by the Task).
  bool dirty() const;
  int Commit();
  void Abort();
  // Makes every commit of this task durable in the files (RdmOrd134).
  int Flush();
  // Full check of the data against the keys (tests and tools).
  int Check();

 private:
  struct KeyCursor {
    enum State { kNone, kOn, kGap, kPastEnd, kBeforeStart } state = kNone;
    std::vector<uint8_t> key;
    uint32_t addr = 0;
    TreeHint hint;
  };

  Database(TaskContext* ctx, std::string name, bool exclusive) : ctx_(ctx), name_(std::move(name)), exclusive_(exclusive) {}
  int OpenFiles();
  int OpenLocks();
  int Recover();
  int Checkpoint(bool closing);
  int EnsureHeader(uint32_t file);
  int CanWrite(int32_t rt);
  int LiveRecord(uint32_t addr, SlotInfo* info, DataFile** df);
  int CurrentRecord(SlotInfo* info, DataFile** df, std::vector<uint8_t>* data);
  int KeyOf(int32_t field, int32_t* index);
  int KeyStep(int32_t index, int dir);
  int SettleOnEntry(int32_t index, int st, int dir);
  int CheckUnique(const SchemaRecord& rec, const uint8_t* oldData, const uint8_t* newData);
  int UpdateRecord(uint32_t addr, int32_t rt, const std::vector<uint8_t>& oldData, const uint8_t* newData);
  int SetFileLock(uint32_t file, int type);
  int ApplyTypeLocks(std::vector<char> wanted);
  int Fail(int st);

  TaskContext* ctx_;
  const std::string name_;
  const bool exclusive_;
  DbStruct dict_;
  CharTable collation_;
  Schema schema_;
  std::string identity_;
  std::vector<std::unique_ptr<TaskFile>> files_;
  std::vector<std::unique_ptr<DataFile>> data_;  // per file index; null for key files
  std::vector<std::unique_ptr<KeyOrder>> orders_;  // per key
  std::vector<std::unique_ptr<BTree>> trees_;      // per key
  std::vector<KeyCursor> cursors_;                 // per key
  uint32_t current_ = 0;
  uint32_t ref_stamp_ = 0;
  uint32_t ref_addr_ = 0;
  std::vector<char> type_locks_;  // per record type: 'f', 'r', 'w'
  std::vector<int> file_locks_;   // per file: F_UNLCK, F_RDLCK, F_WRLCK
  std::unique_ptr<LockFile> lock_file_;
  std::unique_ptr<Journal> journal_;
  std::set<uint16_t> journal_files_;  // files the journal's records touch
  bool error_ = false;
};

}  // namespace qel::storage
