// The API mutex's pause for lock waits: the outermost call gives the mutex
// up for the pause, a nested call cannot.
#include "server/core/ApiMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(ApiMutex, AnOutermostHolderLetsOthersInDuringAPause) {
  qel::ApiMutex mutex("qelpausetest");
  ASSERT_EQ(mutex.Lock(1000), 0u);
  EXPECT_EQ(qel::HoldsOf(mutex), 1u);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    if (mutex.Lock(5000) == 0) {
      entered = true;
      mutex.Unlock();
    }
  });
  // The other thread gets in during one of the pauses.
  for (int i = 0; i < 200 && !entered; ++i) ASSERT_TRUE(mutex.PauseOutside(5ms));
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(qel::HoldsOf(mutex), 1u) << "held again after the pause";
  mutex.Unlock();
  EXPECT_EQ(qel::HoldsOf(mutex), 0u);
}

TEST(ApiMutex, ANestedHolderCannotPauseAndAThreadWithoutItOnlySleeps) {
  qel::ApiMutex mutex("qelpausetest2");
  EXPECT_TRUE(mutex.PauseOutside(1ms));
  ASSERT_EQ(mutex.Lock(1000), 0u);
  ASSERT_EQ(mutex.Lock(1000), 0u);
  EXPECT_FALSE(mutex.PauseOutside(1ms));
  EXPECT_EQ(qel::HoldsOf(mutex), 2u);
  mutex.Unlock();
  mutex.Unlock();
}

}  // namespace
