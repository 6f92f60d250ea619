// RdmStoreTab over a fake server: the master-detail registry, finds that
// load the whole tree, navigation in the store, local changes in direct and
// write-cache mode, posting, and the faults mended in each.
#include "QelCliStl/store/RdmStoreTab.h"

#include <gtest/gtest.h>

#include "StoreFixture.h"

namespace {

// --- Registry -----------------------------------------------------------------------------

TEST_F(StoreTest, DetailsRegisterUnderTheirUpperCasedAlias) {
  BuildTree();
  EXPECT_EQ(head_->GetDetails().count("L"), 1u);
  EXPECT_EQ(line_->GetMaster(), head_.get());
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { RdmStoreTab(head_.get(), &desc_, "LINE", "L", 0); }, &args),
            DescErrDuplicateField);
  EXPECT_EQ(args, Names({"L"}));
  EXPECT_EQ(head_->GetDetails().at("L"), line_) << "the first detail stays registered";

  line_->SetAlias("lines");
  EXPECT_EQ(head_->GetDetails().count("lines"), 1u) << "not upper-cased";
  EXPECT_EQ(ErrorCode([&] { head_->RenameDetail("nope", "x"); }), DescErrBadAlias);
}

TEST_F(StoreTest, SetMasterMovesATableBetweenTrees) {
  BuildTree();
  note_->SetMaster(nullptr);
  EXPECT_EQ(line_->GetDetails().size(), 0u);
  EXPECT_EQ(note_->GetMaster(), nullptr);
  note_->SetMaster(head_.get());
  EXPECT_EQ(head_->GetDetails().count("N"), 1u);
}

TEST_F(StoreTest, ADestroyedDetailLeavesItsMaster) {
  BuildTree();
  delete note_;
  EXPECT_TRUE(line_->GetDetails().empty());
  // The tree walks no freed table.
  head_->FieldByName("HID").SetLong(1);
  EXPECT_TRUE(head_->FindRecByKey("HID"));
  int32_t count = 0;
  head_->CountTables(count);
  // The count takes in the table it is called on. Of the three tables that BuildTree links, head_
  // and line_ remain.
  EXPECT_EQ(count, 2);
}

TEST_F(StoreTest, AFlaggedDetailOutlivesItsMasterAsARoot) {
  BuildTree();
  // The last constructor argument sets the flag. joined lives on the stack, so the destruction of
  // its master may only detach it; deleting it there would free an object that the test's scope
  // destroys.
  RdmStoreTab joined(line_, &desc_, "NOTE", "J", 1);
  head_.reset();
  EXPECT_EQ(joined.GetMaster(), nullptr);
  EXPECT_FALSE(joined.FindRec()) << "a root now: it asks the server, which has no zero key";
}

// With own set, only the table's own link pairs are looked at; without it the masters' pairs count
// too. note_ is linked to line_ by LID, and HID links line_ to head_, so HID is found only on the
// way up, and CUST is in no pair at all.
TEST_F(StoreTest, IsLinkFieldWalksUpToTheRoot) {
  BuildTree();
  struct Case {
    RdmStoreTab* table;
    const char* field;
    bool own;
    bool expected;
  } cases[] = {
      {nullptr, "LID", true, true},
      {nullptr, "HID", true, false},
      {nullptr, "HID", false, true},
      {nullptr, "CUST", false, false},
  };
  for (Case& c : cases) {
    EXPECT_EQ(note_->IsLinkField(c.field, c.own), c.expected) << c.field << " own " << c.own;
  }
  EXPECT_FALSE(head_->IsLinkField("HID", false)) << "a root has no pairs and no master";
}

TEST_F(StoreTest, AssignmentKeepsTheTargetsTreeAndNamePairs) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", 0));
  RdmStoreTab other(nullptr, &desc_, "HEAD", "other", 0);
  other.SetNamePairs({{"CUST", "x"}});
  RdmStoreTab detail(&other, &desc_, "LINE", "d", 0);
  // The alias and the two loaded records come from the source, while the registered detail D and
  // the name pair stay the target's own. Taking over the registry as well would leave two masters
  // claiming the same details.
  other = *head_;
  EXPECT_STREQ(other.GetAlias(), "H");
  EXPECT_EQ(other.GetListCount(), 2);
  EXPECT_EQ(other.GetDetails().size(), 1u);
  EXPECT_EQ(other.GetDetails().at("D"), &detail);
  EXPECT_EQ(other.GetNamePairValue("CUST"), "x");
  detail.SetMaster(nullptr);
}

// --- Finds and loading --------------------------------------------------------------------

TEST_F(StoreTest, FindRecLoadsTheRecordAndTwoLevelsOfDetails) {
  BuildTree();
  head_->FieldByName("HID").SetLong(1);
  ASSERT_TRUE(head_->FindRecByKey("HID"));
  EXPECT_EQ(head_->GetListCount(), 1);
  EXPECT_EQ(head_->GetListPos(), 0);
  EXPECT_EQ(Text(*head_, "CUST"), "anna");
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"10", "11"}));
  EXPECT_EQ(line_->GetListPos(), 0);
  EXPECT_EQ(Shown(*note_, "NID"), (Texts{"100", "101"}));

  head_->FieldByName("HID").SetLong(9);
  EXPECT_FALSE(head_->FindRecByKey("HID"));
  EXPECT_EQ(head_->GetListCount(), 1) << "a miss changes no store";
}

TEST_F(StoreTest, ServerOperationsOfADetailAreRefusedOrAnsweredFromItsStore) {
  BuildTree();
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { line_->FindRec(); }, &args), DescErrNotAllowed);
  EXPECT_EQ(args, Names({"L"}));
  EXPECT_EQ(ErrorCode([&] { line_->Move(0); }), DescErrNotAllowed);
  // A detail with the flag set may call FindRec, which then looks in the records loaded for its
  // master. It is registered before FindList so that this search fills its store too, and the
  // calls are counted after the search so that only FindRec could add one.
  RdmStoreTab flagged(head_.get(), &desc_, "LINE", "F", 1);
  flagged.AddLinkPair("HID", "HID", "HID");
  ASSERT_TRUE(head_->FindList("", 0));
  size_t calls = server_.calls.size();
  EXPECT_TRUE(flagged.FindRec());
  EXPECT_EQ(server_.calls.size(), calls) << "no server call";
  flagged.SetMaster(nullptr);
}

TEST_F(StoreTest, ListSearchesPlaceTableAndDetails) {
  BuildTree();
  // Each row gives a direction and the positions of the head and line lists after it. Direction 3
  // ends on head 2 with line_ on its first line, 5 leaves both at -1, before the first record, and
  // 1 leaves the head on record 0 with its details at -1. The search still returns true there,
  // because the records were loaded.
  struct Case {
    int32_t direction;
    int32_t position;
    int32_t detailPosition;
  } cases[] = {{0, 0, 0}, {2, 1, 0}, {3, 1, 0}, {5, -1, -1}, {1, 0, -1}};
  for (const Case& c : cases) {
    // A move that goes elsewhere after loading is no failure of the search.
    EXPECT_TRUE(head_->FindList("", c.direction)) << c.direction;
    EXPECT_EQ(head_->GetListCount(), 2);
    EXPECT_EQ(head_->GetListPos(), c.position) << c.direction;
    EXPECT_EQ(line_->GetListPos(), c.detailPosition) << c.direction;
  }
  EXPECT_EQ(ErrorCode([&] { head_->FindList("", 4); }), DescErrBadDirection);
}

TEST_F(StoreTest, AppendSearchesAddToTheStore) {
  BuildTree();
  head_->FieldByName("CUST").SetString("anna");
  ASSERT_TRUE(head_->FindListAppend("CUST"));
  head_->FieldByName("CUST").SetString("bela");
  ASSERT_TRUE(head_->FindListAppend("CUST"));
  EXPECT_EQ(head_->GetListCount(), 2);
  EXPECT_EQ(head_->GetListPos(), -1);
  EXPECT_TRUE(BufferIsZero("HEAD")) << "no record is current";
  EXPECT_EQ(line_->GetStore().Records().size(), 3u) << "details of both searches";
}

TEST_F(StoreTest, DetailLoadingFiltersByNamePairsIgnoringCase) {
  BuildTree();
  line_->SetNamePairs({{"ITEM", "APPLE"}});
  ASSERT_TRUE(head_->FindList("", 0));
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"10"}));
}

TEST_F(StoreTest, ALinkFieldThatIsAlsoPresetTakesTheMastersValue) {
  BuildTree();
  line_->SetIndexedName("HID", "2");
  line_->SetIndexedName("ITEM", "ignored");
  ASSERT_TRUE(head_->FindList("", 0));
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"10", "11"})) << "n searches, each with its master's value";
  ASSERT_TRUE(head_->MoveInList(2, 0));
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"20"}));
}

TEST_F(StoreTest, ADetailWithoutLinkPairsLoadsNothing) {
  head_ = std::make_unique<RdmStoreTab>(nullptr, &desc_, "HEAD", "h", 0);
  // No link pair is added, so there is no master value to search by. The table has to stay empty
  // then, not fill up with the whole of LINE.
  auto* unlinked = new RdmStoreTab(head_.get(), &desc_, "LINE", "l", 0);
  ASSERT_TRUE(head_->FindList("", 0));
  EXPECT_EQ(unlinked->GetListCount(), 0);
  EXPECT_TRUE(unlinked->GetStore().Records().empty());
}

TEST_F(StoreTest, BookmarkStepLoadsTheBookmarkedRecord) {
  BuildTree();
  ASSERT_TRUE(head_->Move(DbDesc::kFirst));
  head_->CreateBookmark("b");
  head_->SetBookmark("b");
  ASSERT_TRUE(head_->Move(DbDesc::kNext));
  EXPECT_EQ(Text(*head_, "HID"), "2");
  ASSERT_TRUE(head_->GoToBookmark("b", 0));
  EXPECT_EQ(Text(*head_, "HID"), "1");
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"10", "11"}));
}

TEST_F(StoreTest, CursorStepsReloadTheTree) {
  BuildTree();
  head_->CreateCursor("c", "HID");
  ASSERT_TRUE(head_->CursorOperation("c", DbDesc::kLast, 0));
  EXPECT_EQ(Text(*head_, "HID"), "2");
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"20"}));
}

TEST_F(StoreTest, ChangesPendingAnywhereInTheTreeBlockASearch) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", 0));
  // The mode set on the root reaches its details, so the ModRec of note_, two levels down, is
  // queued and not sent. A search from the root replaces the stores of the whole tree and would
  // lose that edit, which is why FindList and Move refuse beforehand.
  head_->SetWriteCacheMode(true);
  note_->FieldByName("TEXT").SetString("changed");
  ASSERT_TRUE(note_->ModRec(true));
  EXPECT_EQ(ErrorCode([&] { head_->FindList("", 0); }), DescErrNotAllowed);
  EXPECT_EQ(ErrorCode([&] { head_->Move(0); }), DescErrNotAllowed);
  EXPECT_EQ(note_->GetWriteCache().Count(), 1u) << "the edit survives";
}

// --- Navigation ---------------------------------------------------------------------------

TEST_F(StoreTest, MovesInTheStoreCarryTheDetails) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", 0));
  EXPECT_FALSE(head_->MoveInList(DbDesc::kPrevious, 0)) << "on the first record";
  EXPECT_EQ(head_->GetListPos(), 0);
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"20"}));
  EXPECT_EQ(note_->GetListCount(), 0);
  EXPECT_TRUE(BufferIsZero("NOTE"));
  EXPECT_FALSE(head_->FetchNext()) << "on the last record";
  EXPECT_EQ(head_->GetListPos(), 1);

  // The first argument is an index in the list, the second the direction for the details: 5 puts
  // them before their first record. With two heads the valid indexes are 0 and 1, so index 2 is
  // refused.
  EXPECT_TRUE(head_->GoToPos(0, 5));
  EXPECT_EQ(line_->GetListPos(), -1);
  EXPECT_FALSE(head_->GoToPos(2, 0));
  ASSERT_TRUE(head_->SetListPos(1));
  EXPECT_EQ(Text(*head_, "HID"), "2");
  EXPECT_EQ(Text(*line_, "LID"), "0") << "SetListPos leaves the details before their first record";

  EXPECT_EQ(ErrorCode([&] { head_->MoveInList(0, 3); }), DescErrBadDirection);
  EXPECT_EQ(head_->GetListPos(), 0) << "the table moved before the detail move was refused";
  EXPECT_EQ(ErrorCode([&] { head_->MoveInList(4, 0); }), DescErrBadDirection);
}

TEST_F(StoreTest, EmptyListsAcceptOnlyBeforeFirst) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", 0));
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  ASSERT_TRUE(line_->MoveInList(DbDesc::kFirst, 0));
  EXPECT_EQ(note_->GetListCount(), 0);
  EXPECT_TRUE(note_->MoveInList(5, 5));
  EXPECT_FALSE(note_->MoveInList(0, 0));
  EXPECT_FALSE(note_->FetchNext());
  EXPECT_FALSE(note_->SetListPos(0));
}

TEST_F(StoreTest, ADetailOutOfDetailModeKeepsItsPosition) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", 0));
  line_->SetDetailMode(0);
  ASSERT_TRUE(line_->SetListPos(2));
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  EXPECT_EQ(line_->GetListPos(), 2);
  EXPECT_EQ(line_->GetListCount(), 3) << "the whole store";
}

TEST_F(StoreTest, PositionKeeperFindsTheRecordByItsUniqueKey) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", 0));
  // Sorting changes the indexes: descending by CUST, head 2 goes from index 1 to index 0. With
  // this option the record is looked up again after the sort, so the current record stays and its
  // index changes.
  head_->SetOption(RdmStoreTab::kOptionKeepPosition);
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  head_->SortList("CUST", true);
  EXPECT_EQ(head_->GetListPos(), 0) << "bela sorts first descending";
  EXPECT_EQ(Text(*head_, "HID"), "2");
}

TEST_F(StoreTest, JoinedRowsStepTheLastDetailFastest) {
  head_ = std::make_unique<RdmStoreTab>(nullptr, &desc_, "HEAD", "h", 0);
  auto* a = new RdmStoreTab(head_.get(), &desc_, "LINE", "A", 0);
  a->AddLinkPair("HID", "HID", "HID");
  // Tables of one description share its record buffers: B reads LINE
  // through a copy of its own.
  DbDesc copy = desc_;
  auto* b = new RdmStoreTab(head_.get(), &copy, "LINE", "B", 0);
  b->AddLinkPair("HID", "HID", "HID");
  b->SetNamePairs({{"ITEM", "pear"}});
  // The walk starts before the first head, so the first AdvanceTreeRow lands on the first row and
  // none is skipped.
  ASSERT_TRUE(head_->FindList("", DbDesc::kBeforeFirst));
  std::vector<std::string> rows;
  bool found = false;
  for (;;) {
    found = false;
    head_->AdvanceTreeRow(RdmStoreTab::kNoMaster, found);
    if (!found) break;
    rows.push_back(Text(*head_, "HID") + "/" + Text(*a, "LID") + "/" + Text(*b, "LID"));
    // The limit ends the loop if the walk never reports its end, so that the comparison below
    // fails and the test does not hang.
    if (rows.size() > 10) break;
  }
  EXPECT_EQ(rows, (Texts{"1/10/11", "1/11/11", "2/20/0"}));

  head_->SetOption(RdmStoreTab::kOptionSkipEmptyRows);
  ASSERT_TRUE(head_->FindList("", DbDesc::kBeforeFirst));
  rows.clear();
  for (;;) {
    found = false;
    head_->AdvanceTreeRow(RdmStoreTab::kNoMaster, found);
    if (!found || rows.size() > 10) break;
    rows.push_back(Text(*head_, "HID") + "/" + Text(*a, "LID") + "/" + Text(*b, "LID"));
  }
  EXPECT_EQ(rows, (Texts{"1/10/11", "1/11/11"})) << "head 2 has no pear";
}

// --- Direct changes -----------------------------------------------------------------------

TEST_F(StoreTest, DirectNewRecKeepsTheRecordAsTheServerWroteIt) {
  BuildTree();
  // The hook stands in for a server that assigns the id while inserting. It runs for the later
  // line insert too, so the table check keeps it from writing into a LINE record.
  server_.onNewRec = [this](int32_t table, uint8_t* record) {
    if (table != kHead) return;
    int32_t id = 77;
    std::memcpy(record + desc_.FieldOffset("HEAD", "HID"), &id, sizeof id);
  };
  head_->ClearRecord();
  head_->FieldByName("CUST").SetString("cecil");
  ASSERT_TRUE(head_->NewRec());
  EXPECT_EQ(head_->GetListPos(), 0);
  // Leaving the record and coming back fills the buffer from the store again. Without this the
  // check could pass on the buffer alone while the store still held the record as it was sent.
  head_->SetListPos(-1);
  ASSERT_TRUE(head_->SetListPos(0));
  EXPECT_EQ(Text(*head_, "HID"), "77") << "the store's copy has the server's id";
  EXPECT_EQ(line_->GetListCount(), 0);
  line_->FieldByName("ITEM").SetString("fig");
  // With this option NewRec copies the master's link values into the new record. The test sets
  // only ITEM, so the 77 in HID can come from nowhere but the current head.
  line_->SetOption(RdmStoreTab::kOptionCopyLinks);
  ASSERT_TRUE(line_->NewRec());
  EXPECT_EQ(ServerTexts(kLine, "HID").back(), "77") << "the detail links to the real id";
}

TEST_F(StoreTest, NewRecOfADetailWithoutMasterRecordIsRefused) {
  BuildTree();
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { line_->NewRec(); }, &args), DescErrNoMaster);
  EXPECT_EQ(args, Names({"L"}));
}

TEST_F(StoreTest, DirectDeleteLoopRemovesEveryRecordOfTheList) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", 0));
  note_->SetOption(0);
  int deleted = 0;
  while (note_->GoToPos(0, 5) && note_->DelRec(false) && deleted < 10) ++deleted;
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(ServerTexts(kNote, "NID"), (Texts{"110"}));
  EXPECT_EQ(note_->GetListCount(), 0);
  EXPECT_EQ(note_->GetListPos(), -1);
  // The argument chooses how a failure is reported: false gives a false result, true throws the
  // error. Here no note is left to delete.
  EXPECT_FALSE(note_->DelRec(false));
  EXPECT_EQ(ErrorCode([&] { note_->DelRec(true); }), SrvErrNotFound);
}

TEST_F(StoreTest, DeletingInDetailModeKeepsBothPositionsValid) {
  BuildTree();
  delete note_;
  ASSERT_TRUE(head_->FindList("", 0));
  line_->SetOption(0);
  // The whole-store position names the last line of the store.
  line_->SetDetailMode(0);
  ASSERT_TRUE(line_->SetListPos(2));
  line_->SetDetailMode(1);
  ASSERT_TRUE(line_->MoveInList(DbDesc::kLast, 5));
  ASSERT_TRUE(line_->DelRec(true));
  EXPECT_EQ(line_->GetListPos(), 0) << "clamped to the new last line";
  EXPECT_EQ(Text(*line_, "LID"), "10");
  line_->SetDetailMode(0);
  EXPECT_EQ(line_->GetListPos(), 1) << "still on line 20, now at index 1";
  EXPECT_EQ(Text(*line_, "LID"), "10") << "the buffer is not reloaded by a mode switch";
  ASSERT_TRUE(line_->SetListPos(1));
  EXPECT_EQ(Text(*line_, "LID"), "20");
  line_->FieldByName("QTY").SetLong(9);
  EXPECT_TRUE(line_->ModRec(true));
  EXPECT_EQ(ServerTexts(kLine, "QTY"), (Texts{"3", "9"}));
}

TEST_F(StoreTest, AMasterWithShownDetailsCannotBeDeleted) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", 0));
  EXPECT_EQ(ErrorCode([&] { head_->DelRec(true); }), DescErrNotAllowed);
  EXPECT_FALSE(head_->DelRec(false));
}

TEST_F(StoreTest, LinkedByUniqueKeyWithCopiedLinksIsNotModifiable) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", 0));
  auto* single = new RdmStoreTab(head_.get(), &desc_, "NOTE", "s", 0);
  // NID is the unique key of the notes themselves. With copied links a change would write the
  // head's HID into it and so give the note another identity, hence the table counts as not
  // modifiable.
  single->AddLinkPair("HID", "NID", "NID");
  single->SetOption(RdmStoreTab::kOptionCopyLinks);
  EXPECT_FALSE(single->IsModifiable());
  EXPECT_FALSE(single->ModRec(false));
  EXPECT_EQ(ErrorCode([&] { single->DelRec(true); }), DescErrNotAllowed);
}

// Another table over the same server records reads line 20 last and leaves
// the server in natural order, as a view's other tables and the loading of
// details do: the server's own choice is then line 20, whatever is shown.
class DirectChangeTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    BuildTree();
    ASSERT_TRUE(head_->FindList("", 0));
  }
  void ReadLineTwentyElsewhere() {
    DbDesc other = desc_;
    RdmTable lines(&other, "LINE");
    lines.FieldByName("LID").SetLong(20);
    ASSERT_TRUE(lines.FindRecByKey("LID"));
    lines.DefineKey("");
  }
};

TEST_F(DirectChangeTest, ChangesWriteTheRecordShownNotTheServersLast) {
  ReadLineTwentyElsewhere();
  ASSERT_TRUE(line_->MoveInList(DbDesc::kLast, 0));
  note_->SetDetailMode(0);  // line 11's note does not block its deletion
  ASSERT_TRUE(line_->DelRec(true));
  EXPECT_EQ(ServerTexts(kLine, "LID"), (Texts{"10", "20"}));
  EXPECT_EQ(Text(*line_, "LID"), "10");

  ReadLineTwentyElsewhere();
  line_->FieldByName("QTY").SetLong(9);
  ASSERT_TRUE(line_->ModRec(true));
  EXPECT_EQ(ServerTexts(kLine, "QTY"), (Texts{"9", "4"}));
  EXPECT_EQ(server_.TableOf(kOrdersDb, kLine).keyField, 1) << "the caller's natural order is back";
  EXPECT_EQ(line_->GetKeyName(), "");
}

TEST_F(DirectChangeTest, AChangedUniqueKeyFindsTheRecordByItsOldValue) {
  // Both passes change the rows, so each starts by setting them anew. The pass without the option
  // comes first because nothing takes the option off again.
  for (bool byUniqueKey : {false, true}) {
    Rows(kLine) = {Line(10, 1, "apple", 3), Line(11, 1, "pear", 1), Line(20, 2, "plum", 4)};
    ASSERT_TRUE(head_->FindList("", 0));
    if (byUniqueKey) line_->SetOption(RdmStoreTab::kOptionPostByUniqueKey);
    line_->DefineKey("ITEM");
    ReadLineTwentyElsewhere();
    // The buffer now says 12, but the server knows the line as 10. Searching by the buffer's value
    // would find nothing, so the old key value has to be used.
    line_->FieldByName("LID").SetLong(12);
    ASSERT_TRUE(line_->ModRec(true)) << byUniqueKey;
    EXPECT_EQ(ServerTexts(kLine, "LID"), (Texts{"12", "11", "20"})) << byUniqueKey;
    EXPECT_EQ(Shown(*line_, "LID"), (Texts{"12", "11"}));
    EXPECT_EQ(line_->GetKeyName(), "ITEM") << "the caller's key is selected again";
    EXPECT_EQ(line_->GetOptions().count(RdmStoreTab::kOptionPostByUniqueKey), byUniqueKey ? 1u : 0u);

    // A record gone from the server under its old key.
    Rows(kLine).erase(Rows(kLine).begin());
    line_->FieldByName("LID").SetLong(13);
    EXPECT_FALSE(line_->ModRec(false));
    EXPECT_EQ(ErrorCode([&] { line_->ModRec(true); }), SrvErrNotFound);
    EXPECT_EQ(line_->GetKeyName(), "ITEM");
  }
}

TEST_F(StoreTest, ATableWithoutUniqueKeyRefusesDirectChanges) {
  std::vector<uint8_t> image = KeylessImage();
  FakeServer::Database& db = server_.AddDatabase(kKeylessDb, image, "k", true);
  DbStruct dict;
  DbDesc desc;
  desc.SetDbStruct(&dict);
  ASSERT_EQ(desc.SetDescription(image.data(), static_cast<uint32_t>(image.size()), "k", kKeylessDb), 0);
  desc.SetHandle(kHandle);
  db.tables[kKeyless].rows = {MakeRecord(desc, "B", {{"P", "1"}}), MakeRecord(desc, "B", {{"P", "2"}})};
  RdmStoreTab plain(nullptr, &desc, "B", "b", 0);
  ASSERT_TRUE(plain.FindList("Q", 0));
  ASSERT_TRUE(plain.MoveInList(DbDesc::kLast, 0));
  plain.FieldByName("P").SetLong(7);
  StrVector args;
  // Passing false does not soften this one: without a unique key the record to change cannot be
  // told from others, so the call throws, and it does so before anything reaches the server.
  EXPECT_EQ(ErrorCode([&] { plain.ModRec(false); }, &args), SrvErrNoUniqueKey);
  EXPECT_EQ(args, Names({"B"}));
  EXPECT_EQ(ErrorCode([&] { plain.DelRec(false); }), SrvErrNoUniqueKey);
  EXPECT_EQ(plain.GetListCount(), 2);
  EXPECT_FALSE(server_.Called("pfModRec"));
  EXPECT_FALSE(server_.Called("pfDelRec"));
  // Re-reading needs the unique key as well.
  EXPECT_EQ(ErrorCode([&] { plain.ReadCurrentRec(false); }, &args), SrvErrNoUniqueKey);
  EXPECT_EQ(args, Names({"B"}));
}

TEST_F(StoreTest, AMasterWhoseDetailIsOutOfDetailModeCanBeDeleted) {
  BuildTree();
  ASSERT_TRUE(head_->FindList("", 0));
  // A detail blocks the deletion of its master by the records it shows for it. In this mode line_
  // lists the lines of both heads, which says nothing about head 1.
  line_->SetDetailMode(0);
  EXPECT_GT(line_->GetListCount(), 0);
  ASSERT_TRUE(head_->DelRec(true));
  EXPECT_EQ(ServerTexts(kHead, "HID"), (Texts{"2"}));
}

TEST_F(StoreTest, DetailsFollowTheRecordThatADeletionMakesCurrent) {
  BuildTree();
  delete note_;
  // Linked by its unique key, a line's single note never blocks.
  auto* single = new RdmStoreTab(line_, &desc_, "NOTE", "s", 0);
  single->AddLinkPair("LID", "NID", "NID");
  Rows(kNote).push_back(Note(11, 0, "of line 11"));
  ASSERT_TRUE(head_->FindList("", 0));
  EXPECT_EQ(single->GetListCount(), 0) << "line 10 has none";
  ASSERT_TRUE(line_->DelRec(true));
  EXPECT_EQ(Text(*line_, "LID"), "11");
  EXPECT_EQ(Shown(*single, "TEXT"), (Texts{"of line 11"}));
  EXPECT_EQ(Text(*single, "NID"), "11") << "on its first record";
}

TEST_F(StoreTest, CopyingDetailsOfAnUnknownDatabaseRaisesTheMapsError) {
  BuildTree();
  RdmStoreTab copy(nullptr, &desc_, "HEAD", "h", 0);
  // The empty map has no description for the database of the details. The lookup throws before a
  // detail is attached, so the target is left without a half-copied tree.
  EXPECT_THROW(RdmStoreTab::CopyDetailTree(*head_, &copy, {}), QeMapExcept);
  EXPECT_TRUE(copy.GetDetails().empty());
}

// --- Write cache and posting --------------------------------------------------------------

class WriteCacheTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    BuildTree();
    // SetOptionTree reaches the details as well. The tests below rely on it: they add lines
    // without setting HID and expect the master's value in the posted record.
    head_->SetOptionTree(RdmStoreTab::kOptionPostByUniqueKey);
    head_->SetOptionTree(RdmStoreTab::kOptionCopyLinks);
    ASSERT_TRUE(head_->FindList("", 0));
    head_->SetWriteCacheMode(true);
  }
};

TEST_F(WriteCacheTest, ChangesWaitUntilPosted) {
  line_->FieldByName("QTY").SetLong(30);
  ASSERT_TRUE(line_->ModRec(true));
  line_->FieldByName("QTY").SetLong(31);
  ASSERT_TRUE(line_->ModRec(true));
  EXPECT_EQ(ServerTexts(kLine, "QTY"), (Texts{"3", "1", "4"})) << "nothing sent yet";
  EXPECT_TRUE(line_->IsPending());
  ASSERT_TRUE(head_->PostChanges());
  EXPECT_EQ(ServerTexts(kLine, "QTY"), (Texts{"31", "1", "4"}));
  EXPECT_EQ(server_.CallsOf("pfModRec").size(), 1u) << "one modification, the newest image";
  EXPECT_FALSE(line_->IsPending());
  EXPECT_TRUE(line_->GetWriteCache().IsEmpty());
}

TEST_F(WriteCacheTest, InsertedThenDeletedIsNeverSent) {
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  line_->ClearRecord();
  line_->FieldByName("LID").SetLong(21);
  ASSERT_TRUE(line_->NewRec());
  EXPECT_EQ(line_->GetListCount(), 2);
  // The line exists only in the queue, so its insertion and deletion cancel out. The entry still
  // has to be handled by the post, which takes the line from the store without calling the server.
  ASSERT_TRUE(line_->DelRec(true));
  ASSERT_TRUE(head_->PostChanges());
  EXPECT_FALSE(server_.Called("pfNewRec"));
  EXPECT_FALSE(server_.Called("pfDelRec"));
  EXPECT_EQ(line_->GetListCount(), 1) << "the posted deletion leaves the store";
}

TEST_F(WriteCacheTest, DetailsOfAnUnchangedMasterGetThatMastersLinks) {
  // Head 1 changes, head 2 does not; a line is added under head 2.
  head_->FieldByName("TOTAL").SetLong(50);
  ASSERT_TRUE(head_->ModRec(true));
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  line_->ClearRecord();
  line_->FieldByName("LID").SetLong(21);
  line_->FieldByName("ITEM").SetString("kiwi");
  ASSERT_TRUE(line_->NewRec());
  ASSERT_TRUE(head_->PostChanges());
  EXPECT_EQ(ServerTexts(kLine, "LID"), (Texts{"10", "11", "20", "21"}));
  EXPECT_EQ(ServerTexts(kLine, "HID").back(), "2");
  EXPECT_EQ(ServerTexts(kHead, "TOTAL"), (Texts{"50", "7"}));
}

TEST_F(WriteCacheTest, InsertsOfTheWriteCacheTakeTheServersImage) {
  server_.onNewRec = [this](int32_t table, uint8_t* record) {
    if (table != kLine) return;
    int32_t qty = 99;
    std::memcpy(record + desc_.FieldOffset("LINE", "QTY"), &qty, sizeof qty);
  };
  line_->ClearRecord();
  line_->FieldByName("LID").SetLong(12);
  ASSERT_TRUE(line_->NewRec());
  ASSERT_TRUE(head_->PostChanges());
  EXPECT_EQ(Shown(*line_, "QTY"), (Texts{"3", "1", "99"}));
}

TEST_F(WriteCacheTest, CancelledEditsLeaveNothingQueued) {
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  ASSERT_TRUE(line_->DelRec(true));
  EXPECT_EQ(line_->GetListCount(), 1) << "listed until posted";
  EXPECT_FALSE(line_->DelRec(false)) << "its deletion is queued already";
  head_->FieldByName("TOTAL").SetLong(70);
  ASSERT_TRUE(head_->ModRec(true));
  head_->EndChanges(false);
  EXPECT_TRUE(line_->GetWriteCache().IsEmpty());
  EXPECT_TRUE(head_->GetWriteCache().IsEmpty());
  EXPECT_FALSE(head_->IsPending());
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"20"}));
  EXPECT_EQ(Text(*head_, "TOTAL"), "7") << "the buffer shows the restored image";
  // Nothing blocks the next steps, and nothing cancelled is sent.
  EXPECT_TRUE(line_->ReadCurrentRec(true));
  EXPECT_TRUE(head_->PostChanges());
  EXPECT_FALSE(server_.Called("pfDelRec"));
  EXPECT_FALSE(server_.Called("pfModRec"));
  EXPECT_TRUE(head_->FindList("", 0));
}

TEST_F(WriteCacheTest, AFailedPostLeavesStoresAndQueuesAsTheyWere) {
  head_->FieldByName("TOTAL").SetLong(50);
  ASSERT_TRUE(head_->ModRec(true));
  line_->FieldByName("QTY").SetLong(30);
  ASSERT_TRUE(line_->ModRec(true));
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  ASSERT_TRUE(line_->DelRec(true));
  server_.FailNext("pfDelRec", SrvErrLock);
  EXPECT_EQ(ErrorCode([&] { head_->PostChanges(); }), SrvErrLock);
  EXPECT_EQ(head_->GetWriteCache().Count(), 1u);
  EXPECT_EQ(line_->GetWriteCache().Count(), 2u);
  EXPECT_TRUE(head_->IsPending());
  EXPECT_EQ(head_->GetListPos(), 1);
  EXPECT_EQ(Shown(*line_, "LID"), (Texts{"20"}));
  ASSERT_TRUE(head_->MoveInList(DbDesc::kFirst, 0));
  EXPECT_EQ(Shown(*line_, "QTY"), (Texts{"30", "1"}));
  // Posting again sends everything.
  server_.calls.clear();
  ASSERT_TRUE(head_->PostChanges());
  EXPECT_EQ(server_.CallsOf("pfModRec").size(), 2u);
  EXPECT_EQ(ServerTexts(kLine, "LID"), (Texts{"10", "11"}));
}

TEST_F(WriteCacheTest, AFailedPostTakesNothingBackToTheServer) {
  // Head 1 gets line 12; the deletion of head 2's line 20 fails.
  line_->ClearRecord();
  line_->FieldByName("LID").SetLong(12);
  ASSERT_TRUE(line_->NewRec());
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  ASSERT_TRUE(line_->DelRec(true));
  server_.FailNext("pfDelRec", SrvErrLock);
  EXPECT_EQ(ErrorCode([&] { head_->PostChanges(); }), SrvErrLock);
  EXPECT_EQ(ServerTexts(kLine, "LID"), (Texts{"10", "11", "20"})) << "the post's own transaction is undone";
  EXPECT_FALSE(server_.transactionActive);
  EXPECT_EQ(line_->GetWriteCache().Count(), 2u);

  ASSERT_TRUE(head_->PostChanges());
  EXPECT_EQ(ServerTexts(kLine, "LID"), (Texts{"10", "11", "12"})) << "line 12 once";
  // With no transaction open, the post runs in one of its own. The failed post ended it with 0,
  // which undoes, and the successful one with 1, which keeps the changes.
  EXPECT_EQ(server_.CallsOf("pfEndTransaction"), (Texts{"pfEndTransaction 0", "pfEndTransaction 1"}));
}

TEST_F(WriteCacheTest, InsideTheCallersTransactionAFailedPostKeepsEverythingQueued) {
  ASSERT_TRUE(desc_.BeginTransaction("CALLER", true));
  line_->FieldByName("QTY").SetLong(30);
  ASSERT_TRUE(line_->ModRec(true));
  ASSERT_TRUE(head_->MoveInList(DbDesc::kNext, 0));
  ASSERT_TRUE(line_->DelRec(true));
  server_.FailNext("pfDelRec", SrvErrLock);
  EXPECT_EQ(ErrorCode([&] { head_->PostChanges(); }), SrvErrLock);
  EXPECT_TRUE(server_.transactionActive) << "the caller's transaction is the caller's to end";
  EXPECT_TRUE(server_.CallsOf("pfEndTransaction").empty());
  EXPECT_EQ(line_->GetWriteCache().Count(), 2u);
  // The caller's rollback also undoes the quantity that the failed post had already sent. That
  // change can be posted again only because it was kept in the queue with the deletion.
  desc_.EndTransaction(false);
  ASSERT_TRUE(head_->PostChanges());
  EXPECT_EQ(ServerTexts(kLine, "QTY"), (Texts{"30", "1"}));
}

TEST_F(WriteCacheTest, DetailsFollowTheRecordThatAPostedDeletionMakesCurrent) {
  delete note_;
  auto* single = new RdmStoreTab(line_, &desc_, "NOTE", "s", 0);
  single->AddLinkPair("LID", "NID", "NID");
  Rows(kNote).push_back(Note(11, 0, "of line 11"));
  head_->SetWriteCacheMode(false);
  ASSERT_TRUE(head_->FindList("", 0));
  head_->SetWriteCacheMode(true);
  ASSERT_TRUE(line_->DelRec(true));
  EXPECT_EQ(Text(*line_, "LID"), "10") << "listed until posted";
  ASSERT_TRUE(head_->PostChanges());
  EXPECT_EQ(ServerTexts(kLine, "LID"), (Texts{"11", "20"}));
  EXPECT_EQ(Text(*line_, "LID"), "11");
  EXPECT_EQ(Shown(*single, "TEXT"), (Texts{"of line 11"}));
}

TEST_F(WriteCacheTest, PostingByKeyNeedsAUniqueKeyEverywhere) {
  DictionaryBuilder b("k");
  b.Record("A").Field("X", "l", KeyUnique).Field("Y", "l");
  b.Record("B").Field("P", "l").Field("Q", "l", KeyDuplicates);
  std::vector<uint8_t> image = b.Image();
  DbStruct dict;
  DbDesc desc;
  desc.SetDbStruct(&dict);
  ASSERT_EQ(desc.SetDescription(image.data(), static_cast<uint32_t>(image.size()), "k", 6), 0);
  RdmStoreTab plain(nullptr, &desc, "B", "b", 0);
  plain.SetOption(0);
  StrVector args;
  // Nothing is queued in this table, yet the post throws: the key is checked before the queue. Q
  // allows duplicates, so record B has no key that identifies a record.
  EXPECT_EQ(ErrorCode([&] { plain.PostChanges(); }, &args), SrvErrNoUniqueKey);
  EXPECT_EQ(args, Names({"B"}));
}

TEST_F(WriteCacheTest, PostingAListWithoutRecordsEndsNothing) {
  line_->FieldByName("QTY").SetLong(30);
  ASSERT_TRUE(line_->ModRec(true));
  head_->SetListPos(-1);
  head_->SyncDetails(5, 12345);
  EXPECT_FALSE(line_->PostChanges());
  EXPECT_TRUE(line_->IsPending());
}

}  // namespace
