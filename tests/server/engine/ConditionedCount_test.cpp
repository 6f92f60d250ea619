// Counts along a defined key, on an engine object of the test itself.
#include <gtest/gtest.h>

#include "ListsHost.h"
#include "server/engine/DbEngine.h"

namespace qeltest {
namespace {

// IDs 10..100 in steps of 10; NAME A A A B B B C C C D.
std::vector<Item> Items() {
  std::vector<Item> items;
  for (int32_t i = 0; i < 10; ++i) {
    // Integer division makes groups of three: i from 3 to 5 gives 'B', and i = 9 alone gives 'D'.
    const char name[2] = {static_cast<char>('A' + i / 3), '\0'};
    items.push_back(MakeItem(10 * (i + 1), 0, name, 0));
  }
  return items;
}

// Mode 1 counts upwards and mode 2 downwards, where low is the starting end and so holds the
// larger value: 55 down to 20 meets 50, 40, 30 and 20. Mode 0 needs a record equal to low, so 15
// to 50 finds nothing although 20 to 55 counts 4. An empty range answers 10002, not success with a
// count of 0.
struct CountCase {
  const char* what;
  int32_t key;
  int32_t low, high;  // for NAME: the letter 'A' + value
  uint32_t mode;
  uint32_t status;
  uint32_t count;
};

TEST(ConditionedCount, CountsTheRecordsOfTheRangeInEachMode) {
  std::string folder = MakeScratchDir();
  WriteListDb(folder, Items());
  qel::DbEngine engine;
  ASSERT_EQ(engine.Open(0, "IDBU_0", folder.c_str(), "s", "LM1", 20, 5), 0u);
  ASSERT_EQ(engine.OpenDatabase(kDb, "LISTDB", 0), 0u);
  const std::vector<CountCase> cases = {
      {"up: both ends on records", kItemId, 20, 50, 1, 0, 4},
      {"up: both ends in gaps", kItemId, 15, 55, 1, 0, 4},
      {"up: one record", kItemId, 30, 30, 1, 0, 1},
      {"up: the whole key", kItemId, -1, 1000, 1, 0, 10},
      {"up: low after high", kItemId, 60, 20, 1, 10002, 0},
      {"up: between two keys", kItemId, 41, 49, 1, 10002, 0},
      {"up: beyond the end", kItemId, 101, 200, 1, 10002, 0},
      {"up: duplicates at both ends", kItemName, 1, 2, 1, 0, 6},
      {"down: from high low to low high", kItemId, 55, 20, 2, 0, 4},
      {"down: duplicates at both ends", kItemName, 2, 0, 2, 0, 9},
      {"down: the usual low < high is empty", kItemId, 20, 50, 2, 10002, 0},
      {"down: from beyond the end", kItemId, 1000, 90, 2, 0, 2},
      {"equal: duplicates", kItemName, 1, 1, 0, 0, 3},
      {"equal: missing value", kItemId, 35, 35, 0, 10002, 0},
      {"equal: a range from a record on", kItemId, 20, 50, 0, 0, 4},
      {"equal: a range to a gap", kItemId, 20, 55, 0, 0, 4},
      {"equal: a range from a gap", kItemId, 15, 50, 0, 10002, 0},
      {"equal: every duplicate of both ends", kItemName, 0, 1, 0, 0, 6},
      {"unknown mode", kItemId, 10, 20, 3, 10027, 0},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The count runs along the key last defined for the table, and the cases switch between ID and
    // NAME.
    ASSERT_EQ(engine.DefineKey(kDb, kItem, static_cast<uint32_t>(c.key)), 0u);
    // Fills just the field that the case's key compares; for NAME, 1 becomes "B".
    auto value = [&](int32_t v) {
      const char name[2] = {static_cast<char>('A' + v), '\0'};
      return c.key == kItemId ? MakeItem(v, 0, "", 0) : MakeItem(0, 0, name, 0);
    };
    Item low = value(c.low), high = value(c.high);
    // A start value that no case expects shows that the count is written, as 0, on failure too.
    uint32_t count = 77;
    EXPECT_EQ(engine.ConditionedCount(kDb, kItem, &count, sizeof(Item), reinterpret_cast<uint8_t*>(&low),
                                      reinterpret_cast<uint8_t*>(&high), c.mode),
              c.status);
    EXPECT_EQ(count, c.count);
  }
  // Natural order is no key to count along.
  ASSERT_EQ(engine.DefineKey(kDb, kItem, 1), 0u);
  // ID 10 exists and a range of one record is valid along the ID key, so the refusal comes from
  // the order chosen, not from the values.
  Item any = MakeItem(10, 0, "", 0);
  uint32_t count = 0;
  EXPECT_EQ(engine.ConditionedCount(kDb, kItem, &count, sizeof(Item), reinterpret_cast<uint8_t*>(&any),
                                    reinterpret_cast<uint8_t*>(&any), 1),
            10013u);
}

}  // namespace
}  // namespace qeltest
