// Suspending the users of a database and resuming them: slots closed and
// reopened in place, each with its own database and what its user reached.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "RoadRevision.h"
#include "dictionary/DbDescError.h"
#include "server/admin/DbArchiver.h"
#include "server/core/ApiMutex.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "storage/RdmApi.h"
#include "support/InProcessServer.h"

namespace qeltest {
namespace {

// ROAD sits in kDb and NOTES here. AddNote and FirstNote address this slot without opening it, so
// a test has to open NOTES there before it calls them.
constexpr int32_t kNotesSlot = 7;

// Every user is a client of this stand-in service, which lets every
// request pass: transactions need a service.
class PassingSession final : public qel::RecordSession {
 public:
  bool CheckRights(uint32_t, int32_t, const void*, int32_t, int32_t) override { return true; }
  void FireTriggers(int32_t, int32_t, std::vector<qel::TriggerEntry>&) override {}
  uint32_t CallTrigger(int32_t, int32_t, qel::TriggerInput&, void**, uint32_t*) override { return 0; }
  uint32_t AddLinkElem(uint32_t, uint32_t, int32_t, int32_t, uint32_t, const void*) override { return 0; }
  void ApplySysDbChange(uint32_t, int32_t, const void*, uint32_t) override {}
  uint32_t BeginLinkTransaction(uint32_t, const char*) override { return 0; }
  uint32_t EndLinkTransaction(uint32_t, bool) override { return 0; }
  uint32_t LockRecord(uint32_t, int32_t, int32_t, uint32_t) override { return 0; }
  uint32_t UnlockRecord(int32_t, int32_t, uint32_t) override { return 0; }
  uint32_t WhoMadeLock(int32_t, int32_t, uint32_t, char*) override { return 0; }
};

// The user number is ignored: all users share one static session, which outlives the single test,
// so the pointer handed out stays good from one test to the next.
qel::RecordSession* AnyUsersSession(uint32_t) {
  static PassingSession session;
  return &session;
}

class SuspendUsersTest : public InProcessServer {
 protected:
  void SetUp() override {
    InProcessServer::SetUp();
    qel::SetRecordSessionFinder(&AnyUsersSession);
  }
  // A failing ASSERT in here leaves this helper alone; the calling test runs on with fewer
  // customers.
  void AddCustomers(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      Customer c = MakeCustomer(0, name, 30);
      ASSERT_EQ(Insert(c), 0u);
    }
  }
  uint32_t AddNote(uint32_t user, int32_t id, const char* text) {
    Note n{};
    n.id = id;
    // The note was zeroed above, so copying at most one byte less than the array leaves a
    // terminator even when the text is cut.
    std::strncpy(n.text, text, sizeof n.text - 1);
    void* p = &n;
    return SrvNewRec(user, kNotesSlot, kNote, kNoteSize, &p);
  }
  // Takes the move to make (first, last, next, previous) as a function pointer. The name is copied
  // out before the block goes back to the server, and a non-zero status comes back as an empty
  // name, so comparing with a real name checks the status too.
  std::string Read(uint32_t (*move)(uint32_t, int32_t, int32_t, uint32_t, void**), uint32_t user) {
    void* block = nullptr;
    if (move(user, kDb, kCustomer, kCustomerSize, &block) != 0) return "";
    std::string name = static_cast<Customer*>(block)->name;
    SrvFreePtr(block);
    return name;
  }
  std::string FirstNote(uint32_t user) {
    void* block = nullptr;
    if (SrvFirstRec(user, kNotesSlot, kNote, kNoteSize, &block) != 0) return "";
    std::string text = static_cast<Note*>(block)->text;
    SrvFreePtr(block);
    return text;
  }
  qel::DbEngine& Engine(uint32_t user) { return *qel::RequiredConnection(user).engine; }
};

// The two users stand at opposite ends of the three customers, user_ on ADA and BOB on CILI. One
// step inwards must bring both to BELA, which works if each slot came back with its own position;
// with the positions swapped, both steps would leave the table.
TEST_F(SuspendUsersTest, SlotsReopenInPlaceWithTheirPositionsAndTheirOwnDatabases) {
  AddCustomers({"ADA", "BELA", "CILI"});
  // NOTES is opened first and ROAD second, so that the engine's numbers of
  // the two are the reverse of their slot order.
  ASSERT_EQ(SrvCloseDb(user_, kDb), 0u);
  ASSERT_EQ(SrvOpenDbExA(user_, kNotesSlot, "NOTES", 0), 0u);
  ASSERT_EQ(SrvOpenDbExA(user_, kDb, "ROAD", 1), 0u);
  ASSERT_EQ(AddNote(user_, 1, "first note"), 0u);
  // This sets the key for the slot of user_ alone, so the two ROAD slots go into the suspension
  // with different navigation states.
  ASSERT_EQ(SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  EXPECT_EQ(Read(&SrvFirstRec, user_), "ADA");
  uint32_t bob = Logon("BOB");
  EXPECT_EQ(Read(&SrvLastRec, bob), "CILI");

  qel::DbArchiver archiver;
  // The user named in the call is not spared: both of its slots are closed along with BOB's.
  // IsSlotFree gives non-zero for a closed slot.
  archiver.SuspendUsers(user_);
  EXPECT_NE(Engine(user_).IsSlotFree(kDb), 0u);
  EXPECT_NE(Engine(user_).IsSlotFree(kNotesSlot), 0u);
  EXPECT_NE(Engine(bob).IsSlotFree(kDb), 0u);
  archiver.ResumeUsers();

  EXPECT_EQ(Engine(user_).IsSlotFree(kDb), 0u);
  EXPECT_EQ(Read(&SrvNextRec, user_), "BELA");
  EXPECT_EQ(Read(&SrvPrevRec, bob), "BELA");
  // Each slot reaches its own database after the renumbering.
  EXPECT_EQ(FirstNote(user_), "first note");
  EXPECT_EQ(AddNote(user_, 2, "second note"), 0u);
  Customer c = MakeCustomer(0, "DENES", 40);
  EXPECT_EQ(Insert(c), 0u);
  // The three customers from the start and DENES make four, so the insert after the resume went
  // into the same data as before.
  EXPECT_EQ(CountCustomers(), 4);
}

// The transaction belongs to BOB, not to the user on whose behalf the suspension runs. Slots of
// both are still open afterwards, so the refusal has to come before the first slot is closed, and
// no ResumeUsers is needed after it.
TEST_F(SuspendUsersTest, AUserInsideATransactionStopsItBeforeAnythingCloses) {
  uint32_t bob = Logon("BOB");
  ASSERT_EQ(SrvBeginTransaction(bob, "T1", 0, nullptr), 0u);
  qel::DbArchiver archiver;
  try {
    archiver.SuspendUsers(user_);
    FAIL() << "no exception";
  } catch (const DbDescError& e) {
    EXPECT_EQ(e.GetCode(), SrvErrTransActive);
  }
  EXPECT_EQ(Engine(user_).IsSlotFree(kDb), 0u);
  EXPECT_EQ(Engine(bob).IsSlotFree(kDb), 0u);
  // BOB's transaction outlives the refused suspension and can still be ended normally.
  EXPECT_EQ(SrvEndTransaction(bob, 1), 0u);
}

// A read of BOB waits outside the API mutex for CUSTOMER, which a task of
// another program holds; the suspension runs under the mutex meanwhile.
TEST_F(SuspendUsersTest, AUserWhoseCallWaitsForALockStopsItBeforeAnythingCloses) {
  AddCustomers({"ADA"});
  const uint32_t bob = Logon("BOB");
  const qel::DbEngine& bobsEngine = Engine(bob);
  RdmTask other{};
  ASSERT_EQ(RdmOpenTask(&other), 0);
  RdmSetDictPath(folder_.c_str(), &other);
  RdmSetDataPath(folder_.c_str(), &other);
  ASSERT_EQ(RdmOpenDb("ROAD", "s", &other), 0);
  ASSERT_EQ(RdmTransBegin("HOLD", &other), 0);
  ASSERT_EQ(RdmLockRecType(kCustomer, "w", &other, 0), 0);
  // Starts at a value other than success, so the zero expected at the end must have been stored by
  // the finished read.
  std::atomic<uint32_t> read{UINT32_MAX};
  std::thread reader([&] {
    void* block = nullptr;
    read = SrvFirstRec(bob, kDb, kCustomer, kCustomerSize, &block);
    SrvFreePtr(block);
  });
  // Polls for at most 1000 times 5 ms, about five seconds, until BOB's call reports that it is
  // waiting.
  for (int i = 0; i < 1000 && !bobsEngine.CallPaused(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The lock is given up before the join so that the read can finish, and the join must come
  // before FAIL returns: destroying a std::thread that is still joinable ends the whole process.
  if (!bobsEngine.CallPaused()) {
    RdmTransAbort(&other);
    reader.join();
    RdmCloseTask(&other);
    FAIL() << "the read did not wait";
  }

  qel::ApiMutex& api = qel::Server::Get()->ApiLock();
  // The archiver is called directly here, so the test takes the mutex itself. It can get it
  // because the waiting read has let go of it.
  ASSERT_EQ(api.Lock(5000), 0u);
  qel::DbArchiver archiver;
  uint32_t code = 0;
  try {
    archiver.SuspendUsers(user_);
    // Reached if the suspension goes through after all: the slots are reopened and code stays 0,
    // which the check below reports.
    archiver.ResumeUsers();
  } catch (const DbDescError& e) {
    code = static_cast<uint32_t>(e.GetCode());
  }
  EXPECT_EQ(code, SrvErrTransActive);
  EXPECT_EQ(Engine(user_).IsSlotFree(kDb), 0u) << "nothing closed";
  EXPECT_EQ(Engine(bob).IsSlotFree(kDb), 0u);
  // The reader needs both the table and the API mutex to finish, so both are given up before the
  // join.
  RdmTransAbort(&other);
  api.Unlock();
  reader.join();
  RdmCloseTask(&other);
  EXPECT_EQ(read.load(), 0u) << "the waiting read went on with its database";
}

// CARL keeps a transaction open during the suspension. If he counted among the users of ROAD's
// folder, SuspendUsers would throw as it does for BOB above. He differs in lock manager, alias and
// folder at once, so this does not tell which of them sets him apart.
TEST_F(SuspendUsersTest, UsersOfAnotherDatabaseAreLeftAlone) {
  const std::string otherFolder = folder_ + "other/";
  DictionaryBuilder notes("NOTES");
  notes.Record("NOTE").Field("ID", "l", KeyUnique).Field("TEXT", "c21");
  ASSERT_EQ(qel::LockedFile::CreatePath(otherFolder.c_str()), 0u);
  ASSERT_EQ(notes.WriteDbd(otherFolder), 0);
  uint32_t other = 99;
  ASSERT_EQ(qel::Server::Get()->Users().Reserve(other), 0u);
  qel::LogonValues v = LogonValuesOf("CARL");
  v.lockManagerName = "LM2";
  v.alias = "OTHER";
  v.dbFolder = otherFolder;
  v.companyDataFile = otherFolder;
  ASSERT_EQ(qel::Server::Get()->LogonUser(other, v), other);
  ASSERT_EQ(SrvOpenDbExA(other, kNotesSlot, "NOTES", 0), 0u);
  ASSERT_EQ(SrvBeginTransaction(other, "T1", 0, nullptr), 0u);
  qel::DbArchiver archiver;
  archiver.SuspendUsers(user_);
  EXPECT_EQ(Engine(other).IsSlotFree(kNotesSlot), 0u);
  archiver.ResumeUsers();
  EXPECT_EQ(SrvEndTransaction(other, 1), 0u);
}

// The file is removed while its slot is closed. ResumeUsers must pass over the slot it cannot
// reopen and still bring back ROAD for the same user.
TEST_F(SuspendUsersTest, AVanishedDictionaryLeavesItsSlotClosedWithoutError) {
  ASSERT_EQ(SrvOpenDbExA(user_, kNotesSlot, "NOTES", 0), 0u);
  qel::DbArchiver archiver;
  archiver.SuspendUsers(user_);
  ASSERT_EQ(std::remove((folder_ + "NOTES.dbd").c_str()), 0);
  EXPECT_NO_THROW(archiver.ResumeUsers());
  EXPECT_NE(Engine(user_).IsSlotFree(kNotesSlot), 0u);
  EXPECT_EQ(Engine(user_).IsSlotFree(kDb), 0u);
}

// Before the suspension the slot has the name key and stands on ADA. Since the dictionary differs
// at the reopen, neither may be carried over, while the records themselves stay readable.
TEST_F(SuspendUsersTest, AChangedDictionaryKeepsTheFreshStatesOfTheReopen) {
  AddCustomers({"ADA", "BELA"});
  ASSERT_EQ(SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  EXPECT_EQ(Read(&SrvFirstRec, user_), "ADA");
  qel::DbArchiver archiver;
  archiver.SuspendUsers(user_);
  // The same records under a dictionary with one more table.
  DictionaryBuilder b("ROAD");
  AddRoadTables(b, [](DictionaryBuilder::RecordBuilder& customer) {
    customer.Field("NAME", "c21", KeyDuplicates).Field("AGE", "s");
  });
  b.Record("EXTRA", b.DataFile(b.FileFolder() + "extra.dat")).Field("X", "l");
  // Both dictionary files must be in place before ResumeUsers, which opens the slot from this
  // folder.
  ASSERT_EQ(b.WriteDbd(folder_), 0);
  ASSERT_EQ(b.WriteDbo(folder_), 0);
  archiver.ResumeUsers();
  // An ASSERT, because the lines below dereference the table state of this slot.
  ASSERT_EQ(Engine(user_).IsSlotFree(kDb), 0u);
  // The navigation key is natural order again, with no position.
  EXPECT_EQ(Engine(user_).GetKeyField(kDb, kCustomer), 1u);
  EXPECT_EQ(Engine(user_).FindTableState(kDb, kCustomer)->position, 0u);
  EXPECT_EQ(Read(&SrvFirstRec, user_), "ADA");
}

}  // namespace
}  // namespace qeltest
