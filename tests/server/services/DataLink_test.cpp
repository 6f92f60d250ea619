// The data link of a database against the stand-in data-link library, which
// writes each call it gets as a line of a record file.
#include "server/services/DataLink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "QelCliStl/tables/SystemDb.h"
#include "support/TestPaths.h"

namespace qel {
namespace {

std::vector<std::string> logged;

// The number in front lets a test see which user the line was logged for; for Init that is the
// link number, as in "7:Data link 7: ...".
uint32_t LogLine(uint32_t user, const char* text) {
  logged.push_back(std::to_string(user) + ":" + text);
  return 0;
}

class DataLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordPath_ = qeltest::MakeScratchDir() + "links.txt";
    setenv("QELDB_DATALINK_RECORD", recordPath_.c_str(), 1);
    unsetenv("QELDB_DATALINK_FAIL");
    // The list is global and outlives the fixture, so lines of the test before must go.
    logged.clear();
    ASSERT_TRUE(library_.Load(std::string(qeltest::ToolsDir()) + "/QelDbLink.so")) << library_.ErrorText();
  }
  void TearDown() override {
    unsetenv("QELDB_DATALINK_RECORD");
    unsetenv("QELDB_DATALINK_FAIL");
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::ifstream in(recordPath_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Gives a link whose start is already off the record, so that BeginTransactionLink is the first
  // line a test sees.
  DataLink StartedLink(int32_t number) {
    DataLink link(library_);
    std::vector<DbLink> none;
    EXPECT_EQ(link.Init(number, none, LogLine), 0);
    std::remove(recordPath_.c_str());
    return link;
  }

  std::string recordPath_;
  DataLinkLibrary library_;
};

TEST_F(DataLinkTest, InitDropsTheOldSetAndHandsOverEveryRowButThePassword) {
  DataLink link(library_);
  // -1 is the number of a link that has not been started.
  EXPECT_EQ(link.LinkNumber(), -1);
  std::vector<DbLink> rows = {{1, "north", "svc1", "anna", "secret", 1}, {2, "south", "svc2", "bela", "", 0}};
  EXPECT_EQ(link.Init(7, rows, LogLine), 0);
  EXPECT_EQ(link.LinkNumber(), 7);
  // Both calls carry the new number, 7. Of the password the record shows just whether there is
  // one.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"DestroyLink 7",
                                               "CreateLink 7 count=2 [1 north svc1 anna psw=yes enabled=1] "
                                               "[2 south svc2 bela psw=no enabled=0]"}));
  EXPECT_EQ(logged, std::vector<std::string>{"7:Data link 7: 2 link(s)\n"});

  std::vector<DbLink> none;
  EXPECT_EQ(link.Init(8, none, LogLine), 0);
  EXPECT_EQ(Calls().back(), "CreateLink 8 count=0");

  // The copy carries the number along, so destroying it ends link 8.
  DataLink copy = link;
  EXPECT_EQ(copy.Destroy(), 0);
  EXPECT_EQ(Calls().back(), "DestroyLink 8");
}

TEST_F(DataLinkTest, CommitHandsTheSystemDatabaseElementsOverInOrderThenEnds) {
  DataLink link = StartedLink(3);
  const char first[] = "abc", second[] = "sequence", third[] = "z";
  ASSERT_EQ(link.BeginTransaction(11, "tx1"), 0);
  // The arguments are operation, user, database, type, length, data and state: this call is
  // recorded as "op=1 user=11 db=2 type=5 len=3 state=1 data=616263".
  ASSERT_EQ(link.AddElem(1, 11, 2, 5, 3, first, 1), 0);
  // The session never hands system-database writes over; the library may
  // still return such elements, as a far side's change.
  ASSERT_EQ(link.AddElem(3, 11, qel::kSystemDbNumber, 4, 8, second, 1), 0);
  ASSERT_EQ(link.AddElem(2, 11, qel::kSystemDbNumber, 6, 1, third, 1), 0);

  std::vector<std::string> applied;
  EXPECT_EQ(link.FinishTransaction(11, true,
                                   [&](const TransactionElem& elem) {
                                     const char* data = reinterpret_cast<const char*>(elem.data);
                                     // The length bounds the string; the data was handed over
                                     // without its terminating zero.
                                     applied.push_back(std::to_string(elem.operation) + " " +
                                                       std::to_string(elem.recordType) + " " +
                                                       std::string(data, elem.length));
                                   }),
            0);
  // The library returns three elements, but the one of database 2 is not passed on: the callback
  // gets those of the system database, in the order they were added.
  EXPECT_EQ(applied, (std::vector<std::string>{"3 4 sequence", "2 6 z"}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "BeginTransactionLink 3 user=11 name=tx1",
                         "AddElemLink 3 op=1 user=11 db=2 type=5 len=3 state=1 data=616263",
                         "AddElemLink 3 op=3 user=11 db=19 type=4 len=8 state=1 data=73657175656e6365",
                         "AddElemLink 3 op=2 user=11 db=19 type=6 len=1 state=1 data=7a",
                         "GetTransactionListLink 3 user=11 count=3",
                         "EndTransactionLink 3 user=11 commit=1",
                     }));
}

TEST_F(DataLinkTest, RollbackOnlyEndsTheLibrarysTransaction) {
  DataLink link = StartedLink(3);
  const char data[] = "x";
  ASSERT_EQ(link.BeginTransaction(11, "tx"), 0);
  ASSERT_EQ(link.AddElem(1, 11, qel::kSystemDbNumber, 5, 1, data, 1), 0);
  bool applied = false;
  EXPECT_EQ(link.FinishTransaction(11, false, [&](const TransactionElem&) { applied = true; }), 0);
  EXPECT_FALSE(applied);
  // Begin, element and end; GetTransactionListLink is missing, which is why the callback has
  // nothing to apply.
  EXPECT_EQ(Calls().size(), 3u);
  EXPECT_EQ(Calls().back(), "EndTransactionLink 3 user=11 commit=0");
}

TEST_F(DataLinkTest, AFailedCacheUpdateStillEndsTheLibrarysTransaction) {
  DataLink link = StartedLink(4);
  const char data[] = "x";
  ASSERT_EQ(link.BeginTransaction(12, "tx"), 0);
  ASSERT_EQ(link.AddElem(1, 12, qel::kSystemDbNumber, 5, 1, data, 1), 0);
  ASSERT_EQ(link.AddElem(1, 12, qel::kSystemDbNumber, 6, 1, data, 1), 0);
  setenv("QELDB_DATALINK_FAIL", "EndTransactionLink=9", 1);  // the exception still wins
  int applied = 0;
  EXPECT_THROW(link.FinishTransaction(12, true,
                                      [&](const TransactionElem&) {
                                        ++applied;
                                        throw std::runtime_error("cache");
                                      }),
               std::runtime_error);
  // The exception from the first element stops the list, so the second is not applied.
  EXPECT_EQ(applied, 1);
  // The library's transaction is ended before the exception reaches the caller, and still as a
  // commit.
  EXPECT_EQ(Calls().back(), "EndTransactionLink 4 user=12 commit=1");
}

TEST_F(DataLinkTest, TheLibrarysStatusesPassOnUnchanged) {
  setenv("QELDB_DATALINK_FAIL",
         "CreateLink=4,DestroyLink=5,BeginTransactionLink=6,AddElemLink=3,EndTransactionLink=7", 1);
  DataLink link(library_);
  std::vector<DbLink> none;
  // Both calls inside Init fail, DestroyLink with 5 and CreateLink with 4; the status of
  // CreateLink is the one returned.
  EXPECT_EQ(link.Init(2, none, LogLine), 4);
  EXPECT_EQ(link.BeginTransaction(1, "t"), 6);
  // No data is a valid element: length 0 goes with a null pointer.
  EXPECT_EQ(link.AddElem(1, 1, 2, 3, 0, nullptr, 5), 3);
  EXPECT_EQ(link.FinishTransaction(1, true, [](const TransactionElem&) {}), 7);
  EXPECT_EQ(link.EndTransaction(1, false), 7);
  EXPECT_EQ(link.Destroy(), 5);
}

TEST_F(DataLinkTest, WithoutTheLibraryEveryCallSucceedsAndNothingStarts) {
  DataLinkLibrary missing;
  EXPECT_FALSE(missing.Load("NoSuchDataLinkLibrary.dll"));
  EXPECT_FALSE(missing.ErrorText().empty());
  EXPECT_FALSE(missing.IsLoaded());
  // A library without the six functions is not used either.
  DataLinkLibrary wrong;
  EXPECT_FALSE(wrong.Load(std::string(qeltest::ToolsDir()) + "/QelTestPlugin.so"));
  EXPECT_NE(wrong.ErrorText().find("missing function"), std::string::npos);

  // A file that is not there and a library without the needed functions must behave alike:
  // statuses are 0 and no call goes out.
  for (const DataLinkLibrary* library : {&missing, &wrong}) {
    DataLink link(*library);
    std::vector<DbLink> rows = {{1, "north", "svc", "u", "p", 1}};
    EXPECT_EQ(link.Init(5, rows, LogLine), 0);
    EXPECT_EQ(link.BeginTransaction(1, "t"), 0);
    EXPECT_EQ(link.AddElem(1, 1, 2, 3, 1, "x", 1), 0);
    // Starts with two elements to show that the list is emptied, not just left as it was.
    std::vector<TransactionElem> list(2);
    EXPECT_EQ(link.GetTransactionList(1, list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(link.FinishTransaction(1, true, [](const TransactionElem&) { FAIL(); }), 0);
    EXPECT_EQ(link.Destroy(), 0);
  }
  // The fixture's own library_ is loaded but unused here, so any line would come from the two that
  // failed to load.
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(logged.empty());
}

}  // namespace
}  // namespace qel
