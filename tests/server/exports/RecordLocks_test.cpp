// The server's own record locks between two clients of one database,
// through the lock exports and the real registry. The registry belongs to
// the database's service session; here a session that holds nothing but
// the registry stands in for it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/engine/RecordLockRegistry.h"
#include "support/InProcessServer.h"

namespace qeltest {
namespace {

// Two clients lock, unlock and query records through the exports, which reach this session by way
// of the finder that the fixture installs. The session passes the lock calls on to a real registry
// and answers everything else with a fixed result, so a refusal in these tests comes from the
// registry or from the exports' own checks. The registry keeps each lock under the connection and
// name of the user who made it, which is how one client can be told the name of the other.
class LockOnlySession : public qel::RecordSession {
 public:
  bool CheckRights(uint32_t, int32_t, const void*, int32_t, int32_t) override { return true; }
  void FireTriggers(int32_t, int32_t, std::vector<qel::TriggerEntry>&) override {}
  uint32_t CallTrigger(int32_t, int32_t, qel::TriggerInput&, void**, uint32_t*) override { return 10002; }
  uint32_t AddLinkElem(uint32_t, uint32_t, int32_t, int32_t, uint32_t, const void*) override { return 0; }
  void ApplySysDbChange(uint32_t, int32_t, const void*, uint32_t) override {}
  uint32_t BeginLinkTransaction(uint32_t, const char*) override { return 0; }
  uint32_t EndLinkTransaction(uint32_t, bool) override { return 0; }
  uint32_t LockRecord(uint32_t user, int32_t database, int32_t table, uint32_t record) override {
    // The lock is recorded under the slot's connection and name. The slot pointer is used
    // directly, so the user must have a slot by the time this is called.
    const qel::UserSlot* slot = qel::Server::Get()->Users().Find(user);
    return registry.Add(slot->connectionId, slot->userName, static_cast<int16_t>(database),
                        static_cast<int16_t>(table), static_cast<int32_t>(record));
  }
  uint32_t UnlockRecord(int32_t database, int32_t table, uint32_t record) override {
    // No user is passed on, so the registry removes by database, table and record alone.
    return registry.Remove(static_cast<int16_t>(database), static_cast<int16_t>(table),
                           static_cast<int32_t>(record));
  }
  uint32_t WhoMadeLock(int32_t database, int32_t table, uint32_t record, char* holder) override {
    return registry.WhoHolds(static_cast<int16_t>(database), static_cast<int16_t>(table),
                             static_cast<int32_t>(record), holder);
  }

  // Public, so that a test can count the locks directly.
  qel::RecordLockRegistry registry;
};

// The finder below captures nothing and reaches the current fixture's session through this
// pointer.
LockOnlySession* g_session = nullptr;

class RecordLocksTest : public InProcessServer {
 protected:
  void SetUp() override {
    // The base class goes first, as it brings up the server and the first client. The finder is in
    // place before a test makes its first lock call.
    InProcessServer::SetUp();
    g_session = &session_;
    qel::SetRecordSessionFinder([](uint32_t) -> qel::RecordSession* { return g_session; });
    other_ = Logon("BELA");
  }

  std::string Holder(uint32_t user, uint32_t record) {
    char holder[16];
    // The buffer is filled with 'x' so that the call has to write the closing zero itself; a
    // missing one would spoil the comparison.
    std::memset(holder, 'x', sizeof holder);
    uint32_t status = SrvWhoMadeLock(user, kDb, kCustomer, record, holder);
    // A failure comes back as text too, such as "status 10002", so a test can compare either
    // outcome in one line.
    return status == 0 ? std::string(holder) : "status " + std::to_string(status);
  }

  // A member of the fixture, so each test starts with an empty registry.
  LockOnlySession session_;
  uint32_t other_ = 0;
};

TEST_F(RecordLocksTest, LockOfOneClientStopsTheOtherAndNamesItsHolder) {
  ASSERT_EQ(SrvLockRecord(user_, kDb, kCustomer, 7), 0u);
  EXPECT_EQ(SrvLockRecord(other_, kDb, kCustomer, 7), 10005u);
  EXPECT_EQ(SrvLockRecord(user_, kDb, kCustomer, 7), 10005u);  // the holder too
  // Locks are kept per record: record 8 is free although 7 of the same table is held.
  EXPECT_EQ(SrvLockRecord(other_, kDb, kCustomer, 8), 0u);
  EXPECT_EQ(Holder(other_, 7), "ANNA");
  EXPECT_EQ(Holder(user_, 8), "BELA");
  EXPECT_EQ(Holder(user_, 9), "status 10002");

  ASSERT_EQ(SrvUnlockRecord(user_, kDb, kCustomer, 7), 0u);
  // The first unlock removed the entry, so the second finds nothing and says so. After that the
  // other client can take the record and becomes its holder.
  EXPECT_EQ(SrvUnlockRecord(user_, kDb, kCustomer, 7), 10002u);
  EXPECT_EQ(SrvLockRecord(other_, kDb, kCustomer, 7), 0u);
  EXPECT_EQ(Holder(user_, 7), "BELA");
}

TEST_F(RecordLocksTest, LockCallsCheckTheirArguments) {
  char holder[16] = {};
  // Database 5 was never opened, and 30 is not a logged-on user.
  EXPECT_EQ(SrvLockRecord(user_, 5, kCustomer, 1), 10004u);
  EXPECT_EQ(SrvLockRecord(30, kDb, kCustomer, 1), 10035u);
  EXPECT_EQ(SrvWhoMadeLock(user_, kDb, kCustomer, 1, nullptr), 10050u);
  EXPECT_EQ(SrvWhoMadeLock(user_, 5, kCustomer, 1, holder), 10004u);
  // The refused calls must not leave a lock behind.
  EXPECT_EQ(session_.registry.Count(), 0u);
}

}  // namespace
}  // namespace qeltest
