// RecordCache and WriteCache: ids, lists by master key, removal, copies,
// and the states that a record's changes add up to.
#include "QelCliStl/store/RecordCache.h"

#include <gtest/gtest.h>

#include <cstring>

#include "QelCliStl/store/WriteCache.h"

namespace {

constexpr uint32_t kLength = 4;

// The cache reads exactly kLength bytes, so a literal passed here needs four characters; its
// terminator is not stored.
const uint8_t* Bytes(const char* four) { return reinterpret_cast<const uint8_t*>(four); }

std::string Data(const CachedRecord* record) { return std::string(record->data.begin(), record->data.end()); }

// Ids are counted over the whole store, not for each master key, and are separate from a record's
// index in its list.
TEST(RecordCache, IdsRestartAfterClear) {
  RecordCache cache(kLength);
  EXPECT_EQ(cache.Add(7, Bytes("aaaa"))->id, 0u);
  EXPECT_EQ(cache.Add(7, Bytes("bbbb"))->id, 1u);
  EXPECT_EQ(cache.IndexInDetailList(7, 1), 1);
  EXPECT_EQ(cache.IndexInDetailList(8, 0), -1) << "a key that never had a record";
  cache.Clear();
  EXPECT_TRUE(cache.Records().empty());
  EXPECT_EQ(cache.Add(7, Bytes("cccc"))->id, 0u);
}

TEST(RecordCache, RemovingTheOnlyRecordKeepsAnEmptyList) {
  RecordCache cache(kLength);
  cache.Add(3, Bytes("aaaa"));
  // Removing the last record leaves the list itself in place, unlike RemoveLinked, after which
  // FindDetailList returns null for that key.
  cache.Remove(0);
  ASSERT_NE(cache.FindDetailList(3), nullptr);
  EXPECT_TRUE(cache.FindDetailList(3)->records.empty());
  EXPECT_EQ(cache.IndexInDetailList(3, 0), -1);
  cache.Remove(42);  // nothing there: nothing changes
  EXPECT_TRUE(cache.Records().empty());
}

TEST(RecordCache, RemoveLinkedTakesTheListsRecordsOutOfTheWholeStore) {
  RecordCache cache(kLength);
  cache.Add(1, Bytes("aaaa"));
  cache.Add(2, Bytes("bbbb"));
  cache.Add(1, Bytes("cccc"));
  cache.RemoveLinked(1);
  ASSERT_EQ(cache.Records().size(), 1u);
  EXPECT_EQ(Data(cache.Records()[0]), "bbbb");
  EXPECT_EQ(cache.FindDetailList(1), nullptr);
}

TEST(RecordCache, ACopyAnswersLikeItsSource) {
  RecordCache source(kLength);
  source.Add(1, Bytes("aaaa"));
  source.Add(2, Bytes("bbbb"));
  source.Add(1, Bytes("cccc"));
  // Ids 0 and 2 remain, both in list 1, where id 2 now has index 1. The copy must keep these ids
  // and the counter as well, so that the next record gets the same id in both caches.
  source.Remove(1);
  source.FindDetailList(1)->sortText = "NAME";
  RecordCache copy(source);
  ASSERT_EQ(copy.Records().size(), 2u);
  EXPECT_EQ(copy.Records()[1]->id, 2u);
  EXPECT_EQ(copy.IndexInDetailList(1, 2), 1);
  EXPECT_EQ(copy.FindDetailList(1)->sortText, "NAME");
  EXPECT_EQ(copy.FindDetailList(2), nullptr) << "a list without records is not copied";
  EXPECT_EQ(copy.Add(5, Bytes("dddd"))->id, source.Add(5, Bytes("dddd"))->id);
  ASSERT_TRUE(copy.Update(0, Bytes("zzzz")));
  EXPECT_EQ(Data(source.Records()[0]), "aaaa") << "own data";
  EXPECT_FALSE(copy.Update(99, Bytes("zzzz")));
}

TEST(WriteCache, ChangesAddUpToOneEntry) {
  // The states are flags that add up: deleted is 1, new 2 and modified 4. A new record that is
  // modified and then deleted gives 2 + 4 + 1 = 7, and repeating a step changes nothing.
  struct Case {
    std::vector<uint8_t> steps;
    uint8_t state;
  } cases[] = {
      {{StoreRecNew}, 2},
      {{StoreRecNew, StoreRecModified, StoreRecModified}, 6},
      {{StoreRecNew, StoreRecDeleted}, 3},
      {{StoreRecNew, StoreRecModified, StoreRecDeleted}, 7},
      {{StoreRecModified, StoreRecModified}, 4},
      {{StoreRecModified, StoreRecDeleted}, 5},
      {{StoreRecDeleted}, 1},
  };
  for (const Case& c : cases) {
    WriteCache cache(kLength);
    char image[] = "0000";
    for (uint8_t step : c.steps) {
      // Each step gets its own image, so three steps end with 3000 and an entry that kept an older
      // one would show.
      ++image[0];
      if (cache.Contains(9)) {
        cache.Update(step, 9, image);
      } else {
        cache.Add(step, 9, image);
      }
    }
    ASSERT_EQ(cache.Count(), 1u);
    EXPECT_EQ(cache.Find(9)->state, c.state);
    EXPECT_EQ(std::string(cache.Find(9)->data.begin(), cache.Find(9)->data.end()), image) << "the newest";
  }
}

TEST(WriteCache, UpdateWithoutEntryCreatesNothing) {
  WriteCache cache(kLength);
  EXPECT_EQ(cache.Update(StoreRecModified, 1, "aaaa"), nullptr);
  EXPECT_TRUE(cache.IsEmpty());
  cache.Add(StoreRecNew, 1, "aaaa");
  WriteCache copy = cache;
  // Take hands the entry to the caller and removes it from this cache. The copy made before holds
  // an entry of its own and is not affected.
  std::unique_ptr<WriteCacheEntry> taken = cache.Take(1);
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(cache.IsEmpty());
  EXPECT_EQ(copy.Find(1)->state, StoreRecNew);
  copy.Remove(1);
  // Removing an id that is no longer there does nothing.
  copy.Remove(1);
  EXPECT_TRUE(copy.IsEmpty());
}

}  // namespace
