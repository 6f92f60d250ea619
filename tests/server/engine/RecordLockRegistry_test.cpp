/*
 * Exercises a registry of record locks, each identified by its database, table and record numbers
 * and tagged with a connection id and a user name. Add, Remove, WhoHolds and RemoveAllOf answer
 * with a status, 0 for success, while Count and iteration show what is left. Each test builds its
 * own objects, so no test depends on locks taken by another.
 */
#include "server/engine/RecordLockRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qel {
namespace {

TEST(RecordLockRegistry, SecondLockOnARecordConflictsAndNamesTheFirstHolder) {
  RecordLockRegistry locks;
  ASSERT_EQ(locks.Add("IDBU_3", "ANNA", 1, 10000, 77), 0u);
  // Only the three numbers decide a conflict; a different connection and user do not help.
  EXPECT_EQ(locks.Add("IDBU_4", "BELA", 1, 10000, 77), 10005u);
  EXPECT_EQ(locks.Add("IDBU_3", "ANNA", 1, 10000, 77), 10005u) << "the holder itself is refused too";
  char holder[16] = "untouched";
  ASSERT_EQ(locks.WhoHolds(1, 10000, 77, holder), 0u);
  EXPECT_STREQ(holder, "ANNA");
  // Other records of the same table are free.
  EXPECT_EQ(locks.Add("IDBU_4", "BELA", 1, 10000, 78), 0u);
}

TEST(RecordLockRegistry, AnyoneRemovesALockAndAnUnlockedRecordIsNotFound) {
  RecordLockRegistry locks;
  ASSERT_EQ(locks.Add("IDBU_3", "ANNA", 0, 10001, 5), 0u);
  // Remove takes no connection or user, so it cannot tell whose lock it drops.
  EXPECT_EQ(locks.Remove(0, 10001, 5), 0u);
  EXPECT_EQ(locks.Remove(0, 10001, 5), 10002u);
  char holder[16] = "untouched";
  EXPECT_EQ(locks.WhoHolds(0, 10001, 5, holder), 10002u);
  // On 10002 the caller's buffer keeps its old content, so the status must be checked before the
  // name is used.
  EXPECT_STREQ(holder, "untouched");
}

TEST(RecordLockRegistry, RemoveAllOfMatchesTheConnectionWithoutRegardToCase) {
  RecordLockRegistry locks;
  ASSERT_EQ(locks.Add("IDBU_3", "ANNA", 0, 10000, 1), 0u);
  // This id differs from the removed one by a single digit, so it survives only if whole ids are
  // compared.
  ASSERT_EQ(locks.Add("IDBU_13", "BELA", 0, 10000, 2), 0u);
  ASSERT_EQ(locks.Add("IDBU_3", "ANNA", 2, 10003, 9), 0u);
  ASSERT_EQ(locks.Add("IDBU_3", "ANNA", 2, 10003, 10), 0u);
  EXPECT_EQ(locks.RemoveAllOf("idbu_3"), 0u);
  ASSERT_EQ(locks.Count(), 1u);
  EXPECT_STREQ(locks.begin()->GetConnectionId(), "IDBU_13");
}

TEST(RecordLockRegistry, WalksByDatabaseTableAndRecordAsSignedNumbers) {
  RecordLockRegistry locks;
  ASSERT_EQ(locks.Add("C", "U", 0, 0, 0), 0u);
  ASSERT_EQ(locks.Add("C", "U", 0, -1, 4), 0u);
  ASSERT_EQ(locks.Add("C", "U", -1, 5, 5), 0u);
  // Compared as unsigned, -7 would come after 0 and database -1 would come last.
  ASSERT_EQ(locks.Add("C", "U", 0, 0, -7), 0u);
  std::vector<std::vector<int32_t>> order;
  for (const RecordLock& lock : locks)
    order.push_back({lock.GetDatabase(), lock.GetTable(), lock.GetRecord()});
  EXPECT_EQ(order, (std::vector<std::vector<int32_t>>{{-1, 5, 5}, {0, -1, 4}, {0, 0, -7}, {0, 0, 0}}));
}

TEST(RecordLockRegistry, DefaultLockIsEmpty) {
  RecordLock lock;
  EXPECT_STREQ(lock.GetUserName(), "EMPTY");
  EXPECT_STREQ(lock.GetConnectionId(), "EMPTY");
  EXPECT_EQ(lock.GetDatabase(), -1);
  EXPECT_EQ(lock.GetTable(), -1);
  EXPECT_EQ(lock.GetRecord(), -1);
}

TEST(RecordLockRegistry, CopiedRegistryIsIndependent) {
  RecordLockRegistry locks;
  ASSERT_EQ(locks.Add("IDBU_1", "ANNA", 0, 10000, 1), 0u);
  RecordLockRegistry copy = locks;
  EXPECT_EQ(copy.Remove(0, 10000, 1), 0u);
  EXPECT_EQ(locks.Count(), 1u);
}

}  // namespace
}  // namespace qel
