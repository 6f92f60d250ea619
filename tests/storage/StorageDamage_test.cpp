// Damaged data and key files: one table of header and page damages, each
// file kind by each field. A damaged data file refuses the open and is left
// as it is; a damaged key file opens, answers "damaged" for its keys, and
// gives every record back after a key rebuild. Nothing crashes, nothing is
// taken as new, no record is lost without a status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "storage/Bytes.h"
#include "support/TestPaths.h"
#include "tests/storage/StorageFixture.h"

using namespace qeltest;
using namespace qel::storage;

namespace {

constexpr int kRecords = 300;
constexpr const char* kDataFile = "Shop/Cust.dat";
constexpr const char* kKeyFile = "Shop/Cust.key";

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

using Damage = std::function<void(std::string&)>;

Damage SetByte(size_t at, uint8_t value) {
  return [=](std::string& b) { b.at(at) = static_cast<char>(value); };
}
Damage Set32(size_t at, uint32_t value) {
  return [=](std::string& b) { Put32(reinterpret_cast<uint8_t*>(b.data() + at), value); };
}
Damage CutTo(size_t size) {
  return [=](std::string& b) { b.resize(size); };
}
Damage Fill(size_t at, size_t len, uint8_t value) {
  return [=](std::string& b) { std::memset(b.data() + at, value, len); };
}

struct Case {
  const char* name;
  const char* file;
  Damage damage;
};

// The test's name and its listing show the case by name, never by its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << (std::string(c.file) == kDataFile ? "data_" : "key_") << c.name;
}

// Walks every key of CUSTOMER and the natural order: the number of records
// each walk met, or the first status that was neither 0 nor "not found".
int WalkAll(RdmTask* task, int* seen, int expected = kRecords) {
  for (int32_t key : {kCustId, kCustName, kCustCityAge}) {
    int n = 0, st;
    for (st = RdmKeyFirst(key, task, 0); st == 0; st = RdmKeyNext(key, task, 0)) ++n;
    if (st != kRdmNotFound) return st;
    if (n != expected) return -1000 - n;
  }
  int n = 0, st;
  for (st = RdmFirstRecord(kCustomer, task, 0); st == 0; st = RdmNextRecord(task, 0)) ++n;
  if (st != kRdmNotFound) return st;
  *seen = n;
  return 0;
}

class StorageDamage : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir();
    WriteShopDictionary(dir_);
    TestTask task(dir_);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *task));
    for (int i = 0; i < kRecords; ++i) {
      Customer c = MakeCustomer(i + 1, i % 3 ? "odd" : "even", "Pecs", static_cast<int16_t>(i % 9));
      ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *task, 0));
    }
  }
  std::string dir_;
};

TEST_P(StorageDamage, GivesAStatusAndLosesNothingSilently) {
  const Case& c = GetParam();
  const std::string path = dir_ + c.file;
  std::string bytes = ReadAll(path);
  const std::string data = ReadAll(dir_ + kDataFile);
  c.damage(bytes);
  WriteAll(path, bytes);
  const bool dataDamaged = std::string(c.file) == kDataFile;
  const bool headerDamaged = std::string(c.name).rfind("page", 0) != 0;
  int extra = 0;  // a record that a write away from a damaged page could add
  {
    TestTask task(dir_);
    int opened = RdmOpenDb("SHOP", "s", *task);
    if (dataDamaged && headerDamaged) {
      EXPECT_EQ(kRdmBadFile, opened);
    } else {
      ASSERT_EQ(0, opened);
      // Reads and writes answer with a status; none of them repairs
      // anything by guessing.
      int seen = 0;
      int walked = WalkAll(*task, &seen);
      EXPECT_NE(0, walked);
      EXPECT_GE(walked, -1000 - kRecords);
      EXPECT_EQ(0, RdmTransBegin("t", *task));
      EXPECT_EQ(0, RdmLockRecType(kCustomer, "w", *task, 0));
      Customer more = MakeCustomer(kRecords + 1, "extra", "Gyor", 1);
      int inserted = RdmFillNew(kCustomer, &more, *task, 0);
      if (headerDamaged) {
        EXPECT_NE(0, inserted);
      }
      if (inserted == 0 && RdmTransEnd(*task) == 0) extra = 1;
      RdmTransAbort(*task);
    }
  }
  // The data file is never re-initialised or grown by a damaged database.
  if (extra == 0) {
    EXPECT_EQ(dataDamaged ? bytes : data, ReadAll(dir_ + kDataFile));
  }
  if (dataDamaged) return;
  // Every record is still there once the keys are rebuilt.
  TestTask task(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *task));
  ASSERT_EQ(0, RdmRebuildKeys(*task, 0));
  int seen = 0;
  EXPECT_EQ(0, WalkAll(*task, &seen, kRecords + extra));
  EXPECT_EQ(kRecords + extra, seen);
  EXPECT_EQ(0, TEST_RdmCheck(*task, 0));
}

// Data-file body: 40 page size, 44 slot size, 48 slots used, 52 free chain.
// Key-file body: 40 page size, 44 pages in use, 48 free chain, 52 trees,
// 56 the tree table (key number, length, root page).
const Case kCases[] = {
    {"magic", kDataFile, SetByte(0, 'X')},
    {"version", kDataFile, SetByte(8, 2)},
    {"kind", kDataFile, SetByte(10, 'k')},
    {"size_of_pages", kDataFile, Set32(40, 8192)},
    {"slot_size_zero", kDataFile, Set32(44, 0)},
    {"slot_size_small", kDataFile, Set32(44, 8)},
    {"slot_size_huge", kDataFile, Set32(44, 0xFFFFFFFF)},
    {"slot_size_odd", kDataFile, Set32(44, 50)},
    {"slots_beyond_end", kDataFile, Set32(48, 100000)},
    {"free_chain_beyond_slots", kDataFile, Set32(52, 100000)},
    {"free_chain_one_past_slots", kDataFile,
     [](std::string& b) {
       auto* p = reinterpret_cast<uint8_t*>(b.data());
       Put32(p + 52, Get32(p + 48) + 1);
     }},
    {"cut_to_100", kDataFile, CutTo(100)},
    {"cut_to_4096", kDataFile, CutTo(4096)},
    {"cut_to_5000", kDataFile, CutTo(5000)},
    {"header_zeroed", kDataFile, Fill(0, 64, 0)},
    {"page_slot_state", kDataFile, SetByte(4096 + 2, 7)},
    {"page_slot_type", kDataFile, SetByte(4096 + 1, 0x7F)},
    {"magic", kKeyFile, SetByte(0, 'X')},
    {"version", kKeyFile, SetByte(8, 2)},
    {"kind", kKeyFile, SetByte(10, 'd')},
    {"size_of_pages", kKeyFile, Set32(40, 8192)},
    {"pages_beyond_end", kKeyFile, Set32(44, 10000)},
    {"pages_zero", kKeyFile, Set32(44, 0)},
    {"free_chain_beyond_pages", kKeyFile, Set32(48, 9999)},
    {"tree_count", kKeyFile, Set32(52, 1000)},
    {"tree_root", kKeyFile, Set32(56 + 8, 9999)},
    {"cut_to_100", kKeyFile, CutTo(100)},
    {"cut_to_4096", kKeyFile, CutTo(4096)},
    {"cut_to_5000", kKeyFile, CutTo(5000)},
    {"zeroed", kKeyFile, [](std::string& b) { b.assign(b.size(), '\0'); }},
    {"page_junk", kKeyFile, Fill(4096, 16, 0xFF)},
    {"page_count", kKeyFile, Set32(4096 + 4, 0xFFFF)},
    {"page_kind", kKeyFile, SetByte(4096, 9)},
    {"page_link", kKeyFile, Set32(4096 + 8, 0x7FFFFFFF)},
};

INSTANTIATE_TEST_SUITE_P(Table, StorageDamage, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// A data file that was never written holds nothing to lose: it is given its
// header, as a missing one is.
TEST(StorageDamageBlank, AnEmptyDataFileIsTakenAsNew) {
  std::string dir = MakeScratchDir();
  WriteShopDictionary(dir);
  ASSERT_EQ(0, ::mkdir((dir + "Shop").c_str(), 0755));
  WriteAll(dir + kDataFile, std::string(20, '\0'));
  TestTask task(dir);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *task));
  Customer c = MakeCustomer(1, "first", "Pecs", 1);
  EXPECT_EQ(0, RdmFillNew(kCustomer, &c, *task, 0));
  EXPECT_EQ(0, TEST_RdmCheck(*task, 0));
}

}  // namespace
