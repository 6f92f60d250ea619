// Record-held blobs through the exports: round trips across the chunk
// classes, damaged blobs, the chunk padding, names, and two clients.
#include "server/engine/BlobStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BlobHost.h"

namespace qeltest {
namespace {

class BlobStoreTest : public ::testing::Test {
 protected:
  BlobStoreTest() : user_(LogonWithBlobs(lists_.Host(), "ANNA")) {}

  ServerHost& Host() { return lists_.Host(); }

  int32_t Store(const std::vector<uint8_t>& bytes, uint32_t user) {
    int32_t id = -1;
    EXPECT_EQ(QELDB_EXPORT(Host(), SrvNewBlob)(user, &id, static_cast<uint32_t>(bytes.size()), bytes.data()),
              0u);
    return id;
  }
  int32_t Store(const std::vector<uint8_t>& bytes) { return Store(bytes, user_); }

  // The read's status; the blob's bytes when it is 0.
  uint32_t Read(int32_t id, std::vector<uint8_t>& bytes, uint32_t user) {
    uint32_t length = 0;
    void* data = nullptr;
    uint32_t status = QELDB_EXPORT(Host(), SrvFindBlob)(user, id, &length, &data);
    if (status != 0) {
      EXPECT_EQ(data, nullptr);  // nothing handed out
      return status;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.assign(p, p + length);
    QELDB_EXPORT(Host(), SrvFreePtr)(data);
    return status;
  }
  uint32_t Read(int32_t id, std::vector<uint8_t>& bytes) { return Read(id, bytes, user_); }

  // The index record of a blob's chunk, read through the record exports.
  std::vector<uint8_t> IndexRecord(int32_t id, uint16_t sequence) {
    std::vector<uint8_t> index(12, 0);
    std::memcpy(index.data(), &id, 4);
    std::memcpy(index.data() + 4, &sequence, 2);
    EXPECT_EQ(QELDB_EXPORT(Host(), SrvDefineKey)(user_, kBlobDb, kBlobIndex, 2004), 0u);
    void* p = index.data();
    EXPECT_EQ(QELDB_EXPORT(Host(), SrvFindRec)(user_, kBlobDb, kBlobIndex, 12, &p), 0u);
    return index;
  }

  // Deletes one record of the blob database through the record exports.
  void DeleteRecord(int32_t table, int32_t key, const std::vector<uint8_t>& record) {
    ASSERT_EQ(QELDB_EXPORT(Host(), SrvDefineKey)(user_, kBlobDb, table, key), 0u);
    std::vector<uint8_t> copy = record;
    void* p = copy.data();
    ASSERT_EQ(QELDB_EXPORT(Host(), SrvDelRec)(user_, kBlobDb, table, static_cast<uint32_t>(copy.size()), &p),
              0u);
  }

  ListsHost lists_;
  ServiceUsers users_;
  uint32_t user_;
};

TEST_F(BlobStoreTest, BlobsOfEveryShapeComeBackAsStored) {
  // 10 and 20480 bytes are exactly one chunk's size; 20 bytes take two
  // 10-byte chunks; the rest spread over several classes.
  const size_t sizes[] = {0, 1, 10, 15, 20, 25, 20480, 20481, 100000, 333333};
  std::vector<int32_t> ids;
  for (size_t size : sizes) ids.push_back(Store(Pattern(size, static_cast<uint8_t>(size))));
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::vector<uint8_t> back;
    ASSERT_EQ(Read(ids[i], back), 0u) << sizes[i];
    EXPECT_EQ(back, Pattern(sizes[i], static_cast<uint8_t>(sizes[i]))) << sizes[i];
  }
  EXPECT_NE(ids[0], ids[1]);
}

// The chunk class of each index record of a blob, in sequence order.
std::vector<uint16_t> ChunkClasses(ServerHost& host, uint32_t user, int32_t id) {
  std::vector<uint16_t> classes;
  EXPECT_EQ(QELDB_EXPORT(host, SrvDefineKey)(user, kBlobDb, kBlobIndex, 2004), 0u);
  for (uint16_t sequence = 0;; ++sequence) {
    uint8_t index[12] = {};
    std::memcpy(index, &id, 4);
    std::memcpy(index + 4, &sequence, 2);
    void* p = index;
    if (QELDB_EXPORT(host, SrvFindRec)(user, kBlobDb, kBlobIndex, 12, &p) != 0) break;
    uint16_t chunkClass;
    std::memcpy(&chunkClass, index + 6, 2);
    classes.push_back(chunkClass);
  }
  return classes;
}

// Each chunk is of the largest class whose size is below what is left, so a
// length that is exactly a class size goes into the class below it.
TEST_F(BlobStoreTest, ChunksTakeTheLargestClassBelowWhatIsLeft) {
  struct Case {
    size_t size;
    std::vector<uint16_t> classes;
  };
  const Case cases[] = {
      {1, {1}},
      {10, {1}},
      {20, {1, 1}},
      {21, {2, 1}},
      {40, {2, 1, 1}},
      {41, {3, 1}},
      {20480, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 1}},
      {20481, {12, 1}},
      {40960, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    int32_t id = Store(Pattern(c.size, 5));
    EXPECT_EQ(ChunkClasses(Host(), user_, id), c.classes);
    std::vector<uint8_t> back;
    ASSERT_EQ(Read(id, back), 0u);
    EXPECT_EQ(back, Pattern(c.size, 5));
  }
}

TEST_F(BlobStoreTest, DeletedAndUnknownBlobsAreNotFound) {
  int32_t id = Store(Pattern(5000, 3));
  int32_t kept = Store(Pattern(70, 4));
  std::vector<uint8_t> back;
  EXPECT_EQ(Read(id + 100, back), 10002u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvDelBlob)(user_, id + 100), 10002u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvDelBlob)(user_, id), 0u);
  EXPECT_EQ(Read(id, back), 10002u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvDelBlob)(user_, id), 10002u);
  ASSERT_EQ(Read(kept, back), 0u);
  EXPECT_EQ(back, Pattern(70, 4));
}

TEST_F(BlobStoreTest, BlobWithMissingPartIsReportedDamaged) {
  // A 25-byte blob is a 20-byte chunk (sequence 0) and a 10-byte chunk
  // (sequence 1); either the second chunk or its index record goes.
  for (bool chunkGoes : {true, false}) {
    SCOPED_TRACE(chunkGoes ? "the last chunk" : "the last index record");
    int32_t id = Store(Pattern(25, 9));
    std::vector<uint8_t> index = IndexRecord(id, 1);
    if (chunkGoes) {
      std::vector<uint8_t> chunk(14, 0);
      std::memcpy(chunk.data(), index.data() + 8, 4);
      DeleteRecord(kChunk10, 3000, chunk);
    } else {
      DeleteRecord(kBlobIndex, 2004, index);
    }
    std::vector<uint8_t> back;
    EXPECT_EQ(Read(id, back), 10065u);
  }
}

TEST_F(BlobStoreTest, LastChunkCarriesNothingOfAnEarlierBlob) {
  Store(std::vector<uint8_t>(10, 0xAA));
  int32_t id = Store(std::vector<uint8_t>(5, 0xBB));
  std::vector<uint8_t> index = IndexRecord(id, 0);
  std::vector<uint8_t> chunk(14, 0xFF);
  std::memcpy(chunk.data(), index.data() + 8, 4);
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvDefineKey)(user_, kBlobDb, kChunk10, 3000), 0u);
  void* p = chunk.data();
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvFindRec)(user_, kBlobDb, kChunk10, 14, &p), 0u);
  EXPECT_EQ(std::vector<uint8_t>(chunk.begin() + 4, chunk.begin() + 9), std::vector<uint8_t>(5, 0xBB));
  EXPECT_EQ(std::vector<uint8_t>(chunk.begin() + 9, chunk.end()), std::vector<uint8_t>(5, 0));
}

TEST_F(BlobStoreTest, StoreNamesAreCheckedBeforeUse) {
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvOpenBlob)(user_, 14, std::string(100, 'B').c_str()), 10049u);
  // A new blob database's files carry its name, which must leave them room.
  const std::string folder = lists_.DbFolder();
  EXPECT_EQ(qel::BlobStore::CreateDatabase(folder, std::string(37, 'B').c_str()), 10049u);
  ASSERT_EQ(qel::BlobStore::CreateDatabase(folder, std::string(36, 'B').c_str()), 0u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvOpenBlob)(user_, 15, std::string(36, 'B').c_str()), 0u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvOpenBlob)(user_, 14, "../BLOBDB"), 10011u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvOpenBlob)(user_, 14, nullptr), 10050u);
  // A slot that holds the list database receives no blob records.
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvOpenDbExA)(user_, kDb, "LISTDB", 0), 0u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvOpenBlob)(user_, kDb, "BLOBDB"), 10020u);
  // Opening the store that is open already changes nothing.
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvOpenBlob)(user_, kBlobDb, "BLOBDB"), 0u);
  int32_t id = -1;
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvNewBlobEx)(user_, 14, &id, 0, nullptr), 10004u);
}

TEST_F(BlobStoreTest, OnlyTheConventionalBlobDatabaseIsMadeWhenMissing) {
  // The fixture's log-on made BLOBDB; a name the client got wrong makes
  // nothing.
  const std::string folder = lists_.DbFolder();
  EXPECT_TRUE(std::filesystem::exists(folder + "BLOBDB.dbd"));
  for (const std::string& name : {std::string("TYPO"), std::string("BLOBD"), std::string(37, 'B')}) {
    EXPECT_EQ(QELDB_EXPORT(Host(), SrvOpenBlob)(user_, 7, name.c_str()), 10011u) << name;
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    EXPECT_TRUE(file.rfind("BLOBDB", 0) == 0 || file.rfind("LISTDB", 0) == 0 ||
                file.rfind("qedbsrv", 0) == 0 || file == "TRLOG")
        << file;
  }
}

TEST_F(BlobStoreTest, SecondStoreInAnotherSlotKeepsItsOwnBlobs) {
  ASSERT_EQ(qel::BlobStore::CreateDatabase(lists_.DbFolder(), "PICTURES"), 0u);
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvOpenBlob)(user_, 14, "PICTURES"), 0u);
  std::vector<uint8_t> picture = Pattern(3000, 1);
  int32_t id = -1;
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvNewBlobEx)(user_, 14, &id, 3000, picture.data()), 0u);
  uint32_t length = 0;
  void* data = nullptr;
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvFindBlobEx)(user_, 14, id, &length, &data), 0u);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length), picture);
  QELDB_EXPORT(Host(), SrvFreePtr)(data);
  std::vector<uint8_t> back;
  EXPECT_EQ(Read(id, back), 10002u);  // slot 13 has no such blob
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvDelBlobEx)(user_, 14, id), 0u);
}

TEST_F(BlobStoreTest, StoreWhoseDatabaseTheClientClosedOpensAgain) {
  int32_t id = Store(Pattern(300, 8));
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvCloseDb)(user_, kBlobDb), 0u);
  std::vector<uint8_t> back;
  EXPECT_EQ(Read(id, back), 10004u);
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvOpenBlob)(user_, kBlobDb, "BLOBDB"), 0u);
  ASSERT_EQ(Read(id, back), 0u);
  EXPECT_EQ(back, Pattern(300, 8));
}

TEST_F(BlobStoreTest, ClientWithoutBlobDatabaseHasNoStore) {
  uint32_t plain = LogonWithBlobs(Host(), "BELA", 0);
  std::vector<uint8_t> back;
  EXPECT_EQ(Read(1, back, plain), 10004u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvOpenBlob)(plain, kBlobDb, "BLOBDB"), 0u);
  int32_t id = Store(Pattern(40, 2));
  ASSERT_EQ(Read(id, back, plain), 0u);
  EXPECT_EQ(back, Pattern(40, 2));
}

TEST_F(BlobStoreTest, ReadFailsWhileAnotherClientWritesTheBlobs) {
  uint32_t other = LogonWithBlobs(Host(), "BELA");
  const uint32_t writer = ServiceLogonWithBlobs(lists_, users_, "CARL");
  int32_t id = Store(Pattern(100, 5));
  // The writer's transaction holds the header table (10001) for writing.
  const uint8_t request[9] = {kBlobDb, 0, 0, 0, 0x11, 0x27, 0, 0, 'w'};
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvBeginTransaction)(writer, "hold", sizeof request, request), 0u);
  std::vector<uint8_t> back;
  EXPECT_EQ(Read(id, back, other), 10000u);
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvEndTransaction)(writer, 1), 0u);
  ASSERT_EQ(Read(id, back, other), 0u);
  EXPECT_EQ(back, Pattern(100, 5));
}

TEST_F(BlobStoreTest, BlobWrittenInCallersTransactionIsGoneAfterAbort) {
  std::vector<uint8_t> lockAll;
  for (int32_t type = 10000; type <= 10014; ++type) {
    uint8_t r[9] = {kBlobDb, 0, 0, 0, 0, 0, 0, 0, 'w'};
    std::memcpy(r + 4, &type, 4);
    lockAll.insert(lockAll.end(), r, r + 9);
  }
  const uint32_t writer = ServiceLogonWithBlobs(lists_, users_, "CARL");
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvBeginTransaction)(writer, "mine", static_cast<uint32_t>(lockAll.size()),
                                                      lockAll.data()),
            0u);
  int32_t id = Store(Pattern(500, 6), writer);
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvEndTransaction)(writer, 0), 0u);
  std::vector<uint8_t> back;
  EXPECT_EQ(Read(id, back, writer), 10002u);
}

// A top-level .dat of a database folder is a file blob: the blob database
// and the listed database keep their data and key files in sub-folders.
TEST_F(BlobStoreTest, StorageFilesStayOutOfTheTopOfTheFolder) {
  Store(std::vector<uint8_t>(300, 7));
  size_t below = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(lists_.DbFolder())) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".dat" && ext != ".key") continue;
    EXPECT_NE(entry.path().parent_path(), std::filesystem::path(lists_.DbFolder()).parent_path())
        << entry.path();
    ++below;
  }
  EXPECT_GT(below, 0u);
}

}  // namespace
}  // namespace qeltest
