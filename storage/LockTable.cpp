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
// | 68     | 4           | reserved  | 0                                       |
// | 72     | 16 × 256    | files     | FileSlot per file index                 |
// | ...    | 272 × 1024  | tasks     | TaskSlot per task entry                 |
//
// The task entries are the truth: a file's readers and writer are what the
// entries' modes say, kept as counts so that a grant looks at one slot.
// Every change writes the entry's mode and the counts under the mutex; a
// holder that dies half-way leaves them apart, and Mend counts them again.
// Stored values: never renumber them.
struct FileSlot {
  uint64_t counter;  // the file's commit counter, when known; set by a holder
  uint32_t readers;  // entries holding the file shared
  uint16_t writer;   // 1 + the entry holding it exclusively; 0 for none
  uint8_t known;     // 1: counter is the file's (no commit stopped half-way)
  uint8_t reserved;
};

struct TaskSlot {
  uint32_t pid;  // 0: the entry is free; written last on entry, cleared last on leaving
  uint32_t reserved;
  uint64_t start;                       // the process's start time (ProcessInfo::StartTime)
  uint8_t modes[LockTable::kMaxFiles];  // LockTable::Mode per file
};

struct LockTableSegment {
  uint64_t magic;
  uint64_t signature;
  pthread_mutex_t mutex;
  uint64_t abandoned;
  uint32_t task_high;
  uint32_t reserved;
  FileSlot files[LockTable::kMaxFiles];
  TaskSlot tasks[LockTable::kMaxTasks];
};

namespace {

constexpr uint64_t kMagic = 0x4b4c'5442'444c'4551;  // "QELDBTLK" read as little-endian bytes
constexpr uint64_t kFormatVersion = 1;              // raise when the segment's meaning changes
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

// Counts the readers and writers of every file again from the task entries,
// the truth. Requires the mutex.
void Recount(LockTableSegment* s) {
  for (FileSlot& f : s->files) {
    f.readers = 0;
    f.writer = 0;
  }
  const uint32_t high = std::min(s->task_high, LockTable::kMaxTasks);
  for (uint32_t t = 0; t < high; ++t) {
    const TaskSlot& task = s->tasks[t];
    if (task.pid == 0) continue;
    for (uint32_t f = 0; f < LockTable::kMaxFiles; ++f) {
      if (task.modes[f] == LockTable::kShared) ++s->files[f].readers;
      if (task.modes[f] == LockTable::kExclusive) s->files[f].writer = static_cast<uint16_t>(t + 1);
    }
  }
}

// Frees every lock of entry t and the entry. dead: its task died, and a
// file it held exclusively may have been left mid-commit, so its counter is
// forgotten. Requires the mutex.
void FreeEntry(LockTableSegment* s, uint32_t t, bool dead) {
  TaskSlot& task = s->tasks[t];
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
  Guard guard(segment());
  // Leaving is not a commit stopped half-way: the counters stay known (one
  // that stopped so has forgotten its own).
  if (guard.ok()) FreeEntry(segment(), task_, false);
}

void LockTable::RemoveName() { SharedMemory::Remove(name_, kNaming); }

bool LockTable::TryGrant(uint32_t file, Mode mode, Grant* grant, Blocker* blockers, uint32_t* count) {
  LockTableSegment* s = segment();
  FileSlot& f = s->files[file];
  uint8_t& mine = s->tasks[task_].modes[file];
  *count = 0;
  const uint16_t me = static_cast<uint16_t>(task_ + 1);
  bool granted = mode <= mine;  // freeing and downgrading always succeed
  if (!granted && mode == kShared) granted = f.writer == 0;
  if (!granted && mode == kExclusive)
    granted = (f.writer == 0 || f.writer == me) && f.readers == (mine == kShared ? 1u : 0u);
  if (!granted) {
    const uint32_t high = std::min(s->task_high, kMaxTasks);
    for (uint32_t t = 0; t < high && *count < kMaxBlockers; ++t) {
      const TaskSlot& other = s->tasks[t];
      if (t != task_ && other.pid != 0 && other.modes[file] != kFree &&
          (mode == kExclusive || other.modes[file] == kExclusive))
        blockers[(*count)++] = {t, other.pid, other.start};
    }
    return false;
  }
  if (mine != mode) {
    if (mine == kShared) --f.readers;
    if (mine == kExclusive) f.writer = 0;
    mine = mode;
    if (mode == kShared) ++f.readers;
    if (mode == kExclusive) f.writer = me;
  }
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
  Guard guard(s);
  if (!guard.ok()) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const TaskSlot& task = s->tasks[dead[i].task];
    // The entry may have been freed, and taken again, meanwhile.
    if (task.pid == dead[i].pid && task.start == dead[i].start) FreeEntry(s, dead[i].task, true);
  }
  return true;
}

int LockTable::Lock(uint32_t file, Mode mode, uint32_t timeoutMs, Grant* grant) {
  using Clock = std::chrono::steady_clock;
  if (file >= kMaxFiles || task_ == UINT32_MAX) return kRdmIoError;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Clock::time_point asked = Clock::now() - std::chrono::seconds(1);
  std::chrono::microseconds pause(50);
  for (;;) {
    Blocker blockers[kMaxBlockers];
    uint32_t count = 0;
    {
      Guard guard(segment());
      if (!guard.ok()) return kRdmIoError;
      if (TryGrant(file, mode, grant, blockers, &count)) return kRdmOk;
    }
    // Whether a holder in the way still runs is asked at the first conflict
    // and then every few milliseconds, not on every try.
    Clock::time_point now = Clock::now();
    if (now - asked >= std::chrono::milliseconds(2)) {
      asked = now;
      if (ReclaimDead(blockers, count)) continue;
    }
    if (now >= deadline) return kRdmLockTimeout;
    // Nobody is woken when a lock is freed: waiting is polling with a
    // growing pause.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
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

void LockTable::TEST_HoldMutex() { pthread_mutex_lock(&segment()->mutex); }

}  // namespace qel::storage
