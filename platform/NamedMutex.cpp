#include "platform/NamedMutex.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "platform/Futex.h"
#include "platform/SharedMemory.h"

namespace qel {

// The shared segment, in the native byte order of the machine (it never
// leaves it):
//
// | offset | size | field     | meaning                                       |
// |--------|------|-----------|-----------------------------------------------|
// | 0      | 8    | magic     | kMagic once the segment is initialised        |
// | 8      | 8    | signature | kSignature: format version and type sizes     |
// | 16     | 40   | mutex     | robust, recursive, process-shared mutex       |
// | 56     | 4    | bell      | raised to wake sleeping waiters               |
// | 60     | 4    | turn      | thread id of the waiter whose turn came, or 0 |
// | 64     | 8    | handedAt  | monotonic ns of the last taking after a wait  |
//
// magic and signature are written once, by the process that initialises the
// segment, while no other opener can look (SharedMemory); every opener reads
// them the same way, so no one sees a half-built segment. The mutex is
// then only taken through pthread calls; the words after it (zero in a new
// segment) only steer who waits and how long, see NamedMutex::Wait.
struct NamedMutexSegment {
  uint64_t magic;
  uint64_t signature;
  pthread_mutex_t mutex;
  std::atomic<uint32_t> bell;
  std::atomic<uint32_t> turn;
  std::atomic<int64_t> handedAt;
  std::atomic<uint32_t> watcher;
  std::atomic<int64_t> watchedAt;
};

namespace {

constexpr uint64_t kMagic = 0x5845'5455'4d4c'4551;  // "QELMUTEX" read as little-endian bytes
constexpr uint64_t kFormatVersion = 2;              // raise when the segment's meaning changes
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
  segment->bell.store(0);
  segment->turn.store(0);
  segment->handedAt.store(0);
  segment->watcher.store(0);
  segment->watchedAt.store(0);
  segment->signature = kSignature;
  segment->magic = kMagic;
  return 0;
}

}  // namespace

std::string NamedMutex::SegmentName(std::string_view name) { return SharedMemory::SystemName(name); }

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name, int* error) {
  auto memory = SharedMemory::Open(name, sizeof(NamedMutexSegment), PrepareSegment, error,
                                   SharedMemory::Naming::kPrefixed, SharedMemory::Use::kRecorded);
  if (!memory) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(memory)));
}

int NamedMutex::Remove(std::string_view name) { return SharedMemory::Remove(name); }

// The last process to close the mutex takes its segment away, so that a
// clean exit leaves nothing in /dev/shm.
NamedMutex::~NamedMutex() { memory_->RemoveIfLast(); }

namespace {

// glibc keeps a robust mutex's owner in one word: the owner's thread id in
// the low bits, 0 when free; a dead owner leaves only the "owner died" bit.
constexpr uint32_t kOwnerBits = 0x3fffffff;
constexpr uint32_t kOwnerDied = 0x40000000;

uint32_t OwnerWord(pthread_mutex_t* mutex) {
  return static_cast<uint32_t>(__atomic_load_n(&mutex->__data.__lock, __ATOMIC_SEQ_CST));
}

// Whether the mutex looks free (or left by a dead owner), read without
// taking it. A wrong guess only costs a failed try.
bool LooksFree(pthread_mutex_t* mutex) { return (OwnerWord(mutex) & kOwnerBits) == 0; }

// A mutex left unrepaired after its owner died is marked so in its owner
// field. It is refused before any try: glibc's trylock of such a mutex
// answers ENOTRECOVERABLE but leaves the caller's thread id in the lock
// word, and the caller's next try would then count as a recursive hold.
bool Unrecoverable(pthread_mutex_t* mutex) {
  constexpr int kNotRecoverable = 0x7ffffffe;  // glibc: one below "inconsistent", INT_MAX
  return __atomic_load_n(&mutex->__data.__owner, __ATOMIC_RELAXED) == kNotRecoverable;
}

uint32_t CallerId() { return static_cast<uint32_t>(::gettid()); }

int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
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
// system call. A waiter whose turn has come (see Wait) holds back every new
// caller but the holder's own nested calls and plain tries.
MutexWait NamedMutex::Lock(uint32_t milliseconds) {
  NamedMutexSegment* s = segment();
  if (Unrecoverable(&s->mutex)) return MutexWait::Failed;
  const uint32_t turn = s->turn.load();
  if (milliseconds == 0 || turn == 0 || (OwnerWord(&s->mutex) & kOwnerBits) == CallerId()) {
    const int rc = pthread_mutex_trylock(&s->mutex);
    if (rc != EBUSY || milliseconds == 0) return rc == EOWNERDEAD ? RecoverFromDeadOwner() : Outcome(rc);
  }
  return Wait(milliseconds);
}

// Held by another. Holders keep the mutex for one exported call, a few
// microseconds, and the calls of a busy thread follow each other closely:
// handing the mutex to a waiter at every release moves the lock and the
// whole working set of a call to another core, and waking a sleeper costs
// the releaser a system call, which made threads slower together than one
// alone. So the running holder takes it again while waiters watch: a
// waiter takes a free mutex only once it has stayed free a moment (the
// holder is not coming back at once), and sleeps in between without being
// woken. Fairness comes in turns: a waiter that has waited kTurnNs, when
// the last hand-over is as old, claims the next turn; new callers then
// wait, the holder's release wakes the claimant, and it takes the mutex.
// Every word beside the mutex is a hint: the pthread calls are the lock,
// every sleep is short, and a claim whose claimant has gone runs out.
MutexWait NamedMutex::Wait(uint32_t milliseconds) {
  NamedMutexSegment* s = segment();
  pthread_mutex_t* mutex = &s->mutex;
  const int64_t start = NowNs();
  const int64_t deadline =
      milliseconds == kInfinite ? INT64_MAX : start + static_cast<int64_t>(milliseconds) * 1'000'000;
  const uint32_t me = CallerId();
  uint32_t staleTurn = 0;  // another's claim seen beside a free mutex, since staleSince
  int64_t staleSince = 0;
  int rc = EBUSY;
  // A caller that meets another's claim waits for that turn at least.
  bool spin = s->turn.load() == 0;
  for (;; spin = false) {
    const uint32_t bell = s->bell.load();
    // Looks a while on arrival, and as the claimant, which must not miss
    // the holder's release; after a sleep only as long as the mutex stays
    // free.
    const bool claimant = s->turn.load() == me;
    const uint32_t looks = spin || claimant ? kSpins : 2 * kSettleLooks;
    uint32_t freeLooks = 0;
    for (uint32_t look = 0; look < looks && rc == EBUSY; ++look) {
      if (Unrecoverable(mutex)) return GiveUp(MutexWait::Failed);
      const uint32_t word = OwnerWord(mutex);
      freeLooks = (word & kOwnerBits) == 0 ? freeLooks + 1 : 0;
      if (freeLooks == 0 && !spin && !claimant) break;
      const uint32_t turn = s->turn.load();
      const bool mayTake = turn == 0 || turn == me || (word & kOwnerDied) != 0;
      if (freeLooks > 0 && mayTake && (turn == me || freeLooks >= kSettleLooks || (word & kOwnerDied) != 0))
        rc = pthread_mutex_trylock(mutex);
      if (rc == EBUSY) __builtin_ia32_pause();
    }
    if (rc != EBUSY) break;
    const int64_t now = NowNs();
    if (now >= deadline) return GiveUp(MutexWait::TimedOut);
    uint32_t turn = s->turn.load();
    if (turn == 0 && now - start >= kTurnNs && now - s->handedAt.load() >= kTurnNs &&
        s->turn.compare_exchange_strong(turn, me))
      continue;  // claimed: look for the release at once
    // A claim beside a free mutex that lasts: its claimant ended.
    if (turn != 0 && turn != me && LooksFree(mutex)) {
      if (turn != staleTurn) {
        staleTurn = turn;
        staleSince = now;
      } else if (now - staleSince >= kStaleNs) {
        s->turn.compare_exchange_strong(turn, 0);
        continue;
      }
    }
    // One waiter watches, looking often, so that a release for good is
    // seen soon; the others rest longer. A watcher that stops looking
    // (its process ended) is replaced.
    uint32_t watcher = s->watcher.load();
    if (watcher != me && (watcher == 0 || now - s->watchedAt.load() >= kStaleNs))
      s->watcher.compare_exchange_strong(watcher, me);
    const bool watching = s->watcher.load() == me;
    if (watching) s->watchedAt.store(now);
    const int64_t sleep = watching || turn == me ? kSleepNs : kRestNs;
    FutexWait(&s->bell, bell, static_cast<uint32_t>(std::min<int64_t>(sleep, deadline - now) / 1000 + 1));
  }
  uint32_t mine = me;
  s->turn.compare_exchange_strong(mine, 0);
  s->handedAt.store(NowNs());
  // The resting waiters choose the next watcher.
  mine = me;
  if (s->watcher.compare_exchange_strong(mine, 0)) RingBell();
  return rc == EOWNERDEAD ? RecoverFromDeadOwner() : Outcome(rc);
}

// Leaves a claimed turn and the watch to the others.
MutexWait NamedMutex::GiveUp(MutexWait why) {
  NamedMutexSegment* s = segment();
  const uint32_t me = CallerId();
  uint32_t turn = me, watcher = me;
  const bool hadTurn = s->turn.compare_exchange_strong(turn, 0);
  if (s->watcher.compare_exchange_strong(watcher, 0) || hadTurn) RingBell();
  return why;
}

void NamedMutex::RingBell() {
  segment()->bell.fetch_add(1);
  FutexWakeAll(&segment()->bell);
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

// A claimant waits for this release: wake it (and the other sleepers, who
// sleep on).
int NamedMutex::Unlock() {
  const int rc = pthread_mutex_unlock(&segment()->mutex);
  if (rc == 0 && segment()->turn.load() != 0) RingBell();
  return rc;
}

}  // namespace qel
