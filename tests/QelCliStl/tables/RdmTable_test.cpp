// RdmTable: construction, columns and aliases, key queries, forwards of the
// virtual operations, bookmarks and cursors, over a fake server.
#include "QelCliStl/tables/RdmTable.h"

#include <gtest/gtest.h>

#include "ShopFixture.h"

namespace {

using Texts = std::vector<std::string>;

class TableObjectTest : public ShopTest {
 protected:
  void SetUp() override {
    ShopTest::SetUp();
    // The table needs a filled description, so it is assigned after the base has set one up; until
    // then it is the unbound default object.
    items_ = RdmTable(&desc_, "item");
  }
  RdmTable items_;
};

// A description of its own over a built dictionary.
struct OwnDb {
  explicit OwnDb(DictionaryBuilder& b, const std::string& name) {
    std::vector<uint8_t> image = b.Image();
    desc.SetDbStruct(&dict);
    // A constructor cannot use the fatal assertions, since they return a value-less statement from
    // a function, so a failed load is recorded and the test goes on.
    EXPECT_EQ(desc.SetDescription(image.data(), static_cast<uint32_t>(image.size()), name, 5), 0);
  }
  // Declared before desc, so it is destroyed after it: the description was given its address.
  DbStruct dict;
  DbDesc desc;
};

TEST_F(TableObjectTest, ConstructionNamesTheTableAndItsCounter) {
  DictionaryBuilder b("sysdb");
  b.Record("TABLES").Field("ID", "l", KeyUnique);
  OwnDb db(b, "sysdb");
  RdmTable tables(&db.desc, "tables");
  EXPECT_STREQ(tables.GetName(), "TABLES");
  // The counter name joins the database name in upper case with the table name exactly as the
  // caller wrote it. Changing the case of the argument therefore names another counter.
  EXPECT_EQ(tables.GetCounterName(), "SYSDB_tables_NextID");
  EXPECT_EQ(tables.GetFullName(), "SYSDB.TABLES");
  EXPECT_TRUE(tables.IsFieldsChanged());
  RdmTable copy(tables);
  // The flag belongs to the object that built its columns; a copy starts without it.
  EXPECT_FALSE(copy.IsFieldsChanged());
}

TEST_F(TableObjectTest, UnknownTableNamesDatabaseAndTable) {
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { RdmTable(&desc_, "nope"); }, &args), DescErrNoTable);
  EXPECT_EQ(args, Names({"SHOP", "nope"}));
}

TEST_F(TableObjectTest, GroupsAndCompoundKeysAreNoColumns) {
  DictionaryBuilder b("d");
  b.Record("T").Field("A", "l").Group("G", 2).Field("X", "s").Field("Y", "s").Key("AX", {"A", "X"},
                                                                                  KeyUnique);
  OwnDb db(b, "d");
  RdmTable table(&db.desc, "T");
  EXPECT_EQ(table.GetFieldList(), (Texts{"A", "X", "Y"}));
  std::vector<DbFieldEntry> entries;
  table.GetFieldEntries(entries);
  // The entries are A, the group G, X, Y and the compound key AX. The group and the key have
  // entries but hold no value of their own, which leaves three columns.
  EXPECT_EQ(entries.size(), 5u);
}

TEST_F(TableObjectTest, FieldIndexFollowsNameOrderFieldByIndexListOrder) {
  DictionaryBuilder b("d");
  b.Record("T").Field("B", "l").Field("A", "l");
  OwnDb db(b, "d");
  RdmTable table(&db.desc, "T");
  // The two indexes do not match. By name the order is A, B, so "b" is 1; in the list the order is
  // B, A, so index 1 is A. A result of FieldIndex must not be passed to FieldByIndex.
  EXPECT_EQ(table.FieldIndex("b"), 1);
  EXPECT_EQ(table.FieldByIndex(1).GetName(), "A");
  // The values just outside the valid range 0 to 1.
  for (int16_t index : {int16_t{-1}, int16_t{2}}) {
    StrVector args;
    EXPECT_EQ(ErrorCode([&] { table.FieldByIndex(index); }, &args), DescErrNoField);
    EXPECT_EQ(args, Names({"T", std::to_string(index).c_str()}));
  }
}

TEST_F(TableObjectTest, ColumnsAreBoundAndCaseBlind) {
  // Equal addresses show that both spellings reach one stored column and that no copy is handed
  // out.
  EXPECT_EQ(&items_.FieldByName("id"), &items_.FieldByName("ID"));
  items_.FieldByName("name").SetString("bound");
  EXPECT_EQ(Text("ITEM", "NAME"), "bound");
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { items_.FieldByName("nope"); }, &args), DescErrNoField);
  // The error names the column in upper case, unlike the unknown table above, which is reported as
  // it was typed.
  EXPECT_EQ(args, Names({"ITEM", "NOPE"}));
}

TEST_F(TableObjectTest, AnAliasReplacesTheColumnsOwnName) {
  EXPECT_TRUE(items_.AddAlias("user_id", "ID"));
  EXPECT_EQ(items_.FieldByName("USER_ID").GetName(), "ID");
  EXPECT_EQ(ErrorCode([&] { items_.FieldByName("ID"); }), DescErrNoField);
  EXPECT_EQ(items_.AliasOfField("id", false), "USER_ID");
  // Repeating the same pairing is accepted, but giving the alias to another column is not. The
  // attempt with "X" fails because the column is no longer known as ID.
  EXPECT_TRUE(items_.AddAlias("USER_ID", "ID"));
  EXPECT_EQ(ErrorCode([&] { items_.AddAlias("USER_ID", "NAME"); }), DescErrBadAlias);
  EXPECT_EQ(ErrorCode([&] { items_.AddAlias("X", "ID"); }), DescErrNoField);
  std::map<std::string, std::string> aliases;
  items_.GetAliases(aliases);
  EXPECT_EQ(aliases.at("ID"), "USER_ID");
  EXPECT_EQ(aliases.at("NAME"), "NAME");
  EXPECT_EQ(aliases.size(), static_cast<size_t>(items_.FieldCount()));
}

TEST_F(TableObjectTest, AddFieldOfATakenNameChangesNothing) {
  RdmFld extra("ITEM", "EXTRA", 'l', 4, false);
  items_.AddField(extra);
  int32_t count = items_.FieldCount();
  EXPECT_EQ(ErrorCode([&] { items_.AddField(extra); }), DescErrNoField);
  EXPECT_EQ(items_.FieldCount(), count);
  // The name list is checked as well as the count, since a refused column must leave no trace in
  // either.
  EXPECT_EQ(items_.GetFieldList().size(), static_cast<size_t>(count));
}

TEST_F(TableObjectTest, CopyFieldsRebindsBoundColumnsAndCopiesDetachedOnes) {
  items_.AddField(RdmFld("ITEM", "EXTRA", 'c', 8, false));
  DbDesc other = desc_;
  RdmTable copy(&other, "ITEM");
  // Bound columns must attach to the description of the target. If they kept the source's, the
  // text set next would land in the buffer of items_.
  copy.CopyFields(items_);
  copy.FieldByName("NAME").SetString("in the copy");
  EXPECT_EQ(other.GetFieldTextByName("ITEM", "NAME"), "in the copy");
  EXPECT_EQ(Text("ITEM", "NAME"), "");
  EXPECT_TRUE(copy.FieldByName("EXTRA").IsDetached());
  EXPECT_EQ(copy.FieldByName("EXTRA").GetLength(), 8);
}

TEST_F(TableObjectTest, KeyNamesGoThroughAliasesAndCompoundKeysPassAsGiven) {
  items_.AddAlias("KEY_ID", "ID");
  items_.DefineKey("key_id");
  // The alias is reported back, not the name of the field behind it.
  EXPECT_EQ(items_.GetKeyName(), "KEY_ID");
  RdmTable parts(&desc_, "PART");
  // A compound key is no column and so has no alias to translate; its name is used as given.
  parts.DefineKey("AB");
  EXPECT_EQ(parts.GetKeyName(), "AB");
  EXPECT_TRUE(parts.IsCompoundKey("AB"));
  StrVector components;
  parts.GetKeyComponents("AB", components);
  EXPECT_EQ(components, Names({"A", "B"}));
  // A is not unique by itself; being part of the unique key AB is enough.
  EXPECT_TRUE(parts.IsUniqueKeyField("a"));
  EXPECT_EQ(parts.GetUniqueKeyName(), "AB");
}

TEST_F(TableObjectTest, FindRecIgnoresItsDirection) {
  ServeItemIds({1, 2});
  items_.DefineKey("ID");
  items_.FieldByName("ID").SetLong(2);
  // Directions 5 and 0 both give an exact search by the key value in the buffer: ID 2 loads item2
  // and ID 1 loads item1.
  EXPECT_TRUE(items_.FindRec(5));
  EXPECT_EQ(Text("ITEM", "NAME"), "item2");
  items_.FieldByName("ID").SetLong(1);
  EXPECT_TRUE(items_.FindRec(0));
  EXPECT_EQ(Text("ITEM", "NAME"), "item1");
}

TEST_F(TableObjectTest, ListSearchByAliasAndListOperations) {
  ServeItems({Item(1, "a"), Item(2, "b"), Item(3, "a")});
  items_.AddAlias("TITLE", "NAME");
  items_.FieldByName("title").SetString("a");
  // Rows 1 and 3 have the name "a", so the list holds two records. ID 3 is at position 1, and the
  // sum of ID is 1 + 3 = 4.
  ASSERT_TRUE(items_.FindList("title", DbDesc::kFirst));
  EXPECT_EQ(items_.GetListCount(), 2);
  EXPECT_FALSE(items_.IsListEmpty());
  EXPECT_EQ(items_.FindInListByField("id", "3", 0), 1);
  EXPECT_TRUE(items_.GoToPos(1));
  EXPECT_EQ(items_.GetListPos(), 1);
  EXPECT_EQ(items_.SumField("ID", 1), "4");
  EXPECT_EQ(ErrorCode([&] { items_.SumField("*", 0); }), DescErrNoField);
  items_.SortList("id", true);
  EXPECT_EQ(items_.GetSortText(), "ID");
  StrVector values;
  items_.GetFieldValues({"title", "ID"}, values);
  EXPECT_EQ(values.size(), 2u);
}

// Slot 44 through the virtual table, and slot 50 behind slot 51.
class CountingTable : public RdmTable {
 public:
  using RdmTable::RdmTable;
  bool SetListPos(int32_t index) override {
    lastPosition = index;
    return true;
  }
  int32_t GetListCount() override { return 0; }
  // A start value that no call passes, so a forward that never arrives is noticed.
  int32_t lastPosition = -9;
};

TEST_F(TableObjectTest, GoToPosAndIsListEmptyGoThroughTheVirtualTable) {
  CountingTable table(&desc_, "ITEM");
  EXPECT_TRUE(table.GoToPos(3, 1));
  EXPECT_EQ(table.lastPosition, 3);
  // The description's list now holds a record, so its own count would not be zero. IsListEmpty
  // answers true because it asks the overridden GetListCount.
  desc_.AppendRecordToList("ITEM");
  EXPECT_TRUE(table.IsListEmpty());
}

TEST_F(TableObjectTest, AFieldOfTheTableObjectSavesItsRecord) {
  // Built from the table object instead of the description, the field knows its table and can have
  // the record saved through it.
  RdmFld name(&items_, "NAME", false);
  EXPECT_EQ(name.GetTableName(), "ITEM");
  EXPECT_EQ(name.GetFieldNumber(), desc_.FieldNumberByName("ITEM", "NAME"));
  EXPECT_EQ(ErrorCode([&] { RdmFld(&items_, "NOPE", false); }), DescErrNoField);
  items_.FieldByName("ID").SetLong(8);
  items_.NewRec();
  items_.SetOption(0);
  name.SetString("renamed");
  EXPECT_EQ(static_cast<long>(RdmFld(&items_, "ID", false)), 8L);
  // Counting before and after ties the one new write to Save.
  const size_t before = server_.CallsOf("pfModRec").size();
  EXPECT_TRUE(name.Save());
  EXPECT_EQ(server_.CallsOf("pfModRec").size(), before + 1);
  RdmFld copy = name;
  // Detaching cuts the link to the table, so the copy has nothing to save through. The original
  // field is not affected.
  copy.Detach();
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { copy.Save(); }, &args), DescErrNotSavable);
  EXPECT_EQ(args, Names({"ITEM", "NAME"}));
}

TEST_F(TableObjectTest, RecordWritesForward) {
  items_.FieldByName("ID").SetLong(8);
  items_.NewRec();
  EXPECT_EQ(server_.TableOf(kShop, kItem).rows.size(), 1u);
  items_.SetOption(0);
  EXPECT_TRUE(items_.ModRec(true));
  EXPECT_TRUE(items_.DelRec(true));
  // The record was removed by the call above, so there is nothing left to delete, and false is
  // returned without an exception.
  EXPECT_FALSE(items_.DelRec(false));
  items_.TruncateFile();
  EXPECT_EQ(server_.CallsOf("pfTruncateFile").back(), "pfTruncateFile 10000");
  EXPECT_EQ(items_.GetNextId(), 41u);
  // The counter is asked for with the table name in lower case, as SetUp passed it to the
  // constructor.
  EXPECT_EQ(server_.CallsOf("pfGetNextId").back(), "pfGetNextId SHOP_item_NextID");
  EXPECT_EQ(ErrorCode([&] { items_.PostChanges(); }), SrvErrNotSupported);
}

TEST_F(TableObjectTest, BookmarksByName) {
  ServeItemIds({1});
  items_.CreateBookmark("here");
  EXPECT_EQ(ErrorCode([&] { items_.CreateBookmark("here"); }), DescErrBookmarkExists);
  EXPECT_EQ(items_.FindBookmark("nope"), nullptr);
  ASSERT_NE(items_.FindBookmark("here"), nullptr);
  EXPECT_TRUE(items_.SetBookmark("here"));
  EXPECT_TRUE(items_.GoToBookmark("here"));
  EXPECT_EQ(ErrorCode([&] { items_.GoToBookmark("nope"); }), DescErrNoBookmark);
  // The failed creation must not leave an entry under the name: a later lookup would otherwise
  // return a bookmark without a server object.
  server_.FailNext("pfBookmarkCreate", SrvErrNoMemory);
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { items_.CreateBookmark("other"); }, &args), SrvErrNoMemory);
  EXPECT_EQ(args, Names({"other"}));
  EXPECT_EQ(items_.FindBookmark("other"), nullptr);
}

TEST_F(TableObjectTest, TheTablesBookmarkIsDroppedWithTheTable) {
  {
    RdmTable table(&desc_, "ITEM");
    table.CreateBookmark("b");
    // The copy shares the bookmark. Two tables are destroyed at the end of the block, but the
    // server may see one drop.
    RdmTable copy = table;
  }
  EXPECT_EQ(server_.CallsOf("pfBookmarkDrop").size(), 1u);
  EXPECT_TRUE(server_.bookmarks.empty());
}

TEST_F(TableObjectTest, CursorsByName) {
  ServeItemIds({1, 2});
  items_.AddAlias("NO", "ID");
  ASSERT_TRUE(items_.CreateCursor("c", "no"));
  // The alias is resolved when the cursor is created, so the cursor keeps the real field name.
  EXPECT_EQ(items_.FindCursor("c")->GetKeyName(), "ID");
  EXPECT_EQ(ErrorCode([&] { items_.CreateCursor("c", "ID"); }), DescErrCursorExists);
  EXPECT_TRUE(items_.CursorOperation("c", DbDesc::kFirst));
  EXPECT_TRUE(items_.CursorOperation("c", DbDesc::kNext));
  // With two rows the first step and one further step succeed, and the next one runs off the end.
  EXPECT_FALSE(items_.CursorOperation("c", DbDesc::kNext));
  EXPECT_EQ(ErrorCode([&] { items_.CursorOperation("x", 0); }), DescErrNoCursor);
}

TEST_F(TableObjectTest, AnUnboundTableNeedsADescription) {
  RdmTable unbound;
  // The calls are held as functions so that each can be run and checked for the same error on one
  // unbound table.
  for (auto call : std::vector<std::function<void()>>{
           [&] { unbound.Move(0); }, [&] { unbound.NewRec(); }, [&] { unbound.GetNextId(); },
           [&] { unbound.GetDbName(); }, [&] { unbound.CreateBookmark("b"); }}) {
    EXPECT_EQ(ErrorCode(call), DescErrNotInitialised);
  }
  EXPECT_EQ(unbound.GetDescPtr(), nullptr);
}

TEST_F(TableObjectTest, TransactionsAndLocksForward) {
  EXPECT_TRUE(items_.BeginTransaction("t", true));
  items_.EndTransaction(false);
  std::string holder;
  EXPECT_TRUE(items_.LockRecord(3, holder));
  // The fake refuses a second lock of the same record and fills in who holds it.
  EXPECT_FALSE(items_.LockRecord(3, holder));
  EXPECT_EQ(holder, "OTHERUSER");
  EXPECT_TRUE(items_.UnlockRecord(3));
}

}  // namespace
