// A job's lease on a user slot keeps the slot's engine alive after the slot is
// freed, and keeps the slot from a new log-on until the job ends.
#include "server/core/SlotLease.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/NamedMutex.h"
#include "platform/ProcessInfo.h"
#include "server/core/Server.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "server/exports/ServerStart.h"
#include "tests/server/engine/EngineFolder.h"

namespace qel {
namespace {

class SlotLeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QELDB_HOME", qeltest::MakeScratchDir().c_str(), 1);
    ::setenv("QELDB_IPC_PREFIX", ("qeltestlease" + std::to_string(::getpid()) + "_").c_str(), 1);
    StartServer();
    ASSERT_NE(Server::Get(), nullptr);
    folder_ = qeltest::MakeEngineFolder();
  }
  void TearDown() override {
    Server::ShutDown();
    NamedMutex::Remove("qelbdsrv");
    NamedMutex::Remove("qelbdsrvA");
  }

  UserTable& Users() { return Server::Get()->Users(); }

  // A client of this process, logged on with a real engine.
  uint32_t LogOn() {
    uint32_t user = 0;
    EXPECT_EQ(Users().Reserve(user), 0u);
    LogonValues v;
    v.userName = "ANNA" + std::to_string(user);
    v.clientComputer = ProcessInfo::ComputerName();
    v.lockManagerName = "LM1";
    v.alias = "SHOP";
    v.rotationCode = "12";
    v.dbFolder = folder_;
    v.companyDataFile = folder_;
    v.openMode = "s";
    v.internal = 1;
    EXPECT_EQ(Server::Get()->LogonUser(user, v), user);
    return user;
  }

  std::string folder_;
};

TEST_F(SlotLeaseTest, TheEngineOutlivesTheFreedSlot) {
  uint32_t user = LogOn();
  std::unique_ptr<SlotLease> lease;
  ASSERT_EQ(Users().Lease(user, lease), 0u);
  ASSERT_EQ(EngineOf(*lease).OpenDatabase(19, "SHOP", 1), 0u);
  std::weak_ptr<DbEngine> engine = ConnectionOf(Users().Find(user))->engine;
  EXPECT_TRUE(lease->IsCurrent());

  Server::Get()->FreeUserSlot(user, false);
  EXPECT_FALSE(lease->IsCurrent());
  ASSERT_FALSE(engine.expired());
  EXPECT_TRUE(EngineOf(*lease).IsCancelled());
  EXPECT_EQ(EngineOf(*lease).IsSlotFree(19), 0u);

  // The slot waits for the job; the next log-on takes another one.
  uint32_t next = LogOn();
  EXPECT_NE(next, user);
  EXPECT_EQ(Users().FindFreeSlot(), next + 1);

  lease.reset();
  EXPECT_TRUE(engine.expired());
  EXPECT_EQ(Users().FindFreeSlot(), user);
}

TEST_F(SlotLeaseTest, ASlotTakenAgainIsNotTheLeasedOne) {
  uint32_t user = LogOn();
  std::unique_ptr<SlotLease> lease;
  ASSERT_EQ(Users().Lease(user, lease), 0u);
  Server::Get()->FreeUserSlot(user, false);
  lease.reset();
  EXPECT_EQ(LogOn(), user);
  ASSERT_EQ(Users().Lease(user, lease), 0u);
  EXPECT_TRUE(lease->IsCurrent());
}

TEST_F(SlotLeaseTest, OnlySlotsInUseAreLeased) {
  std::unique_ptr<SlotLease> lease;
  EXPECT_EQ(Users().Lease(40, lease), 10014u);
  uint32_t reserved = 0;
  ASSERT_EQ(Users().Reserve(reserved), 0u);
  EXPECT_EQ(Users().Lease(reserved, lease), 10035u);
  EXPECT_EQ(lease, nullptr);
}

}  // namespace
}  // namespace qel
