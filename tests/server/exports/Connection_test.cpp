// A host's road through the connection exports of the loaded library: log-on
// with the 251-byte record, tablespaces, user information, log-off; the
// refusals and what they leave in the user table; two processes sharing one
// database folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ProcessInfo.h"
#include "server/core/LogonRecord.h"
#include "support/ServerHost.h"
#include "tests/server/engine/EngineFolder.h"

namespace {

using qeltest::ServerHost;

// A log-on record as a host of this process on this computer sends it.
struct Logon {
  // The composed record, which Word and Text patch in place at byte offsets to make one field
  // wrong.
  std::vector<uint8_t> bytes;

  Logon(const std::string& user, const std::string& database) {
    qel::LogonFields f;
    f.userName = user;
    f.clientComputer = qel::ProcessInfo::ComputerName();
    f.databaseName = database;
    f.rotationCode = "1234";
    f.openMode = "s";
    f.password = "secret";
    f.processId = qel::ProcessInfo::ProcessId();
    bytes = qel::LogonRecord::Compose(f);
  }
  // Overwrites four bytes at a byte offset. memcpy is needed because offsets such as 203, the
  // process id, are not aligned for a uint32_t.
  Logon& Word(size_t at, uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
    return *this;
  }
  // Writes the text and zero-fills the rest of its 32 bytes (a text of 32
  // characters has no terminating zero).
  Logon& Text(size_t at, const std::string& text) {
    std::memset(bytes.data() + at, 0, 32);
    std::memcpy(bytes.data() + at, text.data(), std::min<size_t>(text.size(), 32));
    return *this;
  }
  // The pointer is valid as long as the Logon lives. A temporary in initUser(user,
  // Logon(...).data()) lasts until the end of the full expression, so it outlives the call.
  const void* data() const { return bytes.data(); }
};

// The flags start at -1, a value no byte of the information block can give, so an unfilled field
// cannot pass for 0 or 1.
struct UserInfo {
  std::string name, computer, alias;
  int inUse = -1, internal = -1;
};

// The entries differ just in what the lock manager checks need: shop and notes share folder and
// manager name, other uses the name LM1 in a second folder, shop2 uses a second name for the first
// folder, and nolmgr names no manager. Log-on records write these names in capitals.
std::string Params(const std::string& folderA, const std::string& folderB) {
  return "<serverparams><qelsrv synctimeout=\"5000\"/><databases>"
         "<shop regdbpath=\"" +
         folderA +
         "\" reglmgrname=\"LM1\" regcompdatafname=\"company.dat\"/>"
         "<notes regdbpath=\"" +
         folderA +
         "\" reglmgrname=\"LM1\"/>"
         "<other regdbpath=\"" +
         folderB +
         "\" reglmgrname=\"LM1\"/>"
         "<shop2 regdbpath=\"" +
         folderA +
         "\" reglmgrname=\"LM2\"/>"
         "<nolmgr regdbpath=\"" +
         folderA +
         "\"/>"
         "</databases></serverparams>";
}

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest()
      : folderA_(qeltest::MakeEngineFolder()),
        folderB_(qeltest::MakeEngineFolder()),
        host_(Params(folderA_, folderB_)) {}

  void SetUp() override {
    create = QELDB_EXPORT(host_, SrvCreateDbHandler);
    initUser = QELDB_EXPORT(host_, SrvInitUserEx);
    logoff = QELDB_EXPORT(host_, SrvLogoffUser);
    freeHandler = QELDB_EXPORT(host_, SrvFreeDbHandler);
    userInfo = QELDB_EXPORT(host_, SrvGetUserInfo);
    userCount = QELDB_EXPORT(host_, SrvGetUserCount);
    openDb = QELDB_EXPORT(host_, SrvOpenDbExA);
    openDbEx = QELDB_EXPORT(host_, SrvOpenDbEx);
    openBuiltIn = QELDB_EXPORT(host_, SrvOpenDb);
    closeDb = QELDB_EXPORT(host_, SrvCloseDb);
    cookie = QELDB_EXPORT(host_, SrvGetCookie);
    statistics = QELDB_EXPORT(host_, SrvRaimaStatistic);
    kill = QELDB_EXPORT(host_, SrvKillUser);
    setCode = QELDB_EXPORT(host_, SrvSetCode);
    userStatus = QELDB_EXPORT(host_, SrvGetUserStatus);
  }

  // Takes a slot without logging on; until a log-on succeeds, its user name reads "CREATING". The
  // start value 99 lies outside the 32 slots, so a call that wrote nothing would not look like a
  // valid handle.
  uint32_t Reserve() {
    uint32_t user = 99;
    EXPECT_EQ(create(&user), 0u);
    return user;
  }

  // Reads the 98-byte block: three texts of 32 bytes at 0, 32 and 64, then one byte each for
  // in-use and internal. The 0xEE filling exposes bytes the export leaves unwritten, and strnlen
  // stops at 32 because a full field has no terminating zero.
  UserInfo Info(uint32_t user) {
    uint8_t block[98];
    std::memset(block, 0xEE, sizeof block);
    EXPECT_EQ(userInfo(user, block), 0u);
    auto text = [&](size_t at) {
      return std::string(reinterpret_cast<const char*>(block + at),
                         strnlen(reinterpret_cast<const char*>(block + at), 32));
    };
    return {text(0), text(32), text(64), block[96], block[97]};
  }

  // Declaration order matters: host_ is built from Params, which reads both folder names, so they
  // must be initialized before it.
  std::string folderA_, folderB_;
  ServerHost host_;
  // Taking the types from the declared exports makes a changed signature show up at compile time
  // in the calls below.
  decltype(&SrvCreateDbHandler) create;
  decltype(&SrvInitUserEx) initUser;
  decltype(&SrvLogoffUser) logoff;
  decltype(&SrvFreeDbHandler) freeHandler;
  decltype(&SrvGetUserInfo) userInfo;
  decltype(&SrvGetUserCount) userCount;
  decltype(&SrvOpenDbExA) openDb;
  decltype(&SrvOpenDbEx) openDbEx;
  decltype(&SrvOpenDb) openBuiltIn;
  decltype(&SrvCloseDb) closeDb;
  decltype(&SrvGetCookie) cookie;
  decltype(&SrvRaimaStatistic) statistics;
  decltype(&SrvKillUser) kill;
  decltype(&SrvSetCode) setCode;
  decltype(&SrvGetUserStatus) userStatus;
};

TEST_F(ConnectionTest, LogOnOpenATablespaceAndLeave) {
  uint32_t user = Reserve();
  EXPECT_EQ(Info(user).name, "CREATING");
  ASSERT_EQ(initUser(user, Logon("ANNA", "SHOP").data()), 0u);

  UserInfo info = Info(user);
  EXPECT_EQ(info.name, "ANNA");
  EXPECT_EQ(info.computer, qel::ProcessInfo::ComputerName());
  EXPECT_EQ(info.alias, "SHOP");
  EXPECT_EQ(info.inUse, 1);
  EXPECT_EQ(info.internal, 1);
  // A client of the host's own process is not counted.
  EXPECT_EQ(userCount(), 0u);

  EXPECT_EQ(openDb(user, 19, "SHOP", 1), 0u);
  EXPECT_EQ(openDbEx(user, 20, "NOTES"), 10004u);  // NOTES has no .dbo
  // The refused open just above left number 20 free, so the same tablespace can be opened there
  // with a last argument of 0.
  EXPECT_EQ(openDb(user, 20, "NOTES", 0), 0u);
  EXPECT_EQ(closeDb(user, 20), 0u);
  EXPECT_EQ(closeDb(user, 20), 10019u);

  uint32_t first = 0, again = 0;
  // Two calls within one log-on must give the same nonzero cookie.
  EXPECT_EQ(cookie(user, &first), 0u);
  EXPECT_EQ(cookie(user, &again), 0u);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(first, again);
  EXPECT_EQ(setCode(user, 3, "987"), 0u);
  EXPECT_EQ(userStatus(user, user), 0u);

  std::vector<uint8_t> block(264, 0xEE);
  EXPECT_EQ(statistics(user, user, 264, block.data()), 0u);
  // The size must match exactly: one byte less than 264 is refused with 10036. Handle 40 in the
  // next call is beyond the 32 slots and gives 10066.
  EXPECT_EQ(statistics(user, user, 263, block.data()), 10036u);
  EXPECT_EQ(statistics(40, user, 264, block.data()), 10066u);

  // Leaving takes two steps: log-off clears the name, alias and in-use flag and ends access to
  // tablespaces, then freeHandler gives the slot back. The following Reserve gets the same number
  // again.
  EXPECT_EQ(logoff(user), 0u);
  info = Info(user);
  EXPECT_EQ(info.name, "");
  EXPECT_EQ(info.alias, "");
  EXPECT_EQ(info.inUse, 0);
  EXPECT_EQ(openDb(user, 19, "SHOP", 1), 10035u);
  EXPECT_EQ(freeHandler(user), 0u);
  EXPECT_EQ(Reserve(), user);
}

// Each case changes one thing of a good record; `reserved` says whether the
// slot stays reserved ("CREATING") or is free again.
struct RefusedLogon {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*change)(Logon&);
  uint32_t status;
  bool reserved;
};

// Offsets patched here: 0 record length, 8 user name, 40 computer, 104 database, 136 rotation
// code, 168 open mode, 203 process id. A wrong length or database leaves the slot reserved,
// whereas the later cases free it.
const RefusedLogon kRefusedLogons[] = {
    {"record of 250 bytes", [](Logon& l) { l.Word(0, 250); }, 10036, true},
    {"record of 252 bytes", [](Logon& l) { l.Word(0, 252); }, 10036, true},
    {"unknown database", [](Logon& l) { l.Text(104, "NOSUCH"); }, 10039, true},
    {"database without lock manager", [](Logon& l) { l.Text(104, "NOLMGR"); }, 10052, true},
    {"user name of 16", [](Logon& l) { l.Text(8, std::string(16, 'U')); }, 10049, false},
    {"unterminated user name", [](Logon& l) { l.Text(8, std::string(32, 'U')); }, 10049, false},
    {"computer of 16", [](Logon& l) { l.Text(40, std::string(16, 'C')); }, 10049, false},
    {"rotation code of 16", [](Logon& l) { l.Text(136, std::string(16, '1')); }, 10049, false},
    {"open mode of 2", [](Logon& l) { l.Text(168, "ss"); }, 10049, false},
    // An outside client starts the database's service session, which cannot
    // open the SYSDB that this folder lacks (10011).
    {"another process", [](Logon& l) { l.Word(203, qel::ProcessInfo::ProcessId() + 1); }, 10011, false},
    {"another computer", [](Logon& l) { l.Text(40, "ELSEWHERE"); }, 10011, false},
};

TEST_F(ConnectionTest, RefusedLogOnsLeaveTheSlotAsTheySay) {
  for (const RefusedLogon& c : kRefusedLogons) {
    SCOPED_TRACE(c.name);
    uint32_t user = Reserve();
    // A fresh record per case keeps one case's change from leaking into the next.
    Logon record("ANNA", "SHOP");
    c.change(record);
    EXPECT_EQ(initUser(user, record.data()), c.status);
    UserInfo info = Info(user);
    EXPECT_EQ(info.name, c.reserved ? "CREATING" : "");
    EXPECT_EQ(info.inUse, 0);
    // Freeing succeeds in both outcomes, also where the refused log-on had already released the
    // slot, so the loop does not use up the table.
    EXPECT_EQ(freeHandler(user), 0u);
  }
  uint32_t user = Reserve();
  EXPECT_EQ(initUser(user, nullptr), 10050u);
  EXPECT_EQ(Info(user).name, "CREATING");
  // Valid handles run from 0 to 31, so 32 is the first one beyond the table.
  EXPECT_EQ(initUser(32, Logon("ANNA", "SHOP").data()), 10008u);
}

TEST_F(ConnectionTest, TablespaceRefusals) {
  uint32_t user = Reserve();
  ASSERT_EQ(initUser(user, Logon("ANNA", "SHOP").data()), 0u);
  EXPECT_EQ(openDb(user, 100, "SHOP", 1), 10003u);
  EXPECT_EQ(openDb(user, 1, "NOSUCH", 1), 10011u);
  // A name with path parts gets the same answer as an unknown one, 10011.
  EXPECT_EQ(openDb(user, 1, "../SHOP", 1), 10011u);
  EXPECT_EQ(openDb(user, 1, nullptr, 1), 10050u);
  EXPECT_EQ(openBuiltIn(user, 16), 10003u);
  EXPECT_EQ(openBuiltIn(user, -1), 10003u);
  EXPECT_EQ(openBuiltIn(user, 13), 10011u);  // no BLOBDB in this folder
  EXPECT_EQ(closeDb(user, -1), 10003u);
  // The status tells the cases apart: a handle beyond the table gives 10014, while a slot that is
  // reserved but not logged on gives 10035 below.
  EXPECT_EQ(closeDb(40, 1), 10014u);
  uint32_t reserved = Reserve();
  EXPECT_EQ(openDb(reserved, 1, "SHOP", 1), 10035u);
}

TEST_F(ConnectionTest, LockManagerNamesMustMatchTheFolders) {
  uint32_t anna = Reserve();
  ASSERT_EQ(initUser(anna, Logon("ANNA", "SHOP").data()), 0u);
  uint32_t bela = Reserve();
  // LM1 in another folder.
  EXPECT_EQ(initUser(bela, Logon("BELA", "OTHER").data()), 10052u);
  // The refusal is also written to qedbsrv.rdm in the folder the log-on asked for, naming the
  // manager and that folder.
  EXPECT_NE(ServerHost::ReadFile(folderB_ + "qedbsrv.rdm").find("\tLM1 a(z) " + folderB_), std::string::npos);
  EXPECT_EQ(Info(bela).name, "");
  // Another name for the same folder.
  bela = Reserve();
  EXPECT_EQ(initUser(bela, Logon("BELA", "SHOP2").data()), 10051u);
  EXPECT_EQ(Info(bela).name, "");
  // The same user twice in one folder.
  bela = Reserve();
  // NOTES lies in the same folder as SHOP, and the names are compared without regard to case, so
  // "anna" collides with the ANNA already logged on.
  EXPECT_EQ(initUser(bela, Logon("anna", "NOTES").data()), 10053u);
  EXPECT_EQ(Info(bela).name, "");
  EXPECT_EQ(Info(anna).inUse, 1);
  bela = Reserve();
  EXPECT_EQ(initUser(bela, Logon("BELA", "NOTES").data()), 0u);
}

TEST_F(ConnectionTest, AFullTableRefusesTheNextSlot) {
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(Reserve(), i);
  uint32_t user = 5;
  EXPECT_EQ(create(&user), 10008u);
  // On failure the export writes its status into the handle as well, so the start value 5 must not
  // survive.
  EXPECT_EQ(user, 10008u);
  EXPECT_EQ(Info(31).name, "CREATING");
  EXPECT_EQ(freeHandler(7), 0u);
  // With the other 31 slots taken, the one just freed is the only one left to hand out.
  EXPECT_EQ(Reserve(), 7u);
}

TEST_F(ConnectionTest, AnInternalUserCannotBeThrownOut) {
  uint32_t anna = Reserve();
  ASSERT_EQ(initUser(anna, Logon("ANNA", "SHOP").data()), 0u);
  uint32_t bela = Reserve();
  ASSERT_EQ(initUser(bela, Logon("BELA", "SHOP").data()), 0u);
  uint8_t request[100] = {};
  std::memcpy(request, "BELA", 4);
  // The request carries the user name at 0 and the slot number at 96, 100 bytes in all.
  std::memcpy(request + 96, &bela, 4);
  std::string before = ServerHost::ReadFile(folderA_ + "qedbsrv.rdm");
  EXPECT_EQ(kill(anna, request), 10066u);
  EXPECT_EQ(kill(anna, nullptr), 10050u);
  // Comparing the file before and after shows that the refused calls wrote nothing to it.
  EXPECT_EQ(ServerHost::ReadFile(folderA_ + "qedbsrv.rdm"), before);
  EXPECT_EQ(Info(anna).inUse, 1);
}

// The other process of the two-process test: logs on to the folder named by
// the parent, opens SHOP in the mode it names and exits with the status.
TEST(ConnectionChild, OpensTheDatabase) {
  const char* params = std::getenv("QELDB_CHILD_PARAMS");
  // In a normal run of the test program the variable is not set, so this test skips itself;
  // RunChild sets it before starting the program again.
  if (params == nullptr) GTEST_SKIP() << "run by ConnectionTest.TwoProcessesShareOneFolder";
  // Uses the parent's parameter file and IPC prefix, so that both processes work on the same
  // folder and meet in the same lock management.
  ServerHost host(ServerHost::ReadFile(params), std::getenv("QELDB_CHILD_PREFIX"));
  uint32_t user = 0;
  ASSERT_EQ(QELDB_EXPORT(host, SrvCreateDbHandler)(&user), 0u);
  Logon record("CHILD", "SHOP");
  record.Text(168, std::getenv("QELDB_CHILD_MODE"));
  uint32_t status = QELDB_EXPORT(host, SrvInitUserEx)(user, record.data());
  if (status == 0) status = QELDB_EXPORT(host, SrvOpenDbExA)(user, 19, "SHOP", 1);
  QELDB_EXPORT(host, SrvLogoffUser)(user);
  // An exit status keeps 8 bits, so 10000 is taken off: 10004 becomes 4. _Exit ends the process at
  // once, before gtest could replace the status with its own result.
  std::_Exit(static_cast<int>(status == 0 ? 0 : status - 10000));
}

// Starts this test program again as a separate process, limited to the child test, and returns its
// exit status, or -1 if it did not exit normally.
int RunChild(const std::string& params, const std::string& prefix, const char* mode) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QELDB_CHILD_PARAMS", params.c_str(), 1);
    ::setenv("QELDB_CHILD_PREFIX", prefix.c_str(), 1);
    ::setenv("QELDB_CHILD_MODE", mode, 1);
    std::string self = qel::ProcessInfo::ExecutablePath();
    ::execl(self.c_str(), self.c_str(), "--gtest_filter=ConnectionChild.OpensTheDatabase", nullptr);
    // Reached when execl fails. Without this exit the forked copy would return from here and go on
    // running the parent's tests.
    std::_Exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

TEST_F(ConnectionTest, TwoProcessesShareOneFolder) {
  uint32_t user = Reserve();
  ASSERT_EQ(initUser(user, Logon("ANNA", "SHOP").data()), 0u);
  ASSERT_EQ(openDb(user, 19, "SHOP", 1), 0u);
  const std::string params = host_.Home() + "qelsrv.xml";
  EXPECT_EQ(RunChild(params, host_.IpcPrefix(), "s"), 0);
  // Nobody opens it exclusively while it is open here.
  EXPECT_EQ(RunChild(params, host_.IpcPrefix(), "x"), 4);
  // Closing and opening again shows that the children left nothing behind that blocks the
  // tablespace.
  EXPECT_EQ(closeDb(user, 19), 0u);
  EXPECT_EQ(openDb(user, 19, "SHOP", 1), 0u);
}

}  // namespace
