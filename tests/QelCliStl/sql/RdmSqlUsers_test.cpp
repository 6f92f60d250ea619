// The user, role, GRANT and REVOKE statements over the system dictionary,
// served by the in-memory fake server: the rows they write, the calls they
// make, and their failures before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QelCliStl/sql/RdmSqlExec.h"
#include "QelUtils/DigitKeyScrambler.h"
#include "SqlFixture.h"
#include "platform/EmbeddedResource.h"
#include "tests/QelCliStl/tables/FakeServer.h"

namespace {

// Executes user and role statements against a fake server that holds the system dictionary in
// memory, then checks the status, the result text, the stored rows and the recorded server calls.
// Within a test the fake and the database map outlive each Run, so a role made by one call can be
// granted by the next, and row numbers go on counting. SetUp has to load the dictionary image
// first, because both the fake and the map are filled from it.
constexpr int32_t kSystemDb = 19;
// Field numbers follow the table number: 10005 has its fields from 5000 on, 10006 from 6000 on.
constexpr int32_t kUsers = 10005, kLinks = 10006;

// Works in place on its own copy and keeps the length, so the expected values come from the
// scrambler itself and not from a list of bytes.
std::string Scrambled(std::string text) {
  qel::DigitKeyScrambler().Scramble(static_cast<uint32_t>(text.size()),
                                    reinterpret_cast<uint8_t*>(text.data()));
  return text;
}

// The test framework builds a new fixture for each test, so numbering starts afresh and the first
// user or role gets 41.
class RdmSqlUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    const qel::EmbeddedResource* dictionary = qel::FindEmbeddedResource("sysdb.dbd");
    ASSERT_NE(dictionary, nullptr);
    image_.assign(dictionary->data, dictionary->data + dictionary->size);
    fake_.AddDatabase(kSystemDb, image_, "SYSDB", true);
    map_ = SqlDatabases(false);
    // Registered after the assignment above, which replaces the whole map, and under the same
    // number as in the fake, so that the executor's calls reach the fake's tables.
    map_.Register(image_.data(), static_cast<uint32_t>(image_.size()), "SYSDB", kSystemDb);
  }
  // The status and result text of the last statement.
  std::pair<std::string, std::string> Run(const std::string& sql) {
    // One executor serves all statements of the text. A failure does not stop the loop, and only
    // the last statement's outcome is returned, so an earlier failure goes unseen here.
    RdmSqlExec exec(nullptr);
    std::pair<std::string, std::string> out;
    for (const SqlStatement& statement : SqlStatements(sql)) {
      exec.Execute(map_, statement);
      out = {exec.GetStatus(), exec.GetResultText()};
    }
    return out;
  }
  std::string Field(int32_t table, size_t row, int32_t field) {
    const FakeServer::Table& t = fake_.TableOf(kSystemDb, table);
    // A row that does not exist gives a marker text, so the comparison fails instead of reading
    // past the end.
    return row < t.rows.size() ? fake_.FieldText(kSystemDb, table, field, t.rows[row].data()) : "<none>";
  }

  FakeServer fake_;
  std::vector<uint8_t> image_;
  DbDescMap map_;
};

TEST_F(RdmSqlUsers, CreateUserWritesTheScrambledRowAndCommits) {
  const auto [status, text] = Run("CREATE USER anna IDENTIFIED BY secret ACCOUNT LOCK;");
  EXPECT_EQ(status, "CREATE USER:SUCCESS:0");
  EXPECT_EQ(text, "User ANNA created succesfuly!");
  EXPECT_EQ(Field(kUsers, 0, 5000), "41");
  // Name and password are put in upper case before they are scrambled: anna is stored as ANNA.
  EXPECT_EQ(Field(kUsers, 0, 5001), Scrambled("ANNA"));
  EXPECT_EQ(Field(kUsers, 0, 5002), Scrambled("SECRET"));
  EXPECT_EQ(fake_.CallsOf("pfGetNextId"), (std::vector<std::string>{"pfGetNextId sysdb_dbuser"}));
  // The implicit commit before, the table's commit after.
  EXPECT_EQ(fake_.CallsOf("pfEndTransaction"),
            (std::vector<std::string>{"pfEndTransaction 1", "pfEndTransaction 1"}));

  // A failed insert uses its number up.
  fake_.FailNext("pfNewRec", SrvErrDuplicate);
  // The failed role has already drawn 42 and leaves no row, so KEEPERS is the second row but
  // carries 43.
  EXPECT_EQ(Run("CREATE ROLE clerks;").first, "CREATE ROLE:ERROR:10005");
  EXPECT_EQ(Run("CREATE ROLE keepers;").second, "Role KEEPERS created succesfuly!");
  EXPECT_EQ(Field(kUsers, 1, 5000), "43");
  EXPECT_EQ(Field(kUsers, 1, 5002), "");
}

TEST_F(RdmSqlUsers, GrantOfARoleWritesItsLink) {
  // The order fixes the numbers checked below: DBA takes 41 and ANNA 42.
  ASSERT_EQ(Run("CREATE ROLE dba; CREATE USER anna;").second, "User ANNA created succesfuly!");
  const auto [status, text] = Run("GRANT dba TO anna WITH GRANT OPTION;");
  EXPECT_EQ(status, "GRANT:SUCCESS:0");
  EXPECT_EQ(text, "Role(s) granted.");
  EXPECT_EQ(Field(kLinks, 0, 6000), "42");  // ANNA
  EXPECT_EQ(Field(kLinks, 0, 6001), "41");  // DBA
  EXPECT_EQ(Field(kLinks, 0, 6002), "1");
}

// The two long names sit on either side of the length limit: fourteen_chars has 14 characters and
// is refused for its length, while thirteenchars has 13, passes that check and fails because no
// such user exists. The REVOKE names an existing role, but one that was never granted.
TEST_F(RdmSqlUsers, FailuresBeforeAnythingIsWritten) {
  ASSERT_EQ(Run("CREATE ROLE dba;").first, "CREATE ROLE:SUCCESS:0");
  struct Case {
    const char* sql;
    const char* status;
    const char* text;  // found in the result text
  } const cases[] = {
      {"CREATE USER ;", "CREATE USER:ERROR:2018", "Missing User or Role name!"},
      {"CREATE USER b IDENTIFIED x;", "CREATE USER:ERROR:2032", "Cannot create user: b\r\n"},
      {"CREATE USER b ACCOUNT;", "CREATE USER:ERROR:2018",
       "Missing LOCK or UNLOCK keyword after the ACCOUNT!"},
      {"DROP ROLE ;", "DROP ROLE:ERROR:2018", "Cannot drop role: \r\n"},
      {"GRANT ALL dba;", "GRANT:ERROR:2018", "TO keyword is missing!"},
      {"GRANT ALL TO fourteen_chars;", "GRANT:ERROR:2021", "Username to long: fourteen_chars"},
      {"GRANT ALL TO thirteenchars;", "GRANT:ERROR:2021", "Missing username: thirteenchars"},
      {"GRANT ALL TO dba WITH GRANT;", "GRANT:ERROR:2018", "Missing 'OPTION' after 'GRANT'!"},
      {"GRANT ALL ON TO dba;", "GRANT:ERROR:2018", "Object name not found after ON clausure."},
      {"GRANT nothing TO dba;", "GRANT:ERROR:2021",
       "Following system-privilege or role not found: nothing\n"},
      {"REVOKE dba FROM dba;", "REVOKE:ERROR:10002", "User have not role: dba. Can't revoke.\n"},
  };
  for (const Case& c : cases) {
    const auto [status, text] = Run(c.sql);
    EXPECT_EQ(status, c.status) << c.sql << " gave " << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << c.sql << " gave " << text;
  }
  // The one row is the role made at the start; none of the failed statements added a user or a
  // link.
  EXPECT_EQ(fake_.TableOf(kSystemDb, kUsers).rows.size(), 1u);
  EXPECT_TRUE(fake_.TableOf(kSystemDb, kLinks).rows.empty());
}

}  // namespace
