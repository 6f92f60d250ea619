// DbEngine: the per-connection engine object over the storage engine. It
// holds one storage task and up to 100 database slots (the database handles
// of the exports; the system database takes slot 19, the blob database slot
// 13, by the callers' choice), per record type a TableState, and per slot the
// update stamps this connection has seen.
//
// Statuses are server codes (0 success); storage statuses become server codes
// only in MapStatus. The engine never throws on its own; exceptions of the
// dictionary code pass to the caller.
//
// Threads: an engine has no lock. Exports use it under the API mutex; a
// worker thread may run one scan on it without that mutex, holding a
// ScanScope and a shared_ptr to the engine. `cancel` is the one value shared
// between threads: raised by Cancel (the slot is being released), polled by
// every scan once per record. Destruction raises it and waits for running
// scans to leave.
//
// A call that waits for a lock pauses outside the API mutex, and another
// thread of the same user may run meanwhile. The pausing call keeps the
// engine alive until its export ends, answers 10035 once it finds its user
// gone, and a close of the database it waits on is refused (10000) until it
// goes on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/DbStruct.h"
#include "server/engine/DbSlot.h"
#include "server/engine/LockRequest.h"
#include "storage/RdmApi.h"

class CharTable;
class DbDesc;

namespace qel {

class ResultList;

class DbEngine : public std::enable_shared_from_this<DbEngine> {
 public:
  static constexpr int32_t kSlotCount = 100;
  // Size of the block Statistics fills.
  static constexpr uint32_t kStatisticsSize = 264;
  // The user handle of an engine not yet bound to a user.
  static constexpr uint32_t kNoUser = 10014;

  // Values of `transactionState`.
  static constexpr uint32_t kTransactionActive = 1;
  static constexpr uint32_t kNoTransaction = 2;
  static constexpr uint32_t kNotOpen = 5;

  DbEngine();
  // Raises `cancel`, waits for running scans, then closes every database and
  // the task.
  ~DbEngine();
  DbEngine(const DbEngine&) = delete;
  DbEngine& operator=(const DbEngine&) = delete;

  // ---- Task
  // Opens the storage task on `folder` (ending in '/'): 0; 10016 when the
  // task block cannot be had; the mapped status when the task cannot be
  // opened. The settings' own failures are not reported.
  uint32_t Open(uint32_t userHandle, const char* connectionId, const char* folder, const char* openMode,
                const char* lockManagerName, uint32_t dbPages, uint32_t overflowPages);
  // 10049 for a null or empty name or one of 15 characters or more; else the
  // storage status of the setting, as it stands.
  uint32_t SetLockManagerName(const char* name);
  void SetPaths(const char* dictPath, const char* dataPath, const char* thirdPath, const char* logPath);
  // Every slot free, no transaction, a fresh character table from `folder`.
  void ResetSlots();
  // Applied after every database open when it lies in 1..19.
  void SetTaskSetting(uint32_t value) { taskSetting = value; }
  // For administration code that drives the storage task directly.
  RdmTask* GetTask() { return task.get(); }

  // ---- Databases
  // Opens folder + name + ".dbd" into slot n; the name must stay inside the
  // folder. checkDbo nonzero reads and checks the companion .dbo file.
  // 0 (also when slot n is already open: it keeps its database); 10003 for n
  // outside 0..99; 10049 for a path over 250 characters; 10011 when the
  // dictionary cannot be read or the name leaves the folder; 10070 for a
  // malformed dictionary; 10004 when the storage refuses the open or the
  // .dbo is missing, inconsistent or names impossible fields. On failure the
  // slot stays free.
  uint32_t OpenDatabase(int32_t n, const char* name, uint32_t checkDbo);
  // Builds the slot's TableState list: 0; 10034 when the .dbo cannot be
  // read; 10031/10032 from ReadDboFile; 10030 when an entry's identifier or
  // counter field is not a 4-byte integer of its record type.
  uint32_t LoadTableStates(int32_t n, const char* name);
  // Reads folder + name + ".dbo" whole into `buffer`: 0; 10011 when it cannot
  // be opened; 10032 when the record counts disagree; 10031 when the trailer's
  // record size is not 11.
  uint32_t ReadDboFile(int32_t n, const char* name, std::vector<uint8_t>& buffer);
  // 0; 10003 for n outside 0..99; 10019 when the slot is free; 10000 while
  // another call of this connection waits for a lock of that database; 10035
  // when the user left while the close waited. The close syncs what this
  // connection committed, waiting outside the API mutex for a file another
  // client holds; after the task's lock time-out it closes all the same (the
  // journal keeps what it could not sync). The slot's description,
  // dictionary and stamps stay for the next open.
  uint32_t CloseDatabase(int32_t n);
  // 1 when n is outside 0..99, else the slot's `free`.
  uint32_t IsSlotFree(int32_t n) const;

  // ---- Slot accessors (administration, archiver, service sessions)
  // n outside 0..99 throws std::out_of_range (the export frame turns it into
  // 10064) rather than touching memory beside the slots.
  DbSlot& Slot(int32_t n) { return slots.at(static_cast<size_t>(n)); }
  void SetSlot(const DbSlot& slot, int32_t n) { slots.at(static_cast<size_t>(n)) = slot; }
  // Copies the slot's name into dst (empty for a free slot) and returns dst;
  // for n outside 0..99 dst is untouched and an empty text is returned.
  char* GetSlotName(int32_t n, char* dst) const;
  // 10004 when the slot is free; else *out becomes a copy of its description.
  uint32_t GetDbDesc(int32_t n, DbDesc* out) const;
  // The highest open slot of that name (without regard to case), or -1.
  int32_t FindSlotByName(const char* name) const;
  // The TableState of record type rt in open slot n, or null.
  TableState* FindTableState(int32_t n, int32_t rt);

  // ---- Record-type locks, update stamps, statuses, information
  // Makes rt of slot n usable for reading ("r") or writing ("w"): 0; 10055 a
  // write lock in shared mode outside a transaction; 10054 the lock manager
  // timed out; 10000 an unexpected lock state; 10012 a bad record type;
  // 10044 any other refusal.
  // A lock held by another client is waited for up to the task's lock
  // time-out, outside the API mutex.
  uint32_t LockTable(int32_t n, int32_t rt, const char* mode);
  // Runs `attempt` until it returns other than 10054 or the task's lock
  // time-out passes, pausing outside the API mutex between tries; 10035
  // when, after a pause, the engine no longer serves its user. `n` is the
  // database the call waits on.
  uint32_t RetryOutsideApiMutex(int32_t n, const std::function<uint32_t()>& attempt);
  // Frees rt again in shared mode outside a transaction.
  void FreeTable(int32_t n, int32_t rt);
  // The one mapping of storage statuses onto server codes.
  static uint32_t MapStatus(int32_t status);
  // The status a call gives for a failed storage call rc (failure), unless
  // rc says that a file is damaged: then 10065, whatever the call.
  static uint32_t FailureOf(int32_t rc, uint32_t failure);
  // For a timestamped record type: remembers the current record's stamp. 0;
  // 10002 when it has none; 10064 on an exception.
  uint32_t RememberStamp(int32_t n, TableState* ts);
  // Before a modify or delete of the current record: 0 when this connection
  // saw its latest stamp (or never read it); 10063 when it changed or was
  // deleted since; a storage status, unmapped, when there is no current
  // record.
  uint32_t CheckStamp(int32_t n, TableState* ts);
  void ForgetStamp(int32_t n, TableState* ts);
  // The lock-manager status of `user`, or a mapped failure.
  uint32_t UserStatus(uint32_t user);
  // Fills kStatisticsSize bytes; the storage status as it stands.
  uint32_t Statistics(uint8_t* buffer);

  // ---- Records: key search, navigation, writes, transactions, relation
  // groups (DbEngineSearch.cpp, DbEngineWrite.cpp, DbEngineTransaction.cpp)
  //
  // Every operation takes slot n (0..99) and record type rt first and
  // answers a server code. recLen is the caller's record-buffer size and must
  // be the record length minus its data offset (10036 otherwise). A block
  // handed out through an out-pointer is malloc'ed and the caller's; on
  // failure the out-pointer is null. Admission failures: 10003 n outside
  // 0..99, 10004 slot not open, 10012 rt not a record type of the slot,
  // 10025 a system record or (except for first, modify and delete) a
  // protected single-record table.
  //
  // Each move makes its record the table's position and, while a relation
  // group is active, refreshes the linked tables' lists.
  //
  // Navigation key of rt: 1 natural order; else a key field of rt itself
  // (10013 for a field that is no key of rt; 2003, with its exception report
  // in the server log, for a field number the dictionary lacks).
  uint32_t DefineKey(int32_t n, int32_t rt, uint32_t keyField);
  // The navigation key, 1 when rt names no table.
  uint32_t GetKeyField(int32_t n, int32_t rt);
  uint32_t GetRecSize(int32_t n, int32_t rt, uint32_t* size);
  // Move in key (or natural) order into a new block at *out: 10002 when
  // there is no record in that direction (the position stays).
  uint32_t First(int32_t n, int32_t rt, uint32_t recLen, uint8_t** out);
  uint32_t Last(int32_t n, int32_t rt, uint32_t recLen, uint8_t** out);
  uint32_t Next(int32_t n, int32_t rt, uint32_t recLen, uint8_t** out);
  uint32_t Prev(int32_t n, int32_t rt, uint32_t recLen, uint8_t** out);
  // Search by the navigation key's value in `record`, read into `record`:
  // 10013 without a key; 10002 when nothing is found. FindRecNext and
  // FindRecPrev answer the nearest record after (before) a missing value.
  uint32_t FindRec(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record);
  uint32_t FindRecNext(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record);
  uint32_t FindRecPrev(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record);
  // Search by a value already in key format, into a new block at *out.
  uint32_t FindByKey(int32_t n, int32_t rt, const uint8_t* keyValue, uint32_t recLen, uint8_t** out);
  // Moves `steps` records from the position without reading: 10002 (the
  // position stays) when the walk ends early or the position is not rt's.
  uint32_t StepToRelative(int32_t n, int32_t rt, int32_t steps);
  // The record at the position, into a new block: 10002 when there is none.
  uint32_t ReadCurrentRec(int32_t n, int32_t rt, uint32_t recLen, uint8_t** out);
  // The linked tables' lists of rt's active group as one block (u16 slot,
  // u16 record type, u32 length L, L bytes of records, per link, parents
  // first); *size 0 and no block without an active group.
  uint32_t GetRelatedLists(int32_t n, int32_t rt, uint32_t* size, uint8_t** block);
  uint32_t GetPosition(int32_t n, int32_t rt, uint32_t* address);
  uint32_t SetPosition(int32_t n, int32_t rt, uint32_t address);
  uint8_t GetDboFlags(int32_t n, int32_t rt);
  const std::string& GetOpenMode() const { return openMode; }

  // Writes, each in the caller's transaction or an implicit one that is
  // committed on success (a failed commit is the write's status) and
  // aborted otherwise. NewRec fills the automatic identifier into `record`:
  // 10005 when refused. ModRec and DelRec act on the designated record (the
  // first of a protected table, else the one with the key value of
  // `record`, else the position): 10002 when there is none, 10063 when
  // another connection changed it since this one read it.
  uint32_t NewRec(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record);
  uint32_t ModRec(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record);
  uint32_t DelRec(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record);
  // *value = the 4-byte integer `field` of rt's first record, stored + 1.
  uint32_t IncSysFld(int32_t n, int32_t rt, uint32_t field, uint32_t* value);
  // Adds one to the integer `field` of the record with the key value of
  // `record` and reads that record back into `record`.
  uint32_t IncFld(int32_t n, int32_t rt, uint32_t field, uint32_t recLen, uint8_t* record);

  // Transactions. Lock requests name a slot, a record type and 'r' or 'w'.
  // 10023 when one is active; 10001 when it cannot begin; 10000 when a lock
  // fails (the transaction is then aborted).
  uint32_t BeginTransaction(const char* idText, const std::vector<LockRequest>& locks);
  uint32_t AddToTransaction(const std::vector<LockRequest>& locks);
  // 0 when none is active.
  uint32_t EndTransaction(bool commit);
  // The status of the first lock that fails: 10003/10004 for its slot, else
  // LockTable's.
  uint32_t LockRecords(const std::vector<LockRequest>& locks);
  // 10023 inside a transaction.
  uint32_t UnlockRecords();
  uint32_t ImplicitBegin();
  // The commit's status when this write began the transaction, else 0.
  uint32_t ImplicitEnd(bool commit);

  // Relation groups of rt: 10010 when rt names no table.
  uint32_t NewRelationGroup(int32_t n, int32_t rt);
  // The number of groups; the last becomes active.
  uint32_t AddRelationGroup(int32_t n, int32_t rt);
  // Links the last group of (n, rt) to table (linkSlot, linkType): its
  // records whose linkField equals rt's ownerField. 10010 without a group;
  // 10003/10004/10012 for the linked table; 10013 for a field of another
  // table.
  uint32_t AddParent(uint32_t linkSlot, uint32_t linkType, uint32_t linkField, int32_t n, int32_t rt,
                     uint32_t ownerField);
  uint32_t AddChild(uint32_t linkSlot, uint32_t linkType, uint32_t linkField, int32_t n, int32_t rt,
                    uint32_t ownerField);
  // 0 none; each group keeps the record that was current when it was left.
  uint32_t SetRelationGroup(int32_t n, int32_t rt, int16_t groupNo);
  // A copy of rt's list from the last follow: 10002 when empty.
  uint32_t GetList(int32_t n, int32_t rt, uint8_t** out, uint32_t* len);

  // ---- Cancellation and scans (any thread)
  void Cancel() { cancel.store(true, std::memory_order_release); }
  bool IsCancelled() const { return cancel.load(std::memory_order_acquire); }
  // Held by every scan for its whole run; the engine is not destroyed while
  // one is held.
  class ScanScope {
   public:
    explicit ScanScope(DbEngine& engine);
    ~ScanScope();
    ScanScope(const ScanScope&) = delete;
    ScanScope& operator=(const ScanScope&) = delete;

   private:
    DbEngine& engine_;
  };

  // An opaque value that names this engine to a host; never 0, never an
  // address.
  uint32_t Cookie() const { return cookie; }
  uint32_t UserHandle() const { return userHandle; }
  const std::string& Folder() const { return folder; }
  uint32_t TransactionState() const { return transactionState; }
  // Whether a scan of a worker thread is using the engine now.
  bool ScanRunning() const { return activeScans.load(std::memory_order_acquire) != 0; }
  uint16_t OpenCount() const { return openCount; }
  const CharTable* GetCharTable() const { return charTable.get(); }

  // ---- List and count searches (DbEngineLists.cpp)
  // Run on a worker thread without the API mutex; the host runs no other
  // operation on this engine meanwhile. Every scan polls `cancel` once per
  // record. Record blocks handed out are record buffers back to back (record
  // length minus data offset each), malloc'ed, for the caller to free; on any
  // failure *out stays null and nothing is handed out.
  //
  // Common statuses: 10003/10004/10012 a bad slot or record type; 10025 a
  // system or protected table; 10036 a length that is not the record size;
  // 2003 a field that is not one of the table's; 10002 nothing found; 10016
  // no memory; 10014 cancelled (FindList: 10002). A storage failure during a
  // walk (a lock time-out, an I/O error) ends the search with its mapped
  // status: it is never taken for the end of the walk.

  // *count = the number of records of rt: 0; 10002 (count 0) for none.
  uint32_t Count(int32_t n, int32_t rt, uint32_t* count);
  // The records whose `field` equals the field of any of the value records
  // (*len bytes, a multiple of the record size), value by value in key order
  // for a key field, else in natural order; a value given twice gives its
  // records twice. *len becomes the result's byte length.
  uint32_t FindList(int32_t n, int32_t rt, const uint8_t* values, uint8_t** out, int32_t field,
                    uint32_t* len);
  // The records whose `field` is at least the value's (a text: begins with
  // it), in key order from the value; a non-key field scans the table.
  // *len: the record size in, the result's byte length out.
  uint32_t FindGreater(int32_t n, int32_t rt, const uint8_t* value, uint8_t** out, int32_t field,
                       uint32_t* len);
  // The records whose key `field` is at most the value's (a text: begins
  // with it), in descending key order; 10002 for a non-key field.
  uint32_t FindLess(int32_t n, int32_t rt, const uint8_t* value, uint8_t** out, int32_t field, uint32_t* len);
  // The records from the low value on while `field` is at most the high
  // value (texts act as prefixes); a non-key field scans the table for low
  // <= field <= high. *len as for FindGreater.
  uint32_t FindBetween(int32_t n, int32_t rt, const uint8_t* low, const uint8_t* high, uint8_t** out,
                       int32_t field, uint32_t* len);
  // Every record of rt in natural order; 10010 for a record type without
  // table state.
  uint32_t GetAllRec(int32_t n, int32_t rt, uint32_t* len, uint8_t** out);
  // Along the table's defined key (10013 without one): mode 0 from the first
  // record whose key equals low's (10002 when none does) up to high, so that
  // equal low and high count the duplicates of that key; mode 1 those with
  // low <= key <= high; mode 2
  // those with high <= key <= low, counted downwards. 10002 (count 0) when
  // none lies in the range, the range being empty included; 10027 for
  // another mode.
  uint32_t ConditionedCount(int32_t n, int32_t rt, uint32_t* count, uint32_t recLen, const uint8_t* low,
                            const uint8_t* high, uint32_t mode);

 private:
  struct Scan;
  // The admission of a search: slot, record type, table flags for opCode,
  // record size (checked against recLen unless it is kAnyLength), field
  // (unless it is kNoField), then the read lock of rt. 0 and `scan` filled.
  uint32_t BeginScan(int32_t n, int32_t rt, uint32_t opCode, uint32_t recLen, int32_t field, Scan& scan);
  // Reads the current record into buffer and remembers its stamp.
  int32_t ReadScanned(Scan& scan, uint8_t* buffer);
  // The end of a record search: rt freed; then 10014 when cancelled, the
  // search's failure, 10002 for no record, or the records handed out.
  uint32_t EndScan(Scan& scan, uint32_t status, ResultList& found, uint8_t** out, uint32_t* len);
  void WarnFullScan(const Scan& scan, const char* search);
  // RdmKeyFind of value's key on the scan's field; when it is missing, the
  // next (forward) or previous entry. The storage status.
  int32_t PositionOnKey(Scan& scan, const uint8_t* value, bool forward);

 public:
 private:
  // Records (DbEngineSearch.cpp, DbEngineWrite.cpp, DbEngineTransaction.cpp).
  enum class Step : uint8_t { kFirst, kLast, kNext, kPrev };
  enum class Miss : uint8_t { kNotFound, kNext, kPrev };
  // LockTable without waiting: 10054 at once when another client holds it.
  uint32_t TryLockTable(int32_t n, int32_t rt, const char* mode);
  uint32_t CheckTable(int32_t n, int32_t rt, TableState*& ts, uint32_t opCode, uint32_t recLen);
  uint32_t CheckRecordType(int32_t n, int32_t rt, uint32_t opCode);
  uint32_t Move(int32_t n, int32_t rt, uint32_t recLen, uint8_t** out, Step step, uint32_t opCode);
  uint32_t SearchKey(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record, Miss miss);
  uint32_t FindKeyValue(int32_t n, int32_t rt, const uint8_t* keyValue, uint8_t* record, Miss miss);
  // After a move reached its record: reads it, saves the position, follows
  // the active group.
  uint32_t TakeCurrent(int32_t n, int32_t rt, TableState* ts, uint8_t* buffer);
  void SavePosition(int32_t n, TableState* ts);
  uint32_t RestorePosition(int32_t n, TableState* ts);
  int32_t ReadCurrentInto(uint8_t* buffer, int32_t n, int32_t rt, TableState* ts);
  // The current record of the task is one of rt's.
  bool CurrentIsOf(int32_t n, int32_t rt);
  uint32_t Designate(int32_t n, int32_t rt, TableState* ts, const uint8_t* record);
  uint32_t ModifyOrDelete(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record, bool remove);
  uint32_t DrawIdentifier(int32_t n, TableState* ts, uint8_t* record);
  uint32_t AddLink(uint32_t linkSlot, uint32_t linkType, uint32_t linkField, int32_t n, int32_t rt,
                   uint32_t ownerField, bool parent);
  RelationGroup* ActiveGroup(TableState* ts);
  void FollowRelationGroup(int32_t n, int32_t rt);
  uint32_t LoadLinkedRecords(const RelationLink& link, int32_t n, const uint8_t* ownerRecord);
  // Appends to `out` the records of (n, rt) whose field equals value's.
  uint32_t CollectEqual(int32_t n, int32_t rt, int32_t field, const uint8_t* value,
                        std::vector<uint8_t>& out);

  bool InSharedMode() const { return !openMode.empty() && openMode[0] == 's'; }
  // False once the slot is released or, seen under the API mutex, its user
  // slot holds another engine.
  bool StillServing() const;
  // The close proper, never waiting for a lock.
  void CloseSlot(int32_t n);
  // Slot n when it holds an open database, else null.
  DbSlot* OpenSlot(int32_t n) { return IsSlotFree(n) == 0 ? &slots[static_cast<size_t>(n)] : nullptr; }
  // Whether field is a 4-byte integer of record type rt of slot n.
  bool IsIntegerFieldOf(const DbSlot& slot, uint32_t field, int32_t rt) const;
  uint32_t CheckDboEntries(const DbSlot& slot, const std::vector<uint8_t>& dbo) const;

  std::string folder;
  std::array<DbSlot, kSlotCount> slots;
  uint32_t transactionState = kNotOpen;
  uint8_t implicitTransaction = 0;
  std::string openMode = "s";
  std::string connectionId;
  uint16_t openCount = 0;
  std::unique_ptr<RdmTask> task;
  uint16_t fieldCacheValid = 0;
  DbStructHeader dictHeader{};
  DbRecordEntry cacheRecordEntry{};
  DbFieldEntry cacheFieldEntry{};
  std::vector<DbKeyEntry> keyParts;
  DbKeyEntry* keyPartCursor = nullptr;
  DbKeyEntry keyPart{};
  uint32_t cacheDataOffset = 0;
  std::unique_ptr<CharTable> charTable;
  uint32_t taskSetting = 10;
  uint32_t userHandle = kNoUser;
  std::atomic<bool> cancel{false};
  std::atomic<uint32_t> activeScans{0};
  // Calls paused outside the API mutex per database slot.
  std::array<std::atomic<uint16_t>, kSlotCount> pausedOn{};
  const uint32_t cookie;
};

}  // namespace qel
