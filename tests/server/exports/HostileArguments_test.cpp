// Arguments that cannot work, refused with the status that says why: null
// pointers, an open mode the storage does not know, cursors on fields that
// are no keys, links between fields of two types; and the server log is
// no one else's to write, whatever the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/RoadHost.h"

namespace qeltest {
namespace {

// Calls with unusable arguments are sent to a hosted server, and each must come back with a
// refusal instead of a crash or a silent success. Most tests share a fixture that logs one client
// on before the test and off after it; log-ons with odd open modes take a handler of their own
// through LogonWithMode. Where it helps, a nearly identical valid call follows the refused one,
// which shows that the bad argument was the reason. The log file test builds its own host, because
// the umask must be changed before the host creates any file.
constexpr uint32_t kBadPointer = 10050, kBadOpenMode = 10037;

// Takes a fresh handler, composes a complete log-on record in which only the open mode varies, and
// returns the status of the log-on. The handler is freed whether or not the log-on succeeded, so
// callers can loop over modes without using up handlers.
uint32_t LogonWithMode(RoadHost& road, ServerHost& host, const char* mode) {
  uint32_t user = 99;
  EXPECT_EQ(road.SrvCreateDbHandler(&user), 0u);
  qel::LogonFields f;
  f.userName = "MODE";
  f.clientComputer = qel::ProcessInfo::ComputerName();
  f.databaseName = "ROAD";
  f.rotationCode = "1234";
  f.openMode = mode;
  f.password = "secret";
  f.processId = qel::ProcessInfo::ProcessId();
  f.taskSetting = 1;
  std::vector<uint8_t> logon = qel::LogonRecord::Compose(f);
  uint32_t status = road.SrvInitUserEx(user, logon.data());
  QELDB_EXPORT(host, SrvFreeDbHandler)(user);
  return status;
}

class HostileArguments : public ::testing::Test {
 protected:
  void SetUp() override { user_ = road_.Client("ANNA"); }
  void TearDown() override { road_.SrvLogoffUser(user_); }
  RoadHost road_;
  uint32_t user_ = 0;
};

TEST_F(HostileArguments, NullPointersGiveBadPointer) {
  ServerHost& host = road_.Host();
  EXPECT_EQ(QELDB_EXPORT(host, SrvSetCode)(user_, 4, nullptr), kBadPointer);
  // The same null pointer is accepted when the number before it is 0.
  EXPECT_EQ(QELDB_EXPORT(host, SrvSetCode)(user_, 0, nullptr), 0u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvCursorCreate)(user_, kDb, kCustomer, kCustId, nullptr), kBadPointer);
  // A status alone could also come from an exception caught on the way out, so the log must show
  // that none was.
  EXPECT_EQ(ServerHost::ReadFile(host.Home() + "qedbsrv.rdm").find("Unhandled exception"), std::string::npos);
}

TEST_F(HostileArguments, AnOpenModeTheStorageDoesNotKnowIsRefusedAtLogOn) {
  ServerHost& host = road_.Host();
  // Case counts: "S" is refused here while "s" is accepted below. The empty mode is refused as
  // well and gets no default.
  for (const char* mode : {"q", "", "S", "1"})
    EXPECT_EQ(LogonWithMode(road_, host, mode), kBadOpenMode) << mode;
  for (const char* mode : {"s", "x"}) EXPECT_EQ(LogonWithMode(road_, host, mode), 0u) << mode;
}

TEST_F(HostileArguments, CursorsNeedAKeyOfTheirTable) {
  ServerHost& host = road_.Host();
  auto* create = QELDB_EXPORT(host, SrvCursorCreate);
  // The list mixes negative and far too large numbers, fields without a key, and kOrderCust, which
  // belongs to another table. Any status but 0 passes.
  for (int32_t field : {-1, 0, 2, kCustAge, kOrderCust, 100000}) {
    uint32_t id = 0;
    EXPECT_NE(create(user_, kDb, kCustomer, field, &id), 0u) << field;
  }
  // The cast gives the three values one type, which the braced list needs. The natural order is
  // accepted although it is not a key field.
  for (int32_t field : {kCustId, kCustName, static_cast<int32_t>(kNaturalOrder)}) {
    uint32_t id = 0;
    EXPECT_EQ(create(user_, kDb, kCustomer, field, &id), 0u) << field;
  }
  // The table's own key choice is left as it was.
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  uint32_t id = 0;
  ASSERT_EQ(create(user_, kDb, kCustomer, kCustId, &id), 0u);
  // "b" goes in before "a", so the first record tells the orders apart: by name it is "a", by
  // order of insertion it would be "b". Reading "a" shows that creating the CUSTID cursor did not
  // replace the key chosen by SrvDefineKey.
  for (const char* name : {"b", "a"}) {
    Customer c = MakeCustomer(0, name, 1);
    ASSERT_EQ(road_.Insert(user_, c), 0u);
  }
  Customer first{};
  ASSERT_EQ(road_.MoveTo(road_.SrvFirstRec, user_, first), 0u);
  EXPECT_STREQ(first.name, "a");
}

TEST_F(HostileArguments, LinksJoinFieldsOfOneType) {
  ASSERT_EQ(road_.SrvNewRelationGroup(user_, kDb, kCustomer), 0u);
  // ORDERS.CUSTID is an integer, CUSTOMER.NAME a text.
  EXPECT_NE(road_.SrvAddChild(user_, kDb, kOrders, kOrderCust, kDb, kCustomer, kCustName, kOrderCust), 0u);
  EXPECT_NE(road_.SrvAddParent(user_, kDb, kOrders, kOrderCust, kDb, kCustomer, kCustName, kOrderCust), 0u);
  // Only the parent field differs from the refused SrvAddChild call, so the refusal came from the
  // field types.
  EXPECT_EQ(road_.SrvAddChild(user_, kDb, kOrders, kOrderCust, kDb, kCustomer, kCustId, kOrderCust), 0u);
}

TEST(ServerLogMode, CreatedForItsOwnerToWriteWhateverTheUmask) {
  // With an empty umask a new file gets exactly the mode its creator asks for, so a request for
  // 0666 would show up as 0666. The inner block ends the host's life before the old umask returns.
  const mode_t before = ::umask(0);
  {
    RoadHost road;
    uint32_t user = road.Client("ANNA");
    road.SrvLogoffUser(user);
    for (const std::string& log : {road.Host().Home() + "qedbsrv.rdm", road.Folder() + "qedbsrv.rdm"}) {
      struct stat st {};
      // A log that was not written at one of the two places is passed over. The ASSERT after the
      // loop requires the one in the home folder, so the test cannot pass by skipping both.
      if (::stat(log.c_str(), &st) != 0) continue;
      // The mask drops the file type bits: 0100644 becomes 0644.
      EXPECT_EQ(st.st_mode & 0777, 0644u) << log;
    }
    struct stat st {};
    ASSERT_EQ(::stat((road.Host().Home() + "qedbsrv.rdm").c_str(), &st), 0);
  }
  ::umask(before);
}

}  // namespace
}  // namespace qeltest
