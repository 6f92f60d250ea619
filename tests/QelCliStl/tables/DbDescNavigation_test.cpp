// DbDesc moves, key searches and record writes against a fake server.
#include <gtest/gtest.h>

#include "ShopFixture.h"

namespace {

using qel::ServerFunctionTable;

TEST_F(ShopTest, MovesLoadTheRecordAsTheWholeList) {
  ServeItemIds({1, 2, 3});
  EXPECT_TRUE(desc_.Navigate(DbDesc::kFirst, "item"));
  EXPECT_EQ(Text("ITEM", "ID"), "1");
  EXPECT_TRUE(desc_.Navigate(DbDesc::kNext, "ITEM"));
  EXPECT_TRUE(desc_.Navigate(DbDesc::kNext, "ITEM"));
  EXPECT_EQ(Text("ITEM", "ID"), "3");
  // Each successful move replaces the list with the one record it loaded. After three moves the
  // count is therefore 1 and the position 0, not 3 and 2.
  EXPECT_EQ(desc_.ListCount("ITEM"), 1);
  EXPECT_EQ(desc_.GetListPosition("ITEM"), 0);
  // Past the end: the last record stays.
  EXPECT_FALSE(desc_.Navigate(DbDesc::kNext, "ITEM"));
  EXPECT_EQ(Text("ITEM", "ID"), "3");
  EXPECT_EQ(desc_.ListCount("ITEM"), 1);
  // Direction 4 is the highest one accepted. After the failed step past the end it still yields
  // record 3, so the miss did not lose the position.
  EXPECT_TRUE(desc_.Navigate(4, "ITEM"));
  EXPECT_EQ(Text("ITEM", "ID"), "3");
}

// Buffer and list are filled first so that the checks cannot pass on a fresh description. A miss
// on the first record clears both, whereas a miss on the next one, as above, keeps them.
TEST_F(ShopTest, FirstOfAnEmptyTableClearsBufferAndList) {
  Load("ITEM", Item(5, "x"));
  desc_.AppendRecordToList("ITEM");
  EXPECT_FALSE(desc_.Navigate(DbDesc::kFirst, "ITEM"));
  EXPECT_TRUE(BufferIsZero("ITEM"));
  EXPECT_TRUE(desc_.IsListEmpty("ITEM"));
}

TEST_F(ShopTest, BadDirectionsAndUnknownTablesSendNothing) {
  // The values lie just outside the valid range of 0 to 4, on both sides. Direction and table name
  // are checked before anything is sent, hence the empty call list at the end.
  for (int direction : {-1, 5, 6}) {
    StrVector args;
    EXPECT_EQ(ErrorCode([&] { desc_.Navigate(direction, "ITEM"); }, &args), DescErrBadDirection);
    EXPECT_EQ(args, Names({"ITEM"}));
  }
  EXPECT_EQ(ErrorCode([&] { desc_.Navigate(0, "NOPE"); }), DescErrNoTable);
  EXPECT_TRUE(server_.calls.empty());
}

// An entry missing from the function table must raise an error naming that entry instead of being
// called through a null pointer.
TEST_F(ShopTest, EmptySlotIsNamed) {
  ServerFunctionTable.pfLastRec = nullptr;
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.Navigate(DbDesc::kLast, "ITEM"); }, &args), SrvErrNotSupported);
  EXPECT_EQ(args, Names({"pfLastRec"}));
}

// Only running out of records makes a move return false; a lock or another status raises. Moves
// add no table name to the error, while the key searches below do.
TEST_F(ShopTest, OtherServerStatusRaisesWithoutArguments) {
  server_.FailNext("pfFirstRec", SrvErrLock);
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.Navigate(0, "ITEM"); }, &args), SrvErrLock);
  EXPECT_TRUE(args.empty());
}

// Field numbers count from 0, so DBID, the second field, is number 1. That is also what DefineKey
// sends for "no key", as the next test shows. Sending it would silently drop the key, so the call
// is refused and the current key stays unset.
TEST_F(ShopTest, AKeyWhoseNumberMeansNoKeyIsRefusedNotSent) {
  DictionaryBuilder b("sysdb");
  b.Record("TABLESPACE").Field("NAME", "c33", KeyUnique).Field("DBID", "l", KeyUnique);
  const std::vector<uint8_t> image = b.Image();
  // Declared before desc, which points to it, so that it is destroyed last.
  DbStruct dict;
  DbDesc desc;
  desc.SetDbStruct(&dict);
  ASSERT_EQ(desc.SetDescription(image.data(), static_cast<uint32_t>(image.size()), "sysdb", 4), 0);
  desc.SetHandle(kHandle);
  ASSERT_EQ(desc.FieldNumberByName("TABLESPACE", "DBID"), 1);
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc.DefineKey("TABLESPACE", "DBID"); }, &args), DescErrBadFieldOp);
  EXPECT_EQ(args, Names({"TABLESPACE", "DBID"}));
  EXPECT_TRUE(server_.CallsOf("pfDefineKey").empty());
  EXPECT_EQ(desc.CurrentKeyName("TABLESPACE"), "");
}

TEST_F(ShopTest, DefineKeyOfNoNameSendsOneAndCurrentKeyNameIsEmpty) {
  desc_.DefineKey("ITEM", "NAME");
  EXPECT_EQ(desc_.CurrentKeyName("ITEM"), "NAME");
  desc_.DefineKey("ITEM", "");
  EXPECT_EQ(server_.CallsOf("pfDefineKey").back(), "pfDefineKey 1");
  EXPECT_EQ(desc_.CurrentKeyName("ITEM"), "");
}

// FindRecAppend searches by the key set earlier and adds each hit to the list without loading it
// into the buffer. One miss empties the whole list, including the three records gathered before
// it.
TEST_F(ShopTest, AppendingKeySearchesGatherAndAMissDropsThem) {
  ServeItemIds({1, 2, 3});
  desc_.DefineKey("ITEM", "ID");
  for (int id : {1, 2, 3}) {
    Load("ITEM", Item(id, ""));
    EXPECT_TRUE(desc_.FindRecAppend("ITEM"));
  }
  EXPECT_EQ(ListTexts("ITEM", "ID"), (std::vector<std::string>{"1", "2", "3"}));
  // The buffer keeps what the caller put there.
  EXPECT_EQ(Text("ITEM", "NAME"), "");
  Load("ITEM", Item(9, ""));
  EXPECT_FALSE(desc_.FindRecAppend("ITEM"));
  EXPECT_TRUE(desc_.IsListEmpty("ITEM"));
}

// FindRecByKey sets the key and searches in one call. The name was loaded empty, so "item2" can
// only have come from the server's record.
TEST_F(ShopTest, ReplacingKeySearchLoadsTheRecord) {
  ServeItemIds({1, 2});
  Load("ITEM", Item(2, ""));
  EXPECT_TRUE(desc_.FindRecByKey("item", "ID"));
  EXPECT_EQ(Text("ITEM", "NAME"), "item2");
  EXPECT_EQ(desc_.ListCount("ITEM"), 1);
}

// The fixture's tables start with option 5, so the first miss zeroes the buffer.
TEST_F(ShopTest, MissClearsTheBufferOnlyWithOptionFive) {
  ServeItemIds({1});
  desc_.DefineKey("ITEM", "ID");
  Load("ITEM", Item(9, "keep"));
  EXPECT_FALSE(desc_.FindRec("ITEM"));
  EXPECT_TRUE(BufferIsZero("ITEM"));

  // An empty set takes option 5 away. The same miss now leaves the caller's values in the buffer.
  desc_.SetTableOptions("ITEM", {});
  Load("ITEM", Item(9, "keep"));
  EXPECT_FALSE(desc_.FindRec("ITEM"));
  EXPECT_EQ(Text("ITEM", "NAME"), "keep");
}

TEST_F(ShopTest, KeySearchErrorsCarryTheUpperCaseTable) {
  server_.FailNext("pfFindRecNext", SrvErrLock);
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.FindRecNext("item"); }, &args), SrvErrLock);
  EXPECT_EQ(args, Names({"ITEM"}));
}

// A new record has nothing to look for, so even "not found" raises here instead of returning
// false. The error names the table as the caller wrote it, "item", where the key searches report
// "ITEM".
TEST_F(ShopTest, NewRecSendsTheBufferAndRaisesNotFound) {
  Load("ITEM", Item(4, "new"));
  desc_.NewRec("item");
  ASSERT_EQ(server_.TableOf(kShop, kItem).rows.size(), 1u);
  EXPECT_EQ(server_.TableOf(kShop, kItem).rows[0], Item(4, "new"));
  server_.FailNext("pfNewRec", SrvErrNotFound);
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.NewRec("item"); }, &args), SrvErrNotFound);
  EXPECT_EQ(args, Names({"item"}));
}

// A missing record is an ordinary false when strict is false, for both deleting and modifying.
// With strict it raises and names the table in upper case.
TEST_F(ShopTest, StrictDecidesWhetherAMissingRecordRaises) {
  ServeItemIds({});
  EXPECT_FALSE(desc_.DelRec("ITEM", false));
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.DelRec("item", true); }, &args), SrvErrNotFound);
  EXPECT_EQ(args, Names({"ITEM"}));
  EXPECT_FALSE(desc_.ModRec("ITEM", false));
}

// The move makes the second record current, and ModRec must overwrite that row, index 1, with the
// whole buffer.
TEST_F(ShopTest, ModRecWritesOverTheCurrentRecord) {
  ServeItemIds({1, 2});
  ASSERT_TRUE(desc_.Navigate(DbDesc::kLast, "ITEM"));
  desc_.SetFieldTextByName("changed", "ITEM", "NAME");
  EXPECT_TRUE(desc_.ModRec("ITEM", true));
  EXPECT_EQ(server_.TableOf(kShop, kItem).rows[1], desc_.RecordBuffer("ITEM"));
}

// Option 0 writes through the unique key and gives the caller's key back on
// every path, also when the write fails before or at the server.
struct UniqueKeyCase {
  const char* name;
  const char* failingEntry;  // nullptr: the write finds no record
  uint32_t status;
  int32_t raised;
};

class UniqueKeyWrite : public ShopTest, public ::testing::WithParamInterface<UniqueKeyCase> {};

TEST_P(UniqueKeyWrite, RestoresTheCallersKey) {
  const UniqueKeyCase& c = GetParam();
  desc_.AddTableOption("ITEM", 0);
  desc_.AddTableOption("ITEM", 6);
  desc_.DefineKey("ITEM", "NAME");
  int32_t nameKey = desc_.FieldNumberByName("ITEM", "NAME");
  int32_t idKey = desc_.FieldNumberByName("ITEM", "ID");
  // The blob is only held back here; it is sent as part of ModRec. That gives the write a step
  // that can fail after the key has been switched but before the record itself is sent.
  desc_.WriteBlobField("ITEM", "PHOTO", "abc", 3, false);
  if (c.failingEntry != nullptr) server_.FailNext(c.failingEntry, c.status);
  // Drops the calls made by the setup, its own pfDefineKey among them, so that exactly two remain
  // to be counted: the switch to the unique key ID and the return to NAME.
  server_.calls.clear();

  EXPECT_EQ(ErrorCode([&] { desc_.ModRec("ITEM", true); }), c.raised);
  std::vector<std::string> keys = server_.CallsOf("pfDefineKey");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], "pfDefineKey " + std::to_string(idKey));
  EXPECT_EQ(keys[1], "pfDefineKey " + std::to_string(nameKey));
  EXPECT_EQ(desc_.CurrentKeyName("ITEM"), "NAME");
  // The server's key is checked as well as the name the description remembers, since the two could
  // drift apart if only one of them were restored.
  EXPECT_EQ(server_.TableOf(kShop, kItem).keyField, nameKey);
}

// The cases fail at three different points: the server holds no such record, the blob is refused
// before the record is sent, and the record write itself is refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, UniqueKeyWrite,
    ::testing::Values(UniqueKeyCase{"NoRecord", nullptr, 0, SrvErrNotFound},
                      UniqueKeyCase{"BlobWriteFails", "pfNewBlob", SrvErrFileWrite, SrvErrFileWrite},
                      UniqueKeyCase{"RecordChanged", "pfModRec", SrvErrRecordChanged, SrvErrRecordChanged}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the write cannot even be called, and strict is false. The missing entry must still raise,
// and the caller's key must still be the current one afterwards.
TEST_F(ShopTest, EmptyWriteSlotRestoresTheKeyToo) {
  desc_.AddTableOption("ITEM", 0);
  desc_.DefineKey("ITEM", "NAME");
  ServerFunctionTable.pfDelRec = nullptr;
  EXPECT_EQ(ErrorCode([&] { desc_.DelRec("ITEM", false); }), SrvErrNotSupported);
  EXPECT_EQ(desc_.CurrentKeyName("ITEM"), "NAME");
}

// PLAIN has no unique key to switch to. The refusal does not depend on strict, and it comes before
// the first server call, so the server's key is left untouched.
TEST_F(ShopTest, WithoutUniqueKeyOptionZeroRefusesBeforeSending) {
  desc_.AddTableOption("PLAIN", 0);
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.ModRec("plain", false); }, &args), SrvErrNoUniqueKey);
  EXPECT_EQ(args, Names({"PLAIN"}));
  EXPECT_TRUE(server_.calls.empty());
}

// An empty name is sent as -1, a table name as its record type, 10001 for PART. There is no strict
// argument, so "not found" raises.
TEST_F(ShopTest, TruncateOfNoNameMeansEveryFile) {
  desc_.TruncateFile("");
  desc_.TruncateFile("part");
  EXPECT_EQ(server_.CallsOf("pfTruncateFile"),
            (std::vector<std::string>{"pfTruncateFile -1", "pfTruncateFile 10001"}));
  server_.FailNext("pfTruncateFile", SrvErrNotFound);
  EXPECT_EQ(ErrorCode([&] { desc_.TruncateFile("PART"); }), SrvErrNotFound);
}

// The copy shares the dictionary but has record buffers of its own, still sized for the shorter
// ITEM. Once the dictionary holds the longer record, the server would read or write past the end
// of such a buffer, so the sizes must be compared before each call.
TEST_F(ShopTest, ACopyMadeBeforeTheDictionaryGrewRefusesServerCalls) {
  DbDesc old = desc_;
  // The same database with a longer ITEM record, parsed into the shared
  // dictionary through another description.
  DictionaryBuilder b("shop");
  b.Record("ITEM").Field("ID", "l", KeyUnique).Field("NAME", "c201", KeyDuplicates);
  std::vector<uint8_t> bigger = b.Image();
  ASSERT_EQ(desc_.SetDescription(bigger.data(), static_cast<uint32_t>(bigger.size()), "shop", kShop), 0);
  server_.TableOf(kShop, kItem).rows = {MakeRecord(desc_, "ITEM", {{"ID", "1"}})};

  // One call of each kind is tried, since each hands a record buffer to the server: a move, a key
  // search, an insert and a list search.
  for (auto call : std::vector<std::function<void()>>{
           [&] { old.Navigate(0, "ITEM"); }, [&] { old.FindRec("ITEM"); }, [&] { old.NewRec("ITEM"); },
           [&] { old.FindList("ITEM", "", 0); }}) {
    EXPECT_EQ(ErrorCode(call), SrvErrBadRecSize);
  }
  // The description that parsed the new image got buffers to match, so the same move works through
  // it.
  EXPECT_TRUE(desc_.Navigate(0, "ITEM"));
}

}  // namespace
