// The data links of a database through the loaded library: the DATABASELINK
// rows of its SYSDB reach the stand-in data-link library (copied into the
// home folder, where the server looks for it), and so do the writes and
// transactions of an outside client, until the links close.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QelCliStl/tables/RdmTable.h"
#include "SysDbRows.h"
#include "include/qeldb.h"
#include "support/LibraryHost.h"
#include "support/OutsideClient.h"

namespace qeltest {
namespace {

class DataLinkSessionTest : public LibraryHost {
 protected:
  DataLinkSessionTest() : LibraryHost(false) {}
  void SetUp() override {
    record_ = MakeScratchDir() + "links.txt";
    ::setenv("QELDB_DATALINK_RECORD", record_.c_str(), 1);
    ::unsetenv("QELDB_DATALINK_FAIL");
    // The variables are set by now, so the load sees this test's record path and no failure list
    // left by an earlier test.
    LibraryHost::SetUp();
    // The copy has to be in place before the links start; two tests delete it again to see how the
    // server does without it.
    CopyLinkLibrary();
    DbDescMap writer;
    writer.SetHandle(user_);
    ASSERT_TRUE(writer.OpenDb("SYSDB", kSystemDb, 0, false));
    SysDbRows rows(writer.GetDescRef("sysdb"));
    rows.User(10, "anna", "secret");
    rows.User(11, "bela", "pw");
    rows.Sequence("SYSDB_EVENT", 1);
    // One row is enabled and the other is not. Both are handed over, so the CreateLink line must
    // say count=2 and give the flag of each.
    Link(writer.GetDescRef("sysdb"), 1, "NORTH", "far.example", "linker", "pw", 1);
    Link(writer.GetDescRef("sysdb"), 2, "SOUTH", "near.example", "linker", "", 0);
  }
  // The base class goes first: unloading can still close links, and those calls must find the
  // record path set.
  void TearDown() override {
    LibraryHost::TearDown();
    ::unsetenv("QELDB_DATALINK_RECORD");
    ::unsetenv("QELDB_DATALINK_FAIL");
  }

  // Without overwrite_existing the copy would fail on a file that is already there, and one test
  // copies a second time after a reload.
  void CopyLinkLibrary() {
    std::filesystem::copy_file(std::string(ToolsDir()) + "/QelDbLink.so", road_.Home() + "QelDbLink.so",
                               std::filesystem::copy_options::overwrite_existing);
  }

  // Clears the record, fills the fields by name and writes the row. A row that did not get written
  // would show as a lower count in the CreateLink line.
  static void Link(DbDesc& systemDb, int32_t id, const char* name, const char* service, const char* user,
                   const char* password, int16_t enabled) {
    RdmTable t(&systemDb, "DATABASELINK");
    t.ClearRecord();
    t.FieldByName("DBL_ID").SetLong(id);
    t.FieldByName("DBL_NAME").SetString(name);
    t.FieldByName("DBL_SERVICE").SetString(service);
    t.FieldByName("DBL_USER").SetString(user);
    t.FieldByName("DBL_PSW").SetString(password);
    t.FieldByName("DBL_ENABLED").SetShort(enabled);
    t.NewRec();
  }

  // The handle returned is the number that user= carries in the record lines.
  uint32_t Outside(const std::string& name, const std::string& password, uint32_t process = 1) {
    uint32_t user = 99;
    EXPECT_EQ(LogOnOutside(road_.Server(), OutsideLogon{"ROAD", name, password, process}, user), 0u) << name;
    EXPECT_EQ(road_.SrvOpenDbExA(user, kDb, "ROAD", 1), 0u);
    return user;
  }

  // Looked up at each call and not kept, so no pointer from before a Reload is used after it.
  uint32_t InitDataLinks() { return LoadedSymbol<decltype(SrvInitDataLinks)>("SrvInitDataLinks")(); }
  uint32_t CloseDataLinks() { return LoadedSymbol<decltype(SrvCloseDataLinks)>("SrvCloseDataLinks")(); }

  // The calls the stand-in got since the last look, but for the
  // transactions of the session's own connection (its user is the link
  // number), which write nothing but SYSDB.
  std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string call, number, user;
      words >> call >> number >> user;
      // "BeginTransactionLink 2 user=2 name=T" is dropped, since its third word is the link number
      // as a user. An AddElemLink line has op= as its third word and stays; so does DestroyLink,
      // which has no third word and leaves user empty.
      if (user == "user=" + number) continue;
      lines.push_back(line);
    }
    in.close();
    // Without a record file the loop reads nothing and remove just returns false, so "no calls"
    // comes out as an empty list.
    std::filesystem::remove(record_);
    return lines;
  }

  // The link number: the handle of the session's internal connection, the
  // one slot that no client of the test holds.
  static std::string Number(const std::vector<std::string>& calls) {
    for (const std::string& call : calls) {
      // "CreateLink " is 11 characters long. In "CreateLink 2 count=2" the next blank is at 12, so
      // one character, "2", is cut out. Without such a line the result is "?", which makes the
      // comparisons fail.
      if (call.rfind("CreateLink ", 0) == 0) return call.substr(11, call.find(' ', 11) - 11);
    }
    return "?";
  }

  // Gives two lower-case digits per byte, the form of data= in the record lines; the 27 bytes of
  // len=27 become 54 digits.
  static std::string Hex(const Customer& c) {
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&c);
    char two[3];
    for (size_t i = 0; i < sizeof c; ++i) {
      std::snprintf(two, sizeof two, "%02x", bytes[i]);
      out += two;
    }
    return out;
  }

  std::string record_;
};

TEST_F(DataLinkSessionTest, CommittedChangesOfAClientReachTheLinkInOrder) {
  const uint32_t anna = Outside("anna", "secret");
  EXPECT_TRUE(Calls().empty()) << "nothing starts before SrvInitDataLinks";
  ASSERT_EQ(InitDataLinks(), 0u);
  const std::vector<std::string> start = Calls();
  const std::string n = Number(start);
  // DestroyLink comes even before the first CreateLink: a start drops the set of that number and
  // then hands over the new one.
  EXPECT_EQ(start, (std::vector<std::string>{
                       "DestroyLink " + n,
                       "CreateLink " + n +
                           " count=2 [1 NORTH far.example linker psw=yes enabled=1]"
                           " [2 SOUTH near.example linker psw=no enabled=0]",
                   }));
  // The library's own line went to the server log of the internal connection.
  EXPECT_NE(ServerHost::ReadFile(road_.Folder() + "qedbsrv.rdm").find("Data link " + n + ": 2 link(s)"),
            std::string::npos);
  EXPECT_EQ(InitDataLinks(), 0u);
  EXPECT_TRUE(Calls().empty()) << "a second start does nothing";

  const std::string a = std::to_string(anna);
  ASSERT_EQ(road_.SrvBeginTransaction(anna, "T1", 0, nullptr), 0u);
  Customer c = MakeCustomer(0, "first", 30);
  ASSERT_EQ(road_.Insert(anna, c), 0u);
  // Taken right after the call, because c is changed again before the committed lines are
  // compared.
  const std::string inserted = Hex(c);
  c.age = 31;
  void* p = &c;
  ASSERT_EQ(road_.SrvModRec(anna, kDb, kCustomer, kCustomerSize, &p), 0u);
  const std::string modified = Hex(c);
  ASSERT_EQ(road_.SrvDelRec(anna, kDb, kCustomer, kCustomerSize, &p), 0u);
  const std::string deleted = Hex(c);
  ASSERT_EQ(road_.SrvEndTransaction(anna, 1), 0u);
  // The %d is no printf format; Elem swaps these two characters for the operation: 1 for the
  // insert, 2 for the delete, 3 for the change.
  const std::string elem = "AddElemLink " + n + " op=%d user=" + a + " db=0 type=10001 len=27 state=1 data=";
  auto Elem = [&](int op, const std::string& data) {
    std::string line = elem;
    line.replace(line.find("%d"), 2, std::to_string(op));
    return line + data;
  };
  const std::vector<std::string> committed = Calls();
  // One begin, three elements, one list request and one end. The elements are handed over as they
  // are written, with state=1; the list is asked for at the commit, before the end.
  ASSERT_EQ(committed.size(), 6u);
  EXPECT_EQ(committed[0], "BeginTransactionLink " + n + " user=" + a + " name=T1");
  EXPECT_EQ(committed[1], Elem(1, inserted));
  EXPECT_EQ(committed[2], Elem(3, modified));
  EXPECT_EQ(committed[3], Elem(2, deleted));
  EXPECT_EQ(committed[4], "GetTransactionListLink " + n + " user=" + a + " count=3");
  EXPECT_EQ(committed[5], "EndTransactionLink " + n + " user=" + a + " commit=1");

  // Rolled back: the list is never asked for, only the end is told.
  ASSERT_EQ(road_.SrvBeginTransaction(anna, "T2", 0, nullptr), 0u);
  Customer d = MakeCustomer(0, "never", 40);
  ASSERT_EQ(road_.Insert(anna, d), 0u);
  ASSERT_EQ(road_.SrvEndTransaction(anna, 0), 0u);
  const std::vector<std::string> aborted = Calls();
  ASSERT_EQ(aborted.size(), 3u);
  EXPECT_EQ(aborted[0], "BeginTransactionLink " + n + " user=" + a + " name=T2");
  // rfind from position 0 tests for a prefix: the data of the rolled-back record is left out of
  // the comparison.
  EXPECT_EQ(aborted[1].rfind(Elem(1, ""), 0), 0u) << aborted[1];
  EXPECT_EQ(aborted[2], "EndTransactionLink " + n + " user=" + a + " commit=0");

  // A write outside a transaction goes at once, with the state "ended".
  Customer e = MakeCustomer(0, "alone", 50);
  ASSERT_EQ(road_.Insert(anna, e), 0u);
  const std::vector<std::string> alone = Calls();
  // A single line: no begin and no end are sent around a write that stands alone.
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_NE(alone[0].find(" op=1 user=" + a + " db=0 type=10001 len=27 state=2 "), std::string::npos)
      << alone[0];
  road_.SrvLogoffUser(anna);
}

TEST_F(DataLinkSessionTest, LinksCloseOnlyWhenTheLastClientHasLeft) {
  const uint32_t anna = Outside("anna", "secret");
  const uint32_t bela = Outside("bela", "pw", 2);
  ASSERT_EQ(InitDataLinks(), 0u);
  const std::string n = Number(Calls());
  // With clients connected the call succeeds but closes nothing yet; the DestroyLink line comes
  // when bela, the last one, logs off.
  EXPECT_EQ(CloseDataLinks(), 0u);
  EXPECT_TRUE(Calls().empty()) << "clients are connected";
  road_.SrvLogoffUser(anna);
  EXPECT_TRUE(Calls().empty()) << "bela is still connected";
  road_.SrvLogoffUser(bela);
  EXPECT_EQ(Calls(), std::vector<std::string>{"DestroyLink " + n});

  // Stopped: a client's writes reach nothing until the links start again.
  const uint32_t cecil = Outside("anna", "secret", 3);
  Customer c = MakeCustomer(0, "unlinked", 20);
  ASSERT_EQ(road_.Insert(cecil, c), 0u);
  EXPECT_TRUE(Calls().empty());
  ASSERT_EQ(InitDataLinks(), 0u);
  // The pair DestroyLink and CreateLink of a fresh start.
  EXPECT_EQ(Calls().size(), 2u);
  road_.SrvLogoffUser(cecil);
  // SrvCloseDataLinks was not called since this start: the log-off of the last client is followed
  // by the close all the same. The same link number is expected again after the restart.
  EXPECT_EQ(Calls(), std::vector<std::string>{"DestroyLink " + n});
  // Nobody connected: SrvCloseDataLinks closes at once.
  ASSERT_EQ(InitDataLinks(), 0u);
  EXPECT_EQ(Calls().size(), 2u);
  EXPECT_EQ(CloseDataLinks(), 0u);
  EXPECT_EQ(Calls(), std::vector<std::string>{"DestroyLink " + n});
}

TEST_F(DataLinkSessionTest, ASessionStartedAfterTheLinksStartsItsOwn) {
  // Succeeds without a session and sends nothing; the start is remembered and carried out when
  // anna's log-on opens the session.
  ASSERT_EQ(InitDataLinks(), 0u);
  EXPECT_TRUE(Calls().empty()) << "no session yet";
  const uint32_t anna = Outside("anna", "secret");
  const std::vector<std::string> start = Calls();
  ASSERT_EQ(start.size(), 2u);
  EXPECT_EQ(start[1].rfind("CreateLink " + Number(start) + " count=2 ", 0), 0u) << start[1];
  road_.SrvLogoffUser(anna);
}

TEST_F(DataLinkSessionTest, UnloadingClosesTheLinksOfConnectedClients) {
  Outside("anna", "secret");
  ASSERT_EQ(InitDataLinks(), 0u);
  const std::string n = Number(Calls());
  // The table points into the library that is about to be unloaded, so it is emptied first and
  // bound to the new load further down.
  qel::ServerFunctionTable.Clear();
  road_.Reload();
  EXPECT_EQ(Calls(), std::vector<std::string>{"DestroyLink " + n});
  // The new load starts with its links stopped.
  CopyLinkLibrary();
  qel::ServerFunctionTable.Bind(
      LoadedSymbol<std::remove_pointer_t<qel::ExportTableFunction>>(qel::kExportTableSymbol));
  // The old handle belonged to the load that is gone.
  user_ = road_.Client("TABLES");
  const uint32_t anna = Outside("anna", "secret");
  // The log-on opens a session but sends nothing, which shows that the earlier SrvInitDataLinks
  // did not survive the reload.
  EXPECT_TRUE(Calls().empty());
  ASSERT_EQ(InitDataLinks(), 0u);
  EXPECT_EQ(Calls().size(), 2u);
  road_.SrvLogoffUser(anna);
}

TEST_F(DataLinkSessionTest, TheLibrarysFailuresAreTheCallersStatus) {
  const uint32_t anna = Outside("anna", "secret");
  ASSERT_EQ(InitDataLinks(), 0u);
  struct Case {
    const char* fail;
    uint32_t begin, insert, end;
  };
  // Each case makes one library function return a status, and that number must come back from the
  // matching server call alone. With AddElemLink=3 the begin gives 0, the insert 3 and the end 0.
  const Case cases[] = {
      {"BeginTransactionLink=6", 6, 0, 0},  // the engine's transaction was ended again
      {"AddElemLink=3", 0, 3, 0},
      {"EndTransactionLink=7", 0, 0, 7},
  };
  int32_t age = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    ::setenv("QELDB_DATALINK_FAIL", c.fail, 1);
    EXPECT_EQ(road_.SrvBeginTransaction(anna, "T", 0, nullptr), c.begin);
    Customer row = MakeCustomer(0, "failing", static_cast<int16_t>(age++));
    EXPECT_EQ(road_.Insert(anna, row), c.insert);
    EXPECT_EQ(road_.SrvEndTransaction(anna, 1), c.end);
  }
  ::unsetenv("QELDB_DATALINK_FAIL");
  // The record whose hand-off failed was written all the same.
  ASSERT_EQ(road_.SrvDefineKey(anna, kDb, kCustomer, kCustName), 0u);
  Customer found = MakeCustomer(0, "failing", 0);
  void* p = &found;
  EXPECT_EQ(road_.SrvFindRec(anna, kDb, kCustomer, kCustomerSize, &p), 0u);
  road_.SrvLogoffUser(anna);
}

TEST_F(DataLinkSessionTest, WithoutTheLibraryEverythingWorksAndTheLogSaysWhy) {
  std::filesystem::remove(road_.Home() + "QelDbLink.so");
  const uint32_t anna = Outside("anna", "secret");
  EXPECT_EQ(InitDataLinks(), 0u);
  ASSERT_EQ(road_.SrvBeginTransaction(anna, "T1", 0, nullptr), 0u);
  Customer c = MakeCustomer(0, "plain", 30);
  EXPECT_EQ(road_.Insert(anna, c), 0u);
  EXPECT_EQ(road_.SrvEndTransaction(anna, 1), 0u);
  EXPECT_EQ(CloseDataLinks(), 0u);
  road_.SrvLogoffUser(anna);
  EXPECT_TRUE(Calls().empty());
  const std::string log = road_.Server().ServerLog();
  // The text names the .dll even here, where the file looked for is the .so.
  const std::string line = "Data-link library QelDbLink.dll not loaded, no data link starts";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The second search starts one character after the first hit, so any repeat by the later calls
  // would be found.
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "said once";
}

// A database without links has nothing to say of a missing library.
TEST_F(DataLinkSessionTest, WithoutLinksTheMissingLibraryIsNotMentioned) {
  std::filesystem::remove(road_.Home() + "QelDbLink.so");
  {
    // The block ends the writer's life before anna's log-on starts the session, which then finds
    // no link rows.
    DbDescMap writer;
    writer.SetHandle(user_);
    ASSERT_TRUE(writer.OpenDb("SYSDB", kSystemDb, 0, false));
    RdmTable(&writer.GetDescRef("sysdb"), "DATABASELINK").TruncateFile();
  }
  const uint32_t anna = Outside("anna", "secret");
  EXPECT_EQ(InitDataLinks(), 0u);
  EXPECT_EQ(CloseDataLinks(), 0u);
  road_.SrvLogoffUser(anna);
  const std::string log = road_.Server().ServerLog();
  EXPECT_EQ(log.find("QelDbLink.dll not loaded"), std::string::npos) << log;
}

// Both exports trace as operation 100 of the debug set 8, with no user;
// SrvCloseDataLinks under the name it has always traced by.
TEST(DataLinkTrace, TheExportsTraceUnderTheirNames) {
  // Uses a host of its own, because the trace has to be switched on in the server parameters.
  RoadHost road(" debuglog=\"8\"");
  EXPECT_EQ(QELDB_EXPORT(road.Host(), SrvInitDataLinks)(), 0u);
  EXPECT_EQ(QELDB_EXPORT(road.Host(), SrvCloseDataLinks)(), 0u);
  const std::string log = road.Server().DebugLog();
  for (const char* name : {"SrvInitDataLinks", "SrvUnInitDataLinks"}) {
    char line[64];
    // Builds " SRV_INIT", filled up to 16 characters, then " : " and the name filled up to 25: 47
    // characters in all, which fits the buffer.
    std::snprintf(line, sizeof line, " %-16s : %-25s [", "SRV_INIT", name);
    EXPECT_NE(log.find(line), std::string::npos) << name << "\n" << log;
    // The same width by hand: SrvInitDataLinks has 16 characters and gets 9 blanks,
    // SrvUnInitDataLinks has 18 and gets 7.
    EXPECT_NE(log.find(std::string(name) + std::string(25 - std::strlen(name), ' ') + " returned with 0"),
              std::string::npos)
        << name;
  }
  EXPECT_EQ(log.find(" SrvCloseDataLinks"), std::string::npos) << log;
}

}  // namespace
}  // namespace qeltest
