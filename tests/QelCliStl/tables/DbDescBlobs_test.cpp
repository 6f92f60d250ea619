// DbDesc blob calls and the blob queue that record writes carry.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ShopFixture.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The tests compare three things: the record buffer in desc_, the blobs held in server_.blobs by
// id, and server_.calls, the log of server calls in order. The log shows when a blob call was sent
// at once and when it was only queued.
class BlobTest : public ShopTest {
 protected:
  // Puts the bytes straight into the server's map, so no call is logged and tests that count calls
  // see just their own. Moving nextBlobId on gives each stored blob its own id.
  int32_t StoredBlob(const std::string& text) {
    int32_t id = server_.nextBlobId++;
    server_.blobs[id] = Bytes(text);
    return id;
  }
  // An item on the server whose photo is a stored blob, read into the buffer.
  int32_t ServeItemWithPhoto(const std::string& photo) {
    int32_t id = StoredBlob(photo);
    ServeItems({Item(1, "one", 1, id)});
    EXPECT_TRUE(desc_.Navigate(DbDesc::kFirst, "ITEM"));
    // Navigate talks to the server too; the log is emptied so that a test can match calls by index
    // from 0.
    server_.calls.clear();
    return id;
  }
  // Reads the id from the client's record buffer, while ServerPhotoId reads it from the server's
  // row. The two differ while a write is pending or after one failed. Both need a numeric text,
  // since std::stoi throws on an empty one.
  int32_t PhotoId() { return std::stoi(Text("ITEM", "PHOTO")); }
  int32_t ServerPhotoId() {
    const FakeServer::Record& row = server_.TableOf(kShop, kItem).rows.at(0);
    std::string text;
    // The raw row is decoded at the field's own offset, so the record buffer isn't loaded from it
    // and keeps what the test wants to compare.
    desc_.FieldToText(row.data() + desc_.FieldOffset("ITEM", "PHOTO"), text,
                      desc_.FieldNumberByName("ITEM", "PHOTO"));
    return std::stoi(text);
  }
};

TEST_F(BlobTest, NoBlobIsAnsweredWithoutTheServer) {
  void* data = nullptr;
  uint32_t length = 0;
  // Id -1 stands for no blob: finding it fails, yet deleting it counts as done. Neither needs a
  // server call.
  EXPECT_FALSE(desc_.FindBlob(-1, &data, &length));
  int32_t none = -1;
  EXPECT_TRUE(desc_.DelBlob(&none));
  EXPECT_TRUE(server_.calls.empty());
}

TEST_F(BlobTest, FindBlobHandsBackACopyTheCallerFrees) {
  int32_t id = StoredBlob("picture");
  void* data = nullptr;
  uint32_t length = 0;
  // The length has to come back separately because the bytes carry no terminator; the copy is
  // released with std::free, not delete.
  ASSERT_TRUE(desc_.FindBlob(id, &data, &length));
  EXPECT_EQ(std::string(static_cast<char*>(data), length), "picture");
  std::free(data);
  // The next free id has nothing stored under it, so the search returns false and doesn't raise.
  EXPECT_FALSE(desc_.FindBlob(id + 1, &data, &length));
}

TEST_F(BlobTest, ReplacingStoresTheNewBlobBeforeDeletingTheOld) {
  int32_t old = StoredBlob("old");
  int32_t id = old;
  // The id is both input and output: it names the blob to replace and receives the new one's id.
  ASSERT_TRUE(desc_.NewBlob(&id, "new", 3, true));
  EXPECT_NE(id, old);
  EXPECT_EQ(server_.blobs.count(old), 0u);
  ASSERT_EQ(server_.calls.size(), 2u);
  // Compares just the start of the entry, since more text may follow the call's name.
  EXPECT_EQ(server_.calls[0].rfind("pfNewBlob", 0), 0u);
  EXPECT_EQ(server_.calls[1], "pfDelBlob " + std::to_string(old));
}

TEST_F(BlobTest, AFailedReplaceKeepsTheOldBlobAndId) {
  int32_t old = StoredBlob("old");
  int32_t id = old;
  // The new blob is stored first, so when that step fails the old one hasn't been touched, and the
  // caller's id must still name it.
  server_.FailNext("pfNewBlob", SrvErrFileWrite);
  EXPECT_EQ(ErrorCode([&] { desc_.NewBlob(&id, "new", 3, true); }), SrvErrFileWrite);
  EXPECT_EQ(id, old);
  EXPECT_EQ(server_.blobs.at(old), Bytes("old"));
}

TEST_F(BlobTest, FieldWriteOfAFieldWithoutBlobSkipsTheDeletion) {
  // With -1 in PHOTO there is no old blob, so the final true, which asks for the old one to be
  // replaced, leads to no deletion. The write goes out at once here because option 6 isn't set.
  Load("ITEM", Item(1, "a", 0, -1));
  ASSERT_TRUE(desc_.WriteBlobField("item", "PHOTO", "abc", 3, true));
  EXPECT_FALSE(server_.Called("pfDelBlob"));
  EXPECT_EQ(server_.blobs.at(PhotoId()), Bytes("abc"));
}

TEST_F(BlobTest, DeletingAGoneBlobLeavesTheId) {
  // No blob 55 is stored, so the deletion fails and the field keeps 55. Only a deletion that
  // succeeds sets the field to -1, as the second half shows.
  Load("ITEM", Item(1, "a", 0, 55));
  EXPECT_FALSE(desc_.DeleteBlobField("ITEM", "PHOTO"));
  EXPECT_EQ(PhotoId(), 55);
  int32_t id = StoredBlob("x");
  Load("ITEM", Item(1, "a", 0, id));
  EXPECT_TRUE(desc_.DeleteBlobField("ITEM", "PHOTO"));
  EXPECT_EQ(PhotoId(), -1);
}

TEST_F(BlobTest, FieldCallsOfATableWithoutSettingsRaiseTheMapError) {
  // Starts at 0 so that a call which raises nothing fails the comparison with 8.
  int code = 0;
  try {
    desc_.WriteBlobField("NOPE", "PHOTO", "a", 1, false);
  } catch (const QelExceptBase& e) {
    code = e.GetCode();
  }
  EXPECT_EQ(code, 8);
}

// Queueing: what one field's sequence of calls leaves in the queue.
struct QueueCase {
  const char* name;
  std::vector<std::pair<std::string, uint8_t>> calls;  // (table.field, operation)
  std::vector<std::pair<std::string, uint8_t>> queued;
};

class BlobQueue : public BlobTest, public ::testing::WithParamInterface<QueueCase> {};

// QueueBlob is called directly, so T and U need not be described tables. The result is compared as
// a whole vector, which checks the queue's order as well as its items.
TEST_P(BlobQueue, MergesPerTableAndField) {
  for (const auto& [target, operation] : GetParam().calls) {
    // For "T.F" the dot is at 1, which gives table "T" and field "F".
    size_t dot = target.find('.');
    desc_.QueueBlob(target.substr(0, dot), target.substr(dot + 1), "d", 1, operation);
  }
  std::vector<std::pair<std::string, uint8_t>> queued;
  for (const BlobItem& item : desc_.BlobQueue())
    queued.emplace_back(item.tableName + "." + item.fieldName, item.operation);
  EXPECT_EQ(queued, GetParam().queued);
}

// Operation 1 is a deletion, 2 a write, and 4 what a deletion followed by a write becomes. A write
// followed by a deletion leaves 1 and not an empty queue, so the blob already on the server still
// gets deleted. Items merge only when both table and field are the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlobQueue,
    ::testing::Values(QueueCase{"DeleteThenWrite", {{"T.F", 1}, {"T.F", 2}}, {{"T.F", 4}}},
                      QueueCase{"WriteThenDelete", {{"T.F", 2}, {"T.F", 1}}, {{"T.F", 1}}},
                      QueueCase{"TwoFields", {{"T.F", 2}, {"T.G", 2}}, {{"T.F", 2}, {"T.G", 2}}},
                      QueueCase{"TwoTables", {{"T.F", 2}, {"U.F", 2}}, {{"T.F", 2}, {"U.F", 2}}},
                      QueueCase{"RepeatedWrites", {{"T.F", 2}, {"T.F", 2}}, {{"T.F", 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlobTest, QueuedFieldCallsChangeNothingUntilTheRecordIsWritten) {
  int32_t old = ServeItemWithPhoto("old");
  // Option 6 makes the blob field calls of this table queue their work instead of sending it.
  desc_.AddTableOption("ITEM", 6);
  // The queued operation goes from 2 to 1 with the deletion, then to 4 with the second write, so
  // one item is left for the three calls.
  ASSERT_TRUE(desc_.WriteBlobField("ITEM", "PHOTO", "abc", 3, false));
  ASSERT_TRUE(desc_.DeleteBlobField("ITEM", "PHOTO"));
  ASSERT_TRUE(desc_.WriteBlobField("ITEM", "PHOTO", "new", 3, false));
  EXPECT_TRUE(server_.calls.empty());
  EXPECT_EQ(PhotoId(), old);
  ASSERT_EQ(desc_.BlobQueue().size(), 1u);
  EXPECT_EQ(desc_.BlobQueue()[0].operation, 4);
}

TEST_F(BlobTest, ASuccessfulWriteDeletesTheOldBlobAfterTheRecord) {
  int32_t old = ServeItemWithPhoto("old");
  desc_.AddTableOption("ITEM", 6);
  desc_.WriteBlobField("item", "PHOTO", "new", 3, true);
  // The new blob is stored first because the record has to carry its id. The old blob goes last,
  // since the server's row refers to it until pfModRec has succeeded.
  ASSERT_TRUE(desc_.ModRec("item", true));

  ASSERT_EQ(server_.calls.size(), 3u);
  EXPECT_EQ(server_.calls[0].rfind("pfNewBlob", 0), 0u);
  EXPECT_EQ(server_.calls[1], "pfModRec");
  EXPECT_EQ(server_.calls[2], "pfDelBlob " + std::to_string(old));
  EXPECT_EQ(ServerPhotoId(), PhotoId());
  EXPECT_EQ(server_.blobs.at(PhotoId()), Bytes("new"));
  EXPECT_EQ(server_.blobs.count(old), 0u);
  EXPECT_TRUE(desc_.BlobQueue().empty());
  // Both options are still set after the write, so the next blob field call on ITEM is queued
  // again.
  EXPECT_EQ(desc_.GetTableOptions("ITEM"), (TableOptions{5, 6}));
}

// A record write that fails leaves blobs, ids and queue as before it.
class FailedRecordWrite : public BlobTest, public ::testing::WithParamInterface<uint32_t> {};

// The blob is stored before pfModRec fails, so the failed write has to delete it again, put the
// old id back in the buffer and keep the queue item.
TEST_P(FailedRecordWrite, KeepsTheOldBlobAndTheQueue) {
  int32_t old = ServeItemWithPhoto("old");
  desc_.AddTableOption("ITEM", 6);
  desc_.WriteBlobField("ITEM", "PHOTO", "new", 3, true);
  server_.FailNext("pfModRec", GetParam());

  EXPECT_EQ(ErrorCode([&] { desc_.ModRec("ITEM", true); }), static_cast<int32_t>(GetParam()));
  EXPECT_EQ(server_.blobs.at(old), Bytes("old"));
  EXPECT_EQ(server_.blobs.size(), 1u) << "the blob written for the failed record is gone";
  EXPECT_EQ(PhotoId(), old);
  EXPECT_EQ(desc_.BlobQueue().size(), 1u);

  // The same write can simply be tried again.
  ASSERT_TRUE(desc_.ModRec("ITEM", true));
  // FailNext affects one call, so the second ModRec gets through, and the kept queue item supplies
  // the bytes again.
  EXPECT_EQ(server_.blobs.count(old), 0u);
  EXPECT_EQ(server_.blobs.at(ServerPhotoId()), Bytes("new"));
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedRecordWrite,
                         ::testing::Values(SrvErrLock, SrvErrRecordChanged, SrvErrNoRight));

TEST_F(BlobTest, AQueuedDeletionWaitsForTheRecordDeletion) {
  int32_t old = ServeItemWithPhoto("old");
  desc_.AddTableOption("ITEM", 6);
  // Queues the deletion and leaves PHOTO as it is, so the old id is still there when DelRec needs
  // it.
  desc_.DeleteBlobField("ITEM", "PHOTO");
  server_.FailNext("pfDelRec", SrvErrLock);
  EXPECT_EQ(ErrorCode([&] { desc_.DelRec("ITEM", true); }), SrvErrLock);
  EXPECT_EQ(server_.blobs.count(old), 1u);
  EXPECT_EQ(PhotoId(), old);

  ASSERT_TRUE(desc_.DelRec("ITEM", true));
  EXPECT_EQ(server_.blobs.count(old), 0u);
  // The blob is deleted after the record, so a locked record never loses its picture.
  EXPECT_EQ(server_.calls.back(), "pfDelBlob " + std::to_string(old));
}

TEST_F(BlobTest, AFailedBlobWriteUndoesTheOthersAndKeepsQueueAndOptions) {
  DictionaryBuilder b("gallery");
  b.Record("ALBUM").Field("ID", "l", KeyUnique).Field("FRONT", "l").Field("BACK", "l");
  std::vector<uint8_t> image = b.Image();
  DbStruct dict;
  DbDesc album;
  album.SetDbStruct(&dict);
  ASSERT_EQ(album.SetDescription(image.data(), static_cast<uint32_t>(image.size()), "gallery", 4), 0);
  server_.AddDatabase(4, image, "gallery", true);
  // Both fields start at -1, so the texts read at the end would show an id left over from the
  // undone write.
  album.SetFieldTextByName("-1", "ALBUM", "FRONT");
  album.SetFieldTextByName("-1", "ALBUM", "BACK");
  album.AddTableOption("ALBUM", 6);
  album.WriteBlobField("ALBUM", "FRONT", "f", 1, false);
  album.WriteBlobField("ALBUM", "BACK", "b", 1, false);
  server_.calls.clear();
  server_.nextBlobId = 200;
  // The first write goes through, the second fails.
  static int writes;
  // The counter is static because a lambda that captures can't become a plain function pointer. It
  // is reset here since a static keeps its value if the test runs again in the same process.
  writes = 0;
  // Takes the place of the server's blob call: call 1 is passed on to the fake, call 2 fails.
  qel::ServerFunctionTable.pfNewBlob = [](uint32_t user, int32_t* id, uint32_t length,
                                          const void* data) -> uint32_t {
    if (++writes == 2) return SrvErrFileWrite;
    return fake::NewBlob(user, id, length, data);
  };

  // FRONT is stored, then BACK fails. FRONT's blob must be deleted again and the record never
  // sent, while both items stay queued for another try.
  EXPECT_EQ(ErrorCode([&] { album.NewRec("album"); }), SrvErrFileWrite);
  EXPECT_FALSE(server_.Called("pfNewRec"));
  EXPECT_TRUE(server_.blobs.empty());
  EXPECT_EQ(album.GetFieldTextByName("ALBUM", "FRONT"), "-1");
  EXPECT_EQ(album.GetFieldTextByName("ALBUM", "BACK"), "-1");
  EXPECT_EQ(album.BlobQueue().size(), 2u);
  EXPECT_EQ(album.GetTableOptions("ALBUM"), (TableOptions{5, 6}));
}

TEST_F(BlobTest, AFlushSendsOnlyItsTablesItemsInQueueOrder) {
  Load("ITEM", Item(1, "a", 0, -1));
  desc_.AddOptionAllTables(6);
  desc_.WriteBlobField("ITEM", "PHOTO", "one", 3, false);
  desc_.QueueBlob("PART", "A", "x", 1, 2);
  // The item for PART stays queued, as its record isn't the one being written. The table name
  // matches in either case.
  desc_.FlushBlobQueue("item");
  EXPECT_EQ(server_.blobs.at(PhotoId()), Bytes("one"));
  ASSERT_EQ(desc_.BlobQueue().size(), 1u);
  EXPECT_EQ(desc_.BlobQueue()[0].tableName, "PART");
  EXPECT_EQ(desc_.GetTableOptions("ITEM"), (TableOptions{5, 6}));
}

TEST_F(BlobTest, ReadBlobFieldReadsTheFieldsBlob) {
  int32_t id = StoredBlob("photo");
  Load("ITEM", Item(1, "a", 0, id));
  void* data = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(desc_.ReadBlobField("ITEM", "PHOTO", &data, &length));
  EXPECT_EQ(std::string(static_cast<char*>(data), length), "photo");
  std::free(data);
  // A field that doesn't exist raises an error, whereas a blob that isn't found gives false.
  EXPECT_EQ(ErrorCode([&] { desc_.ReadBlobField("ITEM", "NOPE", &data, &length); }), DescErrNoField);
}

}  // namespace
