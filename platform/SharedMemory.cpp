#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/UniqueFd.h"

namespace qel {
namespace {

int MapSegment(int fd, size_t size, SharedMemory::Prepare prepare, void** out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (st.st_size != 0 && static_cast<size_t>(st.st_size) < size) return EPROTO;
  if (st.st_size == 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return errno;
  if (int err = prepare(map, size); err != 0) {
    ::munmap(map, size);
    return err;
  }
  *out = map;
  return 0;
}

// Two bytes of the segment's file carry open-file-description locks, which
// the system drops with their process (also one that was killed):
// kUseByte is held shared by every opener while it maps the segment, and
// kGateByte exclusively for a moment by each opener and by a closer that
// removes the name.
constexpr off_t kUseByte = 0;
constexpr off_t kGateByte = 1;

int LockByte(int fd, off_t byte, short type, bool wait) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

std::string SharedMemory::SystemName(std::string_view name, Naming naming) {
  const char* prefix = naming == Naming::kPrefixed ? std::getenv("QELDB_IPC_PREFIX") : nullptr;
  std::string result = "/";
  if (prefix != nullptr) result += prefix;
  result += name;
  if (name.empty() || result.size() > NAME_MAX || result.find('/', 1) != std::string::npos ||
      result.find('\0') != std::string::npos) {
    return std::string();
  }
  return result;
}

// The segment is mapped and prepared under the gate, so concurrent openers
// see it whole. A closer may have removed the name between shm_open and the
// gate: the file the opener holds is then gone (no links), and it opens the
// name again, which a later opener finds too.
std::unique_ptr<SharedMemory> SharedMemory::Open(std::string_view name, size_t size, Prepare prepare,
                                                 int* error, Naming naming, Use use) {
  std::string shmName = SystemName(name, naming);
  void* base = nullptr;
  int err = shmName.empty() || size == 0 ? EINVAL : 0;
  UniqueFd fd;
  while (err == 0) {
    fd = UniqueFd(::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) err = errno;
    if (err == 0) err = LockByte(fd.Get(), kGateByte, F_WRLCK, true);
    struct stat st;
    if (err == 0 && ::fstat(fd.Get(), &st) != 0) err = errno;
    if (err == 0 && st.st_nlink == 0) continue;  // removed meanwhile
    if (err == 0) err = MapSegment(fd.Get(), size, prepare, &base);
    if (err == 0 && use == Use::kRecorded) err = LockByte(fd.Get(), kUseByte, F_RDLCK, false);
    if (err != 0 && base != nullptr) ::munmap(base, size);
    if (fd) LockByte(fd.Get(), kGateByte, F_UNLCK, false);
    if (use == Use::kUnrecorded) fd.Reset();
    break;
  }
  if (error != nullptr) *error = err;
  if (err != 0) return nullptr;
  return std::unique_ptr<SharedMemory>(new SharedMemory(base, size, std::move(fd), std::move(shmName)));
}

bool SharedMemory::RemoveIfLast() {
  // A forked child shares the parent's file and its locks: it cannot tell
  // the parent's use from its own.
  if (!fd_ || ::getpid() != opener_) return false;
  if (LockByte(fd_.Get(), kGateByte, F_WRLCK, true) != 0) return false;
  // Exclusive only when no other opener holds it shared; a refused change
  // leaves this opener's shared hold as it was.
  const bool last = LockByte(fd_.Get(), kUseByte, F_WRLCK, false) == 0;
  if (last) ::shm_unlink(name_.c_str());
  // This use ends before the gate opens: a closer right behind must not count
  // it, or two last closers would each see the other and both keep the name.
  LockByte(fd_.Get(), kUseByte, F_UNLCK, false);
  LockByte(fd_.Get(), kGateByte, F_UNLCK, false);
  return last;
}

int SharedMemory::Remove(std::string_view name, Naming naming) {
  std::string shmName = SystemName(name, naming);
  if (shmName.empty()) return EINVAL;
  return ::shm_unlink(shmName.c_str()) == 0 ? 0 : errno;
}

int SharedMemory::InitProcessMutex(pthread_mutex_t* mutex, bool recursive) {
  pthread_mutexattr_t attr;
  int err = pthread_mutexattr_init(&attr);
  if (err != 0) return err;
  if (recursive) err = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (err == 0) err = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (err == 0) err = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (err == 0) err = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return err;
}

// Closing the file drops this opener's byte locks.
SharedMemory::~SharedMemory() { ::munmap(base_, size_); }

}  // namespace qel
