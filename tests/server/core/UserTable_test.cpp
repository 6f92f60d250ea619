/*
 * Exercises the table of user slots and the log-on record whose texts end up in it. A slot moves
 * from free through reserved to filled: Alloc comes first, Reserve picks the slot number, and Fill
 * checks and copies the log-on values or answers an error status. Free empties the slots again
 * and, when internal ones are not kept, drops the table. The fixture hands its tests an allocated
 * table, while tests that loop over cases build one per case, so that slots of one case cannot
 * clash with those of the next.
 */
#include "server/core/UserTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "QelUtils/Unaligned.h"
#include "dictionary/ErrorCodes.h"
#include "server/core/LogonRecord.h"
#include "support/TestPaths.h"

namespace qel {
namespace {

// These values pass Fill's checks as they are, so a test alters just the fields it is about. The
// folder must end in a slash, since the company file is made by appending to it: "/db/main/" gives
// "/db/main/company.dat".
LogonValues Values(const std::string& user, const std::string& folder, const std::string& manager) {
  LogonValues v;
  v.userName = user;
  v.clientComputer = "PC1";
  v.lockManagerName = manager;
  v.alias = "MAIN";
  v.rotationCode = "1234567890";
  v.dbFolder = folder;
  v.companyDataFile = folder + "company.dat";
  v.openMode = "s";
  v.openBlobDb = 7;  // stored as 1
  v.serviceIndex = 10039;
  return v;
}

// GoogleTest builds a new fixture for each test, so slot numbers begin at 0 again. Alloc(0) is a
// valid request and still provides all kSlotCount slots.
class UserTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(table_.Alloc(0), SrvOk); }

  // Reserves the next slot and fills it.
  uint32_t Logon(const LogonValues& values, bool allowSameUid = false) {
    // Reserve writes the slot number here. Logon answers just Fill's status, so a test finds its
    // slots by the order of the log-ons: the first is 0, the second 1.
    uint32_t user = 0;
    EXPECT_EQ(table_.Reserve(user), SrvOk);
    conflict_.clear();
    return table_.Fill(user, "IDBU_" + std::to_string(user), values, allowSameUid, conflict_);
  }

  UserTable table_;
  std::string conflict_;
};

// A refused Alloc must leave no table behind, and Reserve without a table answers the same status
// as on a full one. The limit is inclusive: 32 passes, 33 fails.
TEST_F(UserTableTest, AllocationLimits) {
  UserTable fresh;
  EXPECT_EQ(fresh.Alloc(33), SrvErrTooManyUsers);
  EXPECT_FALSE(fresh.Exists());
  uint32_t user = 0;
  EXPECT_EQ(fresh.Reserve(user), SrvErrTooManyUsers);
  EXPECT_EQ(fresh.Alloc(32), SrvOk);
  EXPECT_EQ(fresh.Reserve(user), SrvOk);
  EXPECT_EQ(fresh.Alloc(3), SrvOk);  // an existing table stays as it is
  // Slot 0 was reserved before the second Alloc; a rebuilt table would have lost that state.
  EXPECT_EQ(fresh.Find(0)->state, SlotState::kReserved);
}

TEST_F(UserTableTest, FillCopiesTheValues) {
  ASSERT_EQ(Logon(Values("ANNA", "/db/main/", "LM1")), SrvOk);
  const UserSlot& slot = *table_.Find(0);
  EXPECT_STREQ(slot.connectionId, "IDBU_0");
  EXPECT_STREQ(slot.userName, "ANNA");
  EXPECT_STREQ(slot.dbFolder, "/db/main/");
  EXPECT_STREQ(slot.companyDataFile, "/db/main/company.dat");
  EXPECT_STREQ(slot.alias, "MAIN");
  EXPECT_EQ(slot.openBlobDb, 1);
  EXPECT_EQ(slot.serviceIndex, 10039u);
  ASSERT_NE(slot.scrambler, nullptr);
  // Ten is the length of the rotation code "1234567890".
  EXPECT_EQ(slot.scrambler->KeyLength(), 10);
  EXPECT_EQ(slot.state, SlotState::kFilled);
  EXPECT_EQ(table_.LogFolder(0), "/db/main/");
  EXPECT_EQ(table_.CheckUserSlot(0), SrvErrNoTask);  // filled, but no engine yet
  EXPECT_EQ(table_.CheckUserSlot(32), SrvErrNoUser);
}

// The cases sit on both sides of a limit: a user name of 15 passes and 16 fails, a folder of 259
// passes and 260 fails. A value that is not set at all gets a status of its own, SrvErrBadPointer.
TEST_F(UserTableTest, TextsMustFitTheirFields) {
  struct Case {
    const char* what;
    void (*change)(LogonValues&);
    uint32_t status;
  };
  const Case cases[] = {
      {"user name of 15", [](LogonValues& v) { v.userName = std::string(15, 'U'); }, SrvOk},
      {"user name of 16", [](LogonValues& v) { v.userName = std::string(16, 'U'); }, SrvErrNameTooLong},
      {"null user name", [](LogonValues& v) { v.userName.reset(); }, SrvErrBadPointer},
      {"computer of 16", [](LogonValues& v) { v.clientComputer = std::string(16, 'C'); }, SrvErrNameTooLong},
      {"rotation code of 16", [](LogonValues& v) { v.rotationCode = std::string(16, '1'); },
       SrvErrNameTooLong},
      {"folder of 259", [](LogonValues& v) { v.dbFolder = std::string(258, 'f') + "/"; }, SrvOk},
      {"folder of 260", [](LogonValues& v) { v.dbFolder = std::string(259, 'f') + "/"; }, SrvErrNameTooLong},
      {"company file of 260", [](LogonValues& v) { v.companyDataFile = std::string(260, 'c'); },
       SrvErrNameTooLong},
      {"open mode of 2", [](LogonValues& v) { v.openMode = "sx"; }, SrvErrNameTooLong},
      {"null open mode", [](LogonValues& v) { v.openMode.reset(); }, SrvErrBadPointer},
      {"null alias", [](LogonValues& v) { v.alias.reset(); }, SrvErrBadPointer},
  };
  for (const Case& c : cases) {
    UserTable table;
    ASSERT_EQ(table.Alloc(0), SrvOk);
    uint32_t user = 0;
    ASSERT_EQ(table.Reserve(user), SrvOk);
    LogonValues values = Values("ANNA", "/db/main/", "LM1");
    // The change comes after Values has derived the company file, so a 259-character folder leaves
    // companyDataFile at "/db/main/company.dat" and the status can be traced to one field.
    c.change(values);
    std::string conflict;
    EXPECT_EQ(table.Fill(user, "IDBU_0", values, false, conflict), c.status) << c.what;
  }
}

// An empty alias takes the start of the folder: a slash, 40 letters and a slash are 42 characters,
// of which the first 31 stay. An alias that is given but too long is cut as well, not refused like
// the other texts.
TEST_F(UserTableTest, AliasDefaultsToTheFolderCutToFit) {
  LogonValues values = Values("ANNA", "/" + std::string(40, 'd') + "/", "LM1");
  values.alias = "";
  ASSERT_EQ(Logon(values), SrvOk);
  EXPECT_EQ(std::string(table_.Find(0)->alias), values.dbFolder->substr(0, 31));
  // Folder and manager both change, because changing one without the other would be refused as a
  // conflict with slot 0.
  values = Values("BELA", "/db/other/", "LM2");
  values.alias = std::string(40, 'A');
  ASSERT_EQ(Logon(values), SrvOk);
  EXPECT_EQ(std::string(table_.Find(1)->alias), std::string(31, 'A'));
}

// A name of 32 characters does not fit the slot, so Fill takes the name from qel.ini in the
// database folder instead. A missing file is no error and gives an empty name. The name from the
// file has to fit too: 31 characters pass, 32 fail.
TEST_F(UserTableTest, LongLockManagerNameComesFromQelIni) {
  std::string folder = qeltest::MakeScratchDir();
  std::string longName(32, 'L');
  struct Case {
    const char* ini;  // null: no file
    uint32_t status;
    const char* name;
  };
  const Case cases[] = {{"LMFROMINI", SrvOk, "LMFROMINI"},
                        {nullptr, SrvOk, ""},
                        {"0123456789012345678901234567890", SrvOk, "0123456789012345678901234567890"},
                        {"01234567890123456789012345678901", SrvErrNameTooLong, ""}};
  for (const Case& c : cases) {
    // Without this the "no file" case would still find the LMFROMINI file of the case before it.
    std::remove((folder + "qel.ini").c_str());
    // The temporary stream closes at the end of the statement, so the text is written out before
    // Fill looks for it.
    if (c.ini != nullptr) std::ofstream(folder + "qel.ini", std::ios::binary) << c.ini;
    UserTable table;
    ASSERT_EQ(table.Alloc(0), SrvOk);
    uint32_t user = 0;
    ASSERT_EQ(table.Reserve(user), SrvOk);
    std::string conflict;
    EXPECT_EQ(table.Fill(user, "IDBU_0", Values("ANNA", folder, longName), false, conflict), c.status)
        << (c.ini ? c.ini : "no file");
    if (c.status == SrvOk) {
      EXPECT_STREQ(table.Find(0)->lockManagerName, c.name);
    }
  }
}

// Managers, folders and users are compared without regard to case: "lm1" meets "LM1", "/DB/MAIN/"
// meets "/db/main/", "anna" meets "ANNA". The same user name clashes in the same folder but not
// elsewhere, and allowSameUid lifts that clash.
TEST_F(UserTableTest, LogonConflicts) {
  struct Case {
    const char* what;
    LogonValues second;
    bool allowSameUid;
    uint32_t status;
    bool logged;
  };
  const Case cases[] = {
      {"one manager, two folders", Values("BELA", "/db/other/", "lm1"), false, SrvErrTransTableClash, true},
      {"two managers, one folder", Values("BELA", "/DB/MAIN/", "LM2"), false, SrvErrTransTables, true},
      {"same user, same folder", Values("anna", "/db/main/", "LM1"), false, SrvErrUserClash, false},
      {"same user allowed", Values("ANNA", "/db/main/", "LM1"), true, SrvOk, false},
      {"other user, same folder", Values("BELA", "/db/main/", "LM1"), false, SrvOk, false},
      {"elsewhere", Values("ANNA", "/db/other/", "LM2"), false, SrvOk, false},
  };
  for (const Case& c : cases) {
    UserTable table;
    ASSERT_EQ(table.Alloc(0), SrvOk);
    uint32_t a = 0, b = 0;
    std::string conflict;
    ASSERT_EQ(table.Reserve(a), SrvOk);
    ASSERT_EQ(table.Fill(a, "IDBU_0", Values("ANNA", "/db/main/", "LM1"), c.allowSameUid, conflict), SrvOk);
    ASSERT_EQ(table.Reserve(b), SrvOk);
    EXPECT_EQ(table.Fill(b, "IDBU_1", c.second, c.allowSameUid, conflict), c.status) << c.what;
    // Both Fill calls share the string, so an unlogged case also shows that the first log-on wrote
    // nothing to it. A user clash is reported by its status alone.
    EXPECT_EQ(!conflict.empty(), c.logged) << c.what;
    if (c.logged) {
      // The text lists the log-on already in the table in its own spelling, even when the second
      // one came with "lm1" or "/DB/MAIN/".
      EXPECT_NE(conflict.find("\tLM1 a(z) /db/main/\r\n"), std::string::npos) << conflict;
    }
  }
}

// Slots 0 and 1 stay reserved, so the log-ons below land in slots 2 to 5.
TEST_F(UserTableTest, ReservedSlotsTakeNoPartInTheConflictCheck) {
  uint32_t user = 0;
  ASSERT_EQ(table_.Reserve(user), SrvOk);
  ASSERT_EQ(table_.Reserve(user), SrvOk);
  EXPECT_STREQ(table_.Find(0)->userName, UserTable::kReservedName);
  EXPECT_EQ(Logon(Values("ANNA", "/db/main/", "LM1")), SrvOk);
  EXPECT_EQ(Logon(Values("BELA", "/db/main/", "LM1")), SrvOk);
  // A user really named like the reserved marker is a user like any other.
  EXPECT_EQ(Logon(Values("CREATING", "/db/main/", "LM1")), SrvOk);
  // The clash is with slot 4, which is filled; the reserved slots did not stop the same name one
  // line earlier.
  EXPECT_EQ(Logon(Values("CREATING", "/db/main/", "LM1")), SrvErrUserClash);
}

TEST_F(UserTableTest, AllSlotsReservedLeavesEveryoneAsTheyAre) {
  uint32_t user = 0;
  for (uint32_t i = 0; i < UserTable::kSlotCount; ++i) ASSERT_EQ(table_.Reserve(user), SrvOk);
  EXPECT_EQ(table_.Reserve(user), SrvErrTooManyUsers);
  // On a full table the output receives the error status too, so it is no slot number unless
  // Reserve succeeded.
  EXPECT_EQ(user, SrvErrTooManyUsers);
  for (uint32_t i = 0; i < UserTable::kSlotCount; ++i) EXPECT_EQ(table_.Find(i)->state, SlotState::kReserved);
}

// The callback runs once for each slot being closed. The first pass closes ANNA's slot, the second
// the internal one; the slot that is free by then is not reported again, hence 2 and not 3.
TEST_F(UserTableTest, FreeKeepsInternalSlotsOnTheFirstPass) {
  LogonValues internal = Values("SYS_SRV01", "/db/main/", "LM1");
  internal.internal = 1;
  ASSERT_EQ(Logon(internal), SrvOk);
  ASSERT_EQ(Logon(Values("ANNA", "/db/main/", "LM1")), SrvOk);
  int closed = 0;
  table_.Free(true, [&](uint32_t) { ++closed; });
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(table_.Find(0)->state, SlotState::kFilled);
  EXPECT_EQ(table_.Find(1)->state, SlotState::kFree);
  EXPECT_STREQ(table_.Find(1)->userName, "");
  table_.Free(false, [&](uint32_t) { ++closed; });
  EXPECT_EQ(closed, 2);
  EXPECT_FALSE(table_.Exists());
  EXPECT_EQ(table_.LogFolder(0), "");
}

// GetText ends at the terminating zero or at the field's width, whichever comes first, and
// IsTerminated tells the two apart.
TEST(LogonRecord, ReadsFieldsAndBoundsTexts) {
  // The zero fill supplies the terminator behind the four letters of ANNA copied below.
  uint8_t bytes[LogonRecord::kSize] = {};
  StoreUnaligned<uint32_t>(bytes, LogonRecord::kSize);
  StoreUnaligned<uint32_t>(bytes + 243, 77);
  std::memcpy(bytes + LogonRecord::kUserName, "ANNA", 4);
  std::memset(bytes + LogonRecord::kClientComputer, 'C', 32);  // no terminating zero
  bytes[200] = 1;
  LogonRecord record(bytes);
  EXPECT_EQ(record.RecordSize(), 251u);
  EXPECT_EQ(record.DbPages(), 77u);
  EXPECT_EQ(record.OpenBlobDb(), 1);
  EXPECT_EQ(record.GetText(LogonRecord::kUserName), "ANNA");
  EXPECT_TRUE(record.IsTerminated(LogonRecord::kUserName));
  EXPECT_EQ(record.GetText(LogonRecord::kClientComputer), std::string(32, 'C'));
  EXPECT_FALSE(record.IsTerminated(LogonRecord::kClientComputer));
  // An unterminated text is too long for any slot field.
  UserTable table;
  ASSERT_EQ(table.Alloc(0), SrvOk);
  uint32_t user = 0;
  ASSERT_EQ(table.Reserve(user), SrvOk);
  LogonValues values = Values(record.GetText(LogonRecord::kUserName), "/db/", "LM");
  values.clientComputer = record.GetText(LogonRecord::kClientComputer);
  std::string conflict;
  EXPECT_EQ(table.Fill(user, "IDBU_0", values, false, conflict), SrvErrNameTooLong);
}

}  // namespace
}  // namespace qel
