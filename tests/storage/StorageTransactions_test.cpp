// Transactions, record-type locks and stamps between tasks of one process
// and of several processes, and recovery after a process is killed in the
// middle of its commits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "support/LockWaiter.h"
#include "tests/storage/StorageFixture.h"

using namespace qeltest;
using namespace qel::storage;

namespace {

class StorageTransactions : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir();
    WriteShopDictionary(dir_);
    TestTask init(dir_);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *init));
    ASSERT_EQ(0, RdmInitialize(*init, 0));
    int32_t zero = 0;
    ASSERT_EQ(0, RdmFillNew(kCounter, &zero, *init, 0));
  }
  std::string dir_;
};

int32_t ReadCounter(RdmTask* t) {
  int32_t v = -1;
  EXPECT_EQ(0, RdmFirstRecord(kCounter, t, 0));
  EXPECT_EQ(0, RdmReadCurrentField(kCounterNext, &v, sizeof v, t, 0));
  return v;
}

// One read-modify-write of the counter under a 'w' lock.
int Increment(RdmTask* t) {
  int st = RdmTransBegin("inc", t);
  if (st == 0) st = RdmLockRecType(kCounter, "w", t, 0);
  int32_t v = 0;
  if (st == 0) st = RdmFirstRecord(kCounter, t, 0);
  if (st == 0) st = RdmReadCurrentField(kCounterNext, &v, sizeof v, t, 0);
  ++v;
  if (st == 0) st = RdmWriteCurrentField(kCounterNext, &v, t, 0);
  if (st == 0) return RdmTransEnd(t);
  RdmTransAbort(t);
  return st;
}

// Runs body in a forked child; returns its exit status.
template <typename Body>
pid_t Fork(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = body();
    ::_exit(code);
  }
  return pid;
}

// The part of a lock table's name that the data folder's identity gives.
std::string FormatInode(const struct stat& st) {
  char text[48];
  std::snprintf(text, sizeof text, "-%llx-%llx-", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return text;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST_F(StorageTransactions, WritesStayPrivateUntilCommitAndAbortUndoesThem) {
  TestTask a(dir_), b(dir_, "IDBU_2");
  ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *a));
  ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *b));
  RdmOrd109(1, *b);
  ASSERT_EQ(0, RdmTransBegin("t", *a));
  ASSERT_EQ(0, RdmLockRecType(kCounter, "w", *a, 0));
  ASSERT_EQ(0, RdmFirstRecord(kCounter, *a, 0));
  int32_t v = 41;
  ASSERT_EQ(0, RdmWriteCurrentField(kCounterNext, &v, *a, 0));
  EXPECT_EQ(41, ReadCounter(*a));  // read-your-writes
  char state = 0;
  ASSERT_EQ(0, RdmRecTypeLockState(kCounter, &state, *a, 0));
  EXPECT_EQ('w', state);
  uint32_t status = 9;
  ASSERT_EQ(0, RdmUserStatus(1, &status, *b));
  EXPECT_EQ(1u, status);
  // The other task waits its time-out for the lock and gets 5.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(kRdmLockTimeout, RdmLockRecType(kCounter, "r", *b, 0));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  ASSERT_EQ(0, RdmTransAbort(*a));
  ASSERT_EQ(0, RdmRecTypeLockState(kCounter, &state, *a, 0));
  EXPECT_EQ('f', state);
  ASSERT_EQ(0, RdmLockRecType(kCounter, "r", *b, 0));
  EXPECT_EQ(0, ReadCounter(*b));
  ASSERT_EQ(0, RdmFreeRecType(kCounter, *b, 0));
  ASSERT_EQ(0, Increment(*a));
  ASSERT_EQ(0, RdmLockRecType(kCounter, "r", *b, 0));
  EXPECT_EQ(1, ReadCounter(*b));
  EXPECT_EQ(kRdmNoTransaction, RdmTransEnd(*b));
  EXPECT_EQ(kRdmBadLockMode, RdmLockRecType(kCounter, "q", *b, 0));
}

TEST_F(StorageTransactions, ReadersShareAndAWriterWaitsForThem) {
  TestTask r1(dir_), r2(dir_), w(dir_);
  for (auto* t : {&r1, &r2, &w}) ASSERT_EQ(0, RdmOpenDb("SHOP", "s", **t));
  ASSERT_EQ(0, RdmLockRecType(kCounter, "r", *r1, 0));
  ASSERT_EQ(0, RdmLockRecType(kCounter, "r", *r2, 0));
  std::atomic<bool> released{false};
  std::thread leaver([&] {
    // The readers go once the writer waits for them.
    released = WaitForALockWaiter(dir_, "SHOP");
    RdmFreeAllLocks(*r1);
    RdmFreeAllLocks(*r2);
  });
  ASSERT_EQ(0, RdmTransBegin("t", *w));
  EXPECT_EQ(0, RdmLockRecType(kCounter, "w", *w, 0));
  EXPECT_TRUE(released);
  RdmTransAbort(*w);
  leaver.join();
}

// A record-type lock takes its files one by one: when a later file is
// refused, the files it got already go back, so a task that wants only
// those gets them at once.
TEST(StorageLockRequests, ARefusedRequestKeepsNoneOfItsFiles) {
  const std::string dir = MakeScratchDir();
  {
    // LEFT in A.dat, RIGHT in B.dat, both keyed in K.key; PLAIN in A.dat
    // without keys.
    DictionaryBuilder b("PAIR");
    int32_t a = b.DataFile("Pair\\A.dat"), bfile = b.DataFile("Pair\\B.dat");
    int32_t keys = b.KeyFile("Pair\\K.key");
    b.Record("LEFT", a).KeyFile(keys).Field("ID", "l", KeyUnique);
    b.Record("RIGHT", bfile).KeyFile(keys).Field("ID", "l", KeyUnique);
    b.Record("PLAIN", a).Field("V", "l");
    ASSERT_EQ(0, b.WriteDbd(dir));
  }
  constexpr int32_t kLeft = 10000, kRight = 10001, kPlain = 10002;
  {
    TestTask init(dir);
    ASSERT_EQ(0, RdmOpenDb("PAIR", "x", *init));
    ASSERT_EQ(0, RdmInitialize(*init, 0));
  }
  TestTask holder(dir), asker(dir, "IDBU_2"), third(dir, "IDBU_3");
  for (auto* t : {&holder, &asker, &third}) ASSERT_EQ(0, RdmOpenDb("PAIR", "s", **t));
  ASSERT_EQ(0, RdmTryLockRecType(kRight, "w", *holder, 0));  // B.dat and K.key
  EXPECT_EQ(kRdmLockTimeout, RdmTryLockRecType(kLeft, "w", *asker, 0));
  char state = '?';
  ASSERT_EQ(0, RdmRecTypeLockState(kLeft, &state, *asker, 0));
  EXPECT_EQ('f', state);
  EXPECT_EQ(0, RdmTryLockRecType(kPlain, "w", *third, 0)) << "A.dat was kept by the refused request";
  RdmFreeAllLocks(*third);
  EXPECT_EQ(kRdmLockTimeout, RdmTryLockRecType(kLeft, "r", *asker, 0));
  EXPECT_EQ(0, RdmTryLockRecType(kPlain, "w", *third, 0)) << "A.dat was kept by the refused request";
}

TEST_F(StorageTransactions, ExclusiveAndSharedOpensExcludeEachOtherAcrossProcesses) {
  TestTask holder(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *holder));
  pid_t child = Fork([&] {
    TestTask t(dir_);
    if (RdmOpenDb("SHOP", "x", *t) != kRdmOpenRefused) return 1;
    if (RdmOpenDb("SHOP", "s", *t) != 0) return 2;
    if (RdmLockRecType(kCounter, "r", *t, 0) != 0) return 3;
    return ReadCounter(*t) == 0 ? 0 : 4;
  });
  EXPECT_EQ(0, Wait(child));
  holder.Close();
  TestTask x(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *x));
  child = Fork([&] {
    TestTask t(dir_);
    return RdmOpenDb("SHOP", "s", *t) == kRdmOpenRefused ? 0 : 1;
  });
  EXPECT_EQ(0, Wait(child));
}

// Two processes with two threads each increment one counter under 'w'
// locks; no increment may be lost.
TEST_F(StorageTransactions, NoLostUpdateUnderContention) {
  const int perThread = static_cast<int>(SizeKnob(50));
  auto worker = [&] {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] {
        TestTask t(dir_, i ? "IDBU_3" : "IDBU_4");
        RdmOrd109(10, *t);
        if (RdmOpenDb("SHOP", "s", *t) != 0) {
          ++failures;
          return;
        }
        for (int n = 0; n < perThread; ++n) {
          int st;
          while ((st = Increment(*t)) == kRdmLockTimeout) {
          }
          if (st != 0) ++failures;
        }
      });
    for (auto& th : threads) th.join();
    return failures.load();
  };
  pid_t child = Fork(worker);
  EXPECT_EQ(0, worker());
  EXPECT_EQ(0, Wait(child));
  TestTask t(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *t));
  ASSERT_EQ(0, RdmLockRecType(kCounter, "r", *t, 0));
  EXPECT_EQ(4 * perThread, ReadCounter(*t));
}

// Each round opens the database, increments once and closes it, so the
// last task to close removes the lock table and the next opener makes it
// anew, over and over: two processes must never meet in two tables, and the
// table's name is gone once both have closed.
TEST_F(StorageTransactions, ProcessesThatOpenAndCloseInALoopLoseNoUpdate) {
  const int rounds = static_cast<int>(SizeKnob(100));
  auto worker = [&] {
    for (int n = 0; n < rounds; ++n) {
      TestTask t(dir_, "IDBU_5");
      RdmOrd109(10, *t);
      if (RdmOpenDb("SHOP", "s", *t) != 0) return 1;
      int st;
      while ((st = Increment(*t)) == kRdmLockTimeout) {
      }
      if (st != 0) return 2;
    }
    return 0;
  };
  pid_t child = Fork(worker);
  EXPECT_EQ(0, worker());
  EXPECT_EQ(0, Wait(child));
  size_t tables = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    struct stat st;
    const std::string name = entry.path().filename().string();
    if (name.rfind("qeldb-lk-", 0) == 0 && ::stat(dir_.c_str(), &st) == 0 &&
        name.find(FormatInode(st)) != std::string::npos)
      ++tables;
  }
  EXPECT_EQ(0u, tables) << "a lock table left after the last close";
  TestTask t(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *t));
  ASSERT_EQ(0, RdmLockRecType(kCounter, "r", *t, 0));
  EXPECT_EQ(2 * rounds, ReadCounter(*t));
}

TEST_F(StorageTransactions, StampsReportChangeAndDeletion) {
  TestTask a(dir_), b(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *a));
  ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *b));
  Customer c = MakeCustomer(7, "n", "c", 1);
  ASSERT_EQ(0, RdmTransBegin("t", *a));
  ASSERT_EQ(0, RdmLockRecType(kCustomer, "w", *a, 0));
  ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *a, 0));
  uint32_t stamp = 0, addr = 0;
  ASSERT_EQ(0, RdmGetStamp(&stamp, *a, 0));
  ASSERT_EQ(0, RdmGetCurrentAddr(&addr, *a, 0));
  ASSERT_EQ(0, RdmTransEnd(*a));
  ASSERT_EQ(0, RdmSetCurrentStamp(stamp, *a, 0));
  EXPECT_EQ(0, RdmTestStamp(*a, 0));
  // Not timestamped: −41.
  ASSERT_EQ(0, RdmFirstRecord(kCounter, *a, 0));
  EXPECT_EQ(kRdmNotTimestamped, RdmTestStamp(*a, 0));
  ASSERT_EQ(0, RdmSetCurrentAddr(&addr, *a, 0));
  ASSERT_EQ(0, RdmTransBegin("t", *b));
  ASSERT_EQ(0, RdmLockRecType(kCustomer, "w", *b, 0));
  ASSERT_EQ(0, RdmSetCurrentAddr(&addr, *b, 0));
  c.age = 2;
  ASSERT_EQ(0, RdmWriteRecord(&c, *b, 0));
  ASSERT_EQ(0, RdmTransEnd(*b));
  ASSERT_EQ(0, RdmLockRecType(kCustomer, "r", *a, 0));
  EXPECT_EQ(kRdmChanged, RdmTestStamp(*a, 0));
  ASSERT_EQ(0, RdmFreeAllLocks(*a));
  ASSERT_EQ(0, RdmTransBegin("t", *b));
  ASSERT_EQ(0, RdmLockRecType(kCustomer, "w", *b, 0));
  ASSERT_EQ(0, RdmDeleteRecord(*b, 0));
  ASSERT_EQ(0, RdmTransEnd(*b));
  ASSERT_EQ(0, RdmLockRecType(kCustomer, "r", *a, 0));
  EXPECT_EQ(kRdmDeleted, RdmTestStamp(*a, 0));
}

// A child commits transactions in a loop (each inserts a batch of notes
// tagged with the transaction number and sets the counter to it) and is
// killed at a random moment. The parent's open recovers: the counter names
// the last whole transaction, exactly its batches are there, and the keys
// agree with the data.
TEST_F(StorageTransactions, KilledWriterLeavesWholeTransactionsOnly) {
  const int runs = static_cast<int>(SizeKnob(6));
  const int batch = 5;
  std::mt19937 rng(11);
  for (int run = 0; run < runs; ++run) {
    pid_t child = Fork([&] {
      TestTask t(dir_);
      if (RdmOpenDb("SHOP", "s", *t) != 0) return 1;
      for (;;) {
        if (RdmTransBegin("t", *t) != 0 || RdmLockRecType(kCounter, "w", *t, 0) != 0 ||
            RdmLockRecType(kNote, "w", *t, 0) != 0)
          return 2;
        int32_t v = 0;
        RdmFirstRecord(kCounter, *t, 0);
        RdmReadCurrentField(kCounterNext, &v, sizeof v, *t, 0);
        ++v;
        for (int i = 0; i < batch; ++i) {
          uint8_t note[44] = {};
          std::memcpy(note, &v, 4);
          if (RdmFillNew(kNote, note, *t, 0) != 0) return 3;
        }
        RdmFirstRecord(kCounter, *t, 0);
        if (RdmWriteCurrentField(kCounterNext, &v, *t, 0) != 0 || RdmTransEnd(*t) != 0) return 4;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 150));
    ::kill(child, SIGKILL);
    ASSERT_EQ(128 + SIGKILL, Wait(child));
    TestTask t(dir_);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *t));
    ASSERT_EQ(0, RdmLockRecType(kCounter, "r", *t, 0));
    ASSERT_EQ(0, RdmLockRecType(kNote, "r", *t, 0));
    int32_t last = ReadCounter(*t);
    std::vector<int> perTx(static_cast<size_t>(last) + 1, 0);
    for (int st = RdmFirstRecord(kNote, *t, 0); st == 0; st = RdmNextRecord(*t, 0)) {
      int32_t tx = 0;
      ASSERT_EQ(0, RdmReadCurrentField(kNoteCid, &tx, sizeof tx, *t, 0));
      ASSERT_TRUE(tx >= 1 && tx <= last) << "note of an uncommitted transaction " << tx << " > " << last;
      ++perTx[static_cast<size_t>(tx)];
    }
    for (int tx = 1; tx <= last; ++tx)
      ASSERT_EQ(batch, perTx[static_cast<size_t>(tx)]) << "transaction " << tx;
    ASSERT_EQ(0, TEST_RdmCheck(*t, 0));
  }
}

// A read without a lock in shared mode takes a read lock for the call: it
// waits for a writer instead of seeing its commit half-applied, and it sees
// what another process committed since this process last looked.
TEST_F(StorageTransactions, UnlockedReadsWaitForWritersAndSeeOtherProcessesCommits) {
  TestTask a(dir_), b(dir_, "IDBU_2");
  ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *a));
  ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *b));
  RdmOrd109(1, *b);
  EXPECT_EQ(0, ReadCounter(*b));
  ASSERT_EQ(0, RdmTransBegin("t", *a));
  ASSERT_EQ(0, RdmLockRecType(kCounter, "w", *a, 0));
  ASSERT_EQ(0, RdmFirstRecord(kCounter, *a, 0));
  int32_t v = 5;
  ASSERT_EQ(0, RdmWriteCurrentField(kCounterNext, &v, *a, 0));
  EXPECT_EQ(kRdmLockTimeout, RdmFirstRecord(kCounter, *b, 0));
  ASSERT_EQ(0, RdmTransEnd(*a));
  EXPECT_EQ(5, ReadCounter(*b));
  pid_t child = Fork([&] {
    TestTask t(dir_);
    if (RdmOpenDb("SHOP", "s", *t) != 0) return 1;
    return Increment(*t);
  });
  ASSERT_EQ(0, Wait(child));
  EXPECT_EQ(6, ReadCounter(*b));
  char state = 0;
  ASSERT_EQ(0, RdmRecTypeLockState(kCounter, &state, *b, 0));
  EXPECT_EQ('f', state);
}
