// The lock table of a database opened in shared mode: the file locks of every
// task of every process that has the database open, and each file's commit
// counter, in a shared-memory segment. A lock taken and freed without a
// conflict costs two lock operations on the table's mutex and no system call;
// a task that is granted a file learns from the counter whether the cached
// pages of its process are still the committed ones.
//
// What lives where:
// - here: per file its readers, its writer and its commit counter; per task
//   its process (id and start time) and the mode it holds each file in;
// - the lock file (LockFile.h): the open mode and the gate, as byte-range
//   locks, which the system drops with their process.
// A task's entry outlives a task that dies holding locks: a task that meets
// such an entry in its way checks whether its process still runs and, when
// not, frees its locks and marks every file it wrote as unknown, so the next
// holder reads the file's commit marker and repairs it (Database.cpp,
// RepairUnderLock). The first opener of the database (no other task has it
// open) forgets every entry.
//
// The segment is named "/qeldb-lk-<device>-<inode>-<NAME>" from the data
// folder's identity and the database name. $QELDB_IPC_PREFIX is not put
// before it: processes with other prefixes that open one database must still
// exclude each other, as they did on the lock file's byte-range locks.
//
// A LockTable object is one task's entry; it belongs to the task's open
// database and is used by one thread at a time. The table itself is shared by
// every thread and process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/SharedMemory.h"

namespace qel::storage {

struct LockTableSegment;  // the shared memory, see LockTable.cpp

class LockTable {
 public:
  // A file index must be below kMaxFiles (record addresses hold 8 bits of
  // it); a database has at most kMaxTasks tasks at once.
  static constexpr uint32_t kMaxFiles = 256;
  static constexpr uint32_t kMaxTasks = 1024;

  enum Mode : uint8_t { kFree = 0, kShared = 1, kExclusive = 2 };  // stored: never renumber

  // What the table knows of a file when a lock on it is granted.
  struct Grant {
    bool known = false;    // counter is the file's commit counter; else read the file
    uint64_t counter = 0;  // valid when known
  };

  // Opens the table of database name (upper case) in the data folder
  // dataDir and enters this task. alone: the caller holds the database's
  // gate and no other task has it open, so every entry is stale: the table is
  // forgotten (and made anew when another build left it). kRdmOk,
  // kRdmOpenRefused when the table has no free entry, kRdmIoError.
  static int Open(const std::string& dataDir, const std::string& name, bool alone,
                  std::unique_ptr<LockTable>* out);
  // Leaves the table: every lock of the task is freed.
  ~LockTable();
  LockTable(const LockTable&) = delete;
  LockTable& operator=(const LockTable&) = delete;

  // Deletes the segment's name; for the last task, holding the gate, so that
  // closed databases leave nothing behind. Others that map it keep it.
  void RemoveName();

  // Sets the task's lock of file to mode (an upgrade, a downgrade or a free)
  // and fills *grant. A lock another task holds in the way is waited for at
  // most timeoutMs (0: tried once); freeing and downgrading never wait.
  // Waiters are served in the order they came: a request in conflict with
  // an earlier waiter's waits behind it, even when the lock is free. A
  // waiter wakes when a lock of the file is let go.
  // kRdmOk, kRdmLockTimeout, or kRdmIoError when the table is unusable.
  int Lock(uint32_t file, Mode mode, uint32_t timeoutMs, Grant* grant);

  // Requires the exclusive lock of file. Before its commit marker is set:
  // the counter is unknown until SetCounter (a writer that stops between
  // leaves it so, and the next holder reads the file).
  void ForgetCounter(uint32_t file);
  // The file's commit counter as it now stands in the file, with no commit
  // marker. Requires a lock on file (shared suffices: no writer can change
  // it meanwhile).
  void SetCounter(uint32_t file, uint64_t counter);

  // For a task that retries tries (time-out 0) from outside, with pauses in
  // between: while kept, a failed try takes or keeps the task's place in
  // the file's line as a waiter's, so that retries are served in turn with
  // waiters. Ending it leaves the line.
  void KeepPlace(bool keep);

  // What a task whose try failed sleeps on once it no longer holds what
  // serialises its own calls: until any task lets a lock of the table go
  // after that try. It keeps the table mapped, so it stays usable when the
  // task closes the database meanwhile; an empty one only sleeps.
  class ReleaseWatch {
   public:
    // Returns at a release since the try, or after at most microseconds.
    void Wait(uint32_t microseconds) const;

   private:
    friend class LockTable;
    std::shared_ptr<SharedMemory> memory_;
    uint32_t seen_ = 0;
  };
  // The watch of the task's last failed Lock.
  ReleaseWatch WatchReleases() const;

  // How often a task found the table's mutex left by a dead owner and
  // mended the table, since the segment was made (tests, statistics).
  uint64_t abandoned_count() const;
  // Tasks waiting for a lock now (tests).
  uint32_t TEST_Waiters() const;
  // Test hook: takes the table's mutex and never gives it back (the process
  // is to be killed holding it).
  void TEST_HoldMutex();

 private:
  class Guard;
  struct Blocker {
    uint32_t task;
    uint32_t pid;
    uint64_t start;
  };
  LockTable(std::shared_ptr<SharedMemory> memory, std::string name)
      : memory_(std::move(memory)), name_(std::move(name)) {}
  LockTableSegment* segment() const { return static_cast<LockTableSegment*>(memory_->data()); }
  // Requires the mutex. True when granted; else *blockers names the tasks in
  // the way, holders and earlier waiters (at most kMaxBlockers). Sets *wake
  // when a lock it let go leaves a waiter to be woken.
  bool TryGrant(uint32_t file, Mode mode, Grant* grant, Blocker* blockers, uint32_t* count, bool* wake);
  // Frees the entries of blockers whose process no longer runs; true when
  // any was freed.
  bool ReclaimDead(const Blocker* blockers, uint32_t count);
  int Enter();
  static constexpr uint32_t kMaxBlockers = 16;

  const std::shared_ptr<SharedMemory> memory_;
  const std::string name_;      // the segment's name, for RemoveName
  uint32_t task_ = UINT32_MAX;  // this task's entry
  uint32_t seen_ = 0;           // the release count at its last failed try
  bool keep_place_ = false;     // see KeepPlace
};

}  // namespace qel::storage
