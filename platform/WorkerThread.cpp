#include "platform/WorkerThread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

// One request's end, shared by the thread that runs it and the handle: the
// last of the two to let go frees it.
struct QelThread {
  std::atomic<int> references{2};

  std::mutex mu;
  std::condition_variable endedSignal;
  bool ended = false;                  // guarded by mu; set once the work and its captures are gone
  std::atomic<bool> endedSeen{false};  // ended, for a waiter that looks without mu

  void Release() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  void SignalEnded() {
    {
      std::lock_guard<std::mutex> lock(mu);
      ended = true;
      endedSeen.store(true, std::memory_order_release);
    }
    endedSignal.notify_all();
    Release();
  }
};

namespace qel {
namespace {

// How often a thread looks at a flag (a pause apart, some 20-80 us in all)
// before it sleeps on it: a short job's caller is woken without a system
// call, and an idle worker takes the next job of a caller that asks again
// at once without being woken. Each wake-up costs several microseconds and
// a trip through the scheduler, far more than the jobs that ask most often
// (a count is one header read).
constexpr uint32_t kSpins = 2000;

template <class Ready>
bool SpinUntil(Ready ready) {
  for (uint32_t i = 0; i < kSpins; ++i) {
    if (ready()) return true;
    __builtin_ia32_pause();
  }
  return ready();
}

struct Job {
  std::function<void()> work;
  QelThread* handle = nullptr;
};

// The parked threads and the threads to be joined. Every thread is joined by
// someone: one that exits puts itself on `finished_`, and the next Start (or
// the pool's stop) joins it.
class WorkerPool {
 public:
  // The pool, created on first use; null once it has stopped (late in the
  // program's exit or the library's unload).
  static WorkerPool* Get();

  QelThread* Start(std::function<void()>&& work, int* error);
  // Parked threads exit; running work is waited for, at most kStopWaitMs.
  // True when every thread is joined; else the pool must stay, since the
  // threads still running use it.
  bool Stop();

  uint32_t LiveThreads() {
    std::lock_guard<std::mutex> lock(mu_);
    return live_;
  }
  uint32_t ParkedThreads() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<uint32_t>(parked_.size());
  }

 private:
  struct Worker {
    WorkerPool* pool = nullptr;
    pthread_t thread{};
    std::condition_variable wake;     // a job was handed over, or the pool stops
    Job job;                          // guarded by mu_ while parked
    std::atomic<bool> hasJob{false};  // set under mu_; read without it while the worker spins
    bool sleeping = false;            // guarded by mu_: waits on wake, to be notified
  };

  friend struct PoolStopper;
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  static void* ThreadMain(void* arg);
  void Serve(Worker* self);
  static void JoinAll(std::vector<Worker*>& workers);

  static void LockForFork();
  static void UnlockAfterFork();
  static void ResetInChild();

  std::mutex mu_;
  std::condition_variable allFinished_;
  std::vector<Worker*> parked_;    // guarded by mu_; the last parked is the first woken
  std::vector<Worker*> finished_;  // guarded by mu_; exited or exiting, not joined
  uint32_t live_ = 0;              // guarded by mu_; started and not finished
  bool stopping_ = false;          // guarded by mu_
};

// Running work that outlasts this at exit or unload is left running: a
// scan stops at once when the server's shut-down cancels it, so only work
// that never ends (a hung plug-in) is ever left.
constexpr uint32_t kStopWaitMs = 10000;

// Both never destroyed (trivially destructible), so that a late Get finds
// the pool gone rather than a destroyed object.
std::atomic<WorkerPool*> g_pool{nullptr};
std::once_flag g_poolCreated;

// Stops the pool at exit or unload: no thread may still run its code after
// the library is unmapped.
struct PoolStopper {
  ~PoolStopper() {
    WorkerPool* pool = g_pool.exchange(nullptr, std::memory_order_acq_rel);
    if (pool != nullptr && pool->Stop()) delete pool;
  }
};

WorkerPool* WorkerPool::Get() {
  std::call_once(g_poolCreated, [] {
    g_pool.store(new WorkerPool, std::memory_order_release);
    pthread_atfork(&LockForFork, &UnlockAfterFork, &ResetInChild);
    static PoolStopper stopper;
  });
  return g_pool.load(std::memory_order_acquire);
}

WorkerPool::~WorkerPool() = default;

void WorkerPool::LockForFork() {
  if (WorkerPool* pool = g_pool.load(std::memory_order_acquire)) pool->mu_.lock();
}

void WorkerPool::UnlockAfterFork() {
  if (WorkerPool* pool = g_pool.load(std::memory_order_acquire)) pool->mu_.unlock();
}

// The child has none of the parent's threads: nothing may be handed to them
// or joined. Their records stay, unused and reachable: a condition variable
// that had waiters in the parent cannot be destroyed.
void WorkerPool::ResetInChild() {
  WorkerPool* pool = g_pool.load(std::memory_order_acquire);
  if (pool == nullptr) return;
  static auto* abandoned = new std::vector<Worker*>;
  for (std::vector<Worker*>* list : {&pool->parked_, &pool->finished_}) {
    abandoned->insert(abandoned->end(), list->begin(), list->end());
    list->clear();
  }
  pool->live_ = 0;
  pool->mu_.unlock();
}

void RunJob(Job& job) {
  try {
    job.work();
  } catch (...) {
    // Nothing is left to tell: the work writes its status where its caller
    // reads it, and an exception must not end the host process.
  }
  // The captures go before the end is signalled: the caller may free what
  // they refer to as soon as its wait returns.
  job.work = nullptr;
}

void* WorkerPool::ThreadMain(void* arg) {
  auto* worker = static_cast<Worker*>(arg);
  worker->pool->Serve(worker);
  return nullptr;
}

void WorkerPool::Serve(Worker* self) {
  for (;;) {
    RunJob(self->job);
    QelThread* handle = std::exchange(self->job.handle, nullptr);
    bool parked = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Parked before the end is signalled, so that a caller's next request
      // after its wait finds this thread.
      if (!stopping_ && parked_.size() < WorkerThread::kMaxParked) {
        parked_.push_back(self);
        parked = true;
      }
    }
    handle->SignalEnded();

    if (parked && SpinUntil([self] { return self->hasJob.load(std::memory_order_acquire); })) {
      std::lock_guard<std::mutex> lock(mu_);  // the job was written under it
      self->hasJob.store(false, std::memory_order_relaxed);
      continue;
    }
    std::unique_lock<std::mutex> lock(mu_);
    if (parked) {
      self->sleeping = true;
      self->wake.wait_for(lock, std::chrono::milliseconds(WorkerThread::kIdleTimeoutMs),
                          [&] { return self->hasJob.load(std::memory_order_relaxed) || stopping_; });
      self->sleeping = false;
      if (self->hasJob.load(std::memory_order_relaxed)) {
        self->hasJob.store(false, std::memory_order_relaxed);
        continue;
      }
      parked_.erase(std::find(parked_.begin(), parked_.end(), self));
    }
    --live_;
    finished_.push_back(self);
    allFinished_.notify_all();
    return;
  }
}

QelThread* WorkerPool::Start(std::function<void()>&& work, int* error) {
  auto* handle = new QelThread;
  std::vector<Worker*> exited;
  Worker* worker = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    exited.swap(finished_);
    if (!parked_.empty()) {
      worker = parked_.back();
      parked_.pop_back();
      worker->job = Job{std::move(work), handle};
      worker->hasJob.store(true, std::memory_order_release);
      if (worker->sleeping) worker->wake.notify_one();
    } else {
      ++live_;
    }
  }
  JoinAll(exited);
  if (error != nullptr) *error = 0;
  if (worker != nullptr) return handle;

  worker = new Worker;
  worker->pool = this;
  worker->job = Job{std::move(work), handle};
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err == 0) {
    err = pthread_attr_setstacksize(&attr, WorkerThread::kStackSize);
    if (err == 0) err = pthread_create(&worker->thread, &attr, &WorkerPool::ThreadMain, worker);
    pthread_attr_destroy(&attr);
  }
  if (err == 0) return handle;
  if (error != nullptr) *error = err;
  {
    std::lock_guard<std::mutex> lock(mu_);
    --live_;
  }
  allFinished_.notify_all();
  delete worker;
  delete handle;
  return nullptr;
}

bool WorkerPool::Stop() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  for (Worker* worker : parked_) worker->wake.notify_one();
  const bool allEnded =
      allFinished_.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return live_ == 0; });
  std::vector<Worker*> exited = std::move(finished_);
  finished_.clear();
  lock.unlock();
  JoinAll(exited);
  return allEnded;
}

void WorkerPool::JoinAll(std::vector<Worker*>& workers) {
  for (Worker* worker : workers) {
    pthread_join(worker->thread, nullptr);
    delete worker;
  }
  workers.clear();
}

}  // namespace

QelThread* WorkerThread::Start(std::function<void()> work, int* error) {
  WorkerPool* pool = WorkerPool::Get();
  if (pool == nullptr) {
    if (error != nullptr) *error = ESHUTDOWN;
    return nullptr;
  }
  return pool->Start(std::move(work), error);
}

uint32_t WorkerThread::Wait(QelThread* handle, uint32_t milliseconds) {
  if (handle == nullptr) return kWaitFailed;
  if (milliseconds != 0 && SpinUntil([handle] { return handle->endedSeen.load(std::memory_order_acquire); }))
    return kEnded;
  std::unique_lock<std::mutex> lock(handle->mu);
  auto ended = [handle] { return handle->ended; };
  if (milliseconds == kInfinite) {
    handle->endedSignal.wait(lock, ended);
  } else if (!handle->endedSignal.wait_for(lock, std::chrono::milliseconds(milliseconds), ended)) {
    return kTimedOut;
  }
  return kEnded;
}

int32_t WorkerThread::Close(QelThread* handle) {
  if (handle == nullptr) return 0;
  handle->Release();
  return 1;
}

uint32_t WorkerThread::TEST_LiveThreads() { return WorkerPool::Get()->LiveThreads(); }

uint32_t WorkerThread::TEST_ParkedThreads() { return WorkerPool::Get()->ParkedThreads(); }

}  // namespace qel

uint32_t QelWaitThread(QelThread* handle, uint32_t milliseconds) {
  return qel::WorkerThread::Wait(handle, milliseconds);
}

int32_t QelCloseThread(QelThread* handle) { return qel::WorkerThread::Close(handle); }
