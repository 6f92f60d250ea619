// Worker threads waited for by handle, in this program and through the
// exports of the built library; the pool behind them.
#include "platform/WorkerThread.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/TestPaths.h"
#include "tests/server/engine/ListsHost.h"

namespace qel {
namespace {

// Threads of this process.
size_t TaskCount() {
  // The kernel shows one numbered entry per thread; "." and ".." are left out by their first
  // character. If the folder cannot be opened the count is 0.
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// Waits until condition holds, at most 30 s: a thread that was told to exit
// is gone a moment after, a program's exit within the pool's stop bound.
template <class Condition>
bool Eventually(Condition condition) {
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tested before the deadline, so it gets at least one try and a state that
  // already holds costs no sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A wait gives 258 while the work is still running and 0 once it has ended. The work blocks on the
// promise, so both timeouts are certain and do not depend on how fast the thread starts.
TEST(WorkerThread, WaitTimesOutUntilTheWorkEnds) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> done{false};
  QelThread* handle = WorkerThread::Start([released, &done] {
    released.wait();
    done = true;
  });
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(QelWaitThread(handle, 0), 258u);
  EXPECT_EQ(QelWaitThread(handle, 50), 258u);
  release.set_value();
  EXPECT_EQ(QelWaitThread(handle, 0xFFFFFFFF), 0u);
  EXPECT_TRUE(done);
  EXPECT_EQ(QelWaitThread(handle, 0), 0u);  // stays signalled
  EXPECT_EQ(QelCloseThread(handle), 1);
}

// The work measures its own stack from inside the thread. If the query fails, stack stays 0 and
// the lower bound reports it.
TEST(WorkerThread, RunsOnAFourMegabyteStack) {
  size_t stack = 0;
  QelThread* handle = WorkerThread::Start([&stack] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(QelWaitThread(handle, 10000), 0u);
  QelCloseThread(handle);
  EXPECT_GE(stack, WorkerThread::kStackSize);
  // The 64 KiB margin leaves room for rounding or a small addition by the system, yet a clearly
  // larger stack still fails.
  EXPECT_LT(stack, WorkerThread::kStackSize + 64 * 1024);
}

// Closing gives up the handle and not the work. The close comes before the release, so the thread
// is certainly unfinished at that moment, and its end must be seen through a second promise
// because no handle is left to wait on.
TEST(WorkerThread, ClosedHandleLetsTheThreadRunToItsEnd) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> finished;
  QelThread* handle = WorkerThread::Start([released, &finished] {
    released.wait();
    finished.set_value();
  });
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(QelCloseThread(handle), 1);
  release.set_value();
  EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// An exception that left a thread's start function would end the whole program. Here the waiter
// sees 0, the same as for work that returned normally, so the wait does not tell of the failure.
TEST(WorkerThread, ExceptionEndsOnlyTheWork) {
  QelThread* handle = WorkerThread::Start([] { throw std::runtime_error("lost"); });
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(QelWaitThread(handle, 10000), 0u);
  EXPECT_EQ(QelCloseThread(handle), 1);
}

TEST(WorkerThread, SeveralWaitersAllSeeTheEnd) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  QelThread* handle = WorkerThread::Start([released] { released.wait(); });
  ASSERT_NE(handle, nullptr);
  // The results start at 1, a value no successful wait gives, so a waiter that wrote nothing is
  // noticed. The vector has its full size before the threads take references to its elements.
  std::vector<uint32_t> results(4, 1);
  std::vector<std::thread> waiters;
  for (uint32_t& result : results) {
    waiters.emplace_back([handle, &result] { result = QelWaitThread(handle, 0xFFFFFFFF); });
  }
  release.set_value();
  // The joins come before the results are read and before the handle is closed, so no waiter can
  // still be using it.
  for (std::thread& waiter : waiters) waiter.join();
  for (uint32_t result : results) EXPECT_EQ(result, 0u);
  EXPECT_EQ(QelCloseThread(handle), 1);
}

// A null handle is an error and not an endless wait: even with the unlimited timeout the call
// returns at once. The close reports failure as 0, where success is 1.
TEST(WorkerThread, NullHandleFails) {
  EXPECT_EQ(QelWaitThread(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(QelWaitThread(nullptr, 0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(QelCloseThread(nullptr), 0);
}

// The exports are called through dlsym as a host would call them, with the same results expected
// as from the functions linked into this program.
TEST(WorkerThread, LibraryExportsWaitAndClose) {
  void* lib = dlopen(qeltest::LibraryPath(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto wait = reinterpret_cast<uint32_t (*)(QelThread*, uint32_t)>(dlsym(lib, "QelWaitThread"));
  auto close = reinterpret_cast<int32_t (*)(QelThread*)>(dlsym(lib, "QelCloseThread"));
  ASSERT_NE(wait, nullptr);
  ASSERT_NE(close, nullptr);
  // Different addresses prove that the library's own functions were found. If the lookup had led
  // back to this program's copies, the rest of the test would say nothing about the library.
  EXPECT_NE(reinterpret_cast<void*>(wait), reinterpret_cast<void*>(&QelWaitThread));
  EXPECT_EQ(wait(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(close(nullptr), 0);

  // The library is built from the same sources, so it takes this program's
  // handles as a host takes the handles of the threaded exports.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  QelThread* handle = WorkerThread::Start([released] { released.wait(); });
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(wait(handle, 20), 258u);
  release.set_value();
  EXPECT_EQ(wait(handle, 0xFFFFFFFF), 0u);
  EXPECT_EQ(close(handle), 1);
  // The handle is closed first, since wait and close point into the library and must not be called
  // after this.
  EXPECT_EQ(dlclose(lib), 0);
}

// Fifty requests run strictly one after another. The next Start follows directly on the wait and
// the close, so the test holds only if the thread can be taken again by the time the wait returns.
TEST(WorkerThread, SuccessiveRequestsReuseOneThread) {
  std::set<pthread_t> threads;
  const uint32_t liveBefore = WorkerThread::TEST_LiveThreads();
  for (int i = 0; i < 50; ++i) {
    pthread_t self{};
    QelThread* handle = WorkerThread::Start([&self] { self = pthread_self(); });
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(QelWaitThread(handle, 0xFFFFFFFF), 0u);
    EXPECT_EQ(QelCloseThread(handle), 1);
    threads.insert(self);
  }
  // A thread identifier may be given out again after its thread has ended, so one distinct value
  // is not proof enough. The live count must not have grown by more than one, and a parked thread
  // must remain.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_LE(WorkerThread::TEST_LiveThreads(), liveBefore + 1);
  EXPECT_GE(WorkerThread::TEST_ParkedThreads(), 1u);
}

// The work that throws and the next one must report the same thread: the exception is caught
// around the work, and the thread goes back to serving requests instead of ending.
TEST(WorkerThread, ExceptionLeavesTheThreadServing) {
  pthread_t first{}, second{};
  QelThread* handle = WorkerThread::Start([&first] {
    first = pthread_self();
    throw std::runtime_error("lost");
  });
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(QelWaitThread(handle, 0xFFFFFFFF), 0u);
  QelCloseThread(handle);
  handle = WorkerThread::Start([&second] { second = pthread_self(); });
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(QelWaitThread(handle, 0xFFFFFFFF), 0u);
  QelCloseThread(handle);
  EXPECT_TRUE(pthread_equal(first, second));
}

// The count is three times the number of threads the pool keeps parked, so at least two thirds of
// the requests need threads beyond it.
TEST(WorkerThread, RequestsBeyondThePoolRunAtOnce) {
  // Every work waits until all have started: a pool that queued requests
  // beyond its size would never let them all start.
  const uint32_t count = 3 * WorkerThread::kMaxParked;
  std::mutex mu;
  std::condition_variable allStarted;
  uint32_t started = 0;
  std::atomic<uint32_t> met{0};
  std::vector<QelThread*> handles;
  for (uint32_t i = 0; i < count; ++i) {
    handles.push_back(WorkerThread::Start([&] {
      std::unique_lock<std::mutex> lock(mu);
      if (++started == count) allStarted.notify_all();
      // The wait gives up the lock, which lets the other works enter and count themselves. The
      // time limit turns a pool that queues into a failed count instead of a hang; met rises only
      // in works that saw all the others start.
      if (allStarted.wait_for(lock, std::chrono::seconds(30), [&] { return started == count; })) ++met;
    }));
    ASSERT_NE(handles.back(), nullptr);
  }
  for (QelThread* handle : handles) {
    EXPECT_EQ(QelWaitThread(handle, 0xFFFFFFFF), 0u);
    QelCloseThread(handle);
  }
  EXPECT_EQ(met.load(), count);
  EXPECT_LE(WorkerThread::TEST_ParkedThreads(), WorkerThread::kMaxParked);
  // The limit applies to parked threads, not to running ones. A surplus thread may still be on its
  // way out after its handle is signalled, so the live count is given time to fall.
  EXPECT_TRUE(Eventually([] { return WorkerThread::TEST_LiveThreads() <= WorkerThread::kMaxParked; }))
      << WorkerThread::TEST_LiveThreads();
}

TEST(WorkerThread, ForkedChildRunsWorkOfItsOwn) {
  // A parked thread of this process does not exist in the child.
  QelThread* handle = WorkerThread::Start([] {});
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(QelWaitThread(handle, 0xFFFFFFFF), 0u);
  QelCloseThread(handle);
  // Without a parked thread at the moment of the fork, the child would inherit no stale pool state
  // and the test would prove nothing.
  ASSERT_GE(WorkerThread::TEST_ParkedThreads(), 1u);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<bool> ran{false};
    QelThread* own = WorkerThread::Start([&ran] { ran = true; });
    // The wait is limited because a request handed to a thread that exists only in the parent
    // would never be served.
    bool ok = own != nullptr && QelWaitThread(own, 10000) == 0 && ran;
    // _exit skips the exit handlers and buffered output inherited from the test program, which
    // belong to the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The child leaves a work that sleeps for good and then exits. Its status must be 0, so the exit
// has to finish normally and not by a signal.
TEST(WorkerThread, ExitDoesNotWaitForeverForWorkThatNeverEnds) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    QelThread* hung = WorkerThread::Start([] {
      for (;;) pause();
    });
    // std::exit runs the exit handlers and static destructors, which _exit would skip; they are
    // the part that could hang on the running thread.
    std::exit(hung != nullptr ? 0 : 1);
  }
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child lives, so the parent can poll it and give up
  // after the time limit.
  const bool ended = Eventually([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    // A child that hangs is killed and then collected, so that neither it nor its process entry
    // outlives the test.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(ended) << "the child's exit hung";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Threads left running after an unload would return into code that is no longer mapped. The number
// of threads must be back at its earlier value as soon as Unload returns, without any waiting in
// the test.
TEST(WorkerThread, UnloadEndsTheLibrarysThreads) {
  using namespace qeltest;
  const size_t before = TaskCount();
  std::vector<Item> items = {MakeItem(1, 1, "A", 1), MakeItem(2, 1, "B", 2), MakeItem(3, 2, "C", 3)};
  ListsHost lists(items);
  ServerHost& host = lists.Host();
  // Counts of three users at once leave three parked threads behind.
  std::vector<uint32_t> users = {lists.Logon("ANNA"), lists.Logon("BELA"), lists.Logon("CILI")};
  struct Job {
    void* block = nullptr;
    QelThread* thread = nullptr;
    uint32_t request = 0;
    uint32_t status = 0;
  };
  // The vector gets its full size at once, because the exports receive the addresses of its
  // members and a reallocation would move them.
  std::vector<Job> jobs(users.size());
  // All requests are started before any is finished, so they can overlap and need more than one
  // thread.
  for (size_t i = 0; i < users.size(); ++i) {
    jobs[i].status = QELDB_EXPORT(host, SrvGetCount)(users[i], kDb, kItem, &jobs[i].block, &jobs[i].thread,
                                                     &jobs[i].request);
  }
  for (Job& job : jobs) {
    JobResult r = FinishJob(host, job.status, job.block, job.thread, 6, 0);
    EXPECT_EQ(r.exportStatus, 0u);
    EXPECT_EQ(r.workerStatus, 0u);
    ASSERT_EQ(r.words.size(), 6u);
    EXPECT_EQ(r.words[5], items.size());
  }
  // Every job is finished by now, so the additional threads are idle ones kept for later. Without
  // them the check after the unload would pass trivially.
  EXPECT_GT(TaskCount(), before);
  host.Unload();
  EXPECT_EQ(TaskCount(), before);
}

}  // namespace
}  // namespace qel
