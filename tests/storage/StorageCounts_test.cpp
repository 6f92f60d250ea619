// The live-record counts the data files keep: they follow inserts and
// deletes of the task's own transaction, other tasks see them once
// committed, a file of an older build gets them from a walk at its first
// write, and the full check compares them with a walk.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/storage/StorageFixture.h"

using namespace qeltest;
using namespace qel::storage;

namespace {

class StorageCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir();
    WriteShopDictionary(dir_);
    TestTask init(dir_);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *init));
    ASSERT_EQ(0, RdmInitialize(*init, 0));
  }
  // Bytes at offset of the customers' data file, written in place.
  void Poke(long offset, const std::vector<uint8_t>& bytes) {
    std::fstream f(dir_ + "Shop/Cust.dat", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good());
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string dir_;
};

uint32_t Count(RdmTask* t, int32_t rt) {
  uint32_t n = 999999;
  EXPECT_EQ(0, RdmRecordCount(rt, &n, t, 0));
  return n;
}

uint32_t Walk(RdmTask* t, int32_t rt) {
  uint32_t n = 0;
  for (int st = RdmFirstRecord(rt, t, 0); st == 0; st = RdmNextRecord(t, 0)) ++n;
  return n;
}

void Insert(RdmTask* t, int32_t id) {
  Customer c = MakeCustomer(id, "n", "c", 1);
  ASSERT_EQ(0, RdmFillNew(kCustomer, &c, t, 0));
}

void InsertNote(RdmTask* t, int32_t cid) {
  uint8_t note[44] = {};
  std::memcpy(note, &cid, 4);
  ASSERT_EQ(0, RdmFillNew(kNote, note, t, 0));
}

}  // namespace

TEST_F(StorageCounts, CountsFollowTheTransactionAndOthersSeeThemCommitted) {
  TestTask a(dir_), b(dir_, "IDBU_2");
  ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *a));
  ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *b));
  EXPECT_EQ(0u, Count(*a, kCustomer));
  ASSERT_EQ(0, RdmTransBegin("t", *a));
  ASSERT_EQ(0, RdmLockRecType(kCustomer, "w", *a, 0));
  ASSERT_EQ(0, RdmLockRecType(kNote, "w", *a, 0));
  for (int32_t id = 1; id <= 5; ++id) Insert(*a, id);
  InsertNote(*a, 1);
  int32_t id = 3;
  ASSERT_EQ(0, RdmKeyFind(kCustId, &id, *a, 0));
  ASSERT_EQ(0, RdmDeleteRecord(*a, 0));
  EXPECT_EQ(4u, Count(*a, kCustomer)) << "the task's own changes count";
  EXPECT_EQ(1u, Count(*a, kNote)) << "types sharing a file count apart";
  EXPECT_EQ(0u, Count(*a, kCounter));
  ASSERT_EQ(0, RdmTransEnd(*a));
  EXPECT_EQ(4u, Count(*b, kCustomer));

  ASSERT_EQ(0, RdmTransBegin("t", *a));
  ASSERT_EQ(0, RdmLockRecType(kCustomer, "w", *a, 0));
  Insert(*a, 9);
  EXPECT_EQ(5u, Count(*a, kCustomer));
  ASSERT_EQ(0, RdmTransAbort(*a));
  EXPECT_EQ(4u, Count(*a, kCustomer)) << "an abort takes its changes back";
  EXPECT_EQ(4u, Count(*b, kCustomer));
  EXPECT_EQ(4u, Walk(*b, kCustomer));
  EXPECT_EQ(0, TEST_RdmCheck(*b, 0));

  uint32_t n = 0;
  EXPECT_EQ(kRdmBadRecordType, RdmRecordCount(10009, &n, *a, 0));
  EXPECT_EQ(kRdmBadArgument, RdmRecordCount(kCustomer, nullptr, *a, 0));
}

// Bytes 60..67 of the data file's first page: counts state and entries.
TEST_F(StorageCounts, AFileWithoutCountsIsWalkedAndCountedAtItsFirstWrite) {
  {
    TestTask t(dir_);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *t));
    for (int32_t id = 1; id <= 7; ++id) Insert(*t, id);
    InsertNote(*t, 1);
  }
  Poke(60, std::vector<uint8_t>(24, 0));  // as an older build left it
  TestTask t(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *t));
  EXPECT_EQ(7u, Count(*t, kCustomer));
  EXPECT_EQ(1u, Count(*t, kNote));
  EXPECT_EQ(0, TEST_RdmCheck(*t, 0));
  int32_t id = 2;
  ASSERT_EQ(0, RdmKeyFind(kCustId, &id, *t, 0));
  ASSERT_EQ(0, RdmDeleteRecord(*t, 0));
  EXPECT_EQ(6u, Count(*t, kCustomer));
  EXPECT_EQ(1u, Count(*t, kNote));
  EXPECT_EQ(0, TEST_RdmCheck(*t, 0));
  t.Close();
  TestTask again(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *again));
  EXPECT_EQ(6u, Count(*again, kCustomer));
}

TEST_F(StorageCounts, TheFullCheckFindsACountThatIsNotTheWalks) {
  {
    TestTask t(dir_);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *t));
    for (int32_t id = 1; id <= 3; ++id) Insert(*t, id);
  }
  Poke(68 + 4, {9, 0, 0, 0});  // the first entry's count
  TestTask t(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *t));
  EXPECT_EQ(9u, Count(*t, kCustomer));
  EXPECT_EQ(kRdmBadFile, TEST_RdmCheck(*t, 0));
}
