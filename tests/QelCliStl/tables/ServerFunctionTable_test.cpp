// Binding the server-function table by decorated name, and the blocking
// wrappers around the threaded exports, over a module of fakes whose workers
// are real threads.
#include "QelCliStl/tables/ServerFunctionTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/TestPaths.h"

namespace {

using qel::ExportEntry;
using qel::ServerFunctionTable;

// --- A fake server module -------------------------------------------------

std::atomic<int> blocksAllocated{0};
// The counters are atomic because a worker allocates its result list on its own thread while the
// test's thread may be counting too.
std::atomic<int> blocksFreed{0};
std::atomic<int> waits{0};
std::atomic<int> threadsClosed{0};
uint32_t workerStatus = 0;  // what the next worker leaves in word 4

// Hands out zeroed memory, so words a worker leaves unwritten read as 0. Job blocks and result
// lists both come from here and count alike.
void* NewBlock(size_t bytes) {
  ++blocksAllocated;
  return calloc(1, bytes);
}

// Counts the call even for a null block, so a needless release upsets the balance that
// ExpectNothingLeft checks.
uint32_t FakeFreePtr(void* block) {
  ++blocksFreed;
  free(block);
  return 0;
}

// The last job a fake export started.
void* lastJobBlock = nullptr;
// Kept so that a test whose wait fails can still join and delete the thread by hand.
QelThread* lastThread = nullptr;

// A wait that fails without joining, as only a broken handle could.
uint32_t FakeWaitFails(QelThread*, uint32_t) { return 0xFFFFFFFFu; }

// The opaque handle is really a std::thread. Joining it also makes the worker's writes to the job
// block visible to the caller. A handle can be joined once only; a second join would throw.
uint32_t FakeWait(QelThread* thread, uint32_t milliseconds) {
  EXPECT_EQ(milliseconds, qel::kWaitForever);
  ++waits;
  reinterpret_cast<std::thread*>(thread)->join();
  return 0;
}

// Must follow a successful FakeWait: destroying a std::thread that is still joinable ends the
// whole program.
int32_t FakeClose(QelThread* thread) {
  ++threadsClosed;
  delete reinterpret_cast<std::thread*>(thread);
  return 0;
}

// Starts a worker that, like the server's, writes its status and outputs into
// the job block after the export has returned.
template <typename Work>
void StartWorker(size_t words, void** jobBlock, QelThread** thread, uint32_t* request, Work work) {
  // Words are pointer-sized, so one word can hold a length or an address. The count must be one
  // above the highest index used: 8 words allow block[7].
  auto* block = static_cast<uintptr_t*>(NewBlock(words * sizeof(uintptr_t)));
  block[4] = 77;  // request number until the worker ends
  *jobBlock = block;
  lastJobBlock = block;
  *request = 77;
  // Copied on the calling thread, since workerStatus is not atomic and a test may change it while
  // the worker runs.
  uint32_t status = workerStatus;
  *thread = reinterpret_cast<QelThread*>(new std::thread([block, status, work] {
    // The delay lets the export return first. A wrapper that did not wait would most likely find
    // 77 in word 4 and zeros in the output words.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // With a non-zero status the work is skipped, so no result list is allocated and the output
    // words stay 0.
    if (status == 0) work(block);
    block[4] = status;
  }));
  lastThread = *thread;
}

// A result list of `records` records of 4 bytes holding 1, 2, 3, ...
void* NewResultList(uint32_t records) {
  // For 3 records this is 12 bytes holding 1, 2, 3, so a test can tell from the last value that
  // the list arrived whole.
  auto* list = static_cast<uint32_t*>(NewBlock(records * 4));
  for (uint32_t i = 0; i < records; ++i) list[i] = i + 1;
  return list;
}

// Stands in for the equal, greater and less searches alike. The worker leaves the result's length
// in word 5 and its address in word 7.
uint32_t FakeFindList(uint32_t, uint32_t* length, void**, void** jobBlock, int32_t, int32_t, int32_t,
                      QelThread** thread, uint32_t* request) {
  // One record more than the keys passed in: 8 bytes are 2 keys, giving 3 records and 12 bytes.
  // The changed length shows that the wrapper copied it back. It is read here because the worker
  // captures the value, not the caller's pointer.
  uint32_t records = *length / 4 + 1;
  StartWorker(8, jobBlock, thread, request, [records](uintptr_t* block) {
    block[5] = records * 4;
    block[7] = reinterpret_cast<uintptr_t>(NewResultList(records));
  });
  return 0;
}

// The result list the last fake worker handed out.
std::atomic<void*> lastResult{nullptr};

// Uses a longer block than FakeFindList: the bounds take words 6 and 7, which moves the result's
// address to word 8. A wrapper reading word 7 would return the upper bound.
uint32_t FakeFindBetween(uint32_t, int32_t, int32_t, const void* low, const void* high, void** jobBlock,
                         int32_t, uint32_t*, QelThread** thread, uint32_t* request) {
  StartWorker(9, jobBlock, thread, request, [low, high](uintptr_t* block) {
    // The bounds stay in the words before the result, as the server leaves them.
    block[6] = reinterpret_cast<uintptr_t>(low);
    block[7] = reinterpret_cast<uintptr_t>(high);
    block[5] = 8;
    // Remembered so that the test can compare the returned pointer itself, not just the contents
    // behind it.
    lastResult = NewResultList(2);
    block[8] = reinterpret_cast<uintptr_t>(lastResult.load());
  });
  return 0;
}

uint32_t FakeGetAllRec(uint32_t, int32_t, int32_t, uint32_t*, void** jobBlock, QelThread** thread,
                       uint32_t* request) {
  StartWorker(8, jobBlock, thread, request, [](uintptr_t* block) {
    block[5] = 12;
    block[7] = reinterpret_cast<uintptr_t>(NewResultList(3));
  });
  return 0;
}

uint32_t FakeGetCount(uint32_t, int32_t, int32_t, void** jobBlock, QelThread** thread, uint32_t* request) {
  // The block ends at word 5, as a count has no result list to release. The value is above
  // 2147483647, so it would turn negative in an int32_t.
  StartWorker(6, jobBlock, thread, request, [](uintptr_t* block) { block[5] = 4000000000u; });
  return 0;
}

uint32_t FakeGetConditionedCount(uint32_t, int32_t, int32_t, void** jobBlock, uint32_t recordLength,
                                 const void* low, const void* high, uint32_t mode, QelThread** thread,
                                 uint32_t* request) {
  // Each argument adds its own share, so a dropped or misplaced one changes the sum: length 1,
  // both bounds and mode 4 give 1 + 2 + 3 + 4 = 10.
  uint32_t sum = recordLength + (low != nullptr ? 2 : 0) + (high != nullptr ? 3 : 0) + mode;
  StartWorker(10, jobBlock, thread, request, [sum](uintptr_t* block) { block[5] = sum; });
  return 0;
}

// Only sub-operation 71 starts a worker, whose block ends at the status word. For the others the
// thread, request and block outputs are left untouched: 72 answers 0, the rest 10027.
uint32_t FakeSqlOperation(uint32_t, const char*, uint32_t subOperation, QelThread** thread, uint32_t* request,
                          void** jobBlock) {
  if (subOperation == 71) {
    StartWorker(5, jobBlock, thread, request, [](uintptr_t*) {});
    return 0;
  }
  return subOperation == 72 ? 0 : 10027;
}

uint32_t FakeCallExtFnc(uint32_t, const char*, const char*, const void* input, void** jobBlock,
                        uint32_t* length, QelThread** thread, uint32_t* request) {
  // The length is both input and output, so the input value is taken before the worker starts.
  uint32_t inputLength = *length;
  StartWorker(25, jobBlock, thread, request, [inputLength, input](uintptr_t* block) {
    // The input's address stays in the word between the output's length and
    // its address, as the server leaves it.
    block[23] = reinterpret_cast<uintptr_t>(input);
    block[22] = inputLength * 2;
    // Half as many records as input bytes, at 4 bytes each, matches the doubled length: 8 bytes in
    // give 4 records, 16 bytes out.
    lastResult = NewResultList(inputLength / 2);
    block[24] = reinterpret_cast<uintptr_t>(lastResult.load());
  });
  return 0;
}

uint32_t FakeFindRec(uint32_t, int32_t, int32_t, uint32_t, void**) { return 0; }

// Turns a function of any signature into the one pointer type that export rows hold. It has to be
// cast back to its real type before it is called.
template <typename Function>
void (*Address(Function* function))() {
  return reinterpret_cast<void (*)()>(function);
}

// The number after @ is the size of the arguments at 4 bytes each, as in stdcall names:
// FakeFindList takes 9, hence @36. A fake whose parameters change needs a new suffix, and the name
// must still match the one the table looks up.
std::vector<ExportEntry> FakeModule() {
  return {
      {"_SrvFreePtr@4", Address(&FakeFreePtr)},
      {"_SrvFindRec@20", Address(&FakeFindRec)},
      {"_SrvFindList@36", Address(&FakeFindList)},
      {"_SrvFindGreater@36", Address(&FakeFindList)},
      {"_SrvFindLess@36", Address(&FakeFindList)},
      {"_SrvFindBetween@40", Address(&FakeFindBetween)},
      {"_SrvGetAllRec@28", Address(&FakeGetAllRec)},
      {"_SrvGetCount@24", Address(&FakeGetCount)},
      {"_SrvGetConditionedCount@40", Address(&FakeGetConditionedCount)},
      {"_SrvSqlOperation@24", Address(&FakeSqlOperation)},
      {"_SrvCallExtFnc@32", Address(&FakeCallExtFnc)},
      {qel::kWaitThreadName, Address(&FakeWait)},
      {qel::kCloseThreadName, Address(&FakeClose)},
  };
}

// Works on its own copy of the rows and compares names by text. A name that matches no row leaves
// the list as it was.
std::vector<ExportEntry> Without(std::vector<ExportEntry> rows, const std::string& name) {
  std::erase_if(rows, [&](const ExportEntry& row) { return name == row.decoratedName; });
  return rows;
}

// The table and the counters are global, so each test starts from zeroed counters and a freshly
// bound fake module, and empties the table afterwards.
class ServerFunctionTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocksAllocated = blocksFreed = waits = threadsClosed = 0;
    workerStatus = 0;
    Bind(FakeModule());
  }
  void TearDown() override { ServerFunctionTable.Clear(); }

  // The rows move into the fixture first, so the pointer handed to the table stays valid until the
  // next Bind or the end of the test.
  void Bind(std::vector<ExportEntry> rows) {
    rows_ = std::move(rows);
    ServerFunctionTable.Bind(rows_.data(), static_cast<uint32_t>(rows_.size()));
  }

  // Every block the fakes handed out has been released (result lists are
  // released here, as their caller would).
  void ExpectNothingLeft() {
    EXPECT_EQ(blocksFreed.load(), blocksAllocated.load());
    // FakeWaitFails does not count as a wait, so this compares closed threads with those really
    // joined.
    EXPECT_EQ(threadsClosed.load(), waits.load());
  }

  std::vector<ExportEntry> rows_;
};

// --- Binding ----------------------------------------------------------------

TEST_F(ServerFunctionTableTest, BindsByDecoratedNameAndLeavesTheRestNull) {
  EXPECT_EQ(ServerFunctionTable.pfFreePtr, &FakeFreePtr);
  EXPECT_EQ(ServerFunctionTable.pfFindRec, &FakeFindRec);
  EXPECT_EQ(ServerFunctionTable.pfFindListAsync, &FakeFindList);
  EXPECT_EQ(ServerFunctionTable.pfNewRec, nullptr);
  EXPECT_EQ(ServerFunctionTable.pfConnect, nullptr);
  // The threaded exports' entries hold the wrappers, never the exports.
  EXPECT_EQ(ServerFunctionTable.pfFindList, &qel::wrapper::SyncFindList);
  // The list and list-or entries share one wrapper, unlike the greater and less searches, which
  // have exports of their own.
  EXPECT_EQ(ServerFunctionTable.pfFindListOr, &qel::wrapper::SyncFindList);
  EXPECT_EQ(ServerFunctionTable.pfGetCount, &qel::wrapper::SyncGetCount);
  EXPECT_EQ(ServerFunctionTable.pfCallExtFnc, &qel::wrapper::SyncCallExtFnc);
  // Binding from rows in memory opens no library.
  EXPECT_FALSE(ServerFunctionTable.ClientModule.IsLoaded());
}

TEST_F(ServerFunctionTableTest, ReadsNoRowBeyondTheCount) {
  std::vector<ExportEntry> rows = FakeModule();
  // SetUp had already bound all rows, so the null pfFindRec below also shows that a new Bind drops
  // entries left from the one before.
  ServerFunctionTable.Bind(rows.data(), 1);
  EXPECT_EQ(ServerFunctionTable.pfFreePtr, &FakeFreePtr);
  EXPECT_EQ(ServerFunctionTable.pfFindRec, nullptr);
  // A null table counts as empty whatever count comes with it, and still clears the old entries.
  ServerFunctionTable.Bind(nullptr, 5);
  EXPECT_EQ(ServerFunctionTable.pfFreePtr, nullptr);
}

TEST_F(ServerFunctionTableTest, ClearEmptiesEveryEntry) {
  ServerFunctionTable.Clear();
  EXPECT_EQ(ServerFunctionTable.pfFreePtr, nullptr);
  EXPECT_EQ(ServerFunctionTable.pfFindList, nullptr);
  EXPECT_EQ(ServerFunctionTable.WaitThread(), nullptr);
}

TEST_F(ServerFunctionTableTest, OwnExportsFillExactlyTheirEntries) {
  uint32_t count = 0;
  const ExportEntry* own = QelGetExportTable(&count);
  ServerFunctionTable.Bind(&QelGetExportTable);
  // Looks the address up independently of Bind. A name without a row is reported as a failure
  // here, since a null on both sides would otherwise compare equal.
  auto ownAddress = [&](std::string_view name) -> void (*)() {
    for (uint32_t i = 0; i < count; ++i) {
      if (name == own[i].decoratedName) return own[i].address;
    }
    ADD_FAILURE() << name << " has no row in the library's export table";
    return nullptr;
  };
// The function list applies one macro to directly bound entries and the other to wrapped ones, so
// an entry added to the list is checked without a change here. The macros must take all four
// arguments, used or not.
#define EXPECT_BOUND(entry, name, Ret, Params) \
  EXPECT_EQ(reinterpret_cast<void (*)()>(ServerFunctionTable.entry), ownAddress(name)) << #entry;
#define EXPECT_WRAPPED(entry, wrapperName, Ret, Params) \
  EXPECT_EQ(ServerFunctionTable.entry, &qel::wrapper::wrapperName) << #entry;
  QEL_SERVER_FUNCTIONS(EXPECT_BOUND, EXPECT_WRAPPED)
#undef EXPECT_BOUND
#undef EXPECT_WRAPPED
  // Names that the library never exports.
  EXPECT_EQ(ServerFunctionTable.pfReindexOneArg, nullptr);
  EXPECT_EQ(ServerFunctionTable.pfSetUserInfo, nullptr);
  if (ServerFunctionTable.pfConnect != nullptr) {
    EXPECT_EQ(ServerFunctionTable.pfConnect(0, 0), 10038);
  }
}

TEST_F(ServerFunctionTableTest, LoadsAnotherModuleWithDlopen) {
  // A separate loader has its own entries, so the fakes bound to the global table play no part in
  // this test.
  qel::FunctionLoader loader;
  ASSERT_TRUE(loader.LoadModule(qeltest::LibraryPath()));
  EXPECT_TRUE(loader.ClientModule.IsLoaded());
  EXPECT_EQ(loader.pfFindList, &qel::wrapper::SyncFindList);
  EXPECT_EQ(loader.pfReindexOneArg, nullptr);
}

TEST_F(ServerFunctionTableTest, FailedLoadLeavesTheTableEmpty) {
  qel::FunctionLoader loader;
  // Filled first, so that the nulls below prove the failed load cleared the old entries rather
  // than finding them empty.
  loader.Bind(rows_.data(), static_cast<uint32_t>(rows_.size()));
  EXPECT_FALSE(loader.LoadModule("/nonexistent/qeldbcli.dll"));
  EXPECT_EQ(loader.pfFreePtr, nullptr);
  EXPECT_EQ(loader.pfFindList, nullptr);
  EXPECT_FALSE(loader.ClientModule.IsLoaded());
  // A shared library without an export table is refused as well.
  EXPECT_FALSE(loader.LoadModule("libz.so.1"));
  EXPECT_FALSE(loader.ClientModule.IsLoaded());
}

// --- The wrappers -----------------------------------------------------------

TEST_F(ServerFunctionTableTest, FindListWaitsUnpacksAndReleasesTheJob) {
  for (auto entry : {ServerFunctionTable.pfFindList, ServerFunctionTable.pfFindListOr,
                     ServerFunctionTable.pfFindGreater, ServerFunctionTable.pfFindLess}) {
    uint32_t length = 8;  // two key records
    void* keys = nullptr;
    void* result = nullptr;
    ASSERT_EQ(entry(1, &length, &keys, &result, 0, 10000, 1), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(static_cast<uint32_t*>(result)[2], 3u);
    // The result list belongs to the caller. Only the job block is released by the wrapper.
    FakeFreePtr(result);
  }
  // One wait for each of the four calls. Each call also allocated a job block and a result list,
  // so 8 blocks must have been freed.
  EXPECT_EQ(waits.load(), 4);
  ExpectNothingLeft();
}

TEST_F(ServerFunctionTableTest, WorkerFailureLeavesOutputsAndReleasesTheJob) {
  workerStatus = 10002;
  uint32_t length = 4;
  void* keys = nullptr;
  // A non-null start value reveals both a result that was overwritten and one that was reset to
  // null.
  int sentinel = 0;
  void* result = &sentinel;
  EXPECT_EQ(ServerFunctionTable.pfFindList(1, &length, &keys, &result, 0, 10000, 1), 10002);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(result, &sentinel);
  uint32_t count = 5;
  EXPECT_EQ(ServerFunctionTable.pfGetCount(1, 0, 10000, &count), 10002);
  EXPECT_EQ(count, 5u);
  ExpectNothingLeft();
  EXPECT_EQ(waits.load(), 2);
}

TEST_F(ServerFunctionTableTest, OtherWrappersCopyTheirOutputs) {
  uint32_t length = 8;
  void* result = nullptr;
  ASSERT_EQ(ServerFunctionTable.pfFindBetween(1, 0, 10000, "a", "b", &result, 1, &length), 0);
  EXPECT_EQ(length, 8u);
  ASSERT_EQ(result, lastResult.load()) << "the result list, not a bound";
  EXPECT_EQ(static_cast<uint32_t*>(result)[1], 2u);
  FakeFreePtr(result);

  // Zeroed so that the 12 below can only come from the worker, by way of the wrapper.
  length = 0;
  ASSERT_EQ(ServerFunctionTable.pfGetAllRec(1, 0, 10000, &length, &result), 0);
  EXPECT_EQ(length, 12u);
  FakeFreePtr(result);

  // A count above the signed range arrives intact in its own typed output.
  uint32_t count = 0;
  ASSERT_EQ(ServerFunctionTable.pfGetCount(1, 0, 10000, &count), 0);
  EXPECT_EQ(count, 4000000000u);
  ASSERT_EQ(ServerFunctionTable.pfGetConditionedCount(1, 0, 10000, &count, 1, "l", "h", 4), 0);
  EXPECT_EQ(count, 10u);

  length = 8;
  ASSERT_EQ(ServerFunctionTable.pfCallExtFnc(1, "lib", "fn", "input", &result, &length), 0);
  EXPECT_EQ(length, 16u);
  ASSERT_EQ(result, lastResult.load()) << "the output, not the input";
  EXPECT_EQ(static_cast<uint32_t*>(result)[3], 4u);
  FakeFreePtr(result);

  // This sub-operation has a worker but no outputs, so the wrapper only has to wait, take the
  // status and release the job.
  EXPECT_EQ(ServerFunctionTable.pfSqlOperation(1, "select", 71), 0);
  ExpectNothingLeft();
}

TEST_F(ServerFunctionTableTest, FailedWaitLeavesTheBlockToTheWorker) {
  // The working wait is removed first, so the table holds one row of that name and the result does
  // not depend on which duplicate wins.
  std::vector<ExportEntry> rows = Without(FakeModule(), qel::kWaitThreadName);
  rows.push_back({qel::kWaitThreadName, Address(&FakeWaitFails)});
  Bind(rows);
  uint32_t count = 9;
  EXPECT_EQ(ServerFunctionTable.pfGetCount(1, 0, 10000, &count), 10054u);
  EXPECT_EQ(count, 9u);
  // The worker may still be writing, so freeing its block or deleting its running thread at this
  // point would be fatal. The wrapper leaves both alone and reports 10054.
  EXPECT_EQ(blocksFreed.load(), 0);
  EXPECT_EQ(threadsClosed.load(), 0);
  // The worker still owned the block; it can be released once it has ended.
  FakeWait(lastThread, qel::kWaitForever);
  // Joined above, so the thread may now be deleted, and nothing writes to the block freed next.
  FakeClose(lastThread);
  FakeFreePtr(lastJobBlock);
  ExpectNothingLeft();
}

TEST_F(ServerFunctionTableTest, SqlSubOperationsWithoutWorkerDoNotWait) {
  // A 0 from the export does not by itself mean that a worker was started. The wrapper has to
  // return without waiting on a thread or releasing a block.
  EXPECT_EQ(ServerFunctionTable.pfSqlOperation(1, "select", 72), 0);
  EXPECT_EQ(ServerFunctionTable.pfSqlOperation(1, "select", 74), 10027);
  EXPECT_EQ(waits.load(), 0);
  ExpectNothingLeft();
}

// Every wrapper refuses with 10038, calling nothing, when its threaded export
// or a function it needs to finish the job is missing.
struct MissingCase {
  // The decorated name of the row to leave out of the fake module.
  const char* missing;
};

// Found by GoogleTest through the parameter's type, so a failing case shows the name instead of
// raw bytes.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.missing; }

class MissingFunctionTest : public ServerFunctionTableTest,
                            public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingFunctionTest, EveryWrapperAnswersNotSupported) {
  std::string missing = GetParam().missing;
  Bind(Without(FakeModule(), missing));
  // Release, wait and close are needed by all wrappers, so without one of them each wrapper must
  // refuse. Any other name affects just the wrappers built on that export.
  bool all =
      missing == "_SrvFreePtr@4" || missing == qel::kWaitThreadName || missing == qel::kCloseThreadName;
  uint32_t length = 4;
  uint32_t count = 0;
  void* keys = nullptr;
  void* result = nullptr;
  auto& t = ServerFunctionTable;
  // Only the wrappers that lack something are called.
  auto expect = [&](const char* async, auto call) {
    // A wrapper that lacks nothing would run its worker and allocate blocks, which would break the
    // zero count checked at the end.
    if (all || missing == async) {
      EXPECT_EQ(call(), 10038) << async << " without " << missing;
    }
  };
  expect("_SrvFindList@36", [&] { return t.pfFindList(1, &length, &keys, &result, 0, 10000, 1); });
  expect("_SrvFindList@36", [&] { return t.pfFindListOr(1, &length, &keys, &result, 0, 10000, 1); });
  expect("_SrvFindGreater@36", [&] { return t.pfFindGreater(1, &length, &keys, &result, 0, 10000, 1); });
  expect("_SrvFindLess@36", [&] { return t.pfFindLess(1, &length, &keys, &result, 0, 10000, 1); });
  expect("_SrvFindBetween@40", [&] { return t.pfFindBetween(1, 0, 10000, "a", "b", &result, 1, &length); });
  expect("_SrvGetAllRec@28", [&] { return t.pfGetAllRec(1, 0, 10000, &length, &result); });
  expect("_SrvGetCount@24", [&] { return t.pfGetCount(1, 0, 10000, &count); });
  expect("_SrvGetConditionedCount@40",
         [&] { return t.pfGetConditionedCount(1, 0, 10000, &count, 0, nullptr, nullptr, 0); });
  // Even a sub-operation that starts no worker is refused when a function needed for finishing a
  // job is missing.
  expect("_SrvSqlOperation@24", [&] { return t.pfSqlOperation(1, "x", 72); });
  expect("_SrvCallExtFnc@32", [&] { return t.pfCallExtFnc(1, "l", "f", nullptr, &result, &length); });
  // No job was started before the refusal: the check comes ahead of the export call, not after it.
  EXPECT_EQ(blocksAllocated.load(), 0);
  EXPECT_EQ(result, nullptr);
}

// The last two names must equal kWaitThreadName and kCloseThreadName. If they differed, Without
// would remove nothing, no wrapper would be called and the case would pass without testing
// anything.
INSTANTIATE_TEST_SUITE_P(Missing, MissingFunctionTest,
                         ::testing::Values(MissingCase{"_SrvFindList@36"}, MissingCase{"_SrvFindBetween@40"},
                                           MissingCase{"_SrvGetCount@24"}, MissingCase{"_SrvSqlOperation@24"},
                                           MissingCase{"_SrvCallExtFnc@32"}, MissingCase{"_SrvFreePtr@4"},
                                           MissingCase{"_QelWaitThread@8"},
                                           MissingCase{"_QelCloseThread@4"}));

}  // namespace
