// A transaction whose changed pages pass the task's budget: its pages wait
// in the spill file, its journal record goes out as it is built, and it
// still commits whole, rolls back whole and survives a power loss or an I/O
// fault at any step of its commit. A key rebuild past the budget goes into
// the trees a run at a time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "storage/Journal.h"
#include "storage/Task.h"
#include "tests/storage/CrashEnv.h"
#include "tests/storage/StorageFixture.h"

using namespace qeltest;
using namespace qel::storage;

namespace {

constexpr uint64_t kLimit = 32 << 10;  // about the tenth of the transaction's pages
const int32_t kBig = static_cast<int32_t>(SizeKnob(2000));
constexpr int32_t kPreload = 100;

PageSpill& Spill(TestTask& t) { return (*t)->impl->context().spill; }

std::string NameOf(int32_t id, int round) { return "n" + std::to_string(id) + "r" + std::to_string(round); }

// Every customer by id, read in natural order, and the check of the whole
// database; within the task's own transaction when it has one.
std::map<int32_t, std::string> Customers(RdmTask* t) {
  std::map<int32_t, std::string> seen;
  int st;
  for (st = RdmFirstRecord(kCustomer, t, 0); st == 0; st = RdmNextRecord(t, 0)) {
    Customer c{};
    EXPECT_EQ(0, RdmReadCurrentData(&c, sizeof c, kCustomer, t, 0));
    seen[c.id] = std::string(c.name, strnlen(c.name, sizeof c.name));
  }
  EXPECT_EQ(kRdmNotFound, st);
  return seen;
}

std::map<int32_t, std::string> Expected(bool withBig) {
  std::map<int32_t, std::string> m;
  for (int32_t id = 0; id < kPreload; ++id) m[id] = NameOf(id, 0);
  if (!withBig) return m;
  for (int32_t id = 0; id < kPreload; id += 3) m.erase(id);
  for (int32_t id = 1; id < kPreload; id += 3) m[id] = NameOf(id, 1);
  for (int32_t id = kPreload; id < kPreload + kBig; ++id) m[id] = NameOf(id, id % 7 == 0 ? 2 : 1);
  return m;
}

int Find(RdmTask* t, int32_t id) { return RdmKeyFind(kCustId, &id, t, 0); }

// The large transaction: deletes every third preloaded customer, renames
// the next ones, inserts kBig more and then renames every seventh of those,
// whose pages are in the spill file by then. Stops at the first failure and
// returns its status (the transaction is left open).
int BigChanges(RdmTask* t, PageSpill* spill, uint64_t* peak) {
  int st = 0;
  auto note = [&] {
    if (spill) *peak = std::max(*peak, spill->resident());
  };
  for (int32_t id = 0; st == 0 && id < kPreload; ++id) {
    if (id % 3 == 2) continue;
    st = Find(t, id);
    if (st == 0 && id % 3 == 0) st = RdmDeleteRecord(t, 0);
    std::string name = NameOf(id, 1);
    if (st == 0 && id % 3 == 1) st = RdmWriteCurrentField(kCustName, name.c_str(), t, 0);
  }
  for (int32_t id = kPreload; st == 0 && id < kPreload + kBig; ++id) {
    Customer c = MakeCustomer(id, NameOf(id, 1).c_str(), "c", static_cast<int16_t>(id % 50));
    st = RdmFillNew(kCustomer, &c, t, 0);
    note();
  }
  for (int32_t id = kPreload; st == 0 && id < kPreload + kBig; id += 7) {
    if (id % 7 != 0) id += 7 - id % 7;
    if (id >= kPreload + kBig) break;
    st = Find(t, id);
    std::string name = NameOf(id, 2);
    if (st == 0) st = RdmWriteCurrentField(kCustName, name.c_str(), t, 0);
    note();
  }
  return st;
}

class StorageSpill : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir();
    WriteShopDictionary(dir_);
  }
  void TearDown() override { TEST_SetEnv(nullptr); }

  void Preload() {
    TestTask t(dir_);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *t));
    ASSERT_EQ(0, RdmInitialize(*t, 0));
    for (int32_t id = 0; id < kPreload; ++id) {
      Customer c = MakeCustomer(id, NameOf(id, 0).c_str(), "c", static_cast<int16_t>(id % 50));
      ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *t, 0));
    }
  }
  // A task in shared mode with a small budget.
  void Open(TestTask& t) {
    Spill(t).set_limit(kLimit);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *t));
  }
  int Begin(TestTask& t) {
    int st = RdmTransBegin("big", *t);
    return st ? st : RdmLockRecType(kCustomer, "w", *t, 0);
  }
  void ExpectSeen(const std::map<int32_t, std::string>& want, const char* when) {
    TestTask other(dir_, "IDBU_2");
    ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *other));
    ASSERT_EQ(0, RdmLockRecType(kCustomer, "r", *other, 0));
    EXPECT_EQ(want, Customers(*other)) << when;
    uint32_t count = 0;
    EXPECT_EQ(0, RdmRecordCount(kCustomer, &count, *other, 0));
    EXPECT_EQ(want.size(), count) << when;
    for (const auto& [id, name] : want) {
      ASSERT_EQ(0, Find(*other, id)) << when << ": id " << id;
      Customer c{};
      ASSERT_EQ(0, RdmReadCurrentData(&c, sizeof c, kCustomer, *other, 0));
      ASSERT_EQ(name, std::string(c.name)) << when << ": id " << id;
    }
    RdmFreeAllLocks(*other);
    EXPECT_EQ(0, TEST_RdmCheck(*other, 0)) << when;
  }
  std::string dir_;
};

}  // namespace

TEST_F(StorageSpill, ATransactionPastTheBudgetCommitsWhole) {
  Preload();
  TestTask t(dir_);
  Open(t);
  ASSERT_EQ(0, Begin(t));
  uint64_t peak = 0;
  ASSERT_EQ(0, BigChanges(*t, &Spill(t), &peak));
  // Between calls the task holds about its budget, a few pages more at most.
  EXPECT_LE(peak, kLimit + 16 * 4096);
  // The transaction sees its own changes, spilled pages read back.
  EXPECT_EQ(Expected(true), Customers(*t));
  ASSERT_EQ(0, RdmTransEnd(*t));
  EXPECT_EQ(0u, Spill(t).resident());
  ExpectSeen(Expected(true), "after the commit");

  // The record went out in parts: the data file has several entries.
  std::vector<std::string> journals = Journal::Find(dir_ + "TRLOG/");
  ASSERT_EQ(1u, journals.size());
  std::vector<JournalTransaction> txs;
  bool alive = false;
  ASSERT_TRUE(Journal::Read(journals[0], &txs, &alive));
  ASSERT_EQ(1u, txs.size());
  std::map<std::string, int> entries;
  for (const JournalFileChange& f : txs[0].files) ++entries[f.path];
  for (const auto& [path, n] : entries) EXPECT_GT(n, 1) << path;
}

TEST_F(StorageSpill, ATransactionPastTheBudgetRollsBackWhole) {
  Preload();
  TestTask t(dir_);
  Open(t);
  ASSERT_EQ(0, Begin(t));
  uint64_t peak = 0;
  ASSERT_EQ(0, BigChanges(*t, &Spill(t), &peak));
  EXPECT_GT(peak, kLimit / 2);
  ASSERT_EQ(0, RdmTransAbort(*t));
  EXPECT_EQ(0u, Spill(t).resident());
  ExpectSeen(Expected(false), "after the abort");
  // The task goes on: a second large transaction, committed this time.
  ASSERT_EQ(0, Begin(t));
  ASSERT_EQ(0, BigChanges(*t, nullptr, nullptr));
  ASSERT_EQ(0, RdmTransEnd(*t));
  ExpectSeen(Expected(true), "after the second transaction");
}

// A power loss after the n-th change (write, truncation or sync, spill file
// included) of the large transaction and its close, then a restart: the
// transaction is whole or absent, and whole once its commit returned.
// Likewise a single failed change: the commit succeeds or reports an I/O
// error, and what another task and a reopen see is whole.
TEST_F(StorageSpill, APowerLossOrAFaultAtAnyStepOfALargeCommitLeavesItWholeOrAbsent) {
  CrashEnv populated;
  TEST_SetEnv(&populated);
  Preload();
  TEST_SetEnv(nullptr);
  uint64_t total = 0;
  {
    CrashEnv env;
    env.CopyFilesFrom(populated);
    TEST_SetEnv(&env);
    TestTask t(dir_);
    Open(t);
    const uint64_t start = env.changes();
    ASSERT_EQ(0, Begin(t));
    ASSERT_EQ(0, BigChanges(*t, nullptr, nullptr));
    ASSERT_EQ(0, RdmTransEnd(*t));
    t.Close();
    total = env.changes() - start;
    TEST_SetEnv(nullptr);
  }
  ASSERT_GT(total, 20u);
  // Every step would take minutes here; the steps chosen cover every part
  // of the commit (spill, journal chunks, pages, close) at even distances.
  const uint64_t points = SizeKnob(12);
  for (int crash = 1; crash >= 0; --crash) {
    for (uint64_t k = 0; k <= points; ++k) {
      const uint64_t n = 1 + (total - 1) * k / points;
      SCOPED_TRACE((crash ? "power loss after change " : "fault at change ") + std::to_string(n) + " of " +
                   std::to_string(total));
      CrashEnv env;
      env.CopyFilesFrom(populated);
      TEST_SetEnv(&env);
      int st = 0;
      {
        TestTask t(dir_);
        Open(t);
        if (crash)
          env.CrashAfter(n);
        else
          env.FailAt(n);
        st = Begin(t);
        if (st == 0) st = BigChanges(*t, nullptr, nullptr);
        if (st == 0)
          st = RdmTransEnd(*t);
        else
          RdmTransAbort(*t);
        EXPECT_TRUE(st == 0 || st == kRdmIoError) << "status " << st;
      }
      if (crash) env.Restart(static_cast<uint32_t>(n));
      TestTask probe(dir_, "IDBU_3");
      ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *probe));
      ASSERT_EQ(0, RdmLockRecType(kCustomer, "r", *probe, 0));
      std::map<int32_t, std::string> seen = Customers(*probe);
      RdmFreeAllLocks(*probe);
      EXPECT_TRUE(seen == Expected(true) || (st != 0 && seen == Expected(false)))
          << seen.size() << " customers, status " << st;
      EXPECT_EQ(0, TEST_RdmCheck(*probe, 0));
      probe.Close();
      TEST_SetEnv(nullptr);
      if (HasFailure()) return;
    }
  }
}

// One transaction over two databases shares the task's budget and spill
// file: both commit whole, or, aborted, neither keeps anything.
TEST_F(StorageSpill, TwoDatabasesShareTheBudgetAndCommitOrAbortTogether) {
  WriteShopDictionary(dir_, "SHOP2");
  {
    TestTask init(dir_);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *init));
    ASSERT_EQ(0, RdmOpenDbAdd("SHOP2", *init));
    ASSERT_EQ(0, RdmInitialize(*init, 0));
    ASSERT_EQ(0, RdmInitialize(*init, 1));
  }
  auto count = [&](RdmTask* t, int16_t db) {
    uint32_t n = 0;
    EXPECT_EQ(0, RdmLockRecType(kCustomer, "r", t, db));
    EXPECT_EQ(0, RdmRecordCount(kCustomer, &n, t, db));
    EXPECT_EQ(0, TEST_RdmCheck(t, db));
    return n;
  };
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "aborted");
    TestTask t(dir_);
    Spill(t).set_limit(kLimit);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *t));
    ASSERT_EQ(0, RdmOpenDbAdd("SHOP2", *t));
    ASSERT_EQ(0, RdmTransBegin("two", *t));
    ASSERT_EQ(0, RdmLockRecType(kCustomer, "w", *t, 0));
    ASSERT_EQ(0, RdmLockRecType(kCustomer, "w", *t, 1));
    uint64_t peak = 0;
    for (int32_t id = 0; id < kBig; ++id) {
      for (int16_t db : {0, 1}) {
        Customer c = MakeCustomer(id, NameOf(id, db).c_str(), "c", static_cast<int16_t>(id % 50));
        ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *t, db));
      }
      peak = std::max(peak, Spill(t).resident());
    }
    EXPECT_LE(peak, kLimit + 16 * 4096);
    // Records of both, read back from the spill file.
    for (int32_t id = 0; id < kBig; id += 97)
      for (int16_t db : {0, 1}) {
        ASSERT_EQ(0, RdmKeyFind(kCustId, &id, *t, db));
        Customer c{};
        ASSERT_EQ(0, RdmReadCurrentData(&c, sizeof c, kCustomer, *t, db));
        EXPECT_EQ(NameOf(id, db), std::string(c.name));
      }
    ASSERT_EQ(0, commit ? RdmTransEnd(*t) : RdmTransAbort(*t));
    EXPECT_EQ(0u, Spill(t).resident());
    TestTask other(dir_, "IDBU_2");
    ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *other));
    ASSERT_EQ(0, RdmOpenDbAdd("SHOP2", *other));
    const uint32_t want = commit ? static_cast<uint32_t>(kBig) : 0;
    EXPECT_EQ(want, count(*other, 0));
    EXPECT_EQ(want, count(*other, 1));
  }
}

// A key rebuild whose entries pass what the task may hold puts them into the
// trees a run at a time (the first run builds each tree, the later ones go
// in by inserts): every key walks as it did before its file was lost.
TEST_F(StorageSpill, AKeyRebuildPastTheBudgetGoesInRunByRun) {
  const int32_t count = 3 * kBig;
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i;
  std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
  auto walk = [](TestTask& t, int32_t key) {
    std::vector<uint32_t> addrs;
    int st;
    for (st = RdmKeyFirst(key, *t, 0); st == 0; st = RdmKeyNext(key, *t, 0)) {
      uint32_t a = 0;
      EXPECT_EQ(0, RdmGetCurrentAddr(&a, *t, 0));
      addrs.push_back(a);
    }
    EXPECT_EQ(kRdmNotFound, st);
    return addrs;
  };
  std::vector<uint32_t> byId, byName;
  {
    TestTask t(dir_);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *t));
    ASSERT_EQ(0, RdmInitialize(*t, 0));
    ASSERT_EQ(0, Begin(t));
    for (int32_t id : ids) {
      Customer c = MakeCustomer(id, NameOf(id % 97, 0).c_str(), "c", 1);
      ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *t, 0));
    }
    ASSERT_EQ(0, RdmTransEnd(*t));
    byId = walk(t, kCustId);
    byName = walk(t, kCustName);
  }
  ASSERT_EQ(static_cast<size_t>(count), byName.size());
  ASSERT_EQ(0, ::unlink((dir_ + "Shop/Cust.key").c_str()));
  TestTask t(dir_);
  Spill(t).set_limit(kLimit);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *t));
  ASSERT_EQ(0, RdmRebuildKeys(*t, 0));
  EXPECT_EQ(0, TEST_RdmCheck(*t, 0));
  EXPECT_EQ(byId, walk(t, kCustId));
  EXPECT_EQ(byName, walk(t, kCustName));
}
