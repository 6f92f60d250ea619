// The lock table in shared memory: modes between tasks, locks of a process
// that died (also while it held the table's mutex), and reads under locks
// taken and freed without a conflict that touch no file.
#include "storage/LockTable.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <thread>

#include "storage/RdmStatus.h"
#include "storage/StorageEnv.h"
#include "tests/storage/CountingEnv.h"
#include "tests/storage/StorageFixture.h"

using namespace qeltest;
using namespace qel::storage;

namespace {

class LockTableTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeScratchDir(); }
  std::unique_ptr<LockTable> Enter(bool alone = false) {
    std::unique_ptr<LockTable> t;
    EXPECT_EQ(kRdmOk, LockTable::Open(dir_, "SHOP", alone, &t));
    return t;
  }
  // Runs body in a child process, with a task entry of its own, which then
  // dies by SIGKILL; waits for it.
  template <typename Body>
  void DieAfter(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto t = Enter();
      body(t.get());
      ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
  }
  std::string dir_;
};

TEST_F(LockTableTest, ModesBetweenTasks) {
  auto a = Enter(true), b = Enter(), c = Enter();
  LockTable::Grant g;
  struct Step {
    LockTable* task;
    uint32_t file;
    LockTable::Mode mode;
    int expected;
  };
  const Step steps[] = {
      {a.get(), 0, LockTable::kShared, kRdmOk},
      {c.get(), 0, LockTable::kExclusive, kRdmLockTimeout},  // a writer waits for a single reader
      {c.get(), 0, LockTable::kShared, kRdmOk},              // readers share
      {a.get(), 0, LockTable::kExclusive, kRdmLockTimeout},  // an upgrade waits for one other reader
      {c.get(), 0, LockTable::kFree, kRdmOk},
      {b.get(), 0, LockTable::kShared, kRdmOk},
      {c.get(), 0, LockTable::kExclusive, kRdmLockTimeout},  // a writer waits for them
      {a.get(), 0, LockTable::kExclusive, kRdmLockTimeout},  // so does an upgrade
      {b.get(), 0, LockTable::kFree, kRdmOk},
      {a.get(), 0, LockTable::kExclusive, kRdmOk},        // the last reader upgrades
      {b.get(), 0, LockTable::kShared, kRdmLockTimeout},  // readers wait for a writer
      {b.get(), 1, LockTable::kExclusive, kRdmOk},        // files are apart
      {a.get(), 0, LockTable::kShared, kRdmOk},           // a downgrade
      {b.get(), 0, LockTable::kShared, kRdmOk},
      {a.get(), 0, LockTable::kFree, kRdmOk},
      {b.get(), 0, LockTable::kFree, kRdmOk},
      {c.get(), 0, LockTable::kExclusive, kRdmOk},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    EXPECT_EQ(s.expected, s.task->Lock(s.file, s.mode, 0, &g)) << "step " << i;
  }
  // A task that leaves frees its locks.
  c.reset();
  EXPECT_EQ(kRdmOk, a->Lock(0, LockTable::kExclusive, 0, &g));
}

// The prefix that keeps the mutexes of test processes apart does not part
// the tasks of one database.
TEST_F(LockTableTest, TasksWithOtherIpcPrefixesShareTheTable) {
  const char* old = std::getenv("QELDB_IPC_PREFIX");
  const std::string saved = old ? old : "";
  ::setenv("QELDB_IPC_PREFIX", "one-", 1);
  auto a = Enter(true);
  ::setenv("QELDB_IPC_PREFIX", "two-", 1);
  auto b = Enter();
  if (old)
    ::setenv("QELDB_IPC_PREFIX", saved.c_str(), 1);
  else
    ::unsetenv("QELDB_IPC_PREFIX");
  LockTable::Grant g;
  ASSERT_EQ(kRdmOk, a->Lock(0, LockTable::kExclusive, 0, &g));
  EXPECT_EQ(kRdmLockTimeout, b->Lock(0, LockTable::kShared, 0, &g));
}

TEST_F(LockTableTest, TheCounterIsKnownFromTheLastCommitOn) {
  auto a = Enter(true), b = Enter();
  LockTable::Grant g;
  ASSERT_EQ(kRdmOk, a->Lock(2, LockTable::kExclusive, 0, &g));
  EXPECT_FALSE(g.known) << "nobody has read the file since the first open";
  a->SetCounter(2, 41);
  a->ForgetCounter(2);  // a commit starts
  ASSERT_EQ(kRdmOk, a->Lock(2, LockTable::kFree, 0, &g));
  ASSERT_EQ(kRdmOk, b->Lock(2, LockTable::kShared, 0, &g));
  EXPECT_FALSE(g.known) << "a commit that stopped half-way";
  b->SetCounter(2, 42);
  ASSERT_EQ(kRdmOk, b->Lock(2, LockTable::kFree, 0, &g));
  ASSERT_EQ(kRdmOk, a->Lock(2, LockTable::kShared, 0, &g));
  EXPECT_TRUE(g.known);
  EXPECT_EQ(42u, g.counter);
  // The first opener forgets everything: the files may have changed since.
  a.reset();
  b.reset();
  auto c = Enter(true);
  ASSERT_EQ(kRdmOk, c->Lock(2, LockTable::kShared, 0, &g));
  EXPECT_FALSE(g.known);
}

// A process killed while it holds locks, or while it holds the table's mutex
// itself: the next task in its way gets the locks, and a file it wrote is
// read again (it may have been left mid-commit).
TEST_F(LockTableTest, TheLocksOfADeadProcessAreTakenBack) {
  auto keeper = Enter(true);
  LockTable::Grant g;
  ASSERT_EQ(kRdmOk, keeper->Lock(1, LockTable::kExclusive, 0, &g));
  keeper->SetCounter(1, 7);
  keeper->SetCounter(3, 9);
  ASSERT_EQ(kRdmOk, keeper->Lock(1, LockTable::kFree, 0, &g));
  DieAfter([](LockTable* t) {
    LockTable::Grant x;
    if (t->Lock(1, LockTable::kExclusive, 0, &x) != kRdmOk || t->Lock(3, LockTable::kShared, 0, &x) != kRdmOk)
      ::_exit(1);
  });
  ASSERT_EQ(kRdmOk, keeper->Lock(1, LockTable::kShared, 0, &g));
  EXPECT_FALSE(g.known) << "the dead writer's file";
  ASSERT_EQ(kRdmOk, keeper->Lock(3, LockTable::kExclusive, 0, &g));
  EXPECT_TRUE(g.known) << "a file the dead task only read";
  EXPECT_EQ(9u, g.counter);
  ASSERT_EQ(kRdmOk, keeper->Lock(3, LockTable::kFree, 0, &g));

  const uint64_t before = keeper->abandoned_count();
  DieAfter([](LockTable* t) {
    LockTable::Grant x;
    if (t->Lock(3, LockTable::kShared, 0, &x) != kRdmOk) ::_exit(1);
    t->TEST_HoldMutex();
  });
  ASSERT_EQ(kRdmOk, keeper->Lock(3, LockTable::kExclusive, 1000, &g));
  EXPECT_EQ(before + 1, keeper->abandoned_count());
  EXPECT_TRUE(g.known);
}

// A waiter sleeps until the lock is let go and then gets it before any
// task that asks later, even one that only tries while the lock is free.
TEST_F(LockTableTest, WaitersAreServedInTheOrderTheyCame) {
  auto holder = Enter(true), first = Enter(), late = Enter();
  LockTable::Grant g;
  ASSERT_EQ(kRdmOk, holder->Lock(0, LockTable::kExclusive, 0, &g));
  std::atomic<int> firstResult{-1};
  std::thread waiter([&] {
    LockTable::Grant x;
    firstResult = first->Lock(0, LockTable::kExclusive, 60000, &x);
  });
  while (holder->TEST_Waiters() == 0) std::this_thread::yield();
  ASSERT_EQ(kRdmOk, holder->Lock(0, LockTable::kFree, 0, &g));
  // Free now, or already the first waiter's: either way not the late one's.
  EXPECT_EQ(kRdmLockTimeout, late->Lock(0, LockTable::kShared, 0, &g));
  waiter.join();
  EXPECT_EQ(kRdmOk, firstResult.load());
  EXPECT_EQ(0u, holder->TEST_Waiters());
  EXPECT_EQ(kRdmLockTimeout, late->Lock(0, LockTable::kShared, 0, &g));
  // A waiter that gives up leaves the line.
  EXPECT_EQ(kRdmLockTimeout, late->Lock(0, LockTable::kShared, 20, &g));
  EXPECT_EQ(0u, holder->TEST_Waiters());
  ASSERT_EQ(kRdmOk, first->Lock(0, LockTable::kFree, 0, &g));
  EXPECT_EQ(kRdmOk, late->Lock(0, LockTable::kShared, 0, &g));
}

// A task that retries tries from outside keeps its place between them.
TEST_F(LockTableTest, RetriedTriesKeepTheirPlaceInLine) {
  auto holder = Enter(true), first = Enter(), late = Enter();
  LockTable::Grant g;
  ASSERT_EQ(kRdmOk, holder->Lock(0, LockTable::kExclusive, 0, &g));
  first->KeepPlace(true);
  EXPECT_EQ(kRdmLockTimeout, first->Lock(0, LockTable::kShared, 0, &g));
  EXPECT_EQ(kRdmLockTimeout, late->Lock(0, LockTable::kExclusive, 0, &g));
  ASSERT_EQ(kRdmOk, holder->Lock(0, LockTable::kFree, 0, &g));
  EXPECT_EQ(kRdmLockTimeout, late->Lock(0, LockTable::kExclusive, 0, &g)) << "the lock is the first's";
  EXPECT_EQ(kRdmOk, first->Lock(0, LockTable::kShared, 0, &g));
  first->KeepPlace(false);
  ASSERT_EQ(kRdmOk, first->Lock(0, LockTable::kFree, 0, &g));
  // Given up, the place goes.
  ASSERT_EQ(kRdmOk, holder->Lock(0, LockTable::kExclusive, 0, &g));
  first->KeepPlace(true);
  EXPECT_EQ(kRdmLockTimeout, first->Lock(0, LockTable::kShared, 0, &g));
  first->KeepPlace(false);
  ASSERT_EQ(kRdmOk, holder->Lock(0, LockTable::kFree, 0, &g));
  EXPECT_EQ(kRdmOk, late->Lock(0, LockTable::kExclusive, 0, &g));
  EXPECT_EQ(0u, holder->TEST_Waiters());
}

// A key lookup in shared mode takes and frees read locks on two files; with
// no writer about, neither the locks nor the check of the cached pages reach
// a file.
TEST_F(LockTableTest, LookupsWithoutAConflictTouchNoFile) {
  WriteShopDictionary(dir_);
  CountingEnv env;
  TEST_SetEnv(&env);
  {
    TestTask w(dir_, "IDBU_1"), r(dir_, "IDBU_2");
    ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *w));
    ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *r));
    ASSERT_EQ(0, RdmTransBegin("fill", *w));
    ASSERT_EQ(0, RdmLockRecType(kCustomer, "w", *w, 0));
    for (int32_t id = 0; id < 50; ++id) {
      Customer c = MakeCustomer(id, "n", "c", 1);
      ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *w, 0));
    }
    ASSERT_EQ(0, RdmTransEnd(*w));
    int32_t id = 7;
    ASSERT_EQ(0, RdmKeyFind(kCustId, &id, *r, 0));  // the first reads the pages
    const int before = env.calls.load();
    for (id = 0; id < 50; ++id) ASSERT_EQ(0, RdmKeyFind(kCustId, &id, *r, 0));
    EXPECT_EQ(before, env.calls.load());
    // A commit of another task is seen at once.
    ASSERT_EQ(0, RdmTransBegin("one more", *w));
    ASSERT_EQ(0, RdmLockRecType(kCustomer, "w", *w, 0));
    Customer c = MakeCustomer(50, "n", "c", 1);
    ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *w, 0));
    ASSERT_EQ(0, RdmTransEnd(*w));
    id = 50;
    EXPECT_EQ(0, RdmKeyFind(kCustId, &id, *r, 0));
  }
  TEST_SetEnv(nullptr);
}

}  // namespace
