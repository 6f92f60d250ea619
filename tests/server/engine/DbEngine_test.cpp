// The engine object's task, database slots, open with the .dbo check, close,
// slot copies and its destruction while a scan runs.
#include "server/engine/DbEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "EngineFolder.h"
#include "QelCliStl/tables/DbDesc.h"

namespace qel {
namespace {

using qeltest::kCounter;
using qeltest::kCustomer;

// Drives one DbEngine through opening, copying, closing and destroying database slots on a fresh
// folder of small dictionaries. A slot is the caller's fixed number, while dbNumber is the
// storage's running number, which shifts when an earlier database closes. Opening reads the
// dictionary and, if asked, the .dbo, and builds a table state for each record type; a failed open
// must leave the slot free. The engine's destruction has to wait for scans still running in other
// threads.
class DbEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qeltest::MakeEngineFolder();
    ASSERT_EQ(engine_.Open(0, "IDBU_0", folder_.c_str(), "s", "LM1", 20, 5), 0u);
  }

  std::string folder_;
  DbEngine engine_;
};

TEST_F(DbEngineTest, OpenBuildsTheTableStatesFromTheDbo) {
  ASSERT_EQ(engine_.OpenDatabase(19, "SHOP", 1), 0u);
  EXPECT_EQ(engine_.IsSlotFree(19), 0u);
  // The first database opened is number 0, whatever slot it went into.
  EXPECT_EQ(engine_.Slot(19).dbNumber, 0);
  EXPECT_EQ(engine_.Slot(19).tables.Count(), 2u);
  TableState* counter = engine_.FindTableState(19, kCounter);
  TableState* customer = engine_.FindTableState(19, kCustomer);
  ASSERT_NE(counter, nullptr);
  ASSERT_NE(customer, nullptr);
  EXPECT_EQ(counter->dboFlags, 4);
  // Field numbers are 1000 times the record's index plus the field's index: 1000 is CUSTOMER's
  // first field, ID, and the 0 expected for counterField is COUNTER's first, NEXTID.
  EXPECT_EQ(customer->idField, 1000u);
  EXPECT_EQ(customer->counterType, kCounter);
  EXPECT_EQ(customer->counterField, 0u);
  EXPECT_EQ(customer->keyField, 1u);
  EXPECT_TRUE(customer->IsTimestamped());
  EXPECT_EQ(customer->recordEntry.DataLength(), static_cast<int32_t>(sizeof(qeltest::CustomerRecord)));
  // SHOP ends at type 10001, so 10002 has no state and gives null, not an error code.
  EXPECT_EQ(engine_.FindTableState(19, kCustomer + 1), nullptr);
  // The descriptor points into its own slot, so copying a slot has to redirect it;
  // SetSlotCopiesDesignateTheirOwnDictionary covers that.
  EXPECT_EQ(engine_.Slot(19).desc.GetDbStruct(), &engine_.Slot(19).dict);
  EXPECT_EQ(engine_.Slot(19).desc.GetHandle(), 0u);
}

TEST_F(DbEngineTest, WithoutTheDboCheckEveryTypeGetsFlagOne) {
  ASSERT_EQ(engine_.OpenDatabase(3, "NOTES", 0), 0u);
  TableState* note = engine_.FindTableState(3, 10000);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->dboFlags, 1);
  EXPECT_EQ(note->idField, 1u);
  // NOTES has no .dbo: asking for the check refuses the open.
  EXPECT_EQ(engine_.OpenDatabase(4, "NOTES", 1), 10004u);
  EXPECT_EQ(engine_.IsSlotFree(4), 1u);
  // OpenDatabase reports any .dbo trouble as 10004; LoadTableStates called directly gives the
  // exact reason, here the absent file.
  EXPECT_EQ(engine_.LoadTableStates(4, "NOTES"), 10034u);
  EXPECT_EQ(engine_.OpenCount(), 1);
}

TEST_F(DbEngineTest, SlotNumbersOutsideTheRange) {
  EXPECT_EQ(engine_.OpenDatabase(100, "SHOP", 1), 10003u);
  EXPECT_EQ(engine_.OpenDatabase(-1, "SHOP", 1), 10003u);
  EXPECT_EQ(engine_.CloseDatabase(100), 10003u);
  // A number outside the range counts as free, so a free slot is no promise that an open will
  // accept the number.
  EXPECT_EQ(engine_.IsSlotFree(100), 1u);
  EXPECT_EQ(engine_.IsSlotFree(-1), 1u);
  char name[8] = "KEEP";
  // The caller's buffer stays untouched for a bad slot number, so only the returned pointer may be
  // relied on.
  EXPECT_STREQ(engine_.GetSlotName(100, name), "");
  EXPECT_STREQ(name, "KEEP");
  EXPECT_STREQ(engine_.GetSlotName(5, name), "");
  // Closing an empty slot within the range differs from the 10003 of a number outside it.
  EXPECT_EQ(engine_.CloseDatabase(5), 10019u);
  DbDesc desc;
  EXPECT_EQ(engine_.GetDbDesc(5, &desc), 10004u);
  // Slot and SetSlot have no status to return and throw instead, unlike the calls above.
  EXPECT_THROW(engine_.Slot(100), std::out_of_range);
  EXPECT_THROW(engine_.SetSlot(engine_.Slot(0), -1), std::out_of_range);
}

TEST_F(DbEngineTest, OpenIntoAnOpenSlotKeepsItsDatabase) {
  ASSERT_EQ(engine_.OpenDatabase(7, "SHOP", 1), 0u);
  // Success here does not mean that NOTES was opened: an occupied slot is left alone, and a caller
  // who wants another database must close it first.
  EXPECT_EQ(engine_.OpenDatabase(7, "NOTES", 0), 0u);
  char name[32];
  EXPECT_STREQ(engine_.GetSlotName(7, name), "SHOP");
  EXPECT_EQ(engine_.OpenCount(), 1);
}

TEST_F(DbEngineTest, NamesThatAreNoDictionaryOfTheFolder) {
  // Names with a path in them get the same answer as a name that does not exist, with either kind
  // of slash.
  const char* names[] = {"NOSUCH", "../SHOP", "sub/SHOP", "/etc/passwd", "..\\SHOP"};
  for (const char* name : names) {
    EXPECT_EQ(engine_.OpenDatabase(1, name, 0), 10011u) << name;
    EXPECT_EQ(engine_.IsSlotFree(1), 1u) << name;
  }
  // An overlong name has its own code and is not reported as an unknown dictionary.
  EXPECT_EQ(engine_.OpenDatabase(1, std::string(250, 'A').c_str(), 0), 10049u);
  EXPECT_EQ(engine_.OpenCount(), 0);
}

TEST_F(DbEngineTest, NamesMatchWithoutRegardToCase) {
  ASSERT_EQ(engine_.OpenDatabase(2, "shop", 1), 0u);
  char name[32];
  // The slot keeps the spelling it was opened with; only the comparison ignores case.
  EXPECT_STREQ(engine_.GetSlotName(2, name), "shop");
  EXPECT_EQ(engine_.FindSlotByName("SHOP"), 2);
  EXPECT_EQ(engine_.FindSlotByName("MEMO"), -1);
}

TEST_F(DbEngineTest, CloseRenumbersTheDatabasesBehindIt) {
  ASSERT_EQ(engine_.OpenDatabase(10, "SHOP", 1), 0u);
  ASSERT_EQ(engine_.OpenDatabase(20, "NOTES", 0), 0u);
  ASSERT_EQ(engine_.OpenDatabase(30, "MEMO", 0), 0u);
  // Numbers follow the order of opening: slots 10, 20 and 30 hold 0, 1 and 2. Closing slot 10
  // moves the other two down to 0 and 1.
  EXPECT_EQ(engine_.Slot(30).dbNumber, 2);
  ASSERT_EQ(engine_.CloseDatabase(10), 0u);
  EXPECT_EQ(engine_.Slot(20).dbNumber, 0);
  EXPECT_EQ(engine_.Slot(30).dbNumber, 1);
  EXPECT_EQ(engine_.OpenCount(), 2);
  EXPECT_EQ(engine_.Slot(10).tables.Count(), 0u);
  // The renumbered databases still answer.
  char state = 0;
  // Uses the new number 1 of slot 30, to show that the storage moved its databases down together
  // with the engine's slots.
  EXPECT_EQ(RdmRecTypeLockState(10000, &state, engine_.GetTask(), engine_.Slot(30).dbNumber), 0);
  ASSERT_EQ(engine_.OpenDatabase(40, "SHOP", 1), 0u);
  // A new database goes to the end, behind the two still open, and does not get back the 0 that
  // slot 10 had.
  EXPECT_EQ(engine_.Slot(40).dbNumber, 2);
}

TEST_F(DbEngineTest, FindSlotByNameTakesTheHighestSlot) {
  ASSERT_EQ(engine_.OpenDatabase(4, "NOTES", 0), 0u);
  ASSERT_EQ(engine_.OpenDatabase(9, "notes", 0), 0u);
  EXPECT_EQ(engine_.FindSlotByName("Notes"), 9);
}

// A slot copied in from a value that then dies keeps working on its own
// dictionary.
TEST_F(DbEngineTest, SetSlotCopiesDesignateTheirOwnDictionary) {
  ASSERT_EQ(engine_.OpenDatabase(1, "SHOP", 1), 0u);
  {
    // Held by pointer so that the copy is really gone at the end of the block. A slot 2 still
    // pointing at this dictionary would then read freed memory.
    auto saved = std::make_unique<DbSlot>(engine_.Slot(1));
    EXPECT_EQ(saved->desc.GetDbStruct(), &saved->dict);
    engine_.SetSlot(*saved, 2);
  }
  DbSlot& copy = engine_.Slot(2);
  EXPECT_EQ(copy.desc.GetDbStruct(), &copy.dict);
  EXPECT_EQ(copy.desc.RecordTypeByName("CUSTOMER"), kCustomer);
  EXPECT_EQ(copy.tables.Count(), 2u);
  DbDesc out;
  ASSERT_EQ(engine_.GetDbDesc(2, &out), 0u);
  EXPECT_EQ(out.RecordTypeByName("COUNTER"), kCounter);
}

TEST_F(DbEngineTest, StampsStayForTheSameDatabaseOnly) {
  ASSERT_EQ(engine_.OpenDatabase(1, "SHOP", 1), 0u);
  // Planted by hand: a stamp of 5 for address 77, recognizable after the slot has been closed and
  // opened again.
  engine_.Slot(1).stamps[77] = 5;
  ASSERT_EQ(engine_.CloseDatabase(1), 0u);
  ASSERT_EQ(engine_.OpenDatabase(1, "shop", 1), 0u);
  // Closing keeps the stamps, and the next open decides: the same name, compared without case,
  // keeps them, and another database clears them.
  EXPECT_EQ(engine_.Slot(1).stamps.count(77), 1u);
  ASSERT_EQ(engine_.CloseDatabase(1), 0u);
  ASSERT_EQ(engine_.OpenDatabase(1, "NOTES", 0), 0u);
  EXPECT_TRUE(engine_.Slot(1).stamps.empty());
}

// Damaged companion files: each case is the SHOP .dbo with one change.
struct DboCase {
  const char* name;
  // Changes a sound image in place. A plain function pointer is enough because none of the lambdas
  // captures anything.
  void (*damage)(std::vector<uint8_t>&);
  uint32_t loadStatus;  // of LoadTableStates
};

// Copies bytes because the offsets are not aligned, for instance 12. There is no bounds check: at
// + 4 must lie within the image.
void PutU32(std::vector<uint8_t>& dbo, size_t at, uint32_t value) { std::memcpy(dbo.data() + at, &value, 4); }
void PutU16(std::vector<uint8_t>& dbo, size_t at, uint16_t value) { std::memcpy(dbo.data() + at, &value, 2); }

// The image is three pieces of 11 bytes: COUNTER at 0, CUSTOMER at 11 and the trailer at 22.
// Within an entry the id field is at 1, the counter type at 5 and the counter field at 7; the
// trailer has the entry size at 22 and the count at 23.
const DboCase kDboCases[] = {
    {"intact", [](std::vector<uint8_t>&) {}, 0},
    {"no trailer", [](std::vector<uint8_t>& d) { d.resize(22); }, 10032},
    {"trailer record size", [](std::vector<uint8_t>& d) { d[22] = 12; }, 10031},
    {"trailer count", [](std::vector<uint8_t>& d) { PutU32(d, 23, 3); }, 10032},
    {"bytes beyond the trailer", [](std::vector<uint8_t>& d) { d.resize(d.size() + 11); }, 10032},
    {"id field of another record", [](std::vector<uint8_t>& d) { PutU32(d, 11 + 1, 2); }, 10030},
    {"id field not an integer", [](std::vector<uint8_t>& d) { PutU32(d, 11 + 1, 1001); }, 10030},
    {"id field beyond the record", [](std::vector<uint8_t>& d) { PutU32(d, 11 + 1, 1009); }, 10030},
    {"counter type unknown", [](std::vector<uint8_t>& d) { PutU16(d, 11 + 5, 10002); }, 10030},
    {"counter field of a short",
     [](std::vector<uint8_t>& d) {
       // Both values must change: with the counter type moved to CUSTOMER, field 1002 (AGE) does
       // belong to that record, and only its being a short is wrong.
       PutU16(d, 11 + 5, 10001);
       PutU32(d, 11 + 7, 1002);
     },
     10030},
};

TEST_F(DbEngineTest, DamagedDboFilesRefuseTheOpen) {
  for (const DboCase& c : kDboCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> dbo = qeltest::ShopDboImage();
    // The offsets in the cases hold only for this size, so a changed image stops the test here.
    ASSERT_EQ(dbo.size(), 33u);
    c.damage(dbo);
    qeltest::WriteBytes(folder_ + "SHOP.dbo", dbo);
    EXPECT_EQ(engine_.OpenDatabase(1, "SHOP", 1), c.loadStatus == 0 ? 0u : 10004u);
    EXPECT_EQ(engine_.IsSlotFree(1), c.loadStatus == 0 ? 0u : 1u);
    if (c.loadStatus == 0) {
      // Without the close, the next case would find slot 1 occupied, and its open would succeed
      // without reading the damaged file.
      ASSERT_EQ(engine_.CloseDatabase(1), 0u);
    } else {
      EXPECT_EQ(engine_.OpenCount(), 0);
      EXPECT_EQ(engine_.LoadTableStates(1, "SHOP"), c.loadStatus);
    }
  }
}

TEST(DbEngineLife, AnEngineThatNeverOpenedIsDestroyedQuietly) {
  auto engine = std::make_unique<DbEngine>();
  EXPECT_EQ(engine->GetTask(), nullptr);
  EXPECT_EQ(engine->TransactionState(), DbEngine::kNotOpen);
  EXPECT_EQ(engine->UserHandle(), DbEngine::kNoUser);
  EXPECT_NE(engine->Cookie(), 0u);
  // Cookies tell engines apart: the temporary lives at the same time as this one and must have a
  // different value.
  EXPECT_NE(engine->Cookie(), DbEngine().Cookie());
  engine.reset();
}

// Destruction raises the cancel flag and waits for the scan that still runs.
TEST(DbEngineLife, DestructionWaitsForARunningScan) {
  auto engine = std::make_unique<DbEngine>();
  // The worker uses this pointer and not the unique_ptr, which reset() changes while the worker is
  // still running.
  DbEngine* scanned = engine.get();
  std::atomic<bool> scanning{false}, scanEnded{false};
  std::thread worker([&] {
    // Registered before scanning is set, so destruction cannot begin until the engine knows of the
    // scan.
    DbEngine::ScanScope scan(*scanned);
    scanning = true;
    while (!scanned->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Lingers after the cancel, so that a destructor which only raised the flag would return
    // before scanEnded is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    scanEnded = true;
  });
  while (!scanning) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  engine.reset();
  // Must be checked before the join, which would make it true in any case.
  EXPECT_TRUE(scanEnded);
  worker.join();
}

}  // namespace
}  // namespace qel
