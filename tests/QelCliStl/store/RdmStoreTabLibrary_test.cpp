// RdmStoreTab over the loaded library: a master with two levels of details
// loaded, walked and edited in write-cache mode, posted in one transaction
// and read back by a second connection; a failed post and cancelled edits.
#include <gtest/gtest.h>

#include "StoreLibraryFixture.h"
#include "dictionary/DbDescError.h"
#include "tests/QelCliStl/tables/TableFixture.h"

namespace {

using Texts = std::vector<std::string>;

// The edits are made on whichever record is current in each table, so the moves between them
// matter: a change on the wrong head or line would be posted under the wrong key. Reads through
// ReadBack before and after the post separate what is in the store from what the server has.
TEST_F(StoreLibrary, TreeEditedLocallyIsPostedInOneTransaction) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", DbDesc::kFirst));
  EXPECT_EQ(Shown(*head_, "HID"), (Texts{"1", "2"}));
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"10", "11"}));
  EXPECT_EQ(Shown(*note_, "NID"), (Texts{"100", "101"}));

  // Set on the master, the mode covers the details too: the later note and line edits are queued
  // without being switched on there.
  head_->SetWriteCacheMode(true);
  // Head 1: its total; note 101 goes, note 100 changes.
  head_->FieldByName("TOTAL").SetLong(50);
  ASSERT_TRUE(head_->ModRec(true));
  ASSERT_TRUE(note_->MoveInList(DbDesc::kLast, 0));
  ASSERT_TRUE(note_->DelRec(true));
  ASSERT_TRUE(note_->MoveInList(DbDesc::kFirst, 0));
  note_->FieldByName("TEXT").SetString("edited");
  ASSERT_TRUE(note_->ModRec(true));
  // Head 2, unchanged itself: a new line with a note of its own.
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"20"}));
  line_->ClearRecord();
  line_->FieldByName("LID").SetLong(21);
  line_->FieldByName("ITEM").SetString("kiwi");
  ASSERT_TRUE(line_->NewRec());
  // HID was cleared and not set by the test; NewRec filled it from the current head through the
  // link.
  EXPECT_EQ(line_->FieldByName("HID").GetString(), "2");
  note_->ClearRecord();
  note_->FieldByName("NID").SetLong(210);
  note_->FieldByName("TEXT").SetString("new");
  ASSERT_TRUE(note_->NewRec());
  EXPECT_EQ(ReadBack("LINE", {"LID"}), (Texts{"10", "11", "20"})) << "nothing sent yet";

  // PostChanges runs inside a transaction that the caller opens and ends; the true passed at the
  // end commits it.
  ASSERT_TRUE(map_.BeginTransactionOrThrow("POST", true));
  ASSERT_TRUE(head_->PostChanges());
  map_.EndTransactionOrThrow(true);

  EXPECT_EQ(ReadBack("HEAD", {"HID", "TOTAL"}), (Texts{"1 50", "2 7"}));
  EXPECT_EQ(ReadBack("LINE", {"LID", "HID"}), (Texts{"10 1", "11 1", "20 2", "21 2"}));
  EXPECT_EQ(ReadBack("NOTE", {"NID", "LID", "TEXT"}), (Texts{"100 10 edited", "210 21 new"}));
  EXPECT_FALSE(head_->IsPending());
  EXPECT_TRUE(note_->GetWriteCache().IsEmpty());
  ASSERT_TRUE(head_->MoveInList(DbDesc::kFirst, 0));
  EXPECT_EQ(Shown(*note_, "NID"), (Texts{"100"})) << "the posted deletion left the store";
}

// Covers a post that fails within the caller's transaction: the rollback restores the server,
// while the store and the queue keep both edits for another try.
TEST_F(StoreLibrary, AFailedPostLeavesStoreAndWriteCacheAsTheyWere) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", DbDesc::kFirst));
  head_->SetWriteCacheMode(true);
  line_->FieldByName("QTY").SetLong(30);
  ASSERT_TRUE(line_->ModRec(true));
  // A second line 11: the server refuses the duplicate unique key.
  line_->ClearRecord();
  line_->FieldByName("LID").SetLong(11);
  // The local insert accepts the repeated key; uniqueness is checked when the server gets the row.
  ASSERT_TRUE(line_->NewRec());

  ASSERT_TRUE(map_.BeginTransactionOrThrow("POST", true));
  EXPECT_EQ(ErrorCode([&] { head_->PostChanges(); }), SrvErrDuplicate);
  map_.EndTransactionOrThrow(false);
  EXPECT_EQ(line_->GetWriteCache().Count(), 2u);
  EXPECT_TRUE(line_->IsPending());
  EXPECT_EQ(Shown(*line_, "QTY"), (Texts{"30", "1", "0"}));
  EXPECT_EQ(ReadBack("LINE", {"LID", "QTY"}), (Texts{"10 3", "11 1", "20 4"}));

  // Mended in the store, the same changes go through.
  ASSERT_TRUE(line_->MoveInList(DbDesc::kLast, 0));
  // The last record is the queued insert itself. Changing its key to 12 alters what will be
  // inserted, so the server gets one new row and not an insert plus an update.
  line_->FieldByName("LID").SetLong(12);
  ASSERT_TRUE(line_->ModRec(true));
  ASSERT_TRUE(map_.BeginTransactionOrThrow("POST", true));
  ASSERT_TRUE(head_->PostChanges());
  map_.EndTransactionOrThrow(true);
  EXPECT_EQ(ReadBack("LINE", {"LID", "QTY"}), (Texts{"10 30", "11 1", "12 0", "20 4"}));
}

TEST_F(CreatedStoreLibrary, AFailedPostWithoutTransactionIsRetriedWithoutDoubles) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", DbDesc::kFirst));
  head_->SetWriteCacheMode(true);
  // Head 1 gets line 12; head 2 a second line 11, which the server refuses.
  line_->ClearRecord();
  line_->FieldByName("LID").SetLong(12);
  ASSERT_TRUE(line_->NewRec());
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  line_->ClearRecord();
  line_->FieldByName("LID").SetLong(11);
  ASSERT_TRUE(line_->NewRec());
  EXPECT_EQ(ErrorCode([&] { head_->PostChanges(); }), SrvErrDuplicate);
  EXPECT_EQ(ReadBack("LINE", {"LID"}), (Texts{"10", "11", "20"})) << "nothing of the failed post stays";
  EXPECT_EQ(line_->GetWriteCache().Count(), 2u);

  ASSERT_TRUE(line_->MoveInList(DbDesc::kLast, 0));
  line_->FieldByName("LID").SetLong(13);
  ASSERT_TRUE(line_->ModRec(true));
  ASSERT_TRUE(head_->PostChanges());
  EXPECT_EQ(ReadBack("LINE", {"LID", "HID"}), (Texts{"10 1", "11 1", "12 1", "13 2", "20 2"}));
}

TEST_F(StoreLibrary, CancelledEditsLeaveNothingQueued) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", DbDesc::kFirst));
  head_->SetWriteCacheMode(true);
  ASSERT_TRUE(note_->DelRec(true));
  line_->FieldByName("QTY").SetLong(30);
  ASSERT_TRUE(line_->ModRec(true));
  // Called on the root, this drops the queued edits of the details as well and puts the old values
  // back: QTY returns from 30 to 3.
  head_->EndChanges(false);
  head_->SetWriteCacheMode(false);
  EXPECT_TRUE(note_->GetWriteCache().IsEmpty());
  EXPECT_TRUE(line_->GetWriteCache().IsEmpty());
  EXPECT_EQ(Shown(*line_, "QTY"), (Texts{"3", "1"}));
  // With nothing queued, a post succeeds and changes nothing.
  EXPECT_TRUE(head_->PostChanges());
  EXPECT_EQ(ReadBack("LINE", {"LID", "QTY"}), (Texts{"10 3", "11 1", "20 4"}));
  EXPECT_EQ(ReadBack("NOTE", {"NID"}), (Texts{"100", "101"}));
  // And the tree can be searched again.
  EXPECT_TRUE(head_->FindList("", DbDesc::kFirst));
}

// Without write-cache mode an insert or a deletion reaches the server with the call itself, so no
// post or transaction follows.
TEST_F(StoreLibrary, DirectChangesGoToTheServerAtOnce) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", DbDesc::kFirst));
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  line_->ClearRecord();
  line_->FieldByName("LID").SetLong(22);
  ASSERT_TRUE(line_->NewRec());
  EXPECT_EQ(line_->GetListPos(), 1);
  // Entry 0 is deleted until the list is empty, since the rest move up after each deletion. No
  // note belongs to head 2's lines, so there is nothing to delete here.
  while (note_->GoToPos(0, 5) && note_->DelRec(false)) {
  }
  ASSERT_TRUE(head_->MoveInList(DbDesc::kFirst, 0));
  while (note_->GoToPos(0, 5) && note_->DelRec(false)) {
  }
  EXPECT_EQ(note_->GetListCount(), 0);
  EXPECT_EQ(ReadBack("NOTE", {"NID"}), Texts{});
  EXPECT_EQ(ReadBack("LINE", {"LID", "HID"}), (Texts{"10 1", "11 1", "20 2", "22 2"}));
}

}  // namespace
