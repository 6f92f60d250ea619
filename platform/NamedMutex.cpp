#include "platform/NamedMutex.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstddef>

#include "platform/SharedMemory.h"
#include "platform/TsanLock.h"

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
// segment, while no other opener can look (SharedMemory); every opener reads
// them the same way, so no one sees a half-built segment. The mutex is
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

// Brings a mapped segment to a usable state; SharedMemory calls it while no
// other opener can look. A segment without the magic was never finished (its
// creator died half-way, or it is new and zero-filled) and nobody can be
// using its mutex, so it is built anew.
int PrepareSegment(void* base, size_t) {
  auto* segment = static_cast<NamedMutexSegment*>(base);
  if (segment->magic == kMagic) return segment->signature == kSignature ? 0 : EPROTO;
  if (segment->magic != 0) return EPROTO;
  int err = SharedMemory::InitProcessMutex(&segment->mutex, true);
  if (err != 0) return err;
  segment->signature = kSignature;
  segment->magic = kMagic;
  return 0;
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

std::string NamedMutex::SegmentName(std::string_view name) { return SharedMemory::SystemName(name); }

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name, int* error) {
  auto memory = SharedMemory::Open(name, sizeof(NamedMutexSegment), PrepareSegment, error);
  if (!memory) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(memory)));
}

int NamedMutex::Remove(std::string_view name) { return SharedMemory::Remove(name); }

NamedMutex::~NamedMutex() = default;

MutexWait NamedMutex::Lock(uint32_t milliseconds) {
  int rc;
  if (milliseconds == kInfinite) {
    rc = pthread_mutex_lock(&segment()->mutex);
  } else {
    // The monotonic clock: a change of the wall clock neither ends nor
    // prolongs the wait. A lock that is free is taken even at time-out 0.
    timespec deadline = DeadlineAfter(milliseconds);
    QEL_TSAN_TIMED_LOCK_BEGIN(&segment()->mutex);
    rc = pthread_mutex_clocklock(&segment()->mutex, CLOCK_MONOTONIC, &deadline);
    QEL_TSAN_TIMED_LOCK_END(&segment()->mutex, rc == 0 || rc == EOWNERDEAD);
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
  if (pthread_mutex_consistent(&segment()->mutex) == 0) return MutexWait::Abandoned;
  pthread_mutex_unlock(&segment()->mutex);
  return MutexWait::Failed;
}

int NamedMutex::Unlock() { return pthread_mutex_unlock(&segment()->mutex); }

}  // namespace qel
