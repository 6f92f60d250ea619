// The start markers of a database through the loaded library: each start of
// its service session (an outside client's first log-on) checks that every
// data file carries the stamp of the last start and restamps them all; a
// file put back from an older state refuses outside clients until
// SrvRestoreTimestamps; a start killed in the middle of its restamping is
// completed by the next one.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DataFiles.h"
#include "SysDbRows.h"
#include "include/qeldb.h"
#include "server/core/ServerParamFile.h"
#include "support/LibraryHost.h"
#include "support/OutsideClient.h"

namespace qeltest {
namespace {

constexpr const char* kChildHomeVar = "QEL_START_CHILD_HOME";

class StartMarkersTest : public LibraryHost {
 protected:
  StartMarkersTest() : LibraryHost(false) {}
  void SetUp() override {
    LibraryHost::SetUp();
    DbDescMap writer;
    writer.SetHandle(user_);
    ASSERT_TRUE(writer.OpenDb("SYSDB", kSystemDb, 0, false));
    SysDbRows rows(writer.GetDescRef("sysdb"));
    rows.User(10, "anna", "secret");
    rows.Sequence("SYSDB_EVENT", 1);
    rows.Tablespace("SYSDB", kSystemDb);
    rows.Tablespace("ROAD", kDb);
  }

  // An outside client's log-on to ROAD: its status (logged off again).
  uint32_t LogOnAnna() {
    uint32_t user = 99;
    const uint32_t status =
        LogOnOutside(road_.Server(), OutsideLogon{"ROAD", "anna", "secret", ++process_}, user);
    if (status == 0) road_.SrvLogoffUser(user);
    return status;
  }

  std::string Attribute(const std::string& name) {
    std::string value;
    qel::ServerParamFile(road_.Home(), "databases/road").GetAttribute(name, value);
    return value;
  }

  // Unloads the library and loads it again over the same files.
  void Restart() {
    road_.SrvLogoffUser(user_);
    qel::ServerFunctionTable.Clear();
    road_.Reload();
    qel::ServerFunctionTable.Bind(
        LoadedSymbol<std::remove_pointer_t<qel::ExportTableFunction>>(qel::kExportTableSymbol));
    user_ = road_.InternalClient("TABLES");
  }

  // Every data file that exists carries the stamp.
  void ExpectStamped(uint32_t stamp) {
    for (const DataFile& f : Files(road_.Folder())) {
      if (f.exists && f.data) {
        EXPECT_EQ(StampOf(f.path), stamp) << f.path;
      }
    }
  }

  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  uint32_t process_ = 0;
};

TEST_F(StartMarkersTest, EveryStartRestampsTheDataFilesAndMarksItsEnd) {
  const auto before = static_cast<uint32_t>(std::time(nullptr));
  size_t missing = 0;
  for (const DataFile& f : Files(road_.Folder())) missing += f.exists ? 0 : 1;
  ASSERT_GT(missing, 0u) << "NOTES has no file yet";
  ASSERT_EQ(LogOnAnna(), 0u);
  const std::string start = Attribute("dbstart");
  const auto t = static_cast<uint32_t>(std::stoul(start));
  EXPECT_GE(t, before);
  const std::string marker = Attribute("dbstartcheck");
  ASSERT_EQ(marker.size(), 21u) << marker;
  std::string digits;
  for (size_t i = 0; i < 20; i += 2) digits += marker[i];
  EXPECT_EQ(std::stoul(digits), t);
  EXPECT_EQ(marker.back(), '1');
  ExpectStamped(t);
  // Each missing file is said once by each pass of the start.
  const std::string log = road_.Server().ServerLog();
  EXPECT_EQ(Count(log, " file not found!"), 2 * missing) << log;
  EXPECT_NE(log.find("ROAD/"), std::string::npos) << log;

  // A clean stop and start: everything matches, and carries the new start.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Restart();
  ASSERT_EQ(LogOnAnna(), 0u);
  const auto t2 = static_cast<uint32_t>(std::stoul(Attribute("dbstart")));
  EXPECT_GT(t2, t);
  ExpectStamped(t2);
  EXPECT_EQ(road_.Server().ServerLog().find("Cannot restore database"), std::string::npos);
}

TEST_F(StartMarkersTest, AFileFromAnOlderStateRefusesClientsUntilTheDatabaseIsRestamped) {
  ASSERT_EQ(LogOnAnna(), 0u);
  std::string old;
  for (const DataFile& f : Files(road_.Folder())) {
    if (f.exists && f.data && old.empty()) old = f.path;
  }
  ASSERT_FALSE(old.empty());
  const std::string copy = road_.Folder() + "older.copy";
  std::filesystem::copy_file(old, copy);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Restart();
  ASSERT_EQ(LogOnAnna(), 0u);
  Restart();
  road_.SrvLogoffUser(user_);  // nobody holds the file while it is put back
  std::filesystem::copy_file(copy, old, std::filesystem::copy_options::overwrite_existing);
  user_ = road_.InternalClient("TABLES");

  EXPECT_EQ(LogOnAnna(), static_cast<uint32_t>(SrvErrDbDamaged));
  const std::string log = road_.Server().ServerLog();
  EXPECT_NE(log.find("Cannot restore database on ROAD (10065 - "), std::string::npos) << log;
  EXPECT_EQ(LogOnAnna(), static_cast<uint32_t>(SrvErrDbDamaged)) << "until restamped";

  auto* restamp = LoadedSymbol<decltype(SrvRestoreTimestamps)>("SrvRestoreTimestamps");
  ASSERT_EQ(restamp(user_, "ROAD", "admin", 0), 0u);
  EXPECT_EQ(LogOnAnna(), 0u);
  ExpectStamped(static_cast<uint32_t>(std::stoul(Attribute("dbstart"))));
}

TEST_F(StartMarkersTest, WithoutAStartStampClientsAreRefusedUntilTheDatabaseIsRestamped) {
  ASSERT_EQ(qel::ServerParamFile(road_.Home(), "databases/road").SetAttribute("dbstart", ""), 0u);
  Restart();
  EXPECT_EQ(LogOnAnna(), static_cast<uint32_t>(SrvErrDbDamaged));
  const std::string log = road_.Server().ServerLog();
  EXPECT_NE(log.find("Cannot restore database on ROAD (2011 - "), std::string::npos) << log;
  EXPECT_EQ(Attribute("dbstartcheck"), "") << "nothing marked";
  auto* restamp = LoadedSymbol<decltype(SrvRestoreTimestamps)>("SrvRestoreTimestamps");
  ASSERT_EQ(restamp(user_, "ROAD", "admin", 0), 0u);
  EXPECT_EQ(LogOnAnna(), 0u);
  ExpectStamped(static_cast<uint32_t>(std::stoul(Attribute("dbstart"))));
}

TEST_F(StartMarkersTest, AMarkerOfAStartThatNeverWroteItsStampIsNoInterruptedRestamping) {
  ASSERT_EQ(LogOnAnna(), 0u);
  const std::string start = Attribute("dbstart");
  // A later start stopped between its marker and its dbstart: the files
  // still carry the older stamp, which is no reason to restamp.
  const std::string later = std::to_string(std::stoul(start) + 100);
  ASSERT_EQ(qel::ServerParamFile(road_.Home(), "databases/road")
                .SetAttribute("dbstartcheck", qel::FileStamps::StartMarker(later, 7, '0')),
            0u);
  Restart();
  ASSERT_EQ(LogOnAnna(), 0u);
  const std::string log = road_.Server().ServerLog();
  EXPECT_EQ(log.find("restored after unexpected system stop"), std::string::npos) << log;
  EXPECT_EQ(log.find("Cannot restore database"), std::string::npos) << log;
}

TEST_F(StartMarkersTest, ARestampingThatCannotStampAFileSaysSoAndRefusesClients) {
  ASSERT_EQ(LogOnAnna(), 0u);
  // A folder where NOTES keeps its data: it exists, but takes no stamp.
  std::string blocked;
  for (const DataFile& f : Files(road_.Folder())) {
    if (!f.exists && f.data && blocked.empty()) blocked = f.path;
  }
  ASSERT_FALSE(blocked.empty());
  std::filesystem::create_directories(blocked);
  auto* restamp = LoadedSymbol<decltype(SrvRestoreTimestamps)>("SrvRestoreTimestamps");
  EXPECT_EQ(restamp(user_, "ROAD", "admin", 0), static_cast<uint32_t>(SrvErrFileWrite));
  EXPECT_EQ(LogOnAnna(), static_cast<uint32_t>(SrvErrDbDamaged));
  std::filesystem::remove(blocked);
  ASSERT_EQ(restamp(user_, "ROAD", "admin", 0), 0u);
  EXPECT_EQ(LogOnAnna(), 0u);
}

// Runs in a process of its own (see the test below): loads the library with
// the home named by the parent and logs an outside client on to ROAD. The
// start check of the session stalls on a pipe the parent put in place of a
// data file, and the parent kills this process there.
TEST(StartMarkersChild, StartsTheSession) {
  const char* home = std::getenv(kChildHomeVar);
  if (home == nullptr) GTEST_SKIP() << "runs only as the child of the kill test";
  ::setenv("QELDB_HOME", home, 1);
  void* library = ::dlopen(LibraryPath(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) std::_Exit(3);
  auto* create = reinterpret_cast<decltype(&SrvCreateDbHandler)>(::dlsym(library, "SrvCreateDbHandler"));
  auto* logon = reinterpret_cast<decltype(&SrvInitUserEx)>(::dlsym(library, "SrvInitUserEx"));
  uint32_t user = 99;
  if (create == nullptr || logon == nullptr || create(&user) != 0) std::_Exit(4);
  qel::LogonFields f;
  f.userName = "anna";
  f.password = "secret";
  f.clientComputer = qel::ProcessInfo::ComputerName();
  f.databaseName = "ROAD";
  f.rotationCode = "1234";
  f.openMode = "s";
  f.processId = qel::ProcessInfo::ProcessId() + 1;
  f.taskSetting = 1;
  std::vector<uint8_t> record = qel::LogonRecord::Compose(f);
  logon(user, record.data());
  std::_Exit(5);  // the parent should have killed this process before
}

TEST_F(StartMarkersTest, AStartKilledWhileRestampingIsCompletedByTheNextOne) {
  ASSERT_EQ(LogOnAnna(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // A pipe where NOTES keeps its data: the restamping stops there, before
  // the files of ROAD and SYSDB, with dbstart written already.
  std::string pipe;
  for (const DataFile& f : Files(road_.Folder())) {
    if (!f.exists && f.data && pipe.empty()) pipe = f.path;
  }
  ASSERT_FALSE(pipe.empty());
  std::filesystem::create_directories(std::filesystem::path(pipe).parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0) << pipe;
  const std::string childHome = MakeScratchDir();
  std::filesystem::copy_file(road_.Home() + "qelsrv.xml", childHome + "qelsrv.xml");

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kChildHomeVar, childHome.c_str(), 1);
    ::setenv("QELDB_IPC_PREFIX", ("qelkill" + std::to_string(::getpid()) + "_").c_str(), 1);
    ::execl("/proc/self/exe", "start-child", "--gtest_filter=StartMarkersChild.StartsTheSession", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // Killed once its marker says the restamping runs and dbstart holds the
  // marker's time (the two are written one after the other).
  bool running = false;
  for (int i = 0; i < 400 && !running; ++i) {
    std::string marker, start;
    qel::ServerParamFile element(childHome, "databases/road");
    element.GetAttribute("dbstartcheck", marker);
    element.GetAttribute("dbstart", start);
    std::string digits;
    for (size_t at = 0; at < 20 && marker.size() == 21; at += 2) digits += marker[at];
    running = marker.size() == 21 && marker.back() == '0' &&
              digits == std::string(10 - std::min<size_t>(10, start.size()), '0') + start;
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(running) << "the child never began restamping";
  ASSERT_TRUE(WIFSIGNALED(status));
  std::filesystem::remove(pipe);

  // The next start, with the parameters the killed one left behind.
  road_.SrvLogoffUser(user_);
  qel::ServerFunctionTable.Clear();
  std::filesystem::copy_file(childHome + "qelsrv.xml", road_.Home() + "qelsrv.xml",
                             std::filesystem::copy_options::overwrite_existing);
  road_.Reload();
  qel::ServerFunctionTable.Bind(
      LoadedSymbol<std::remove_pointer_t<qel::ExportTableFunction>>(qel::kExportTableSymbol));
  user_ = road_.Client("TABLES");
  EXPECT_EQ(LogOnAnna(), 0u);
  const std::string log = road_.Server().ServerLog();
  EXPECT_NE(log.find("ROAD database restored after unexpected system stop !"), std::string::npos) << log;
  EXPECT_EQ(log.find("Cannot restore database"), std::string::npos) << log;
  ExpectStamped(static_cast<uint32_t>(std::stoul(Attribute("dbstart"))));
  EXPECT_EQ(Attribute("dbstartcheck").back(), '1');
}

}  // namespace
}  // namespace qeltest
