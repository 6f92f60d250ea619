// concurrency_bench: the costs under the exports' own concurrency, in
// isolation: a pooled worker's job hand-off (start, wait, close with an
// idle pool thread) and the process-shared API mutex, uncontended and
// handed between threads. The rows beside SQLite are qeldb_bench's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/NamedMutex.h"
#include "platform/WorkerThread.h"

namespace {

// Start, wait and close with a thread parked in the pool: what a threaded
// export adds to its work.
void BM_JobProtocol(benchmark::State& state) {
  std::atomic<int> runs{0};
  QelThread* warm = qel::WorkerThread::Start([&] { ++runs; });
  qel::WorkerThread::Wait(warm, qel::WorkerThread::kInfinite);
  qel::WorkerThread::Close(warm);
  for (auto _ : state) {
    QelThread* job = qel::WorkerThread::Start([&] { ++runs; });
    qel::WorkerThread::Wait(job, qel::WorkerThread::kInfinite);
    qel::WorkerThread::Close(job);
  }
  state.counters["jobs"] = runs.load();
}
BENCHMARK(BM_JobProtocol)->UseRealTime();

qel::NamedMutex* SharedMutex() {
  static std::unique_ptr<qel::NamedMutex> mutex = [] {
    ::setenv("QELDB_IPC_PREFIX", ("qelbench" + std::to_string(::getpid()) + "_").c_str(), 1);
    return qel::NamedMutex::Open("qelbdsrv");
  }();
  return mutex.get();
}

// Lock and unlock as an export frame does, with a time-out.
void BM_ApiMutexUncontended(benchmark::State& state) {
  qel::NamedMutex* mutex = SharedMutex();
  for (auto _ : state) {
    mutex->Lock(5000);
    mutex->Unlock();
  }
}
BENCHMARK(BM_ApiMutexUncontended);

// Threads that each run "calls" of about a microsecond under the mutex:
// the total rate with 4 threads should not fall below 1 thread's.
void BM_ApiMutexCalls(benchmark::State& state) {
  qel::NamedMutex* mutex = SharedMutex();
  static std::atomic<uint64_t> sink{0};
  for (auto _ : state) {
    mutex->Lock(5000);
    uint64_t x = 0;
    for (int i = 0; i < 400; ++i) benchmark::DoNotOptimize(x += static_cast<uint64_t>(i) * i);
    sink.fetch_add(x, std::memory_order_relaxed);
    mutex->Unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiMutexCalls)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
