#include "storage/LockTable.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Futex.h"
#include "platform/ProcessInfo.h"
#include "storage/RdmStatus.h"

namespace qel::storage {

// The shared segment, in the native byte order of the machine (it never
// leaves it). Everything after the signature is read and written under the
// mutex only.
//
// | offset | size        | field     | meaning                                 |
// |--------|-------------|-----------|-----------------------------------------|
// | 0      | 8           | magic     | kMagic once the segment is initialised  |
// | 8      | 8           | signature | kSignature: format version and sizes    |
// | 16     | 40          | mutex     | robust, process-shared (not recursive)  |
// | 56     | 8           | abandoned | times a dead owner's mutex was mended   |
// | 64     | 4           | task_high | entries [0, task_high) may be in use    |
// | 68     | 4           | waiters   | entries waiting for a lock (sleeping)   |
// | 72     | 4           | released  | futex word: raised by every release     |
// | 76     | 4           | reserved  | 0                                       |
// | 80     | 8           | tickets   | places in line handed out so far        |
// | 88     | 24 × 256    | files     | FileSlot per file index                 |
// | ...    | 280 × 1024  | tasks     | TaskSlot per task entry                 |
//
// The task entries are the truth: a file's readers, writer and waiters are
// what the entries' modes and waits say, kept as counts so that a grant
// looks at one slot.
// Every change writes the entry's mode and the counts under the mutex; a
// holder that dies half-way leaves them apart, and Mend counts them again.
// Stored values: never renumber them.
struct FileSlot {
  uint64_t counter;  // the file's commit counter, when known; set by a holder
  uint32_t readers;  // entries holding the file shared
  uint16_t writer;   // 1 + the entry holding it exclusively; 0 for none
  uint8_t known;     // 1: counter is the file's (no commit stopped half-way)
  uint8_t reserved;
  uint32_t queued;  // entries waiting for a lock on the file
  uint32_t reserved2;
};

struct TaskSlot {
  uint32_t pid;     // 0: the entry is free; written last on entry, cleared last on leaving
  uint32_t wait;    // 0, or the lock it waits for: 1 + file | mode << 16 (WaitFor)
  uint64_t start;   // the process's start time (ProcessInfo::StartTime)
  uint64_t ticket;  // its place in the line while it waits
  uint8_t modes[LockTable::kMaxFiles];  // LockTable::Mode per file
};

struct LockTableSegment {
  uint64_t magic;
  uint64_t signature;
  pthread_mutex_t mutex;
  uint64_t abandoned;
  uint32_t task_high;
  uint32_t waiters;
  std::atomic<uint32_t> released;
  uint32_t reserved;
  uint64_t tickets;
  FileSlot files[LockTable::kMaxFiles];
  TaskSlot tasks[LockTable::kMaxTasks];
};

namespace {

constexpr uint64_t kMagic = 0x4b4c'5442'444c'4551;  // "QELDBTLK" read as little-endian bytes
constexpr uint64_t kFormatVersion = 2;              // raise when the segment's meaning changes
// Two builds whose types or table sizes differ must not share a segment.
constexpr uint64_t kSignature = kFormatVersion << 56 | uint64_t{sizeof(pthread_mutex_t)} << 48 |
                                uint64_t{offsetof(LockTableSegment, files)} << 32 |
                                uint64_t{sizeof(LockTableSegment)};
static_assert(sizeof(LockTableSegment) < (1ull << 32) && offsetof(LockTableSegment, files) < (1u << 16));

// A segment without the magic is new (zero-filled) or its creator died
// half-way: nobody can be using its mutex, so it is built anew.
int PrepareSegment(void* base, size_t) {
  auto* s = static_cast<LockTableSegment*>(base);
  if (s->magic == kMagic) return s->signature == kSignature ? 0 : EPROTO;
  if (s->magic != 0) return EPROTO;
  int err = SharedMemory::InitProcessMutex(&s->mutex, false);
  if (err != 0) return err;
  s->signature = kSignature;
  s->magic = kMagic;
  return 0;
}

// Every process that opens the database must meet in one table, whatever
// its $QELDB_IPC_PREFIX: the folder's identity alone keeps databases apart.
constexpr SharedMemory::Naming kNaming = SharedMemory::Naming::kMachineWide;

// Database names are plain words; any other name goes as its hash, so that
// the segment's name stays a valid one.
std::string SegmentName(const std::string& dataDir, const std::string& name) {
  unsigned long long dev = 0, ino = 0;
  struct stat st;
  if (::stat(dataDir.c_str(), &st) == 0) {
    dev = st.st_dev;
    ino = st.st_ino;
  } else {
    // A folder the system cannot name by identity (it cannot be seen yet):
    // its path stands in.
    for (char c : dataDir) ino = (ino ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  bool plain = !name.empty() && name.size() <= 64;
  for (char c : name)
    plain = plain && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  char buffer[96];
  if (plain) {
    std::snprintf(buffer, sizeof buffer, "qeldb-lk-%llx-%llx-%s", dev, ino, name.c_str());
  } else {
    unsigned long long h = 14695981039346656037ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    std::snprintf(buffer, sizeof buffer, "qeldb-lk-%llx-%llx-#%llx", dev, ino, h);
  }
  return buffer;
}

// This process's start time, asked once per process id: a child forked
// after the first question has its own.
uint64_t OwnStart() {
  static std::atomic<uint64_t> known{0};  // pid << 32 | 1 once start is set
  static std::atomic<uint64_t> start{0};
  const uint64_t pid = ProcessInfo::ProcessId();
  if (known.load(std::memory_order_acquire) != (pid << 32 | 1)) {
    start.store(ProcessInfo::StartTime(static_cast<uint32_t>(pid)), std::memory_order_relaxed);
    known.store(pid << 32 | 1, std::memory_order_release);
  }
  return start.load(std::memory_order_relaxed);
}

bool Runs(uint32_t pid, uint64_t start) {
  if (pid == ProcessInfo::ProcessId() && start == OwnStart()) return true;
  uint64_t now = ProcessInfo::StartTime(pid);
  if (now == 0) return false;
  return now == ProcessInfo::kUnknownStart || start == ProcessInfo::kUnknownStart || now == start;
}

uint32_t WaitFor(uint32_t file, LockTable::Mode mode) { return (file + 1) | uint32_t{mode} << 16; }
uint32_t WaitFile(uint32_t wait) { return (wait & 0xFFFF) - 1; }
LockTable::Mode WaitMode(uint32_t wait) { return static_cast<LockTable::Mode>(wait >> 16); }

// Counts the readers, writers and waiters of every file again from the task
// entries, the truth. Requires the mutex.
void Recount(LockTableSegment* s) {
  for (FileSlot& f : s->files) {
    f.readers = 0;
    f.writer = 0;
    f.queued = 0;
  }
  s->waiters = 0;
  const uint32_t high = std::min(s->task_high, LockTable::kMaxTasks);
  for (uint32_t t = 0; t < high; ++t) {
    const TaskSlot& task = s->tasks[t];
    if (task.pid == 0) continue;
    for (uint32_t f = 0; f < LockTable::kMaxFiles; ++f) {
      if (task.modes[f] == LockTable::kShared) ++s->files[f].readers;
      if (task.modes[f] == LockTable::kExclusive) s->files[f].writer = static_cast<uint16_t>(t + 1);
    }
    if (task.wait != 0 && WaitFile(task.wait) < LockTable::kMaxFiles) {
      ++s->files[WaitFile(task.wait)].queued;
      ++s->waiters;
    }
  }
}

// Takes entry t out of the line it waits in, if any. Requires the mutex.
void LeaveLine(LockTableSegment* s, uint32_t t) {
  TaskSlot& task = s->tasks[t];
  if (task.wait == 0) return;
  const uint32_t file = WaitFile(task.wait);
  if (file < LockTable::kMaxFiles && s->files[file].queued > 0) --s->files[file].queued;
  if (s->waiters > 0) --s->waiters;
  task.wait = 0;
}

// Frees every lock of entry t and the entry. dead: its task died, and a
// file it held exclusively may have been left mid-commit, so its counter is
// forgotten. Requires the mutex; the caller wakes the waiters (Released).
void FreeEntry(LockTableSegment* s, uint32_t t, bool dead) {
  TaskSlot& task = s->tasks[t];
  LeaveLine(s, t);
  for (uint32_t f = 0; f < LockTable::kMaxFiles; ++f) {
    FileSlot& file = s->files[f];
    if (task.modes[f] == LockTable::kShared && file.readers > 0) --file.readers;
    if (task.modes[f] == LockTable::kExclusive) {
      if (file.writer == t + 1) file.writer = 0;
      if (dead) file.known = 0;
    }
    task.modes[f] = LockTable::kFree;
  }
  task.pid = 0;
}

// Tells the waiters that a lock was let go: true when one sleeps, and the
// caller then wakes them once it has left the mutex. Requires the mutex.
bool Released(LockTableSegment* s) {
  s->released.fetch_add(1, std::memory_order_relaxed);
  return s->waiters > 0;
}

}  // namespace

// Holds the table's mutex for its scope. The one place that mends the table
// after a task died holding the mutex (EOWNERDEAD): the mutex is marked
// consistent and the counts are made again from the task entries, which each
// change writes first (Recount); the dead task's own entry stays, to be
// freed like any dead holder's once its process is seen gone. Gives up
// (ok() false, every lock call then fails with an I/O error) when the mutex
// cannot be marked consistent; only a first open that removes the segment
// mends that.
class LockTable::Guard {
 public:
  explicit Guard(LockTableSegment* s) : s_(s) {
    int rc = pthread_mutex_lock(&s_->mutex);
    if (rc == EOWNERDEAD) {
      if (pthread_mutex_consistent(&s_->mutex) != 0) {
        pthread_mutex_unlock(&s_->mutex);
        return;
      }
      Recount(s_);
      ++s_->abandoned;
      rc = 0;
    }
    ok_ = rc == 0;
  }
  ~Guard() {
    if (ok_) pthread_mutex_unlock(&s_->mutex);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool ok() const { return ok_; }

 private:
  LockTableSegment* s_;
  bool ok_ = false;
};

int LockTable::Open(const std::string& dataDir, const std::string& name, bool alone,
                    std::unique_ptr<LockTable>* out) {
  std::string segmentName = SegmentName(dataDir, name);
  int err = 0;
  auto memory = SharedMemory::Open(segmentName, sizeof(LockTableSegment), PrepareSegment, &err, kNaming);
  if (!memory && err == EPROTO && alone) {
    // Another build's table, and nobody uses it: made anew.
    SharedMemory::Remove(segmentName, kNaming);
    memory = SharedMemory::Open(segmentName, sizeof(LockTableSegment), PrepareSegment, &err, kNaming);
  }
  if (!memory) return kRdmIoError;
  std::unique_ptr<LockTable> table(new LockTable(std::move(memory), std::move(segmentName)));
  LockTableSegment* s = table->segment();
  if (alone) {
    Guard guard(s);
    if (!guard.ok()) return kRdmIoError;
    const uint32_t high = std::min(s->task_high, kMaxTasks);
    std::memset(s->tasks, 0, sizeof(TaskSlot) * high);
    s->task_high = 0;
    s->waiters = 0;
    std::memset(s->files, 0, sizeof s->files);
  }
  int st = table->Enter();
  if (st != kRdmOk) return st;
  *out = std::move(table);
  return kRdmOk;
}

int LockTable::Enter() {
  LockTableSegment* s = segment();
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<Blocker> holders;
    {
      Guard guard(s);
      if (!guard.ok()) return kRdmIoError;
      const uint32_t high = std::min(s->task_high, kMaxTasks);
      uint32_t t = 0;
      while (t < high && s->tasks[t].pid != 0) ++t;
      if (t < kMaxTasks) {
        // task_high first: an entry with a process id always lies below it.
        s->task_high = std::max(high, t + 1);
        TaskSlot& task = s->tasks[t];
        std::memset(task.modes, 0, sizeof task.modes);
        task.wait = 0;
        task.start = OwnStart();
        task.pid = ProcessInfo::ProcessId();
        task_ = t;
        return kRdmOk;
      }
      for (uint32_t i = 0; i < high; ++i) holders.push_back({i, s->tasks[i].pid, s->tasks[i].start});
    }
    // Full: entries of processes that died without leaving go.
    bool any = false;
    for (size_t i = 0; i < holders.size(); i += kMaxBlockers)
      any = ReclaimDead(holders.data() + i,
                        static_cast<uint32_t>(std::min<size_t>(kMaxBlockers, holders.size() - i))) ||
            any;
    if (!any) break;
  }
  return kRdmOpenRefused;
}

LockTable::~LockTable() {
  if (task_ == UINT32_MAX) return;
  bool wake = false;
  {
    Guard guard(segment());
    if (!guard.ok()) return;
    // Leaving is not a commit stopped half-way: the counters stay known (one
    // that stopped so has forgotten its own).
    FreeEntry(segment(), task_, false);
    wake = Released(segment());
  }
  if (wake) FutexWakeAll(&segment()->released);
}

void LockTable::RemoveName() { SharedMemory::Remove(name_, kNaming); }

bool LockTable::TryGrant(uint32_t file, Mode mode, Grant* grant, Blocker* blockers, uint32_t* count,
                         bool* wake) {
  LockTableSegment* s = segment();
  FileSlot& f = s->files[file];
  TaskSlot& self = s->tasks[task_];
  uint8_t& mine = self.modes[file];
  *count = 0;
  const uint16_t me = static_cast<uint16_t>(task_ + 1);
  bool granted = mode <= mine;  // freeing and downgrading always succeed
  if (!granted && mode == kShared) granted = f.writer == 0;
  if (!granted && mode == kExclusive)
    granted = (f.writer == 0 || f.writer == me) && f.readers == (mine == kShared ? 1u : 0u);
  // First come, first served: a lock that is free still goes to a task that
  // asked earlier for a mode in conflict with this one.
  const bool waits = self.wait == WaitFor(file, mode);
  const uint64_t place = waits ? self.ticket : UINT64_MAX;
  const auto inConflict = [mode](Mode other) { return mode == kExclusive || other == kExclusive; };
  const uint32_t high = std::min(s->task_high, kMaxTasks);
  if (granted && mode > mine && f.queued > (waits ? 1u : 0u)) {
    for (uint32_t t = 0; t < high && granted; ++t) {
      const TaskSlot& other = s->tasks[t];
      granted = t == task_ || other.pid == 0 || other.wait == 0 || WaitFile(other.wait) != file ||
                other.ticket > place || !inConflict(WaitMode(other.wait));
    }
  }
  if (!granted) {
    for (uint32_t t = 0; t < high && *count < kMaxBlockers; ++t) {
      const TaskSlot& other = s->tasks[t];
      if (t == task_ || other.pid == 0) continue;
      const bool holds = other.modes[file] != kFree && inConflict(static_cast<Mode>(other.modes[file]));
      const bool before = other.wait != 0 && WaitFile(other.wait) == file && other.ticket < place &&
                          inConflict(WaitMode(other.wait));
      if (holds || before) blockers[(*count)++] = {t, other.pid, other.start};
    }
    return false;
  }
  if (mode < mine) *wake = Released(s) || *wake;
  if (mine != mode) {
    if (mine == kShared) --f.readers;
    if (mine == kExclusive) f.writer = 0;
    mine = mode;
    if (mode == kShared) ++f.readers;
    if (mode == kExclusive) f.writer = me;
  }
  if (self.wait != 0) LeaveLine(s, task_);
  grant->known = f.known != 0;
  grant->counter = f.counter;
  return true;
}

bool LockTable::ReclaimDead(const Blocker* blockers, uint32_t count) {
  Blocker dead[kMaxBlockers];
  uint32_t n = 0;
  // Asked without the mutex: each question is a system call or two.
  for (uint32_t i = 0; i < count; ++i)
    if (!Runs(blockers[i].pid, blockers[i].start)) dead[n++] = blockers[i];
  if (n == 0) return false;
  LockTableSegment* s = segment();
  bool wake = false;
  {
    Guard guard(s);
    if (!guard.ok()) return false;
    for (uint32_t i = 0; i < n; ++i) {
      const TaskSlot& task = s->tasks[dead[i].task];
      // The entry may have been freed, and taken again, meanwhile.
      if (task.pid == dead[i].pid && task.start == dead[i].start) FreeEntry(s, dead[i].task, true);
    }
    wake = Released(s);
  }
  if (wake) FutexWakeAll(&s->released);
  return true;
}

// A conflict costs the first clock read. The waiter takes a place in the
// file's line and sleeps on the table's futex word, which every release
// raises; it looks at least every few milliseconds whether a holder in its
// way died (a dead holder wakes nobody).
int LockTable::Lock(uint32_t file, Mode mode, uint32_t timeoutMs, Grant* grant) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kDeadCheck = std::chrono::milliseconds(2);
  if (file >= kMaxFiles || task_ == UINT32_MAX) return kRdmIoError;
  LockTableSegment* s = segment();
  Clock::time_point deadline{}, asked{};
  bool clockRead = false;
  for (;;) {
    Blocker blockers[kMaxBlockers];
    uint32_t count = 0;
    bool wake = false;
    bool granted = false;
    uint32_t seen = 0;
    {
      Guard guard(s);
      if (!guard.ok()) return kRdmIoError;
      granted = TryGrant(file, mode, grant, blockers, &count, &wake);
      if (!granted && (timeoutMs > 0 || keep_place_) && s->tasks[task_].wait != WaitFor(file, mode)) {
        LeaveLine(s, task_);
        s->tasks[task_].wait = WaitFor(file, mode);
        s->tasks[task_].ticket = ++s->tickets;
        ++s->files[file].queued;
        ++s->waiters;
      }
      seen = s->released.load(std::memory_order_relaxed);
    }
    seen_ = seen;
    if (wake) FutexWakeAll(&s->released);
    if (granted) return kRdmOk;
    const Clock::time_point now = Clock::now();
    if (!clockRead) {
      clockRead = true;
      deadline = now + std::chrono::milliseconds(timeoutMs);
      asked = now - kDeadCheck;
    }
    if (now - asked >= kDeadCheck) {
      asked = now;
      if (ReclaimDead(blockers, count)) continue;
    }
    if (now >= deadline) {
      if (!keep_place_) {
        Guard guard(s);
        if (guard.ok()) LeaveLine(s, task_);
      }
      return kRdmLockTimeout;
    }
    const auto slice = std::min<Clock::duration>(kDeadCheck, deadline - now);
    FutexWait(
        &s->released, seen,
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(slice).count()) + 1);
  }
}

void LockTable::ForgetCounter(uint32_t file) {
  Guard guard(segment());
  if (guard.ok() && file < kMaxFiles) segment()->files[file].known = 0;
}

void LockTable::SetCounter(uint32_t file, uint64_t counter) {
  Guard guard(segment());
  if (!guard.ok() || file >= kMaxFiles) return;
  segment()->files[file].counter = counter;
  segment()->files[file].known = 1;
}

uint64_t LockTable::abandoned_count() const {
  Guard guard(segment());
  return guard.ok() ? segment()->abandoned : 0;
}

void LockTable::KeepPlace(bool keep) {
  keep_place_ = keep;
  if (keep || task_ == UINT32_MAX) return;
  LockTableSegment* s = segment();
  bool wake = false;
  {
    Guard guard(s);
    if (!guard.ok() || s->tasks[task_].wait == 0) return;
    LeaveLine(s, task_);
    // Requests behind it may go now.
    wake = Released(s);
  }
  if (wake) FutexWakeAll(&s->released);
}

LockTable::ReleaseWatch LockTable::WatchReleases() const {
  ReleaseWatch watch;
  watch.memory_ = memory_;
  watch.seen_ = seen_;
  return watch;
}

// Counted among the waiters while it sleeps, so that a release wakes it.
void LockTable::ReleaseWatch::Wait(uint32_t microseconds) const {
  if (!memory_) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    return;
  }
  auto* s = static_cast<LockTableSegment*>(memory_->data());
  {
    Guard guard(s);
    if (!guard.ok() || s->released.load(std::memory_order_relaxed) != seen_) return;
    ++s->waiters;
  }
  FutexWait(&s->released, seen_, microseconds);
  Guard guard(s);
  if (guard.ok() && s->waiters > 0) --s->waiters;
}

uint32_t LockTable::TEST_Waiters() const {
  Guard guard(segment());
  return guard.ok() ? segment()->waiters : 0;
}

void LockTable::TEST_HoldMutex() { pthread_mutex_lock(&segment()->mutex); }

}  // namespace qel::storage
