// DbDesc transactions, parameters, current record, file blobs, locks,
// counters, bookmarks and cursors against a fake server.
#include <gtest/gtest.h>

#include <cstring>

#include "ShopFixture.h"

namespace {

using qel::ServerFunctionTable;

// Checks the DbDesc calls that go to the server one at a time, with the fake server logging each
// call and failing on request. Two styles of answer run through the tests: an expected "no", such
// as a lock already held or no current record, comes back as false, while a server failure is
// raised with the names concerned. Bookmark calls and cursor creation hand back a status code
// instead. Several tests depend on call order, since a current record, lock, bookmark or cursor
// must exist before it can be used.
TEST_F(ShopTest, BeginWhileActiveIsFalseOrRaisesWithTheName) {
  EXPECT_TRUE(desc_.BeginTransaction("t1", false));
  EXPECT_EQ(server_.CallsOf("pfBeginTransaction").back(), "pfBeginTransaction t1 0");
  // The second argument chooses the style: false turns "already active" into a plain false, true
  // raises it with the transaction's name.
  EXPECT_FALSE(desc_.BeginTransaction("t2", false));
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.BeginTransaction("t3", true); }, &args), SrvErrTransActive);
  EXPECT_EQ(args, Names({"t3"}));
  desc_.EndTransaction(true);
  EXPECT_EQ(server_.CallsOf("pfEndTransaction").back(), "pfEndTransaction 1");
  server_.FailNext("pfEndTransaction", SrvErrLock);
  EXPECT_EQ(ErrorCode([&] { desc_.EndTransaction(false); }), SrvErrLock);
}

TEST_F(ShopTest, ServerParametersRoundTrip) {
  desc_.SetServerParam("dbhome", "/srv/db");
  std::string value;
  desc_.GetServerParam("dbhome", value);
  EXPECT_EQ(value, "/srv/db");
  EXPECT_EQ(ErrorCode([&] { desc_.GetServerParam("nope", value); }), SrvErrNoParam);
}

// The row is changed behind the list's back after Navigate. Rereading refreshes the buffer alone,
// so the list goes on showing the old "item1".
TEST_F(ShopTest, ReadCurrentRecLoadsTheBufferOnly) {
  ServeItemIds({1, 2});
  ASSERT_TRUE(desc_.Navigate(DbDesc::kFirst, "ITEM"));
  server_.TableOf(kShop, kItem).rows[0] = Item(1, "changed");
  EXPECT_TRUE(desc_.ReadCurrentRec("ITEM", false));
  EXPECT_EQ(Text("ITEM", "NAME"), "changed");
  EXPECT_EQ(ListTexts("ITEM", "NAME"), std::vector<std::string>{"item1"});
}

// Without a prior Navigate there is no current record. The flag decides between false and an
// exception, and the buffer keeps "mine" after the quiet form.
TEST_F(ShopTest, ReadCurrentRecWithoutCurrentRecordKeepsTheBuffer) {
  Load("ITEM", Item(5, "mine"));
  EXPECT_FALSE(desc_.ReadCurrentRec("ITEM", false));
  EXPECT_EQ(Text("ITEM", "NAME"), "mine");
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.ReadCurrentRec("ITEM", true); }, &args), SrvErrNotFound);
  EXPECT_EQ(args, Names({"ITEM"}));
}

// The server offers 64 bytes for a request of 4. The copy must be capped by the request, and the
// four dots left in the destination would be overwritten otherwise.
TEST_F(ShopTest, FindDataNeverWritesPastTheRequestedLength) {
  server_.fileBlob = std::vector<uint8_t>(64, 'x');
  server_.fileBlobReportedSize = 64;
  char destination[9] = "........";
  desc_.FindData(10, 4, destination, 0, -1);
  EXPECT_STREQ(destination, "xxxx....");
  EXPECT_EQ(server_.CallsOf("pfFindData").back(), "pfFindData 4 10 3 0");
}

// Kind 2 with variant -1 is refused for reading and writing alike, before the server is called.
// The variant itself is the error's argument, as text.
TEST_F(ShopTest, FileBlobsOfKindTwoNeedAVariant) {
  char destination[4];
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.FindData(0, 4, destination, 2, -1); }, &args), DescErrNoField);
  EXPECT_EQ(args, Names({"-1"}));
  uint32_t position = 0;
  EXPECT_EQ(ErrorCode([&] { desc_.WriteData("ab", 2, &position, 2, -1); }), DescErrNoField);
  EXPECT_TRUE(server_.calls.empty());
}

// The position is an in-out value: it starts at 0 and comes back as 512, while the caller's data
// must read the same after the call.
TEST_F(ShopTest, WriteDataLeavesTheCallersBytesAlone) {
  char data[] = "secret";
  uint32_t position = 0;
  desc_.WriteData(data, 6, &position, 1, 12);
  EXPECT_STREQ(data, "secret");
  EXPECT_EQ(position, 512u);
  EXPECT_EQ(server_.lastWriteData.size(), 6u);
  EXPECT_EQ(server_.CallsOf("pfWriteData").back(), "pfWriteData 12 1");
}

// False means that someone holds the lock, and the holder is then filled in. Other server errors
// are raised, so false is not a general failure answer.
TEST_F(ShopTest, LockHeldByAnotherGivesItsHolder) {
  std::string holder;
  EXPECT_TRUE(desc_.LockRecord("ITEM", 5, &holder));
  EXPECT_FALSE(desc_.LockRecord("ITEM", 5, &holder));
  EXPECT_EQ(holder, "OTHERUSER");
  // No place for the holder: only the answer.
  EXPECT_FALSE(desc_.LockRecord("ITEM", 5, nullptr));
  EXPECT_TRUE(desc_.WhoMadeLock("ITEM", 5, holder));
  EXPECT_TRUE(desc_.UnlockRecord("ITEM", 5));
  // The second unlock finds nothing to release and answers false without raising.
  EXPECT_FALSE(desc_.UnlockRecord("ITEM", 5));
  EXPECT_FALSE(desc_.WhoMadeLock("ITEM", 5, holder));
  server_.FailNext("pfLockRecord", SrvErrLock);
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.LockRecord("ITEM", 6, &holder); }, &args), SrvErrLock);
  EXPECT_EQ(args, Names({"ITEM"}));
}

// GetLockList adds to the vector without clearing it. Two locks fetched twice give four entries,
// so index 2 is the ITEM lock again and index 3 the PART lock.
TEST_F(ShopTest, LockListsAppend) {
  std::string holder;
  desc_.LockRecord("ITEM", 1, &holder);
  desc_.LockRecord("PART", 2, &holder);
  std::vector<DbDesc::LockEntry> locks;
  desc_.GetLockList(locks);
  desc_.GetLockList(locks);
  ASSERT_EQ(locks.size(), 4u);
  EXPECT_EQ(locks[2].recordType, static_cast<uint32_t>(kItem));
  EXPECT_EQ(locks[3].recordId, 2u);
  // The read is bounded to 16 bytes, so it does not depend on a terminating zero in the holder
  // field.
  EXPECT_EQ(std::string(locks[3].holder, strnlen(locks[3].holder, 16)), "OTHERUSER");
}

TEST_F(ShopTest, CountsAndCounters) {
  EXPECT_EQ(desc_.GetCount("ITEM"), 0u);
  ServeItemIds({1, 2});
  EXPECT_EQ(desc_.GetCount("ITEM"), 2u);
  EXPECT_EQ(ErrorCode([&] { desc_.GetCount("NOPE"); }), DescErrNoTable);
  EXPECT_EQ(desc_.GetNextId("SHOP_item_NextID"), 41u);
  server_.FailNext("pfGetNextId", SrvErrIdGeneration);
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { desc_.GetNextId("C"); }, &args), SrvErrIdGeneration);
  EXPECT_EQ(args, Names({"C"}));
}

TEST_F(ShopTest, BookmarkCreateOfAnUnknownTableLeavesTheIdUnset) {
  uint32_t id = 5;
  EXPECT_EQ(ErrorCode([&] { desc_.BookmarkCreate(&id, "NOPE"); }), DescErrNoTable);
  // The id was 5 before the call, so it is set to -1 before the unknown table is raised. A caller
  // that catches the error does not keep an old id.
  EXPECT_EQ(id, static_cast<uint32_t>(-1));
  EXPECT_EQ(desc_.BookmarkCreate(&id, "ITEM"), 0);
  EXPECT_EQ(desc_.BookmarkOperation(id, 1), 0);
  EXPECT_EQ(desc_.BookmarkDrop(id), 0);
  // Using a dropped bookmark gives a status code as the return value; nothing is raised.
  EXPECT_EQ(desc_.BookmarkOperation(id, 0), SrvErrNotFound);
}

// A step puts the server's record into the list and leaves the record buffer alone, so "buffer"
// survives the first step.
TEST_F(ShopTest, CursorStepsHandTheServersRecordToTheList) {
  ServeItemIds({1, 2});
  uint32_t id = 0;
  ASSERT_EQ(desc_.CursorCreate(&id, "ITEM", "ID"), 0);
  // The key field is sent by number: ID is field 0. An empty key name is sent as -1.
  EXPECT_EQ(server_.CallsOf("pfCursorCreate").back(), "pfCursorCreate 0");
  Load("ITEM", Item(7, "buffer"));
  EXPECT_TRUE(desc_.CursorOperation(id, "ITEM", 0));
  EXPECT_EQ(ListTexts("ITEM", "ID"), std::vector<std::string>{"1"});
  EXPECT_EQ(Text("ITEM", "NAME"), "buffer");
  EXPECT_TRUE(desc_.CursorOperation(id, "ITEM", 2));
  // Past the last: buffer and list stay.
  EXPECT_FALSE(desc_.CursorOperation(id, "ITEM", 2));
  EXPECT_EQ(ListTexts("ITEM", "ID"), std::vector<std::string>{"2"});
  EXPECT_EQ(desc_.CursorDrop(id), 0);
}

// Asking for the first record of an empty table clears buffer and list, whereas stepping past the
// last record keeps them.
TEST_F(ShopTest, CursorFirstOfAnEmptyTableClearsBufferAndList) {
  uint32_t id = 0;
  ASSERT_EQ(desc_.CursorCreate(&id, "ITEM", ""), 0);
  EXPECT_EQ(server_.CallsOf("pfCursorCreate").back(), "pfCursorCreate -1");
  Load("ITEM", Item(7, "buffer"));
  desc_.AppendRecordToList("ITEM");
  EXPECT_FALSE(desc_.CursorOperation(id, "ITEM", 0));
  EXPECT_TRUE(BufferIsZero("ITEM"));
  EXPECT_TRUE(desc_.IsListEmpty("ITEM"));
  server_.FailNext("pfCursorOperation", SrvErrLock);
  EXPECT_EQ(ErrorCode([&] { desc_.CursorOperation(id, "ITEM", 0); }), SrvErrLock);
}

TEST_F(ShopTest, VersionAndSerializeCheck) {
  // The parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(desc_.GetVersion(), (std::array<int32_t, 4>{-1, -1, -1, -1}));
  desc_.SetVersion(1, 2, 3, 4);
  EXPECT_EQ(desc_.GetVersion(), (std::array<int32_t, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(desc_.CheckSerialize());
}

}  // namespace
