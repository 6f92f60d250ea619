#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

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

// The segment is mapped and prepared under flock() on it, so concurrent
// openers see it whole. The lock is dropped by hand: the mapping keeps the
// open file alive, and with it a lock that closing would not end.
std::unique_ptr<SharedMemory> SharedMemory::Open(std::string_view name, size_t size, Prepare prepare,
                                                 int* error, Naming naming) {
  std::string shmName = SystemName(name, naming);
  void* base = nullptr;
  int err = shmName.empty() || size == 0 ? EINVAL : 0;
  if (err == 0) {
    UniqueFd fd(::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) err = errno;
    while (err == 0 && ::flock(fd.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) err = errno;
    }
    if (err == 0) {
      err = MapSegment(fd.Get(), size, prepare, &base);
      ::flock(fd.Get(), LOCK_UN);
    }
  }
  if (error != nullptr) *error = err;
  if (err != 0) return nullptr;
  return std::unique_ptr<SharedMemory>(new SharedMemory(base, size));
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

SharedMemory::~SharedMemory() { ::munmap(base_, size_); }

}  // namespace qel
