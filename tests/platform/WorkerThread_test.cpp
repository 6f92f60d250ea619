// Worker threads waited for by handle, in this program and through the
// exports of the built library.
#include "platform/WorkerThread.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/TestPaths.h"

namespace qel {
namespace {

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
  EXPECT_LT(stack, WorkerThread::kStackSize + 64 * 1024);
}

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
  std::vector<uint32_t> results(4, 1);
  std::vector<std::thread> waiters;
  for (uint32_t& result : results) {
    waiters.emplace_back([handle, &result] { result = QelWaitThread(handle, 0xFFFFFFFF); });
  }
  release.set_value();
  for (std::thread& waiter : waiters) waiter.join();
  for (uint32_t result : results) EXPECT_EQ(result, 0u);
  EXPECT_EQ(QelCloseThread(handle), 1);
}

TEST(WorkerThread, NullHandleFails) {
  EXPECT_EQ(QelWaitThread(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(QelWaitThread(nullptr, 0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(QelCloseThread(nullptr), 0);
}

TEST(WorkerThread, LibraryExportsWaitAndClose) {
  void* lib = dlopen(qeltest::LibraryPath(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto wait = reinterpret_cast<uint32_t (*)(QelThread*, uint32_t)>(dlsym(lib, "QelWaitThread"));
  auto close = reinterpret_cast<int32_t (*)(QelThread*)>(dlsym(lib, "QelCloseThread"));
  ASSERT_NE(wait, nullptr);
  ASSERT_NE(close, nullptr);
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
  EXPECT_EQ(dlclose(lib), 0);
}

}  // namespace
}  // namespace qel
