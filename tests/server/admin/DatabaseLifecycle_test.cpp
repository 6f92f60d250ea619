// A database's whole life through the loaded library, driven by an outside
// client of its service: created by SrvCreateDatabase, its administrator
// SUPERVISOR logs on with the initial password and adds a tablespace, works
// in it, empties one table that shares its files, revises the tablespace
// with dbrev, archives and restores it, and drops the database.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AdminHost.h"
#include "QelCliStl/tables/DictionaryBuilder.h"
#include "include/qeldb.h"
#include "support/OutsideClient.h"
#include "support/RoadHost.h"
#include "support/ServerHost.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kShop = 20;  // the first DBID after SYSDB's 19
constexpr int32_t kItem = 10000, kSale = 10001;

#pragma pack(push, 1)
struct Item {
  int32_t id;
  char name[21];
};
struct Sale {
  int32_t id;
  int32_t item;
};
struct WideItem {
  int32_t id;
  char name[21];
  int32_t price;
};
#pragma pack(pop)

// ITEM and SALE share one data file; `wide` adds ITEM.PRICE.
std::vector<uint8_t> ShopImage(bool wide) {
  DictionaryBuilder b("SHOP");
  const int32_t file = b.DataFile(b.FileFolder() + "shop.dat");
  DictionaryBuilder::RecordBuilder& item =
      b.Record("ITEM", file).Field("ID", "l", KeyUnique).Field("NAME", "c21", KeyDuplicates);
  if (wide) item.Field("PRICE", "l");
  b.Record("SALE", file).Field("SID", "l", KeyUnique).Field("ITEM", "l", KeyDuplicates);
  return b.Image();
}

class DatabaseLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeScratchDir();
    host_ = std::make_unique<ServerHost>(
        "<serverparams><qelsrv synctimeout=\"5000\" dbhome=\"" + root_ + "dbhome/\" archivehome=\"" + root_ +
        "archives/\" initadminpsw=\"Secret_1\"/><databases/></serverparams>");
  }

  template <class F>
  F* Export(const char* name) {
    return host_->Get<F>(name);
  }
#define LIFECYCLE_EXPORT(name) Export<decltype(name)>(#name)

  uint32_t Supervisor(const std::string& database) {
    uint32_t user = 99;
    EXPECT_EQ(LogOnOutside(*host_, OutsideLogon{database, "SUPERVISOR", "Secret_1"}, user), 0u);
    return user;
  }
  uint32_t Restructure(uint32_t user, const std::vector<uint8_t>& image) {
    return LIFECYCLE_EXPORT(SrvRestructure)(user, "SHOP", image.data(), static_cast<uint32_t>(image.size()));
  }
  template <class Row>
  uint32_t Insert(uint32_t user, int32_t table, Row row) {
    void* p = &row;
    return LIFECYCLE_EXPORT(SrvNewRec)(user, kShop, table, sizeof row, &p);
  }
  template <class Row>
  std::vector<Row> Rows(uint32_t user, int32_t table) {
    return ReadRows<Row>(*host_, user, kShop, table);
  }
  std::string Params() { return ServerHost::ReadFile(host_->Home() + "qelsrv.xml"); }

  std::string root_;
  std::unique_ptr<ServerHost> host_;
};

TEST_F(DatabaseLifecycleTest, CreateWorkTruncateReviseArchiveRestoreAndDrop) {
  ASSERT_EQ(LIFECYCLE_EXPORT(SrvCreateDatabase)(0, "SALES", "", ""), 0u);
  const std::string folder = root_ + "dbhome/SALES/";
  const uint32_t admin = Supervisor("SALES");
  ASSERT_EQ(Restructure(admin, ShopImage(false)), 0u);
  ASSERT_EQ(LIFECYCLE_EXPORT(SrvOpenDbExA)(admin, kShop, "SHOP", 0), 0u);
  for (int32_t i = 1; i <= 3; ++i) {
    Item item{i, {}};
    std::snprintf(item.name, sizeof item.name, "ITEM %d", i);
    ASSERT_EQ(Insert(admin, kItem, item), 0u);
    ASSERT_EQ(Insert(admin, kSale, Sale{100 + i, i}), 0u);
  }

  // SALE shares ITEM's data file: only its own records go.
  ASSERT_EQ(LIFECYCLE_EXPORT(SrvTruncateFile)(admin, kShop, kSale), 0u);
  EXPECT_EQ(Rows<Sale>(admin, kSale).size(), 0u);
  ASSERT_EQ(Rows<Item>(admin, kItem).size(), 3u);

  // The revision carries the items into the wider record.
  ASSERT_EQ(Restructure(admin, ShopImage(true)), 0u);
  std::vector<WideItem> wide = Rows<WideItem>(admin, kItem);
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_STREQ(wide[2].name, "ITEM 3");
  const int32_t price = wide[2].price;
  EXPECT_EQ(price, 0);

  ASSERT_EQ(LIFECYCLE_EXPORT(SrvArchiveDb)(admin), 0u);
  std::vector<std::string> ids;
  for (const auto& entry : fs::directory_iterator(root_ + "archives/SALES/")) {
    ids.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_EQ(Insert(admin, kItem, WideItem{9, "LATE", 5}), 0u);
  ASSERT_EQ(LIFECYCLE_EXPORT(SrvRestoreArchive)(admin, ids[0].c_str()), 0u);
  EXPECT_EQ(Rows<WideItem>(admin, kItem).size(), 3u);

  // The caller goes with the drop.
  ASSERT_EQ(LIFECYCLE_EXPORT(SrvDropDatabase)(admin, "SALES"), 0u);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(root_ + "archives/SALES/"));
  EXPECT_TRUE(fs::exists(root_ + "dbhome/"));
  EXPECT_EQ(Params().find("<sales"), std::string::npos);
  uint8_t info[98] = {};
  LIFECYCLE_EXPORT(SrvGetUserInfo)(admin, info);
  EXPECT_EQ(info[0], 0);
  uint32_t again = 99;
  EXPECT_EQ(LogOnOutside(*host_, OutsideLogon{"SALES", "SUPERVISOR", "Secret_1", 3}, again), 10039u);
}

TEST_F(DatabaseLifecycleTest, ADropOfADatabaseLyingInDbhomeItselfIsRefused) {
  ASSERT_EQ(LIFECYCLE_EXPORT(SrvCreateDatabase)(0, "WHOLE", "%DBHOME%", ""), 0u);
  const uint32_t admin = Supervisor("WHOLE");
  EXPECT_EQ(LIFECYCLE_EXPORT(SrvDropDatabase)(admin, "WHOLE"), 10058u);
  EXPECT_TRUE(fs::exists(root_ + "dbhome/SYSDB.dbd"));
  // A line of its own, naming the folder as this system names it.
  const std::string log = host_->ServerLog();
  EXPECT_NE(log.find("- Drop of WHOLE refused: " + root_ +
                     "dbhome/ is the home, dbhome or archivehome folder.\r\n"),
            std::string::npos)
      << log;
}

#undef LIFECYCLE_EXPORT

}  // namespace
}  // namespace qeltest
