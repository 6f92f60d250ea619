// The states of a user slot as a host meets them through the loaded library:
// only a reserved slot takes a log-on, a refused log-on leaves the session
// on the slot as it was (its cursors, its open transaction), and a user
// whose job still runs on a worker gets 10000 from every call that would
// reach its engine, until the job has ended. Run it in the sanitizer build:
// a log-on that replaced a slot's engine left its cursor on freed memory.
#include <gtest/gtest.h>

#include <cstring>

#include "server/engine/LockRequest.h"
#include "support/RoadHost.h"

namespace {

using namespace qeltest;
using qel::LockRequest;

constexpr uint32_t kSlotInUse = 10008, kNeverReserved = 10014, kUserBusy = 10000;

class SlotStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = road_.Client("ANNA");
    for (const char* name : {"DORA", "BELA"}) {
      Customer c = MakeCustomer(0, name, 30);
      ASSERT_EQ(road_.Insert(user_, c), 0u);
    }
  }

  uint32_t Begin(uint32_t user, std::vector<LockRequest> locks) {
    return road_.SrvBeginTransaction(user, "T1", static_cast<uint32_t>(locks.size() * sizeof(LockRequest)),
                                     locks.data());
  }

  std::string UserName(uint32_t user) {
    uint8_t info[98] = {};
    EXPECT_EQ(road_.SrvGetUserInfo(user, info), 0u);
    return std::string(reinterpret_cast<const char*>(info), strnlen(reinterpret_cast<const char*>(info), 32));
  }

  bool Exists(uint32_t user, const char* name) {
    EXPECT_EQ(road_.SrvDefineKey(user, kDb, kCustomer, kCustName), 0u);
    Customer c = MakeCustomer(0, name, 0);
    void* p = &c;
    return road_.SrvFindRec(user, kDb, kCustomer, kCustomerSize, &p) == 0;
  }

  RoadHost road_;
  uint32_t user_ = 0;
};

TEST_F(SlotStatesTest, OnlyAReservedSlotTakesALogOn) {
  uint32_t reserved = 99;
  ASSERT_EQ(road_.SrvCreateDbHandler(&reserved), 0u);
  const uint32_t neverReserved = 20;
  ASSERT_NE(reserved, neverReserved);
  const std::vector<uint8_t> logon = RoadHost::LogonRecordOf("EMIL");
  struct Case {
    const char* what;
    uint32_t user;
    uint32_t status;
    const char* nameAfter;
  };
  for (const Case& c : {Case{"a slot in use keeps its log-on", user_, kSlotInUse, "ANNA"},
                        Case{"a slot never reserved stays free", neverReserved, kNeverReserved, ""},
                        Case{"a handle beyond the table", 32, kSlotInUse, nullptr},
                        Case{"a reserved slot", reserved, 0, "EMIL"}}) {
    EXPECT_EQ(road_.SrvInitUserEx(c.user, logon.data()), c.status) << c.what;
    if (c.nameAfter != nullptr) {
      EXPECT_EQ(UserName(c.user), c.nameAfter) << c.what;
    }
  }
  EXPECT_EQ(road_.SrvOpenDbExA(neverReserved, kDb, "ROAD", 1), 10035u) << "no engine was made";
  EXPECT_EQ(road_.SrvLogoffUser(reserved), 0u);
}

TEST_F(SlotStatesTest, ARefusedLogOnLeavesTheCursorsOfTheSession) {
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  uint32_t cursor = 0;
  ASSERT_EQ(road_.SrvCursorCreate(user_, kDb, kCustomer, kCustName, &cursor), 0u);
  const std::vector<uint8_t> again = RoadHost::LogonRecordOf("ANNA");
  // Carries on when the log-on is taken: the sanitizer then shows the cursor
  // on a destroyed engine.
  EXPECT_EQ(road_.SrvInitUserEx(user_, again.data()), kSlotInUse);
  // The cursor still walks the session's own engine.
  std::vector<std::string> names;
  for (uint32_t step : {0u, 2u}) {
    void* block = nullptr;
    ASSERT_EQ(road_.SrvCursorOperation(user_, cursor, step, kCustomerSize, &block), 0u);
    names.emplace_back(static_cast<Customer*>(block)->name);
    road_.SrvFreePtr(block);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"BELA", "DORA"}));
  EXPECT_EQ(road_.SrvLogoffUser(user_), 0u);
}

TEST_F(SlotStatesTest, ARefusedLogOnKeepsTheOpenTransaction) {
  ASSERT_EQ(Begin(user_, {{kDb, kCustomer, 'w'}, {kDb, kCounter, 'w'}}), 0u);
  Customer c = MakeCustomer(0, "EMIL", 40);
  ASSERT_EQ(road_.Insert(user_, c), 0u);
  const std::vector<uint8_t> again = RoadHost::LogonRecordOf("ANNA");
  ASSERT_EQ(road_.SrvInitUserEx(user_, again.data()), kSlotInUse);
  ASSERT_EQ(road_.SrvEndTransaction(user_, 1), 0u);
  const uint32_t other = road_.Client("BELA");
  EXPECT_TRUE(Exists(other, "EMIL")) << "the commit reported success: its record is there";
}

TEST_F(SlotStatesTest, CallsOnAUserWhoseJobRunsAreRefusedUntilItEnds) {
  // A client holding the table's write lock keeps the job waiting for its
  // read lock (up to ANNA's lock wait of a second).
  const uint32_t holder = road_.Client("BELA");
  ASSERT_EQ(Begin(holder, {{kDb, kCustomer, 'w'}}), 0u);
  uint32_t length = kCustomerSize;
  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t request = 0;
  ASSERT_EQ(road_.SrvGetAllRec(user_, kDb, kCustomer, &length, &block, &thread, &request), 0u);

  Customer c = MakeCustomer(0, "EMIL", 1);
  void* record = &c;
  void* moved = nullptr;
  uint32_t cursor = 0;
  uint32_t length2 = kCustomerSize;
  void* block2 = nullptr;
  QelThread* thread2 = nullptr;
  uint32_t request2 = 0;
  EXPECT_EQ(road_.SrvGetAllRec(user_, kDb, kCustomer, &length2, &block2, &thread2, &request2), kUserBusy);
  EXPECT_EQ(thread2, nullptr);
  EXPECT_EQ(road_.SrvFirstRec(user_, kDb, kCustomer, kCustomerSize, &moved), kUserBusy);
  EXPECT_EQ(road_.SrvNewRec(user_, kDb, kCustomer, kCustomerSize, &record), kUserBusy);
  EXPECT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), kUserBusy);
  EXPECT_EQ(road_.SrvCursorCreate(user_, kDb, kCustomer, kCustName, &cursor), kUserBusy);
  EXPECT_EQ(road_.SrvEndTransaction(user_, 1), kUserBusy);
  EXPECT_EQ(UserName(user_), "ANNA") << "what needs no engine is answered";

  ASSERT_EQ(road_.SrvEndTransaction(holder, 1), 0u);
  ASSERT_EQ(road_.QelWaitThread(thread, 0xFFFFFFFF), 0u);
  road_.QelCloseThread(thread);
  const auto* words = static_cast<const uintptr_t*>(block);
  const uint32_t status = static_cast<uint32_t>(words[4]);
  EXPECT_TRUE(status == 0 || status == 10000u) << "read all, or gave up on the lock: " << status;
  if (status == 0) {
    EXPECT_EQ(words[5], 2 * kCustomerSize);
    road_.SrvFreePtr(reinterpret_cast<void*>(words[7]));
  }
  road_.SrvFreePtr(block);

  // Once the job has ended, the user is served again.
  Customer first{};
  EXPECT_EQ(road_.MoveTo(road_.SrvFirstRec, user_, first), 0u);
  EXPECT_STREQ(first.name, "DORA");
  EXPECT_EQ(road_.Insert(user_, c), 0u);
}

TEST_F(SlotStatesTest, AUserWhoseJobRunsCanLeave) {
  const uint32_t holder = road_.Client("BELA");
  ASSERT_EQ(Begin(holder, {{kDb, kCustomer, 'w'}}), 0u);
  uint32_t length = kCustomerSize;
  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t request = 0;
  ASSERT_EQ(road_.SrvGetAllRec(user_, kDb, kCustomer, &length, &block, &thread, &request), 0u);
  EXPECT_EQ(road_.SrvLogoffUser(user_), 0u);
  ASSERT_EQ(road_.SrvEndTransaction(holder, 1), 0u);
  ASSERT_EQ(road_.QelWaitThread(thread, 0xFFFFFFFF), 0u);
  road_.QelCloseThread(thread);
  const auto* words = static_cast<const uintptr_t*>(block);
  if (words[4] == 0) road_.SrvFreePtr(reinterpret_cast<void*>(words[7]));
  road_.SrvFreePtr(block);
}

}  // namespace
