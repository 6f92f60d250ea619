// The journal's records as its reader takes them: a record whose bytes
// changed after its checksum was taken is never replayed, and records keep
// their numbers in turn whether they were written at once or streamed.
#include "storage/Journal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "storage/RdmStatus.h"
#include "tests/support/TestPaths.h"

using namespace qel::storage;

namespace {

constexpr uint32_t kRecordHead = 20, kFileHead = 16, kExtentHead = 12, kTail = 8;
constexpr uint32_t kExtentBytes = 100;
const std::string kPath = "/data/Shop/Cust.dat";

// Record layout of one file with one extent (Journal.h).
constexpr uint32_t kPathAt = kRecordHead + kFileHead;
constexpr uint32_t kExtentAt = kPathAt + 19;  // kPath's length
constexpr uint32_t kRecordSize = kExtentAt + kExtentHead + kExtentBytes + kTail;

void AppendRecord(Journal* j, uint64_t counter, size_t streamChunk = 0) {
  JournalRecordBuilder rec;
  if (streamChunk) rec.StreamTo([j] { return j; }, streamChunk);
  std::vector<uint8_t> bytes(kExtentBytes, static_cast<uint8_t>(counter));
  rec.AddFile(kPath, counter, 1);
  rec.AddExtent(4096 * counter, bytes.data(), kExtentBytes);
  EXPECT_EQ(streamChunk != 0, rec.streamed());
  ASSERT_EQ(kRdmOk, j->Append(&rec));
}

std::vector<JournalTransaction> ReadBack(const std::string& path) {
  std::vector<JournalTransaction> txs;
  bool alive = false;
  EXPECT_TRUE(Journal::Read(path, &txs, &alive));
  return txs;
}

class JournalRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kPathAt + kPath.size(), kExtentAt);
    journal_ = Journal::Create(qeltest::MakeScratchDir(), "test");
    ASSERT_TRUE(journal_);
  }
  void TearDown() override {
    if (journal_) journal_->Remove();
  }
  std::unique_ptr<Journal> journal_;
};

struct Flip {
  const char* name;
  uint32_t at;  // in the record
};

// Bytes that only the checksum guards: each record still parses once
// flipped.
const Flip kFlips[] = {
    {"number", 12},
    {"counter", kRecordHead + 4},
    {"path", kPathAt + 3},
    {"extent_offset", kExtentAt + 1},
    {"extent_first_byte", kExtentAt + kExtentHead},
    {"extent_last_byte", kExtentAt + kExtentHead + kExtentBytes - 1},
    {"checksum", kRecordSize - 8},
};

}  // namespace

// The second of three records has one byte flipped: reading stops before it,
// so neither it nor the records after it are replayed.
TEST_F(JournalRecords, AByteFlippedInARecordIsRefused) {
  for (const Flip& f : kFlips) {
    SCOPED_TRACE(f.name);
    TearDown();
    SetUp();
    for (uint64_t c : {1, 2, 3}) AppendRecord(journal_.get(), c);
    std::vector<JournalTransaction> whole = ReadBack(journal_->path());
    ASSERT_EQ(3u, whole.size());
    const uint64_t header = journal_->size() - 3 * kRecordSize;
    std::fstream file(journal_->path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(header + kRecordSize + f.at));
    char b = 0;
    file.get(b);
    file.seekp(static_cast<std::streamoff>(header + kRecordSize + f.at));
    file.put(static_cast<char>(b ^ 0x10));
    file.close();
    std::vector<JournalTransaction> txs = ReadBack(journal_->path());
    ASSERT_EQ(1u, txs.size());
    EXPECT_EQ(1u, txs[0].files[0].counter);
  }
}

// A record that streamed its bytes out before its head was written takes
// the next number like any other, so the records after it are read too.
TEST_F(JournalRecords, RecordsAfterAStreamedOneAreRead) {
  AppendRecord(journal_.get(), 1);
  AppendRecord(journal_.get(), 2, 64);
  AppendRecord(journal_.get(), 3);
  AppendRecord(journal_.get(), 4, 64);
  AppendRecord(journal_.get(), 5);
  std::vector<JournalTransaction> txs = ReadBack(journal_->path());
  ASSERT_EQ(5u, txs.size());
  for (uint64_t i = 0; i < txs.size(); ++i) {
    EXPECT_EQ(i + 1, txs[i].number);
    ASSERT_EQ(1u, txs[i].files.size());
    EXPECT_EQ(i + 1, txs[i].files[0].counter);
    ASSERT_EQ(1u, txs[i].files[0].extents.size());
    EXPECT_EQ(std::vector<uint8_t>(kExtentBytes, static_cast<uint8_t>(i + 1)),
              txs[i].files[0].extents[0].bytes);
  }
}
