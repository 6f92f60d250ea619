// Creating a database through the loaded library: its folders, its system
// database with the initial rows, its character table and its registration.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>

#include "AdminHost.h"
#include "QelUtils/DigitKeyScrambler.h"
#include "platform/ProcessInfo.h"
#include "server/core/LogonRecord.h"
#include "support/RoadHost.h"
#include "support/ServerHost.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

// Creates databases through the functions the server library exports and checks the result in the
// folders, in qelsrv.xml, in the logs and in the rows of the new system database. Load builds a
// host over a fresh scratch folder and fetches Create from it, so it runs before anything else. To
// see rows, a test logs on with Client, opens the system database with SrvOpenDbExA and then calls
// Rows with a table number and the matching packed struct.
constexpr int32_t kSysDb = 19;
constexpr int32_t kTablespace = 10000, kSequences = 10003, kUsers = 10005, kUserLinks = 10006,
                  kPrivilegeDict = 10007, kPrivileges = 10008;

#pragma pack(push, 1)
// Packing makes this 37 bytes; normal alignment would pad it to 40.
struct PrivilegeRow {
  int32_t spid;
  char name[33];
};
// The 31-byte name puts the integers at odd offsets, which holds only while the struct stays
// packed.
struct SequenceRow {
  char name[31];
  int32_t min, max, next, step, cache;
  int16_t cycle;
};
// Fields of 15 bytes hold 14 characters and a NUL, which fits the refusal of a 15-character
// initial password further down.
struct UserRow {
  int32_t id;
  char name[15];
  char password[15];
  char type, enabled;
};
struct LinkRow {
  int32_t userId, roleId;
  int16_t grantOption;
};
struct GrantRow {
  int32_t userId, spid;
  char object[67];
  int16_t grantOption;
};
#pragma pack(pop)

// DBUSER keeps names and passwords scrambled with the built-in key.
std::string Unscrambled(const char* stored) {
  // Copies up to the first NUL; the text is then unscrambled in place and keeps its length.
  std::string text = stored;
  qel::DigitKeyScrambler().Unscramble(static_cast<uint32_t>(text.size()),
                                      reinterpret_cast<uint8_t*>(text.data()));
  return text;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CreateDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { Load("initadminpsw=\"Secret_1\""); }
  void Load(const std::string& passwordAttribute) {
    // The old host is destroyed before the next one is built, so two never exist at once.
    host_.reset();
    root_ = MakeScratchDir();
    host_ = std::make_unique<ServerHost>("<serverparams><qelsrv synctimeout=\"5000\" dbhome=\"" + root_ +
                                         "dbhome/\" archivehome=\"" + root_ + "archives/\" " +
                                         passwordAttribute + "/><databases/></serverparams>");
    // Fetched anew for every host, because the previous pointer came from a host that is gone.
    Create = host_->Get<decltype(::SrvCreateDatabase)>("SrvCreateDatabase");
  }
  // Uses EXPECT because the ASSERT macros need a function that returns void, and this one returns
  // the user.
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
    return ReadRows<Row>(*host_, user, kSysDb, table);
  }
  std::string Params() const { return ReadAll(host_->Home() + "qelsrv.xml"); }

  std::string root_;
  std::unique_ptr<ServerHost> host_;
  decltype(&::SrvCreateDatabase) Create = nullptr;
};

TEST_F(CreateDatabaseTest, ANewDatabaseHasItsSystemDatabaseRowsCharTableAndRegistration) {
  // The part after the colon selects the language. The name becomes SALES for the folders and
  // stays lower case as the element name, and empty paths mean the defaults below dbhome and
  // archivehome.
  ASSERT_EQ(Create(0, "sales:hu", "", ""), 0u);
  const std::string folder = root_ + "dbhome/SALES/";
  EXPECT_TRUE(fs::exists(folder + "SYSDB.dbd"));
  EXPECT_EQ(fs::file_size(folder + "vista.ctb"), 174u);
  EXPECT_TRUE(fs::is_directory(root_ + "archives/SALES"));
  const std::string params = Params();
  EXPECT_NE(params.find("<sales regdbpath=\"" + folder + "\""), std::string::npos) << params;
  // Every attribute in the order written. The start markers, registered as
  // "111", are those of the first start of its service session since.
  std::smatch element;
  ASSERT_TRUE(std::regex_search(
      params, element,
      std::regex("<sales regdbpath=\"" + folder +
                 "\" reglmgrname=\"SALES\" regcompdatafname=\"\" archivepath=\"" + root_ +
                 "archives/SALES/\" regdbpages=\"32\" regowlpages=\"32\" dbstart=\"([0-9]+)\" "
                 "dbstartcheck=\"([0-9]{21})\"/>")))
      << params;
  std::string startDigits;
  // The start time's ten digits stand at the even positions 0 to 18 of dbstartcheck, with other
  // digits between them. A dbstart of 1700000000 would thus begin "1?7?0?". Both sides are
  // compared as numbers, so leading zeros do not matter.
  for (size_t at = 0; at < 20; at += 2) startDigits += element[2].str()[at];
  EXPECT_EQ(std::stoul(startDigits), std::stoul(element[1].str()));
  EXPECT_EQ(element[2].str().back(), '1');
  EXPECT_EQ(host_->ServerLog().find("unexpected system stop"), std::string::npos);
  // The search starts at the databases element, because the server's own element before it holds
  // the password as configured.
  EXPECT_EQ(params.find("Secret_1", params.find("<databases")), std::string::npos);

  uint32_t user = Client("SALES");
  ASSERT_EQ(host_->Get<decltype(::SrvOpenDbExA)>("SrvOpenDbExA")(user, kSysDb, "SYSDB", 0), 0u);
  std::vector<TablespaceRow> spaces = Rows<TablespaceRow>(user, kTablespace);
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_STREQ(spaces[0].name, "SYSDB");
  EXPECT_EQ(static_cast<int>(spaces[0].dbId), 19);
  EXPECT_EQ(static_cast<int>(spaces[0].verMajor), 2);
  EXPECT_EQ(static_cast<int>(spaces[0].verSub), 1);
  const std::string log = ReadAll(folder + "qedbsrv.rdm");
  EXPECT_NE(log.find("Initialisation closed succesfully."), std::string::npos) << log;
  EXPECT_EQ(log.find("Secret_1"), std::string::npos);
  // The password is stored in upper case, so the log is searched for both spellings.
  EXPECT_EQ(log.find("SECRET_1"), std::string::npos);
  // Every statement of the script worked: no failure text among its lines.
  EXPECT_EQ(log.find("Error in the row"), std::string::npos) << log;

  std::vector<PrivilegeRow> privileges = Rows<PrivilegeRow>(user, kPrivilegeDict);
  ASSERT_EQ(privileges.size(), 11u);
  // The braces make a copy, since EXPECT_EQ takes references and a packed field may not be aligned
  // for one.
  EXPECT_EQ(int32_t{privileges[0].spid}, 1);
  EXPECT_STREQ(privileges[0].name, "REGISTER_DATABASE");
  EXPECT_EQ(int32_t{privileges[10].spid}, 11);
  EXPECT_STREQ(privileges[10].name, "CONTROL_DATABSE");
  std::map<std::string, int32_t> caches;
  for (const SequenceRow& row : Rows<SequenceRow>(user, kSequences)) caches[row.name] = row.cache;
  EXPECT_EQ(caches.size(), 3u);
  EXPECT_EQ(caches["SYSDB_EVENT"], 20);
  EXPECT_NE(caches["SYSDB_DBUSER"], 20);
  EXPECT_NE(caches["SYSDB_FILEBLOBS"], 20);

  // SUPERVISOR, DBA and RESOURCE, names and the password stored scrambled.
  std::map<std::string, UserRow> users;
  for (const UserRow& row : Rows<UserRow>(user, kUsers)) users[Unscrambled(row.name)] = row;
  // The size is asserted before the lookups, because operator[] would add an empty row for a
  // missing name.
  ASSERT_EQ(users.size(), 3u);
  // Later lookups in a std::map do not invalidate this reference.
  const UserRow& supervisor = users["SUPERVISOR"];
  EXPECT_EQ(int{supervisor.type}, 0);
  EXPECT_EQ(int{supervisor.enabled}, 1);
  EXPECT_STRNE(supervisor.password, "SECRET_1");
  EXPECT_EQ(Unscrambled(supervisor.password), "SECRET_1");
  const int32_t dba = users["DBA"].id, resource = users["RESOURCE"].id, supervisorId = supervisor.id;
  EXPECT_EQ(int{users["DBA"].type}, 1);
  EXPECT_EQ(int{users["RESOURCE"].type}, 1);

  std::vector<LinkRow> links = Rows<LinkRow>(user, kUserLinks);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(int32_t{links[0].userId}, supervisorId);
  EXPECT_EQ(int32_t{links[0].roleId}, dba);
  // A set makes the comparison independent of the order in which the rows are stored.
  std::set<std::tuple<int32_t, int32_t, std::string, int>> granted;
  for (const GrantRow& row : Rows<GrantRow>(user, kPrivileges)) {
    granted.emplace(int32_t{row.userId}, int32_t{row.spid}, std::string(row.object), int{row.grantOption});
  }
  // Object names are empty for both DBA grants, while RESOURCE has privilege 7 on sysdb only.
  // SUPERVISOR has no grant of its own, just the link to DBA.
  EXPECT_EQ(granted, (std::set<std::tuple<int32_t, int32_t, std::string, int>>{
                         {dba, 7, "", 1}, {dba, 1, "", 1}, {resource, 7, "sysdb", 1}}));
}

TEST_F(CreateDatabaseTest, NamesLanguagesAndFolders) {
  // No language is given, so no character table is written. Backslashes separate folders and
  // %ARCHIVEHOME% is replaced, giving archives/n.
  ASSERT_EQ(Create(0, "neutral", (root_ + "here\\x").c_str(), "%ARCHIVEHOME%\\n\\"), 0u);
  EXPECT_TRUE(fs::exists(root_ + "here/x/SYSDB.dbd"));
  EXPECT_FALSE(fs::exists(root_ + "here/x/vista.ctb"));
  EXPECT_TRUE(fs::is_directory(root_ + "archives/n"));
  ASSERT_EQ(Create(0, "roman:ro", "%DBHOME%\\a\\b", ""), 0u);
  EXPECT_EQ(fs::file_size(root_ + "dbhome/a/b/vista.ctb"), 102u);
  // An unsupported language does not stop the creation: it returns 0, leaves out the character
  // table and logs a line.
  ASSERT_EQ(Create(0, "german:de", "", ""), 0u);
  EXPECT_FALSE(fs::exists(root_ + "dbhome/GERMAN/vista.ctb"));
  const std::string log = ReadAll(host_->Home() + "qedbsrv.rdm");
  EXPECT_NE(log.find("Unsupported language in create database command: DE"), std::string::npos) << log;
  EXPECT_NE(log.find("Using neutral language in new database: neutral"), std::string::npos) << log;

  const struct {
    const char* text;
    uint32_t status;
  } refused[] = {{"SALES", 0}, {"sales", 10005}, {"my-db", 10039}, {"abcdefghijklmnop", 10049}, {"", 10049}};
  // The order matters: SALES has to succeed first, so that sales is then refused as the same name
  // in another case.
  for (const auto& c : refused) EXPECT_EQ(Create(0, c.text, "", ""), c.status) << c.text;
}

TEST_F(CreateDatabaseTest, WithoutAUsableInitialPasswordNothingIsCreated) {
  for (const char* attribute : {"", "initadminpsw=\"\"", "initadminpsw=\"two words\"",
                                "initadminpsw=\"x;DROP\"", "initadminpsw=\"fifteen_chars__\""}) {
    // Reloading gives each attribute a new scratch folder, so nothing from the case before can
    // affect the checks.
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
  std::string changed = Params();
  // The closing tag exists only because "first" was registered; the file starts with an empty,
  // self-closed databases element.
  changed.insert(changed.find("</databases>"),
                 "<other regdbpath=\"" + root_ + "other/\" reglmgrname=\"CLASH\"/>");
  std::ofstream(host_->Home() + "qelsrv.xml", std::ios::binary) << changed;
  // This log-on holds the name CLASH, the very name that creating "clash" derives for its own lock
  // manager.
  Client("OTHER");
  EXPECT_NE(Create(0, "clash", "", ""), 0u);
  EXPECT_EQ(Params().find("<clash"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ + "dbhome/CLASH"));
  // A further creation succeeds, so the failed one has not left the server blocked.
  EXPECT_EQ(Create(0, "clash2", "", ""), 0u);
}

}  // namespace
}  // namespace qeltest
