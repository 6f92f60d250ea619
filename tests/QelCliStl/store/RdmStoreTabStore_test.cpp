// RdmStoreTab over a fake server: search, sort, removal and aggregates in the
// store, the tree-wide services, and re-reading the current record and
// detail lists.
#include <gtest/gtest.h>

#include "QelCliStl/store/RdmStoreTab.h"
#include "StoreFixture.h"

namespace {

class StoreListTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The rows must be in place before FindList, which loads the store from them. The arguments
    // are LID, HID, ITEM and QTY.
    Rows(kLine) = {Line(10, 1, "apple", 3), Line(11, 1, "pear", 1), Line(12, 1, "fig", 3),
                   Line(13, 1, "apple", -2), Line(20, 2, "plum", 4)};
    BuildTree();
    ASSERT_TRUE(head_->FindList("", 0));
  }
};

// --- Search -----------------------------------------------------------------------------------

TEST_F(StoreListTest, SearchesCompareByTheFieldsType) {
  // The quantities by position are 3, 1, 3, -2. The result is the position of the first match at
  // or after the start index, or -1.
  EXPECT_EQ(line_->FindInListByField("QTY", "3", 0), 0);
  EXPECT_EQ(line_->FindInListByField("QTY", "3", 1), 2) << "from the start index on";
  EXPECT_EQ(line_->FindInListByField("QTY", "3", 3), -1);
  EXPECT_EQ(line_->FindInListByField("QTY", "3", 4), -1) << "start at the list size";
  EXPECT_EQ(line_->FindInListByField("QTY", "03", 0), 0) << "a number, not a text";
  EXPECT_EQ(line_->FindInList({{"ITEM", "apple"}, {"QTY", "-2"}}, 0), 3);
  EXPECT_EQ(line_->GetListPos(), 0) << "nothing moves";
  EXPECT_EQ(Text(*line_, "LID"), "10") << "the buffer is back";

  // Unlike the Find calls, a successful Locate makes the match current and brings its details
  // along.
  ASSERT_TRUE(line_->LocateInListByField("ITEM", "pear", 0));
  EXPECT_EQ(line_->GetListPos(), 1);
  EXPECT_EQ(Text(*line_, "LID"), "11");
  EXPECT_EQ(Shown(*note_, "NID"), (Texts{"110"})) << "details on the located record";
  EXPECT_FALSE(line_->LocateInList({{"ITEM", "kiwi"}}, 0));
  EXPECT_EQ(ErrorCode([&] { line_->FindInListByField("NOPE", "1", 0); }), DescErrNoField);
}

// --- Removal ----------------------------------------------------------------------------------

TEST_F(StoreListTest, RemovingAMasterRecordTakesItsDetailsAlong) {
  ASSERT_TRUE(head_->RemoveListEntry(0));
  EXPECT_EQ(Shown(*head_, "HID"), (Texts{"2"}));
  EXPECT_EQ(line_->GetStore().Records().size(), 1u) << "only head 2's line is left";
  EXPECT_TRUE(note_->GetStore().Records().empty()) << "and the notes below them went too";
  EXPECT_EQ(head_->GetListPos(), 0);
  EXPECT_EQ(Text(*head_, "HID"), "2");
  EXPECT_TRUE(server_.CallsOf("pfDelRec").empty()) << "local only";
  // A position past the end is refused with false.
  EXPECT_FALSE(head_->RemoveListEntry(5));
}

TEST_F(StoreListTest, RemoveByFieldKeepsThePositionOnItsRecord) {
  ASSERT_TRUE(line_->MoveInList(DbDesc::kLast, 0));
  EXPECT_EQ(line_->RemoveFromListByField("ITEM", "pear", 0), 1);
  EXPECT_EQ(line_->GetListPos(), 2);
  EXPECT_EQ(Text(*line_, "LID"), "13");
  // The list is now 10 apple, 12 fig, 13 apple, so start index 3 equals its size. Both apples go
  // all the same, leaving one record and pulling position 2 back to 0.
  line_->RemoveAllFromListByField("ITEM", "apple", 3);
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"12"})) << "matches before the start index go too";
  EXPECT_EQ(line_->GetListPos(), 0) << "clamped to the shorter list";
  EXPECT_EQ(line_->FindInListByField("QTY", "3", 0), 0) << "a valid position after the removal";
}

// The start index is 2 in every case, with matches before it, on both sides of it or from it on.
// Neighbouring matches are the delicate ones: after one is removed, the next slides into its place
// and must not be stepped over.
TEST_F(StoreListTest, RemoveAllTakesEveryMatchWhereverItStands) {
  struct Case {
    const char* name;
    std::vector<const char*> items;  // of lines 10 to 13
    Texts left;
  } cases[] = {
      {"adjacent", {"apple", "apple", "pear", "fig"}, {"12", "13"}},
      {"separated", {"apple", "pear", "apple", "fig"}, {"11", "13"}},
      {"at the start only", {"apple", "pear", "fig", "plum"}, {"11", "12", "13"}},
      {"adjacent at the end", {"pear", "fig", "apple", "apple"}, {"10", "11"}},
  };
  for (const Case& c : cases) {
    Rows(kLine).clear();
    for (int i = 0; i < 4; ++i) Rows(kLine).push_back(Line(10 + i, 1, c.items[i], 1));
    // A new search reloads the store, so what the previous case removed does not carry over.
    ASSERT_TRUE(head_->FindList("", 0));
    line_->RemoveAllFromListByField("ITEM", "apple", 2);
    EXPECT_EQ(Shown(*line_, "LID"), c.left) << c.name;
  }
}

// When the current record is removed, the one that takes its position becomes current and the
// details must be synchronised to it. When another record is removed, the details must stay
// untouched.
TEST_F(StoreListTest, DetailsFollowTheRecordThatARemovalMakesCurrent) {
  ASSERT_TRUE(head_->RemoveListEntry(0));
  EXPECT_EQ(Text(*head_, "HID"), "2");
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"20"}));
  EXPECT_EQ(Text(*line_, "LID"), "20") << "on its first record";

  // Removals are local, so searching again brings head 1 and its lines back from the server.
  ASSERT_TRUE(head_->FindList("", 0));
  EXPECT_EQ(line_->RemoveFromListByField("LID", "10", 0), 0);
  EXPECT_EQ(Text(*line_, "LID"), "11");
  EXPECT_EQ(Shown(*note_, "NID"), (Texts{"110"}));
  // Removing another record leaves the current one and its details alone.
  ASSERT_TRUE(note_->SetListPos(-1));
  EXPECT_EQ(line_->RemoveFromListByField("LID", "12", 0), 1);
  EXPECT_EQ(Text(*line_, "LID"), "11");
  EXPECT_EQ(note_->GetListPos(), -1);

  ASSERT_TRUE(head_->FindList("", 0));
  EXPECT_EQ(line_->RemoveAllFromListByField("LID", "10", 0), -1);
  EXPECT_EQ(Shown(*note_, "NID"), (Texts{"110"}));
}

// A queued change refers to records of the store, so removing or re-reading is refused until the
// queue is empty.
TEST_F(StoreListTest, RemovalsAreRefusedWhileChangesWait) {
  head_->SetWriteCacheMode(true);
  line_->FieldByName("QTY").SetLong(8);
  ASSERT_TRUE(line_->ModRec(true));
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { line_->RemoveListEntry(0); }, &args), DescErrWriteCacheNotEmpty);
  EXPECT_EQ(args, Names({"L"}));
  // No line has quantity 9, and the call is still refused: the queue is checked whether or not
  // there is a match.
  EXPECT_EQ(ErrorCode([&] { line_->RemoveAllFromListByField("QTY", "9", 0); }), DescErrWriteCacheNotEmpty);
  EXPECT_EQ(ErrorCode([&] { line_->ReadCurrentRec(true); }), DescErrWriteCacheNotEmpty);
}

// --- Sort ---------------------------------------------------------------------------------------

TEST_F(StoreListTest, SortingFlipsEqualValuesAndTouchesOnlyTheShownList) {
  // The field name is accepted in any case and reported in capitals. Ascending, the equal apples
  // keep their order, 10 before 13.
  line_->SortList("item", false);
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"10", "13", "12", "11"}));
  EXPECT_EQ(line_->GetSortText(), "ITEM");
  // Descending is the exact reverse of the ascending order, ties included: 13 now comes before 10.
  line_->SortList("ITEM", true);
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"11", "12", "13", "10"})) << "equal values in reverse";
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  EXPECT_EQ(line_->GetSortText(), "") << "head 2's list is unsorted";
  // Detail mode 0 shows the whole store, with lines of both heads, and has its own order and sort
  // text. Sorting it by quantity puts 13 (-2) first and 20 (4) last.
  line_->SetDetailMode(0);
  EXPECT_EQ(line_->GetSortText(), "");
  line_->SortList("QTY", false);
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"13", "11", "10", "12", "20"}));
  line_->SetDetailMode(1);
  ASSERT_TRUE(head_->MoveInList(DbDesc::kFirst, 0));
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"11", "12", "13", "10"})) << "the whole store is a separate order";
}

// After a sort another record can stand at the kept position. If the buffer still held the old
// one, the next ModRec would write the wrong row.
TEST_F(StoreListTest, AfterASortTheBufferShowsTheRecordAtThePosition) {
  ASSERT_TRUE(line_->MoveInList(DbDesc::kFirst, 0));
  line_->SortList("QTY", false);
  // Without option 2 the position keeps its index: now line 13.
  EXPECT_EQ(line_->GetListPos(), 0);
  EXPECT_EQ(Text(*line_, "LID"), "13");
  line_->SetOption(0);
  line_->FieldByName("ITEM").SetString("changed");
  ASSERT_TRUE(line_->ModRec(true));
  EXPECT_EQ(ServerTexts(kLine, "ITEM"), (Texts{"apple", "pear", "fig", "changed", "plum"}));
  EXPECT_EQ(Shown(*line_, "ITEM"), (Texts{"changed", "pear", "apple", "fig"})) << "no record doubled";
}

// --- Aggregates ---------------------------------------------------------------------------------

TEST_F(StoreListTest, AggregatesOfNumbersAndTexts) {
  // The current record is not the first, so an aggregate that leaves its scan's last or first
  // record in the buffer is noticed.
  ASSERT_TRUE(line_->MoveInList(DbDesc::kNext, 0));
  struct Case {
    const char* field;
    uint32_t mode;
    const char* expected;
  } cases[] = {
      {"QTY", 0, "4"},  {"QTY", 1, "5"},     {"QTY", 2, "1.25"},   {"QTY", 3, "3"},
      {"QTY", 4, "-2"}, {"ITEM", 3, "pear"}, {"ITEM", 4, "apple"}, {"LID", 4, "10"},
  };
  // Mode 0 counts, 1 sums, 2 averages, 3 takes the maximum and 4 the minimum: 3 + 1 + 3 - 2 = 5,
  // and 5 / 4 = 1.25. Extremes work on texts too.
  for (const Case& c : cases) {
    EXPECT_EQ(line_->SumField(c.field, c.mode), c.expected) << c.field << " " << c.mode;
    EXPECT_EQ(Text(*line_, "LID"), "11") << "the buffer stays on the current record";
  }
  // Modes end at 4; a higher one throws.
  EXPECT_EQ(ErrorCode([&] { line_->SumField("QTY", 5); }), DescErrNoSummableField);
}

// A maximum that started from 0 would give 0 here instead of -5, so the extremes must start from a
// real record.
TEST_F(StoreListTest, ExtremesOfAllNegativeNumbersAndOfAnEmptyList) {
  Rows(kLine) = {Line(10, 1, "b", -5), Line(11, 1, "a", -7)};
  ASSERT_TRUE(head_->FindList("", 0));
  EXPECT_EQ(line_->SumField("QTY", 3), "-5");
  EXPECT_EQ(line_->SumField("QTY", 4), "-7");
  // Head 2 has no lines left. The average of an empty list must give 0 without dividing by the
  // count.
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  EXPECT_EQ(line_->GetListCount(), 0);
  for (uint32_t mode : {0u, 1u, 2u, 3u, 4u}) EXPECT_EQ(line_->SumField("QTY", mode), "0") << mode;
  EXPECT_EQ(line_->SumField("ITEM", 3), "") << "a text's empty value";
  EXPECT_EQ(line_->SumField("ITEM", 4), "");
}

// --- Tree-wide services ---------------------------------------------------------------------------

TEST_F(StoreTest, TreeServicesVisitTablesInPreOrder) {
  head_ = std::make_unique<RdmStoreTab>(nullptr, &desc_, "HEAD", "root", 0);
  auto* beta = new RdmStoreTab(head_.get(), &desc_, "LINE", "beta", 0);
  new RdmStoreTab(head_.get(), &desc_, "NOTE", "alpha", 0);
  auto* gamma = new RdmStoreTab(beta, &desc_, "NOTE", "gamma", 0);
  std::vector<RdmStoreTab*> tables;
  head_->CollectTables(tables);
  std::vector<std::string> aliases;
  for (RdmStoreTab* table : tables) aliases.push_back(table->GetAlias());
  EXPECT_EQ(aliases, (Texts{"ROOT", "ALPHA", "BETA", "GAMMA"}));
  int32_t count = 0;
  head_->CountTables(count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(head_->FindTableByAlias("gamma", ""), gamma);
  EXPECT_EQ(head_->FindTableByAlias("root", "x"), head_.get()) << "the alias alone matches too";
  // The last argument, 1, flags this table. It hangs three levels below the root, so it also shows
  // how deep the services reach.
  RdmStoreTab flagged(gamma, &desc_, "LINE", "delta", 1);
  EXPECT_EQ(head_->FindTableByAlias("delta", ""), nullptr) << "a flagged detail is not searched";
  tables.clear();
  head_->CollectTables(tables);
  EXPECT_EQ(tables.size(), 5u) << "but collected";
  std::map<std::string, std::string> names;
  head_->CollectTableNames(names);
  // NOTE is used by both alpha and gamma; a later table does not overwrite the entry.
  EXPECT_EQ(names.at("NOTE"), "ALPHA") << "the first in pre-order keeps its entry";
  head_->SetOptionTree(7);
  EXPECT_EQ(flagged.GetOptions().count(7), 1u);
  // The table is a local object while head_ belongs to the fixture and lives longer, so it leaves
  // the tree before its scope ends.
  flagged.SetMaster(nullptr);
}

// HEAD and LINE both have a field HID, so collecting over the tree collides at the line table. The
// map is filled as the walk goes and is left partly filled by the error, so a caller must not use
// it then.
TEST_F(StoreTest, CollectingColumnsRefusesARepeatedAlias) {
  BuildTree();
  std::map<std::string, RdmFld*> columns;
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { head_->CollectColumns(columns); }, &args), DescErrDuplicateField);
  EXPECT_EQ(args, Names({"HEAD", "L", "HID"}));
  EXPECT_EQ(columns.count("CUST"), 1u) << "what came before stays";
}

// The link pair refers to the master's field by name. Renaming that field without the pair would
// cut the lines off from their head.
TEST_F(StoreTest, AnAliasOfALinkFieldRenamesTheDetailsPair) {
  BuildTree();
  EXPECT_TRUE(head_->AddAlias("HEADID", "HID"));
  EXPECT_EQ(line_->GetLinkPairs().front().first, "HEADID");
  ASSERT_TRUE(head_->FindList("", 0));
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"10", "11"})) << "still linked";
  line_->AddDetachedField("EXTRA", 'l', 4, false);
  EXPECT_TRUE(line_->IsFieldsChanged());
  // A repeated detached field is refused with the same code as an unknown field.
  EXPECT_EQ(ErrorCode([&] { line_->AddDetachedField("EXTRA", 'l', 4, false); }), DescErrNoField);
}

TEST_F(StoreTest, PositionsOfTheTreeAreSavedAndRestored) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", 0));
  ASSERT_TRUE(line_->MoveInList(DbDesc::kLast, 0));
  RdmStoreTab::PositionsMap saved;
  head_->SavePositionsTree(saved);
  // AdvanceTreeRow reports through found, which is reset before each call. The loop ends when no
  // table can advance, leaving the whole tree away from the saved positions.
  bool found = true;
  while (found) {
    found = false;
    head_->AdvanceTreeRow(RdmStoreTab::kNoMaster, found);
  }
  head_->RestorePositionsTree(saved);
  EXPECT_EQ(Text(*head_, "HID"), "1");
  EXPECT_EQ(Text(*line_, "LID"), "11");
  EXPECT_EQ(Text(*note_, "NID"), "110");
}

TEST_F(StoreTest, RestoringWholeStorePositionsGivesBothBack) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", 0));
  ASSERT_TRUE(line_->MoveInList(DbDesc::kNext, 0));
  line_->SetDetailMode(0);
  ASSERT_TRUE(line_->SetListPos(2));
  StorePositions saved = line_->SavePositions();
  // Both positions are moved to 0 and the mode is switched, so each of the three has to come from
  // the saved state.
  ASSERT_TRUE(line_->SetListPos(0));
  line_->SetDetailMode(1);
  ASSERT_TRUE(line_->SetListPos(0));
  line_->RestorePositions(saved);
  EXPECT_EQ(line_->GetDetailMode(), 0);
  EXPECT_EQ(line_->GetListPos(), 2);
  EXPECT_EQ(Text(*line_, "LID"), "20");
  line_->SetDetailMode(1);
  EXPECT_EQ(line_->GetListPos(), 1) << "the detail-list position too";
}

// Two heads of one customer share the lines of that item: each head's list
// holds its own copies of lines 10 and 11.
TEST_F(StoreTest, KeepingThePositionFindsTheShownListsOwnCopy) {
  Rows(kHead) = {Head(1, "fig", 5), Head(2, "fig", 7)};
  Rows(kLine) = {Line(10, 1, "fig", 3), Line(11, 2, "fig", 1)};
  head_ = std::make_unique<RdmStoreTab>(nullptr, &desc_, "HEAD", "h", 0);
  auto* lines = new RdmStoreTab(head_.get(), &desc_, "LINE", "l", 0);
  lines->AddLinkPair("CUST", "ITEM", "ITEM");
  ASSERT_TRUE(head_->FindList("", 0));
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  ASSERT_TRUE(lines->MoveInList(DbDesc::kLast, 0));
  ASSERT_EQ(Text(*lines, "LID"), "11");
  lines->SetOption(RdmStoreTab::kOptionKeepPosition);
  lines->SortList("LID", true);
  EXPECT_EQ(Shown(*lines, "LID"), (Texts{"11", "10"}));
  EXPECT_EQ(lines->GetListPos(), 0);
  EXPECT_EQ(Text(*lines, "LID"), "11");
}

// --- Re-reading -----------------------------------------------------------------------------------

TEST_F(StoreTest, ReReadingARootBringsTheServersRecordAndLinks) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", 0));
  // The whole store, sorted, on anna (head 1).
  head_->SetDetailMode(0);
  head_->SortList("CUST", false);
  ASSERT_TRUE(head_->SetListPos(0));
  Rows(kHead)[0] = Head(1, "zora", 9);
  Rows(kLine).push_back(Line(12, 1, "kiwi", 2));
  ASSERT_TRUE(head_->ReadCurrentRec(true));
  EXPECT_EQ(Shown(*head_, "CUST"), (Texts{"bela", "zora"})) << "sorted again by the changed field";
  // The re-sort puts zora behind bela, so position 0 now holds head 2, and the re-read record has
  // to be reached at position 1.
  EXPECT_EQ(head_->GetListPos(), 0) << "the position keeps its index";
  ASSERT_TRUE(head_->GoToPos(1, 0));
  EXPECT_EQ(Text(*head_, "TOTAL"), "9");
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"10", "11", "12"}));

  // Head 1 is the first row. Its absence gives false and no error, and the store is not cleaned
  // up.
  Rows(kHead).erase(Rows(kHead).begin());
  EXPECT_FALSE(head_->ReadCurrentRec(true)) << "gone from the server";
  EXPECT_EQ(Text(*head_, "CUST"), "zora") << "the stored copy stays";
}

TEST_F(StoreTest, ReReadingADetailReloadsItsListWithoutTheFilter) {
  BuildTree();
  line_->SetNamePairs({{"ITEM", "apple"}});
  ASSERT_TRUE(head_->FindList("", 0));
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"10"}));
  ASSERT_TRUE(line_->ReadCurrentRec(true));
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"10", "11"}));
  EXPECT_EQ(Shown(*note_, "NID").size(), 0u) << "the notes wait for the line to move";

  // Without a current head the lines have no master record. The call then returns true without
  // asking the server, so true does not prove that anything was read.
  head_->SetListPos(-1);
  head_->SyncDetails(5, RdmStoreTab::kNoMaster);
  size_t calls = server_.calls.size();
  EXPECT_TRUE(line_->ReadCurrentRec(true)) << "no master record: nothing to read";
  EXPECT_EQ(server_.calls.size(), calls);
}

// The search leaves the root before its first record. As with a detail lacking a master, the
// re-read succeeds without a server call, which the unchanged call count shows.
TEST_F(StoreTest, ARootWithoutCurrentRecordReadsNothing) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", DbDesc::kBeforeFirst));
  size_t calls = server_.calls.size();
  EXPECT_TRUE(head_->ReadCurrentRec(true));
  EXPECT_EQ(server_.calls.size(), calls);
}

}  // namespace
