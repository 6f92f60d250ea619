// RdmTable over the loaded library: the server-function table bound to the
// export table of libqeldb.so, descriptions fetched from the server through
// DbDescMap, and a table inserted into, searched, walked, modified and
// emptied again through the real record exports; a cursor walking along a
// key, bookmarks and server cursors; blobs written with the record, at once
// and queued.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/DictionaryBuilder.h"
#include "QelCliStl/tables/RdmTable.h"
#include "TableFixture.h"
#include "dictionary/DbDescError.h"
#include "support/LibraryHost.h"

namespace {

class LibraryTable : public qeltest::LibraryHost {
 protected:
  void SetUp() override {
    LibraryHost::SetUp();
    // A fatal assertion in the base leaves just the base's SetUp, not this one. Without the check
    // the map would be used although the host did not start.
    if (HasFatalFailure()) return;
    // Open already: the map only fetches the description.
    ASSERT_TRUE(map_.OpenDb("ROAD", qeltest::kDb, 1, false));
    // This is the address of the map's own description, not a copy, so the tables of a test and
    // direct calls through desc_ work on one record buffer and one list.
    desc_ = &map_.GetDescRef("ROAD");
  }

  // Clearing first keeps values of the previous record out of the new one. ID is not set here,
  // because the server assigns it.
  void Insert(RdmTable& customers, const char* name, int age) {
    customers.ClearRecord();
    customers.FieldByName("NAME").SetString(name);
    customers.FieldByName("AGE").SetLong(age);
    customers.NewRec();
  }
  std::vector<std::string> Names(RdmTable& customers) {
    std::vector<std::string> names;
    // The search stops before the first row, so the first FetchNext loads row one and none is
    // skipped. Both list and record buffer are overwritten: a caller that wants to change a record
    // must find it again afterwards.
    if (!customers.FindList("", DbDesc::kBeforeFirst)) return names;
    while (customers.FetchNext()) names.push_back(customers.FieldByName("NAME").GetString());
    return names;
  }

  DbDesc* desc_ = nullptr;
};

TEST_F(LibraryTable, InsertSearchWalkModifyAndDelete) {
  RdmTable customers(desc_, "customer");
  Insert(customers, "Anna", 30);
  // The server's automatic identifier comes back into the buffer.
  EXPECT_EQ(customers.FieldByName("ID").AsLong(), static_cast<int32_t>(qeltest::kFirstCounterValue));
  Insert(customers, "Bela", 40);
  Insert(customers, "Cecil", 50);
  EXPECT_EQ(customers.GetCount(), 3u);

  ASSERT_TRUE(customers.Move(DbDesc::kFirst));
  EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Anna");
  ASSERT_TRUE(customers.Move(DbDesc::kNext));
  EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Bela");

  customers.DefineKey("name");
  EXPECT_EQ(customers.GetKeyName(), "NAME");
  // The search value is taken from the record buffer: the key field is set first, then FindRec
  // looks it up and loads the whole record.
  customers.FieldByName("NAME").SetString("Cecil");
  ASSERT_TRUE(customers.FindRec());
  EXPECT_EQ(customers.FieldByName("AGE").AsLong(), 50);
  customers.FieldByName("AGE").SetLong(51);
  EXPECT_TRUE(customers.ModRec(true));
  customers.FieldByName("NAME").SetString("Cecil");
  // The search reads the record again, so the 51 below is what the server stored and not just the
  // value left in the buffer.
  ASSERT_TRUE(customers.FindRec());
  EXPECT_EQ(customers.FieldByName("AGE").AsLong(), 51);

  customers.FieldByName("NAME").SetString("Nobody");
  EXPECT_FALSE(customers.FindRec());

  EXPECT_EQ(Names(customers), (std::vector<std::string>{"Anna", "Bela", "Cecil"}));
  // Names has walked to the end of the list, so the record to delete is searched for again.
  customers.FieldByName("NAME").SetString("Bela");
  ASSERT_TRUE(customers.FindRec());
  EXPECT_TRUE(customers.DelRec(true));
  EXPECT_EQ(Names(customers), (std::vector<std::string>{"Anna", "Cecil"}));
}

TEST_F(LibraryTable, OptionZeroWritesThroughTheUniqueKeyAndKeepsTheCallersKey) {
  RdmTable customers(desc_, "CUSTOMER");
  Insert(customers, "Anna", 30);
  Insert(customers, "Bela", 40);
  // The record is found by NAME but written with option 0 set. The write may need another key, and
  // the test checks that NAME is the table's key again afterwards.
  customers.SetOption(0);
  customers.DefineKey("NAME");
  customers.FieldByName("NAME").SetString("Anna");
  ASSERT_TRUE(customers.FindRec());
  customers.FieldByName("AGE").SetLong(33);
  EXPECT_TRUE(customers.ModRec(true));
  EXPECT_EQ(customers.GetKeyName(), "NAME");
  customers.FieldByName("NAME").SetString("Anna");
  ASSERT_TRUE(customers.FindRec());
  EXPECT_EQ(customers.FieldByName("AGE").AsLong(), 33);
}

TEST_F(LibraryTable, ListSearchesOnWorkerThreads) {
  RdmTable customers(desc_, "CUSTOMER");
  for (int age : {20, 30, 40, 50}) Insert(customers, ("c" + std::to_string(age)).c_str(), age);
  customers.DefineKey("ID");
  // With consecutive identifiers this is the record of c30. Two records lie above it, c40 and c50,
  // and the check for at least 2 also accepts a search that includes the bound itself.
  customers.FieldByName("ID").SetLong(static_cast<int32_t>(qeltest::kFirstCounterValue) + 1);
  ASSERT_TRUE(customers.FindGreater("ID", DbDesc::kFirst));
  EXPECT_GE(customers.GetListCount(), 2);
  customers.FieldByName("NAME").SetString("c30");
  ASSERT_TRUE(customers.FindList("NAME", DbDesc::kFirst));
  // The second search replaces the list of the first instead of adding to it. With kFirst the
  // found row is also loaded into the buffer, so AGE can be read at once.
  EXPECT_EQ(customers.GetListCount(), 1);
  EXPECT_EQ(customers.FieldByName("AGE").AsLong(), 30);
}

TEST_F(LibraryTable, ACursorWalksAlongItsKeyAndLeavesTheTablesKey) {
  RdmTable customers(desc_, "CUSTOMER");
  // The insertion order differs from the name order, so a walk by ID and a walk by NAME give
  // different sequences and the test can tell which key was used.
  for (const char* name : {"Cecil", "Anna", "Bela"}) Insert(customers, name, 20);
  customers.DefineKey("ID");
  ASSERT_TRUE(customers.CreateCursor("byName", "name"));
  std::vector<std::string> names;
  // A step past the last record returns false and ends the loop.
  for (bool at = customers.CursorOperation("byName", DbDesc::kFirst); at;
       at = customers.CursorOperation("byName", DbDesc::kNext)) {
    names.push_back(customers.FieldByName("NAME").GetString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Anna", "Bela", "Cecil"}));
  EXPECT_EQ(customers.GetKeyName(), "ID");
  ASSERT_TRUE(customers.CursorOperation("byName", DbDesc::kLast));
  EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Cecil");
  // The table's own key is the server's again: the next step is by ID.
  ASSERT_TRUE(customers.Move(DbDesc::kFirst));
  // Cecil was inserted first and has the lowest ID. Had the cursor left its own key active, the
  // first record would be Anna.
  EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Cecil");
}

TEST_F(LibraryTable, ABookmarkBringsTheServerBackToItsRecord) {
  // Declared outside the block so that the bookmark's id can still be tried after the table is
  // gone.
  uint32_t id = 0;
  {
    RdmTable customers(desc_, "CUSTOMER");
    for (const char* name : {"Anna", "Bela", "Cecil"}) Insert(customers, name, 20);
    ASSERT_TRUE(customers.Move(DbDesc::kFirst));
    // The bookmark is created at the server's current record, which the Move above made Anna.
    customers.CreateBookmark("mark");
    EXPECT_EQ(ErrorCode([&] { customers.CreateBookmark("mark"); }), DescErrBookmarkExists);
    EXPECT_EQ(customers.FindBookmark("none"), nullptr);
    id = static_cast<uint32_t>(customers.FindBookmark("mark")->GetServerId());

    ASSERT_TRUE(customers.Move(DbDesc::kLast));
    ASSERT_TRUE(customers.GoToBookmark("mark"));
    // Only the server moved; the buffer is read again on request.
    EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Cecil");
    ASSERT_TRUE(customers.ReadCurrentRec(true));
    EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Anna");
    // The step starts from the bookmarked record: from Anna it reaches Bela, while from Cecil
    // there would be no next record.
    ASSERT_TRUE(customers.Move(DbDesc::kNext));
    EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Bela");

    // The same bookmark is moved to the current record, Bela. The Move to the first record below
    // makes sure that the return really changes the position.
    ASSERT_TRUE(customers.SetBookmark("mark"));
    ASSERT_TRUE(customers.Move(DbDesc::kFirst));
    ASSERT_TRUE(customers.GoToBookmark("mark"));
    ASSERT_TRUE(customers.ReadCurrentRec(true));
    EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Bela");
    // Going to the bookmark by its id works while the table lives. The same call after the block
    // must fail, so the failure there is due to the drop and not to a wrong id.
    EXPECT_EQ(desc_->BookmarkOperation(id, 0), 0);
  }
  // The table took its bookmark with it.
  EXPECT_NE(desc_->BookmarkOperation(id, 0), 0);
}

TEST_F(LibraryTable, AServerCursorStepsAlongItsKeyIntoTheList) {
  RdmTable customers(desc_, "CUSTOMER");
  for (const char* name : {"Cecil", "Anna", "Bela"}) Insert(customers, name, 20);
  uint32_t id = 0;
  // This cursor is created through the description under an id, not under a name in the table, so
  // the test drops it itself at the end.
  ASSERT_EQ(desc_->CursorCreate(&id, "CUSTOMER", "NAME"), 0);
  std::vector<std::string> names;
  for (uint32_t step = DbDesc::kFirst; desc_->CursorOperation(id, "CUSTOMER", step); step = DbDesc::kNext) {
    // The step fills the list; the buffer is loaded from it.
    EXPECT_EQ(customers.GetListCount(), 1);
    ASSERT_TRUE(customers.SetListPos(0));
    names.push_back(customers.FieldByName("NAME").GetString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Anna", "Bela", "Cecil"}));
  ASSERT_TRUE(desc_->CursorOperation(id, "CUSTOMER", DbDesc::kLast));
  ASSERT_TRUE(customers.SetListPos(0));
  EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Cecil");
  EXPECT_EQ(desc_->CursorDrop(id), 0);
  // The id is no longer valid once dropped, so a second drop reports an error.
  EXPECT_NE(desc_->CursorDrop(id), 0);
}

// DOCS (database 2): DOC (10000) ID l unique, TITLE c21, BODY l (a blob id).
class LibraryBlobs : public qeltest::LibraryHost {
 protected:
  static constexpr int32_t kDocs = 2;
  static constexpr int32_t kBlobDb = 13;

  void SetUp() override {
    LibraryHost::SetUp();
    if (HasFatalFailure()) return;
    DictionaryBuilder docs("DOCS");
    docs.Record("DOC").Field("ID", "l", KeyUnique).Field("TITLE", "c21").Field("BODY", "l");
    // The dictionary file has to be in the folder before the database is opened below; the
    // description is then taken from the map.
    ASSERT_EQ(docs.WriteDbd(road_.Folder()), 0);
    ASSERT_TRUE(map_.OpenDb("DOCS", kDocs, 0, false));
    desc_ = &map_.GetDescRef("DOCS");
    // The function is looked up in the loaded library, with its type taken from the declaration.
    // The blob store must be open before a test writes a blob.
    ASSERT_EQ(qeltest::LoadedSymbol<decltype(SrvOpenBlob)>("SrvOpenBlob")(user_, kBlobDb, "BLOBDB"), 0u);
  }

  void NewDoc(RdmTable& docs, int32_t id) {
    docs.ClearRecord();
    docs.FieldByName("ID").SetLong(id);
    // -1 stands for no blob, the same value that DeleteBlobField leaves in the field.
    docs.FieldByName("BODY").SetLong(-1);
  }
  bool FindDoc(RdmTable& docs, int32_t id) {
    docs.ClearRecord();
    docs.FieldByName("ID").SetLong(id);
    // The key is named in the call, so the search does not depend on the table's current key. A
    // hit replaces the cleared buffer with the stored record.
    return docs.FindRecByKey("ID");
  }
  int32_t Body(RdmTable& docs) { return docs.FieldByName("BODY").AsLong(); }
  // The blob's bytes as text; "(none)" when there is no such blob.
  std::string BlobText(int32_t id) {
    void* data = nullptr;
    uint32_t length = 0;
    // The block handed out belongs to the caller. The text is copied before the block is freed.
    if (!desc_->FindBlob(id, &data, &length)) return "(none)";
    std::string text(static_cast<const char*>(data), length);
    std::free(data);
    return text;
  }
  bool WriteBody(const std::string& text, bool replace) {
    return desc_->WriteBlobField("DOC", "BODY", text.data(), static_cast<uint32_t>(text.size()), replace);
  }

  DbDesc* desc_ = nullptr;
};

TEST_F(LibraryBlobs, ABlobWrittenAtOnceIsReadReplacedAndDeleted) {
  RdmTable docs(desc_, "DOC");
  NewDoc(docs, 1);
  ASSERT_TRUE(WriteBody("first body", true));
  // The blob has been stored and its id put into the record buffer, before the record itself
  // exists. NewRec then saves the id with the record.
  const int32_t first = Body(docs);
  EXPECT_NE(first, -1);
  docs.NewRec();

  ASSERT_TRUE(FindDoc(docs, 1));
  EXPECT_EQ(Body(docs), first);
  void* data = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(desc_->ReadBlobField("DOC", "BODY", &data, &length));
  EXPECT_EQ(std::string(static_cast<const char*>(data), length), "first body");
  std::free(data);

  // The new blob is stored before the old one goes.
  ASSERT_TRUE(WriteBody("second body", true));
  const int32_t second = Body(docs);
  EXPECT_NE(second, first);
  EXPECT_EQ(BlobText(first), "(none)");
  EXPECT_EQ(BlobText(second), "second body");
  // The record on the server still carries the id of the deleted first blob until this write
  // replaces it with the second.
  ASSERT_TRUE(docs.ModRec(true));

  ASSERT_TRUE(desc_->DeleteBlobField("DOC", "BODY"));
  EXPECT_EQ(Body(docs), -1);
  ASSERT_TRUE(docs.ModRec(true));
  EXPECT_EQ(BlobText(second), "(none)");
  // The record is read from the server again, which shows that the -1 was stored and not just set
  // in the buffer.
  ASSERT_TRUE(FindDoc(docs, 1));
  EXPECT_EQ(Body(docs), -1);
}

TEST_F(LibraryBlobs, QueuedBlobsGoWithTheRecordWriteAndSurviveItsFailure) {
  RdmTable docs(desc_, "DOC");
  // Option 6 makes blob writes wait for the record write. BODY therefore stays -1 after WriteBody
  // and receives its id during NewRec.
  docs.SetOption(6);
  NewDoc(docs, 2);
  ASSERT_TRUE(WriteBody("queued body", false));
  EXPECT_EQ(Body(docs), -1);
  docs.NewRec();
  const int32_t stored = Body(docs);
  EXPECT_EQ(BlobText(stored), "queued body");
  ASSERT_TRUE(FindDoc(docs, 2));
  EXPECT_EQ(Body(docs), stored);

  // The record goes before the queued replacement is sent with it.
  DbDesc other = *desc_;
  // The copied description has a record buffer of its own. Deleting document 2 through it leaves
  // the buffer of docs unchanged, with the stored blob id still in BODY.
  RdmTable theirs(&other, "DOC");
  ASSERT_TRUE(FindDoc(theirs, 2));
  ASSERT_TRUE(theirs.DelRec(true));
  // Queued although replace is true, because option 6 is still set.
  ASSERT_TRUE(WriteBody("newer body", true));
  EXPECT_FALSE(docs.ModRec(false));
  // The failed write leaves the old blob and its id; the replacement stays
  // queued and the table keeps queueing.
  EXPECT_EQ(Body(docs), stored);
  EXPECT_EQ(BlobText(stored), "queued body");
  EXPECT_EQ(desc_->BlobQueue().size(), 1u);
  EXPECT_EQ(docs.GetOptions().count(6), 1u);

  // No new blob is written for document 3. The entry left in the queue by the failed write goes
  // out with this record, so its BODY gets the id of "newer body".
  NewDoc(docs, 3);
  docs.NewRec();
  const int32_t written = Body(docs);
  EXPECT_EQ(BlobText(written), "newer body");
  EXPECT_TRUE(desc_->BlobQueue().empty());
}

}  // namespace
