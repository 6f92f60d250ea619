// The main job as a host runs it (tools/qeldb_dict, then tools/qeldb_host on
// the built library), and what it leaves behind: every data file of every
// dictionary of its databases exists and holds the database's start stamp,
// so that the next start finds them sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dictionary/DbStruct.h"
#include "platform/NamedMutex.h"
#include "platform/PathName.h"
#include "platform/ProcessSpawn.h"
#include "server/admin/FileStamps.h"
#include "server/core/ServerParamFile.h"
#include "support/TestPaths.h"

namespace {

using qel::FileStamps;
using qel::ProcessSpawn;
using qel::ServerParamFile;

int RunTool(const std::string& tool, const std::vector<std::string>& arguments, const std::string& folder) {
  const qel::ProcessOutcome outcome =
      ProcessSpawn::Run(std::string(qeltest::ToolsDir()) + "/" + tool, arguments, folder);
  return outcome.failed == qel::ProcessOutcome::Step::kDone ? outcome.exitCode : -1;
}

TEST(MainJob, LeavesEveryDataFileOfItsDatabasesStamped) {
  const std::string home = qeltest::MakeScratchDir();
  std::filesystem::create_directories(home + "dictionary");
  ASSERT_EQ(RunTool("qeldb_dict",
                    {std::string(qeltest::SourceDir()) + "/tools/shop.qdd", home + "dictionary"}, home),
            0);
  // Mutexes of its own: the main job of another test may run beside it.
  ::setenv("QELDB_IPC_PREFIX", ("qeltest" + std::to_string(::getpid()) + "_mainjob_").c_str(), 1);
  const int exitCode =
      RunTool("qeldb_host", {qeltest::LibraryPath(), home, home + "dictionary/SHOP.dbd"}, home);
  qel::NamedMutex::Remove("qelbdsrv");
  qel::NamedMutex::Remove("qelbdsrvA");
  ASSERT_EQ(exitCode, 0);

  std::vector<std::string> databases;
  ServerParamFile list(home);
  ASSERT_EQ(list.ListDatabases(databases), 0u);
  ASSERT_EQ(databases.size(), 1u);
  for (const std::string& name : databases) {
    ServerParamFile element(home, "databases/" + name);
    std::string folder, stamp;
    ASSERT_EQ(element.GetAttribute("regdbpath", folder), 0u) << name;
    ASSERT_EQ(element.GetAttribute("dbstart", stamp), 0u) << name;
    EXPECT_GT(std::stoul(stamp), 1000u) << "a stamp of the creation's time, not a default";
    folder = qel::PathName::WithSeparator(folder);
    std::set<std::string> dictionaries;
    int files = 0;
    FileStamps::ForEachFile(folder, [&](const std::string& path, const DbFileEntry& file) {
      if (file.kind != 'd') return;
      ++files;
      dictionaries.insert(path.substr(folder.size(), path.find('/', folder.size()) - folder.size()));
      EXPECT_TRUE(qel::PathName::FindExisting(path)) << path << " does not exist";
      EXPECT_TRUE(FileStamps::FileStampMatches(path, stamp.c_str())) << path << " lacks stamp " << stamp;
    });
    // The system database, the job's tablespace and the blob database.
    EXPECT_EQ(dictionaries, (std::set<std::string>{"BLOBDB", "SHOP", "SYSDB"}));
    EXPECT_GE(files, 27);
  }
}

}  // namespace
