// Crash safety: a power loss at every step of a run of transactions (an
// in-memory file system that forgets what was not synced), an I/O fault at
// every step of a commit, and a writer process killed at every step of its
// commit while another process keeps the database open, and processes
// killed at random while they hold locks. Each transaction spans two
// databases, which must stay in step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "storage/Journal.h"
#include "storage/LockTable.h"
#include "storage/StorageEnv.h"
#include "tests/storage/CountingEnv.h"
#include "tests/storage/CrashEnv.h"
#include "tests/storage/KillEnv.h"
#include "tests/storage/StorageFixture.h"

using namespace qeltest;
using namespace qel::storage;

namespace {

// Transaction t inserts NewId(t, 0..2), renames customer (t × 37) % 300 and
// deletes customer 300 + t, so the preload grows with the runs' size.
int Preload() {
  static const int preload = 300 + static_cast<int>(SizeKnob(100));
  return preload;
}
int32_t NewId(int t, int i) { return -(10 * t + i) - 1; }

// What both databases hold: SHOP's customers (id → name) and counter, and
// SHOP2's counter (database 1), which every transaction sets alike.
struct ShopState {
  int32_t counter = -1, counter2 = -1;
  std::map<int32_t, std::string> customers;
  bool operator==(const ShopState&) const = default;
};

ShopState Expected(int tx) {
  ShopState s;
  s.counter = s.counter2 = tx;
  for (int32_t id = 0; id < Preload(); ++id) s.customers[id] = "p" + std::to_string(id);
  for (int t = 1; t <= tx; ++t) {
    for (int i = 0; i < 3; ++i) s.customers[NewId(t, i)] = "t" + std::to_string(t) + "-" + std::to_string(i);
    s.customers[(t * 37) % 300] = "u" + std::to_string(t);
    s.customers.erase(300 + t);
  }
  return s;
}

int Lock(RdmTask* t, int32_t rt, const char* mode, int16_t db) { return RdmLockRecType(rt, mode, t, db); }

int SetCounter(RdmTask* t, int16_t db, int32_t v) {
  int st = RdmFirstRecord(kCounter, t, db);
  return st ? st : RdmWriteCurrentField(kCounterNext, &v, t, db);
}

// Transaction tx of the run, on SHOP (db 0) and SHOP2 (db 1). beforeEnd runs
// just before the commit. The first failing status, else the commit's.
template <typename Hook>
int RunTransaction(RdmTask* t, int tx, Hook beforeEnd) {
  int st = RdmTransBegin("tx", t);
  for (int16_t db : {0, 1})
    if (!st) st = Lock(t, kCounter, "w", db);
  if (!st) st = Lock(t, kCustomer, "w", 0);
  for (int i = 0; !st && i < 3; ++i) {
    Customer c =
        MakeCustomer(NewId(tx, i), ("t" + std::to_string(tx) + "-" + std::to_string(i)).c_str(), "x", 1);
    st = RdmFillNew(kCustomer, &c, t, 0);
  }
  int32_t id = (tx * 37) % 300;
  Customer c{};
  if (!st) st = RdmKeyFind(kCustId, &id, t, 0);
  if (!st) st = RdmReadCurrentData(&c, sizeof c, kCustomer, t, 0);
  if (!st) {
    std::memset(c.name, 0, sizeof c.name);
    std::snprintf(c.name, sizeof c.name, "u%d", tx);
    st = RdmWriteRecord(&c, t, 0);
  }
  id = 300 + tx;
  if (!st) st = RdmKeyFind(kCustId, &id, t, 0);
  if (!st) st = RdmDeleteRecord(t, 0);
  for (int16_t db : {0, 1})
    if (!st) st = SetCounter(t, db, tx);
  if (st) {
    RdmTransAbort(t);
    return st;
  }
  beforeEnd();
  return RdmTransEnd(t);
}
int RunTransaction(RdmTask* t, int tx) {
  return RunTransaction(t, tx, [] {});
}

// Reads both databases under read locks; counter −1 when a read failed.
ShopState ReadState(RdmTask* t) {
  ShopState s;
  bool shared = true;
  char state;
  if (RdmRecTypeLockState(kCounter, &state, t, 0) == 0 && state == 'w') shared = false;
  if (shared && (Lock(t, kCustomer, "r", 0) || Lock(t, kCounter, "r", 0) || Lock(t, kCounter, "r", 1)))
    return s;
  int32_t v = -1, v2 = -1;
  bool ok = RdmFirstRecord(kCounter, t, 0) == 0 && RdmReadCurrentField(kCounterNext, &v, 4, t, 0) == 0 &&
            RdmFirstRecord(kCounter, t, 1) == 0 && RdmReadCurrentField(kCounterNext, &v2, 4, t, 1) == 0;
  int st;
  for (st = RdmFirstRecord(kCustomer, t, 0); ok && st == 0; st = RdmNextRecord(t, 0)) {
    Customer c{};
    ok = RdmReadCurrentData(&c, sizeof c, kCustomer, t, 0) == 0;
    s.customers[c.id] = std::string(c.name, strnlen(c.name, sizeof c.name));
  }
  if (shared) RdmFreeAllLocks(t);
  if (ok && st == kRdmNotFound) {
    s.counter = v;
    s.counter2 = v2;
  }
  return s;
}

// Both databases initialised, the customers and counters loaded.
void Populate(const std::string& dir) {
  TestTask t(dir);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *t));
  ASSERT_EQ(0, RdmOpenDbAdd("SHOP2", *t));
  int32_t zero = 0;
  for (int16_t db : {0, 1}) {
    ASSERT_EQ(0, RdmInitialize(*t, db));
    ASSERT_EQ(0, RdmFillNew(kCounter, &zero, *t, db));
  }
  for (int32_t id = 0; id < Preload(); ++id) {
    Customer c = MakeCustomer(id, ("p" + std::to_string(id)).c_str(), "c", static_cast<int16_t>(id % 50));
    ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *t, 0));
  }
}

void OpenBoth(TestTask& t) {
  ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *t));
  ASSERT_EQ(0, RdmOpenDbAdd("SHOP2", *t));
}

void ExpectSound(TestTask& t) {
  EXPECT_EQ(0, TEST_RdmCheck(*t, 0));
  EXPECT_EQ(0, TEST_RdmCheck(*t, 1));
}

class CrashRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir();
    WriteShopDictionary(dir_);
    WriteShopDictionary(dir_, "SHOP2");
  }
  void TearDown() override { TEST_SetEnv(nullptr); }
  // A CrashEnv holding the populated databases, for every run to start from.
  void PopulateInMemory() {
    TEST_SetEnv(&populated_);
    Populate(dir_);
    TEST_SetEnv(nullptr);
  }
  void StartRun(CrashEnv* env) {
    env->CopyFilesFrom(populated_);
    TEST_SetEnv(env);
  }
  std::string dir_;
  CrashEnv populated_;
};

}  // namespace

// A power loss after the n-th write or sync, for every n until the run of
// transactions finishes: after the restart every transaction that reported
// success is there, the one in flight is whole or absent, and no later one
// left a trace, in both databases alike.
TEST_F(CrashRecovery, PowerLossAtEveryStepKeepsExactlyTheCommittedTransactions) {
  const int txs = static_cast<int>(SizeKnob(3));
  PopulateInMemory();
  for (uint64_t n = 1;; ++n) {
    CrashEnv env;
    StartRun(&env);
    int committed = 0;
    bool inFlight = false;
    {
      TestTask t(dir_);
      OpenBoth(t);
      env.CrashAfter(n);
      for (int tx = 1; tx <= txs; ++tx) {
        int st = RunTransaction(*t, tx);
        if (st != 0) {
          inFlight = true;
          break;
        }
        committed = tx;
      }
    }
    const bool fired = env.fired();
    env.Restart(static_cast<uint32_t>(n));
    TestTask t(dir_);
    OpenBoth(t);
    ShopState s = ReadState(*t);
    EXPECT_TRUE(s == Expected(committed) || (inFlight && s == Expected(committed + 1)))
        << "crash after change " << n << ": counter " << s.counter << "/" << s.counter2 << ", committed "
        << committed;
    ExpectSound(t);
    if (HasFailure()) ADD_FAILURE() << "crash after change " << n;
    t.Close();
    TEST_SetEnv(nullptr);
    if (HasFailure() || !fired) {
      EXPECT_EQ(txs, committed);
      break;
    }
  }
}

// A write or sync that fails (once) at every step of a commit and of the
// close after it: the commit succeeds or reports an I/O error; after an
// error the database refuses every later write until it is reopened; another
// task that locks the files meanwhile sees the database whole, before or
// after the transaction, and so does a reopen.
TEST_F(CrashRecovery, IoFaultAtEveryStepEndsCleanlyAndTheDatabaseStaysSound) {
  PopulateInMemory();
  for (uint64_t n = 1;; ++n) {
    CrashEnv env;
    StartRun(&env);
    ShopState seen;
    {
      TestTask a(dir_), b(dir_, "IDBU_2");
      OpenBoth(a);
      OpenBoth(b);
      env.FailAt(n);
      int st = RunTransaction(*a, 1);
      EXPECT_TRUE(st == 0 || st == kRdmIoError) << "fault at change " << n << ": status " << st;
      EXPECT_TRUE(env.fired() || st == 0) << "status " << st << " without a fault";
      if (st != 0) {
        EXPECT_EQ(0, RdmTransBegin("again", *a));
        int again = Lock(*a, kCustomer, "w", 0);
        Customer c = MakeCustomer(5000, "late", "x", 1);
        if (again == 0) again = RdmFillNew(kCustomer, &c, *a, 0);
        EXPECT_EQ(kRdmIoError, again) << "fault at change " << n;
        RdmTransAbort(*a);
      }
      seen = ReadState(*b);
      EXPECT_TRUE(seen == Expected(0) || seen == Expected(1))
          << "fault at change " << n << ": counter " << seen.counter << "/" << seen.counter2;
      EXPECT_TRUE(st != 0 || seen == Expected(1)) << "a commit that succeeded is not seen";
      ExpectSound(b);
      a.Close();  // the close's checkpoint may meet the fault too
    }
    const bool fired = env.fired();
    TestTask c(dir_);
    OpenBoth(c);
    EXPECT_EQ(seen, ReadState(*c)) << "fault at change " << n;
    ExpectSound(c);
    c.Close();
    TEST_SetEnv(nullptr);
    if (HasFailure() || !fired) break;
  }
}

// A power loss at every step of a recovery, and again after the restart:
// each recovery ends at the committed transaction, because a file's synced
// counter rises only after the bytes replayed beneath it are durable.
TEST_F(CrashRecovery, PowerLossAtEveryStepOfARecoveryKeepsTheCommit) {
  PopulateInMemory();
  // Transaction 1 committed, its pages written but never synced.
  CrashEnv committed;
  StartRun(&committed);
  {
    TestTask t(dir_);
    OpenBoth(t);
    ASSERT_EQ(0, RunTransaction(*t, 1));
    committed.CrashAfter(1);
  }
  committed.Restart(1);
  TEST_SetEnv(nullptr);
  for (uint64_t n = 1;; ++n) {
    bool fired = false;
    // The bytes left unsynced by the stopped recovery survive in a new mix
    // with each seed.
    for (uint32_t seed = 1; seed <= 3 && !HasFailure(); ++seed) {
      CrashEnv env;
      env.CopyFilesFrom(committed);
      TEST_SetEnv(&env);
      {
        TestTask t(dir_);
        env.CrashAfter(n);
        RdmOpenDb("SHOP", "s", *t);
        RdmOpenDbAdd("SHOP2", *t);
      }
      fired = env.fired();
      env.Restart(static_cast<uint32_t>(n * 7 + seed));
      TestTask t(dir_);
      OpenBoth(t);
      ShopState s = ReadState(*t);
      EXPECT_TRUE(s == Expected(1)) << "recovery stopped after change " << n << " (seed " << seed
                                    << "): counter " << s.counter << "/" << s.counter2;
      ExpectSound(t);
      t.Close();
      TEST_SetEnv(nullptr);
    }
    if (HasFailure() || !fired) break;
  }
}

// A checkpoint's sync that fails at any step leaves no lock behind: another
// task gets a write lock at once.
TEST_F(CrashRecovery, AFailedCheckpointLetsGoOfItsReadLocks) {
  PopulateInMemory();
  for (uint64_t n = 1;; ++n) {
    CrashEnv env;
    StartRun(&env);
    bool fired = false;
    {
      TestTask a(dir_), b(dir_, "IDBU_2");
      OpenBoth(a);
      OpenBoth(b);
      ASSERT_EQ(0, RunTransaction(*a, 1));
      env.FailAt(n);
      int st = RdmOrd134(*a);
      fired = env.fired();
      EXPECT_TRUE(st == 0 || st == kRdmIoError) << "fault at change " << n << ": status " << st;
      for (int16_t db : {0, 1})
        EXPECT_EQ(0, RdmTryLockRecType(kCounter, "w", *b, db)) << "fault at change " << n << ", db " << db;
      EXPECT_EQ(0, RdmTryLockRecType(kCustomer, "w", *b, 0)) << "fault at change " << n;
      RdmFreeAllLocks(*b);
    }
    TEST_SetEnv(nullptr);
    if (HasFailure() || !fired) break;
  }
}

// Only the first task to open a database recovers it: a second open beside
// a task that has committed (its journal alive, its files not yet synced)
// replays nothing, so the files' synced counters stay where they were.
TEST_F(CrashRecovery, ASecondOpenBesideARunningTaskRecoversNothing) {
  Populate(dir_);
  TestTask a(dir_);
  OpenBoth(a);
  ASSERT_EQ(0, RunTransaction(*a, 1));
  auto files = [&] {
    std::map<std::string, std::string> bytes;
    for (const char* name : {"Shop/Cust.dat", "Shop/Cust.key", "Shop/Counter.dat", "SHOP2/Counter.dat"}) {
      std::ifstream in(dir_ + name, std::ios::binary);
      bytes[name].assign(std::istreambuf_iterator<char>(in), {});
    }
    return bytes;
  };
  const auto before = files();
  for (const auto& [name, bytes] : before) ASSERT_FALSE(bytes.empty()) << name;
  TestTask b(dir_, "IDBU_2");
  OpenBoth(b);
  EXPECT_TRUE(before == files()) << "the second open wrote to the files";
  ASSERT_EQ(0, Lock(*b, kCounter, "r", 0));
  int32_t v = -1;
  ASSERT_EQ(0, RdmFirstRecord(kCounter, *b, 0));
  ASSERT_EQ(0, RdmReadCurrentField(kCounterNext, &v, 4, *b, 0));
  EXPECT_EQ(1, v);
}

// ---------------------------------------------------------------- processes

namespace {

constexpr const char* kHelperVar = "QEL_STORAGE_CRASH_HELPER";

// Runs this test binary again as the helper below: it commits transaction
// tx and is killed just before the n-th write or sync of its commit (n 0:
// never). Returns the helper's wait status.
int RunHelper(const std::string& dir, int tx, uint64_t n) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string job = dir + "|" + std::to_string(tx) + "|" + std::to_string(n);
    ::setenv(kHelperVar, job.c_str(), 1);
    ::execl("/proc/self/exe", "helper", "--gtest_filter=CrashRecoveryHelper.CommitAndDie", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace

// Transaction 0 of the helper: SHOP's first customer and counter, in files
// that do not exist yet.
template <typename Hook>
int CreateFirstRecords(RdmTask* t, Hook beforeEnd) {
  int st = RdmTransBegin("first", t);
  if (!st) st = Lock(t, kCustomer, "w", 0);
  if (!st) st = Lock(t, kCounter, "w", 0);
  Customer c = MakeCustomer(1, "first", "x", 1);
  int32_t one = 1;
  if (!st) st = RdmFillNew(kCustomer, &c, t, 0);
  if (!st) st = RdmFillNew(kCounter, &one, t, 0);
  if (st) {
    RdmTransAbort(t);
    return st;
  }
  beforeEnd();
  return RdmTransEnd(t);
}

// Not a test of its own: the body of the helper process above. Exits with the
// number of writes and syncs its commit made.
TEST(CrashRecoveryHelper, CommitAndDie) {
  const char* job = std::getenv(kHelperVar);
  if (!job) GTEST_SKIP() << "runs only as the helper of WriterKilledAtEveryStepOfItsCommit";
  std::string s = job;
  size_t a = s.find('|'), b = s.find('|', a + 1);
  std::string dir = s.substr(0, a);
  int tx = std::atoi(s.substr(a + 1, b - a - 1).c_str());
  uint64_t n = std::strtoull(s.substr(b + 1).c_str(), nullptr, 10);
  KillEnv env;
  TEST_SetEnv(&env);
  uint64_t before = 0;
  int st;
  {
    TestTask t(dir, "IDBU_9");
    OpenBoth(t);
    auto arm = [&] {
      before = env.Count();
      env.Arm(n);
    };
    st = tx > 0 ? RunTransaction(*t, tx, arm) : CreateFirstRecords(*t, arm);
    if (st == 0) st = static_cast<int>(env.Count() - before);
  }
  ::_exit(st > 0 && st < 200 ? st : 255);
}

// A writer process killed at every step of its commit, while this process
// keeps both databases open: the next lock repairs the files from the dead
// writer's journal, the transaction is whole or absent in both databases,
// and the full check passes; then the same after a reopen.
TEST_F(CrashRecovery, WriterKilledAtEveryStepOfItsCommit) {
  Populate(dir_);
  TestTask keeper(dir_, "IDBU_1");
  OpenBoth(keeper);
  int status = RunHelper(dir_, 1, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 200) << status;
  const uint64_t steps = WEXITSTATUS(status);
  ASSERT_EQ(Expected(1), ReadState(*keeper));
  int tx = 1;
  const size_t rounds = SizeKnob(1);
  for (size_t round = 0; round < rounds; ++round)
    for (uint64_t n = 1; n <= steps; ++n) {
      status = RunHelper(dir_, tx + 1, n);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << n << ": " << status;
      ShopState s = ReadState(*keeper);
      if (s == Expected(tx + 1)) ++tx;
      ASSERT_EQ(Expected(tx), s) << "killed at step " << n << " of " << steps;
      ExpectSound(keeper);
      // The dead writers' journals go while the keeper keeps the databases
      // open; left are the last writer's, killed after its commit, and those
      // whose removal a writer was killed in, which the next removal takes.
      ASSERT_LE(Journal::Find(dir_ + "TRLOG/").size(), 3u) << "killed at step " << n << " of " << steps;
    }
  // A writer that lives to close its databases leaves no dead journal behind.
  status = RunHelper(dir_, tx + 1, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 200) << status;
  ++tx;
  EXPECT_EQ(Expected(tx), ReadState(*keeper));
  EXPECT_EQ(0u, Journal::Find(dir_ + "TRLOG/").size());
  keeper.Close();
  TestTask t(dir_);
  OpenBoth(t);
  EXPECT_EQ(Expected(tx), ReadState(*t));
  ExpectSound(t);
}

// A journal record carries the bytes a commit changed, not its pages: a
// rename of one customer among hundreds journals less than one page.
TEST_F(CrashRecovery, AJournalRecordCarriesOnlyTheChangedBytes) {
  Populate(dir_);
  TestTask t(dir_);
  OpenBoth(t);
  ASSERT_EQ(0, RdmTransBegin("rename", *t));
  ASSERT_EQ(0, Lock(*t, kCustomer, "w", 0));
  int32_t id = 123;
  Customer c{};
  ASSERT_EQ(0, RdmKeyFind(kCustId, &id, *t, 0));
  ASSERT_EQ(0, RdmReadCurrentData(&c, sizeof c, kCustomer, *t, 0));
  std::snprintf(c.name, sizeof c.name, "renamed");
  ASSERT_EQ(0, RdmWriteRecord(&c, *t, 0));
  ASSERT_EQ(0, RdmTransEnd(*t));
  std::vector<std::string> journals = Journal::Find(dir_ + "TRLOG/");
  ASSERT_EQ(1u, journals.size());
  std::vector<JournalTransaction> txs;
  bool alive = false;
  ASSERT_TRUE(Journal::Read(journals[0], &txs, &alive));
  ASSERT_EQ(1u, txs.size());
  size_t bytes = 0;
  for (const JournalFileChange& f : txs[0].files)
    for (const JournalExtent& x : f.extents) bytes += x.bytes.size();
  EXPECT_EQ(2u, txs[0].files.size()) << "the customer's data file and key file";
  EXPECT_LT(bytes, 4096u) << "whole pages would be two at least";
}

// The journal is written over, not grown: after a checkpoint the next
// commits reuse its bytes, the records of before are never read again (not
// even one that lies just where the next record would start), and each
// commit syncs once.
TEST_F(CrashRecovery, TheJournalIsReusedAndACommitSyncsOnce) {
  Populate(dir_);
  CountingEnv env;
  TEST_SetEnv(&env);
  TestTask t(dir_);
  OpenBoth(t);
  auto rename = [&](int32_t id, const char* name) {
    ASSERT_EQ(0, RdmTransBegin("rename", *t));
    ASSERT_EQ(0, Lock(*t, kCustomer, "w", 0));
    Customer c{};
    ASSERT_EQ(0, RdmKeyFind(kCustId, &id, *t, 0));
    ASSERT_EQ(0, RdmReadCurrentData(&c, sizeof c, kCustomer, *t, 0));
    std::memset(c.name, 0, sizeof c.name);
    std::snprintf(c.name, sizeof c.name, "%s", name);
    ASSERT_EQ(0, RdmWriteRecord(&c, *t, 0));
    const int syncs = env.syncs.load();
    ASSERT_EQ(0, RdmTransEnd(*t));
    EXPECT_EQ(syncs + 1, env.syncs.load()) << "the journal's sync, and nothing else";
  };
  auto journal = [&](std::vector<JournalTransaction>* txs) {
    std::vector<std::string> journals = Journal::Find(dir_ + "TRLOG/");
    ASSERT_EQ(1u, journals.size());
    bool alive = false;
    ASSERT_TRUE(Journal::Read(journals[0], txs, &alive));
    struct stat st {};
    ASSERT_EQ(0, ::stat(journals[0].c_str(), &st));
    EXPECT_EQ(1 << 20, st.st_size) << "one step of the journal";
  };
  std::vector<JournalTransaction> txs;
  for (int32_t id : {11, 12, 13}) rename(id, "before");
  journal(&txs);
  ASSERT_EQ(3u, txs.size());
  ASSERT_EQ(0, RdmOrd134(*t));  // a checkpoint: the journal is reset
  journal(&txs);
  EXPECT_EQ(0u, txs.size());
  rename(14, "after");  // as long as each record of before
  journal(&txs);
  ASSERT_EQ(1u, txs.size()) << "a record of before came back";
  t.Close();
  TEST_SetEnv(nullptr);
  TestTask u(dir_);
  OpenBoth(u);
  ASSERT_EQ(0, Lock(*u, kCustomer, "r", 0));
  Customer c{};
  for (int32_t id : {13, 14}) {
    ASSERT_EQ(0, RdmKeyFind(kCustId, &id, *u, 0));
    ASSERT_EQ(0, RdmReadCurrentData(&c, sizeof c, kCustomer, *u, 0));
    EXPECT_STREQ(id == 13 ? "before" : "after", c.name);
  }
}

// Records of one length: after a reset the next record ends just where
// the second record of before starts, which is whole, and still not read.
TEST_F(CrashRecovery, ARecordOfBeforeAResetIsNotReadAgain) {
  auto j = Journal::Create(dir_, "test");
  ASSERT_TRUE(j);
  auto append = [&](uint64_t counter) {
    JournalRecordBuilder rec;
    const uint8_t bytes[100] = {7};
    rec.AddFile(dir_ + "A.dat", counter, 1);
    rec.AddExtent(4096, bytes, sizeof bytes);
    ASSERT_EQ(kRdmOk, j->Append(&rec));
  };
  for (uint64_t c : {1, 2, 3}) append(c);
  ASSERT_EQ(kRdmOk, j->Reset());
  append(4);
  std::vector<JournalTransaction> txs;
  bool alive = false;
  ASSERT_TRUE(Journal::Read(j->path(), &txs, &alive));
  ASSERT_EQ(1u, txs.size());
  EXPECT_EQ(4u, txs[0].files[0].counter);
  j->Remove();
}

// The same while the commit creates the data and key files: a file's first
// page is written last, so a file the writer died in is never taken for
// whole.
TEST_F(CrashRecovery, WriterKilledWhileItsCommitCreatesTheFiles) {
  TestTask keeper(dir_, "IDBU_1");
  OpenBoth(keeper);
  int status = RunHelper(dir_, 0, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 200) << status;
  const uint64_t steps = WEXITSTATUS(status);
  keeper.Close();
  for (uint64_t n = 1; n <= steps; ++n) {
    std::string cmd = "rm -rf '" + dir_ + "Shop' '" + dir_ + "TRLOG'";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    TestTask t(dir_, "IDBU_1");
    OpenBoth(t);
    status = RunHelper(dir_, 0, n);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << n << ": " << status;
    ASSERT_EQ(0, Lock(*t, kCustomer, "r", 0));
    ASSERT_EQ(0, Lock(*t, kCounter, "r", 0));
    int customers = 0, counters = 0;
    for (int st = RdmFirstRecord(kCustomer, *t, 0); st == 0; st = RdmNextRecord(*t, 0)) ++customers;
    for (int st = RdmFirstRecord(kCounter, *t, 0); st == 0; st = RdmNextRecord(*t, 0)) ++counters;
    EXPECT_TRUE(customers == counters && customers <= 1)
        << "killed at step " << n << " of " << steps << ": " << customers << " customers, " << counters
        << " counters";
    EXPECT_EQ(0, TEST_RdmCheck(*t, 0)) << "killed at step " << n;
    if (HasFailure()) break;
  }
}

// ---------------------------------------------------------------- random kills

namespace {

constexpr const char* kWorkerVar = "QEL_STORAGE_LOCK_WORKER";
// The workers' transaction v (v = 1, 2, ...) sets both counters to v and
// adds the customer kWorkId + v.
constexpr int32_t kWorkId = 1000000;

pid_t StartWorker(const std::string& dir, uint32_t seed) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string job = dir + "|" + std::to_string(seed);
    ::setenv(kWorkerVar, job.c_str(), 1);
    ::execl("/proc/self/exe", "worker", "--gtest_filter=CrashRecoveryHelper.LockAndWork", nullptr);
    ::_exit(127);
  }
  return pid;
}

// Both counters agree, the customer of their value is there and the next
// one is not; the value, or −1 when the state is not whole. Requires read
// locks of the customers and both counters.
int32_t WorkState(RdmTask* t) {
  int32_t v = -1, v2 = -2;
  if (RdmFirstRecord(kCounter, t, 0) || RdmReadCurrentField(kCounterNext, &v, 4, t, 0) ||
      RdmFirstRecord(kCounter, t, 1) || RdmReadCurrentField(kCounterNext, &v2, 4, t, 1) || v != v2 || v < 0)
    return -1;
  int32_t id = kWorkId + v, next = id + 1;
  if ((v > 0 && RdmKeyFind(kCustId, &id, t, 0) != 0) || RdmKeyFind(kCustId, &next, t, 0) != kRdmNotFound)
    return -1;
  return v;
}

int LockAll(RdmTask* t, const char* mode) {
  int st = Lock(t, kCounter, mode, 0);
  if (!st) st = Lock(t, kCounter, mode, 1);
  if (!st) st = Lock(t, kCustomer, mode, 0);
  return st;
}

}  // namespace

// Not a test of its own: the body of the workers of the test below. Runs
// transactions and checked reads until it is killed; exits 3 when a read
// saw a partial transaction. A few workers take the lock table's mutex and
// wait to be killed holding it.
TEST(CrashRecoveryHelper, LockAndWork) {
  const char* job = std::getenv(kWorkerVar);
  if (!job) GTEST_SKIP() << "runs only as a worker of ProcessesKilledAtRandomWhileTheyHoldLocks";
  std::string s = job;
  const std::string dir = s.substr(0, s.find('|'));
  std::mt19937 rng(static_cast<uint32_t>(std::strtoul(s.substr(s.find('|') + 1).c_str(), nullptr, 10)));
  TestTask t(dir, "IDBU_7");
  RdmOrd109(1, *t);
  if (RdmOpenDb("SHOP", "s", *t) || RdmOpenDbAdd("SHOP2", *t)) ::_exit(4);
  std::unique_ptr<LockTable> table;
  if (LockTable::Open(dir, "SHOP", false, &table) != kRdmOk) ::_exit(4);
  const int log = ::open((dir + "committed.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  for (;;) {
    const uint32_t r = rng() % 100;
    if (r == 0) {
      table->TEST_HoldMutex();
      for (;;) ::pause();
    }
    if (r < 50) {
      int st = RdmTransBegin("work", *t);
      if (!st) st = LockAll(*t, "w");
      int32_t v = st ? -1 : WorkState(*t);
      if (!st && v < 0) ::_exit(3);
      Customer c = MakeCustomer(kWorkId + v + 1, "w", "x", 1);
      if (!st) st = RdmFillNew(kCustomer, &c, *t, 0);
      for (int16_t db : {0, 1})
        if (!st) st = SetCounter(*t, db, v + 1);
      if (st) {
        RdmTransAbort(*t);
        continue;
      }
      if (rng() % 4 == 0) ::usleep(1000);
      if (RdmTransEnd(*t) == 0) ::dprintf(log, "%d\n", v + 1);
    } else {
      if (LockAll(*t, "r") == 0) {
        if (WorkState(*t) < 0) ::_exit(3);
        if (rng() % 4 == 0) ::usleep(1000);
      }
      RdmFreeAllLocks(*t);
    }
  }
}

// Four processes run transactions and reads over both databases while this
// process keeps them open; one after another is killed at a random moment
// (holding read or write locks, mid-commit, mid-open, or holding the lock
// table's mutex) and replaced. After each round every worker is killed and
// this process takes every lock within its time-out (no dead task keeps
// one), sees a whole state that holds every commit a worker saw succeed,
// and the full check passes.
TEST_F(CrashRecovery, ProcessesKilledAtRandomWhileTheyHoldLocks) {
  Populate(dir_);
  TestTask keeper(dir_, "IDBU_1");
  OpenBoth(keeper);
  std::unique_ptr<LockTable> table;
  ASSERT_EQ(kRdmOk, LockTable::Open(dir_, "SHOP", false, &table));
  const uint64_t abandonedBefore = table->abandoned_count();
  std::mt19937 rng(20261227);
  const size_t rounds = SizeKnob(1);
  size_t kills = 0;
  int32_t last = 0;
  for (size_t round = 0; round < rounds; ++round) {
    std::vector<pid_t> workers;
    for (int i = 0; i < 4; ++i) workers.push_back(StartWorker(dir_, rng()));
    for (int k = 0; k < 10 + 4; ++k) {
      ::usleep(rng() % 100000);
      // The last four kills end the round.
      const size_t i = k < 10 ? rng() % workers.size() : static_cast<size_t>(k - 10);
      ::kill(workers[i], SIGKILL);
      int status = 0;
      ::waitpid(workers[i], &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "a worker ended by itself with " << WEXITSTATUS(status);
      ++kills;
      if (k < 10) workers[i] = StartWorker(dir_, rng());
    }
    ASSERT_EQ(0, LockAll(*keeper, "w")) << "round " << round;
    const int32_t v = WorkState(*keeper);
    ASSERT_GE(v, last) << "round " << round;
    last = v;
    RdmFreeAllLocks(*keeper);
    ExpectSound(keeper);
    std::ifstream log(dir_ + "committed.log");
    for (int32_t seen; log >> seen;) ASSERT_LE(seen, v) << "a commit reported to a worker is lost";
    if (HasFailure()) break;
  }
  std::printf("%zu kills, %d commits, %llu while holding the lock table's mutex\n", kills, last,
              static_cast<unsigned long long>(table->abandoned_count() - abandonedBefore));
}
