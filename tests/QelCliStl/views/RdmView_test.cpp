// RdmView over a fake server: lifecycle and copying, the table tree and its
// lookups, searches, the row walk, the field index, the edit cycle and the
// per-table settings.
#include "QelCliStl/views/RdmView.h"

#include <gtest/gtest.h>

#include "QelUtils/TextUtils.h"
#include "ViewHelpers.h"
#include "tests/QelCliStl/store/StoreFixture.h"

namespace {

using viewtest::AddDetail;
using viewtest::JoinedRows;

// Starts each test with view_ initialised under the name "orders" and the ORDERS image registered
// under kOrdersDb, but with no tables yet. The tests build their own tree, mostly through
// BuildView, because the table layout is what they vary.
class ViewTest : public StoreTest {
 protected:
  // The base SetUp has to run first, as it prepares what the lines below use. A failed ASSERT_TRUE
  // here also keeps the test body from running, so no test works on an unregistered database.
  void SetUp() override {
    StoreTest::SetUp();
    registry_.SetHandle(kHandle);
    ASSERT_TRUE(registry_.Register(image_.data(), static_cast<uint32_t>(image_.size()), "ORDERS", kOrdersDb));
    view_.Init(&registry_, "orders", DbDesc::DefaultTableOptions());
  }
  // head H <- line L (HID as L_HID) <- note N (LID as N_LID).
  void BuildView(RdmView& view) {
    // The order matters: the first table added becomes the root, and each later one names a master
    // that is already in the tree.
    view.AddTable("h", "orders", "HEAD", "", "", "", "");
    AddDetail(view, "l", "LINE", "h", "HID");
    AddDetail(view, "n", "NOTE", "l", "LID");
  }

  // Declared before view_, so it is destroyed after it. The view is given a pointer to this
  // registry in SetUp.
  DbDescMap registry_;
  RdmView view_;
};

// --- Lifecycle --------------------------------------------------------------------------------

TEST_F(ViewTest, InitOnceReinitFreesTheTables) {
  // Names are kept in upper case: "orders" becomes "ORDERS", and further down "again" becomes
  // "AGAIN".
  EXPECT_STREQ(view_.GetName(), "ORDERS");
  EXPECT_TRUE(view_.IsInitialised());
  // A second Init returns false and leaves the old name standing. Changing an initialised view
  // takes Reinit.
  EXPECT_FALSE(view_.Init(nullptr, "other", {}));
  EXPECT_STREQ(view_.GetName(), "ORDERS");
  BuildView(view_);
  EXPECT_TRUE(view_.Reinit(&registry_, "again", {}));
  EXPECT_STREQ(view_.GetName(), "AGAIN");
  // The three tables are gone after Reinit. Without a root the count throws instead of returning
  // 0.
  EXPECT_EQ(ErrorCode([&] { view_.GetTableCount(); }), DescErrNotInitialised);
  // Closing twice in a row has to work, since the second call finds nothing left to free.
  view_.Close();
  view_.Close();
  EXPECT_FALSE(view_.IsInitialised());
}

// The first GetDesc for a database makes the view's own copy, and later calls return that same
// object. Removing the database from the registry therefore does not disturb a view that has
// already asked for it.
TEST_F(ViewTest, DescriptionsAreCopiedFromTheRegistryOnce) {
  StrVector args;
  // An unregistered name throws, with the name as the error's argument. Compare the lookup by
  // number below, where an unknown number gives an empty text.
  EXPECT_EQ(ErrorCode([&] { view_.GetDesc("NOWHERE", QEL_LOCATION); }, &args), DescErrNoTablespace);
  EXPECT_EQ(args, Names({"NOWHERE"}));
  DbDesc* desc = view_.GetDesc("ORDERS", QEL_LOCATION);
  EXPECT_NE(desc, &registry_.GetDescRef("ORDERS"));
  registry_.Remove("ORDERS");
  EXPECT_EQ(view_.GetDesc("ORDERS", QEL_LOCATION), desc) << "the registry is not asked again";
  EXPECT_EQ(view_.DbNameOfNumber(kOrdersDb), "ORDERS");
  EXPECT_EQ(view_.DbNameOfNumber(99), "");
}

// A copy takes over the position as well as the tables: both views stand on "anna" at first.
// Moving the source to its last head must not show in the copy, which would happen if the two
// shared a record buffer.
TEST_F(ViewTest, ACopyHasOwnBuffersAndTheSourcesRecords) {
  BuildView(view_);
  ASSERT_TRUE(view_.FindList("", 0));
  RdmView copy(view_);
  EXPECT_EQ(copy.GetTableCount(), 3);
  EXPECT_EQ(copy.GetRecordCount(), view_.GetRecordCount());
  EXPECT_EQ(copy.FieldByName("CUST")->GetString(), "anna");
  ASSERT_TRUE(view_.Move(DbDesc::kLast));
  EXPECT_EQ(view_.FieldByName("CUST")->GetString(), "bela");
  EXPECT_EQ(copy.FieldByName("CUST")->GetString(), "anna") << "the source's search left the copy alone";

  // Assigning a view that holds a description but no tables must also empty the target. The copy
  // loses its three tables, keeps the one description it was given, and has no root any more.
  RdmView empty;
  empty.Init(&registry_, "e", {});
  empty.GetDesc("ORDERS", QEL_LOCATION);
  copy = empty;
  EXPECT_EQ(copy.GetDescs().size(), 1u);
  EXPECT_EQ(ErrorCode([&] { copy.GetRootTable(); }), DescErrNotInitialised);
}

// --- The tree ---------------------------------------------------------------------------------

TEST_F(ViewTest, TablesAreFoundByAliasAndByIndex) {
  // The first table is the root, whatever it says of links.
  view_.AddTable("", "orders", "HEAD", "X", "nobody", "Y", "");
  // "head" and "L" find the aliases HEAD and L, so table aliases are matched without regard to
  // case.
  AddDetail(view_, "l", "LINE", "head", "HID");
  AddDetail(view_, "n", "NOTE", "L", "LID");
  StrVector args;
  // Just the first table may do without a master. A later one with an empty master is refused, and
  // the error carries the database name alone.
  EXPECT_EQ(ErrorCode([&] { view_.AddTable("x", "orders", "LINE", "HID", "", "HID", ""); }, &args),
            DescErrNoTable);
  EXPECT_EQ(args, Names({"ORDERS"}));
  // Alias L is already taken in this view. The error code is the same as above, but the alias is
  // added as a second argument, which tells the two cases apart.
  EXPECT_EQ(ErrorCode([&] { view_.AddTable("L", "orders", "LINE", "HID", "head", "HID", ""); }, &args),
            DescErrNoTable);
  EXPECT_EQ(args, Names({"ORDERS", "L"}));
  EXPECT_EQ(view_.GetTable("head")->GetName(), std::string("HEAD")) << "the table name is the alias";
  EXPECT_EQ(view_.GetTable("n")->GetLinkKey(), "LID");
  EXPECT_EQ(view_.FindTable("zzz"), nullptr);
  EXPECT_EQ(ErrorCode([&] { view_.GetTable("zzz"); }), DescErrNoTable);
  EXPECT_EQ(view_.GetTableCount(), 3);
  EXPECT_STREQ(view_.GetTableByIndex(2)->GetAlias(), "N");
  // Three tables have the indexes 0 to 2, so 3 is the first one out of range. The index is passed
  // on as text in the arguments.
  EXPECT_EQ(ErrorCode([&] { view_.GetTableByIndex(3); }, &args), DescErrNoTable);
  EXPECT_EQ(args, Names({"ORDERS", "3"}));
  // Unlike aliases, the table name is compared exactly: "LINE" is found and "line" is not. The
  // flag chooses between an empty result and an exception.
  EXPECT_EQ(view_.AliasOfTable("LINE", true), "L");
  EXPECT_EQ(view_.AliasOfTable("line", false), "");
  EXPECT_EQ(ErrorCode([&] { view_.AliasOfTable("line", true); }), DescErrBadAlias);
  EXPECT_TRUE(view_.IsRootAlias("HEAD"));
  EXPECT_TRUE(view_.HasField("l", "item"));
  EXPECT_THROW(view_.AddLinkedTable("x", "NOWHERE", "LINE", "l", {{"LID", "LID"}}, "LID"), QeMapExcept);
}

TEST_F(ViewTest, AJoinedViewIsReachedByIndexAndByName) {
  view_.AddTable("h", "orders", "HEAD", "", "", "", "");
  RdmView lines(&registry_, "lines", {});
  lines.AddTable("l", "orders", "LINE", "", "", "", "");
  // HID is renamed in the sub-view's root because the head of the outer view has a field HID too,
  // and a name found in two tables makes field lookups by name fail.
  lines.GetTable("l")->AddAlias("L_HID", "HID");
  AddDetail(lines, "n", "NOTE", "l", "LID");
  ASSERT_TRUE(view_.AddView(lines, "L_HID", "h", "HID", "HID", "sub", true));
  // The name "sub" is taken now. The last argument decides whether that gives false or an
  // exception.
  EXPECT_FALSE(view_.AddView(lines, "L_HID", "h", "HID", "HID", "sub", false));
  EXPECT_EQ(ErrorCode([&] { view_.AddView(lines, "L_HID", "h", "HID", "HID", "sub", true); }),
            SrvErrDuplicate);
  // After the renaming, HID is no longer a field name in lines, so the link cannot be made under
  // it.
  EXPECT_EQ(ErrorCode([&] { view_.AddView(lines, "HID", "h", "HID", "", "other", true); }), DescErrNoField);
  // The head, the line and the note. The refused calls above added nothing to the tree.
  EXPECT_EQ(view_.GetTableCount(), 3);
  // The root of a joined view is listed under the view name plus its own alias: SUB and L give
  // SUBL.
  EXPECT_STREQ(view_.GetTableByIndex(1)->GetAlias(), "SUBL");
  EXPECT_EQ(ErrorCode([&] { view_.GetTable("n"); }), DescErrNoTable) << "the sub-view's own tables";
  RdmView* sub = view_.GetSubView("sub");
  EXPECT_EQ(sub->GetTable("l"), view_.GetTableByIndex(1)) << "the sub-view finds its root by prefix";
  EXPECT_EQ(ErrorCode([&] { view_.GetSubView("nope"); }), DescErrBadView);

  ASSERT_TRUE(view_.FindList("", 0));
  EXPECT_EQ(JoinedRows(view_, {"HID", "LID", "NID"}), (Texts{"1/10/100", "1/10/101", "1/11/110", "2/20/0"}));
}

TEST_F(ViewTest, ALinkedViewChecksItsPairAgainstTheMaster) {
  BuildView(view_);
  RdmView notes(&registry_, "notes", {});
  notes.AddTable("x", "orders", "NOTE", "", "", "", "");
  // The master is the line table: LID is its field, not the root's.
  EXPECT_TRUE(view_.AddLinkedView(notes, "l", {{"LID", "LID"}}, "LID", "more", true));
  EXPECT_EQ(view_.GetTableCount(), 4);
  // CUST is a field of the head. The first name of a pair is looked up in the named master, here
  // the line table, so finding it in the root does not help.
  EXPECT_EQ(ErrorCode([&] {
              view_.AddLinkedView(notes, "l", {{"CUST", "LID"}}, "LID", "bad", true);
            }),
            DescErrNoField);
  // The pair accepted above, given twice, no longer matches a key and is refused with SrvErrNoKey.
  EXPECT_EQ(ErrorCode([&] {
              view_.AddLinkedView(notes, "l", {{"LID", "LID"}, {"LID", "LID"}}, "LID", "", true);
            }),
            SrvErrNoKey);
  EXPECT_EQ(ErrorCode([&] {
              view_.AddLinkedView(notes, "zz", {{"HID", "LID"}}, "LID", "z", true);
            }),
            DescErrNoTable);
  // Without its master, the first field is looked for in the root: a field
  // missing there is reported before the missing master.
  EXPECT_EQ(ErrorCode([&] {
              view_.AddLinkedView(notes, "zz", {{"NOPE", "LID"}}, "LID", "z", true);
            }),
            DescErrNoField);
}

// Each alias of a record type reads its own record buffer: the walk's
// values are those of each alias's own current record, in copies too.
TEST_F(ViewTest, ARecordTypeTwiceGivesEachAliasItsOwnRecord) {
  view_.AddTable("h", "orders", "HEAD", "", "", "", "");
  AddDetail(view_, "a", "LINE", "h", "HID");
  AddDetail(view_, "b", "LINE", "h", "HID");
  ASSERT_TRUE(view_.FindList("", 0));
  auto rows = [](RdmView& view) {
    Texts out;
    RdmStoreTab* a = view.GetTable("a");
    RdmStoreTab* b = view.GetTable("b");
    // The limit of 10 rows stops the loop if a walk never ends; the test then fails on the
    // comparison instead of hanging.
    while (view.NextRow() && out.size() < 10) {
      // LID is read through each table because both aliases have a field of that name, and a
      // lookup through the view could not choose between them.
      out.push_back(view.GetTable("h")->FieldByName("HID").GetString() + "/" +
                    a->FieldByName("LID").GetString() + "/" + b->FieldByName("LID").GetString());
    }
    return out;
  };
  const Texts expected{"1/10/10", "1/10/11", "1/11/10", "1/11/11", "2/20/20"};
  EXPECT_EQ(rows(view_), expected);
  // Ends the finished walk before the copy is made, so that the copy's walk starts at the first
  // row.
  view_.EndWalk();
  RdmView copy(view_);
  EXPECT_EQ(rows(copy), expected);
  // The two aliases need a description object each, since the record buffer goes with it. These
  // extra objects do not appear in GetDescs, which still lists one per database.
  EXPECT_NE(copy.GetTable("a")->GetDbDesc(), copy.GetTable("b")->GetDbDesc());
  EXPECT_NE(copy.GetTable("b")->GetDbDesc(), view_.GetTable("b")->GetDbDesc());
  EXPECT_EQ(copy.GetDescs().size(), 1u) << "one description per database still";
}

TEST_F(ViewTest, ACopyKeepsTheRecordFilters) {
  BuildView(view_);
  view_.SetNamePairValue("l", "ITEM", "pear");
  view_.SetNamePairValue("h", "CUST", "x");
  RdmView copy(view_);
  EXPECT_EQ(copy.GetNamePairValue("l", "ITEM"), "pear");
  EXPECT_EQ(copy.GetNamePairValue("h", "CUST"), "x");
  ASSERT_TRUE(copy.FindList("", 0));
  EXPECT_EQ(JoinedRows(copy, {"HID", "LID"}), (Texts{"1/11", "2/0"})) << "a new search filters as before";
}

// --- Searches, rows and fields --------------------------------------------------------------------

TEST_F(ViewTest, AViewWithoutTablesRefusesSearchesAndCounts) {
  // With no tables the three calls answer differently: a search and a count throw different codes,
  // while the walk just reports that there is no row.
  EXPECT_EQ(ErrorCode([&] { view_.FindList("", 0); }), DescErrMissingElement);
  EXPECT_EQ(ErrorCode([&] { view_.GetRecordCount(); }), DescErrNotInitialised);
  EXPECT_FALSE(view_.NextRow());
}

TEST_F(ViewTest, RowsAreCountedWithoutMovingAnything) {
  BuildView(view_);
  ASSERT_TRUE(view_.FindList("", 0));
  ASSERT_TRUE(view_.NextRow());
  ASSERT_TRUE(view_.NextRow());
  EXPECT_EQ(view_.FieldByName("NID")->GetString(), "101");
  EXPECT_EQ(view_.GetRecordCount(), 4);
  EXPECT_EQ(view_.GetRecordCount(), 4);
  EXPECT_EQ(JoinedRows(view_, {"LID", "NID"}), (Texts{"11/110", "20/0"})) << "the open walk resumes";
  view_.SetOption(RdmStoreTab::kOptionSkipEmptyRows);
  EXPECT_EQ(view_.GetRecordCount(), 3) << "line 20 has no note, so head 2 has no row";
  ASSERT_TRUE(view_.FindRec());
  EXPECT_TRUE(view_.NextRow());
  EXPECT_EQ(view_.FieldByName("NID")->GetString(), "100") << "a record search starts the walk again";
}

TEST_F(ViewTest, FieldsAreIndexedAcrossTheTree) {
  view_.AddTable("h", "orders", "HEAD", "", "", "", "");
  // NOTE is linked to HEAD by LID against HID, so the two tables share no field name and names can
  // be looked up across the whole view.
  view_.AddTable("n", "orders", "NOTE", "LID", "h", "HID", "");
  EXPECT_EQ(view_.GetFieldCount(), 7);
  view_.GetTableByIndex(0);
  EXPECT_EQ(view_.FieldByName("TEXT")->GetTableName(), "NOTE");
  // Field names are matched by case, unlike table aliases.
  EXPECT_EQ(ErrorCode([&] { view_.FieldByName("text"); }), DescErrNoField);
  EXPECT_EQ(view_.FieldByIndex(0)->GetName(), "CUST") << "alias order within a table";
  StrVector args;
  // Seven fields have the indexes 0 to 6, so 7 is the first one out of range.
  EXPECT_EQ(ErrorCode([&] { view_.FieldByIndex(7); }, &args), DescErrNoField);
  EXPECT_EQ(args, Names({"ORDERS", "7"}));
  view_.AddField("n", "EXTRA", 'l', 4, false);
  EXPECT_EQ(view_.FieldByName("EXTRA")->GetTableName(), "NOTE") << "taken in at the next lookup";
  std::vector<std::string> names;
  view_.GetFieldList(names);
  EXPECT_EQ(names.size(), 8u);
  // The same alias in two tables.
  view_.AddTable("l", "orders", "LINE", "HID", "h", "HID", "");
  // HEAD and LINE both have HID, and this fails the lookup of CUST as well: the index is built for
  // the whole tree before a name is searched. The arguments name both tables and the repeated
  // field.
  EXPECT_EQ(ErrorCode([&] { view_.FieldByName("CUST"); }, &args), DescErrDuplicateField);
  EXPECT_EQ(args, Names({"HEAD", "L", "HID"}));
  // The second lookup has to fail too. A half-built index kept from the first attempt would let it
  // through.
  EXPECT_EQ(ErrorCode([&] { view_.FieldByName("CUST"); }), DescErrDuplicateField) << "still";
}

// --- Edits and settings --------------------------------------------------------------------------

TEST_F(ViewTest, EditsArePostedOrCancelled) {
  BuildView(view_);
  ASSERT_TRUE(view_.FindList("", 0));
  // Adds a recognisable option to the default 5 on the tables of the tree, so the check for {5, 7}
  // below can tell restored options from the defaults.
  view_.SetOption(7);
  EXPECT_TRUE(view_.CancelEdit()) << "no edit open";
  EXPECT_EQ(ErrorCode([&] { view_.PostEdit(); }), DescErrNotAllowed);
  ASSERT_TRUE(view_.BeginEdit(-1, 0, RdmView::DefaultEditOptions()));
  EXPECT_TRUE(view_.IsEditing());
  view_.FieldByName("TOTAL")->SetLong(55);
  // Inside an edit ModRec holds the change back. The server sees no pfModRec until PostEdit, which
  // is what makes cancelling possible.
  ASSERT_TRUE(view_.GetRootTable()->ModRec(true));
  // Returns false here, where a change was waiting, and true above, where no edit was open. Both
  // ways the view is out of the edit afterwards.
  EXPECT_FALSE(view_.CancelEdit());
  EXPECT_FALSE(view_.IsEditing());
  EXPECT_EQ(view_.GetTable("n")->GetOptions(), (TableOptions{5, 7})) << "options as before the edit";
  EXPECT_EQ(view_.FieldByName("TOTAL")->GetString(), "5");
  EXPECT_FALSE(server_.Called("pfModRec"));

  ASSERT_TRUE(view_.BeginEdit(-1, 0, RdmView::DefaultEditOptions()));
  view_.FieldByName("TOTAL")->SetLong(56);
  ASSERT_TRUE(view_.GetRootTable()->ModRec(true));
  ASSERT_TRUE(view_.PostEdit());
  // Head 1 has the posted 56, and head 2 keeps its 7.
  EXPECT_EQ(ServerTexts(kHead, "TOTAL"), (Texts{"56", "7"}));
  EXPECT_FALSE(view_.IsEditing());
}

TEST_F(ViewTest, AnEditOfARootWithoutUniqueKeyIsRefused) {
  std::vector<uint8_t> image = KeylessImage();
  FakeServer::Database& db = server_.AddDatabase(kKeylessDb, image, "k", true);
  ASSERT_TRUE(registry_.Register(image.data(), static_cast<uint32_t>(image.size()), "K", kKeylessDb));
  db.tables[kKeyless].rows = {MakeRecord(db.desc, "B", {{"P", "1"}})};
  RdmView view(&registry_, "plain", DbDesc::DefaultTableOptions());
  view.AddTable("b", "k", "B", "", "", "", "");
  // kBeforeFirst leaves no record current, so the first BeginEdit passes even though the table has
  // no unique key. The same call is refused once MoveInList has made a record current.
  ASSERT_TRUE(view.FindList("Q", DbDesc::kBeforeFirst));
  ASSERT_TRUE(view.BeginEdit(-1, 0, RdmView::DefaultEditOptions())) << "nothing current: nothing to re-read";
  view.CancelEdit();
  ASSERT_TRUE(view.GetRootTable()->MoveInList(DbDesc::kFirst, 0));
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { view.BeginEdit(-1, 0, RdmView::DefaultEditOptions()); }, &args),
            SrvErrNoUniqueKey);
  EXPECT_EQ(args, Names({"B"}));
  EXPECT_FALSE(view.IsEditing());
  // The refusal must also undo the edit options that BeginEdit would have set, leaving the default
  // 5.
  EXPECT_EQ(view.GetRootTable()->GetOptions(), (TableOptions{5}));
}

TEST_F(ViewTest, ASecondBeginEditKeepsTheFirstOptionsAndOneLock) {
  BuildView(view_);
  ASSERT_TRUE(view_.FindList("", 0));
  ASSERT_TRUE(view_.BeginEdit(1, 0, RdmView::DefaultEditOptions()));
  // Moves the open edit from head 1 to head 2. The options to restore stay those saved by the
  // first call; saving again here would keep the edit options of head 1 and bring those back on
  // cancel.
  ASSERT_TRUE(view_.BeginEdit(2, 0, {0, 2}));
  EXPECT_EQ(server_.locks.size(), 1u) << "the first record was released";
  EXPECT_EQ(server_.locks.count({kHead, 2}), 1u);
  view_.CancelEdit();
  EXPECT_TRUE(server_.locks.empty());
  EXPECT_EQ(view_.GetRootTable()->GetOptions(), (TableOptions{5})) << "the options before the first call";
}

TEST_F(ViewTest, AFailedBeginEditLeavesNoLockAndTheOldOptions) {
  BuildView(view_);
  ASSERT_TRUE(view_.FindList("", 0));
  // An error from the server comes out as an exception, whereas a record that another user holds,
  // set up below, makes BeginEdit return false. In both cases no edit may stay open.
  server_.FailNext("pfFindRec", SrvErrLock);
  EXPECT_EQ(ErrorCode([&] { view_.BeginEdit(1, 0, RdmView::DefaultEditOptions()); }), SrvErrLock);
  EXPECT_TRUE(server_.locks.empty());
  EXPECT_FALSE(view_.IsEditing());
  EXPECT_EQ(view_.GetRootTable()->GetOptions(), (TableOptions{5}));
  server_.locks[{kHead, 1}] = "OTHER";
  EXPECT_FALSE(view_.BeginEdit(1, 0, RdmView::DefaultEditOptions()));
  EXPECT_FALSE(view_.IsEditing());
}

TEST_F(ViewTest, CopiesNeverReleaseTheSourcesLock) {
  BuildView(view_);
  ASSERT_TRUE(view_.FindList("", 0));
  ASSERT_TRUE(view_.BeginEdit(1, 0, RdmView::DefaultEditOptions()));
  {
    RdmView copy(view_);
    RdmView target;
    target.Init(&registry_, "t", {});
    BuildView(target);
    ASSERT_TRUE(target.FindList("", 0));
    ASSERT_TRUE(target.BeginEdit(2, 0, RdmView::DefaultEditOptions()));
    // The target is editing head 2 when it is overwritten. Its own lock has to be released, while
    // the lock on head 1 must not pass to it along with the copied tables.
    target = view_;
    EXPECT_EQ(server_.locks.count({kHead, 2}), 0u) << "the target's own lock went with its tables";
  }
  EXPECT_EQ(server_.locks.count({kHead, 1}), 1u) << "still held by the source";
  // The one release so far is that of head 2. The end of the block destroyed two copies of the
  // source, and neither released head 1.
  EXPECT_EQ(server_.CallsOf("pfUnlockRecord").size(), 1u);
  view_.CancelEdit();
  EXPECT_TRUE(server_.locks.empty());
  EXPECT_EQ(server_.CallsOf("pfUnlockRecord").size(), 2u) << "each lock released once";
}

// The alias N occurs twice in this tree, as LINE in the outer view and as NOTE in the sub-view.
// Saved options and list positions must be kept per table, since storing them by alias would mix
// the two up.
TEST_F(ViewTest, SubViewsWithRepeatedAliasesKeepTheirOwnSettings) {
  view_.AddTable("h", "orders", "HEAD", "", "", "", "");
  AddDetail(view_, "n", "LINE", "h", "HID");
  RdmView sub(&registry_, "sub", {});
  sub.AddTable("x", "orders", "NOTE", "", "", "", "");
  sub.AddTable("n", "orders", "NOTE", "NID", "x", "NID", "");  // alias N again
  // No field lookups here: the tree repeats field names.
  ASSERT_TRUE(view_.AddView(sub, "LID", "n", "LID", "", "s", true));
  ASSERT_TRUE(view_.FindList("", 0));
  // Fetched by index because GetTable("n") gives the outer table of that alias. The order is H,
  // the outer N, the root of the sub-view, then its N at 3.
  RdmStoreTab* subDetail = view_.GetTableByIndex(3);
  ASSERT_STREQ(subDetail->GetAlias(), "N");
  subDetail->SetOptions({9});
  ASSERT_TRUE(view_.BeginEdit(-1, 0, {0}));
  view_.CancelEdit();
  // BeginEdit sets {0}, and CancelEdit has to give 9 back to the inner N and 5 to the outer one.
  EXPECT_EQ(subDetail->GetOptions(), (TableOptions{9}));
  EXPECT_EQ(view_.GetTable("n")->GetOptions(), (TableOptions{5}));
  // Moves to the second head first, so that the list position compared below belongs to a view in
  // the middle of its records. Counting must put it back.
  ASSERT_TRUE(view_.GetTable("h")->MoveInList(DbDesc::kNext, 0));
  int32_t before = view_.GetTable("n")->GetListPos();
  view_.GetRecordCount();
  EXPECT_EQ(view_.GetTable("n")->GetListPos(), before);
}

TEST_F(ViewTest, PerTableSettingsReachTheirTables) {
  BuildView(view_);
  view_.SetNamePairValue("l", "ITEM", "pear");
  EXPECT_EQ(view_.GetNamePairValue("l", "ITEM"), "pear");
  EXPECT_EQ(view_.GetNamePairValue("l", "QTY"), "");
  ASSERT_TRUE(view_.FindList("", 0));
  EXPECT_EQ(JoinedRows(view_, {"HID", "LID"}), (Texts{"1/11", "2/0"}));
  view_.SetIndexedName("h", "CUST", "bela");
  view_.ClearNamePairs("l");
  ASSERT_TRUE(view_.FindList("CUST", 0));
  view_.EndWalk();  // a list search leaves the finished walk open
  EXPECT_EQ(JoinedRows(view_, {"HID", "LID"}), (Texts{"2/20"}));
  view_.ClearIndexedNamesTree();
  EXPECT_TRUE(view_.GetTable("h")->GetIndexedNames().empty());
  EXPECT_TRUE(view_.IsLinkField("n", "HID", false));
  EXPECT_EQ(ErrorCode([&] { view_.SetNamePairs("zz", {}); }), DescErrNoTable);
  TableOptionsMap saved;
  view_.SaveTableOptions(saved);
  // One entry per table: H, L and N.
  EXPECT_EQ(saved.size(), 3u);
}

}  // namespace
