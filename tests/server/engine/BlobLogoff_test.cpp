// A client that logs off while a count of its runs on a worker: the blob
// store goes with the slot, but the blob database stays open for the
// worker's engine until the worker let go of it (run it in the sanitizer
// build). QEL_BLOB_SCAN_RECORDS sets the table size.
#include <gtest/gtest.h>

#include <cstdlib>

#include "BlobHost.h"

namespace qeltest {
namespace {

size_t RecordCount() {
  const char* knob = std::getenv("QEL_BLOB_SCAN_RECORDS");
  return knob != nullptr ? std::strtoul(knob, nullptr, 10) : 5000;
}

TEST(BlobLogoff, LogOffDuringAScanLeavesTheBlobsWhole) {
  std::vector<Item> items;
  for (size_t i = 0; i < RecordCount(); ++i) items.push_back(MakeItem(static_cast<int32_t>(i), 0, "X", 1));
  ListsHost lists(items);
  ServerHost& host = lists.Host();
  uint32_t user = LogonWithBlobs(host, "ANNA");
  ASSERT_EQ(QELDB_EXPORT(host, SrvOpenDbExA)(user, kDb, "LISTDB", 0), 0u);
  const std::vector<uint8_t> blob = Pattern(30000, 1);
  int32_t id = 0;
  ASSERT_EQ(QELDB_EXPORT(host, SrvNewBlob)(user, &id, static_cast<uint32_t>(blob.size()), blob.data()), 0u);

  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t request = 0;
  ASSERT_EQ(QELDB_EXPORT(host, SrvGetCount)(user, kDb, kItem, &block, &thread, &request), 0u);
  ASSERT_EQ(QELDB_EXPORT(host, SrvLogoffUser)(user), 0u);

  uint32_t other = LogonWithBlobs(host, "BELA");
  uint32_t length = 0;
  void* data = nullptr;
  ASSERT_EQ(QELDB_EXPORT(host, SrvFindBlob)(other, id, &length, &data), 0u);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length), blob);
  QELDB_EXPORT(host, SrvFreePtr)(data);

  JobResult r = FinishJob(host, 0, block, thread, 6, 0);
  if (r.workerStatus == 0) {
    EXPECT_EQ(r.words[5], items.size()) << "a count that won the race is complete";
  } else {
    EXPECT_TRUE(r.workerStatus == 10014u || r.workerStatus == 10035u) << r.workerStatus;
  }
  EXPECT_EQ(QELDB_EXPORT(host, SrvLogoffUser)(other), 0u);
}

}  // namespace
}  // namespace qeltest
