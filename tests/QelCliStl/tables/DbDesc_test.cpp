// DbDesc: loading, record buffers, copies that share a dictionary, table
// options and key queries.
#include "QelCliStl/tables/DbDesc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "TableFixture.h"
#include "include/qeldb.h"
#include "support/TestPaths.h"

namespace {

// Checks what a DbDesc owns and what it shares. Table and field layouts live in a DbStruct that
// several descriptions may use at once, while each description has its own record buffers, lists,
// positions and options. Loading a description fills the dictionary and then builds the buffers
// and lists of the loading object alone. The sharpest cases follow from that: a reload through one
// description changes layouts under its copies, whose buffers keep their old sizes. Tests that
// must not touch the default dictionary set their own before loading.
TEST(DbDescNew, IsEmptyAndBoundToNoUser) {
  DbDesc desc;
  EXPECT_EQ(desc.GetDbNumber(), -1);
  EXPECT_EQ(desc.RecordTypeByName("ANY"), -1);
  char record[4] = {};
  EXPECT_FALSE(desc.SetRecordBuffer(record, "ANY"));
  EXPECT_EQ(desc.GetHandle(), DbDesc::kNoHandle);
  EXPECT_EQ(desc.GetDbStruct(), &DbDesc::DefaultDbStruct());
}

// Neither object is given a dictionary, so both use the default one. The second knows the names as
// soon as the first has loaded, and the lookup ignores case.
TEST(DbDescNew, DescriptionsOnTheDefaultDictionarySeeEachOthersLoads) {
  DbDesc first;
  DbDesc second;
  std::vector<uint8_t> image = ItemsImage();
  ASSERT_EQ(first.SetDescription(image.data(), static_cast<uint32_t>(image.size()), "items", 1), 0);
  EXPECT_EQ(second.RecordTypeByName("pair"), 10001);
  EXPECT_STREQ(second.GetDbName(), "ITEMS");
  // The other has no buffers of its own until it loads.
  EXPECT_FALSE(second.ClearRecordBuffer("PAIR"));
  // The default dictionary outlives both objects. Left filled, it would show these tables to later
  // descriptions that set no dictionary of their own.
  DbDesc::DefaultDbStruct().Clear();
}

// The failure is a return value and not an exception, and the database number stays -1.
TEST(DbDescNew, MissingDescriptionFileReturnsReadErrorAndChangesNothing) {
  DbDesc desc;
  EXPECT_EQ(desc.LoadDescriptionFile("/nonexistent/x.dbd", "X", 1), SrvErrFileRead);
  EXPECT_EQ(desc.GetDbNumber(), -1);
}

TEST(DbDescNew, MalformedImageIsReportedAndLeavesNoTables) {
  DbDesc desc;
  DbStruct dict;
  desc.SetDbStruct(&dict);
  std::vector<uint8_t> image = ItemsImage();
  // Cuts the image to its first 30 bytes, so parsing fails partway. No table may remain known
  // after that.
  image.resize(30);
  EXPECT_NE(desc.SetDescription(image.data(), static_cast<uint32_t>(image.size()), "x", 1), 0);
  EXPECT_FALSE(desc.HasTable("ITEM"));
}

// Everything per table is built at load time: a buffer of exactly the record length, an empty list
// at position -1 and option 5.
TEST_F(TableTest, LoadBuildsZeroBuffersEmptyListsAndDefaultSettings) {
  EXPECT_EQ(desc_.GetDbNumber(), 3);
  EXPECT_STREQ(desc_.GetDbName(), "ITEMS");
  for (const char* table : {"ITEM", "PAIR", "PLAIN"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(desc_.RecordBuffer(table).size(), static_cast<size_t>(desc_.RecordDataLength(table)));
    EXPECT_TRUE(BufferIsZero(table));
    // Record types count up from 10000 in dictionary order, so ITEM, PAIR and PLAIN give list
    // indexes 0, 1 and 2.
    uint32_t index = desc_.RecordTypeByName(table) - 10000;
    EXPECT_EQ(desc_.ActiveRecordList(index).recordSize, static_cast<uint32_t>(desc_.RecordDataLength(table)));
    EXPECT_EQ(desc_.GetListPosition(table), -1);
    EXPECT_TRUE(desc_.IsListEmpty(table));
    EXPECT_EQ(desc_.GetTableOptions(table), TableOptions{5});
    EXPECT_EQ(desc_.CurrentKeyName(table), "");
  }
}

TEST_F(TableTest, LoadsFromAFile) {
  std::string path = qeltest::MakeScratchDir() + "items.dbd";
  // The stream is a temporary that is closed, and so flushed, at the end of this statement. A
  // named stream still open could leave the file short when it is loaded below.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image_.data()), image_.size());
  DbDesc desc;
  DbStruct dict;
  desc.SetDbStruct(&dict);
  ASSERT_EQ(desc.LoadDescriptionFile(path.c_str(), "items", 7), 0);
  EXPECT_EQ(desc.GetDbNumber(), 7);
  EXPECT_EQ(desc.RecordTypeByName("PLAIN"), 10002);
}

// Serialize hands over a block that the caller releases with free. It is freed before the other
// description is queried, so a loaded dictionary must not point into the image.
TEST_F(TableTest, SerializesTheDictionaryItDesignates) {
  uint8_t* image = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(desc_.Serialize(&image, &length), 0);
  DbDesc other;
  DbStruct dict;
  other.SetDbStruct(&dict);
  ASSERT_EQ(other.SetDescription(image, length, "copy", 4), 0);
  std::free(image);
  EXPECT_EQ(other.FieldNumberByName("PAIR", "NOTE"), desc_.FieldNumberByName("PAIR", "NOTE"));
  EXPECT_EQ(other.RecordDataLength("ITEM"), desc_.RecordDataLength("ITEM"));
}

// Options belong to the description and are matched by table name on reload, so the added 6 is not
// reset to the default set.
TEST_F(TableTest, ReloadKeepsSettingsOfNamesThatRecur) {
  desc_.AddTableOption("item", 6);
  ASSERT_EQ(desc_.SetDescription(image_.data(), static_cast<uint32_t>(image_.size()), "items", 3), 0);
  EXPECT_EQ(desc_.GetTableOptions("ITEM"), (TableOptions{5, 6}));
}

// CopyRecordBuffer allocates the copy and the caller must free it. Unknown tables give false in
// this family of calls instead of an exception.
TEST_F(TableTest, RecordBufferSetCopyAndClear) {
  std::vector<uint8_t> record = Record("ITEM", {{"ID", "42"}, {"NAME", "bolt"}});
  ASSERT_TRUE(desc_.SetRecordBuffer(record.data(), "item"));
  EXPECT_EQ(Text("ITEM", "ID"), "42");
  void* copy = nullptr;
  ASSERT_TRUE(desc_.CopyRecordBuffer(&copy, "ITEM"));
  EXPECT_EQ(std::memcmp(copy, record.data(), record.size()), 0);
  std::free(copy);
  ASSERT_TRUE(desc_.ClearRecordBuffer("ITEM"));
  EXPECT_TRUE(BufferIsZero("ITEM"));
  EXPECT_FALSE(desc_.CopyRecordBuffer(&copy, "NONE"));
  EXPECT_FALSE(desc_.ClearRecordBuffer("NONE"));
}

TEST_F(TableTest, WholeListsInAndOut) {
  void* block = nullptr;
  uint32_t length = 0;
  // An empty list has nothing to copy, so the answer is false and no block is handed over.
  EXPECT_FALSE(desc_.CopyRecordList(&block, &length, "ITEM"));
  FillList("ITEM", "ID", {"1", "2"});
  EXPECT_EQ(desc_.GetListPosition("ITEM"), 0);
  EXPECT_TRUE(BufferIsZero("ITEM"));  // storing a list loads nothing
  std::vector<uint8_t> third = Record("ITEM", {{"ID", "3"}});
  desc_.AppendToRecordList("ITEM", third.data(), static_cast<uint32_t>(third.size()));
  EXPECT_EQ(desc_.ListCount("ITEM"), 3);
  // Appending leaves the position where it was, on the first record.
  EXPECT_EQ(desc_.GetListPosition("ITEM"), 0);
  ASSERT_TRUE(desc_.CopyRecordList(&block, &length, "ITEM"));
  // The length is in bytes, not records. The third record therefore starts two record lengths into
  // the block.
  EXPECT_EQ(length, 3 * third.size());
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(block) + 2 * third.size(), third.data(), third.size()), 0);
  std::free(block);
  StrVector args;
  // Storing a list for an unknown table raises, where the buffer calls return false.
  EXPECT_EQ(ErrorCode([&] { desc_.SetRecordList("NONE", third.data(), 1); }, &args), DescErrNoTable);
  EXPECT_EQ(args.at(0), "NONE");
}

// The copy takes over the server handle and the list contents but not the mark on the alternate
// list. Changing its buffer or removing a list entry must leave the source alone.
TEST_F(TableTest, CopyOwnsItsBuffersAndListsButSharesTheDictionary) {
  FillList("ITEM", "ID", {"1", "2"});
  desc_.SetHandle(4);
  desc_.UseAlternateList("PAIR");
  DbDesc copy(desc_);
  EXPECT_EQ(copy.GetDbStruct(), &dict_);
  EXPECT_EQ(copy.GetHandle(), 4u);
  // Index 1 is PAIR, the table marked in the source just before the copy was made.
  EXPECT_FALSE(copy.IsMarked(1));
  EXPECT_EQ(copy.ListCount("ITEM"), 2);
  ASSERT_TRUE(copy.SetFieldTextByName("99", "ITEM", "ID"));
  EXPECT_EQ(Text("ITEM", "ID"), "0");
  ASSERT_TRUE(copy.RemoveListEntry("ITEM", 0));
  EXPECT_EQ(desc_.ListCount("ITEM"), 2);
}

// A reload through one description changes the dictionary that its copies
// share; their buffers and lists keep the sizes they were made with, and no
// operation reads or writes past them.
TEST_F(TableTest, CopiesSurviveAReloadOfTheSharedDictionaryWithLargerRecords) {
  FillList("PLAIN", "X", {"5", "6"});
  DbDesc copy(desc_);
  // Kept from before the reload, because afterwards the dictionary reports only the new, larger
  // length.
  uint32_t oldSize = copy.RecordBuffer("PLAIN").size();

  DictionaryBuilder wider("items");
  wider.Record("ITEM").Field("ID", "l");
  wider.Record("PAIR").Field("A", "l");
  // PAD adds 200 bytes behind X, so X can still be read from an old buffer while PAD lies outside
  // it.
  wider.Record("PLAIN").Field("X", "i").Field("PAD", "c200");
  wider.Record("EXTRA").Field("E", "l");
  std::vector<uint8_t> image = wider.Image();
  ASSERT_EQ(desc_.SetDescription(image.data(), static_cast<uint32_t>(image.size()), "items", 3), 0);
  ASSERT_GT(copy.RecordDataLength("PLAIN"), static_cast<int32_t>(oldSize));

  // The record has the new length, more than the copy's buffer holds. SetRecordBuffer must cut it
  // to the buffer's size or it would write past the end.
  std::vector<uint8_t> record(copy.RecordDataLength("PLAIN"), 0x41);
  EXPECT_TRUE(copy.SetRecordBuffer(record.data(), "PLAIN"));
  EXPECT_TRUE(copy.ClearRecordBuffer("PLAIN"));
  // The list still has its old entry size. Stepping by the new record length would miss the second
  // record, whose X is 6.
  EXPECT_TRUE(copy.FetchNext("PLAIN"));
  // The reloading description has rebuilt its own buffer as zeros, so the copy's step does not
  // show here.
  EXPECT_EQ(Text("PLAIN", "X"), "0");
  EXPECT_EQ(copy.GetFieldTextByName("PLAIN", "X"), "6");
  EXPECT_TRUE(copy.ListMove(DbDesc::kLast, "PLAIN"));
  EXPECT_TRUE(copy.UpdateListEntry("PLAIN", true));
  // A field beyond the old buffer cannot be reached through it.
  EXPECT_FALSE(copy.SetFieldTextByName("x", "PLAIN", "PAD"));
  EXPECT_EQ(ErrorCode([&] { copy.GetFieldTextByName("PLAIN", "PAD"); }), DescErrNoField);
  // A table the copy has no buffer for is unknown to it.
  EXPECT_FALSE(copy.SetRecordBuffer(record.data(), "EXTRA"));
  EXPECT_EQ(ErrorCode([&] { copy.ListCount("EXTRA"); }), DescErrNoTable);
  // Copying an outdated description makes buffers of the dictionary's present length, so the new
  // object matches the layout again.
  DbDesc again(copy);
  EXPECT_EQ(again.RecordBuffer("PLAIN").size(), static_cast<size_t>(again.RecordDataLength("PLAIN")));
  // Assigning from the reloaded description also brings the buffer for EXTRA, which the copy
  // lacked.
  copy = desc_;
  EXPECT_TRUE(copy.ClearRecordBuffer("EXTRA"));
}

// The reverse case: the copy's buffers and list entries are now larger than the dictionary's
// records, and PLAIN is gone from the dictionary.
TEST_F(TableTest, CopiesSurviveAReloadWithSmallerRecords) {
  FillList("PAIR", "NOTE", {"abcdefghij"});
  DbDesc copy(desc_);
  DictionaryBuilder narrow("items");
  narrow.Record("ITEM").Field("ID", "l");
  narrow.Record("PAIR").Field("A", "l");
  std::vector<uint8_t> image = narrow.Image();
  ASSERT_EQ(desc_.SetDescription(image.data(), static_cast<uint32_t>(image.size()), "items", 3), 0);
  // The source has just the new, short length. Copying as many bytes as the old buffer holds would
  // read past its end.
  std::vector<uint8_t> record(copy.RecordDataLength("PAIR"), 0x41);
  EXPECT_TRUE(copy.SetRecordBuffer(record.data(), "PAIR"));
  EXPECT_TRUE(copy.ListMove(DbDesc::kFirst, "PAIR"));
  void* block = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(copy.CopyRecordList(&block, &length, "PAIR"));
  std::free(block);
  DbDesc again(copy);
  // PAIR is down to one four-byte field, and a fresh copy sizes its buffer from that.
  EXPECT_EQ(again.RecordBuffer("PAIR").size(), 4u);
  EXPECT_FALSE(again.HasTable("PLAIN"));
}

// --- Table options ----------------------------------------------------------

TEST_F(TableTest, TableOptions) {
  desc_.AddTableOption("item", 6);
  EXPECT_EQ(desc_.GetTableOptions("ITEM"), (TableOptions{5, 6}));
  // Option 7 is not set, and removing it is no error.
  desc_.RemoveTableOptions("ITEM", {6, 7});
  EXPECT_EQ(desc_.GetTableOptions("ITEM"), TableOptions{5});
  // Options form a set: adding 5 again has no effect beyond the first, so one removal below takes
  // it out and leaves 6.
  desc_.AddTableOptions("ITEM", {5, 6});
  desc_.RemoveTableOption("ITEM", 5);
  EXPECT_EQ(desc_.GetTableOptions("ITEM"), TableOptions{6});
  desc_.SetTableOptions("PAIR", {0});
  EXPECT_EQ(desc_.GetTableOptions("PAIR"), TableOptions{0});
  // PLAIN had just the default 5 and is left with an empty set. PAIR, set to 0 above, is
  // unaffected.
  desc_.RemoveOptionAllTables(5);
  EXPECT_EQ(desc_.GetTableOptions("PLAIN"), TableOptions{});
  desc_.AddOptionsAllTables({1, 2});
  desc_.RemoveOptionsAllTables({1});
  // PAIR went from {0} to {0, 1, 2} and then lost 1.
  EXPECT_EQ(desc_.GetTableOptions("PAIR"), (TableOptions{0, 2}));
  // Replaces every table's set, so the earlier 0, 2 and 6 are gone before 9 is added.
  desc_.SetOptionsAllTables(DbDesc::DefaultTableOptions());
  desc_.AddOptionAllTables(9);
  EXPECT_EQ(desc_.GetTableOptions("ITEM"), (TableOptions{5, 9}));
  // An unknown table raises QeMapExcept here, so a handler for the DescErrNoTable code alone would
  // not be enough.
  EXPECT_THROW(desc_.AddTableOption("NONE", 1), QeMapExcept);
  EXPECT_THROW(desc_.GetTableOptions("NONE"), QeMapExcept);
}

// --- Keys ---------------------------------------------------------------------

TEST_F(TableTest, KeyQueries) {
  EXPECT_EQ(desc_.GetUniqueKeyName("ITEM"), "ID");
  EXPECT_EQ(desc_.GetUniqueKeyName("PLAIN"), "");
  // A table without a unique key gives false, and the server is not needed for that answer.
  EXPECT_FALSE(desc_.DefineUniqueKey("PLAIN"));
  EXPECT_TRUE(desc_.IsInUniqueKey("ITEM", "ID"));
  // IsInUniqueKey compares field names with case, unlike IsKeyComponent below, which accepts
  // "name" for NAME.
  EXPECT_FALSE(desc_.IsInUniqueKey("ITEM", "id"));
  EXPECT_FALSE(desc_.IsInUniqueKey("PLAIN", "X"));
  EXPECT_TRUE(desc_.IsInUniqueKey("PAIR", "A"));
  EXPECT_TRUE(desc_.IsInUniqueKey("PAIR", "B"));
  // A and B are each part of the key, but the joined name AB is not accepted as a field of it.
  EXPECT_FALSE(desc_.IsInUniqueKey("PAIR", "AB"));
  EXPECT_EQ(desc_.UniqueKeyFieldEntry("PAIR").type, 'k');
  EXPECT_TRUE(desc_.IsCompoundKey("ITEM", "IDNAME"));
  EXPECT_FALSE(desc_.IsCompoundKey("ITEM", "ID"));
  // IsCompoundKey raises for a field that does not exist, while IsKeyComponent answers false for
  // an unknown key.
  EXPECT_EQ(ErrorCode([&] { desc_.IsCompoundKey("ITEM", "NONE"); }), DescErrNoField);
  EXPECT_TRUE(desc_.IsKeyComponent("item", "IDNAME", "name"));
  EXPECT_FALSE(desc_.IsKeyComponent("ITEM", "IDNAME", "QTY"));
  EXPECT_FALSE(desc_.IsKeyComponent("ITEM", "NOKEY", "ID"));
  EXPECT_FALSE(desc_.IsComponentOf(Field("ITEM", "ID"), "ID"));

  // GetKeyFields appends, so FIRST stays in front of the compound key's two components.
  StrVector fields = Names({"FIRST"});
  desc_.GetKeyFields("ITEM", "IDNAME", fields);
  EXPECT_EQ(fields, Names({"FIRST", "ID", "NAME"}));
  StrVector plain;
  // For a plain field the result is the name as the caller spelled it, not the dictionary's NAME.
  desc_.GetKeyFields("ITEM", "name", plain);
  EXPECT_EQ(plain, Names({"name"}));
  EXPECT_EQ(ErrorCode([&] { desc_.GetKeyFields("ITEM", "NOKEY", plain); }), DescErrNoField);

  EXPECT_TRUE(desc_.HasTable("pair"));
  EXPECT_FALSE(desc_.HasTable("NONE"));
  EXPECT_TRUE(desc_.HasField("pair", "note"));
  EXPECT_FALSE(desc_.HasField("PAIR", "ID"));
  auto [recordType, fieldNumber] = desc_.RecordAndFieldOrThrow("PAIR", "B", QEL_LOCATION);
  EXPECT_EQ(recordType, 10001);
  // Field numbers run in blocks of 1000 per record: 1001 is record index 1, field index 1.
  EXPECT_EQ(fieldNumber, 1001);
  EXPECT_EQ(ErrorCode([&] { desc_.RecordAndFieldOrThrow("NONE", "B", QEL_LOCATION); }), DescErrNoTable);
}

TEST_F(TableTest, FieldValuesOfTheBuffer) {
  std::vector<uint8_t> record = Record("ITEM", {{"ID", "7"}, {"NAME", "nut"}});
  desc_.SetRecordBuffer(record.data(), "ITEM");
  // GetFieldValues replaces the old contents, unlike GetKeyFields, and returns the values in the
  // order asked for, not in record order.
  StrVector out = Names({"stale"});
  desc_.GetFieldValues("ITEM", {"NAME", "ID"}, out);
  EXPECT_EQ(out, Names({"nut", "7"}));
}

struct DefineKeyCall {
  uint32_t handle;
  int32_t database;
  int32_t table;
  int32_t keyField;
};
// Filled by FakeDefineKey, so a test can check what was sent. Resetting it to zeros makes a call
// that never happened visible.
DefineKeyCall lastDefineKey;
// The status the fake returns next. It is global and keeps its value, so each step of a test sets
// it before relying on it.
uint32_t defineKeyStatus = 0;

uint32_t FakeDefineKey(uint32_t handle, int32_t database, int32_t table, int32_t keyField) {
  lastDefineKey = {handle, database, table, keyField};
  return defineKeyStatus;
}

TEST_F(TableTest, DefineKeyTellsTheServerAndRemembersTheKey) {
  StrVector args;
  // With the slot unbound the call raises and names that slot, and no key is remembered.
  EXPECT_EQ(ErrorCode([&] { desc_.DefineUniqueKey("ITEM"); }, &args), SrvErrNotSupported);
  EXPECT_EQ(args, Names({"pfDefineKey"}));
  EXPECT_EQ(desc_.CurrentKeyName("ITEM"), "");
  // The export name ends in the size of its arguments in bytes: four arguments of 4 bytes make 16.
  // The cast only stores the address in the table's common pointer type.
  qel::ExportEntry rows[] = {{"_SrvDefineKey@16", reinterpret_cast<void (*)()>(&FakeDefineKey)}};
  qel::ServerFunctionTable.Bind(rows, 1);
  desc_.SetHandle(2);
  defineKeyStatus = 0;
  ASSERT_TRUE(desc_.DefineUniqueKey("item"));
  EXPECT_EQ(lastDefineKey.handle, 2u);
  EXPECT_EQ(lastDefineKey.database, 3);
  EXPECT_EQ(lastDefineKey.table, 10000);
  EXPECT_EQ(lastDefineKey.keyField, 0);
  EXPECT_EQ(desc_.CurrentKeyName("ITEM"), "ID");
  // QTY exists but is not a key, which is a different error from an unknown field.
  EXPECT_EQ(ErrorCode([&] { desc_.DefineKey("ITEM", "QTY"); }), DescErrNotIndex);
  // NAME is field number 1, which the server reads as "no key".
  lastDefineKey = {};
  EXPECT_EQ(ErrorCode([&] { desc_.DefineKey("ITEM", "NAME"); }), DescErrBadFieldOp);
  EXPECT_EQ(lastDefineKey.handle, 0u) << "nothing was sent";
  // 10002 from the server becomes SrvErrNotFound. The remembered key changes only after success,
  // so it is still ID.
  defineKeyStatus = 10002;
  EXPECT_EQ(ErrorCode([&] { desc_.DefineKey("ITEM", "ID"); }), SrvErrNotFound);
  EXPECT_EQ(desc_.CurrentKeyName("ITEM"), "ID");
  defineKeyStatus = 0;
  desc_.DefineKey("ITEM", "");
  // An empty name is sent as 1, the value for "no key", and the remembered name is cleared as
  // well.
  EXPECT_EQ(lastDefineKey.keyField, 1);
  EXPECT_EQ(desc_.CurrentKeyName("ITEM"), "");
}

TEST_F(TableTest, FindListOrNeedsTheThreadedExportBehindItsWrapper) {
  qel::ExportEntry rows[] = {{"_SrvFreePtr@4", reinterpret_cast<void (*)()>(&SrvFreePtr)}};
  qel::ServerFunctionTable.Bind(rows, 1);
  // The slot is set although the bound rows have no such export, because it points to a wrapper. A
  // null test on it proves nothing, so callers need HasFindListOr.
  EXPECT_NE(qel::ServerFunctionTable.pfFindListOr, nullptr);
  EXPECT_FALSE(DbDesc::HasFindListOr());
}

}  // namespace
