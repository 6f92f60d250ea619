/*
 * Locking and unlocking both end in one non-blocking fcntl call that differs only in lock type,
 * with errors returned as errno values. The object form remembers the descriptor and range of a
 * successful lock so that it can release exactly that range. A negative descriptor marks it as
 * empty.
 */
#include "platform/FileRangeLock.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace qel {
namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

int SetLock(int fd, uint64_t offset, uint64_t length, short type) noexcept {
  // To fcntl a zero length means "to the end of the file, however far it grows", so an empty range
  // must not reach it.
  if (length == 0) return 0;
  // Subtracting avoids the wrap that offset + length could cause: at kMaxOffset - 10, a length of
  // 11 is refused.
  if (offset > kMaxOffset || length > kMaxOffset - offset) return EINVAL;
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required to be 0 for open-file-description locks
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    // POSIX allows either code for a conflict; callers see one.
    return errno == EACCES ? EAGAIN : errno;
  }
  return 0;
}

}  // namespace

int FileRangeLock::TryLockRange(int fd, uint64_t offset, uint64_t length, RangeLockKind kind) noexcept {
  return SetLock(fd, offset, length, kind == RangeLockKind::Shared ? F_RDLCK : F_WRLCK);
}

int FileRangeLock::UnlockRange(int fd, uint64_t offset, uint64_t length) noexcept {
  return SetLock(fd, offset, length, F_UNLCK);
}

FileRangeLock::FileRangeLock(FileRangeLock&& other) noexcept
    : fd_(other.fd_), offset_(other.offset_), length_(other.length_) {
  other.fd_ = -1;
}

FileRangeLock& FileRangeLock::operator=(FileRangeLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    fd_ = other.fd_;
    offset_ = other.offset_;
    length_ = other.length_;
    other.fd_ = -1;
  }
  return *this;
}

int FileRangeLock::TryLock(int fd, uint64_t offset, uint64_t length, RangeLockKind kind) noexcept {
  // The old range goes first, so a failed attempt leaves the object holding nothing.
  Unlock();
  int err = TryLockRange(fd, offset, length, kind);
  if (err == 0) {
    fd_ = fd;
    offset_ = offset;
    length_ = length;
  }
  return err;
}

int FileRangeLock::Unlock() noexcept {
  if (fd_ < 0) return 0;
  int err = UnlockRange(fd_, offset_, length_);
  // Cleared even when unlocking failed, so the destructor does not try again.
  fd_ = -1;
  return err;
}

}  // namespace qel
