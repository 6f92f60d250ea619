#include "storage/BTree.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "dictionary/FieldCompare.h"
#include "storage/Bytes.h"
#include "storage/KeyLoad.h"
#include "storage/KeyOrder.h"
#include "storage/RdmStatus.h"
#include "tests/storage/MemoryPages.h"

using namespace qel::storage;

namespace {

// Big-endian u32 keys compared as unsigned numbers.
class U32Compare final : public KeyComparator {
 public:
  int Compare(const uint8_t* a, const uint8_t* b) const override {
    uint32_t x = Get32(a), y = Get32(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
};

size_t Ops(size_t dflt) {
  const char* v = std::getenv("QEL_STORAGE_TEST_SIZE");
  return v ? dflt * std::strtoul(v, nullptr, 10) : dflt;
}

struct TreeFixture {
  explicit TreeFixture(uint32_t keyLen) : pages(KeyFilePageSize(keyLen)), tree(&pages, 7, keyLen, &cmp) {
    InitKeyFileBody(pages.GetMutable(0), pages.page_size());
  }
  U32Compare cmp;
  qeltest::MemoryPages pages;
  BTree tree;
};

std::vector<uint8_t> Key(uint32_t v, uint32_t len) {
  std::vector<uint8_t> k(len, 0xAB);
  Put32(k.data(), v);
  return k;
}

}  // namespace

// Long random sequences against std::set, with long keys so that trees get
// deep, and walks in both directions with and without a position hint.
TEST(BTree, RandomOperationsMatchModel) {
  for (uint32_t keyLen : {4u, 200u}) {
    TreeFixture f(keyLen);
    std::set<std::pair<uint32_t, uint32_t>> model;
    std::mt19937 rng(keyLen);
    const size_t ops = Ops(20000);
    for (size_t i = 0; i < ops; ++i) {
      uint32_t v = rng() % 3000, a = 1 + rng() % 5;
      auto k = Key(v, keyLen);
      if (rng() % 3 != 0) {
        ASSERT_EQ(kRdmOk, f.tree.Insert(k.data(), a, false));
        model.insert({v, a});
      } else {
        int st = f.tree.Erase(k.data(), a);
        ASSERT_EQ(model.erase({v, a}) ? kRdmOk : kRdmNotFound, st);
      }
      if (i % 5000 == 0) {
        uint64_t n;
        ASSERT_EQ(kRdmOk, f.tree.Check(&n)) << "after " << i << " operations, key length " << keyLen;
        ASSERT_EQ(model.size(), n);
      }
    }
    uint64_t n;
    ASSERT_EQ(kRdmOk, f.tree.Check(&n));
    ASSERT_EQ(model.size(), n);
    // Seek lands on the lower bound; Next/Prev from a missing entry give its
    // neighbours.
    std::vector<uint8_t> out(keyLen);
    uint32_t addr;
    for (int probe = 0; probe < 500; ++probe) {
      uint32_t v = rng() % 3100, a = rng() % 7;
      auto k = Key(v, keyLen);
      auto lb = model.lower_bound({v, a});
      int st = f.tree.Seek(k.data(), a, out.data(), &addr, nullptr);
      if (lb == model.end()) {
        EXPECT_EQ(kRdmNotFound, st);
      } else {
        ASSERT_EQ(kRdmOk, st);
        EXPECT_EQ(lb->first, Get32(out.data()));
        EXPECT_EQ(lb->second, addr);
      }
      auto ub = model.upper_bound({v, a});
      st = f.tree.Next(k.data(), a, out.data(), &addr, nullptr);
      if (ub == model.end())
        EXPECT_EQ(kRdmNotFound, st);
      else
        EXPECT_TRUE(st == kRdmOk && ub->first == Get32(out.data()) && ub->second == addr);
      st = f.tree.Prev(k.data(), a, out.data(), &addr, nullptr);
      if (lb == model.begin())
        EXPECT_EQ(kRdmNotFound, st);
      else
        EXPECT_TRUE(st == kRdmOk && std::prev(lb)->first == Get32(out.data()) &&
                    std::prev(lb)->second == addr);
    }
    // Emptying the tree frees its pages for reuse.
    for (auto [v, a] : model) ASSERT_EQ(kRdmOk, f.tree.Erase(Key(v, keyLen).data(), a));
    ASSERT_EQ(kRdmNotFound, f.tree.First(out.data(), &addr, nullptr));
    ASSERT_EQ(kRdmOk, f.tree.Check(&n));
    EXPECT_EQ(0u, n);
  }
}

TEST(BTree, UniqueTreeRefusesEqualKey) {
  TreeFixture f(4);
  auto k = Key(5, 4);
  ASSERT_EQ(kRdmOk, f.tree.Insert(k.data(), 1, true));
  EXPECT_EQ(kRdmDuplicate, f.tree.Insert(k.data(), 2, true));
  EXPECT_EQ(kRdmOk, f.tree.Insert(k.data(), 2, false));
  uint64_t n;
  ASSERT_EQ(kRdmOk, f.tree.Check(&n));
  EXPECT_EQ(2u, n);
}

TEST(BTree, AscendingLoadPacksLeaves) {
  TreeFixture f(4);
  for (uint32_t v = 0; v < 100000; ++v) ASSERT_EQ(kRdmOk, f.tree.Insert(Key(v, 4).data(), 1, false));
  // 8-byte entries, 510 per 4 KiB leaf: a full pack needs about 197 leaves.
  EXPECT_LT(f.pages.pages(), 210u);
}

// Pages in use in a key file kept in memory, page 0 included.
uint32_t UsedPages(qeltest::MemoryPages& pages) {
  PageRef p0;
  pages.Get(0, &p0);
  return Get32(p0->data() + 44);
}

// A tree built in bulk from entries given in any order: every shape from
// empty to three levels is sound, holds the entries in order once each, is
// packed, and takes inserts and erases afterwards. Keys of many values and
// of a few (sorted by value), given in address order as a walk gives them
// or not, some of one value apart in bytes the order does not see.
TEST(BTree, BulkLoadBuildsASoundPackedTree) {
  for (uint32_t keyLen : {4u, 200u}) {
    for (uint32_t count : {0u, 1u, 20u, 21u, 401u, 9000u})
      for (bool few : {false, true})
        for (bool walked : {true, false}) {
          SCOPED_TRACE("key length " + std::to_string(keyLen) + ", " + std::to_string(count) + " entries" +
                       (few ? ", few values" : "") + (walked ? "" : ", any address order"));
          TreeFixture f(keyLen);
          KeyLoad load(&f.tree);
          std::set<std::pair<uint32_t, uint32_t>> model;
          std::mt19937 rng(count + keyLen);
          std::vector<uint32_t> addrs(count);
          for (uint32_t i = 0; i < count; ++i) addrs[i] = i + 1;
          if (!walked) std::shuffle(addrs.begin(), addrs.end(), rng);
          for (uint32_t i = 0; i < count; ++i) {
            // Repeated keys, told apart by address.
            const uint32_t v = rng() % (few ? 5 : count / 2 + 1);
            model.insert({v, addrs[i]});
            std::vector<uint8_t> key = Key(v, keyLen);
            if (keyLen > 4) key[4 + i % 3] = static_cast<uint8_t>(i % 7);
            load.Add(key.data(), addrs[i]);
          }
          if (count > 0) load.Add(Key(model.begin()->first, keyLen).data(), model.begin()->second);
          uint32_t pauses = 0;
          ASSERT_EQ(kRdmOk, load.Flush([&] { ++pauses; }));
          EXPECT_EQ(0u, load.bytes());
          uint64_t n;
          ASSERT_EQ(kRdmOk, f.tree.Check(&n));
          ASSERT_EQ(model.size(), n);
          std::vector<uint8_t> k(keyLen);
          uint32_t a = 0;
          TreeHint hint;
          auto it = model.begin();
          for (int st = f.tree.First(k.data(), &a, &hint); st == kRdmOk;
               st = f.tree.Next(k.data(), a, k.data(), &a, &hint), ++it) {
            ASSERT_TRUE(it != model.end());
            ASSERT_EQ(it->first, Get32(k.data()));
            ASSERT_EQ(it->second, a);
          }
          EXPECT_TRUE(it == model.end());
          // Every page written passed a safe point; full leaves but the spread.
          EXPECT_EQ(UsedPages(f.pages) - 1, pauses);
          const uint32_t perLeaf = (f.pages.page_size() - 16) / (keyLen + 4);
          const uint32_t leaves = (count + perLeaf - 1) / perLeaf;
          EXPECT_LE(UsedPages(f.pages), 1 + leaves + leaves / 10 + 2);
          for (int i = 0; i < 2000; ++i) {
            const uint32_t v = rng() % (count + 10), addr = 1 + rng() % (count + 10);
            if (rng() % 2 == 0) {
              ASSERT_EQ(kRdmOk, f.tree.Insert(Key(v, keyLen).data(), addr, false));
              model.insert({v, addr});
            } else {
              ASSERT_EQ(model.erase({v, addr}) ? kRdmOk : kRdmNotFound,
                        f.tree.Erase(Key(v, keyLen).data(), addr));
            }
          }
          ASSERT_EQ(kRdmOk, f.tree.Check(&n));
          EXPECT_EQ(model.size(), n);
        }
  }
}

// Only an empty tree is built in bulk; a later load into a tree that holds
// entries goes in by inserts, in order.
TEST(BTree, ALaterLoadJoinsTheEntriesThere) {
  TreeFixture f(4);
  KeyLoad load(&f.tree);
  for (uint32_t i = 0; i < 3000; i += 2) load.Add(Key(i, 4).data(), 7);
  ASSERT_EQ(kRdmOk, load.Flush([] {}));
  const uint8_t one[8] = {};
  EXPECT_EQ(kRdmBadArgument, f.tree.Load(
                                 1, [&](uint32_t) { return one; }, [] {}));
  for (uint32_t i = 1; i < 3000; i += 2) load.Add(Key(i, 4).data(), 7);
  ASSERT_EQ(kRdmOk, load.Flush([] {}));
  uint64_t n;
  ASSERT_EQ(kRdmOk, f.tree.Check(&n));
  EXPECT_EQ(3000u, n);
}

// Pages on the free chain of a key file kept in memory.
size_t FreePages(qeltest::MemoryPages& pages) {
  PageRef p0;
  pages.Get(0, &p0);
  size_t n = 0;
  for (uint32_t pg = Get32(p0->data() + 48); pg != 0; ++n) {
    PageRef p;
    pages.Get(pg, &p);
    pg = Get32(p->data() + 8);
  }
  return n;
}

// Deleting most entries leaves few nearly empty leaves: a leaf below a
// quarter full is merged with a sibling, and the freed pages are reused.
TEST(BTree, SparseLeavesAreMergedAndTheirPagesFreed) {
  TreeFixture f(200);
  const uint32_t n = 4000;
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(kRdmOk, f.tree.Insert(Key(i, 200).data(), i, false));
  PageRef p0;
  f.pages.Get(0, &p0);
  const uint32_t used = Get32(p0->data() + 44);
  for (uint32_t i = 0; i < n; ++i)
    if (i % 20 != 0) {
      ASSERT_EQ(kRdmOk, f.tree.Erase(Key(i, 200).data(), i));
    }
  uint64_t entries = 0;
  ASSERT_EQ(kRdmOk, f.tree.Check(&entries));
  EXPECT_EQ(n / 20, entries);
  // One entry in twenty would leave every leaf at a twentieth of its room.
  EXPECT_GT(FreePages(f.pages), used / 2);
  for (uint32_t i = 0; i < n; ++i)
    if (i % 20 != 0) {
      ASSERT_EQ(kRdmOk, f.tree.Insert(Key(i, 200).data(), i, false));
    }
  ASSERT_EQ(kRdmOk, f.tree.Check(&entries));
  EXPECT_EQ(n, entries);
  f.pages.Get(0, &p0);
  EXPECT_LE(Get32(p0->data() + 44), used * 2);  // the freed pages came back into use
}

// The key order of plain integer keys takes a short cut; it must order
// exactly as the shared field comparator does.
TEST(KeyOrderTest, IntegerKeysOrderAsTheFieldComparator) {
  DictionaryBuilder b("ORDERS");
  b.Record("R")
      .Field("L", "l", KeyDuplicates)
      .Field("UL", "ul", KeyDuplicates)
      .Field("S", "s", KeyDuplicates)
      .Field("US", "us", KeyDuplicates)
      .Field("D", "d", KeyDuplicates);
  DbStruct dict = b.Build();
  const int64_t values[] = {INT32_MIN, -70000, -32768, -1,    0,         1,
                            255,       32767,  65535,  70000, INT32_MAX, UINT32_MAX};
  for (int32_t field = 0; field < 5; ++field) {
    qel::storage::KeyOrder order(dict, field, nullptr);
    const DbFieldEntry& entry = *dict.FindFieldEntry(field);
    for (int64_t x : values)
      for (int64_t y : values) {
        uint8_t a[4], c[4];
        uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
        std::memcpy(a, &ux, 4);
        std::memcpy(c, &uy, 4);
        int want = CompareFieldValues(entry, a, c, nullptr);
        int got = order.Compare(a, c);
        EXPECT_EQ((want > 0) - (want < 0), (got > 0) - (got < 0))
            << "field " << field << ": " << x << " vs " << y;
      }
  }
}

// A text key without a collation takes a short cut too: it orders exactly as
// the shared field comparator does, with and without a table to ignore.
TEST(KeyOrderTest, TextKeysOrderAsTheFieldComparator) {
  DictionaryBuilder b("ORDERS");
  b.Record("R").Field("T", "c6", KeyDuplicates);
  DbStruct dict = b.Build();
  const std::string texts[] = {
      "", "a", "ab", std::string("ab\0x", 4), std::string("ab\0y", 4), "abcdef", "abcdeg", "\xE1", "z", "B"};
  const CharTable none, ignoreCase = CharTable::FromText("ignorecase\r\n");
  for (const CharTable* table : {static_cast<const CharTable*>(nullptr), &none, &ignoreCase}) {
    qel::storage::KeyOrder order(dict, 0, table);
    const DbFieldEntry& entry = *dict.FindFieldEntry(0);
    for (const std::string& x : texts)
      for (const std::string& y : texts) {
        uint8_t a[6] = {}, c[6] = {};
        std::memcpy(a, x.data(), std::min<size_t>(x.size(), 6));
        std::memcpy(c, y.data(), std::min<size_t>(y.size(), 6));
        const int want = CompareFieldValues(entry, a, c, table);
        const int got = order.Compare(a, c);
        EXPECT_EQ((want > 0) - (want < 0), (got > 0) - (got < 0)) << x << " vs " << y;
      }
  }
}
