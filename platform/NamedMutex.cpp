#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "platform/UniqueFd.h"

namespace qel {

// The shared segment, in the native byte order of the machine (it never
// leaves it):
//
// | offset | size | field     | meaning                                       |
// |--------|------|-----------|-----------------------------------------------|
// | 0      | 8    | magic     | kMagic once the segment is initialised        |
// | 8      | 8    | signature | kSignature: format version and type sizes     |
// | 16     | 40   | mutex     | robust, recursive, process-shared mutex       |
//
// magic and signature are written once, by the process that initialises the
// segment, while it holds flock() on the segment; every opener reads them
// under the same flock, so no one sees a half-built segment. The mutex is
// then only touched through pthread calls.
struct NamedMutexSegment {
  uint64_t magic;
  uint64_t signature;
  pthread_mutex_t mutex;
};

namespace {

constexpr uint64_t kMagic = 0x5845'5455'4d4c'4551;  // "QELMUTEX" read as little-endian bytes
constexpr uint64_t kFormatVersion = 1;              // raise when the segment's meaning changes
// Two builds whose pthread types differ in size must not share a segment.
constexpr uint64_t kSignature = kFormatVersion << 48 | uint64_t{sizeof(pthread_mutex_t)} << 32 |
                                uint64_t{offsetof(NamedMutexSegment, mutex)} << 16 |
                                uint64_t{sizeof(NamedMutexSegment)};

int InitializeMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  int err = pthread_mutexattr_init(&attr);
  if (err != 0) return err;
  err = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (err == 0) err = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (err == 0) err = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (err == 0) err = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return err;
}

// Brings a mapped segment to a usable state; called under flock. A segment
// without the magic was never finished (its creator died half-way, or it is
// new and zero-filled) and nobody can be using its mutex, so it is built anew.
int PrepareSegment(NamedMutexSegment* segment) {
  if (segment->magic == kMagic) return segment->signature == kSignature ? 0 : EPROTO;
  if (segment->magic != 0) return EPROTO;
  int err = InitializeMutex(&segment->mutex);
  if (err != 0) return err;
  segment->signature = kSignature;
  segment->magic = kMagic;
  return 0;
}

int MapSegment(int fd, NamedMutexSegment** out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (st.st_size != 0 && static_cast<size_t>(st.st_size) < sizeof(NamedMutexSegment)) return EPROTO;
  if (st.st_size == 0 && ::ftruncate(fd, sizeof(NamedMutexSegment)) != 0) return errno;
  void* map = ::mmap(nullptr, sizeof(NamedMutexSegment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return errno;
  auto* segment = static_cast<NamedMutexSegment*>(map);
  if (int err = PrepareSegment(segment); err != 0) {
    ::munmap(map, sizeof(NamedMutexSegment));
    return err;
  }
  *out = segment;
  return 0;
}

// Maps the segment and makes it usable, under flock() on the segment so that
// concurrent openers see it whole. The lock is dropped by hand: the mapping
// keeps the open file alive, and with it a lock that closing would not end.
int OpenSegment(const std::string& shmName, NamedMutexSegment** out) {
  UniqueFd fd(::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return errno;
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  int err = MapSegment(fd.Get(), out);
  ::flock(fd.Get(), LOCK_UN);
  return err;
}

timespec DeadlineAfter(uint32_t milliseconds) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += milliseconds / 1000;
  t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000;
  if (t.tv_nsec >= 1'000'000'000) {
    t.tv_sec += 1;
    t.tv_nsec -= 1'000'000'000;
  }
  return t;
}

}  // namespace

std::string NamedMutex::SegmentName(std::string_view name) {
  const char* prefix = std::getenv("QELDB_IPC_PREFIX");
  std::string result = "/";
  if (prefix != nullptr) result += prefix;
  result += name;
  if (name.empty() || result.size() > NAME_MAX || result.find('/', 1) != std::string::npos ||
      result.find('\0') != std::string::npos) {
    return std::string();
  }
  return result;
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name, int* error) {
  std::string shmName = SegmentName(name);
  NamedMutexSegment* segment = nullptr;
  int err = shmName.empty() ? EINVAL : OpenSegment(shmName, &segment);
  if (error != nullptr) *error = err;
  if (err != 0) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(segment));
}

int NamedMutex::Remove(std::string_view name) {
  std::string shmName = SegmentName(name);
  if (shmName.empty()) return EINVAL;
  return ::shm_unlink(shmName.c_str()) == 0 ? 0 : errno;
}

NamedMutex::~NamedMutex() { ::munmap(segment_, sizeof(NamedMutexSegment)); }

MutexWait NamedMutex::Lock(uint32_t milliseconds) {
  int rc;
  if (milliseconds == kInfinite) {
    rc = pthread_mutex_lock(&segment_->mutex);
  } else {
    // The monotonic clock: a change of the wall clock neither ends nor
    // prolongs the wait. A lock that is free is taken even at time-out 0.
    timespec deadline = DeadlineAfter(milliseconds);
    rc = pthread_mutex_clocklock(&segment_->mutex, CLOCK_MONOTONIC, &deadline);
  }
  switch (rc) {
    case 0:
      return MutexWait::Acquired;
    case ETIMEDOUT:
      return MutexWait::TimedOut;
    case EOWNERDEAD:
      return RecoverFromDeadOwner();
    default:  // ENOTRECOVERABLE, EAGAIN (too many holds), EINVAL
      return MutexWait::Failed;
  }
}

// The owner of the mutex ended (thread exit, crash, SIGKILL) while holding it,
// and the system has handed it to this thread with EOWNERDEAD; its holds are
// forgotten and this thread holds it once. The one thing to repair is the
// mutex's own state: marking it consistent lets every later locker take it the
// ordinary way. The mutex guards no shared memory of its own (what it
// serialises keeps its state in files that their owners check and recover), so
// nothing else needs mending here. Gives up when the mutex cannot be marked
// consistent: it is released unrepaired, which leaves it unusable
// (ENOTRECOVERABLE, Failed for everyone) until the segment is removed.
MutexWait NamedMutex::RecoverFromDeadOwner() {
  if (pthread_mutex_consistent(&segment_->mutex) == 0) return MutexWait::Abandoned;
  pthread_mutex_unlock(&segment_->mutex);
  return MutexWait::Failed;
}

int NamedMutex::Unlock() { return pthread_mutex_unlock(&segment_->mutex); }

}  // namespace qel
