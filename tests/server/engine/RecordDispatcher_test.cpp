// The record-operation dispatcher and the transaction exports with a service
// session put in through the session seam: the rights question, triggers
// before, instead of and after the native write, the data-link hand-off, the
// system database's caches, and the link's side of transactions. Also the
// rewriting of lock lists for blob databases.
#include "server/engine/RecordDispatcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QelCliStl/tables/SystemDb.h"
#include "server/engine/DbEngine.h"
#include "support/InProcessServer.h"

namespace {

using namespace qeltest;
using qel::LockRequest;
using qel::TriggerEntry;
using qel::TriggerInput;

// The dispatcher's partner in these tests. A test sets the answers through the public fields, and
// the overrides log what they were asked, so both the results and the calls behind them can be
// checked.
class FakeSession final : public qel::RecordSession {
 public:
  // Logged before answering, so a refused question still shows up. The object is kept as a bare
  // address, good for comparing while the caller's record lives.
  bool CheckRights(uint32_t user, int32_t operationCode, const void* object, int32_t database,
                   int32_t table) override {
    rightsAsked.push_back({user, operationCode, object, database, table});
    return grant;
  }
  // Hands out the whole list whatever database and table were asked for; picking the entries whose
  // mode fits the operation is left to the dispatcher.
  void FireTriggers(int32_t, int32_t, std::vector<TriggerEntry>& out) override {
    out.insert(out.end(), triggers.begin(), triggers.end());
  }
  // The block is copied at the moment of the call, so a result filled in later for an
  // after-trigger does not change what the before-trigger was seen to get.
  uint32_t CallTrigger(int32_t, int32_t functionId, TriggerInput& input, void**, uint32_t* length) override {
    calls.push_back(input);
    EXPECT_EQ(*length, sizeof(TriggerInput));
    return static_cast<uint32_t>(functionId);  // each stand-in trigger answers its function id
  }
  // The hand-off is logged even when linkStatus makes it fail.
  uint32_t AddLinkElem(uint32_t mode, uint32_t, int32_t database, int32_t table, uint32_t,
                       const void*) override {
    linked.push_back({mode, database, table});
    return linkStatus;
  }
  // The call carries no database number, so the log entry is given the system database's.
  void ApplySysDbChange(uint32_t, int32_t table, const void*, uint32_t mode) override {
    sysDbChanges.push_back({mode, qel::kSystemDbNumber, table});
  }
  uint32_t BeginLinkTransaction(uint32_t, const char*) override { return beginStatus; }
  // Logs true for a commit and false for a rollback.
  uint32_t EndLinkTransaction(uint32_t, bool commit) override {
    linkCommits.push_back(commit);
    return 0;
  }
  uint32_t LockRecord(uint32_t, int32_t, int32_t, uint32_t record) override {
    locked.push_back(record);
    return 0;
  }
  // A fixed failure, unlike LockRecord's 0, so a test can tell that the session's own status comes
  // back through the export.
  uint32_t UnlockRecord(int32_t, int32_t, uint32_t) override { return 10002; }
  uint32_t WhoMadeLock(int32_t, int32_t, uint32_t, char* holder) override {
    std::strcpy(holder, "BELA");
    return 0;
  }

  struct Rights {
    uint32_t user;
    int32_t operationCode;
    const void* object;
    int32_t database, table;
  };
  // One log entry, used both for link hand-offs and for system database changes.
  struct Write {
    uint32_t mode;
    int32_t database, table;
  };
  bool grant = true;
  std::vector<TriggerEntry> triggers;
  uint32_t linkStatus = 0, beginStatus = 0;
  std::vector<Rights> rightsAsked;
  std::vector<TriggerInput> calls;
  std::vector<Write> linked, sysDbChanges;
  std::vector<bool> linkCommits;
  std::vector<uint32_t> locked;
};

// The finder is a plain function pointer and carries no context, so the current fixture's session
// has to be reachable through a global.
FakeSession* g_session = nullptr;
// The user number is ignored: whoever asks gets the same fake, or null outside a running test.
qel::RecordSession* FindFake(uint32_t) { return g_session; }

class RecordDispatcherTest : public InProcessServer {
 protected:
  void SetUp() override {
    InProcessServer::SetUp();
    g_session = &session_;
    qel::SetRecordSessionFinder(&FindFake);
  }
  // The pointer is cleared first, so the base teardown can no longer reach session_ through
  // FindFake.
  void TearDown() override {
    g_session = nullptr;
    InProcessServer::TearDown();
  }

  // A trigger of the given mode whose function answers `status`.
  void AddTrigger(uint8_t mode, uint32_t status) {
    // The status travels as the function id, which CallTrigger returns as its answer; the casts to
    // signed and back leave the value unchanged.
    session_.triggers.push_back(TriggerEntry{kCustomer, mode, 1, static_cast<int32_t>(status), 1});
  }

  FakeSession session_;
};

TEST_F(RecordDispatcherTest, ARefusedRightWritesNothing) {
  session_.grant = false;
  Customer c = MakeCustomer(0, "ANNA", 1);
  EXPECT_EQ(Insert(c), 10066u);
  ASSERT_EQ(session_.rightsAsked.size(), 1u);
  EXPECT_EQ(session_.rightsAsked[0].operationCode, 1);
  EXPECT_EQ(session_.rightsAsked[0].object, &c);
  EXPECT_EQ(session_.rightsAsked[0].table, kCustomer);
  // Granted again before counting, so that a refusal cannot influence the count.
  session_.grant = true;
  EXPECT_EQ(CountCustomers(), 0);
  EXPECT_TRUE(session_.linked.empty());
}

// Modes 0, 1 and 2 run before, instead of and after an insert. A before-trigger's status is
// dropped, the first failure after that is kept, and the link is told when the final status is 0.
// With {1, 12} and {2, 7} nothing is written, the after-trigger still runs, its 7 is ignored and
// 12 comes back.
TEST_F(RecordDispatcherTest, TriggersRunAroundTheNativeWrite) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, uint32_t>> triggers;  // mode, status
    uint32_t result;
    int written;
    std::vector<uint8_t> modesCalled;
    size_t linked;
  };
  const Case cases[] = {
      {"no trigger", {}, 0, 1, {}, 1},
      {"a failing before-trigger stops nothing", {{0, 9}}, 0, 1, {0}, 1},
      {"an instead-trigger replaces the write", {{1, 0}}, 0, 0, {1}, 1},
      {"its failure is the result", {{1, 12}}, 12, 0, {1}, 0},
      {"an after-trigger's status is the result", {{0, 0}, {2, 7}}, 7, 1, {0, 2}, 0},
      {"a failure stays one whatever the after-trigger answers", {{1, 12}, {2, 0}}, 12, 0, {1, 2}, 0},
      {"and keeps its own status", {{1, 12}, {2, 7}}, 12, 0, {1, 2}, 0},
      {"triggers of other operations stay", {{3, 5}, {8, 5}}, 0, 1, {}, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    session_.triggers.clear();
    session_.calls.clear();
    session_.linked.clear();
    for (auto [mode, status] : k.triggers) AddTrigger(mode, status);
    // Rows from earlier cases stay in the table, so each case compares the growth and not the
    // total.
    const int before = CountCustomers();
    Customer c = MakeCustomer(0, "ANNA", 1);
    EXPECT_EQ(Insert(c), k.result);
    EXPECT_EQ(CountCustomers() - before, k.written);
    std::vector<uint8_t> modes;
    for (const TriggerInput& in : session_.calls) modes.push_back(in.mode);
    EXPECT_EQ(modes, k.modesCalled);
    EXPECT_EQ(session_.linked.size(), k.linked);
  }
}

TEST_F(RecordDispatcherTest, TheTriggerBlockDescribesTheOperation) {
  AddTrigger(qel::kTriggerBeforeInsert, 0);
  AddTrigger(qel::kTriggerAfterInsert, 0);
  Customer c = MakeCustomer(0, "ANNA", 1);
  void* p = &c;
  // A length one byte short makes the native write fail, which gives the after-trigger a status
  // other than 0 to see.
  EXPECT_EQ(SrvNewRec(user_, kDb, kCustomer, kCustomerSize - 1, &p), 10036u)
      << "a failed write is not made good by the after-trigger's 0";
  EXPECT_TRUE(session_.linked.empty());
  ASSERT_EQ(session_.calls.size(), 2u);
  const TriggerInput& after = session_.calls[1];
  EXPECT_EQ(+after.user, user_);
  EXPECT_EQ(+after.database, static_cast<uint32_t>(kDb));
  EXPECT_EQ(+after.table, static_cast<uint32_t>(kCustomer));
  EXPECT_EQ(+after.length, kCustomerSize - 1);
  EXPECT_EQ(+after.record, reinterpret_cast<uintptr_t>(&c));
  EXPECT_EQ(+after.result, 10036u) << "the native write's status";
  EXPECT_EQ(+session_.calls[0].result, 0u);
}

TEST_F(RecordDispatcherTest, ModifyAndDeleteUseTheirOwnTriggersAndModes) {
  Customer c = MakeCustomer(0, "ANNA", 1);
  ASSERT_EQ(Insert(c), 0u);
  // With a key defined, modify and delete find their record through it instead of through the last
  // record reached.
  ASSERT_EQ(SrvDefineKey(user_, kDb, kCustomer, kCustId), 0u);
  AddTrigger(qel::kTriggerAfterModify, 0);
  AddTrigger(qel::kTriggerBeforeDelete, 0);
  void* p = &c;
  ASSERT_EQ(SrvModRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  ASSERT_EQ(SrvDelRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  ASSERT_EQ(session_.calls.size(), 2u);
  EXPECT_EQ(+session_.calls[0].mode, qel::kTriggerAfterModify);
  EXPECT_EQ(+session_.calls[1].mode, qel::kTriggerBeforeDelete);
  // The insert left the first entry with mode 1; modify adds mode 3 and delete mode 2. Mode 4 is
  // no operation and is refused with 2012.
  ASSERT_EQ(session_.linked.size(), 3u);
  EXPECT_EQ(session_.linked[1].mode, 3u);
  EXPECT_EQ(session_.linked[2].mode, 2u);
  EXPECT_EQ(qel::DispatchRecordOp(user_, kDb, kCustomer, kCustomerSize, &c, 4), 2012u);
}

// The native write succeeds here, as a failed one would not reach the link, so 10015 can come from
// the link alone.
TEST_F(RecordDispatcherTest, TheDataLinksAnswerIsTheResult) {
  session_.linkStatus = 10015;
  Customer c = MakeCustomer(0, "ANNA", 1);
  EXPECT_EQ(Insert(c), 10015u);
  ASSERT_EQ(session_.linked.size(), 1u);
  EXPECT_EQ(session_.linked[0].mode, 1u);
  EXPECT_EQ(session_.linked[0].table, kCustomer);
}

TEST_F(RecordDispatcherTest, AWriteIntoTheSystemDatabaseKeepsTheSessionsCachesInStep) {
  // The slot number makes this the system database, not the name: NOTES opened there has its
  // writes sent to ApplySysDbChange and not to the link.
  ASSERT_EQ(SrvOpenDbExA(user_, qel::kSystemDbNumber, "NOTES", 0), 0u);
  Note note{1, "hello"};
  void* p = &note;
  ASSERT_EQ(SrvNewRec(user_, qel::kSystemDbNumber, kNote, kNoteSize, &p), 0u);
  EXPECT_TRUE(session_.linked.empty());
  ASSERT_EQ(session_.sysDbChanges.size(), 1u);
  EXPECT_EQ(session_.sysDbChanges[0].table, kNote);
}

TEST_F(RecordDispatcherTest, TheEngineAndTheLinkEndATransactionAlike) {
  // 0x10000 has its low 16 bits clear, so a flag cut down to 16 bits would turn this commit into a
  // rollback.
  for (uint32_t flag : {0x10000u, 0u}) {
    SCOPED_TRACE(flag);
    const int before = CountCustomers();
    ASSERT_EQ(SrvBeginTransaction(user_, "T", 0, nullptr), 0u);
    Customer c = MakeCustomer(0, "ANNA", 1);
    ASSERT_EQ(Insert(c), 0u);
    ASSERT_EQ(SrvEndTransaction(user_, flag), 0u);
    ASSERT_FALSE(session_.linkCommits.empty());
    // The log grows over both rounds, so the last entry is the one for this round.
    EXPECT_EQ(session_.linkCommits.back(), flag != 0);
    EXPECT_EQ(CountCustomers() - before, flag != 0 ? 1 : 0);
  }
}

TEST_F(RecordDispatcherTest, AFailedLinkBeginLeavesNoTransactionOpen) {
  session_.beginStatus = 10015;
  EXPECT_EQ(SrvBeginTransaction(user_, "T", 0, nullptr), 10015u);
  EXPECT_EQ(qel::UserEngine(user_).TransactionState(), qel::DbEngine::kNoTransaction);
  Customer c = MakeCustomer(0, "ANNA", 1);
  ASSERT_EQ(Insert(c), 0u);
  // Ending with 0 rolls back an open transaction. Had the failed begin left one open, the insert
  // would be undone here and the count would be 0.
  ASSERT_EQ(SrvEndTransaction(user_, 0), 0u);
  EXPECT_EQ(CountCustomers(), 1) << "the insert committed by itself";
  // A begin that works afterwards shows that the failed one left nothing behind to block it.
  session_.beginStatus = 0;
  EXPECT_EQ(SrvBeginTransaction(user_, "T", 0, nullptr), 0u);
  EXPECT_EQ(SrvEndTransaction(user_, 1), 0u);
}

TEST_F(RecordDispatcherTest, RecordLocksAreTheSessions) {
  EXPECT_EQ(SrvLockRecord(user_, kDb, kCustomer, 77), 0u);
  EXPECT_EQ(session_.locked, std::vector<uint32_t>{77});
  EXPECT_EQ(SrvUnlockRecord(user_, kDb, kCustomer, 78), 10002u);
  char holder[16] = {};
  EXPECT_EQ(SrvWhoMadeLock(user_, kDb, kCustomer, 77, holder), 0u);
  EXPECT_STREQ(holder, "BELA");
}

TEST(ExpandBlobLocks, BlobDatabaseRequestsBecomeTheStoresOwnAtTheEnd) {
  const uint32_t kBlobDb = 13;
  // Returning false leaves a request where it is; returning true replaces it with the requests
  // added to out, which take over its mode.
  auto stores = [&](uint32_t database, uint8_t mode, std::vector<LockRequest>& out) {
    if (database != kBlobDb) return false;
    out.push_back({kBlobDb, 10000, mode});
    out.push_back({kBlobDb, 10001, mode});
    return true;
  };
  struct Case {
    const char* what;
    std::vector<LockRequest> in, out;
  };
  // In the last case the request for database 13 drops out, the other two close up in their old
  // order, and 10000 and 10001 follow at the end, both with its 'w'.
  const Case cases[] = {
      {"none", {}, {}},
      {"no blob database", {{0, 10001, 'r'}, {1, 10002, 'w'}}, {{0, 10001, 'r'}, {1, 10002, 'w'}}},
      {"in the middle",
       {{0, 10001, 'r'}, {kBlobDb, 10005, 'w'}, {1, 10002, 'r'}},
       {{0, 10001, 'r'}, {1, 10002, 'r'}, {kBlobDb, 10000, 'w'}, {kBlobDb, 10001, 'w'}}},
  };
  for (const Case& k : cases) {
    // The list is rewritten in place, so each case works on a copy.
    std::vector<LockRequest> list = k.in;
    qel::ExpandBlobLocks(list, stores);
    ASSERT_EQ(list.size(), k.out.size()) << k.what;
    // An empty vector may have a null data pointer, which memcmp must not be given even for a
    // length of 0.
    if (!list.empty()) {
      EXPECT_EQ(std::memcmp(list.data(), k.out.data(), list.size() * sizeof(LockRequest)), 0) << k.what;
    }
  }
  std::vector<LockRequest> untouched{{kBlobDb, 10005, 'w'}};
  qel::ExpandBlobLocks(untouched, qel::UserBlobLocks(0));
  EXPECT_EQ(untouched.size(), 1u) << "a connection without blob stores keeps its list";
}

}  // namespace
