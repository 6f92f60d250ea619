// Record-type locks, update stamps between two connections, the status
// mapping and the information calls of the engine object.
#include <gtest/gtest.h>

#include "EngineFolder.h"
#include "server/engine/DbEngine.h"
#include "storage/RdmStatus.h"

namespace qel {
namespace {

using namespace qel::storage;
using qeltest::kCounter;
using qeltest::kCustomer;

// Checks DbEngine's status mapping on its own, then its locks and update stamps with two engines
// open on one SHOP database. One engine reads a record and remembers its stamp, the other changes
// or deletes it through direct storage calls, and CheckStamp must then notice the difference.
// Stamps belong to an engine's slot and are keyed by record address, while locks are seen across
// both engines. A stamp must be remembered, and the read lock freed, before the other side writes.
TEST(DbEngineMapStatus, StorageStatusesBecomeServerCodes) {
  const struct {
    int32_t storage;
    uint32_t server;
  } cases[] = {
      {0, 0},
      {1, 1},
      {kRdmNotFound, 10002},
      {kRdmDuplicate, 10005},
      {4, 4},
      {kRdmLockTimeout, 10054},
      {kRdmDeleted, 6},
      {kRdmChanged, 7},
      {8, 8},
      {9, 9},
      {10, 10},
      {11, 10056},
      {9999, 10056},
      {10000, 10000},
      {10002, 10002},
      {10063, 10063},
      {-1, 10057},
      {kRdmIoError, 10057},
      {INT32_MIN, 10057},
  };
  // Codes up to 10 without a mapping of their own pass through, 11 and 9999 both become 10056,
  // codes from 10000 pass again, and negative ones down to INT32_MIN become 10057.
  for (const auto& c : cases) EXPECT_EQ(DbEngine::MapStatus(c.storage), c.server) << c.storage;
}

class DbEngineLocksTest : public ::testing::Test {
 protected:
  // Both engines use the same folder and the same "LM1", under different user ids, so that each
  // meets the other's locks. The last argument of OpenDatabase asks for the .dbo, which is what
  // makes CUSTOMER timestamped.
  void SetUp() override {
    folder_ = qeltest::MakeEngineFolder();
    ASSERT_EQ(a_.Open(0, "IDBU_0", folder_.c_str(), "s", "LM1", 20, 5), 0u);
    ASSERT_EQ(b_.Open(1, "IDBU_1", folder_.c_str(), "s", "LM1", 20, 5), 0u);
    ASSERT_EQ(a_.OpenDatabase(kSlot, "SHOP", 1), 0u);
    ASSERT_EQ(b_.OpenDatabase(kSlot, "SHOP", 1), 0u);
  }

  // Asks the storage directly instead of the engine, so the answer is independent of what
  // LockTable reported: 'f' for free, 'r' for a read lock. A failed query leaves 0, which matches
  // neither.
  char LockState(DbEngine& engine, int32_t rt) {
    char state = 0;
    EXPECT_EQ(RdmRecTypeLockState(rt, &state, engine.GetTask(), engine.Slot(kSlot).dbNumber), 0);
    return state;
  }

  // Runs one write of the storage in a transaction of its own.
  template <class Write>
  void InTransaction(DbEngine& engine, Write&& write) {
    // Goes past the engine's own LockTable and stamp calls, so a write made here leaves the stamps
    // remembered by either engine as they were. The stamp tests depend on that.
    RdmTask* task = engine.GetTask();
    int16_t db = engine.Slot(kSlot).dbNumber;
    ASSERT_EQ(RdmTransBegin("test", task), 0);
    ASSERT_EQ(RdmLockRecType(kCustomer, "w", task, db), 0);
    // Expected rather than asserted: a failed write must still reach RdmTransEnd, or the
    // transaction and its write lock would stay open for the rest of the test.
    EXPECT_EQ(write(task, db), 0);
    ASSERT_EQ(RdmTransEnd(task), 0);
  }

  // Makes the first CUSTOMER current and remembers its stamp, as a read does.
  uint32_t ReadFirst(DbEngine& engine) {
    // The read lock covers both the move and the reading of the stamp, and is freed again before
    // returning, so that the other engine can take its write lock afterwards.
    EXPECT_EQ(engine.LockTable(kSlot, kCustomer, "r"), 0u);
    EXPECT_EQ(RdmFirstRecord(kCustomer, engine.GetTask(), engine.Slot(kSlot).dbNumber), 0);
    uint32_t status = engine.RememberStamp(kSlot, engine.FindTableState(kSlot, kCustomer));
    engine.FreeTable(kSlot, kCustomer);
    return status;
  }

  // The address returned here is the key under which a slot's stamps map holds the record.
  uint32_t CurrentAddress(DbEngine& engine) {
    uint32_t address = 0;
    EXPECT_EQ(RdmGetCurrentAddr(&address, engine.GetTask(), engine.Slot(kSlot).dbNumber), 0);
    return address;
  }

  // Deliberately unlike the database number: the first database opened gets number 0 whatever its
  // slot, so mixing up the two would show.
  static constexpr int32_t kSlot = 19;
  std::string folder_;
  DbEngine a_, b_;
};

TEST_F(DbEngineLocksTest, WriteLockInSharedModeNeedsATransaction) {
  // The refusal must also leave nothing behind, hence the look at the lock state after it.
  EXPECT_EQ(a_.LockTable(kSlot, kCustomer, "w"), 10055u);
  EXPECT_EQ(LockState(a_, kCustomer), 'f');
}

TEST_F(DbEngineLocksTest, ReadLocksLastOneCall) {
  EXPECT_EQ(a_.LockTable(kSlot, kCustomer, "r"), 0u);
  EXPECT_EQ(LockState(a_, kCustomer), 'r');
  EXPECT_EQ(a_.LockTable(kSlot, kCustomer, "r"), 0u);
  // The lock is held by the task of this user id.
  EXPECT_EQ(b_.UserStatus(0), 1u);
  // One FreeTable ends the lock although LockTable was called twice: repeated read requests are
  // not counted.
  a_.FreeTable(kSlot, kCustomer);
  EXPECT_EQ(LockState(a_, kCustomer), 'f');
  EXPECT_EQ(b_.UserStatus(0), 0u);
}

TEST_F(DbEngineLocksTest, LockRequestsOnNoTableOrNoDatabase) {
  // SHOP has only the record types 10000 and 10001, so 10009 names no table although the slot is
  // open.
  EXPECT_EQ(a_.LockTable(kSlot, 10009, "r"), 10012u);
  // A closed slot, then slot numbers outside the engine's 100.
  EXPECT_EQ(a_.LockTable(3, kCustomer, "r"), 10004u);
  // Slots run from 0 to 99, which makes 100 the first number beyond them.
  EXPECT_EQ(a_.LockTable(100, kCustomer, "r"), 10003u);
  EXPECT_EQ(a_.LockTable(-1, kCustomer, "r"), 10003u);
  // A missing lock type has a code of its own, even with slot and record type in order.
  EXPECT_EQ(a_.LockTable(kSlot, kCustomer, nullptr), 10050u);
}

TEST(DbEngineExclusive, ExclusiveModeWritesWithoutATransaction) {
  std::string folder = qeltest::MakeEngineFolder();
  DbEngine engine;
  ASSERT_EQ(engine.Open(0, "IDBU_0", folder.c_str(), "x", "LM1", 20, 5), 0u);
  ASSERT_EQ(engine.OpenDatabase(0, "NOTES", 0), 0u);
  // The same request gives 10055 in shared mode; here "x" at Open makes the transaction
  // unnecessary.
  EXPECT_EQ(engine.LockTable(0, 10000, "w"), 0u);
  // The database is this task's alone.
  DbEngine other;
  ASSERT_EQ(other.Open(1, "IDBU_1", folder.c_str(), "s", "LM1", 20, 5), 0u);
  EXPECT_EQ(other.OpenDatabase(0, "NOTES", 0), 10004u);
}

TEST_F(DbEngineLocksTest, AModifyOfARecordChangedSinceItWasReadIsRefused) {
  qeltest::CustomerRecord record = qeltest::Customer(1, "ANNA", 30);
  InTransaction(a_, [&](RdmTask* task, int16_t db) { return RdmFillNew(kCustomer, &record, task, db); });
  // Both engines now hold the same stamp for the same record, and it is also a_'s current record,
  // which RdmWriteRecord below needs.
  ASSERT_EQ(ReadFirst(a_), 0u);
  ASSERT_EQ(ReadFirst(b_), 0u);
  TableState* ts = a_.FindTableState(kSlot, kCustomer);
  EXPECT_EQ(a_.CheckStamp(kSlot, ts), 0u);
  record.age = 31;
  InTransaction(a_, [&](RdmTask* task, int16_t db) { return RdmWriteRecord(&record, task, db); });
  // The direct write left a_ with its old stamp. Taking the new one here is what lets a_ pass its
  // own check at the end, while b_ still holds the stamp from before.
  ASSERT_EQ(a_.RememberStamp(kSlot, ts), 0u);

  TableState* theirs = b_.FindTableState(kSlot, kCustomer);
  EXPECT_EQ(b_.CheckStamp(kSlot, theirs), 10063u);
  // The failed check took the new stamp: a retry after reading again passes.
  EXPECT_EQ(b_.CheckStamp(kSlot, theirs), 0u);
  EXPECT_EQ(a_.CheckStamp(kSlot, ts), 0u);
}

TEST_F(DbEngineLocksTest, ARecordDeletedSinceItWasReadIsRefusedOnce) {
  qeltest::CustomerRecord record = qeltest::Customer(1, "ANNA", 30);
  InTransaction(a_, [&](RdmTask* task, int16_t db) { return RdmFillNew(kCustomer, &record, task, db); });
  ASSERT_EQ(ReadFirst(b_), 0u);
  uint32_t address = CurrentAddress(b_);
  ASSERT_EQ(b_.Slot(kSlot).stamps.count(address), 1u);
  // Only makes the record current in a_, since RdmDeleteRecord takes no address and works on the
  // current record.
  ASSERT_EQ(ReadFirst(a_), 0u);
  InTransaction(a_, [&](RdmTask* task, int16_t db) { return RdmDeleteRecord(task, db); });

  // Puts b_ back on the address it read earlier, so that the check meets the deleted record and
  // not some other position.
  ASSERT_EQ(RdmSetCurrentAddr(&address, b_.GetTask(), b_.Slot(kSlot).dbNumber), 0);
  EXPECT_EQ(b_.CheckStamp(kSlot, b_.FindTableState(kSlot, kCustomer)), 10063u);
  // The refusal drops the entry as well, so no stamp of a deleted record stays behind under this
  // address.
  EXPECT_EQ(b_.Slot(kSlot).stamps.count(address), 0u);
}

TEST_F(DbEngineLocksTest, ARecordNeverReadPassesAndIsRemembered) {
  qeltest::CustomerRecord record = qeltest::Customer(1, "ANNA", 30);
  InTransaction(a_, [&](RdmTask* task, int16_t db) { return RdmFillNew(kCustomer, &record, task, db); });
  // Moves by the storage call alone, without RememberStamp, so b_ has a current record but no
  // stamp to compare it with.
  ASSERT_EQ(RdmFirstRecord(kCustomer, b_.GetTask(), b_.Slot(kSlot).dbNumber), 0);
  TableState* ts = b_.FindTableState(kSlot, kCustomer);
  EXPECT_EQ(b_.CheckStamp(kSlot, ts), 0u);
  uint32_t address = CurrentAddress(b_);
  EXPECT_EQ(b_.Slot(kSlot).stamps.count(address), 1u);
  // Set by hand because no engine read has filled it in; ForgetStamp is to remove the entry under
  // this address.
  ts->position = address;
  b_.ForgetStamp(kSlot, ts);
  EXPECT_EQ(b_.Slot(kSlot).stamps.count(address), 0u);
}

TEST_F(DbEngineLocksTest, RecordTypesWithoutStampsTakeNoPart) {
  TableState* counter = a_.FindTableState(kSlot, kCounter);
  ASSERT_FALSE(counter->IsTimestamped());
  // For a type without stamps both calls succeed and do nothing, so callers need not test
  // IsTimestamped first. No record is current here either, which would be 10002 for a timestamped
  // type.
  EXPECT_EQ(a_.RememberStamp(kSlot, counter), 0u);
  EXPECT_EQ(a_.CheckStamp(kSlot, counter), 0u);
  EXPECT_TRUE(a_.Slot(kSlot).stamps.empty());
  // A timestamped type without a current record has no stamp to remember.
  EXPECT_EQ(a_.RememberStamp(kSlot, a_.FindTableState(kSlot, kCustomer)), 10002u);
}

TEST_F(DbEngineLocksTest, StatisticsFillTheWholeBlock) {
  // The four extra bytes are a guard: the last byte of the block must turn from 0xEE to 0, and the
  // one right after it must keep 0xEE.
  std::vector<uint8_t> block(DbEngine::kStatisticsSize + 4, 0xEE);
  EXPECT_EQ(a_.Statistics(block.data()), 0u);
  EXPECT_EQ(block[DbEngine::kStatisticsSize - 1], 0);
  EXPECT_EQ(block[DbEngine::kStatisticsSize], 0xEE);
}

}  // namespace
}  // namespace qel
