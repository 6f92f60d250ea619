// Records and keys through the task interface: a long random sequence
// against an in-memory model, and the file-level promises (addresses across
// reopen, key rebuild, file initialisation, the server's stamp bytes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "dictionary/CharTable.h"
#include "dictionary/DbStruct.h"
#include "dictionary/FieldCompare.h"
#include "storage/SharedFile.h"
#include "tests/storage/StorageFixture.h"

using namespace qeltest;
using namespace qel::storage;

namespace {

// Gives each test its own scratch directory with the SHOP dictionary already written, because a
// task can open the database only once that dictionary exists. The dictionary and character table
// are also loaded here apart from any task, so a test can compute key values and compare them
// without going through the engine.
class StorageRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir();
    WriteShopDictionary(dir_);
    // File names are appended to dir_ with no separator, so the directory string must end in a
    // slash.
    ASSERT_EQ(0, dict_.LoadFile((dir_ + "SHOP.dbd").c_str(), "SHOP", -1));
    table_ = CharTable(dir_);
  }
  std::string dir_;
  DbStruct dict_;
  CharTable table_;
};

// The model of one key: entries ordered as the shared comparator orders the
// key values, then by address.
struct ModelKey {
  FieldAccess access;
  const CharTable* table;
  struct Less {
    // Each set's comparator keeps this pointer, so the ModelKey must stay at one place in memory
    // for as long as the set lives.
    const ModelKey* k;
    // The address breaks ties, so a std::set can hold several records with the same key value: one
    // name at addresses 5 and 9 gives two entries, 5 first.
    bool operator()(const std::pair<std::vector<uint8_t>, uint32_t>& a,
                    const std::pair<std::vector<uint8_t>, uint32_t>& b) const {
      int c = k->access.CompareKeys(a.first.data(), b.first.data(), k->table);
      return c != 0 ? c < 0 : a.second < b.second;
    }
  };
  // Reads the key's fields straight from the bytes of the struct, so Customer must have the same
  // layout as the dictionary's record.
  std::vector<uint8_t> Value(const Customer& c) const {
    std::vector<uint8_t> v(access.ValueLength());
    access.Extract(reinterpret_cast<const uint8_t*>(&c), v.data());
    return v;
  }
};

}  // namespace

TEST_F(StorageRecords, RandomSequenceMatchesModel) {
  TestTask task(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *task));
  ASSERT_EQ(0, RdmInitialize(*task, 0));
  const int32_t keyFields[] = {kCustId, kCustName, kCustCityAge};
  // Sized once and never grown, since the comparators below point at its elements.
  std::vector<ModelKey> keys(3);
  using Entries = std::set<std::pair<std::vector<uint8_t>, uint32_t>, ModelKey::Less>;
  std::vector<Entries> entries;
  for (int i = 0; i < 3; ++i) {
    keys[i].access.Prepare(dict_, keyFields[i]);
    keys[i].table = &table_;
    // Prepare and the table must come before the first insert, which already calls CompareKeys
    // through this pointer.
    entries.emplace_back(ModelKey::Less{&keys[i]});
  }
  std::map<uint32_t, Customer> records;
  const char* names[] = {"anna", "Anna", "bela", "BELA", "cili", "dezso", "ede", ""};
  const char* cities[] = {"Pecs", "Gyor", "Eger", "pecs"};
  // A fixed seed, so that a failing sequence comes back on the next run.
  std::mt19937 rng(7);
  // Narrow ranges make collisions frequent: ids 0 to 399, eight names, four cities and ages -4 to
  // 4. The cast to int comes before the subtraction, or the negative ages would wrap as unsigned.
  auto random = [&] {
    return MakeCustomer(static_cast<int32_t>(rng() % 400), names[rng() % 8], cities[rng() % 4],
                        static_cast<int16_t>(static_cast<int>(rng() % 9) - 4));
  };
  // Tells whether another record holds this id. A rewrite passes its own address as the exception,
  // so keeping its id is no duplicate; an insert passes 0, which is no record's address.
  auto uniqueTaken = [&](const Customer& c, uint32_t except) {
    for (auto& [a, r] : records)
      if (a != except && r.id == c.id) return true;
    return false;
  };
  auto add = [&](uint32_t a, const Customer& c) {
    records[a] = c;
    for (int i = 0; i < 3; ++i) entries[i].insert({keys[i].Value(c), a});
  };
  auto remove = [&](uint32_t a) {
    // The old key values come from the stored record, so the entries must go before the record
    // does.
    for (int i = 0; i < 3; ++i) entries[i].erase({keys[i].Value(records[a]), a});
    records.erase(a);
  };
  // Needs at least one record, or the modulus is by zero; the operation loop inserts when the
  // model is empty.
  auto pickAddr = [&] {
    auto it = records.begin();
    std::advance(it, rng() % records.size());
    return it->first;
  };
  const size_t ops = SizeKnob(4000);
  for (size_t op = 0; op < ops; ++op) {
    // Of ten draws, 0 to 3 insert, 4 and 5 rewrite, 6 deletes and 7 to 9 search. Inserts outnumber
    // deletes, but the unique id holds the table to 400 records.
    int what = static_cast<int>(rng() % 10);
    if (what < 4 || records.empty()) {
      Customer c = random();
      int st = RdmFillNew(kCustomer, &c, *task, 0);
      if (uniqueTaken(c, 0)) {
        // A refused insert leaves the model alone, so anything the engine kept of it shows up in
        // the later walks and the count.
        ASSERT_EQ(kRdmDuplicate, st);
        continue;
      }
      ASSERT_EQ(0, st);
      uint32_t a;
      // The new record is current after the insert, which is how the model learns its address.
      ASSERT_EQ(0, RdmGetCurrentAddr(&a, *task, 0));
      add(a, c);
    } else if (what < 6) {
      uint32_t a = pickAddr();
      Customer c = random();
      ASSERT_EQ(0, RdmSetCurrentAddr(&a, *task, 0));
      int st = RdmWriteRecord(&c, *task, 0);
      if (uniqueTaken(c, a)) {
        ASSERT_EQ(kRdmDuplicate, st);
        continue;
      }
      ASSERT_EQ(0, st);
      // The record keeps its address, but all three key values may have changed, so the old
      // entries go before the new ones are added.
      remove(a);
      add(a, c);
    } else if (what < 7) {
      uint32_t a = pickAddr();
      ASSERT_EQ(0, RdmSetCurrentAddr(&a, *task, 0));
      ASSERT_EQ(0, RdmDeleteRecord(*task, 0));
      remove(a);
    } else {
      // A search: found gives the first equal entry; not found leaves the
      // cursor in the gap, so Next and Prev give the neighbours.
      int k = static_cast<int>(rng() % 3);
      // A whole random record is drawn so that Value builds the probe in the key's own layout, for
      // the compound key too.
      Customer probe = random();
      auto value = keys[k].Value(probe);
      // Address 0 sorts before each entry of equal value, so this is the first equal entry or,
      // without one, the first greater.
      auto lb = entries[k].lower_bound({value, 0});
      int st = RdmKeyFind(keyFields[k], value.data(), *task, 0);
      // Equality is the comparator's, not that of the bytes, so the model finds a match by the
      // same rule that orders its entries.
      bool equal =
          lb != entries[k].end() && keys[k].access.CompareKeys(lb->first.data(), value.data(), &table_) == 0;
      uint32_t a;
      if (equal) {
        ASSERT_EQ(0, st);
        ASSERT_EQ(0, RdmGetCurrentAddr(&a, *task, 0));
        ASSERT_EQ(lb->second, a);
        auto next = std::next(lb);
        st = RdmKeyNext(keyFields[k], *task, 0);
        if (next == entries[k].end()) {
          ASSERT_EQ(kRdmNotFound, st);
        } else {
          ASSERT_EQ(0, st);
          ASSERT_EQ(0, RdmGetCurrentAddr(&a, *task, 0));
          ASSERT_EQ(next->second, a);
        }
      } else {
        ASSERT_EQ(kRdmNotFound, st);
        bool forward = rng() % 2;
        // With ids 10 and 20 stored, a search for 15 has lb at 20: Next must give 20 and Prev 10.
        st = forward ? RdmKeyNext(keyFields[k], *task, 0) : RdmKeyPrev(keyFields[k], *task, 0);
        // There is no neighbour when the gap lies past the last entry going forward or before the
        // first going back; on an empty key both hold.
        if (forward ? lb == entries[k].end() : lb == entries[k].begin()) {
          ASSERT_EQ(kRdmNotFound, st);
        } else {
          ASSERT_EQ(0, st);
          ASSERT_EQ(0, RdmGetCurrentAddr(&a, *task, 0));
          ASSERT_EQ(forward ? lb->second : std::prev(lb)->second, a);
        }
      }
    }
  }
  // Whole walks in key order both ways and in natural order.
  for (int k = 0; k < 3; ++k) {
    std::vector<uint32_t> walked;
    for (int st = RdmKeyFirst(keyFields[k], *task, 0); st == 0; st = RdmKeyNext(keyFields[k], *task, 0)) {
      uint32_t a;
      ASSERT_EQ(0, RdmGetCurrentAddr(&a, *task, 0));
      walked.push_back(a);
    }
    std::vector<uint32_t> expected;
    // The set is in order of value, then address, so the comparison also fixes the order among
    // equal keys.
    for (auto& e : entries[k]) expected.push_back(e.second);
    ASSERT_EQ(expected, walked) << "key " << k;
    std::vector<uint32_t> back;
    for (int st = RdmKeyLast(keyFields[k], *task, 0); st == 0; st = RdmKeyPrev(keyFields[k], *task, 0)) {
      uint32_t a;
      ASSERT_EQ(0, RdmGetCurrentAddr(&a, *task, 0));
      back.push_back(a);
    }
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(expected, back);
  }
  std::vector<uint32_t> natural;
  for (int st = RdmFirstRecord(kCustomer, *task, 0); st == 0; st = RdmNextRecord(*task, 0)) {
    uint32_t a;
    Customer c;
    ASSERT_EQ(0, RdmGetCurrentAddr(&a, *task, 0));
    ASSERT_EQ(0, RdmReadCurrentData(&c, sizeof c, kCustomer, *task, 0));
    // The whole struct is compared byte for byte, so a stray change in any field or padding shows.
    ASSERT_EQ(0, std::memcmp(&records[a], &c, sizeof c));
    natural.push_back(a);
  }
  std::vector<uint32_t> all;
  // The map runs by rising address, so natural order is expected to be address order.
  for (auto& [a, r] : records) all.push_back(a);
  ASSERT_EQ(all, natural);
  uint32_t count = 0;
  ASSERT_EQ(0, RdmRecordCount(kCustomer, &count, *task, 0));
  EXPECT_EQ(records.size(), count);
  EXPECT_EQ(0, TEST_RdmCheck(*task, 0));
}

TEST_F(StorageRecords, RecordsSurviveReopenAndKeyRebuild) {
  std::vector<uint32_t> addrs;
  {
    TestTask task(dir_);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *task));
    for (int i = 0; i < 500; ++i) {
      // Ids fall from 1000 to 501 while records are added, so id order is the reverse of
      // insertion. Two names shared by 250 records each leave most of the name key's order to the
      // tie rule.
      Customer c = MakeCustomer(1000 - i, i % 2 ? "odd" : "even", "Pecs", static_cast<int16_t>(i % 7));
      ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *task, 0));
      uint32_t a;
      ASSERT_EQ(0, RdmGetCurrentAddr(&a, *task, 0));
      addrs.push_back(a);
    }
  }
  // Uses EXPECT because ASSERT cannot return from a lambda that yields a value.
  auto walk = [&](TestTask& task, int32_t key) {
    std::vector<uint32_t> w;
    for (int st = RdmKeyFirst(key, *task, 0); st == 0; st = RdmKeyNext(key, *task, 0)) {
      uint32_t a;
      EXPECT_EQ(0, RdmGetCurrentAddr(&a, *task, 0));
      w.push_back(a);
    }
    return w;
  };
  std::vector<uint32_t> byId, byName;
  {
    TestTask task(dir_);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *task));
    for (size_t i = 0; i < addrs.size(); ++i) {
      int32_t id = static_cast<int32_t>(1000 - i);
      ASSERT_EQ(0, RdmKeyFind(kCustId, &id, *task, 0));
      uint32_t a;
      ASSERT_EQ(0, RdmGetCurrentAddr(&a, *task, 0));
      ASSERT_EQ(addrs[i], a);
    }
    byId = walk(task, kCustId);
    byName = walk(task, kCustName);
  }
  // Both earlier tasks are gone by now, so no open task still uses the key file, and the rebuild
  // has just the data file to work from.
  ASSERT_EQ(0, ::unlink((dir_ + "Shop/Cust.key").c_str()));
  TestTask task(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *task));
  ASSERT_EQ(0, RdmRebuildKeys(*task, 0));
  EXPECT_EQ(byId, walk(task, kCustId));
  EXPECT_EQ(byName, walk(task, kCustName));
}

// Bytes 12..15 of a data file belong to the server, which writes them with a
// plain file write while the engine has the file open.
TEST_F(StorageRecords, ServerStampBytesSurviveEveryOperation) {
  TestTask task(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *task));
  ASSERT_EQ(0, RdmInitialize(*task, 0));
  const uint8_t stamp[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  auto writeStamp = [&] {
    // Opened without O_CREAT: RdmInitialize must already have made the file.
    int fd = ::open((dir_ + "Shop/Cust.dat").c_str(), O_WRONLY);
    ASSERT_EQ(4, ::pwrite(fd, stamp, 4, 12));
    ::close(fd);
  };
  auto readStamp = [&] {
    // Starts as zeros, so a failed or short read cannot pass for the stamp.
    uint8_t b[4] = {};
    int fd = ::open((dir_ + "Shop/Cust.dat").c_str(), O_RDONLY);
    EXPECT_EQ(4, ::pread(fd, b, 4, 12));
    ::close(fd);
    return std::memcmp(b, stamp, 4) == 0;
  };
  writeStamp();
  for (int i = 0; i < 300; ++i) {
    Customer c = MakeCustomer(i, "x", "y", 1);
    ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *task, 0));
  }
  ASSERT_EQ(0, RdmFirstRecord(kCustomer, *task, 0));
  ASSERT_EQ(0, RdmDeleteRecord(*task, 0));
  EXPECT_TRUE(readStamp());
  ASSERT_EQ(0, RdmRebuildKeys(*task, 0));
  ASSERT_EQ(0, RdmInitFile(0, *task, 0));
  EXPECT_TRUE(readStamp());
  // Closing may still write to the file, so the stamp is read once more afterwards.
  ASSERT_EQ(0, RdmCloseDb(*task, 0));
  EXPECT_TRUE(readStamp());
}

TEST_F(StorageRecords, InitFileEmptiesOnlyThatFile) {
  TestTask task(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *task));
  Customer c = MakeCustomer(1, "a", "b", 2);
  ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *task, 0));
  // A counter record lies in a different file from the customers, so its value shows whether the
  // initialisation reached beyond file 0.
  int32_t next = 41;
  ASSERT_EQ(0, RdmFillNew(kCounter, &next, *task, 0));
  // File 0 is the customers' data file; their key file keeps stale entries,
  // which searches pass over as not found.
  ASSERT_EQ(0, RdmInitFile(0, *task, 0));
  EXPECT_EQ(kRdmNotFound, RdmFirstRecord(kCustomer, *task, 0));
  int32_t id = 1;
  EXPECT_EQ(kRdmNotFound, RdmKeyFind(kCustId, &id, *task, 0));
  EXPECT_EQ(kRdmNotFound, RdmKeyFirst(kCustId, *task, 0));
  ASSERT_EQ(0, RdmFirstRecord(kCounter, *task, 0));
  int32_t v = 0;
  ASSERT_EQ(0, RdmReadCurrentField(kCounterNext, &v, sizeof v, *task, 0));
  EXPECT_EQ(41, v);
}

TEST_F(StorageRecords, CurrencyAndErrorsOfTheInterface) {
  TestTask task(dir_);
  ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *task));
  uint32_t a = 0;
  EXPECT_NE(0, RdmGetCurrentAddr(&a, *task, 0));
  EXPECT_NE(0, RdmNextRecord(*task, 0));
  // Only database 0 is open, so index 1 is refused.
  EXPECT_EQ(kRdmBadDatabase, RdmFirstRecord(kCustomer, *task, 1));
  EXPECT_EQ(kRdmBadRecordType, RdmFirstRecord(10099, *task, 0));
  Customer c = MakeCustomer(5, "n", "c", 1), out{};
  ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *task, 0));
  // One byte short of the record.
  EXPECT_EQ(kRdmBadArgument, RdmReadCurrentData(&out, sizeof out - 1, 0, *task, 0));
  EXPECT_EQ(kRdmBadRecordType, RdmReadCurrentData(&out, sizeof out, kNote, *task, 0));
  int32_t rt = 0;
  ASSERT_EQ(0, RdmGetCurrentType(&rt, *task, 0));
  EXPECT_EQ(kCustomer, rt);
  ASSERT_EQ(0, RdmGetCurrentAddr(&a, *task, 0));
  int16_t file = -1;
  uint32_t slot = 0;
  ASSERT_EQ(0, RdmDecodeAddress(a, &file, &slot));
  EXPECT_EQ(0, file);
  EXPECT_EQ(1u, slot);
  // A deleted record: the walk goes on from it, the type is gone.
  Customer d = MakeCustomer(6, "n", "c", 1);
  // Gives the walk a record to reach after the deletion. It also becomes current, so the first one
  // must be selected again before the delete.
  ASSERT_EQ(0, RdmFillNew(kCustomer, &d, *task, 0));
  ASSERT_EQ(0, RdmSetCurrentAddr(&a, *task, 0));
  ASSERT_EQ(0, RdmDeleteRecord(*task, 0));
  EXPECT_NE(0, RdmGetCurrentType(&rt, *task, 0));
  EXPECT_EQ(kRdmNotFound, RdmAlignCurrent(*task, 0));
  ASSERT_EQ(0, RdmNextRecord(*task, 0));
  ASSERT_EQ(0, RdmReadCurrentData(&out, sizeof out, kCustomer, *task, 0));
  EXPECT_EQ(6, out.id);
  uint32_t zero = 0;
  EXPECT_NE(0, RdmSetCurrentAddr(&zero, *task, 0));
  // Shared mode refuses writes outside a transaction.
  ASSERT_EQ(0, RdmCloseDb(*task, 0));
  ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *task));
  // Id 5 was deleted above, so the refusal comes from the missing lock and not from a duplicate
  // key.
  EXPECT_EQ(kRdmNotLocked, RdmFillNew(kCustomer, &c, *task, 0));
}

// The size knob of the sweeps and loops refuses what would make them run
// nothing.
TEST(StorageSizeKnob, RefusesAnythingButAWholeNumberFromOne) {
  // Covers zero, empty text, letters, a sign, a trailing letter, a leading space and a number too
  // large for 64 bits.
  for (const char* bad : {"0", "", "x", "-1", "2x", " 3", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    // The statement runs in a child process, so neither the exit nor the changed variable reaches
    // this one.
    EXPECT_EXIT(
        {
          ::setenv("QEL_STORAGE_TEST_SIZE", bad, 1);
          SizeKnob(3);
        },
        ::testing::ExitedWithCode(2), "a whole number from 1");
  }
  const char* was = std::getenv("QEL_STORAGE_TEST_SIZE");
  // Copied at once, because the setenv below may invalidate the pointer; after that the pointer
  // only tells whether the variable was set.
  const std::string before = was ? was : "";
  ::setenv("QEL_STORAGE_TEST_SIZE", "4", 1);
  // The knob multiplies the default: 4 times 3 is 12.
  EXPECT_EQ(12u, SizeKnob(3));
  ::unsetenv("QEL_STORAGE_TEST_SIZE");
  EXPECT_EQ(3u, SizeKnob(3));
  if (was) ::setenv("QEL_STORAGE_TEST_SIZE", before.c_str(), 1);
}

// A walk in natural order passes each data page once: in a file larger
// than a quarter of the cache the pages it reads from the file stay out of
// the shared cache, so that a scan of a large table does not push out what
// other readers keep there; a smaller file stays cached for the next walk.
TEST(StorageScanCache, AWalkKeepsOnlyASmallFileInTheCache) {
  const std::string dir = MakeScratchDir();
  WriteShopDictionary(dir);
  constexpr int32_t kRecords = 1000;  // a dozen data pages, slots across their ends
  {
    TestTask init(dir);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *init));
    ASSERT_EQ(0, RdmTransBegin("load", *init));
    ASSERT_EQ(0, RdmLockRecType(kCustomer, "w", *init, 0));
    for (int32_t id = 0; id < kRecords; ++id) {
      Customer c = MakeCustomer(id, "walker", "Pecs", 1);
      ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *init, 0));
    }
    ASSERT_EQ(0, RdmTransEnd(*init));
  }
  struct Case {
    uint64_t limit;
    bool cached;
  };
  // A destructor resets the limit, so it also happens when an ASSERT leaves the test early.
  struct DefaultLimitAfter {
    ~DefaultLimitAfter() { qel::storage::TEST_SetCacheLimit(0); }
  } restore;
  // A quarter of 32 KiB is 8 KiB, two pages, which the dozen data pages exceed; a quarter of 1 MiB
  // is 64 pages, which they fit well within.
  for (const Case& c : {Case{32 << 10, false}, Case{1 << 20, true}}) {
    SCOPED_TRACE(c.limit);
    qel::storage::TEST_SetCacheLimit(c.limit);
    TestTask t(dir);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "s", *t));
    ASSERT_EQ(0, RdmLockRecType(kCustomer, "r", *t, 0));
    // Taken after the open and the lock, so that what those two cache is not counted as the
    // walk's.
    const uint64_t before = qel::storage::CachedBytes();
    int32_t seen = 0, st;
    for (st = RdmFirstRecord(kCustomer, *t, 0); st == 0; st = RdmNextRecord(*t, 0)) {
      Customer r{};
      ASSERT_EQ(0, RdmReadCurrentData(&r, sizeof r, kCustomer, *t, 0));
      // Ids were loaded from 0 upward, so the running count is also the id expected next.
      EXPECT_EQ(seen++, r.id);
    }
    // Tells a walk that reached the end from one stopped by an error.
    EXPECT_EQ(kRdmNotFound, st);
    EXPECT_EQ(kRecords, seen);
    const uint64_t added = qel::storage::CachedBytes() - before;
    if (c.cached) {
      EXPECT_GE(added, 10u * 4096) << "the data pages";
    } else {
      EXPECT_LE(added, 2u * 4096) << "the header page at most";
    }
  }
}
