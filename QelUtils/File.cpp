// The open-file members of File: opening by letter or mode string, closing,
// and the locked transfers.
#include "QelUtils/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "QelUtils/QelExcept.h"
#include "QelUtils/QelFileExcept.h"
#include "QelUtils/WinError.h"
#include "platform/FileRangeLock.h"

using qel::FileRangeLock;
using qel::RangeLockKind;

namespace {

// How often an append re-reads the end when another handle keeps appending
// between its size read and its lock; then it gives up with a lock violation.
constexpr int kAppendAttempts = 16;

// The longest range from offset 0 that a signed 64-bit file offset can express; Rewind locks it.
constexpr uint64_t kWholeFile = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Bits, so that the letters of a mode string can add or remove them one by one.
constexpr int kNoAccess = 0;
constexpr int kRead = 1;
constexpr int kWrite = 2;

// Both bits must be tested first: O_RDONLY, O_WRONLY and O_RDWR are separate values, not flags
// that can be combined.
int OpenFlags(int access) {
  if (access == (kRead | kWrite)) return O_RDWR;
  return access == kWrite ? O_WRONLY : O_RDONLY;
}

// Retries an open that a signal interrupted. O_CLOEXEC keeps the descriptor out of programs
// started by exec. On failure errno is left for FailedOpen.
int OpenFd(const char* name, int flags) {
  int fd;
  do {
    // As every file of the system: no one else may write it, whatever the umask.
    fd = ::open(name, flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// An empty name yields an exception without arguments rather than one with an empty argument.
void File::ThrowSystemError(int error, const std::string& name, const SourceLocation& location) {
  throw QelExceptSys(error, location, name.empty() ? StrVector() : StrVector(name));
}

void File::ThrowFileError(int32_t code, const std::string& path) {
  throw QelFileExcept(code, StrVector(path));
}

// Reads errno, so a caller must come here straight after the failed call or set errno itself, as
// OpenHandleEx does.
int File::FailedOpen(const char* name, bool throwFlag) {
  if (throwFlag) ThrowSystemError(errno, name, QEL_LOCATION);
  return -1;
}

File::File(const char* name, char mode, bool throwFlag) {
  fd_.Reset(OpenHandle(name, mode, throwFlag));
  name_ = name;
}

File::File(const char* name, const char* mode, bool createFolders, bool throwFlag) {
  OpenEx(name, mode, createFolders, throwFlag);
}

// Passes false because an exception leaving a destructor would end the process.
File::~File() { Close(false); }

int File::OpenHandle(const char* name, char mode, bool throwFlag) {
  int fd;
  if (mode == 'w') {
    // O_EXCL either creates the file or reports EEXIST; only then is the existing file opened,
    // without O_TRUNC, so its contents survive. Any other error goes on to FailedOpen.
    fd = OpenFd(name, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0 && errno == EEXIST) fd = OpenFd(name, O_RDWR);
  } else {
    fd = OpenFd(name, O_RDONLY);
  }
  return fd >= 0 ? fd : FailedOpen(name, throwFlag);
}

// Folds the letters into one disposition and one access mask, then maps both to open flags. For
// "R+w", R+ gives OpenAlways with read and write; w then changes the disposition to CreateNew and
// drops the read bit, so the file is opened with O_WRONLY, O_CREAT and O_EXCL.
int File::OpenHandleEx(const char* name, const char* mode, bool createFolders, bool throwFlag) {
  enum class Disposition { None, OpenExisting, OpenAlways, CreateNew, CreateAlways };
  Disposition disposition = Disposition::None;
  int access = kNoAccess;
  for (const char* c = mode; *c != '\0'; ++c) {
    // Looking one character ahead stays inside the text: after the last letter it meets the
    // terminating zero.
    const bool plus = c[1] == '+';
    switch (*c) {
      case 'r':
        if (disposition == Disposition::None) disposition = Disposition::OpenExisting;
        access = plus ? access | kRead | kWrite : kRead;
        break;
      case 'R':
        if (disposition != Disposition::CreateAlways) disposition = Disposition::OpenAlways;
        access |= plus ? kRead | kWrite : kRead;
        break;
      case 'w':
        if (disposition != Disposition::CreateAlways) disposition = Disposition::CreateNew;
        access = plus ? access | kRead | kWrite : (access & ~kRead) | kWrite;
        break;
      case 'W':
        disposition = Disposition::CreateAlways;
        access = plus ? access | kRead | kWrite : (access & ~kRead) | kWrite;
        break;
      default:  // 's' and '+': a POSIX file is always shared
        break;
    }
  }
  // No letter chose a disposition, as with an empty text or "s"; errno is set by hand because no
  // system call has failed.
  if (disposition == Disposition::None) {
    errno = EINVAL;
    return FailedOpen(name, throwFlag);
  }
  if (createFolders && (access & kWrite) != 0) {
    const std::string folder = DirectoryOf(name, true);
    // With the throw flag CreatePath raises its own exception, so the -1 below serves the quiet
    // form.
    if (!IsDirectory(folder, false) && !CreatePath(folder, throwFlag)) {
      errno = ENOENT;
      return -1;
    }
  }
  int flags = OpenFlags(access);
  switch (disposition) {
    case Disposition::OpenAlways:
      flags |= O_CREAT;
      break;
    case Disposition::CreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case Disposition::CreateAlways:
      flags |= O_CREAT | O_TRUNC;
      break;
    default:
      break;
  }
  const int fd = OpenFd(name, flags);
  return fd >= 0 ? fd : FailedOpen(name, throwFlag);
}

bool File::Open(const char* name, char mode, bool throwFlag) {
  Close(false);
  // Stored before the attempt, so the name is there even when OpenHandle throws.
  name_ = name;
  fd_.Reset(OpenHandle(name, mode, throwFlag));
  return fd_.IsOpen();
}

bool File::OpenEx(const char* name, const char* mode, bool createFolders, bool throwFlag) {
  Close(false);
  // Close returns early on an object that is not open and leaves its name, so a name kept by a
  // failed Open is cleared here.
  name_.clear();
  fd_.Reset(OpenHandleEx(name, mode, createFolders, throwFlag));
  if (!fd_.IsOpen()) return false;
  name_ = name;
  return true;
}

bool File::Close(bool throwFlag) {
  if (!fd_.IsOpen()) return true;
  // Taken out before the close so that the member is already empty if the exception, which still
  // needs the name, is thrown.
  const std::string name = std::move(name_);
  name_.clear();
  // Linux releases the descriptor even when close reports an error.
  const int error = fd_.Reset();
  if (error == 0) return true;
  if (throwFlag) ThrowSystemError(error, name, QEL_LOCATION);
  return false;
}

RangeLockKind File::WholeFileLockKind() const {
  // A shared lock needs read access, an exclusive one write access.
  const int flags = ::fcntl(fd_.Get(), F_GETFL);
  return (flags & O_ACCMODE) == O_WRONLY ? RangeLockKind::Exclusive : RangeLockKind::Shared;
}

int File::Size64(uint64_t& size) const {
  struct stat st;
  if (::fstat(fd_.Get(), &st) != 0) return errno;
  size = static_cast<uint64_t>(st.st_size);
  return 0;
}

// Example: at size 100 an append of 20 locks [100, 120). If another handle added 30 bytes just
// before the lock, the second read gives 130, the range is released and the next attempt locks
// [130, 150).
int File::LockEnd(uint32_t length, uint64_t& offset) {
  for (int attempt = 0; attempt < kAppendAttempts; ++attempt) {
    uint64_t size = 0;
    if (const int error = Size64(size)) return error;
    if (const int error = FileRangeLock::TryLockRange(fd_.Get(), size, length, RangeLockKind::Exclusive)) {
      return error;
    }
    // Another handle may have appended between the size read and the lock:
    // only an end that holds still under the lock is ours to write at.
    uint64_t again = 0;
    const int error = Size64(again);
    if (error == 0 && again == size) {
      offset = size;
      return 0;
    }
    // Reached when the end moved or the second size read failed; either way the lock must not
    // outlive the attempt.
    FileRangeLock::UnlockRange(fd_.Get(), size, length);
    if (error != 0) return error;
  }
  return EAGAIN;
}

// pwrite may take fewer bytes than asked: if 60 of 100 go first, the next call writes the other 40
// at offset + 60. The file position is not moved.
int File::WriteAll(const void* buffer, uint32_t length, uint64_t offset) {
  const auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fd_.Get(), bytes + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this a write that makes no progress would loop forever.
    if (n == 0) return ENOSPC;
    done += static_cast<uint32_t>(n);
  }
  return 0;
}

int File::AppendLocked(const void* buffer, uint32_t length, bool fitsInt32, uint64_t& offset) {
  if (!fd_.IsOpen()) return EBADF;
  // Nothing to write, so no lock is taken and the current end is the answer.
  if (length == 0) {
    if (const int error = Size64(offset)) return error;
    return fitsInt32 && offset > INT32_MAX ? EOVERFLOW : 0;
  }
  if (const int error = LockEnd(length, offset)) return error;
  // Tested only now because the offset is not settled until LockEnd succeeds. 2147483647 still
  // passes, 2147483648 does not.
  if (fitsInt32 && offset > INT32_MAX) {  // the offset could not be returned
    FileRangeLock::UnlockRange(fd_.Get(), offset, length);
    return EOVERFLOW;
  }
  const int error = WriteAll(buffer, length, offset);
  // No reader may meet half a record: a failed or short write is cut off
  // while the range is still ours (the write's error stands either way).
  if (error != 0) static_cast<void>(::ftruncate(fd_.Get(), static_cast<off_t>(offset)));
  const int unlockError = FileRangeLock::UnlockRange(fd_.Get(), offset, length);
  return error != 0 ? error : unlockError;
}

int32_t File::Append(const void* buffer, uint32_t length) {
  uint64_t offset = 0;
  // The cast cannot wrap: AppendLocked was told to refuse offsets above INT32_MAX.
  return AppendLocked(buffer, length, true, offset) == 0 ? static_cast<int32_t>(offset) : -1;
}

int64_t File::Append64(const void* buffer, uint32_t length) {
  uint64_t offset = 0;
  return AppendLocked(buffer, length, false, offset) == 0 ? static_cast<int64_t>(offset) : -1;
}

int32_t File::ReadAt(void* buffer, uint32_t length, uint64_t offset) {
  if (length > INT32_MAX) return 0;  // the count could not be returned
  uint32_t count = 0;
  // Never asks for exceptions, so a failure arrives as a Windows code and a locked range can be
  // told from other errors.
  const uint32_t error = ReadAtEx(buffer, length, offset, &count, false);
  if (error == kWinLockViolation) return -1;
  return error == 0 ? static_cast<int32_t>(count) : 0;
}

// The caller must already hold the lock on the range. Unlike AppendLocked it does not cut the
// file, so bytes written before a failure stay.
int File::WriteAndUnlock(const void* buffer, uint32_t length, uint64_t offset) {
  const int error = WriteAll(buffer, length, offset);
  const int unlockError = FileRangeLock::UnlockRange(fd_.Get(), offset, length);
  return error != 0 ? error : unlockError;
}

// Callers set *count to 0 first and have released their lock before coming here, so an exception
// leaves no range locked and a failure leaves the count at 0.
uint32_t File::Report(int error, uint32_t moved, uint32_t* count, bool throwFlag) const {
  if (error == 0) {
    if (count != nullptr) *count = moved;
    return 0;
  }
  if (throwFlag) ThrowSystemError(error, name_, QEL_LOCATION);
  return WindowsErrorFromErrno(error);
}

uint32_t File::AppendEx(const void* buffer, uint32_t length, uint32_t* count, bool throwFlag) {
  if (count != nullptr) *count = 0;
  int error = fd_.IsOpen() ? 0 : EBADF;
  uint64_t offset = 0;
  // A zero length skips AppendLocked, so on an open file it succeeds without a size read or a
  // lock.
  if (error == 0 && length > 0) error = AppendLocked(buffer, length, false, offset);
  return Report(error, length, count, throwFlag);
}

uint32_t File::WriteAtEx(const void* buffer, uint64_t offset, uint32_t length, uint32_t* count,
                         bool throwFlag) {
  if (count != nullptr) *count = 0;
  int error =
      fd_.IsOpen() ? FileRangeLock::TryLockRange(fd_.Get(), offset, length, RangeLockKind::Exclusive) : EBADF;
  // The write runs only if the lock was obtained; WriteAndUnlock then releases it whether or not
  // the write succeeds.
  if (error == 0) error = WriteAndUnlock(buffer, length, offset);
  return Report(error, length, count, throwFlag);
}

uint32_t File::ReadAtEx(void* buffer, uint32_t length, uint64_t offset, uint32_t* count, bool throwFlag) {
  if (count != nullptr) *count = 0;
  int error =
      fd_.IsOpen() ? FileRangeLock::TryLockRange(fd_.Get(), offset, length, RangeLockKind::Shared) : EBADF;
  uint32_t done = 0;
  if (error == 0) {
    auto* bytes = static_cast<char*>(buffer);
    while (done < length) {
      const ssize_t n = ::pread(fd_.Get(), bytes + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      // At offset 90 of a 100-byte file a read of 20 gets 10 bytes, then 0, and reports 10 with no
      // error.
      if (n <= 0) break;  // the end of the file ends a read without error
      done += static_cast<uint32_t>(n);
    }
    const int unlockError = FileRangeLock::UnlockRange(fd_.Get(), offset, length);
    // A read error takes precedence over a failed unlock.
    if (error == 0) error = unlockError;
  }
  return Report(error, done, count, throwFlag);
}

uint32_t File::GetSize(bool throwFlag) {
  // A closed object answers 0 even with the throw flag, so 0 alone does not prove an empty file.
  if (!fd_.IsOpen()) return 0;
  uint64_t size = 0;
  int error = Size64(size);
  // 0xFFFFFFFF is the failure value, so a size must stay below it.
  if (error == 0 && size >= 0xFFFFFFFFu) error = EOVERFLOW;
  if (error == 0) return static_cast<uint32_t>(size);
  if (throwFlag) ThrowSystemError(error, name_, QEL_LOCATION);
  return 0xFFFFFFFFu;
}

int64_t File::GetSize64(bool throwFlag) {
  if (!fd_.IsOpen()) return 0;
  uint64_t size = 0;
  const int error = Size64(size);
  if (error == 0) return static_cast<int64_t>(size);
  if (throwFlag) ThrowSystemError(error, name_, QEL_LOCATION);
  return -1;
}

int32_t File::Rewind(bool throwFlag) {
  if (!fd_.IsOpen()) return -1;
  // The lock kind must suit the descriptor's access mode. The transfers above pass explicit
  // offsets, so this position matters only to code using the descriptor directly.
  int error = FileRangeLock::TryLockRange(fd_.Get(), 0, kWholeFile, WholeFileLockKind());
  if (error == 0) {
    if (::lseek(fd_.Get(), 0, SEEK_SET) != 0) error = errno;
    const int unlockError = FileRangeLock::UnlockRange(fd_.Get(), 0, kWholeFile);
    if (error == 0) error = unlockError;
  }
  if (error == 0) return 0;
  if (throwFlag) ThrowSystemError(error, name_, QEL_LOCATION);
  return -1;
}

bool File::Recreate() {
  // Copied because Close clears the member when a file is open.
  const std::string name = name_;
  Close(false);
  fd_.Reset(OpenFd(name.c_str(), O_RDWR | O_CREAT | O_TRUNC));
  // Restored even when the open failed, so Recreate can be called again.
  name_ = name;
  return fd_.IsOpen();
}
