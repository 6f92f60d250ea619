// Administration through the loaded library that must never reach another
// database, nor leave the caller's own unusable: databases made by
// SrvCreateDatabase, their administrators logged on as outside clients.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AdminHost.h"
#include "QelCliStl/tables/DictionaryBuilder.h"
#include "QelUtils/Unaligned.h"
#include "include/qeldb.h"
#include "support/OutsideClient.h"
#include "support/ServerHost.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kSysDb = 19;
constexpr int32_t kTablespaceTable = 10000;
constexpr int32_t kFirstSpace = 20;  // the first DBID after SYSDB's 19

// One table ITEM in its own data file; `dataFile` names that file.
std::vector<uint8_t> ShopImage(const std::string& name = "SHOP", const std::string& dataFile = "") {
  DictionaryBuilder b(name);
  // Without a name the data file is shop.dat in the builder's own folder. A given name replaces
  // the whole path, which lets a test put "../escaped.dat" or a full path into an otherwise valid
  // dictionary.
  const int32_t file = b.DataFile(dataFile.empty() ? b.FileFolder() + "shop.dat" : dataFile);
  b.Record("ITEM", file).Field("ID", "l", KeyUnique).Field("NAME", "c21", KeyDuplicates);
  return b.Image();
}

// Packs several images into one buffer: a 4-byte count, then for each the name with a closing zero
// byte, a 4-byte image size and the image. EXTRA with an image of 100 bytes takes 6 + 4 + 100 =
// 110 bytes after the count.
std::vector<uint8_t> List(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& items) {
  std::vector<uint8_t> list(4);
  StoreUnaligned<uint32_t>(list.data(), static_cast<uint32_t>(items.size()));
  for (const auto& [name, image] : items) {
    list.insert(list.end(), name.begin(), name.end());
    list.push_back(0);
    uint8_t size[4];
    StoreUnaligned<uint32_t>(size, static_cast<uint32_t>(image.size()));
    list.insert(list.end(), size, size + 4);
    list.insert(list.end(), image.begin(), image.end());
  }
  return list;
}

// Databases and archives lie below root_, apart from the home folder of the loaded library. A
// restart therefore gets a new home but finds the same databases again through the parameters.
class AdminGuardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeScratchDir();
    Start("<serverparams><qelsrv synctimeout=\"5000\" dbhome=\"" + root_ + "dbhome/\" archivehome=\"" +
          root_ + "archives/\" initadminpsw=\"Secret_1\"/><databases/></serverparams>");
  }
  // Loads the library afresh with these parameters (a new home folder).
  void Start(const std::string& params) {
    // The old host is destroyed before the new one is built. The assignment alone would construct
    // the new one first, and two loaded servers would overlap on the same databases.
    host_.reset();
    host_ = std::make_unique<ServerHost>(params);
  }
  // The next start of the server with the parameters the last one left.
  void Restart() { Start(Params()); }

  template <class F>
  F* Export(const char* name) {
    return host_->Get<F>(name);
  }
// The name serves twice: its declaration supplies the function type, its text the symbol to look
// up. A wrong signature thus cannot slip in between the two.
#define GUARD_EXPORT(name) Export<decltype(name)>(#name)

  // User 0 stands for a caller without a logon, since the database to log on to does not exist
  // yet.
  uint32_t Create(const std::string& name, const std::string& folder = "") {
    return GUARD_EXPORT(SrvCreateDatabase)(0, name.c_str(), folder.c_str(), "");
  }
  uint32_t LogOn(const std::string& database, uint32_t& user, uint32_t process = 1) {
    return LogOnOutside(*host_, OutsideLogon{database, "SUPERVISOR", "Secret_1", process}, user);
  }
  uint32_t Supervisor(const std::string& database, uint32_t process = 1) {
    // The start value differs from 0, so a logon that leaves the number untouched is not mistaken
    // for user 0.
    uint32_t user = 99;
    EXPECT_EQ(LogOn(database, user, process), 0u) << database;
    return user;
  }
  std::vector<TablespaceRow> Tablespaces(uint32_t user) {
    // The system database is opened before each read, so the helper also works for a client that
    // has just logged on.
    EXPECT_EQ(GUARD_EXPORT(SrvOpenDbExA)(user, kSysDb, "SYSDB", 0), 0u);
    return ReadRows<TablespaceRow>(*host_, user, kSysDb, kTablespaceTable);
  }
  std::vector<std::string> SpaceNames(uint32_t user) {
    std::vector<std::string> names;
    for (const TablespaceRow& row : Tablespaces(user)) names.emplace_back(row.name);
    return names;
  }
  uint32_t Restructure(uint32_t user, const std::string& name, const std::vector<uint8_t>& image) {
    return GUARD_EXPORT(SrvRestructure)(user, name.c_str(), image.data(),
                                        static_cast<uint32_t>(image.size()));
  }
  // The file is read anew each time, so a test sees what the last call registered. Restart reads
  // it before the old host is destroyed, as the argument is evaluated before Start runs.
  std::string Params() { return ServerHost::ReadFile(host_->Home() + "qelsrv.xml"); }
  std::string Folder(const std::string& name) { return root_ + "dbhome/" + name + "/"; }
  // Folder entries come in no fixed order, so taking the first id is meaningful only while the
  // database has a single archive, as in the tests here.
  std::vector<std::string> Archives(const std::string& name) {
    std::vector<std::string> ids;
    for (const auto& entry : fs::directory_iterator(root_ + "archives/" + name + "/")) {
      ids.push_back(entry.path().filename().string());
    }
    return ids;
  }

  std::string root_;
  std::unique_ptr<ServerHost> host_;
};

TEST_F(AdminGuardsTest, ACreationNeverTakesOverAnotherDatabasesFolder) {
  ASSERT_EQ(Create("SHOP"), 0u);
  const std::string shop = Folder("SHOP");
  // The link gives SHOP's folder a second path. Comparing path texts alone would let it pass, so
  // the real location has to be compared.
  fs::create_directory_symlink(shop, root_ + "link");
  fs::create_directories(root_ + "loose");
  std::ofstream(root_ + "loose/OLD.dbd") << "V3.00";
  fs::create_directories(root_ + "sysdbonly/SYSDB");
  fs::create_directories(root_ + "empty");
  const struct {
    const char* what;
    std::string folder;
    uint32_t status;
  } cases[] = {
      {"another database's folder", shop, 10058},
      {"a link to it", root_ + "link/", 10058},
      {"a folder below it", shop + "inner/", 10058},
      {"a folder holding it", root_ + "dbhome/", 10058},
      {"a folder with a dictionary", root_ + "loose/", 10058},
      {"a folder with a system database", root_ + "sysdbonly/", 10058},
      {"an empty folder that exists", root_ + "empty/", 0},
  };
  // One name serves for all cases. That works because a refusal registers nothing; the case that
  // succeeds comes last, and were it earlier the name would already be taken.
  for (const auto& c : cases) {
    EXPECT_EQ(Create("NEW1", c.folder), c.status) << c.what;
    if (c.status != 0) {
      // The parameter file keeps database names in lower case, so the entry to look for is
      // "<new1".
      EXPECT_EQ(Params().find("<new1"), std::string::npos) << c.what;
    }
  }
  EXPECT_TRUE(fs::exists(root_ + "loose/OLD.dbd"));
  // A refusal must come before any folder is made, not just before the registration.
  EXPECT_FALSE(fs::exists(shop + "inner"));
  // SHOP's system database is its own still.
  uint32_t admin = 99;
  EXPECT_EQ(LogOn("SHOP", admin), 0u);
  EXPECT_EQ(SpaceNames(admin), std::vector<std::string>{"SYSDB"});
}

// The %DBHOME% macro is replaced by the home path with its final slash, and the result is judged
// afterwards. "%DBHOME%glued" becomes dbhome/glued and is accepted; "%DBHOME%../outside/new6/"
// leads to a folder beside dbhome and is refused.
TEST_F(AdminGuardsTest, FoldersAfterTheirMacrosAreFullPathsInsideTheirHome) {
  const std::string cwd = fs::current_path().string();
  fs::create_directories(root_ + "cwd");
  // The current folder is a fresh empty one, so that a relative path taken by mistake would leave
  // a visible trace in it.
  fs::current_path(root_ + "cwd");
  const struct {
    const char* folder;
    uint32_t status;
  } cases[] = {
      {"%DBHOME%../outside/new6/", 10058},
      {"%DBHOME%\\..\\outside", 10058},
      {"relative/new7", 10058},
      {"%DBHOME%glued", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(Create("MAC" + std::to_string(n++), c.folder), c.status) << c.folder;
  }
  // The earlier folder is restored before the file checks, since the process shares it with the
  // tests that follow.
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(root_ + "outside"));
  EXPECT_TRUE(fs::is_empty(root_ + "cwd"));
  EXPECT_TRUE(fs::exists(root_ + "dbhome/glued/SYSDB.dbd"));
}

// "twice::hu" has an empty part between the colons; it is passed over and hu still counts as the
// language, which shows in the vista.ctb file. "bare:" has nothing after the colon, so no such
// file is written and the neutral language is logged.
TEST_F(AdminGuardsTest, EmptyPartsOfTheNameAndLanguageAreSkipped) {
  ASSERT_EQ(Create("twice::hu"), 0u);
  EXPECT_EQ(fs::file_size(Folder("TWICE") + "vista.ctb"), 174u);
  ASSERT_EQ(Create("bare:"), 0u);
  EXPECT_FALSE(fs::exists(Folder("BARE") + "vista.ctb"));
  const std::string log = host_->ServerLog();
  // The log shows the name as the caller typed it, while the folder made from it is in upper case.
  EXPECT_NE(log.find("Using neutral language in new database: bare\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("create database command: \n"), std::string::npos) << log;
}

// The caller must be an administrator of the very database it names. The refused drop has to leave
// the other database's files, registration and connected client untouched.
TEST_F(AdminGuardsTest, ADropNamesTheCallersOwnDatabaseOnly) {
  ASSERT_EQ(Create("SHOP"), 0u);
  ASSERT_EQ(Create("OTHER"), 0u);
  const uint32_t shop = Supervisor("SHOP");
  // The second logon uses another process number, so the two clients count as separate programs.
  const uint32_t other = Supervisor("OTHER", 2);
  EXPECT_EQ(GUARD_EXPORT(SrvDropDatabase)(shop, "OTHER"), 10039u);
  EXPECT_TRUE(fs::exists(Folder("OTHER") + "SYSDB.dbd"));
  EXPECT_NE(Params().find("<other"), std::string::npos);
  // Both clients are still there and work.
  EXPECT_EQ(SpaceNames(other), std::vector<std::string>{"SYSDB"});
  EXPECT_EQ(SpaceNames(shop), std::vector<std::string>{"SYSDB"});
  // Its own name in any case.
  EXPECT_EQ(GUARD_EXPORT(SrvDropDatabase)(shop, "shop"), 0u);
  // The successful drop removes the whole folder, and the client of the other database must go on
  // working after it.
  EXPECT_FALSE(fs::exists(Folder("SHOP")));
  EXPECT_EQ(SpaceNames(other), std::vector<std::string>{"SYSDB"});
}

TEST_F(AdminGuardsTest, ARestoreKeepsADatabaseLyingInsideTheRestoredOne) {
  ASSERT_EQ(Create("SHOP"), 0u);
  ASSERT_EQ(Create("INNER"), 0u);
  const uint32_t admin = Supervisor("SHOP");
  // The archive is made before INNER is moved, so it knows nothing of the folder that later lies
  // inside SHOP.
  ASSERT_EQ(GUARD_EXPORT(SrvArchiveDb)(admin), 0u);
  // INNER moved below SHOP's folder by hand (a creation refuses it), before
  // anyone used it.
  fs::rename(Folder("INNER"), Folder("SHOP") + "INNER");
  std::string params = Params();
  const std::string from = "regdbpath=\"" + Folder("INNER") + "\"";
  // Without this check a changed spelling in the parameter file would make replace throw, since
  // find would give npos as the position.
  ASSERT_NE(params.find(from), std::string::npos);
  params.replace(params.find(from), from.size(), "regdbpath=\"" + Folder("SHOP") + "INNER/\"");
  // The registration is rewritten to match the moved folder. No restart follows, so the restore
  // has to notice the new path while the server is running.
  std::ofstream(host_->Home() + "qelsrv.xml", std::ios::binary) << params;

  EXPECT_EQ(GUARD_EXPORT(SrvRestoreArchive)(admin, Archives("SHOP")[0].c_str()), 10058u);
  // A restore that replaced SHOP's folder would take INNER with it. The refusal must also leave
  // SHOP usable for its connected client.
  EXPECT_TRUE(fs::exists(Folder("SHOP") + "INNER/SYSDB.dbd"));
  EXPECT_EQ(SpaceNames(admin), std::vector<std::string>{"SYSDB"});
}

TEST_F(AdminGuardsTest, ARestoreLogsItsRegistration) {
  ASSERT_EQ(Create("SHOP"), 0u);
  const uint32_t admin = Supervisor("SHOP");
  ASSERT_EQ(GUARD_EXPORT(SrvArchiveDb)(admin), 0u);
  ASSERT_EQ(GUARD_EXPORT(SrvRestoreArchive)(admin, Archives("SHOP")[0].c_str()), 0u);
  const std::string log = ServerHost::ReadFile(Folder("SHOP") + "restore.log");
  const std::string end =
      "Register database...\r\nDatabase registered.\r\nWriting log...\r\nDatabase restoring complete.\r\n";
  // Only the end of the log is compared. The smaller of the two sizes is subtracted, so a log
  // shorter than the expected text is compared from position 0 instead of wrapping below zero.
  EXPECT_EQ(log.substr(log.size() - std::min(log.size(), end.size())), end) << log;
  EXPECT_EQ(SpaceNames(admin), std::vector<std::string>{"SYSDB"});
}

// Each bad image must be refused before the tablespace gets a row or a dictionary file. The same
// name is then used for a good image, which shows that nothing of the failed tries stands in its
// way.
TEST_F(AdminGuardsTest, ABadImageForANewTablespaceLeavesNothingBehind) {
  ASSERT_EQ(Create("SHOP"), 0u);
  uint32_t admin = Supervisor("SHOP");
  const std::vector<uint8_t> garbage(40, 0x55);
  const struct {
    const char* what;
    std::vector<uint8_t> image;
  } cases[] = {
      {"an image that is no dictionary", garbage},
      {"a file outside the folder", ShopImage("BAD", "../escaped.dat")},
      {"a file with a full path", ShopImage("BAD", "/full.dat")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Restructure(admin, "BAD", c.image), 10070u) << c.what;
    EXPECT_FALSE(fs::exists(Folder("SHOP") + "BAD.dbd")) << c.what;
    EXPECT_EQ(SpaceNames(admin), std::vector<std::string>{"SYSDB"}) << c.what;
  }
  // "../escaped.dat" seen from SHOP's folder would land in dbhome, so that is the place to look.
  EXPECT_FALSE(fs::exists(root_ + "dbhome/escaped.dat"));
  EXPECT_FALSE(fs::exists("/full.dat"));
  // The fresh start drops what the server held in memory, so the following calls depend on what is
  // really on disk.
  Restart();
  admin = Supervisor("SHOP");
  EXPECT_EQ(GUARD_EXPORT(SrvArchiveDb)(admin), 0u);
  EXPECT_EQ(Restructure(admin, "BAD", ShopImage("BAD")), 0u);
  // The tablespace opens under the first number, 20, so the three refused tries used up none.
  EXPECT_EQ(GUARD_EXPORT(SrvOpenDbExA)(admin, kFirstSpace, "BAD", 0), 0u);
}

// With the dictionary removed, the row left in the system database looks like a creation that
// stopped halfway. The restructure must fill in the file for that row and not add another.
TEST_F(AdminGuardsTest, AHalfMadeTablespaceIsCompletedOnItsExistingRow) {
  ASSERT_EQ(Create("SHOP"), 0u);
  const uint32_t admin = Supervisor("SHOP");
  ASSERT_EQ(GUARD_EXPORT(SrvCreateTablespace)(admin, "HALF"), 0u);
  // The row is there, the dictionary is not.
  fs::remove(Folder("SHOP") + "HALF.dbd");
  EXPECT_EQ(Restructure(admin, "HALF", ShopImage("HALF")), 0u);
  const std::vector<TablespaceRow> rows = Tablespaces(admin);
  // Two rows are SYSDB and HALF; a third would mean that the name had been entered twice.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_STREQ(rows[1].name, "HALF");
  EXPECT_EQ(static_cast<int>(rows[1].dbId), kFirstSpace);
  EXPECT_EQ(GUARD_EXPORT(SrvOpenDbExA)(admin, kFirstSpace, "HALF", 0), 0u);
}

// An image may be a valid dictionary and still be unfit as the system database, because the
// server's own tables are missing from it. This one has just the table ITEM.
TEST_F(AdminGuardsTest, ASystemDatabaseWithoutItsTablesIsRefusedAndTheListWithIt) {
  ASSERT_EQ(Create("SHOP"), 0u);
  uint32_t admin = Supervisor("SHOP");
  const std::string before = ServerHost::ReadFile(Folder("SHOP") + "SYSDB.dbd");
  EXPECT_EQ(Restructure(admin, "SYSDB", ShopImage("SYSDB")), 10070u);
  // The good image comes first on purpose. If entries were applied one by one, EXTRA would exist
  // by the time SYSDB is refused; its absence proves that the whole list is checked beforehand.
  const std::vector<uint8_t> list = List({{"EXTRA", ShopImage("EXTRA")}, {"SYSDB", ShopImage("SYSDB")}});
  // An empty name says that the buffer is a list of images and not a single one.
  EXPECT_EQ(GUARD_EXPORT(SrvRestructure)(admin, "", list.data(), static_cast<uint32_t>(list.size())), 10070u);
  EXPECT_FALSE(fs::exists(Folder("SHOP") + "EXTRA.dbd"));
  EXPECT_EQ(SpaceNames(admin), std::vector<std::string>{"SYSDB"});
  // The file must be the same byte for byte, not merely readable.
  EXPECT_EQ(ServerHost::ReadFile(Folder("SHOP") + "SYSDB.dbd"), before);
  // Its own dictionary again is no change at all.
  const std::vector<uint8_t> same(before.begin(), before.end());
  EXPECT_EQ(Restructure(admin, "SYSDB", same), 0u);
  Restart();
  uint32_t again = 99;
  // A logon after a new start needs the system database from disk, so it shows that the refusals
  // and the unchanged image left it intact.
  EXPECT_EQ(LogOn("SHOP", again), 0u);
}

// The status is not 0 here although the archive itself is made. The warning in the server log is
// what tells an administrator which part was left out and why.
TEST(AdminGuards, AnArchiveWithoutAServiceSessionSaysSoInTheServerLog) {
  AdminHost road;
  const uint32_t user = road.Client("ANNA");
  // Everything is archived; the custom file blobs need the session.
  EXPECT_EQ(road.SrvArchiveDb(user), 10002u);
  const std::string log = ServerHost::ReadFile(road.Road() + "qedbsrv.rdm");
  EXPECT_NE(log.find("[W] "), std::string::npos) << log;
  EXPECT_NE(log.find("without its audit row: no service session."), std::string::npos) << log;
}

#undef GUARD_EXPORT

}  // namespace
}  // namespace qeltest
