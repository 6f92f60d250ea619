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

// The last process to close the mutex takes its segment away, so that a
// clean exit leaves nothing in /dev/shm.
NamedMutex::~NamedMutex() { memory_->RemoveIfLast(); }

namespace {

// Whether the mutex looks free, read without taking it: glibc keeps a
// robust mutex's owner (thread id and flag bits) in one word, 0 when free.
// A wrong guess only costs a failed try.
bool LooksFree(pthread_mutex_t* mutex) {
  return __atomic_load_n(&mutex->__data.__lock, __ATOMIC_RELAXED) == 0;
}

// A mutex left unrepaired after its owner died is marked so in its owner
// field. It is refused before any try: glibc's trylock of such a mutex
// answers ENOTRECOVERABLE but leaves the caller's thread id in the lock
// word, and the caller's next try would then count as a recursive hold.
bool Unrecoverable(pthread_mutex_t* mutex) {
  constexpr int kNotRecoverable = 0x7ffffffe;  // glibc: one below "inconsistent", INT_MAX
  return __atomic_load_n(&mutex->__data.__owner, __ATOMIC_RELAXED) == kNotRecoverable;
}

MutexWait Outcome(int rc) {
  switch (rc) {
    case 0:
      return MutexWait::Acquired;
    case ETIMEDOUT:
    case EBUSY:
      return MutexWait::TimedOut;
    default:  // ENOTRECOVERABLE, EAGAIN (too many holds), EINVAL
      return MutexWait::Failed;
  }
}

}  // namespace

// Free or held by the caller, the mutex is taken by one try: no clock, no
// system call. Held by another, a caller that may wait spins a while before
// it sleeps: holders keep it for one exported call, a few microseconds, and
// a sleeping waiter costs the holder a wake-up call and itself a trip
// through the scheduler, which made threads of one process slower together
// than one alone.
MutexWait NamedMutex::Lock(uint32_t milliseconds) {
  pthread_mutex_t* mutex = &segment()->mutex;
  if (Unrecoverable(mutex)) return MutexWait::Failed;
  int rc = pthread_mutex_trylock(mutex);
  const uint32_t spins = milliseconds == 0 ? 0 : kSpins;
  for (uint32_t spin = 0; rc == EBUSY && spin < spins; ++spin) {
    __builtin_ia32_pause();
    if (Unrecoverable(mutex)) return MutexWait::Failed;
    if (LooksFree(mutex)) rc = pthread_mutex_trylock(mutex);
  }
  if (rc == EBUSY && milliseconds == kInfinite) {
    rc = pthread_mutex_lock(mutex);
  } else if (rc == EBUSY && milliseconds != 0) {
    // The monotonic clock: a change of the wall clock neither ends nor
    // prolongs the wait.
    timespec deadline = DeadlineAfter(milliseconds);
    QEL_TSAN_TIMED_LOCK_BEGIN(mutex);
    rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    QEL_TSAN_TIMED_LOCK_END(mutex, rc == 0 || rc == EOWNERDEAD);
  }
  if (rc == EOWNERDEAD) return RecoverFromDeadOwner();
  return Outcome(rc);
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
