// Server cursors and bookmarks through the exports: steps in key order from
// the cursor's own place, bookmarks that return, ids, drops and log-off.
#include <gtest/gtest.h>

#include <vector>

#include "ListsHost.h"

namespace qeltest {
namespace {

// Direction codes for the third argument of SrvCursorOperation. A value outside them, such as the
// 7 in the walk below, is answered with status 2005.
constexpr uint32_t kFirst = 0, kPrev = 1, kNext = 2, kLast = 3, kCurrent = 4;

// Five items are inserted out of id order, so a walk in insertion order would give 30, 10, 50 and
// fail the expectations. Groups are 1 for 30 and 10, 2 for 50 and 20, 3 for 40.
class ServerCursorTest : public ::testing::Test {
 protected:
  ServerCursorTest()
      : lists_({MakeItem(30, 1, "c", 0), MakeItem(10, 1, "a", 0), MakeItem(50, 2, "e", 0),
                MakeItem(20, 2, "b", 0), MakeItem(40, 3, "d", 0)}),
        user_(lists_.Logon("ANNA")) {
    // EXPECT is used because gtest's ASSERT macros do not work in a constructor.
    EXPECT_EQ(QELDB_EXPORT(Host(), SrvDefineKey)(user_, kDb, kItem, kItemId), 0u);
  }

  ServerHost& Host() { return lists_.Host(); }

  // Makes the item with that id the table's position.
  void StandOn(int32_t id) {
    // The lookup goes by id, so the group, name and quantity given here are fillers and need not
    // match the stored item.
    Item item = MakeItem(id, 0, "", 0);
    void* p = &item;
    // Selecting the id key again on every call keeps the lookup independent of the key an earlier
    // call selected. A failing ASSERT leaves this helper but not the calling test.
    ASSERT_EQ(QELDB_EXPORT(Host(), SrvDefineKey)(user_, kDb, kItem, kItemId), 0u);
    ASSERT_EQ(QELDB_EXPORT(Host(), SrvFindRec)(user_, kDb, kItem, sizeof item, &p), 0u);
  }

  // The id of the record the table's position holds, or -1.
  int32_t Current() {
    void* block = nullptr;
    if (QELDB_EXPORT(Host(), SrvReadCurrentRec)(user_, kDb, kItem, sizeof(Item), &block) != 0) return -1;
    int32_t id = static_cast<Item*>(block)->id;
    // The export hands out the block and SrvFreePtr takes it back, so the id is copied out first.
    QELDB_EXPORT(Host(), SrvFreePtr)(block);
    return id;
  }

  // The new cursor starts at the table's position at this moment, so tests call StandOn first when
  // they need a defined place.
  uint32_t NewCursor(int32_t keyField = kItemId) {
    uint32_t id = 0;
    EXPECT_EQ(QELDB_EXPORT(Host(), SrvCursorCreate)(user_, kDb, kItem, keyField, &id), 0u);
    return id;
  }

  // One cursor step: the id of the record read, or the step's status as
  // a negative number.
  int64_t Step(uint32_t cursor, uint32_t direction) {
    void* block = nullptr;
    uint32_t status =
        QELDB_EXPORT(Host(), SrvCursorOperation)(user_, cursor, direction, sizeof(Item), &block);
    // Widening to a signed type before negating matters: 10002 becomes -10002, while negating the
    // unsigned value would wrap to a large positive number.
    if (status != 0) return -static_cast<int64_t>(status);
    int32_t id = static_cast<Item*>(block)->id;
    QELDB_EXPORT(Host(), SrvFreePtr)(block);
    return id;
  }

  // Must stay declared before user_, whose initializer logs on through it.
  ListsHost lists_;
  uint32_t user_;
};

TEST_F(ServerCursorTest, CursorStepsInKeyOrderFromWhereItStands) {
  StandOn(30);
  uint32_t cursor = NewCursor();
  struct StepCase {
    uint32_t direction;
    int64_t expected;  // an id, or minus the status
  };
  // Stepping past an end returns 10002 and leaves the cursor on its record: after 50 the failed
  // next is followed by a current that still reads 50. The invalid direction 7 does not move it
  // either.
  const StepCase walk[] = {{kNext, 40}, {kNext, 50},  {kNext, -10002}, {kCurrent, 50},
                           {kPrev, 40}, {kFirst, 10}, {kPrev, -10002}, {kCurrent, 10},
                           {kLast, 50}, {kPrev, 40},  {7, -2005},      {kCurrent, 40}};
  for (const StepCase& s : walk)
    EXPECT_EQ(Step(cursor, s.direction), s.expected) << "direction " << s.direction;
}

TEST_F(ServerCursorTest, CursorsKeepTheirPlacesWhateverElseMoves) {
  StandOn(20);
  uint32_t first = NewCursor();
  StandOn(40);
  uint32_t second = NewCursor();
  EXPECT_EQ(Step(first, kPrev), 10);
  EXPECT_EQ(Step(second, kNext), 50);
  StandOn(30);
  // The first cursor stands on 10 from its own last step, so next gives 20, although the table now
  // stands on 30.
  EXPECT_EQ(Step(first, kNext), 20);
  EXPECT_EQ(Step(second, kPrev), 40);
  // A cursor on the group key walks in that key's order, where 40 (the only
  // item of group 3) comes last.
  StandOn(40);
  uint32_t byGroup = NewCursor(kItemGrp);
  EXPECT_EQ(Step(byGroup, kNext), -10002);
  EXPECT_EQ(Step(second, kNext), 50);
}

TEST_F(ServerCursorTest, CursorWithoutPlaceStartsAtAnEnd) {
  // No StandOn came before, so the table has no position to pass on. Relative steps then fail with
  // 10062 until an absolute step such as last gives the cursor a place.
  uint32_t cursor = NewCursor();
  EXPECT_EQ(Step(cursor, kNext), -10062);
  EXPECT_EQ(Step(cursor, kPrev), -10062);
  EXPECT_EQ(Step(cursor, kLast), 50);
  EXPECT_EQ(Step(cursor, kPrev), 40);
}

TEST_F(ServerCursorTest, BookmarkReturnsToItsRecord) {
  StandOn(20);
  uint32_t mark = 0;
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvBookmarkCreate)(user_, kDb, kItem, &mark), 0u);
  StandOn(50);
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvBookmarkOperation)(user_, mark, 0), 0u);
  EXPECT_EQ(Current(), 20);
  StandOn(40);
  // Operation 1 moves the bookmark to the table's present record, and operation 0 moves the table
  // to the bookmark. The later return therefore lands on 40, not on the original 20.
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvBookmarkOperation)(user_, mark, 1), 0u);
  StandOn(10);
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvBookmarkOperation)(user_, mark, 0), 0u);
  EXPECT_EQ(Current(), 40);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvBookmarkOperation)(user_, mark, 5), 2005u);
  EXPECT_EQ(Current(), 40);
}

TEST_F(ServerCursorTest, IdsAreUniqueAndAFailedCreateUsesOneUp) {
  uint32_t mark = 0, cursor = 0, unused = 77;
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvBookmarkCreate)(user_, kDb, kItem, &mark), 0u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvBookmarkCreate)(user_, 5, kItem, &unused), 10004u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvCursorCreate)(user_, 5, kItem, kItemId, &unused), 10004u);
  EXPECT_EQ(unused, 77u);
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvCursorCreate)(user_, kDb, kItem, kItemId, &cursor), 0u);
  // Bookmarks and cursors draw from one counter, and both failed creates took a number: with mark
  // = n, they used n+1 and n+2, so this cursor gets n+3.
  EXPECT_EQ(cursor, mark + 3);
}

TEST_F(ServerCursorTest, DroppedObjectsAreGone) {
  uint32_t cursor = NewCursor();
  uint32_t mark = 0;
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvBookmarkCreate)(user_, kDb, kItem, &mark), 0u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvCursorDrop)(user_, cursor), 0u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvCursorDrop)(user_, cursor), 10002u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvBookmarkDrop)(user_, mark), 0u);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvBookmarkDrop)(user_, mark), 10002u);
  // An unknown id is an error of the caller, stopped at the export.
  EXPECT_EQ(Step(cursor, kFirst), -10064);
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvBookmarkOperation)(user_, mark, 0), 10064u);
  EXPECT_NE(Host().ServerLog().find("[E]"), std::string::npos);
}

TEST_F(ServerCursorTest, LogOffReleasesTheObjects) {
  uint32_t cursor = NewCursor();
  ASSERT_EQ(QELDB_EXPORT(Host(), SrvLogoffUser)(user_), 0u);
  // The user has no engine after log-off, so the call ends with 10035 and the null block pointer
  // is not needed.
  EXPECT_EQ(QELDB_EXPORT(Host(), SrvCursorOperation)(user_, cursor, kFirst, sizeof(Item), nullptr), 10035u);
  // Step reads user_, so the new handle must be stored there. The old cursor id stays unknown to
  // the new session.
  user_ = lists_.Logon("ANNA");
  EXPECT_EQ(Step(cursor, kFirst), -10064);
}

}  // namespace
}  // namespace qeltest
