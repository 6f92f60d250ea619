// The log-on steps of the server on the slots, with a stand-in for the
// session that the engine object opens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "dictionary/ErrorCodes.h"
#include "server/core/Server.h"
#include "server/engine/RecordSession.h"
#include "server/exports/ServerStart.h"
#include "support/TestPaths.h"

namespace qel {
namespace {

using qeltest::ReadAll;

// The same folder goes into dbFolder and companyDataFile, and it has to end in a slash because the
// tests append the log's file name to it directly. The internal flag keeps its default; a test
// that wants an internal client sets it on the result.
LogonValues Values(const std::string& user, const std::string& folder, const std::string& manager) {
  LogonValues v;
  v.userName = user;
  v.clientComputer = "PC1";
  v.lockManagerName = manager;
  v.alias = "MAIN";
  v.rotationCode = "12";
  v.dbFolder = folder;
  v.companyDataFile = folder;
  v.openMode = "s";
  return v;
}

// Takes the place of the session step and reports success for any argument, so a log-on can fill
// its slot without an engine. A test that leaves out this third argument of LogonUser runs the
// default step instead.
uint32_t SessionOpens(uint32_t) { return SrvOk; }

class ServerLogonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must be in the environment before StartServer runs. The 1 makes setenv replace
    // the value left by the test before.
    home_ = qeltest::MakeScratchDir();
    ::setenv("QELDB_HOME", home_.c_str(), 1);
    StartServer();
    ASSERT_NE(Server::Get(), nullptr);
  }
  void TearDown() override { Server::ShutDown(); }

  uint32_t Reserve() {
    uint32_t user = 0;
    // ASSERT_EQ cannot be used here, because it returns without a value and this function returns
    // a number.
    EXPECT_EQ(Server::Get()->Users().Reserve(user), SrvOk);
    return user;
  }

  std::string home_;
};

TEST_F(ServerLogonTest, SuccessAnswersTheSlotNumber) {
  // Uses up slot 0, so the client under test gets slot 1. Its answer then differs from SrvOk,
  // which is 0, and the connection id ends in the same 1.
  Reserve();
  uint32_t user = Reserve();
  EXPECT_EQ(Server::Get()->LogonUser(user, Values("ANNA", home_ + "a/", "LM1"), SessionOpens), user);
  EXPECT_EQ(Server::Get()->Users().Find(user)->state, SlotState::kFilled);
  EXPECT_STREQ(Server::Get()->Users().Find(user)->connectionId, "IDBU_1");
  EXPECT_EQ(CurrentTrace().operationCode, 17);
  EXPECT_EQ(CurrentTrace().functionName, "SrvInitUserEx");
}

TEST_F(ServerLogonTest, ConflictIsLoggedForTheSlotAndFreesIt) {
  ASSERT_EQ(Server::Get()->LogonUser(Reserve(), Values("ANNA", home_ + "a/", "LM1"), SessionOpens), 0u);
  uint32_t second = Reserve();
  // The same lock manager name with another folder is the conflict. The slot was only reserved
  // before the call, and the refused log-on has to give it back.
  EXPECT_EQ(Server::Get()->LogonUser(second, Values("BELA", home_ + "b/", "LM1"), SessionOpens),
            SrvErrTransTableClash);
  EXPECT_EQ(Server::Get()->Users().Find(second)->state, SlotState::kFree);
  std::string log = ReadAll(home_ + "b/qedbsrv.rdm");
  EXPECT_NE(log.find("] "), std::string::npos);
  EXPECT_NE(log.find("\tLM1 a(z) " + home_ + "a/\r\n\tLM1 a(z) " + home_ + "b/\r\n"), std::string::npos)
      << log;
}

// The whole conflict line, Hungarian header and all (in the server's code
// page), in the log of the folder of the slot being logged on.
TEST_F(ServerLogonTest, ConflictLinesNameBothSlots) {
  struct Case {
    const char* secondFolder;
    const char* secondManager;
    uint32_t status;
    const char* header;
  };
  // Both cases meet a first client with LM1 on a/: the same manager with another folder, then the
  // same folder with another manager. In the headers a hex escape swallows every hex digit after
  // it, so an escaped letter must not be followed directly by a to f or a digit.
  const Case cases[] = {
      {"b/", "LM1", SrvErrTransTableClash, "RegLmgrName param\xE9terek \xFCtk\xF6znek:"},
      {"a/", "LM2", 10051, "RegLmgrName azonos adatb\xE1zisokban elt\xE9r\xF5:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondManager);
    // Each case needs an empty slot table and an empty log, so the server from SetUp or from the
    // case before is stopped first. TearDown stops the last one.
    Server::ShutDown();
    home_ = qeltest::MakeScratchDir();
    ::setenv("QELDB_HOME", home_.c_str(), 1);
    StartServer();
    const std::string first = home_ + "a/", second = home_ + c.secondFolder;
    ASSERT_EQ(Server::Get()->LogonUser(Reserve(), Values("ANNA", first, "LM1"), SessionOpens), 0u);
    EXPECT_EQ(Server::Get()->LogonUser(Reserve(), Values("BELA", second, c.secondManager), SessionOpens),
              c.status);
    const std::string log = ReadAll(second + "qedbsrv.rdm");
    const std::string text = std::string(c.header) + "\r\n\tLM1 a(z) " + first + "\r\n\t" + c.secondManager +
                             " a(z) " + second + "\r\n";
    // Without this check a short log would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(log.size(), text.size()) << log;
    // The tail is compared as plain text, so the folder names need no escaping for a regex. What
    // is left in front must be exactly one stamp, which also shows that nothing else was written
    // to this log.
    EXPECT_EQ(log.substr(log.size() - text.size()), text) << log;
    EXPECT_TRUE(std::regex_match(log.substr(0, log.size() - text.size()),
                                 std::regex(R"(\[M\] \d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2} - )")))
        << log;
  }
}

TEST_F(ServerLogonTest, OutsideClientWithoutServiceSessionIsRefused) {
  uint32_t user = Reserve();
  EXPECT_EQ(Server::Get()->LogonUser(user, Values("ANNA", home_ + "a/", "LM1")), 10017u);
  EXPECT_EQ(Server::Get()->Users().Find(user)->state, SlotState::kFree);
  // The table has 32 slots, 0 to 31, so 32 is the first number outside it.
  EXPECT_EQ(Server::Get()->LogonUser(32, Values("ANNA", home_ + "a/", "LM1")), SrvErrTooManyUsers);
}

TEST_F(ServerLogonTest, RightsOnlyForInternalClients) {
  LogonValues internal = Values("SYS_SRV01", home_ + "a/", "LM1");
  internal.internal = 1;
  ASSERT_EQ(Server::Get()->LogonUser(Reserve(), internal, SessionOpens), 0u);
  ASSERT_EQ(Server::Get()->LogonUser(Reserve(), Values("ANNA", home_ + "a/", "LM1"), SessionOpens), 1u);
  // The order of the log-ons above decides the slots: the internal client has 0 and ANNA has 1.
  // The same right 81 is granted to the first and refused to the second, and 10014, which is no
  // slot, has no rights either.
  EXPECT_TRUE(CheckUserRights(0, 81, nullptr, -1, -1));
  EXPECT_FALSE(CheckUserRights(1, 81, nullptr, -1, -1));
  EXPECT_FALSE(CheckUserRights(10014, 81, nullptr, -1, -1));
}

}  // namespace
}  // namespace qel
