// Transactions and record-type locks through the exports: what an aborted
// transaction leaves, what a committed one leaves after the library is
// loaded again, and the codes of locks that another client holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/engine/LockRequest.h"
#include "support/LockWaiter.h"
#include "support/RoadHost.h"

namespace {

using namespace qeltest;
using qel::LockRequest;

class TransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override { user_ = road_.Client("ANNA"); }

  uint32_t Begin(uint32_t user, std::vector<LockRequest> locks = {}) {
    return road_.SrvBeginTransaction(user, "T1", static_cast<uint32_t>(locks.size() * sizeof(LockRequest)),
                                     locks.data());
  }
  uint32_t First(uint32_t user) {
    Customer c{};
    return road_.MoveTo(road_.SrvFirstRec, user, c);
  }
  uint32_t NextCounter(uint32_t user) {
    uint32_t value = 0;
    EXPECT_EQ(road_.SrvIncSysFld(user, kDb, kCounter, kCounterNext, &value), 0u);
    return value;
  }

  RoadHost road_;
  uint32_t user_ = 0;
};

TEST_F(TransactionsTest, AnAbortedTransactionLeavesNothing) {
  ASSERT_EQ(Begin(user_, {{kDb, kCustomer, 'w'}, {kDb, kCounter, 'w'}}), 0u);
  for (const char* name : {"ANNA", "BELA"}) {
    Customer c = MakeCustomer(0, name, 1);
    ASSERT_EQ(road_.Insert(user_, c), 0u);
  }
  ASSERT_EQ(road_.SrvEndTransaction(user_, 0), 0u);
  EXPECT_EQ(First(user_), 10002u);
  EXPECT_EQ(NextCounter(user_), kFirstCounterValue) << "the identifiers drawn went back too";
}

TEST_F(TransactionsTest, ACommittedTransactionSurvivesAReload) {
  Customer kept = MakeCustomer(0, "KEPT", 1), changed = MakeCustomer(0, "CHANGED", 2),
           gone = MakeCustomer(0, "GONE", 3);
  ASSERT_EQ(Begin(user_, {{kDb, kCustomer, 'w'}}), 0u);
  for (Customer* c : {&kept, &changed, &gone}) ASSERT_EQ(road_.Insert(user_, *c), 0u);
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustId), 0u);
  changed.age = 20;
  void* p = &changed;
  ASSERT_EQ(road_.SrvModRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  p = &gone;
  ASSERT_EQ(road_.SrvDelRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  ASSERT_EQ(road_.SrvEndTransaction(user_, 1), 0u);

  road_.Reload();
  uint32_t user = road_.Client("ANNA");
  ASSERT_EQ(road_.SrvDefineKey(user, kDb, kCustomer, kCustId), 0u);
  Customer c{};
  ASSERT_EQ(road_.MoveTo(road_.SrvFirstRec, user, c), 0u);
  EXPECT_STREQ(c.name, "KEPT");
  ASSERT_EQ(road_.MoveTo(road_.SrvNextRec, user, c), 0u);
  EXPECT_STREQ(c.name, "CHANGED");
  EXPECT_EQ(+c.age, 20);
  EXPECT_EQ(road_.MoveTo(road_.SrvNextRec, user, c), 10002u);
  EXPECT_EQ(NextCounter(user), kFirstCounterValue + 3);
}

TEST_F(TransactionsTest, OneTransactionAtATime) {
  EXPECT_EQ(road_.SrvEndTransaction(user_, 1), 0u) << "ending none is no error";
  ASSERT_EQ(Begin(user_), 0u);
  EXPECT_EQ(Begin(user_), 10023u);
  EXPECT_EQ(road_.SrvUnlockRecords(user_), 10023u);
  ASSERT_EQ(road_.SrvEndTransaction(user_, 1), 0u);
  EXPECT_EQ(road_.SrvUnlockRecords(user_), 0u);
}

TEST_F(TransactionsTest, LockRequestsNameOpenSlotsAndReadLocksOutsideATransaction) {
  struct Case {
    const char* what;
    LockRequest request;
    uint32_t expected;
  };
  const Case cases[] = {
      {"slot beyond the table", {100, kCustomer, 'r'}, 10003},
      {"huge slot", {0xFFFFFFF0u, kCustomer, 'r'}, 10003},
      {"closed slot", {7, kCustomer, 'r'}, 10004},
      {"no such table", {kDb, 10009, 'r'}, 10012},
      {"write outside a transaction", {kDb, kCustomer, 'w'}, 10055},
      {"read", {kDb, kCustomer, 'r'}, 0},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(road_.SrvLockRecords(user_, sizeof k.request, &k.request), k.expected) << k.what;
  }
  EXPECT_EQ(road_.SrvUnlockRecords(user_), 0u);
}

// Another client holds the customers for writing; every lock wait of this
// one times out after its one second.
TEST_F(TransactionsTest, LocksHeldByAnotherClientTimeOutWithTheirCodes) {
  uint32_t other = road_.Client("BELA");
  ASSERT_EQ(Begin(user_, {{kDb, kCustomer, 'w'}}), 0u);

  LockRequest read{kDb, kCustomer, 'r'};
  EXPECT_EQ(road_.SrvLockRecords(other, sizeof read, &read), 10054u);
  EXPECT_EQ(Begin(other, {{kDb, kCounter, 'w'}, {kDb, kCustomer, 'w'}}), 10000u);
  ASSERT_EQ(Begin(other), 0u) << "the failed begin left no transaction open";
  EXPECT_EQ(road_.SrvAddToTransaction(other, sizeof read, &read), 10054u);
  Customer c = MakeCustomer(0, "CILI", 1);
  EXPECT_EQ(road_.Insert(other, c), 10054u);
  ASSERT_EQ(road_.SrvEndTransaction(other, 1), 0u);

  ASSERT_EQ(road_.SrvEndTransaction(user_, 1), 0u);
  EXPECT_EQ(road_.Insert(other, c), 0u);
}

// A waiter for a lock waits outside the API mutex, so the holder can go on
// and commit meanwhile, and the waiter gets the lock then, not at its
// time-out. (Waiting under the mutex, the holder's next call would wait for
// the waiter's five seconds, and the waiter would time out.)
TEST_F(TransactionsTest, AWaiterGetsTheLockOnceTheHolderCommits) {
  uint32_t other = road_.Client("BELA", 5);
  ASSERT_EQ(Begin(user_, {{kDb, kCustomer, 'w'}, {kDb, kCounter, 'w'}}), 0u);
  std::atomic<bool> waiting{false};
  std::atomic<uint32_t> waiterStatus{1};
  std::chrono::steady_clock::duration waited{};
  std::thread waiter([&] {
    Customer c = MakeCustomer(0, "WAITER", 2);
    waiting = true;
    auto start = std::chrono::steady_clock::now();
    waiterStatus = road_.Insert(other, c);
    waited = std::chrono::steady_clock::now() - start;
  });
  while (!waiting) std::this_thread::yield();
  EXPECT_TRUE(WaitForALockWaiter(road_.Folder(), "ROAD"));
  Customer c = MakeCustomer(0, "HOLDER", 1);
  EXPECT_EQ(road_.Insert(user_, c), 0u);
  EXPECT_EQ(road_.SrvEndTransaction(user_, 1), 0u);
  waiter.join();
  EXPECT_EQ(waiterStatus.load(), 0u);
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the waiter ran to its time-out";
  Customer first{};
  ASSERT_EQ(road_.MoveTo(road_.SrvFirstRec, user_, first), 0u);
  EXPECT_STREQ(first.name, "HOLDER");
  EXPECT_EQ(road_.Walk(user_, road_.SrvNextRec), std::vector<std::string>({"WAITER"}));
}

// Closing does not wait for a file another client holds: what the closing
// client committed stays in the journal, so the close answers at once and the
// holder goes on committing without waiting for it.
TEST_F(TransactionsTest, AClientClosingWhileAnotherHoldsItsFilesLetsTheHolderCommit) {
  uint32_t other = road_.Client("BELA", 5);
  Customer before = MakeCustomer(0, "BEFORE", 1);
  ASSERT_EQ(road_.Insert(other, before), 0u);
  ASSERT_EQ(Begin(user_, {{kDb, kCustomer, 'w'}, {kDb, kCounter, 'w'}}), 0u);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(road_.SrvCloseDb(other, kDb), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4))
      << "the close waited for the holder's files";
  start = std::chrono::steady_clock::now();
  Customer c = MakeCustomer(0, "HOLDER", 2);
  EXPECT_EQ(road_.Insert(user_, c), 0u);
  EXPECT_EQ(road_.SrvEndTransaction(user_, 1), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4))
      << "the holder waited for the closer";
  Customer first{};
  ASSERT_EQ(road_.MoveTo(road_.SrvFirstRec, user_, first), 0u);
  EXPECT_STREQ(first.name, "BEFORE");
  EXPECT_EQ(road_.Walk(user_, road_.SrvNextRec), std::vector<std::string>({"HOLDER"}));
}

// A step that finds no position of the table reads nothing and holds
// nothing: another client writes the table at once.
TEST_F(TransactionsTest, AFailedRelativeStepLetsGoOfItsReadLock) {
  uint32_t other = road_.Client("BELA");
  ASSERT_EQ(road_.InsertOrder(other, {1, 42, 10}), 0u);
  EXPECT_EQ(road_.SrvStepToRelative(user_, kDb, kOrders, 1), 10002u) << "the table has no position yet";
  EXPECT_EQ(road_.InsertOrder(other, {2, 42, 20}), 0u);
}

TEST(TransactionsWithoutService, RecordLocksAndTransactionsAreClosedButRecordsOpen) {
  RoadHost bare;
  const uint32_t internal = bare.InternalClient("BARE");
  char holder[16] = {};
  EXPECT_EQ(bare.SrvLockRecord(internal, kDb, kCustomer, 1), 10004u);
  EXPECT_EQ(bare.SrvUnlockRecord(internal, kDb, kCustomer, 1), 10004u);
  EXPECT_EQ(bare.SrvWhoMadeLock(internal, kDb, kCustomer, 1, holder), 10004u);
  EXPECT_EQ(bare.SrvBeginTransaction(internal, "T", 0, nullptr), 10039u);
  EXPECT_EQ(bare.SrvEndTransaction(internal, 1), 10039u);
  // The records themselves stay open to it.
  Customer c = MakeCustomer(0, "Olga", 30);
  EXPECT_EQ(bare.Insert(internal, c), 0u);
}

}  // namespace
