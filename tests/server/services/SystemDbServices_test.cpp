// The services that a service session reads from SYSDB, run in-process on a
// real SYSDB made from the embedded dictionary: file blobs (paths, refused
// names, reads and writes), the database user list and the grants module.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QelCliStl/tables/DbDescMap.h"
#include "QelCliStl/tables/DictionaryBuilder.h"
#include "QelCliStl/tables/RdmTable.h"
#include "QelCliStl/tables/ServerFunctionTable.h"
#include "QelUtils/DigitKeyScrambler.h"
#include "dictionary/DbDescError.h"
#include "server/core/ServerLog.h"
#include "server/services/DclModule.h"
#include "server/services/FileBlobHandler.h"
#include "server/services/ServiceSession.h"
#include "support/InProcessServer.h"
#include "support/LibraryHost.h"

namespace qeltest {
namespace {

// Used both to write DBUSER rows and to build the values expected back, since names and passwords
// are held in their stored form.
std::string Scrambled(std::string text) {
  qel::DigitKeyScrambler().Scramble(static_cast<uint32_t>(text.size()),
                                    reinterpret_cast<uint8_t*>(text.data()));
  return text;
}

// Tests write their rows through writer_, a connection of the fixture's own under user_, and only
// then load the handler or module under test from the same SYSDB.
class SystemDbServices : public InProcessServer {
 protected:
  void SetUp() override {
    InProcessServer::SetUp();
    // The dictionary has to be in the folder before OpenSystemDb can open the database from it.
    WriteSystemDictionary(folder_);
    OpenSystemDb();
  }

  // Kept apart from SetUp so that a test can put another dictionary in place and open again. A
  // failed ASSERT here ends only this helper, not the test that called it.
  void OpenSystemDb() {
    writer_ = std::make_unique<DbDescMap>();
    writer_->SetHandle(user_);
    ASSERT_TRUE(writer_->OpenDb("SYSDB", kSystemDb, 0, false));
  }
  // The database was opened as "SYSDB" and is looked up as "sysdb", so this relies on the lookup
  // ignoring letter case.
  RdmTable Table(const char* name) { return RdmTable(&writer_->GetDescRef("sysdb"), name); }

  void AddBlobFile(int32_t id, const char* alias, const char* file) {
    RdmTable blobs = Table("FILEBLOBS");
    blobs.ClearRecord();
    blobs.FieldByName("FB_ID").SetLong(id);
    blobs.FieldByName("FB_ALIAS").SetString(alias);
    blobs.FieldByName("FB_FILENAME").SetString(file);
    blobs.NewRec();
  }
  // Takes type before enabled, the reverse of SysDbRows::User. Both are char, so swapped arguments
  // still compile.
  void AddUser(int32_t id, const std::string& name, const std::string& password, char type, char enabled) {
    RdmTable users = Table("DBUSER");
    users.ClearRecord();
    users.FieldByName("USERID").SetLong(id);
    users.FieldByName("NAME").SetString(Scrambled(name).c_str());
    users.FieldByName("PSW").SetString(Scrambled(password).c_str());
    users.FieldByName("TYPE").SetRaw(&type);
    users.FieldByName("ENABLED").SetRaw(&enabled);
    users.NewRec();
  }
  // A role is itself a row of DBUSER: the role argument is the USERID of a row such as DBA or
  // RESOURCE.
  void AddLink(int32_t user, int32_t role) {
    RdmTable links = Table("USERLINK");
    links.ClearRecord();
    links.FieldByName("USERID").SetLong(user);
    links.FieldByName("ROLEID").SetLong(role);
    links.NewRec();
  }
  std::string Log() const { return ServerHost::ReadFile(folder_ + "qedbsrv.rdm"); }
  // Counts the slots that exist and are not free. A test compares the number before and after a
  // step to see whether a connection was left behind.
  uint32_t SlotsTaken() const {
    uint32_t taken = 0;
    for (uint32_t i = 0; i < qel::UserTable::kSlotCount; ++i) {
      const qel::UserSlot* slot = qel::Server::Get()->Users().Find(i);
      if (slot != nullptr && slot->state != qel::SlotState::kFree) ++taken;
    }
    return taken;
  }

  std::unique_ptr<DbDescMap> writer_;
};

TEST_F(SystemDbServices, BlobFilesArePickedByKindVariantAndId) {
  AddBlobFile(2, "Scans", "scans\\second.dat");
  AddBlobFile(7, "Plain", "plain.dat");
  qel::FileBlobHandler blobs;
  ASSERT_EQ(blobs.Load(user_), 0u);
  const auto& names = qel::FileBlobHandler::BuiltInNames();
  ASSERT_EQ(names.size(), 10u);
  struct Case {
    uint32_t kind;
    uint8_t variant;
    std::string path;  // empty: refused
  };
  // Variants 0 and 1 pick a built-in name by kind, and kinds 1 and 7 have none. With the variants
  // 2 and 9 the kind is taken as an FB_ID: 2/2 finds row 2 and 7/9 finds row 7, while 3/2 is
  // refused because no row 3 was added. The backslash of row 2 comes back as a slash.
  const Case cases[] = {
      {0, 1, names[0]},    {0, 0, names[1]}, {1, 1, ""},       {1, 0, ""},       {2, 1, names[8]},
      {2, 0, names[8]},    {3, 1, names[2]}, {3, 0, names[3]}, {4, 1, names[6]}, {4, 0, names[7]},
      {5, 1, names[4]},    {5, 0, names[5]}, {6, 0, names[9]}, {7, 1, ""},       {2, 2, "scans/second.dat"},
      {7, 9, "plain.dat"}, {3, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.variant));
    if (c.path.empty()) {
      EXPECT_THROW(blobs.FilePath(c.kind, c.variant), DbDescError);
      // Starts as a non-null pointer, so the null check below proves that a refused Read clears
      // it.
      void* out = &blobs;
      EXPECT_EQ(blobs.Read(&out, 4, 0, c.kind, c.variant), 2001u);
      EXPECT_EQ(out, nullptr);
    } else {
      EXPECT_EQ(blobs.FilePath(c.kind, c.variant), folder_ + c.path);
    }
  }
  // A registered file that was missing is made at once.
  EXPECT_TRUE(std::filesystem::exists(folder_ + "scans/second.dat"));
  EXPECT_NE(Log().find("Blob file " + folder_ + "plain.dat not found, created."), std::string::npos);
  std::string size;
  // The alias was stored as "Scans", so it is matched without regard to letter case. The size
  // comes back as text, and an unknown alias gives 10002.
  EXPECT_EQ(blobs.GetFileSize("SCANS", size), 0u);
  EXPECT_EQ(size, "0");
  EXPECT_EQ(blobs.GetFileSize("nothing", size), 10002u);
}

TEST_F(SystemDbServices, BlobNamesThatLeaveTheFolderAreRefused) {
  AddBlobFile(1, "Up", "..\\outside.dat");
  // Goes one folder down and two up, so it ends above the folder although it starts inside it.
  AddBlobFile(2, "Deep", "sub/../../outside.dat");
  AddBlobFile(3, "Root", "/tmp/outside.dat");
  AddBlobFile(4, "Fine", "sub/inside.dat");
  qel::FileBlobHandler blobs;
  // Refused rows do not make Load fail: each is logged and left out, and the good row is still
  // listed.
  ASSERT_EQ(blobs.Load(user_), 0u);
  std::vector<std::string> files;
  blobs.ListFiles(files);
  EXPECT_EQ(files, std::vector<std::string>{folder_ + "sub/inside.dat"});
  const std::string log = Log();
  for (const char* name : {"..\\outside.dat", "sub/../../outside.dat", "/tmp/outside.dat"}) {
    EXPECT_NE(log.find(std::string("Blob file name refused: ") + name), std::string::npos) << name;
  }
  // The folder path ends in a slash, so the first parent_path only strips that slash and the
  // second one goes up: "/t/db/" gives "/t/db" and then "/t". That is where "..\\outside.dat"
  // would have landed.
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::path(folder_).parent_path().parent_path() / "outside.dat"));
}

TEST_F(SystemDbServices, BlobsComeBackFromAnyPositionAndSurviveAReopen) {
  AddBlobFile(5, "Docs", "docs.dat");
  qel::CurrentTrace().user = user_;  // the caller whose code scrambles
  // Both start at 99, so the positions 0 and 10 checked below must have been set by Write.
  uint32_t firstAt = 99, secondAt = 99;
  {
    // This handler lives only in the inner block. The reads below go through a second one, so they
    // depend on what reached the file and not on what the first one held.
    qel::FileBlobHandler blobs;
    ASSERT_EQ(blobs.Load(user_), 0u);
    std::string first = "0123456789", second = "abcdefghij";
    ASSERT_EQ(blobs.Write(10, reinterpret_cast<uint8_t*>(first.data()), &firstAt, 5, 2), 0u);
    EXPECT_NE(first, "0123456789") << "the caller's buffer comes back scrambled";
    // Appended after the first blob: ten bytes are already there, so it starts at position 10.
    ASSERT_EQ(blobs.Write(10, reinterpret_cast<uint8_t*>(second.data()), &secondAt, 5, 2), 0u);
  }
  EXPECT_EQ(firstAt, 0u);
  EXPECT_EQ(secondAt, 10u);
  qel::FileBlobHandler blobs;
  ASSERT_EQ(blobs.Load(user_), 0u);
  struct Case {
    uint32_t length, position;
    uint32_t status;
    std::string bytes;
  };
  // A read of length 0 succeeds. The last case is refused because its end does not fit in 32 bits:
  // 0xFFFFFFFE + 4 would wrap to 2.
  const Case cases[] = {
      {10, 10, 0, "abcdefghij"},
      {5, 0, 0, "01234"},
      // Past the end: the missing bytes read as zero.
      {12, 10, 0, std::string("abcdefghij") + '\0' + '\0'},
      {0, 0, 0, ""},
      {4, 0xFFFFFFFE, 10011, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + "@" + std::to_string(c.position));
    void* out = nullptr;
    ASSERT_EQ(blobs.Read(&out, c.length, c.position, 5, 2), c.status);
    if (c.status != 0) {
      EXPECT_EQ(out, nullptr);
      // A refused read hands out no buffer, so there is nothing to compare or release.
      continue;
    }
    // The bytes are copied out first, because the buffer belongs to the server's allocator and is
    // given back on the next line.
    std::string bytes(static_cast<const char*>(out), c.length);
    SrvFreePtr(out);
    // Unscrambled from the blob's first byte, with the key of the reader;
    // the zeros past the end unscramble to what the key makes of them.
    EXPECT_EQ(bytes.substr(0, std::min<size_t>(10, c.length)),
              c.bytes.substr(0, std::min<size_t>(10, c.length)));
  }
  std::string size;
  EXPECT_EQ(blobs.GetFileSize("docs", size), 0u);
  // Two blobs of ten bytes. The read past the end did not make the file longer.
  EXPECT_EQ(size, "20");
}

TEST_F(SystemDbServices, UsersRolesAndPrivilegesAreLoaded) {
  AddUser(1, "DBA", "", 1, 1);
  AddUser(2, "RESOURCE", "", 1, 1);
  AddUser(10, "anna", "secret", 0, 1);
  // Enabled is 2 here to show that a non-zero value other than 1 does not count as enabled.
  AddUser(11, "bela", "pw", 0, 2);
  AddLink(10, 1);
  AddLink(11, 2);
  AddLink(10, 2);
  RdmTable privileges = Table("SYSPRIVILEGDICT");
  privileges.ClearRecord();
  privileges.FieldByName("SPID").SetLong(3);
  // Stored in lower case, while both privilege maps below hold it in upper case.
  privileges.FieldByName("SPNAME").SetString("select");
  privileges.NewRec();

  qel::DclModule grants;
  DbDesc systemDb = writer_->GetDesc("SYSDB");
  grants.Load(systemDb);
  const auto& users = grants.Users().Users();
  ASSERT_EQ(users.size(), 4u);
  EXPECT_EQ(users.at(10).name, Scrambled("anna")) << "held as stored";
  EXPECT_EQ(users.at(10).password, Scrambled("secret"));
  EXPECT_TRUE(users.at(10).enabled);
  EXPECT_FALSE(users.at(11).enabled) << "only 1 means enabled";
  EXPECT_EQ(users.at(1).type, 1);
  EXPECT_EQ(grants.DbaMembers(), (std::set<int32_t>{10}));
  // The links give 10 both roles and 11 only RESOURCE. User 11 is listed although it is not
  // enabled, so membership does not depend on that flag.
  EXPECT_EQ(grants.ResourceMembers(), (std::set<int32_t>{10, 11}));
  EXPECT_EQ(grants.PrivilegeIds().at("SELECT"), 3);
  EXPECT_EQ(grants.PrivilegeNames().at(3), "SELECT");
  // Recorded, not enforced.
  EXPECT_TRUE(grants.CheckRights(11, 1, 0, kSystemDb, 10005));
}

TEST_F(SystemDbServices, ASystemDbWithoutPrivilegeNamesStillLoadsItsUsers) {
  // A SYSDB of an older layout: no SYSPRIVILEGDICT.
  SrvCloseDb(user_, kSystemDb);
  // The database is closed and the old descriptor dropped before WriteDbd puts the new dictionary
  // in place, so that OpenSystemDb starts from the new layout.
  writer_.reset();
  DictionaryBuilder old("SYSDB");
  old.Record("TABLESPACE").Field("NAME", "c33", KeyUnique).Field("DBID", "s");
  old.Record("DBUSER")
      .Field("USERID", "l", KeyUnique)
      .Field("NAME", "c15", KeyUnique)
      .Field("PSW", "c15")
      .Field("TYPE", "c")
      .Field("ENABLED", "c");
  old.Record("USERLINK")
      .Field("USERID", "l", KeyDuplicates)
      .Field("ROLEID", "l", KeyDuplicates)
      .Field("GRANTOPTION", "s");
  ASSERT_EQ(old.WriteDbd(folder_), 0);
  OpenSystemDb();
  AddUser(1, "DBA", "", 1, 1);
  AddUser(10, "anna", "secret", 0, 1);
  AddLink(10, 1);

  // Remembers the length of the log, so that only the text added by Load is searched below.
  const size_t before = Log().size();
  qel::DclModule grants;
  DbDesc systemDb = writer_->GetDesc("SYSDB");
  grants.Load(systemDb);
  EXPECT_EQ(grants.Users().Users().size(), 2u);
  EXPECT_EQ(grants.DbaMembers(), (std::set<int32_t>{10}));
  EXPECT_TRUE(grants.PrivilegeIds().empty());
  const std::string added = Log().substr(before);
  EXPECT_NE(added.find("SYSPRIVILEGDICT"), std::string::npos) << added;
}

TEST_F(SystemDbServices, AServiceSessionWithoutAServerFunctionItNeedsRefusesToStart) {
  using Drop = void (*)();
  struct Case {
    const char* missing;
    Drop drop;
  };
  // The first case drops nothing and shows that the session starts with a full table. Each other
  // case clears one entry. The lambdas capture nothing, which lets them convert to the plain
  // function pointer Drop.
  const Case cases[] = {
      {"nothing", nullptr},
      {"pfCreateDbHandler", [] { qel::ServerFunctionTable.pfCreateDbHandler = nullptr; }},
      {"pfInitUserEx", [] { qel::ServerFunctionTable.pfInitUserEx = nullptr; }},
      {"pfOpenDbExA", [] { qel::ServerFunctionTable.pfOpenDbExA = nullptr; }},
  };
  // The stream is a temporary that closes at the end of the statement, so the settings are on disk
  // before Init is called.
  std::ofstream(folder_ + "qelsrv.xml") << RoadParams(folder_);
  const qel::Server& server = *qel::Server::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    // Binding again restores the entry that the previous case cleared, so only one function is
    // missing at a time.
    qel::ServerFunctionTable.Bind(&QelGetExportTable);
    if (c.drop != nullptr) c.drop();
    const uint32_t taken = SlotsTaken();
    const size_t before = Log().size();
    qel::ServiceSession session;
    const uint32_t status = session.Init(0, "ROAD", folder_, server.ProcessId(), server.ComputerName(), 0);
    // Close is called after a failed Init too, and the slot count has to be back where it was in
    // both outcomes.
    session.Close();
    // Nothing of the internal connection is left behind.
    EXPECT_EQ(SlotsTaken(), taken);
    const std::string added = Log().substr(before);
    if (c.drop == nullptr) {
      EXPECT_EQ(status, 0u);
      EXPECT_EQ(added.find("Cannot create service session"), std::string::npos) << added;
    } else {
      EXPECT_EQ(status, qel::kStatusNotSupported);
      EXPECT_EQ(session.StartStatus(), qel::kStatusNotSupported);
      EXPECT_NE(added.find("Cannot create service session on ROAD (10038 - "), std::string::npos) << added;
    }
  }
  // The table is shared by the whole process and the last case leaves it with a null entry, which
  // later tests would meet. The loop uses EXPECT and no ASSERT, so a failed check does not skip
  // this line.
  qel::ServerFunctionTable.Bind(&QelGetExportTable);
}

}  // namespace
}  // namespace qeltest
