// DbDescMap over the loaded library: SYSDB made from the embedded system
// dictionary and opened through the map, its TABLESPACE filled and read
// through RdmTable, the served set opened from it, and record work on a
// tablespace reached through the map, inside connection-level transactions.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "QelCliStl/tables/DbDescMap.h"
#include "QelCliStl/tables/RdmTable.h"
#include "dictionary/DbDescError.h"
#include "support/LibraryHost.h"

namespace {

using qeltest::kSystemDb;

struct TablespaceRow {
  const char* name;
  int32_t number;
  std::array<int32_t, 4> version;
};

// ROAD and NOTES lie in the served folder; GONE has no dictionary there.
const TablespaceRow kTablespaces[] = {
    {"SYSDB", kSystemDb, {1, 0, 0, 0}},
    {"ROAD", qeltest::kDb, {4, 5, 6, 7}},
    {"NOTES", 1, {2, 0, 1, 9}},
    {"GONE", 5, {1, 1, 1, 1}},
};

class MapLibrary : public qeltest::LibraryHost {
 protected:
  // SYSDB opened through a map of its own, TABLESPACE written row by row.
  void FillTablespaces() {
    DbDescMap writer;
    writer.SetHandle(user_);
    ASSERT_TRUE(writer.OpenDb("SYSDB", kSystemDb, 0, false));
    RdmTable tablespaces(&writer.GetDescRef("sysdb"), "tablespace");
    for (const TablespaceRow& row : kTablespaces) {
      tablespaces.ClearRecord();
      tablespaces.FieldByName("name").SetString(row.name);
      tablespaces.FieldByName("dbid").SetLong(row.number);
      const char* fields[] = {"vermajor", "verminor", "versub", "verbuild"};
      for (size_t i = 0; i < 4; ++i) tablespaces.FieldByName(fields[i]).SetLong(row.version[i]);
      tablespaces.NewRec();
    }
  }
};

TEST_F(MapLibrary, TheServedSetIsOpenedFromTablespace) {
  FillTablespaces();
  ASSERT_TRUE(map_.OpenAllTablespaces());
  // GONE is listed but cannot be opened: it is left out, and the walk goes on.
  EXPECT_EQ(map_.Count(), 3);
  EXPECT_TRUE(map_.Contains("sysdb"));
  EXPECT_TRUE(map_.Contains("Road"));
  EXPECT_TRUE(map_.Contains("NOTES"));
  EXPECT_FALSE(map_.Contains("GONE"));
  for (const TablespaceRow& row : kTablespaces) {
    if (!map_.Contains(row.name)) continue;
    DbDesc desc = map_.GetDesc(row.name);
    EXPECT_EQ(desc.GetDbNumber(), row.number) << row.name;
    EXPECT_EQ(desc.GetVersion(), row.version) << row.name;
    EXPECT_EQ(desc.GetHandle(), user_) << row.name;
  }
  int32_t number = -1, recordType = -1;
  map_.ResolveName("road.customer", number, recordType);
  EXPECT_EQ(number, qeltest::kDb);
  EXPECT_EQ(recordType, qeltest::kCustomer);
  map_.ResolveName("NOTE", number, recordType);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(recordType, qeltest::kNote);
}

TEST_F(MapLibrary, TablespaceIsReadThroughAListSearch) {
  FillTablespaces();
  ASSERT_TRUE(map_.OpenDb("SYSDB", kSystemDb, 0, false));
  RdmTable tablespaces(&map_.GetDescRef("SYSDB"), "TABLESPACE");
  ASSERT_TRUE(tablespaces.FindList("", DbDesc::kBeforeFirst));
  EXPECT_EQ(tablespaces.GetListCount(), 4);
  std::vector<std::string> names;
  while (tablespaces.FetchNext()) names.push_back(tablespaces.FieldByName("NAME").GetString());
  EXPECT_EQ(names, (std::vector<std::string>{"SYSDB", "ROAD", "NOTES", "GONE"}));

  // By its unique key, in key order.
  tablespaces.FieldByName("name").SetString("NOTES");
  ASSERT_TRUE(tablespaces.FindRecByKey("name"));
  EXPECT_EQ(tablespaces.FieldByName("DBID").AsLong(), 1);
  ASSERT_TRUE(tablespaces.Move(DbDesc::kNext));
  EXPECT_EQ(tablespaces.FieldByName("NAME").GetString(), "ROAD");
}

TEST_F(MapLibrary, ATablespaceTakesItsNumberFromTablespace) {
  FillTablespaces();
  ASSERT_TRUE(map_.OpenTablespace("notes", 77, 0, false));
  EXPECT_EQ(map_.GetDesc("NOTES").GetDbNumber(), 1);
  EXPECT_EQ(map_.GetDesc("NOTES").GetVersion(), (std::array<int32_t, 4>{2, 0, 1, 9}));
  EXPECT_FALSE(map_.OpenTablespace("gone", 5, 0, true));
}

TEST_F(MapLibrary, RecordsWrittenInAnAbortedTransactionAreGone) {
  FillTablespaces();
  ASSERT_TRUE(map_.OpenAllTablespaces());
  RdmTable notes(&map_.GetDescRef("notes"), "note");
  auto insert = [&](int32_t id, const char* text) {
    notes.ClearRecord();
    notes.FieldByName("ID").SetLong(id);
    notes.FieldByName("TEXT").SetString(text);
    notes.NewRec();
  };
  insert(1, "kept");

  ASSERT_TRUE(map_.BeginTransactionOrThrow("NOTES", true));
  EXPECT_FALSE(map_.BeginTransactionOrThrow("AGAIN", false));
  EXPECT_EQ(map_.BeginTransaction("AGAIN"), SrvErrTransActive);
  insert(2, "dropped");
  notes.FieldByName("ID").SetLong(1);
  ASSERT_TRUE(notes.FindRecByKey("ID"));
  EXPECT_TRUE(notes.DelRec(true));
  map_.EndTransactionOrThrow(false);

  ASSERT_TRUE(notes.FindList("", DbDesc::kFirst));
  EXPECT_EQ(notes.GetListCount(), 1);
  EXPECT_EQ(notes.FieldByName("TEXT").GetString(), "kept");

  ASSERT_TRUE(map_.BeginTransactionOrThrow("NOTES", true));
  insert(3, "committed");
  map_.EndTransactionOrThrow(true);
  EXPECT_EQ(notes.GetCount(), 2u);
}

TEST_F(MapLibrary, ReopeningADatabaseKeepsItsTablesWorking) {
  FillTablespaces();
  ASSERT_TRUE(map_.OpenAllTablespaces());
  RdmTable customers(&map_.GetDescRef("ROAD"), "CUSTOMER");
  // The served set again: the descriptions are replaced in place.
  ASSERT_TRUE(map_.OpenAllTablespaces());
  customers.ClearRecord();
  customers.FieldByName("NAME").SetString("Anna");
  customers.NewRec();
  EXPECT_EQ(customers.FieldByName("ID").AsLong(), static_cast<int32_t>(qeltest::kFirstCounterValue));
  ASSERT_TRUE(customers.Move(DbDesc::kFirst));
  EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Anna");
}

}  // namespace
