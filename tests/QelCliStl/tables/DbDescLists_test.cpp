// DbDesc record lists: moves, aggregates, sorts, searches, removal and
// building entries, on lists with duplicate values.
#include <gtest/gtest.h>

#include "TableFixture.h"

namespace {

// Each table has a list of records, a position in it and a record buffer. Position -1 is before
// the first entry, and FetchNext can take it past the last. Moves normally load the entry into the
// buffer, so the tests check position and buffer separately.
class ListTest : public TableTest {
 protected:
  // The ID of every entry, in list order.
  std::vector<std::string> Ids(const std::string& table = "ITEM") {
    std::vector<std::string> ids;
    // The walk moves the position, so it is saved here and restored at the end. Restoring loads
    // the entry again, which overwrites changes made only in the buffer.
    int32_t position = desc_.GetListPosition(table);
    // Starting before the first entry makes the first FetchNext land on entry 0.
    desc_.ListMove(DbDesc::kBeforeFirst, table);
    while (desc_.FetchNext(table)) ids.push_back(Text(table, table == "ITEM" ? "ID" : "A"));
    desc_.SetListPosition(table, position);
    return ids;
  }

  // ITEM entries with IDs 1..n and the given names.
  void FillNames(const std::vector<std::string>& names) {
    std::vector<uint8_t> block;
    for (size_t i = 0; i < names.size(); ++i) {
      // The ID is the entry's original place counted from 1, so the order of the IDs after a sort
      // shows where each entry came from, even among equal names.
      std::vector<uint8_t> record = Record("ITEM", {{"ID", std::to_string(i + 1)}, {"NAME", names[i]}});
      block.insert(block.end(), record.begin(), record.end());
    }
    // Replaces the whole list with the joined records, and with it any sort order remembered for
    // the old one.
    desc_.SetRecordList("ITEM", block.data(), static_cast<uint32_t>(block.size()));
  }
};

TEST_F(ListTest, FetchNextWalksAndKeepsCountingPastTheEnd) {
  FillList("ITEM", "ID", {"1", "2", "3"});
  // The position starts at 0 and goes 1, 2, 3, 4 over the four fetches. The last two fail, yet
  // still count up and leave the buffer cleared.
  ASSERT_TRUE(desc_.ListMove(DbDesc::kFirst, "ITEM"));
  EXPECT_TRUE(desc_.FetchNext("ITEM"));
  EXPECT_EQ(Text("ITEM", "ID"), "2");
  EXPECT_TRUE(desc_.FetchNext("ITEM"));
  EXPECT_FALSE(desc_.FetchNext("ITEM"));
  EXPECT_TRUE(BufferIsZero("ITEM"));
  EXPECT_EQ(desc_.GetListPosition("ITEM"), 3);
  EXPECT_FALSE(desc_.FetchNext("ITEM"));
  EXPECT_EQ(desc_.GetListPosition("ITEM"), 4);
}

TEST_F(ListTest, ListMoves) {
  EXPECT_FALSE(desc_.ListMove(9, "ITEM"));  // empty list: no direction check
  FillList("ITEM", "ID", {"1", "2", "3"});
  EXPECT_EQ(ErrorCode([&] { desc_.ListMove(9, "ITEM"); }), DescErrBadDirection);
  EXPECT_EQ(ErrorCode([&] { desc_.ListMove(4, "ITEM"); }), DescErrBadDirection);
  ASSERT_TRUE(desc_.ListMove(DbDesc::kLast, "ITEM"));
  EXPECT_EQ(Text("ITEM", "ID"), "3");
  // Unlike FetchNext, a failed move to the next entry keeps the position at 2, although it clears
  // the buffer. That is why the move back below reaches entry 1, with ID 2.
  EXPECT_FALSE(desc_.ListMove(DbDesc::kNext, "ITEM"));
  EXPECT_EQ(desc_.GetListPosition("ITEM"), 2);
  EXPECT_TRUE(BufferIsZero("ITEM"));
  ASSERT_TRUE(desc_.ListMove(DbDesc::kPrevious, "ITEM"));
  EXPECT_EQ(Text("ITEM", "ID"), "2");
  ASSERT_TRUE(desc_.ListMove(DbDesc::kBeforeFirst, "ITEM"));
  EXPECT_EQ(desc_.GetListPosition("ITEM"), -1);
  EXPECT_TRUE(BufferIsZero("ITEM"));
  // The position doesn't fall below -1, so a single FetchNext afterwards reaches the first entry.
  EXPECT_FALSE(desc_.ListMove(DbDesc::kPrevious, "ITEM"));
  ASSERT_TRUE(desc_.FetchNext("ITEM"));
  EXPECT_EQ(Text("ITEM", "ID"), "1");
  EXPECT_EQ(ErrorCode([&] { desc_.ListMove(0, "NONE"); }), DescErrNoTable);
}

TEST_F(ListTest, SetListPosition) {
  // A position below -1 is turned down before the table is looked up, so even an unknown table
  // gives false here and raises only with a valid position.
  EXPECT_FALSE(desc_.SetListPosition("NONE", -2));
  EXPECT_EQ(ErrorCode([&] { desc_.SetListPosition("NONE", 0); }), DescErrNoTable);
  FillList("ITEM", "ID", {"1", "2"});
  // There are two overloads, with the table and the position in either order.
  EXPECT_TRUE(desc_.SetListPosition(1, "ITEM"));
  EXPECT_EQ(Text("ITEM", "ID"), "2");
  // With two entries the valid positions are -1 to 1, and a refused position leaves the current
  // one alone.
  EXPECT_FALSE(desc_.SetListPosition("ITEM", 2));
  EXPECT_EQ(desc_.GetListPosition("ITEM"), 1);
  EXPECT_TRUE(desc_.SetListPosition("ITEM", -1));
  EXPECT_TRUE(BufferIsZero("ITEM"));
  EXPECT_EQ(desc_.ListCount("ITEM"), 2);
  EXPECT_TRUE(desc_.FreeRecordList("ITEM"));
  EXPECT_TRUE(desc_.IsListEmpty("ITEM"));
  EXPECT_FALSE(desc_.FreeRecordList("NONE"));
}

TEST_F(ListTest, SumField) {
  FillList("ITEM", "QTY", {"1", "2", "4"});
  // Set to the middle entry so that the checks below can show that the aggregates leave both
  // position and buffer as they were.
  desc_.SetListPosition("ITEM", 1);
  // The sum 7 over 3 entries is 2.333..., written with six significant digits.
  EXPECT_EQ(desc_.SumField("ITEM", "QTY", DbDesc::kAverage), "2.33333");
  EXPECT_EQ(desc_.SumField("ITEM", "QTY", DbDesc::kSum), "7");
  EXPECT_EQ(desc_.SumField("ITEM", "QTY", DbDesc::kMaximum), "4");
  EXPECT_EQ(desc_.SumField("ITEM", "QTY", DbDesc::kMinimum), "1");
  EXPECT_EQ(desc_.SumField("ITEM", "*", DbDesc::kCount), "3");
  EXPECT_EQ(desc_.SumField("ITEM", "QTY", DbDesc::kCount), "3");
  EXPECT_EQ(desc_.GetListPosition("ITEM"), 1);
  EXPECT_EQ(Text("ITEM", "QTY"), "2");
  EXPECT_EQ(ErrorCode([&] { desc_.SumField("ITEM", "QTY", 5); }), DescErrNoSummableField);
  // The field "*" is accepted for counting alone, since the other aggregates need a value from
  // each entry.
  EXPECT_EQ(ErrorCode([&] { desc_.SumField("ITEM", "*", 1); }), DescErrNoField);
  EXPECT_EQ(ErrorCode([&] { desc_.SumField("NONE", "*", 0); }), DescErrNoTable);
  // PLAIN has no entries here; the average is "0" as well, so nothing is divided by a count of
  // zero.
  EXPECT_EQ(desc_.SumField("PLAIN", "X", DbDesc::kSum), "0");
  EXPECT_EQ(desc_.SumField("PLAIN", "X", DbDesc::kAverage), "0");
  EXPECT_EQ(desc_.SumField("PLAIN", "X", DbDesc::kMaximum), "0");
}

TEST_F(ListTest, SumFieldOverTextsAndUnsignedValues) {
  FillNames({"pear", "Apple", "zucchini", "apple"});
  EXPECT_EQ(desc_.SumField("ITEM", "NAME", DbDesc::kMaximum), "zucchini");
  // "Apple" comes before "apple" both in byte order and in the list, so the result is the same
  // whether or not case counts.
  EXPECT_EQ(desc_.SumField("ITEM", "NAME", DbDesc::kMinimum), "Apple");
  FillList("ITEM", "COUNT", {"1", "4294967295", "7"});
  // Compared as signed numbers, 4294967295 would be -1 and come out as the minimum.
  EXPECT_EQ(desc_.SumField("ITEM", "COUNT", DbDesc::kMaximum), "4294967295");
  EXPECT_EQ(desc_.SumField("ITEM", "COUNT", DbDesc::kMinimum), "1");
  // The exact sum is 4294967303, which six significant digits shorten to this text.
  EXPECT_EQ(desc_.SumField("ITEM", "COUNT", DbDesc::kSum), "4.29497e+09");
}

TEST_F(ListTest, SortKeepsTheListOrderOfEqualValues) {
  FillNames({"b", "a", "b"});
  desc_.SortList("ITEM", "name", false);
  // The two entries named b keep their order, 1 before 3. The descending sort below gives the
  // exact reverse of this list, so there 3 comes before 1.
  EXPECT_EQ(Ids(), (std::vector<std::string>{"2", "1", "3"}));
  EXPECT_EQ(desc_.GetSortText("item"), "NAME");
  FillNames({"b", "a", "b"});
  desc_.SortList("ITEM", "NAME", true);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"3", "1", "2"}));
}

TEST_F(ListTest, SortReloadsTheEntryAtTheCurrentIndex) {
  FillNames({"c", "a", "b"});
  desc_.SetListPosition("ITEM", 1);
  desc_.SortList("ITEM", "name", true);  // c, b, a
  // The sort keeps the index, not the record: position 1 held "a" before and holds "b" now, and
  // the buffer is loaded to match.
  EXPECT_EQ(desc_.GetListPosition("ITEM"), 1);
  EXPECT_EQ(Text("ITEM", "NAME"), "b");
  desc_.SortList("ITEM", "", false);  // by NAME again
  EXPECT_EQ(Ids(), (std::vector<std::string>{"2", "3", "1"}));
  desc_.SetListPosition("ITEM", 2);
  desc_.SortList("ITEM", "ID", true);
  // Descending by ID the list is 3, 2, 1, so index 2 now holds ID 1.
  EXPECT_EQ(Text("ITEM", "ID"), "1");
  desc_.SetListPosition("ITEM", -1);
  desc_.SortList("ITEM", "NAME", false);
  // Before the first entry there is no record to reload, so the buffer stays empty after the sort.
  EXPECT_TRUE(BufferIsZero("ITEM"));
  FillNames({"c", "a", "b"});
  EXPECT_EQ(desc_.GetSortText("ITEM"), "");  // a new list forgets its order
  EXPECT_EQ(ErrorCode([&] { desc_.SortList("ITEM", "NONE", false); }), DescErrNoField);
  EXPECT_EQ(ErrorCode([&] { desc_.SortList("NONE", "ID", false); }), DescErrNoTable);
  EXPECT_EQ(ErrorCode([&] { desc_.GetSortText("NONE"); }), DescErrNoTable);
}

TEST_F(ListTest, SortOfAFloatFieldWithEqualTexts) {
  FillList("ITEM", "RATE", {"0.1", "0.3", "0.1", "0.2", "0.1"});
  desc_.SortList("ITEM", "RATE", false);
  std::vector<std::string> rates;
  desc_.ListMove(DbDesc::kBeforeFirst, "ITEM");
  while (desc_.FetchNext("ITEM")) rates.push_back(Text("ITEM", "RATE"));
  ASSERT_EQ(rates.size(), 5u);
  // Comparing texts is enough here because the rates all have one digit before and one after the
  // point.
  EXPECT_TRUE(std::is_sorted(rates.begin(), rates.end()));
  // The search value is a text, and it must match the stored float although 0.1 has no exact
  // binary form. The three equal entries fill places 0 to 2, which puts 0.2 at 3.
  EXPECT_EQ(desc_.FindInListByField("ITEM", "RATE", "0.1", 0), 0);
  EXPECT_EQ(desc_.FindInListByField("ITEM", "RATE", "0.2", 0), 3);
}

TEST_F(ListTest, FindInListByField) {
  FillNames({"x", "y", "z", "y"});
  desc_.SetListPosition("ITEM", 0);
  // Case is ignored, so "Z" finds "z". The search returns the index but leaves the position and
  // the loaded record where they were.
  EXPECT_EQ(desc_.FindInListByField("ITEM", "NAME", "Z", 0), 2);
  EXPECT_EQ(desc_.GetListPosition("ITEM"), 0);
  EXPECT_EQ(Text("ITEM", "NAME"), "x");
  // Starting at 2 passes over the "y" at index 1.
  EXPECT_EQ(desc_.FindInListByField("ITEM", "NAME", "y", 2), 3);
  EXPECT_EQ(desc_.FindInListByField("ITEM", "NAME", "w", 0), -1);
  EXPECT_EQ(desc_.FindInListByField("ITEM", "NAME", "x", 4), -1);
  // After searches without a match the buffer is cleared, whereas the successful ones above kept
  // "x" loaded.
  EXPECT_TRUE(BufferIsZero("ITEM"));
  EXPECT_EQ(desc_.FindInListByField("ITEM", "NAME", "x", -1), -1);
  EXPECT_EQ(ErrorCode([&] { desc_.FindInListByField("ITEM", "NONE", "x", 0); }), DescErrNoField);
  // LocateInListByField also moves to the entry it finds and loads it, so NAME can be read
  // straight away.
  EXPECT_TRUE(desc_.LocateInListByField("ITEM", "ID", "4", 0));
  EXPECT_EQ(desc_.GetListPosition("ITEM"), 3);
  EXPECT_EQ(Text("ITEM", "NAME"), "y");
  EXPECT_FALSE(desc_.LocateInListByField("ITEM", "ID", "9", 0));
}

TEST_F(ListTest, FindInListMatchesEveryPair) {
  std::vector<uint8_t> block;
  for (auto [a, b] : {std::pair{"1", "1"}, {"1", "2"}, {"2", "2"}}) {
    std::vector<uint8_t> record = Record("PAIR", {{"A", a}, {"B", b}});
    block.insert(block.end(), record.begin(), record.end());
  }
  desc_.SetRecordList("PAIR", block.data(), static_cast<uint32_t>(block.size()));
  // Entry 0 matches only A and entry 2 only B, so entry 1 is the sole match for both pairs.
  EXPECT_EQ(desc_.FindInList("PAIR", {{"A", "1"}, {"B", "2"}}, 0), 1);
  EXPECT_EQ(desc_.FindInList("PAIR", {{"B", "2"}, {"A", "2"}}, 0), 2);
  EXPECT_EQ(desc_.FindInList("PAIR", {{"A", "2"}, {"B", "1"}}, 0), -1);
  // With no pairs there is nothing to fail, so the search stops at its start index.
  EXPECT_EQ(desc_.FindInList("PAIR", {}, 1), 1);
  EXPECT_TRUE(desc_.LocateInList("PAIR", {{"A", "2"}}, 0));
  EXPECT_EQ(Ids("PAIR").size(), 3u);
  // LocateInList set position 2, and the walk in Ids has to have restored it.
  EXPECT_EQ(desc_.GetListPosition("PAIR"), 2);
}

TEST_F(ListTest, RemoveListEntryKeepsTheCurrentRecord) {
  struct Case {
    int32_t remove;
    int32_t current;
    int32_t currentAfter;
    const char* loadedId;  // null: buffer not reloaded
  } cases[] = {
      {1, 3, 2, "4"},                            // the same record, one place earlier
      {3, 3, 2, "3"},                            // the last was removed: its predecessor
      {1, 1, 1, "3"},                            // the follower takes the place
      {1, 2, 1, nullptr},                        // the same record, the buffer untouched
      {2, 1, 1, nullptr},                        // before the removed one: nothing changes
      {2, -1, -1, nullptr}, {2, 5, 5, nullptr},  // past the end stays past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "remove " << c.remove << " current " << c.current);
    FillList("ITEM", "ID", {"1", "2", "3", "4"});
    // SetListPosition refuses a place past the end. For the case with current 5 the position is
    // first set to 3, and two failing fetches then bring it to 5.
    desc_.SetListPosition("ITEM", std::min(c.current, 3));
    for (int32_t i = desc_.GetListPosition("ITEM"); i < c.current; ++i) desc_.FetchNext("ITEM");
    desc_.SetFieldTextByName("77", "ITEM", "QTY");  // marks an untouched buffer
    ASSERT_TRUE(desc_.RemoveListEntry("ITEM", c.remove));
    EXPECT_EQ(desc_.ListCount("ITEM"), 3);
    EXPECT_EQ(desc_.GetListPosition("ITEM"), c.currentAfter);
    if (c.loadedId != nullptr) {
      EXPECT_EQ(Text("ITEM", "ID"), c.loadedId);
    } else {
      EXPECT_EQ(Text("ITEM", "QTY"), "77");
    }
  }
  FillList("ITEM", "ID", {"1"});
  desc_.SetListPosition("ITEM", 0);
  ASSERT_TRUE(desc_.RemoveCurrentFromList("ITEM"));
  // With the only entry gone there is no neighbour to load, so the buffer is cleared.
  EXPECT_TRUE(desc_.IsListEmpty("ITEM"));
  EXPECT_TRUE(BufferIsZero("ITEM"));
  EXPECT_FALSE(desc_.RemoveListEntry("ITEM", 0));
  EXPECT_FALSE(desc_.RemoveListEntry("NONE", -1));
}

TEST_F(ListTest, RemoveByField) {
  FillNames({"x", "x", "y", "x"});
  // Returns the index the removed entry had, or -1 when nothing matched, as the repeated call
  // shows.
  EXPECT_EQ(desc_.RemoveFromListByField("ITEM", "NAME", "y", 0), 2);
  EXPECT_EQ(desc_.RemoveFromListByField("ITEM", "NAME", "y", 0), -1);
  FillNames({"x", "x", "y", "x"});
  // Removing an entry moves the later ones up by one, so the search has to go on at the same index
  // or the second of the two neighbouring "x" entries would be missed.
  desc_.RemoveAllFromListByField("ITEM", "NAME", "x", 0);
  EXPECT_EQ(Ids(), std::vector<std::string>{"3"});
}

TEST_F(ListTest, UpdateListEntry) {
  // The flag chooses how a missing current entry is reported: false returns false, true raises
  // SrvErrNotFound.
  EXPECT_FALSE(desc_.UpdateListEntry("ITEM", false));
  EXPECT_EQ(ErrorCode([&] { desc_.UpdateListEntry("ITEM", true); }), SrvErrNotFound);
  FillList("ITEM", "ID", {"1", "2"});
  desc_.SetListPosition("ITEM", 1);
  desc_.SetFieldTextByName("20", "ITEM", "ID");
  // Copies the buffer over the entry at position 1; until then the changed ID is only in the
  // buffer.
  ASSERT_TRUE(desc_.UpdateListEntry("ITEM", true));
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "20"}));
}

TEST_F(ListTest, AlternateListCollectsAppendedRecords) {
  FillList("ITEM", "ID", {"1"});
  desc_.UseAlternateList("item");
  EXPECT_TRUE(desc_.IsMarked(0));
  desc_.SetFieldTextByName("8", "ITEM", "ID");
  desc_.AppendRecordToList("ITEM");
  desc_.AppendRecordToList("ITEM");
  // The count is 2 and not 3, because the appended records went to the alternate list and the
  // entry with ID 1 stays in the main one.
  EXPECT_EQ(desc_.ListCount("ITEM"), 2);
  // Switching lists discards neither: the main list is shown here, and the alternate one still has
  // both records when it is chosen again.
  EXPECT_TRUE(desc_.SetAlternateList("ITEM", false));
  EXPECT_EQ(Ids(), std::vector<std::string>{"1"});
  EXPECT_TRUE(desc_.SetAlternateList("ITEM", true));
  EXPECT_EQ(Ids(), (std::vector<std::string>{"8", "8"}));
  // A record type number that can't be marked gives false, while an unknown table name raises an
  // error.
  EXPECT_FALSE(desc_.MarkRecordType(10003, true));
  EXPECT_FALSE(desc_.MarkRecordType(9999, true));
  EXPECT_EQ(ErrorCode([&] { desc_.UseAlternateList("NONE"); }), DescErrNoTable);
  EXPECT_EQ(ErrorCode([&] { desc_.AppendRecordToList("NONE"); }), DescErrNoTable);
}

TEST_F(ListTest, AppendValuesAndColumns) {
  EXPECT_FALSE(desc_.AppendValuesToList("PAIR", "A", {}));
  ASSERT_TRUE(desc_.AppendValuesToList("PAIR", "A", {"1", "2"}));
  EXPECT_EQ(Ids("PAIR"), (std::vector<std::string>{"1", "2"}));
  desc_.FreeRecordList("PAIR");
  // The first column sets how many records are added. A has two values and B one, so the second
  // record gets 7 in no field and reads B as 0.
  ASSERT_TRUE(desc_.AppendColumnsToList("PAIR", {{"A", {"1", "2"}}, {"B", {"7"}}}));
  ASSERT_TRUE(desc_.SetListPosition("PAIR", 1));
  EXPECT_EQ(Text("PAIR", "A"), "2");
  EXPECT_EQ(Text("PAIR", "B"), "0");
  EXPECT_EQ(Text("PAIR", "NOTE"), "");
  // Columns past the first column's length are ignored.
  ASSERT_TRUE(desc_.AppendColumnsToList("PAIR", {{"A", {"3"}}, {"B", {"8", "9"}}}));
  EXPECT_EQ(desc_.ListCount("PAIR"), 3);
  EXPECT_FALSE(desc_.AppendColumnsToList("PAIR", {}));
  // The first column is empty, so there are no records to add and the call returns false.
  EXPECT_FALSE(desc_.AppendColumnsToList("PAIR", {{"A", {}}}));
  EXPECT_EQ(ErrorCode([&] {
              desc_.AppendColumnsToList("PAIR", {{"A", {"1"}}, {"Z", {"1"}}});
            }),
            DescErrNoField);
  EXPECT_EQ(ErrorCode([&] { desc_.AppendValuesToList("PAIR", "NOTE", {std::string(30, 'n')}); }),
            DescErrBadFieldSize);
  // Neither the unknown field Z nor the text of 30 characters left a partly filled record behind.
  EXPECT_EQ(desc_.ListCount("PAIR"), 3);
}

}  // namespace
