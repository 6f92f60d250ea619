/*
 * Carries the engine's file calls to POSIX and chooses the environment they go through. A
 * PosixFile owns one descriptor and closes it at its end; its reads and writes pass their own
 * offset, so threads share no file position. PosixEnv makes these files and handles names and
 * folders. Replacing the active environment affects later calls to ActiveEnv, while files already
 * open stay with the one that made them.
 */
#include "storage/StorageEnv.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/FileRangeLock.h"
#include "platform/NoDestructor.h"

namespace qel::storage {
namespace {

class PosixFile final : public StorageFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  bool ReadAt(uint64_t offset, void* buf, size_t len, size_t* got) override {
    size_t done = 0;
    // pread may return less than asked, so the loop goes on until len bytes or the end of the
    // file. A 1000-byte file asked for 4096 gives 1000, then 0, and that is a success with *got at
    // 1000.
    while (done < len) {
      ssize_t n = ::pread(fd_, static_cast<char*>(buf) + done, len - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    *got = done;
    return true;
  }

  bool WriteAt(uint64_t offset, const void* buf, size_t len) override {
    size_t done = 0;
    while (done < len) {
      ssize_t n =
          ::pwrite(fd_, static_cast<const char*>(buf) + done, len - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        // Earlier rounds may have written part of the range already; false does not mean the file
        // is unchanged.
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // fdatasync covers the data and the file size needed to read it back, but not the file's name in
  // its folder, which takes SyncDir.
  bool Sync() override { return ::fdatasync(fd_) == 0; }
  bool Truncate(uint64_t size) override { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

  bool Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  bool TryLock(uint64_t offset, uint64_t len, int type) override {
    if (type == F_UNLCK) return FileRangeLock::UnlockRange(fd_, offset, len) == 0;
    // Any type other than F_UNLCK and F_WRLCK asks for a shared lock.
    RangeLockKind kind = type == F_WRLCK ? RangeLockKind::Exclusive : RangeLockKind::Shared;
    return FileRangeLock::TryLockRange(fd_, offset, len, kind) == 0;
  }

 private:
  int fd_;
};

class PosixEnv final : public StorageEnv {
 public:
  std::unique_ptr<StorageFile> Open(const std::string& path, bool create) override {
    // An existing file is opened with its content kept, even with create. O_CLOEXEC keeps the
    // descriptor out of programs started by this process.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFile>(fd);
  }

  bool Exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  // A file that is already gone counts as removed, so a repeated call succeeds.
  bool Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

  bool MakeDirs(const std::string& path) override {
    // Makes one folder per prefix, parents first: "a/b/" tries "a", "a/b" and "a/b/". Starting at
    // 1 skips the leading slash of an absolute path.
    for (size_t i = 1; i <= path.size(); ++i) {
      if (i < path.size() && path[i] != '/') continue;
      std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
  }

  std::vector<std::string> List(const std::string& dir) override {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    return names;
  }

  bool SyncDir(const std::string& dir) override {
    // A folder can only be opened for reading, which is enough for fsync to write out its entries.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }
};

std::atomic<StorageEnv*> g_env{nullptr};

}  // namespace

StorageEnv* StorageEnv::Default() {
  static NoDestructor<PosixEnv> env;
  return env.get();
}

StorageEnv* ActiveEnv() {
  // Pairs with the release store in TEST_SetEnv, so a thread that sees a new environment also sees
  // it fully built.
  StorageEnv* env = g_env.load(std::memory_order_acquire);
  return env ? env : StorageEnv::Default();
}

void TEST_SetEnv(StorageEnv* env) { g_env.store(env, std::memory_order_release); }

}  // namespace qel::storage
