// Dropping a database: its registration and folders go, and folders that are
// not its own alone are never removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/admin/DbUtils.h"
#include "server/core/ServerParamFile.h"
#include "support/InProcessServer.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

// Each test lays out folders with Make, registers them with Params and then calls DropDatabase
// directly. The parameter file must be written before the drop, since the folders to delete are
// taken from it.
class DropDatabaseTest : public InProcessServer {
 protected:
  void Params(const std::string& databases) {
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // DropDatabase reads it. Each call replaces the whole file, which lets a loop register afresh
    // for every case.
    std::ofstream(folder_ + "qelsrv.xml", std::ios::binary)
        << "<serverparams><qelsrv dbhome=\"" + folder_ + "dbhome/\" archivehome=\"" + folder_ +
               "archhome/\"/><databases>" + databases + "</databases></serverparams>";
  }
  // The path must end in a slash, because file.dat is simply appended to it. The file makes the
  // folder non-empty, so a drop has to remove contents too, and a folder that should survive can
  // be checked by it.
  std::string Make(const std::string& relative) {
    const std::string path = folder_ + relative;
    fs::create_directories(path);
    std::ofstream(path + "file.dat") << "data";
    return path;
  }
  bool Registered(const std::string& name) {
    std::vector<std::string> names;
    qel::ServerParamFile(folder_).ListDatabases(names);
    return std::find(names.begin(), names.end(), name) != names.end();
  }
};

// OTHER sits beside SALES in dbhome, so the test also shows that the drop stops at the database's
// own folder and its own element.
TEST_F(DropDatabaseTest, TheDatabasesFoldersAndElementGo) {
  const std::string db = Make("dbhome/SALES/");
  const std::string arch = Make("archhome/SALES/");
  const std::string other = Make("dbhome/OTHER/");
  Params("<sales regdbpath=\"" + db + "\" archivepath=\"" + arch + "\"/><other regdbpath=\"" + other +
         "\" archivepath=\"" + folder_ + "archhome/OTHER/\"/>");
  qel::DbUtils utils;
  EXPECT_EQ(utils.DropDatabase("sales"), 0u);
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(arch));
  EXPECT_TRUE(fs::exists(other + "file.dat"));
  EXPECT_FALSE(Registered("sales"));
  EXPECT_TRUE(Registered("other"));
}

// Every case pairs one forbidden path with one that would be fine by itself, so a single bad path
// must be enough to refuse the drop. "dbhome" without its slash must be recognised as well as
// "dbhome/".
TEST_F(DropDatabaseTest, FoldersThatAreNotTheDatabasesOwnAloneAreRefused) {
  const std::string other = Make("dbhome/OTHER/");
  const struct {
    const char* what;
    std::string dbPath, archivePath;
  } cases[] = {
      {"the archive home itself", Make("dbhome/A/"), folder_ + "archhome/"},
      {"the database home itself", folder_ + "dbhome/", Make("archhome/B/")},
      {"a folder holding another database", folder_ + "dbhome", Make("archhome/C/")},
      {"the root", "/", Make("archhome/D/")},
      {"the server's home", folder_, Make("archhome/E/")},
      {"another database's folder", other, Make("archhome/F/")},
  };
  for (const auto& c : cases) {
    Params("<victim regdbpath=\"" + c.dbPath + "\" archivepath=\"" + c.archivePath +
           "\"/><other regdbpath=\"" + other + "\" archivepath=\"" + folder_ + "archhome/O/\"/>");
    qel::DbUtils utils;
    EXPECT_EQ(utils.DropDatabase("victim"), 10058u) << c.what;
    EXPECT_TRUE(Registered("victim")) << c.what;
    // This file lies beneath dbhome, the server's home and the root alike, so it would be lost if
    // any of those were deleted.
    EXPECT_TRUE(fs::exists(other + "file.dat")) << c.what;
    EXPECT_TRUE(fs::exists(folder_ + "ROAD.dbd")) << c.what;
  }
  // F belonged to the victim alone and could have been deleted, yet it remains: both paths are
  // judged before either folder is touched.
  EXPECT_TRUE(fs::exists(folder_ + "archhome/F/file.dat"));
}

// The database folder is valid here, but without an archive path the drop gives 10059 before
// deleting it, and the registration stays.
TEST_F(DropDatabaseTest, AMissingArchivePathDeletesNothing) {
  const std::string db = Make("dbhome/SALES/");
  Params("<sales regdbpath=\"" + db + "\"/>");
  qel::DbUtils utils;
  EXPECT_EQ(utils.DropDatabase("sales"), 10059u);
  EXPECT_TRUE(fs::exists(db + "file.dat"));
  EXPECT_TRUE(Registered("sales"));
}

TEST_F(DropDatabaseTest, ALinkAsTheDatabaseFolderIsRemovedWithoutItsTarget) {
  const std::string target = Make("elsewhere/");
  // The link's parent folder must exist before the link can be created in it.
  fs::create_directories(folder_ + "dbhome");
  fs::create_directory_symlink(target, folder_ + "dbhome/LINKED");
  const std::string arch = Make("archhome/LINKED/");
  // The registered path ends in a slash, which would normally lead through the link into its
  // target. The drop must remove the link itself and leave elsewhere/ untouched.
  Params("<linked regdbpath=\"" + folder_ + "dbhome/LINKED/\" archivepath=\"" + arch + "\"/>");
  qel::DbUtils utils;
  EXPECT_EQ(utils.DropDatabase("linked"), 0u);
  // symlink_status looks at the link itself; a plain exists would follow it and report on the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ + "dbhome/LINKED")));
  EXPECT_TRUE(fs::exists(target + "file.dat"));
}

}  // namespace
}  // namespace qeltest
