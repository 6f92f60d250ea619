// RdmView over the loaded library: a view over a master and two levels of
// details found, walked row by row, sorted, summed, edited and posted; a
// view with a sub-view and a record lock copied and assigned.
#include <gtest/gtest.h>

#include "QelCliStl/views/RdmView.h"
#include "ViewHelpers.h"
#include "tests/QelCliStl/store/StoreLibraryFixture.h"
#include "tests/QelCliStl/tables/TableFixture.h"

namespace {

using viewtest::AddDetail;
using viewtest::JoinedRows;

using Texts = std::vector<std::string>;

template <class Base>
class ViewLibraryOn : public Base {
 protected:
  void BuildView(RdmView& view) {
    view.AddTable("H", "orders", "HEAD", "", "", "", "");
    AddDetail(view, "L", "LINE", "H", "HID");
    AddDetail(view, "N", "NOTE", "L", "LID");
  }
};
using ViewLibrary = ViewLibraryOn<StoreLibrary>;
using CreatedViewLibrary = ViewLibraryOn<CreatedStoreLibrary>;

TEST_F(ViewLibrary, FoundWalkedSortedSummedEditedAndPosted) {
  RdmView view(&map_, "orders", DbDesc::DefaultTableOptions());
  BuildView(view);
  ASSERT_TRUE(view.FindList("", DbDesc::kFirst));
  EXPECT_EQ(view.GetRecordCount(), 4);
  EXPECT_EQ(JoinedRows(view, {"HID", "LID", "NID"}), (Texts{"1/10/100", "1/10/101", "1/11/0", "2/20/0"}));
  view.EndWalk();

  RdmStoreTab* lines = view.GetTable("L");
  ASSERT_TRUE(view.GetRootTable()->MoveInList(DbDesc::kFirst, 0));
  lines->SortList("ITEM", true);
  EXPECT_EQ(Shown(*lines, "LID"), (Texts{"11", "10"}));
  ASSERT_TRUE(lines->MoveInList(DbDesc::kLast, 0));
  struct Sum {
    const char* field;
    uint32_t mode;
    const char* expected;
  } sums[] = {{"QTY", 0, "2"}, {"QTY", 1, "4"},     {"QTY", 2, "2"},     {"QTY", 3, "3"},
              {"QTY", 4, "1"}, {"ITEM", 3, "pear"}, {"ITEM", 4, "apple"}};
  for (const Sum& sum : sums) {
    EXPECT_EQ(lines->SumField(sum.field, sum.mode), sum.expected) << sum.field << " " << sum.mode;
    EXPECT_EQ(view.FieldByName("LID")->GetString(), "10") << "the buffer stays on the current line";
  }
  // Line 11 has no notes.
  ASSERT_TRUE(lines->MoveInList(DbDesc::kFirst, 0));
  RdmStoreTab* notes = view.GetTable("N");
  EXPECT_EQ(notes->SumField("NID", 0), "0");
  EXPECT_EQ(notes->SumField("NID", 1), "0");
  EXPECT_EQ(notes->SumField("NID", 3), "0");
  EXPECT_EQ(notes->SumField("TEXT", 4), "") << "the empty value of a text";

  // The edit re-reads the root's record and the lists below it.
  ASSERT_TRUE(view.BeginEdit(-1, 0, RdmView::DefaultEditOptions()));
  ASSERT_TRUE(lines->LocateInListByField("LID", "11", 0));
  view.FieldByName("QTY")->SetLong(9);
  ASSERT_TRUE(lines->ModRec(true));
  ASSERT_TRUE(view.GetRootTable()->MoveInList(DbDesc::kNext, 0));
  ASSERT_TRUE(lines->DelRec(true));
  ASSERT_TRUE(map_.BeginTransactionOrThrow("EDIT", true));
  ASSERT_TRUE(view.PostEdit());
  map_.EndTransactionOrThrow(true);
  EXPECT_EQ(ReadBack("LINE", {"LID", "QTY"}), (Texts{"10 3", "11 9"}));
}

// A view's tables keep the default options: no key of theirs names the
// record to the server, whose last read for LINE was head 2's line.
TEST_F(CreatedViewLibrary, DirectChangesWriteTheRecordsTheViewShows) {
  RdmView view(&map_, "orders", DbDesc::DefaultTableOptions());
  BuildView(view);
  ASSERT_TRUE(view.FindList("", DbDesc::kFirst));
  RdmStoreTab* lines = view.GetTable("L");
  ASSERT_TRUE(lines->LocateInListByField("LID", "11", 0));
  ASSERT_TRUE(lines->DelRec(true));
  EXPECT_EQ(ReadBack("LINE", {"LID"}), (Texts{"10", "20"}));
  EXPECT_EQ(view.FieldByName("LID")->GetString(), "10");
  EXPECT_EQ(Shown(*view.GetTable("N"), "NID"), (Texts{"100", "101"})) << "the notes of the line now current";

  view.FieldByName("QTY")->SetLong(9);
  ASSERT_TRUE(lines->ModRec(true));
  EXPECT_EQ(ReadBack("LINE", {"LID", "QTY"}), (Texts{"10 9", "20 4"}));
  view.FieldByName("LID")->SetLong(12);
  ASSERT_TRUE(lines->ModRec(true));
  EXPECT_EQ(ReadBack("LINE", {"LID", "QTY"}), (Texts{"12 9", "20 4"})) << "a changed key too";
  ASSERT_TRUE(view.GetRootTable()->MoveInList(DbDesc::kNext, 0));
  view.FieldByName("TOTAL")->SetLong(70);
  ASSERT_TRUE(view.GetRootTable()->ModRec(true));
  EXPECT_EQ(ReadBack("HEAD", {"HID", "TOTAL"}), (Texts{"1 5", "2 70"}));
}

// Record locks need the database's service session, which internal clients
// have not: the lock is left out here (the fake-server tests hold one).
TEST_F(ViewLibrary, ASubViewIsCopiedAndAssigned) {
  RdmView view(&map_, "orders", DbDesc::DefaultTableOptions());
  view.AddTable("H", "orders", "HEAD", "", "", "", "");
  RdmView lines(&map_, "lines", {});
  lines.AddTable("L", "orders", "LINE", "", "", "", "");
  lines.GetTable("L")->AddAlias("L_HID", "HID");
  ASSERT_TRUE(view.AddView(lines, "L_HID", "H", "HID", "HID", "SUB", true));
  ASSERT_TRUE(view.FindList("", DbDesc::kFirst));
  EXPECT_EQ(JoinedRows(view, {"HID", "LID"}), (Texts{"1/10", "1/11", "2/20"}));
  ASSERT_TRUE(view.BeginEdit(-1, 0, RdmView::DefaultEditOptions()));
  {
    RdmView copy(view);
    EXPECT_EQ(copy.GetTableCount(), 2);
    copy.EndWalk();
    EXPECT_EQ(JoinedRows(copy, {"HID", "LID"}), (Texts{"1/10", "1/11", "2/20"}));
    RdmView target(&map_, "target", {});
    target.AddTable("H", "orders", "HEAD", "", "", "", "");
    ASSERT_TRUE(target.FindList("", DbDesc::kFirst));
    ASSERT_TRUE(target.BeginEdit(-1, 0, RdmView::DefaultEditOptions()));
    target = view;
    EXPECT_EQ(target.GetTableCount(), 2);
    // The walk left the source on head 2.
    ASSERT_TRUE(target.Move(DbDesc::kFirst));
    EXPECT_EQ(target.FieldByName("HID")->GetString(), "1");
    EXPECT_EQ(view.FieldByName("HID")->GetString(), "2") << "the source is not moved by its copy";
  }
  EXPECT_FALSE(view.CancelEdit());
  EXPECT_EQ(view.GetRecordCount(), 3);
}

}  // namespace
