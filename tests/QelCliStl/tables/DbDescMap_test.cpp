// DbDescMap: opening and registering databases through a fake server,
// versions from TABLESPACE, lookups, qualified names and connection calls.
#include "QelCliStl/tables/DbDescMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "QelCliStl/tables/RdmTable.h"
#include "ShopFixture.h"
#include "platform/CodePage.h"

namespace {

using qel::ServerFunctionTable;

constexpr int32_t kSystem = 19;
constexpr int32_t kStock = 4;

// ITEM is declared here as well as in the shop database, so a bare "item" is ambiguous, while
// SHELF exists only here. Record types count up from 10000 in order of declaration: ITEM is 10000
// and SHELF 10001, the numbers the name cases below expect.
std::vector<uint8_t> StockImage() {
  DictionaryBuilder b("stock");
  b.Record("ITEM").Field("ID", "l", KeyUnique);
  b.Record("SHELF").Field("NO", "l");
  return b.Image();
}

class MapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeServer::Database& system = server_.AddDatabase(kSystem, SystemImage(), "SYSDB", false);
    server_.AddDatabase(kShop, ShopImage(), "shop", false);
    server_.AddDatabase(kStock, StockImage(), "stock", false);
    // Only the major version differs from row to row. The other three parts are fixed, so SHOP
    // with major 5 must come back as {5, 1, 2, 3}.
    auto row = [&](const char* name, int id, int major) {
      return MakeRecord(system.desc, "TABLESPACE",
                        {{"NAME", name},
                         {"DBID", std::to_string(id)},
                         {"VERMAJOR", std::to_string(major)},
                         {"VERMINOR", "1"},
                         {"VERSUB", "2"},
                         {"VERBUILD", "3"}});
    };
    // The rows go in under 10000, the first record type of the system dictionary. SYSDB lists
    // itself too, so its own version can be looked up like the others.
    server_.TableOf(kSystem, 10000).rows = {row("SYSDB", kSystem, 9), row("SHOP", kShop, 5),
                                            row("STOCK", kStock, 6)};
    map_.SetHandle(kHandle);
  }
  // This runs after each test body while map_ is still alive, so whatever the map keeps for its
  // lifetime must not count as outstanding. Tests that provoke errors are held to the same
  // balance.
  void TearDown() override { EXPECT_EQ(server_.Outstanding(), 0u); }

  // Declared before map_ so that it is destroyed after it: the map goes away while the fake server
  // still exists.
  FakeServer server_;
  DbDescMap map_;
};

TEST_F(MapTest, OpenDbOfAnOpenDatabaseOnlyRegistersIt) {
  server_.databases[kShop].open = true;
  ASSERT_TRUE(map_.OpenDb("shop", kShop, 0, false));
  // The map finds the database open already, so sending an open request would be wrong.
  // Registration still has to happen, under the upper-case name and with the handle of the map.
  EXPECT_FALSE(server_.Called("pfOpenDbExA"));
  EXPECT_TRUE(map_.Contains("SHOP"));
  EXPECT_EQ(map_.GetDescRef("Shop").GetHandle(), kHandle);
}

TEST_F(MapTest, OpenDbOpensAndAlreadyOpenCountsAsSuccess) {
  ASSERT_TRUE(map_.OpenDb("shop", kShop, 1, false));
  EXPECT_EQ(server_.CallsOf("pfOpenDbExA"), std::vector<std::string>{"pfOpenDbExA 3"});
  // Opened by another caller between the look and the open.
  server_.databases[kStock].open = true;
  // The database is open, but this one failed look reports it closed. The map therefore goes on to
  // send the open, is told that the database is open already, and must take that as success.
  server_.FailNext("pfGetDbDescription", SrvErrDbClosed);
  EXPECT_TRUE(map_.OpenDb("stock", kStock, 0, false));
  EXPECT_TRUE(map_.Contains("STOCK"));
}

// Number 55 is not on the server. The last argument of OpenDb chooses the outcome: true turns the
// refusal into a plain false, false raises the server's code with the name as the caller spelled
// it.
TEST_F(MapTest, ARefusedOpenIsFalseWhenQuietAndRaisesOtherwise) {
  EXPECT_FALSE(map_.OpenDb("none", 55, 0, true));
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { map_.OpenDb("none", 55, 0, false); }, &args), SrvErrNoDbName);
  EXPECT_EQ(args, Names({"none"}));
}

TEST_F(MapTest, OpenAllTablespacesRegistersWhatTheServerOpens) {
  // Only the database goes; its TABLESPACE row stays. Three rows are walked, one open fails, and
  // two descriptions remain without the whole call failing.
  server_.databases.erase(kStock);
  ASSERT_TRUE(map_.OpenAllTablespaces());
  EXPECT_EQ(map_.Count(), 2);
  EXPECT_TRUE(map_.Contains("sysdb"));
  EXPECT_TRUE(map_.Contains("SHOP"));
  EXPECT_FALSE(map_.Contains("STOCK"));
}

TEST_F(MapTest, RegistrationReadsTheVersionFromTablespace) {
  ASSERT_TRUE(map_.OpenAllTablespaces());
  EXPECT_EQ(map_.GetDesc("shop").GetVersion(), (std::array<int32_t, 4>{5, 1, 2, 3}));
  EXPECT_EQ(map_.GetDesc("SYSDB").GetVersion(), (std::array<int32_t, 4>{9, 1, 2, 3}));
  // Versions are looked up during registration, and a failed lookup would leave a line in the log.
  // An empty log shows that SYSDB was usable for every row, its own included.
  EXPECT_TRUE(server_.serverLog.empty());
}

// Nothing has opened SYSDB, so there is no TABLESPACE to read. The version stays at four times -1,
// the open still succeeds, and the failure appears only in the server log, as code page 1250 text.
TEST_F(MapTest, RegistrationWithoutSystemDatabaseLogsAndGoesOn) {
  ASSERT_TRUE(map_.OpenDb("shop", kShop, 0, false));
  EXPECT_EQ(map_.GetDesc("SHOP").GetVersion(), (std::array<int32_t, 4>{-1, -1, -1, -1}));
  ASSERT_EQ(server_.serverLog.size(), 1u);
  // The report of the failed lookup, whole: text, code and place, one line end.
  const std::string report = qel::Utf8ToCp1250(
      "Táblatér nem elérhető!\n (SYSDB)\n-------------------------------------------------\n"
      "Kiegészítő információk:\nHibakód:\t2000\nModul:\tDbDescMap\nEljárás:\tNULL\nSor:\t");
  const std::string& line = server_.serverLog[0];
  // Guards the second substr below, which throws when its start lies past the end of the string.
  ASSERT_GT(line.size(), report.size()) << line;
  EXPECT_EQ(line.substr(0, report.size()), report) << line;
  const std::string rest = line.substr(report.size());
  // The report ends in a source line number that moves with each edit of the map's code, so only
  // its form is checked: a positive number without leading zeros, then a single line end.
  EXPECT_TRUE(std::regex_match(rest, std::regex("[1-9][0-9]*\n"))) << line;
}

TEST_F(MapTest, OpenTablespaceTakesTheListedNumber) {
  // The 77 is overruled by the DBID of the STOCK row, which is 4. No database was opened
  // beforehand, so the call has to get at TABLESPACE by itself.
  ASSERT_TRUE(map_.OpenTablespace("stock", 77, 0, false));
  EXPECT_EQ(map_.GetDesc("STOCK").GetDbNumber(), kStock);
  // The row is found although the name was given in lower case.
  EXPECT_EQ(map_.GetDesc("STOCK").GetVersion(), (std::array<int32_t, 4>{6, 1, 2, 3}));
}

// RdmTable works through a pointer to the stored description. Registering again must refill that
// same object; putting a new one in its place would leave tables made earlier pointing at a dead
// description.
TEST_F(MapTest, ReRegisteringKeepsTablesOverTheStoredDescriptionValid) {
  ASSERT_TRUE(map_.OpenAllTablespaces());
  DbDesc* stored = &map_.GetDescRef("SHOP");
  RdmTable items(stored, "ITEM");
  items.FieldByName("NAME").SetString("before");
  ASSERT_TRUE(map_.OpenDb("shop", kShop, 0, false));
  EXPECT_EQ(&map_.GetDescRef("SHOP"), stored);
  items.FieldByName("NAME").SetString("after");
  EXPECT_EQ(stored->GetFieldTextByName("ITEM", "NAME"), "after");
}

TEST_F(MapTest, LookupsByNameAndIndex) {
  ASSERT_TRUE(map_.OpenAllTablespaces());
  // SHOP comes first although SYSDB heads TABLESPACE: the index follows the names (SHOP, STOCK,
  // SYSDB), not the order of registration.
  EXPECT_EQ(map_.GetDescByIndex(0).GetDbName(), std::string("SHOP"));
  EXPECT_EQ(&map_.FindDesc("sysdb"), &map_.GetDescRef("SYSDB"));
  StrVector args;
  // Count() is one past the last valid index. A bad index has no name to report, so the error
  // carries no arguments, unlike the lookup by name below.
  EXPECT_EQ(ErrorCode([&] { map_.GetDescByIndex(map_.Count()); }, &args), DescErrNoTablespace);
  EXPECT_TRUE(args.empty());
  EXPECT_EQ(ErrorCode([&] { map_.GetDesc("never"); }, &args), DescErrNoTablespace);
  EXPECT_EQ(args, Names({"never"}));
  EXPECT_TRUE(map_.Remove("stock"));
  // Removing a name that is no longer there returns false and does not raise.
  EXPECT_FALSE(map_.Remove("stock"));
}

// The last two fields are compared only when code is 0; in the failing cases their zeros are
// fillers.
struct NameCase {
  const char* name;
  const char* qualified;
  int32_t code;  // 0: resolves
  int32_t number;
  int32_t recordType;
};

class ResolveName : public MapTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ResolveName, Resolves) {
  ASSERT_TRUE(map_.OpenAllTablespaces());
  const NameCase& c = GetParam();
  int32_t number = 0;
  int32_t recordType = 0;
  StrVector args;
  // ErrorCode gives 0 when the call raises nothing, so one comparison covers both the resolving
  // and the failing cases.
  EXPECT_EQ(ErrorCode([&] { map_.ResolveName(c.qualified, number, recordType); }, &args), c.code);
  if (c.code == 0) {
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(recordType, c.recordType);
  }
}

// "shop.shelf" names a known database without that table, and "none.item" fails at the database
// already, so the two must raise different codes. Qualifying "item" with "stock" settles what is
// ambiguous without it.
INSTANTIATE_TEST_SUITE_P(Names, ResolveName,
                         ::testing::Values(NameCase{"OnlyInOne", "part", 0, kShop, 10001},
                                           NameCase{"OnlyInTheLast", "shelf", 0, kStock, 10001},
                                           NameCase{"InTwo", "item", DescErrAmbiguousTable, 0, 0},
                                           NameCase{"Qualified", "stock.item", 0, kStock, 10000},
                                           NameCase{"UnknownTable", "shop.shelf", DescErrNoTable, 0, 0},
                                           NameCase{"UnknownDatabase", "none.item", DescErrNoTablespace, 0,
                                                    0},
                                           NameCase{"ThreeParts", "a.b.c", DescErrBadObjectName, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The argument is the full qualified name in upper case, not just the database part. The code
// itself is checked by the UnknownDatabase case above.
TEST_F(MapTest, AnUnknownDatabaseIsNamedWithTheWholeName) {
  int32_t number = 0, recordType = 0;
  StrVector args;
  ErrorCode([&] { map_.ResolveName("none.item", number, recordType); }, &args);
  EXPECT_EQ(args, Names({"NONE.ITEM"}));
}

// "a..b." splits into a, nothing, b, nothing. The empty parts are dropped, the rest is put in
// upper case, and the "X" already in the vector stays in front.
TEST_F(MapTest, SplitNameSkipsEmptyPartsAndAppends) {
  std::vector<std::string> parts{"X"};
  DbDescMap::SplitName("a..b.", parts);
  EXPECT_EQ(parts, (std::vector<std::string>{"X", "A", "B"}));
}

// Each request is packed without padding: four bytes of database number, four of record type, and
// the first letter of the mode. Two requests make 18 bytes, the second starting at offset 9. Names
// resolve as elsewhere, so "part" needs no database.
TEST_F(MapTest, LockRecordsSendsNineBytesARequest) {
  ASSERT_TRUE(map_.OpenAllTablespaces());
  map_.LockRecords({{"shop.item", "write"}, {"part", "read"}});
  ASSERT_EQ(server_.lastWriteData.size(), 18u);
  // Copied byte by byte because offsets 9 and 13 are not aligned for a 32-bit read.
  auto word = [&](size_t at) {
    int32_t value;
    std::memcpy(&value, server_.lastWriteData.data() + at, 4);
    return value;
  };
  EXPECT_EQ(word(0), kShop);
  EXPECT_EQ(word(4), 10000);
  EXPECT_EQ(server_.lastWriteData[8], 'w');
  EXPECT_EQ(word(9), kShop);
  EXPECT_EQ(word(13), 10001);
  EXPECT_EQ(server_.lastWriteData[17], 'r');
}

// BeginTransaction returns the server's code. The OrThrow form turns a transaction already running
// into false, or raises it when its second argument is true.
TEST_F(MapTest, TransactionsOfTheConnection) {
  EXPECT_EQ(map_.BeginTransaction("t"), 0);
  EXPECT_EQ(map_.BeginTransaction("t"), SrvErrTransActive);
  EXPECT_FALSE(map_.BeginTransactionOrThrow("t", false));
  EXPECT_EQ(ErrorCode([&] { map_.BeginTransactionOrThrow("t", true); }), SrvErrTransActive);
  map_.EndTransactionOrThrow(true);
  ServerFunctionTable.pfEndTransaction = nullptr;
  EXPECT_EQ(ErrorCode([&] { map_.EndTransaction(true); }), SrvErrNotSupported);
}

// The source is destroyed at the end of the inner block, so the copy needs dictionaries and
// buffers of its own. A lookup, a table and a real move through the copy would touch freed memory
// if it still pointed into the source.
TEST_F(MapTest, ACopyOutlivesItsSource) {
  DbDescMap copy;
  {
    DbDescMap source;
    source.SetHandle(kHandle);
    ASSERT_TRUE(source.OpenAllTablespaces());
    copy = source;
  }
  EXPECT_EQ(copy.Count(), 3);
  DbDesc& shop = copy.GetDescRef("SHOP");
  EXPECT_EQ(shop.RecordTypeByName("PART"), 10001);
  RdmTable parts(&shop, "PART");
  EXPECT_EQ(parts.FieldCount(), 2);
  server_.TableOf(kShop, 10001).rows = {MakeRecord(shop, "PART", {{"A", "1"}})};
  EXPECT_TRUE(parts.Move(DbDesc::kFirst));
}

TEST_F(MapTest, OptionsOverAllDatabases) {
  ASSERT_TRUE(map_.OpenAllTablespaces());
  map_.AddOptionAllTables(6);
  // The tables start out with option 5, so adding 6 gives {5, 6}. SetOptionsAllTables replaces the
  // set, leaving only 0.
  EXPECT_EQ(map_.GetDescRef("STOCK").GetTableOptions("SHELF"), (TableOptions{5, 6}));
  map_.SetOptionsAllTables({0});
  EXPECT_EQ(map_.GetDescRef("SHOP").GetTableOptions("ITEM"), (TableOptions{0}));
}

}  // namespace
