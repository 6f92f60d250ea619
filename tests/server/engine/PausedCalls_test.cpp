// Calls that wait for a record-type lock pause outside the API mutex, and
// another thread of the same user may run meanwhile: what it does to the
// connection (a log-off, a close of the database waited on) must not pull
// anything from under the paused call. Also: closing and logging off do not
// wait for a lock that the closing thread's own host holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "server/engine/LockRequest.h"
#include "support/RoadHost.h"

namespace {

using namespace qeltest;
using qel::LockRequest;

// Long enough for a thread started now to reach its pause.
constexpr auto kSettle = std::chrono::milliseconds(150);
// The races are short: a few rounds each.
constexpr int kRounds = 3;

uint32_t BeginWithWriteLock(RoadHost& road, uint32_t user, int32_t table) {
  LockRequest lock{kDb, static_cast<uint32_t>(table), 'w'};
  return road.SrvBeginTransaction(user, "HOLD", sizeof lock, &lock);
}

// `waiter` inserts a customer on a thread of its own while `holder` keeps
// CUSTOMER locked; `meanwhile` runs once the insert waits, then the holder
// commits. The insert's status.
uint32_t InsertWhileHeld(RoadHost& road, uint32_t holder, uint32_t waiter,
                         const std::function<void()>& meanwhile) {
  EXPECT_EQ(BeginWithWriteLock(road, holder, kCustomer), 0u);
  std::atomic<uint32_t> status{UINT32_MAX};
  std::thread insert([&] {
    Customer c = MakeCustomer(0, "WAITER", 1);
    status = road.Insert(waiter, c);
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(status.load(), UINT32_MAX) << "the insert did not wait";
  meanwhile();
  EXPECT_EQ(road.SrvEndTransaction(holder, 1), 0u);
  insert.join();
  return status;
}

TEST(PausedCalls, AUserLoggedOffWhileItsInsertWaitsGetsAnAnswerNotAFreedEngine) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    RoadHost road;
    const uint32_t holder = road.Client("HOLDER");
    const uint32_t waiter = road.Client("WAITER", 5);
    const uint32_t status =
        InsertWhileHeld(road, holder, waiter, [&] { EXPECT_EQ(road.SrvLogoffUser(waiter), 0u); });
    EXPECT_EQ(status, 10035u) << "the user is no longer logged on";
    Customer c{};
    EXPECT_EQ(road.MoveTo(road.SrvFirstRec, holder, c), 10002u) << "nothing was written for the gone user";
  }
}

TEST(PausedCalls, TheSlotTakenByANewLogOnIsNotTheWaitersAnyMore) {
  RoadHost road;
  const uint32_t holder = road.Client("HOLDER");
  const uint32_t waiter = road.Client("WAITER", 5);
  uint32_t next = UINT32_MAX;
  const uint32_t status = InsertWhileHeld(road, holder, waiter, [&] {
    ASSERT_EQ(road.SrvLogoffUser(waiter), 0u);
    next = road.Client("NEXT");
  });
  EXPECT_EQ(next, waiter) << "the new log-on took the freed slot";
  EXPECT_EQ(status, 10035u);
  Customer c{};
  EXPECT_EQ(road.MoveTo(road.SrvFirstRec, next, c), 10002u) << "the new user's connection wrote nothing";
}

TEST(PausedCalls, TheDatabaseAWaitingInsertUsesIsNotClosedUnderIt) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    RoadHost road;
    const uint32_t holder = road.Client("HOLDER");
    const uint32_t waiter = road.Client("WAITER", 5);
    const uint32_t status = InsertWhileHeld(road, holder, waiter, [&] {
      EXPECT_EQ(road.SrvCloseDb(waiter, kDb), 10000u) << "refused while a call waits on it";
      EXPECT_EQ(road.SrvOpenDbExA(waiter, kDb, "ROAD", 1), 0u);
    });
    EXPECT_EQ(status, 0u);
    Customer c{};
    ASSERT_EQ(road.MoveTo(road.SrvFirstRec, holder, c), 0u);
    EXPECT_STREQ(c.name, "WAITER");
    EXPECT_EQ(road.SrvCloseDb(waiter, kDb), 0u) << "once nothing waits, the close goes ahead";
  }
}

TEST(PausedCalls, AnotherDatabaseOfTheUserClosesWhileTheInsertWaits) {
  RoadHost road;
  const uint32_t holder = road.Client("HOLDER");
  const uint32_t waiter = road.Client("WAITER", 5);
  constexpr int32_t kNotes = 3;
  ASSERT_EQ(road.SrvOpenDbExA(waiter, kNotes, "NOTES", 0), 0u);
  const uint32_t status =
      InsertWhileHeld(road, holder, waiter, [&] { EXPECT_EQ(road.SrvCloseDb(waiter, kNotes), 0u); });
  EXPECT_EQ(status, 0u);
}

// Commits by `writer`, then `holder` (a client of the same host thread)
// write-locks the file the commit went to: syncing it has to wait for a lock
// that only this thread could let go.
void HoldTheWritersFile(RoadHost& road, uint32_t writer, uint32_t holder) {
  Customer c = MakeCustomer(0, "WRITTEN", 1);
  ASSERT_EQ(road.Insert(writer, c), 0u);
  ASSERT_EQ(BeginWithWriteLock(road, holder, kCustomer), 0u);
  Customer held = MakeCustomer(0, "HELD", 2);
  ASSERT_EQ(road.Insert(holder, held), 0u);
}

TEST(PausedCalls, LeavingDoesNotWaitForALockItsOwnThreadHolds) {
  using Leave = uint32_t (*)(RoadHost&, uint32_t);
  const std::pair<const char*, Leave> cases[] = {
      {"SrvLogoffUser", [](RoadHost& road, uint32_t user) { return road.SrvLogoffUser(user); }},
      {"SrvFreeDbHandler (a nested log-off)",
       [](RoadHost& road, uint32_t user) {
         return road.Host().Get<uint32_t(uint32_t)>("SrvFreeDbHandler")(user);
       }},
      {"SrvCloseDb", [](RoadHost& road, uint32_t user) { return road.SrvCloseDb(user, kDb); }},
  };
  for (const auto& [name, leave] : cases) {
    SCOPED_TRACE(name);
    RoadHost road;
    const uint32_t writer = road.Client("WRITER", 5);
    const uint32_t holder = road.Client("HOLDER");
    HoldTheWritersFile(road, writer, holder);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(leave(road, writer), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "it waited for the lock time-out (5 s)";
    ASSERT_EQ(road.SrvEndTransaction(holder, 1), 0u);
    Customer c{};
    ASSERT_EQ(road.MoveTo(road.SrvFirstRec, holder, c), 0u);
    EXPECT_STREQ(c.name, "WRITTEN") << "the leaver's commit is kept";
    EXPECT_EQ(road.Walk(holder, road.SrvNextRec), std::vector<std::string>({"HELD"}));
  }
}

}  // namespace
