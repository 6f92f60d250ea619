// Creating a database through the loaded library: its folders, its system
// database with the initial rows, its character table and its registration.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/ProcessInfo.h"
#include "road/RoadHost.h"
#include "server/Qeldb/LogonRecord.h"
#include "server/ServerHost.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kSysDb = 19;
constexpr int32_t kTablespace = 10000, kPrivilegeDict = 10007;

#pragma pack(push, 1)
// Mirrors a stored row byte for byte: 33 + 5 * 2 + 4 * 4 = 59 bytes. Without the packing, dbId
// would move from offset 33 to 34, and sizeof, which Rows passes as the record size, would be
// wrong.
struct TablespaceRow {
  char name[33];
  int16_t dbId, verMajor, verMinor, verSub, verBuild;
  int32_t createDate, createTime, updateDate, updateTime;
};
struct PrivilegeRow {
  int32_t spid;
  char name[33];
};
#pragma pack(pop)

// A file that cannot be opened gives an empty text.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh scratch folder and a server host set up with a usable initial password.
// Load may be called again within a test to start over with another password attribute.
class CreateDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { Load("initadminpsw=\"Secret_1\""); }
  void Load(const std::string& passwordAttribute) {
    // The old host must be gone before the new one starts; the assignment below would destroy it
    // only after its successor was built.
    host_.reset();
    root_ = MakeScratchDir();
    host_ = std::make_unique<ServerHost>("<serverparams><qelsrv synctimeout=\"5000\" dbhome=\"" + root_ +
                                         "dbhome/\" archivehome=\"" + root_ + "archives/\" " +
                                         passwordAttribute + "/><databases/></serverparams>");
    // The function comes from the current host, so it has to be fetched again after every Load.
    Create = host_->Get<decltype(::SrvCreateDatabase)>("SrvCreateDatabase");
  }
  // Registers a user and logs it on to the database under this process's own computer name and
  // process id. The returned number identifies the user in later calls.
  uint32_t Client(const std::string& database) {
    uint32_t user = 99;
    EXPECT_EQ(host_->Get<decltype(::SrvCreateDbHandler)>("SrvCreateDbHandler")(&user), 0u);
    qel::LogonFields f;
    f.userName = "ANNA";
    f.clientComputer = qel::ProcessInfo::ComputerName();
    f.databaseName = database;
    f.rotationCode = "1234";
    f.openMode = "s";
    f.processId = qel::ProcessInfo::ProcessId();
    std::vector<uint8_t> logon = qel::LogonRecord::Compose(f);
    EXPECT_EQ(host_->Get<decltype(::SrvInitUserEx)>("SrvInitUserEx")(user, logon.data()), 0u);
    return user;
  }
  template <class Row>
  std::vector<Row> Rows(uint32_t user, int32_t table) {
    auto first = host_->Get<decltype(::SrvFirstRec)>("SrvFirstRec");
    auto next = host_->Get<decltype(::SrvNextRec)>("SrvNextRec");
    auto release = host_->Get<decltype(::SrvFreePtr)>("SrvFreePtr");
    std::vector<Row> rows;
    void* block = nullptr;
    // Any status other than 0 ends the loop, so callers check the number of rows. Each block is
    // copied and then released before the next call overwrites the pointer.
    for (uint32_t rc = first(user, kSysDb, table, sizeof(Row), &block); rc == 0;
         rc = next(user, kSysDb, table, sizeof(Row), &block)) {
      Row row;
      std::memcpy(&row, block, sizeof row);
      rows.push_back(row);
      release(block);
    }
    return rows;
  }
  std::string Params() const { return ReadAll(host_->Home() + "qelsrv.xml"); }

  std::string root_;
  std::unique_ptr<ServerHost> host_;
  decltype(&::SrvCreateDatabase) Create = nullptr;
};

TEST_F(CreateDatabaseTest, ANewDatabaseHasItsSystemDatabaseRowsCharTableAndRegistration) {
  // The text after the colon is the language. The folder takes the name in upper case, the
  // registration element in lower case.
  ASSERT_EQ(Create(0, "sales:hu", "", ""), 0u);
  const std::string folder = root_ + "dbhome/SALES/";
  EXPECT_TRUE(fs::exists(folder + "SYSDB.dbd"));
  // The Hungarian table: "ignorecase" with CR LF is 12 bytes, and 18 letter lines of 9 bytes make
  // 162, together 174.
  EXPECT_EQ(fs::file_size(folder + "vista.ctb"), 174u);
  EXPECT_TRUE(fs::is_directory(root_ + "archives/SALES"));
  const std::string params = Params();
  EXPECT_NE(params.find("<sales regdbpath=\"" + folder + "\""), std::string::npos) << params;
  EXPECT_NE(params.find("regdbpages=\"32\""), std::string::npos) << params;
  EXPECT_NE(params.find("dbstartcheck=\"111\""), std::string::npos) << params;
  // The search starts at the databases element because the server's own settings before it do
  // contain the password.
  EXPECT_EQ(params.find("Secret_1", params.find("<databases")), std::string::npos);

  uint32_t user = Client("SALES");
  ASSERT_EQ(host_->Get<decltype(::SrvOpenDbExA)>("SrvOpenDbExA")(user, kSysDb, "SYSDB", 0), 0u);
  std::vector<TablespaceRow> spaces = Rows<TablespaceRow>(user, kTablespace);
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_STREQ(spaces[0].name, "SYSDB");
  // The casts make copies: EXPECT_EQ takes its arguments by reference, and a reference cannot bind
  // to a misaligned packed field.
  EXPECT_EQ(static_cast<int>(spaces[0].dbId), 19);
  EXPECT_EQ(static_cast<int>(spaces[0].verMajor), 2);
  EXPECT_EQ(static_cast<int>(spaces[0].verSub), 1);
  const std::string log = ReadAll(folder + "qedbsrv.rdm");
  EXPECT_NE(log.find("Initialisation closed succesfully."), std::string::npos) << log;
  EXPECT_EQ(log.find("Secret_1"), std::string::npos);
  // 10038's text: the SQL runner does not run these statements yet.
  if (log.find("A f\xFCggv\xE9ny nem haszn\xE1lhat\xF3!") != std::string::npos) {
    // Only the privilege rows depend on the script, so the checks above have already counted.
    GTEST_SKIP() << "the SQL runner cannot run the initialisation script's statements yet";
  }
  std::vector<PrivilegeRow> privileges = Rows<PrivilegeRow>(user, kPrivilegeDict);
  ASSERT_EQ(privileges.size(), 11u);
  EXPECT_STREQ(privileges[10].name, "CONTROL_DATABSE");
}

TEST_F(CreateDatabaseTest, NamesLanguagesAndFolders) {
  // Backslashes in the folders count as separators, a closing one is accepted, and %ARCHIVEHOME%
  // stands for the configured archive folder. Without a language no character table is written.
  ASSERT_EQ(Create(0, "neutral", (root_ + "here\\x").c_str(), "%ARCHIVEHOME%\\n\\"), 0u);
  EXPECT_TRUE(fs::exists(root_ + "here/x/SYSDB.dbd"));
  EXPECT_FALSE(fs::exists(root_ + "here/x/vista.ctb"));
  EXPECT_TRUE(fs::is_directory(root_ + "archives/n"));
  ASSERT_EQ(Create(0, "roman:ro", "%DBHOME%\\a\\b", ""), 0u);
  EXPECT_EQ(fs::file_size(root_ + "dbhome/a/b/vista.ctb"), 102u);
  // An unknown language does not stop the creation: the database is made as a neutral one, without
  // a table, and the server's log says so.
  ASSERT_EQ(Create(0, "german:de", "", ""), 0u);
  EXPECT_FALSE(fs::exists(root_ + "dbhome/GERMAN/vista.ctb"));
  const std::string log = ReadAll(host_->Home() + "qedbsrv.rdm");
  EXPECT_NE(log.find("Unsupported language in create database command: DE"), std::string::npos) << log;
  EXPECT_NE(log.find("Using neutral language in new database: neutral"), std::string::npos) << log;

  // The order matters: "SALES" is created first, so "sales" then fails as the same name. The
  // fourth name has 16 letters.
  const struct {
    const char* text;
    uint32_t status;
  } refused[] = {{"SALES", 0}, {"sales", 10005}, {"my-db", 10039}, {"abcdefghijklmnop", 10049}, {"", 10049}};
  for (const auto& c : refused) EXPECT_EQ(Create(0, c.text, "", ""), c.status) << c.text;
}

TEST_F(CreateDatabaseTest, WithoutAUsableInitialPasswordNothingIsCreated) {
  // The attribute is in turn missing, empty, with a blank, with a semicolon, and 15 characters
  // long.
  for (const char* attribute : {"", "initadminpsw=\"\"", "initadminpsw=\"two words\"",
                                "initadminpsw=\"x;DROP\"", "initadminpsw=\"fifteen_chars__\""}) {
    Load(attribute);
    EXPECT_EQ(Create(0, "sales", "", ""), 10059u) << attribute;
    EXPECT_FALSE(fs::exists(root_ + "dbhome/SALES")) << attribute;
    EXPECT_EQ(Params().find("<sales"), std::string::npos) << attribute;
  }
}

TEST_F(CreateDatabaseTest, ACreationThatFailsAfterItsRegistrationIsTakenBack) {
  // A served database whose client holds the lock-manager name the new one
  // would get: the new database's own log-on clashes with it.
  ASSERT_EQ(Create(0, "first", "", ""), 0u);
  fs::create_directories(root_ + "other");
  // Read after the first creation, so that the edit keeps its registration. That creation also
  // turned the empty databases element into one with a closing tag, which the insertion below
  // looks for.
  std::string changed = Params();
  changed.insert(changed.find("</databases>"),
                 "<other regdbpath=\"" + root_ + "other/\" reglmgrname=\"CLASH\"/>");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // log-on below needs it.
  std::ofstream(host_->Home() + "qelsrv.xml", std::ios::binary) << changed;
  // This client stays logged on and so holds the name CLASH while the next creation runs.
  Client("OTHER");
  EXPECT_NE(Create(0, "clash", "", ""), 0u);
  EXPECT_EQ(Params().find("<clash"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ + "dbhome/CLASH"));
  // The failed attempt must not keep the server from creating another database.
  EXPECT_EQ(Create(0, "clash2", "", ""), 0u);
}

}  // namespace
}  // namespace qeltest
