/*
 * Moves bytes between memory and one open file under range locks, and offers path helpers that
 * create folders, list, copy and delete. Reads take a shared lock and writes an exclusive one over
 * just the bytes they cover; a refused lock ends the call with an error. The calls on an open file
 * share fd_, where -1 means closed. name_ survives Close, which lets Recreate open the same path
 * again.
 */
#include "server/Qeldb/LockedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "QelUtils/File.h"
#include "platform/FileRangeLock.h"
#include "server/Qeldb/ServerStatus.h"

namespace qel {
namespace {

bool TryLock(int fd, uint64_t offset, uint64_t length, RangeLockKind kind) {
  return FileRangeLock::TryLockRange(fd, offset, length, kind) == 0;
}

void Unlock(int fd, uint64_t offset, uint64_t length) { FileRangeLock::UnlockRange(fd, offset, length); }

// The whole file, whatever its size.
constexpr uint64_t kWholeFile = uint64_t{1} << 62;

// pwrite may store fewer bytes than asked, so the loop goes on from there: of 10 bytes at offset
// 100, a first call that takes 4 leaves 6 for offset 104. A zero return counts as failure, since
// retrying could loop forever.
bool WriteAllAt(int fd, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

int64_t FileSize(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// A leading dot starts a name, not an extension.
std::string WithoutExtension(std::string name) {
  // Only the last extension goes: "a.b.dbd" gives "a.b".
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// Appends may race with appenders of other objects: the size is read again
// under the lock, and when it moved the attempt starts over. A conflicting
// lock still fails at once.
constexpr int kAppendAttempts = 8;

}  // namespace

LockedFile::LockedFile(const char* name, char mode) { Open(name, mode); }

LockedFile::~LockedFile() { Close(); }

// Mode 'w' opens for reading and writing and keeps existing content; any other mode is read-only
// and needs the file to exist. A file still open is closed first, so its descriptor is not leaked.
uint32_t LockedFile::Open(const char* name, char mode) {
  Close();
  name_ = name != nullptr ? name : "";
  if (name_.empty()) return srv::kErrFileRead;
  if (mode == 'w') {
    if (CreatePath(name_.c_str()) != srv::kOk) return srv::kErrFileRead;
    fd_ = ::open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } else {
    fd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  }
  return fd_ >= 0 ? srv::kOk : srv::kErrFileRead;
}

int32_t LockedFile::Close() {
  if (fd_ < 0) return -1;
  ::close(fd_);
  fd_ = -1;
  return 0;
}

uint32_t LockedFile::Size() const {
  if (fd_ < 0) return 0;
  int64_t size = FileSize(fd_);
  return size < 0 ? 0 : static_cast<uint32_t>(size);
}

// Returns the offset at which the data starts, or -1. With 500 bytes in the file, appending 20
// locks 500 to 519, writes there and returns 500; had another appender grown the file to 520
// before the lock, the next attempt would start at 520.
int32_t LockedFile::Append(const void* data, uint32_t length) {
  if (fd_ < 0) return -1;
  for (int attempt = 0; attempt < kAppendAttempts; ++attempt) {
    int64_t size = FileSize(fd_);
    // The offset is returned as a signed 32-bit value, so a start beyond INT32_MAX could not be
    // reported.
    if (size < 0 || size > INT32_MAX) return -1;
    if (!TryLock(fd_, static_cast<uint64_t>(size), length, RangeLockKind::Exclusive)) return -1;
    int32_t result = -1;
    bool moved = FileSize(fd_) != size;
    if (!moved && WriteAllAt(fd_, static_cast<const char*>(data), length, static_cast<uint64_t>(size))) {
      result = static_cast<int32_t>(size);
    }
    Unlock(fd_, static_cast<uint64_t>(size), length);
    if (!moved) return result;
  }
  return -1;
}

// Reading past the end is no error: 100 bytes asked at offset 460 of a 500-byte file give kOk, 40
// in bytesRead and 60 zero bytes after the data. When the file is closed or the lock refused, the
// buffer is left untouched.
uint32_t LockedFile::ReadAt(void* buffer, uint32_t length, uint32_t offset, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (fd_ < 0) return srv::kErrFileRead;
  if (length == 0) return srv::kOk;
  if (!TryLock(fd_, offset, length, RangeLockKind::Shared)) return srv::kErrLock;
  uint32_t status = srv::kOk;
  uint32_t done = 0;
  char* out = static_cast<char*>(buffer);
  while (done < length) {
    ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = srv::kErrFileRead;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  Unlock(fd_, offset, length);
  std::fill(out + done, out + length, '\0');
  if (bytesRead != nullptr) *bytesRead = done;
  return status;
}

uint32_t LockedFile::WriteAt(const void* data, uint32_t length, uint32_t offset) {
  if (fd_ < 0) return srv::kErrFileWrite;
  if (length == 0) return srv::kOk;
  if (!TryLock(fd_, offset, length, RangeLockKind::Exclusive)) return srv::kErrFileWrite;
  bool ok = WriteAllAt(fd_, static_cast<const char*>(data), length, offset);
  Unlock(fd_, offset, length);
  return ok ? srv::kOk : srv::kErrFileWrite;
}

int32_t LockedFile::Rewind() {
  if (fd_ < 0) return -1;
  // A write lock needs a descriptor open for writing; a reader takes a read lock.
  RangeLockKind kind =
      (::fcntl(fd_, F_GETFL) & O_ACCMODE) == O_RDONLY ? RangeLockKind::Shared : RangeLockKind::Exclusive;
  // Locking the whole file makes this fail while a conflicting lock is held on any part of it.
  if (!TryLock(fd_, 0, kWholeFile, kind)) return -1;
  off_t position = ::lseek(fd_, 0, SEEK_SET);
  Unlock(fd_, 0, kWholeFile);
  return position < 0 ? -1 : static_cast<int32_t>(position);
}

bool LockedFile::Recreate() {
  Close();
  if (name_.empty()) return false;
  fd_ = ::open(name_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

// Creates the folders of a file path, outermost first; what follows the last slash is taken as the
// file name. For "a/b/c.dat" it makes "a", then "a/b".
uint32_t LockedFile::CreatePath(const char* path) {
  if (path == nullptr) return srv::kErrNoFolder;
  std::string folders(path);
  size_t last = folders.rfind('/');
  if (last == std::string::npos) return srv::kOk;
  folders.erase(last + 1);
  for (size_t pos = folders.find('/', 1); pos != std::string::npos; pos = folders.find('/', pos + 1)) {
    std::string part = folders.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return srv::kErrNoFolder;
  }
  struct stat st {};
  // mkdir also gives EEXIST when a plain file has the name, so the result is checked to be a
  // folder.
  return ::stat(folders.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? srv::kOk : srv::kErrNoFolder;
}

void LockedFile::ListFiles(const char* mask, std::vector<std::string>& names) {
  if (mask == nullptr) return;
  NameList found;
  File::ListNames(mask, found);
  for (std::string& name : found) {
    // "." and ".." name no file, and would lose their dots as extensions.
    if (name != "." && name != "..") names.push_back(WithoutExtension(std::move(name)));
  }
}

uint32_t LockedFile::Exists(const char* mask) {
  std::vector<std::string> names;
  ListFiles(mask, names);
  return names.empty() ? srv::kErrNotFound : srv::kOk;
}

uint32_t LockedFile::RemoveTree(const char* folder) {
  if (folder == nullptr || *folder == '\0') return 0;
  std::string base(folder);
  if (base.back() != '/') base += '/';
  if (DIR* dir = ::opendir(base.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = base + name;
      struct stat st {};
      // A link is removed itself, never followed out of the tree.
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveTree((path + "/").c_str());
      } else {
        ::unlink(path.c_str());
      }
    }
    ::closedir(dir);
  }
  ::rmdir(base.c_str());
  return 0;
}

uint32_t LockedFile::CopyFile(const char* source, const char* target) {
  if (source == nullptr || target == nullptr) return srv::kErrFileWrite;
  int in = ::open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return srv::kErrFileWrite;
  int out = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return srv::kErrFileWrite;
  }
  bool ok = true;
  char buffer[65536];
  uint64_t offset = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAllAt(out, buffer, static_cast<size_t>(n), offset)) {
      ok = false;
      break;
    }
    offset += static_cast<uint64_t>(n);
  }
  // close runs even after a failed copy, and its own error counts, since a delayed write error may
  // surface only there.
  ok = ::close(out) == 0 && ok;
  ::close(in);
  // O_EXCL made sure the target is new, so this deletes only a file created here.
  if (!ok) ::unlink(target);
  return ok ? srv::kOk : srv::kErrFileWrite;
}

}  // namespace qel
