// Truncating tables and adding tablespaces through the loaded library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "AdminHost.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

// The table numbers are passed to the Srv calls together with kSystemDb; the record lengths passed
// with them come from TablespaceRow and TablesRow.
constexpr int32_t kTablespace = 10000, kTables = 10001;
constexpr int32_t kTablespaceName = 0;
// The number under which the tests open NOTES; later calls name the database by it, so it must
// match the one given to SrvOpenDbExA.
constexpr int32_t kNotesSlot = 7;

#pragma pack(push, 1)
// Packed, because sizeof this struct is passed as the record length: 4 + 2 + 2 + 33 + 4 = 45
// bytes. With natural alignment, property would move from offset 41 to 44 and the length would
// become 48.
struct TablesRow {
  int32_t tableId;
  int16_t id, tabId;
  char tabName[33];
  uint32_t property;
};
#pragma pack(pop)

// The tests act as ANNA on a system database that already holds one tablespace row, SYSDB's own.
// Row counts therefore include it: after adding SALES, Tablespaces() gives 2. SYSDB must be open
// before the helpers can insert or read there.
class DbUtilsLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = host_.Client("ANNA");
    ASSERT_EQ(host_.SrvOpenDbExA(user_, kSystemDb, "SYSDB", 0), 0u);
    ASSERT_EQ(AddTablespace("SYSDB", 19), 0u);
  }
  uint32_t AddTablespace(const char* name, int16_t dbId) {
    TablespaceRow row{};
    // The row starts zeroed and at most size - 1 characters are copied, so the name stays
    // terminated even if it had to be cut.
    std::strncpy(row.name, name, sizeof row.name - 1);
    row.dbId = dbId;
    row.verMajor = 2;
    void* p = &row;
    return host_.SrvNewRec(user_, kSystemDb, kTablespace, sizeof row, &p);
  }
  // One id fills all three number fields, two of them 16 bits wide, so it must not exceed 32767.
  // Different ids keep the unique keys from clashing, while the name may repeat: the truncation
  // test adds three tables called T.
  uint32_t AddTable(int32_t id, const char* name) {
    TablesRow row{};
    row.tableId = id;
    row.id = static_cast<int16_t>(id);
    row.tabId = static_cast<int16_t>(id);
    std::strncpy(row.tabName, name, sizeof row.tabName - 1);
    void* p = &row;
    return host_.SrvNewRec(user_, kSystemDb, kTables, sizeof row, &p);
  }
  std::vector<TablespaceRow> Tablespaces() {
    std::vector<TablespaceRow> rows;
    for (const std::string& r : host_.Records(user_, kSystemDb, kTablespace, sizeof(TablespaceRow))) {
      TablespaceRow row;
      // Records hands back raw bytes, which are copied into a real row instead of being read
      // through a cast pointer.
      std::memcpy(&row, r.data(), sizeof row);
      rows.push_back(row);
    }
    return rows;
  }
  // Looks a tablespace up by key and returns the status, 0 when found. Only the name in the row is
  // filled, as the search value; the key has to be chosen with SrvDefineKey first, since
  // SrvFindRec is not told which one to use.
  uint32_t FindTablespace(const char* name) {
    TablespaceRow row{};
    std::strncpy(row.name, name, sizeof row.name - 1);
    EXPECT_EQ(host_.SrvDefineKey(user_, kSystemDb, kTablespace, kTablespaceName), 0u);
    void* p = &row;
    return host_.SrvFindRec(user_, kSystemDb, kTablespace, sizeof row, &p);
  }

  AdminHost host_;
  uint32_t user_ = 0;
};

// Without a service session there are no start stamps to rewrite.
constexpr uint32_t kTruncatedNotRestamped = 0;

// TABLES and the tablespace table lie in the same files, so emptying those files would lose both.
// Three table rows must go while the two tablespace rows, SYSDB and SALES, stay.
TEST_F(DbUtilsLibraryTest, TruncatingATableThatSharesItsFilesKeepsTheOtherTables) {
  ASSERT_EQ(AddTablespace("SALES", 20), 0u);
  for (int32_t i = 1; i <= 3; ++i) ASSERT_EQ(AddTable(i, "T"), 0u);
  // BOB opens the database before the truncation and does not reopen it, so his read at the end
  // depends on his session having been resumed.
  uint32_t bob = host_.Client("BOB");
  ASSERT_EQ(host_.SrvOpenDbExA(bob, kSystemDb, "SYSDB", 0), 0u);

  EXPECT_EQ(host_.SrvTruncateFile(user_, kSystemDb, kTables), kTruncatedNotRestamped);
  EXPECT_TRUE(host_.Records(user_, kSystemDb, kTables, sizeof(TablesRow)).empty());
  EXPECT_EQ(Tablespaces().size(), 2u);
  // A lookup by name, besides the count above, shows that the key entries of the kept table still
  // lead to its rows.
  EXPECT_EQ(FindTablespace("SALES"), 0u);
  // The unique keys of the deleted rows are gone with them.
  EXPECT_EQ(AddTable(2, "AGAIN"), 0u);
  // The other user is back with its database.
  EXPECT_EQ(host_.Records(bob, kSystemDb, kTablespace, sizeof(TablespaceRow)).size(), 2u);
}

// NOTES has its files to itself, so they can be made anew instead of having rows deleted one by
// one. The stamp in the header has to outlive that, which the test checks by planting a value of
// its own and reading it back.
TEST_F(DbUtilsLibraryTest, TruncatingATableAloneInItsFilesInitialisesThemAndKeepsTheStamp) {
  ASSERT_EQ(host_.SrvOpenDbExA(user_, kNotesSlot, "NOTES", 0), 0u);
  for (int32_t i = 1; i <= 5; ++i) {
    Note n{};
    n.id = i;
    void* p = &n;
    ASSERT_EQ(host_.SrvNewRec(user_, kNotesSlot, kNote, kNoteSize, &p), 0u);
  }
  // The server's start stamp in bytes 12..15 of every data file survives.
  std::vector<std::string> dataFiles;
  for (const auto& entry : fs::directory_iterator(host_.Road() + "NOTES")) {
    if (entry.path().extension() == ".dat") dataFiles.push_back(entry.path().string());
  }
  // Without this check an empty list would let both stamp loops pass without testing a single
  // file.
  ASSERT_FALSE(dataFiles.empty());
  const uint32_t stamp = 0x5EED1234;
  for (const std::string& file : dataFiles) {
    // Opened without truncating, so only the four bytes at offset 12 change. A failed open gives
    // -1, which makes pwrite fail and the assertion report it.
    int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, &stamp, sizeof stamp, 12), 4);
    ::close(fd);
  }
  EXPECT_EQ(host_.SrvTruncateFile(user_, kNotesSlot, kNote), kTruncatedNotRestamped);
  EXPECT_TRUE(host_.Records(user_, kNotesSlot, kNote, kNoteSize).empty());
  for (const std::string& file : dataFiles) {
    uint32_t kept = 0;
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_EQ(::pread(fd, &kept, sizeof kept, 12), 4);
    ::close(fd);
    EXPECT_EQ(kept, stamp) << file;
  }
  // Id 1 was among the five deleted notes; inserting it again shows that the initialised files
  // accept records.
  Note n{};
  n.id = 1;
  void* p = &n;
  EXPECT_EQ(host_.SrvNewRec(user_, kNotesSlot, kNote, kNoteSize, &p), 0u);
}

TEST_F(DbUtilsLibraryTest, TruncatingAWholeDatabaseAndAnUnknownTable) {
  for (int i = 0; i < 3; ++i) {
    Customer c = MakeCustomer(0, "X", 1);
    void* p = &c;
    ASSERT_EQ(host_.SrvNewRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  }
  // The unknown table is tried while there are still three rows to lose: it must fail with 2002
  // and leave them alone. Only then does -1, meaning the whole database, empty it. Database 55 was
  // not opened here and gives 10004.
  EXPECT_EQ(host_.SrvTruncateFile(user_, kDb, 10099), 2002u);
  EXPECT_EQ(host_.Records(user_, kDb, kCustomer, kCustomerSize).size(), 3u);
  EXPECT_EQ(host_.SrvTruncateFile(user_, kDb, -1), kTruncatedNotRestamped);
  EXPECT_TRUE(host_.Records(user_, kDb, kCustomer, kCustomerSize).empty());
  EXPECT_EQ(host_.SrvTruncateFile(user_, 55, -1), 10004u);
}

// The new id is one above the highest in use, not the first gap: with 19 and 25 taken it is 26,
// although 20 is free. The name is stored in capitals, and opening the database under 26 proves
// that id, dictionary and folder fit together.
TEST_F(DbUtilsLibraryTest, ANewTablespaceGetsTheNextIdAnEmptyDictionaryAndItsFolder) {
  ASSERT_EQ(AddTablespace("OLD", 25), 0u);
  EXPECT_EQ(host_.SrvCreateTablespace(user_, "sales"), 0u);
  std::vector<TablespaceRow> rows = Tablespaces();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_STREQ(rows[2].name, "SALES");
  EXPECT_EQ(static_cast<int>(rows[2].dbId), 26);
  EXPECT_EQ(static_cast<int>(rows[2].verMajor), 1);
  EXPECT_NE(static_cast<int>(rows[2].createDate), 0);
  EXPECT_EQ(fs::file_size(host_.Road() + "SALES.dbd"), 22u);
  EXPECT_TRUE(fs::is_directory(host_.Road() + "SALES"));
  EXPECT_EQ(host_.SrvOpenDbExA(user_, 26, "SALES", 0), 0u);
}

// Existing names give 10005 whatever their case, and names that cannot be a plain file name give
// 10039. ROAD has no tablespace row here, so its refusal cannot come from the table; its
// dictionary file is what exists.
TEST_F(DbUtilsLibraryTest, TablespaceNamesThatExistOrLeaveTheFolderAreRefused) {
  ASSERT_EQ(host_.SrvCreateTablespace(user_, "SALES"), 0u);
  // Kept in a variable of its own because the case table stores only a pointer to its characters.
  const std::string tooLong(33, 'A');
  const struct {
    const char* name;
    uint32_t status;
  } cases[] = {
      {"SALES", 10005}, {"sales", 10005}, {"ROAD", 10005},          {"..", 10039},
      {"a/b", 10039},   {"", 10039},      {tooLong.c_str(), 10039},
  };
  for (const auto& c : cases) EXPECT_EQ(host_.SrvCreateTablespace(user_, c.name), c.status) << c.name;
  // SYSDB and the first SALES: none of the seven refused calls left a row behind.
  EXPECT_EQ(Tablespaces().size(), 2u);
  EXPECT_TRUE(fs::exists(host_.Road() + "ROAD.dbd"));
}

}  // namespace
}  // namespace qeltest
