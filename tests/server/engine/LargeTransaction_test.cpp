// A transaction larger than the storage's budget for changed pages
// (QEL_STORAGE_OVERLAY_LIMIT, set small here) through the exports of the
// loaded library: committed, it is whole after the library is loaded again;
// ended without commit, it leaves nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "server/engine/LockRequest.h"
#include "support/RoadHost.h"

namespace {

using namespace qeltest;
using qel::LockRequest;

constexpr int kRecords = 4000;  // about 200 KiB of pages against a budget of 64 KiB

class LargeTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QEL_STORAGE_OVERLAY_LIMIT", "65536", 1);
    road_ = std::make_unique<RoadHost>();
    user_ = road_->Client("ANNA");
  }
  void TearDown() override { ::unsetenv("QEL_STORAGE_OVERLAY_LIMIT"); }

  // Inserts kRecords customers in one transaction and ends it.
  void InsertAll(uint32_t commit) {
    std::vector<LockRequest> locks = {{kDb, kCustomer, 'w'}};
    ASSERT_EQ(
        road_->SrvBeginTransaction(user_, "BIG", static_cast<uint32_t>(sizeof(LockRequest)), locks.data()),
        0u);
    for (int i = 0; i < kRecords; ++i) {
      Customer c = MakeCustomer(0, ("N" + std::to_string(i)).c_str(), static_cast<int16_t>(i % 90));
      ASSERT_EQ(road_->Insert(user_, c), 0u) << i;
    }
    ASSERT_EQ(road_->SrvEndTransaction(user_, commit), 0u);
  }

  std::unique_ptr<RoadHost> road_;
  uint32_t user_ = 0;
};

TEST_F(LargeTransactionTest, CommittedItIsWholeAfterAReload) {
  InsertAll(1);
  road_->Reload();
  uint32_t user = road_->Client("ANNA");
  ASSERT_EQ(road_->SrvDefineKey(user, kDb, kCustomer, kCustName), 0u);
  Customer c{};
  ASSERT_EQ(road_->MoveTo(road_->SrvFirstRec, user, c), 0u);
  std::vector<std::string> names = road_->Walk(user, road_->SrvNextRec);
  names.insert(names.begin(), c.name);
  ASSERT_EQ(names.size(), static_cast<size_t>(kRecords));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "N0");
}

TEST_F(LargeTransactionTest, NotCommittedItLeavesNothing) {
  InsertAll(0);
  Customer c{};
  EXPECT_EQ(road_->MoveTo(road_->SrvFirstRec, user_, c), 10002u);
  // And the next one commits.
  InsertAll(1);
  ASSERT_EQ(road_->MoveTo(road_->SrvFirstRec, user_, c), 0u);
  EXPECT_EQ(road_->Walk(user_, road_->SrvNextRec).size() + 1, static_cast<size_t>(kRecords));
}

}  // namespace
