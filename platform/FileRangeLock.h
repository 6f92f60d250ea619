// Byte-range locks between open files, the one primitive every file class uses
// to share a file with other handles and processes.
//
// Locks belong to the open file description (F_OFD_SETLK): two descriptors
// from two open() calls conflict with each other even inside one process, as
// two handles of one file did; descriptors made by dup() or fork() share one
// description and therefore its locks. Locks are advisory: they exclude other
// lockers, not plain reads and writes.
//
// Nothing here ever waits: a range that cannot be locked fails at once with
// EAGAIN. All calls are safe from any thread and any process; a FileRangeLock
// object itself is used by one thread at a time.
//
// Unlike the handle locks it stands in for, a second lock through the same
// description never conflicts with that description's own locks (it merges
// with them), and unlocking part of a locked range splits it. Callers lock a
// range for one operation and unlock exactly that range.
#pragma once

#include <cstdint>

namespace qel {

enum class RangeLockKind {
  Shared,     // needs a descriptor open for reading
  Exclusive,  // needs a descriptor open for writing
};

class FileRangeLock {
 public:
  // Locks [offset, offset + length) of fd's open file. Returns 0; EAGAIN when
  // another description holds a conflicting lock; EBADF when fd is not open
  // with the access the kind needs; EINVAL when the range passes 2^63. An empty
  // range locks nothing and succeeds. The range may lie beyond the file's end.
  static int TryLockRange(int fd, uint64_t offset, uint64_t length, RangeLockKind kind) noexcept;

  // Releases [offset, offset + length). Returns 0 or errno; unlocking a range
  // that is not locked succeeds.
  static int UnlockRange(int fd, uint64_t offset, uint64_t length) noexcept;

  // The scoped form: holds at most one range and releases it when destroyed.
  FileRangeLock() noexcept = default;
  FileRangeLock(FileRangeLock&& other) noexcept;
  FileRangeLock& operator=(FileRangeLock&& other) noexcept;
  FileRangeLock(const FileRangeLock&) = delete;
  FileRangeLock& operator=(const FileRangeLock&) = delete;
  ~FileRangeLock() { Unlock(); }

  // TryLockRange; on success the object holds the range (a range it held
  // before is released first). Returns as TryLockRange.
  int TryLock(int fd, uint64_t offset, uint64_t length, RangeLockKind kind) noexcept;

  // Releases the held range, if any. Returns 0 or the errno of the unlock.
  int Unlock() noexcept;

  bool IsLocked() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;  // -1 while nothing is held; not owned
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
};

}  // namespace qel
