// A restore whose process is killed in the middle of putting the restored
// folder in the database folder's place: the next start finds a whole
// database there (the old one or the restored one), and a later restore
// works. The restore runs in a process of its own, started by the test,
// with the test library's hook stopping it at each step of the swap.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AdminHost.h"
#include "include/qeldb.h"
#include "platform/ProcessInfo.h"
#include "server/core/LogonRecord.h"
#include "support/OutsideClient.h"
#include "support/ServerHost.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildHome = "QEL_RESTORE_CHILD_HOME";
constexpr const char* kChildStep = "QEL_RESTORE_CHILD_STEP";
constexpr const char* kChildArchive = "QEL_RESTORE_CHILD_ARCHIVE";
constexpr int32_t kSysDb = 19;
constexpr int32_t kTablespaceTable = 10000;

template <class F>
F* Symbol(void* library, const char* name) {
  return reinterpret_cast<F*>(::dlsym(library, name));
}

// Runs only as the child of the test below: SHOP's administrator restores
// the archive, and the hook kills the process at the step given.
TEST(RestoreCrashChild, RestoresUntilKilled) {
  const char* home = std::getenv(kChildHome);
  if (home == nullptr) GTEST_SKIP() << "runs only as the child of the crash test";
  ::setenv("QELDB_HOME", home, 1);
  void* library = ::dlopen(HooksLibraryPath(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) std::_Exit(3);
  auto* arm = Symbol<void(int32_t)>(library, "TEST_KillInRestoreSwap");
  auto* create = Symbol<decltype(SrvCreateDbHandler)>(library, "SrvCreateDbHandler");
  auto* logon = Symbol<decltype(SrvInitUserEx)>(library, "SrvInitUserEx");
  auto* restore = Symbol<decltype(SrvRestoreArchive)>(library, "SrvRestoreArchive");
  uint32_t user = 99;
  if (arm == nullptr || create == nullptr || logon == nullptr || restore == nullptr || create(&user) != 0) {
    std::_Exit(4);
  }
  arm(std::atoi(std::getenv(kChildStep)));
  qel::LogonFields f;
  f.userName = "SUPERVISOR";
  f.password = "Secret_1";
  f.clientComputer = qel::ProcessInfo::ComputerName();
  f.databaseName = "SHOP";
  f.rotationCode = "1234";
  f.openMode = "s";
  f.processId = qel::ProcessInfo::ProcessId() + 1;
  f.taskSetting = 1;
  const std::vector<uint8_t> record = qel::LogonRecord::Compose(f);
  if (logon(user, record.data()) != 0) std::_Exit(6);
  restore(user, std::getenv(kChildArchive));
  std::_Exit(5);  // the hook should have killed this process before
}

class RestoreCrashTest : public ::testing::Test {
 protected:
  void Start(const std::string& params) {
    host_.reset();
    host_ = std::make_unique<ServerHost>(params);
  }
  uint32_t Supervisor() {
    uint32_t user = 99;
    EXPECT_EQ(LogOnOutside(*host_, OutsideLogon{"SHOP", "SUPERVISOR", "Secret_1"}, user), 0u);
    return user;
  }
  std::vector<std::string> SpaceNames(uint32_t user) {
    EXPECT_EQ(QELDB_EXPORT(*host_, SrvOpenDbExA)(user, kSysDb, "SYSDB", 0), 0u);
    std::vector<std::string> names;
    for (const TablespaceRow& row : ReadRows<TablespaceRow>(*host_, user, kSysDb, kTablespaceTable)) {
      names.emplace_back(row.name);
    }
    return names;
  }

  std::unique_ptr<ServerHost> host_;
};

TEST_F(RestoreCrashTest, AKillAtAnyStepOfTheSwapLeavesAWholeDatabase) {
  const struct {
    int step;
    std::vector<std::string> spaces;  // the database found afterwards
  } cases[] = {
      {1, {"SYSDB", "LATE"}},  // before the swap: the old one
      {2, {"SYSDB"}},          // after it: the restored one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string root = MakeScratchDir();
    Start("<serverparams><qelsrv synctimeout=\"5000\" dbhome=\"" + root + "dbhome/\" archivehome=\"" + root +
          "archives/\" initadminpsw=\"Secret_1\"/><databases/></serverparams>");
    ASSERT_EQ(QELDB_EXPORT(*host_, SrvCreateDatabase)(0, "SHOP", "", ""), 0u);
    uint32_t admin = Supervisor();
    ASSERT_EQ(QELDB_EXPORT(*host_, SrvArchiveDb)(admin), 0u);
    ASSERT_EQ(QELDB_EXPORT(*host_, SrvCreateTablespace)(admin, "LATE"), 0u);
    const std::string archive = fs::directory_iterator(root + "archives/SHOP/")->path().filename().string();
    const std::string home = host_->Home();
    host_.reset();
    // The child's start stamps the database anew, a second later than the
    // archived files were.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv(kChildHome, home.c_str(), 1);
      ::setenv(kChildStep, std::to_string(c.step).c_str(), 1);
      ::setenv(kChildArchive, archive.c_str(), 1);
      ::setenv("QELDB_IPC_PREFIX", ("qelrestorekill" + std::to_string(::getpid()) + "_").c_str(), 1);
      ::execl("/proc/self/exe", "restore-child", "--gtest_filter=RestoreCrashChild.RestoresUntilKilled",
              nullptr);
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    // The next start, with what the killed process left behind.
    Start(ServerHost::ReadFile(home + "qelsrv.xml"));
    admin = Supervisor();
    EXPECT_EQ(SpaceNames(admin), c.spaces);
    EXPECT_EQ(QELDB_EXPORT(*host_, SrvRestoreArchive)(admin, archive.c_str()), 0u);
    EXPECT_EQ(SpaceNames(admin), std::vector<std::string>{"SYSDB"});
    host_.reset();
  }
}

}  // namespace
}  // namespace qeltest
