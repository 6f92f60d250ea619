// A scan whose user is released while it runs: it stops, reports the
// release, and touches nothing that was freed (run it in the sanitizer
// build). QEL_LISTS_CANCEL_RECORDS sets the table size.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ListsHost.h"

namespace qeltest {
namespace {

size_t RecordCount() {
  const char* knob = std::getenv("QEL_LISTS_CANCEL_RECORDS");
  return knob != nullptr ? std::strtoul(knob, nullptr, 10) : 20000;
}

TEST(ScanCancel, ReleasingTheUserStopsItsScan) {
  std::vector<Item> items;
  for (size_t i = 0; i < RecordCount(); ++i) items.push_back(MakeItem(static_cast<int32_t>(i), 0, "X", 1));
  ListsHost lists(items);
  ServerHost& host = lists.Host();
  uint32_t user = lists.Logon("ANNA");
  Item value = MakeItem(0, 0, "", 1);
  void* keys = &value;
  uint32_t length = sizeof(Item);
  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t request = 0;
  // A full scan (QTY has no key) that keeps every record.
  ASSERT_EQ(QELDB_EXPORT(host, SrvFindGreater)(user, &length, &keys, &block, kDb, kItem, kItemQty, &thread,
                                               &request),
            0u);
  ASSERT_EQ(QELDB_EXPORT(host, SrvLogoffUser)(user), 0u);
  // The slot's log-on is gone: a new client gets another slot or, once the
  // worker ended, this one; either way it works.
  uint32_t other = lists.Logon("BELA");
  JobResult r = FinishJob(host, 0, block, thread, 8, 7);
  if (r.workerStatus == 0) {
    EXPECT_EQ(r.items.size(), items.size()) << "a scan that won the race is complete";
  } else {
    EXPECT_TRUE(r.workerStatus == 10014u || r.workerStatus == 10035u) << r.workerStatus;
    EXPECT_FALSE(r.hadResult);
  }
  EXPECT_EQ(QELDB_EXPORT(host, SrvLogoffUser)(other), 0u);
}

}  // namespace
}  // namespace qeltest
