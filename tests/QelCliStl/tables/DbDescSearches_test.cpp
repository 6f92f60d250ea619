// DbDesc list searches against a fake server.
#include <gtest/gtest.h>

#include "ShopFixture.h"

namespace {

using qel::ServerFunctionTable;
using Texts = std::vector<std::string>;

// Runs DbDesc searches against a fake server that holds four ITEM rows, with IDs 1 to 4, unless a
// test serves its own. A search takes its key value from the record buffer or from a list, the
// server answers with a block of records, and that block becomes the table's list. The direction
// argument then picks the list position and so the record that is loaded into the buffer. Tests
// therefore load the buffer or fill the list first, search, and then check list, buffer and the
// calls the server logged.
class SearchTest : public ShopTest {
 protected:
  void SetUp() override {
    ShopTest::SetUp();
    ServeItemIds({1, 2, 3, 4});
  }
};

// With an empty key name the buffer's ID 9 plays no part: all four rows come back. Position -1
// stands before the first record, so no record is loaded and the buffer is left zeroed.
TEST_F(SearchTest, EmptyKeyReadsTheWholeTableBeforeTheFirst) {
  Load("ITEM", Item(9, "x"));
  ASSERT_TRUE(desc_.FindList("ITEM", "", DbDesc::kBeforeFirst));
  EXPECT_EQ(ListTexts("ITEM", "ID"), (Texts{"1", "2", "3", "4"}));
  EXPECT_EQ(desc_.GetListPosition("ITEM"), -1);
  EXPECT_TRUE(BufferIsZero("ITEM"));
  EXPECT_TRUE(server_.Called("pfGetAllRec"));
}

// Only NAME "a" is searched for, which rows 1 and 3 carry. kLast moves to the end of that answer,
// so the buffer receives row 3.
TEST_F(SearchTest, FindListSendsTheBufferAndMovesByDirection) {
  ServeItems({Item(1, "a"), Item(2, "b"), Item(3, "a")});
  Load("ITEM", Item(0, "a"));
  ASSERT_TRUE(desc_.FindList("ITEM", "NAME", DbDesc::kLast));
  EXPECT_EQ(ListTexts("ITEM", "ID"), (Texts{"1", "3"}));
  EXPECT_EQ(Text("ITEM", "ID"), "3");
}

// The keys are read from the alternate list and the answer is stored in the ordinary one, so the
// keys outlive the search.
TEST_F(SearchTest, FindListOrSearchesTheAlternateListAndKeepsIt) {
  desc_.UseAlternateList("ITEM");
  desc_.AppendValuesToList("ITEM", "ID", {"1", "3", "4"});
  ASSERT_TRUE(desc_.FindListOr("ITEM", "ID", DbDesc::kFirst));
  // Whole records are sent as keys, not just the ID field: three entries of one record length
  // each.
  EXPECT_EQ(server_.CallsOf("pfFindListOr").back(),
            "pfFindListOr keys=" + std::to_string(3 * desc_.RecordDataLength("ITEM")));
  EXPECT_EQ(ListTexts("ITEM", "ID"), (Texts{"1", "3", "4"}));
  // Switching back to the alternate list shows that its three key records are still there.
  desc_.SetAlternateList("ITEM", true);
  EXPECT_EQ(desc_.ListCount("ITEM"), 3);
}

// IDs 7 and 8 are gone afterwards: this appending search drops what the list held and keeps just
// the rows above 2.
TEST_F(SearchTest, FindGreaterAppendStartsFromAnEmptyList) {
  desc_.AppendValuesToList("ITEM", "ID", {"7", "8"});
  Load("ITEM", Item(2, ""));
  ASSERT_TRUE(desc_.FindGreaterAppend("ITEM", "ID"));
  EXPECT_EQ(ListTexts("ITEM", "ID"), (Texts{"3", "4"}));
  // The answer is row 1 alone, so the buffer still holds ID 2 after the appending search. Had it
  // been moved to the last answer, 4, rows 1 to 3 would come back.
  EXPECT_TRUE(desc_.FindLess("ITEM", "ID", DbDesc::kFirst));
  EXPECT_EQ(ListTexts("ITEM", "ID"), (Texts{"1"}));
}

// Unlike FindList, a range search cannot fall back to reading the whole table, so an empty key
// name is refused like an unknown one.
TEST_F(SearchTest, RangeSearchesNeedAKey) {
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.FindGreater("ITEM", "", 0); }, &args), DescErrNoField);
  EXPECT_EQ(args, Names({"ITEM", ""}));
  EXPECT_EQ(ErrorCode([&] { desc_.FindLess("ITEM", "NOPE", 0); }), DescErrNoField);
}

TEST_F(SearchTest, FindLessNeedsOnlyItsOwnSlot) {
  ServerFunctionTable.pfFindGreater = nullptr;
  Load("ITEM", Item(3, ""));
  EXPECT_TRUE(desc_.FindLess("ITEM", "ID", 0));
  ServerFunctionTable.pfFindLess = nullptr;
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.FindLess("ITEM", "ID", 0); }, &args), SrvErrNotSupported);
  EXPECT_EQ(args, Names({"pfFindLess"}));
}

// NOPE is no table, yet the error names the empty slot: the slots are tested before the table name
// is looked up.
TEST_F(SearchTest, FindListTestsAllItsSlotsFirst) {
  ServerFunctionTable.pfGetAllRec = nullptr;
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.FindList("NOPE", "ID", 0); }, &args), SrvErrNotSupported);
  EXPECT_EQ(args, Names({"pfGetAllRec"}));
}

// The buffer's QTY 5 acts as an exclusion. Rows 1 and 3 have it and are dropped, leaving row 2 as
// first and current.
TEST_F(SearchTest, GetAllRecLeavesOutTheBuffersValue) {
  ServeItems({Item(1, "a", 5), Item(2, "b", 6), Item(3, "c", 5)});
  Load("ITEM", Item(0, "", 5));
  ASSERT_TRUE(desc_.GetAllRec("ITEM", "QTY", DbDesc::kFirst));
  EXPECT_EQ(ListTexts("ITEM", "ID"), (Texts{"2"}));
  EXPECT_EQ(Text("ITEM", "ID"), "2");
}

// The result is true even though both rows are filtered out, so a caller must test the list for
// emptiness and not rely on the return value.
TEST_F(SearchTest, GetAllRecKeepingNothingStillFinds) {
  ServeItems({Item(1, "a", 5), Item(2, "b", 5)});
  Load("ITEM", Item(0, "", 5));
  EXPECT_TRUE(desc_.GetAllRec("ITEM", "QTY", DbDesc::kFirst));
  EXPECT_TRUE(desc_.IsListEmpty("ITEM"));
}

// No row has QTY 0, so none is left out. The buffer ends on the last record, ID 2.
TEST_F(SearchTest, GetAllRecAppendLeavesTheLastAnswerInTheBuffer) {
  ServeItems({Item(1, "a", 5), Item(2, "b", 6)});
  Load("ITEM", Item(0, "", 0));
  EXPECT_TRUE(desc_.GetAllRecAppend("ITEM", "QTY"));
  EXPECT_EQ(ListTexts("ITEM", "ID"), (Texts{"1", "2"}));
  EXPECT_EQ(Text("ITEM", "ID"), "2");
}

// The bounds are list records one and two, 2 and 3. If the last entry, 9, were the upper bound,
// row 4 would be in the answer too.
TEST_F(SearchTest, FindBetweenTakesTheFirstTwoListRecords) {
  desc_.UseAlternateList("ITEM");
  desc_.AppendValuesToList("ITEM", "ID", {"2", "3", "9"});
  ASSERT_TRUE(desc_.FindBetween("ITEM", "ID", DbDesc::kFirst));
  EXPECT_EQ(ListTexts("ITEM", "ID"), (Texts{"2", "3"}));
}

// The missing second bound is noticed before any server call, as the empty call log shows.
TEST_F(SearchTest, FindBetweenWithOneBoundSendsNothing) {
  desc_.AppendValuesToList("ITEM", "ID", {"2"});
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.FindBetween("ITEM", "ID", 0); }, &args), DescErrNoFieldValue);
  EXPECT_EQ(args, Names({"ITEM", "ID"}));
  EXPECT_TRUE(server_.calls.empty());
}

// The two forms differ on "not found": the appending one keeps list and buffer, the plain one
// clears both.
TEST_F(SearchTest, AnAppendingSearchThatFindsNothingChangesNothing) {
  Load("ITEM", Item(1, "kept"));
  desc_.AppendRecordToList("ITEM");
  Load("ITEM", Item(0, "nothing"));
  EXPECT_FALSE(desc_.FindListAppend("ITEM", "NAME"));
  EXPECT_EQ(ListTexts("ITEM", "NAME"), (Texts{"kept"}));
  EXPECT_EQ(Text("ITEM", "NAME"), "nothing");
  EXPECT_FALSE(desc_.FindList("ITEM", "NAME", 0));
  EXPECT_TRUE(desc_.IsListEmpty("ITEM"));
  EXPECT_TRUE(BufferIsZero("ITEM"));
}

// A real server error clears list and buffer even in the appending form, unlike a search that
// merely finds nothing.
TEST_F(SearchTest, AServerErrorEmptiesListAndBufferAndNamesTableAndKey) {
  Load("ITEM", Item(1, "x"));
  desc_.AppendRecordToList("ITEM");
  server_.FailNext("pfFindList", SrvErrLock);
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.FindListAppend("ITEM", "NAME"); }, &args), SrvErrLock);
  EXPECT_EQ(args, Names({"ITEM", "NAME"}));
  EXPECT_TRUE(desc_.IsListEmpty("ITEM"));
  EXPECT_TRUE(BufferIsZero("ITEM"));
}

// A direction the list move refuses raises after the result was stored, and
// the server's block still goes back (the fixture counts it).
TEST_F(SearchTest, ABadDirectionReleasesTheResult) {
  using Search = std::function<bool()>;
  Load("ITEM", Item(2, ""));
  for (const Search& search : std::vector<Search>{[&] { return desc_.FindList("ITEM", "", 4); },
                                                  [&] { return desc_.FindGreater("ITEM", "ID", 9); },
                                                  [&] { return desc_.GetAllRec("ITEM", "QTY", 4); }}) {
    EXPECT_EQ(ErrorCode([&] { search(); }), DescErrBadDirection);
  }
  // Each of the three searches got a block from the server before its direction was refused, so a
  // count above zero would mean a block was leaked on the exception path.
  EXPECT_EQ(server_.Outstanding(), 0u);
}

TEST_F(SearchTest, EverySearchUnmarksTheTable) {
  desc_.UseAlternateList("ITEM");
  desc_.AppendValuesToList("ITEM", "ID", {"1"});
  EXPECT_TRUE(desc_.FindList("ITEM", "", 0));
  EXPECT_FALSE(desc_.IsMarked(0));
  // Four records are counted, not the single key, because the mark is gone and ListCount looks at
  // the ordinary list again.
  EXPECT_EQ(desc_.ListCount("ITEM"), 4);
}

}  // namespace
