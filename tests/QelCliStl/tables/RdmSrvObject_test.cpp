// Server-object handles: shared bookmarks dropped once by their last holder,
// failed creations that leave nothing behind, and cursor steps.
#include "QelCliStl/tables/RdmSrvObject.h"

#include <gtest/gtest.h>

#include "QelCliStl/tables/RdmTable.h"
#include "ShopFixture.h"

namespace {

class SrvObjectTest : public ShopTest {
 protected:
  // Counts the drop calls the fake server has logged so far in this test.
  size_t Drops() { return server_.CallsOf("pfBookmarkDrop").size(); }
};

TEST_F(SrvObjectTest, CopiesShareOneBookmarkThatTheLastDropsOnce) {
  {
    RdmBookmark first(&desc_, "ITEM");
    ASSERT_NE(first.GetServerId(), -1);
    {
      RdmBookmark copy(first);
      RdmBookmark assigned;
      // Three handles now share one server object. Leaving the inner block takes two of them away
      // and must not send a drop, because the first still holds the bookmark.
      assigned = copy;
      EXPECT_EQ(assigned.GetServerId(), first.GetServerId());
      EXPECT_EQ(assigned.GetTableName(), "ITEM");
    }
    EXPECT_EQ(Drops(), 0u);
    EXPECT_EQ(server_.bookmarks.size(), 1u);
  }
  EXPECT_EQ(Drops(), 1u);
  EXPECT_TRUE(server_.bookmarks.empty());
}

TEST_F(SrvObjectTest, AssignmentDropsTheObjectWhoseLastHandleItTook) {
  RdmBookmark a(&desc_, "ITEM");
  RdmBookmark b(&desc_, "PART");
  // The id is noted before the assignment, since afterwards b reports the id of a. It was the last
  // handle to the PART bookmark, so that one must be dropped.
  int32_t bId = b.GetServerId();
  b = a;
  EXPECT_EQ(server_.CallsOf("pfBookmarkDrop"),
            std::vector<std::string>{"pfBookmarkDrop " + std::to_string(bId)});
  EXPECT_EQ(b.GetServerId(), a.GetServerId());
}

TEST_F(SrvObjectTest, SelfAssignmentOfTheLastHandleKeepsTheBookmark) {
  RdmBookmark a(&desc_, "ITEM");
  RdmBookmark& same = a;
  // Releasing the left side before taking the right would bring the count to zero and drop the
  // bookmark that is about to be kept.
  a = same;
  EXPECT_EQ(Drops(), 0u);
  EXPECT_EQ(a.Set(), 0);
}

TEST_F(SrvObjectTest, AFailedCreateLeavesAnEmptyHandle) {
  server_.FailNext("pfBookmarkCreate", SrvErrNoMemory);
  RdmBookmark failed;
  EXPECT_EQ(failed.Create(&desc_, "ITEM"), SrvErrNoMemory);
  EXPECT_EQ(failed.GetServerId(), -1);
  {
    RdmBookmark copy(failed);
    EXPECT_EQ(copy.GetServerId(), -1);
  }
  // Releasing an empty handle succeeds and sends nothing, so the count of drops stays at zero.
  EXPECT_EQ(failed.Release(), 0);
  EXPECT_EQ(Drops(), 0u);
  EXPECT_EQ(failed.GoTo(), DescErrNoBookmark);
}

TEST_F(SrvObjectTest, AnUnboundBookmarkAnswersWithoutTheServer) {
  RdmBookmark none;
  EXPECT_EQ(none.GoTo(), DescErrNoBookmark);
  EXPECT_EQ(none.Set(), DescErrNoBookmark);
  EXPECT_EQ(ErrorCode([&] { none.GetDesc(); }), DescErrNotInitialised);
  // The errors come from the handle itself; the fake server logged no call at all.
  EXPECT_TRUE(server_.calls.empty());
}

TEST_F(SrvObjectTest, BookmarkOperationsAreTheServers) {
  RdmBookmark mark(&desc_, "ITEM");
  std::string id = std::to_string(mark.GetServerId());
  EXPECT_EQ(mark.Set(), 0);
  EXPECT_EQ(mark.GoTo(), 0);
  // Set is sent as operation 1 and GoTo as operation 0, both with the id of the bookmark.
  EXPECT_EQ(
      server_.CallsOf("pfBookmarkOperation"),
      (std::vector<std::string>{"pfBookmarkOperation " + id + " 1", "pfBookmarkOperation " + id + " 0"}));
}

TEST_F(SrvObjectTest, ManyCopiesKeepCounting) {
  RdmBookmark first(&desc_, "ITEM");
  // With the first handle there are 70001 holders. A 16-bit count would wrap to 4465 and reach
  // zero while the copies are being cleared, dropping a bookmark still in use.
  std::vector<RdmBookmark> copies(70000, first);
  copies.clear();
  EXPECT_EQ(Drops(), 0u);
  EXPECT_EQ(first.Set(), 0);
}

TEST_F(SrvObjectTest, CursorHasNoServerObject) {
  RdmCursor cursor(&desc_, "ITEM", "ID");
  EXPECT_EQ(cursor.GetServerId(), -1);
  EXPECT_FALSE(server_.Called("pfCursorCreate"));
}

TEST_F(SrvObjectTest, CursorStepsAlongItsKeyAndGivesTheTableItsKeyBack) {
  ServeItemIds({1, 2});
  // The table's current key differs from the cursor's, so a step has to switch to ID and back. The
  // last step finds no record, and NAME must be restored after that too.
  desc_.DefineKey("ITEM", "NAME");
  RdmCursor cursor(&desc_, "ITEM", "ID");
  EXPECT_EQ(cursor.Step(DbDesc::kFirst), 0);
  EXPECT_EQ(Text("ITEM", "ID"), "1");
  EXPECT_EQ(cursor.Step(DbDesc::kNext), 0);
  EXPECT_EQ(cursor.Step(DbDesc::kNext), SrvErrNotFound);
  EXPECT_EQ(desc_.CurrentKeyName("ITEM"), "NAME");
}

TEST_F(SrvObjectTest, HandlesFromATable) {
  // The table name is given in lower case; both handles report it in upper case.
  RdmTable items(&desc_, "item");
  RdmBookmark mark(items);
  EXPECT_EQ(mark.GetTableName(), "ITEM");
  EXPECT_NE(mark.GetServerId(), -1);
  RdmCursor cursor(items, "ID");
  EXPECT_EQ(cursor.GetTableName(), "ITEM");
  EXPECT_EQ(cursor.GetKeyName(), "ID");
}

}  // namespace
