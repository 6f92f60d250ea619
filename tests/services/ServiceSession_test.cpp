// The service session through the loaded library, with outside clients
// (log-on records naming another process): one session per database, the
// log-on check, log-on and log-off triggers of a plug-in, record locks and
// their list, sequences, audit rows, file blobs and throwing a user out.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "QelCliStl/RdmTable.h"
#include "include/qeldb.h"
#include "services/OutsideClient.h"
#include "services/SysDbRows.h"
#include "services/plugin/QelExtPluginCounts.h"
#include "tables2/LibraryHost.h"

namespace qeltest {
namespace {

// The FNCID under which the plug-in's OnRecord is registered. Every trigger row of the fixture
// points to it.
constexpr int32_t kOnRecord = 20;
// The TABLEID that ties the CUSTOMER row of TABLES to its trigger row.
constexpr int32_t kCustomerTableId = 500;

// SetUp fills SYSDB with users, sequences, triggers and a file blob before the first outside
// client logs on. The tests then act as such clients through Outside and LogOn, and look at the
// results through the plug-in's counters, fresh reads of SYSDB and the log files.
class ServiceSessionTest : public LibraryHost {
 protected:
  ServiceSessionTest() : LibraryHost(false) {}
  void SetUp() override {
    LibraryHost::SetUp();
    // The plug-in goes into the home folder under the name given in the EXTDLL row. Counts opens
    // this same path.
    std::filesystem::copy_file(std::string(ToolsDir()) + "/QelExtPlugin.so",
                               road_.Home() + "QelExtPlugin.so");
    writer_.SetHandle(user_);
    ASSERT_TRUE(writer_.OpenDb("SYSDB", kSystemDb, 0, false));
    SysDbRows rows(writer_.GetDescRef("sysdb"));
    rows.User(10, "anna", "secret");
    rows.User(11, "bela", "pw", 0);
    rows.User(12, "AVeryLongName", "pw");
    rows.User(13, "cecil", "pw");
    rows.Sequence("SYSDB_EVENT", 1);
    // Starts at 100 with step 1 and a cache of 20. The sequence test works out its block borders
    // from these numbers.
    rows.Sequence("ORDERS", 100, 1, 20);
    rows.Sequence("SMALL", 9, 1, 0, 10);
    rows.Sequence("ROUND", 9, 1, 0, 10, 1, 1);
    rows.Sequence("HUGE", 2147483600, 40);
    rows.Tablespace("SYSDB", kSystemDb);
    rows.Tablespace("ROAD", kDb);
    rows.Table(kCustomerTableId, kDb, 1, "CUSTOMER");
    rows.Library(1, "QelExtPlugin.so", 1, 2, 3, 4);
    rows.Function(kOnRecord, 1, "OnRecord");
    // Modes 9 and 10 run at log-on and log-off and use table id 0, as they belong to no table.
    // Mode 2 runs after an insert into CUSTOMER.
    rows.Trigger(0, 9, 1, kOnRecord);
    rows.Trigger(0, 10, 1, kOnRecord);
    rows.Trigger(kCustomerTableId, 2, 1, kOnRecord);
    rows.FileBlob(7, "Scans", "scans\\all.dat");
  }

  // F is a function type, usually the decltype of a declared server function, so the pointer gets
  // its signature from the header.
  template <class F>
  F* Export(const char* name) {
    return LoadedSymbol<F>(name);
  }

  // Opens ROAD only after an accepted log-on. The return value is the status of the log-on alone:
  // a failed open is reported as a test failure and does not change it.
  uint32_t LogOn(const std::string& name, const std::string& password, uint32_t& user, uint32_t process = 1) {
    const uint32_t status = LogOnOutside(Host(), OutsideLogon{"ROAD", name, password, process}, user);
    if (status == 0) {
      EXPECT_EQ(road_.SrvOpenDbExA(user, kDb, "ROAD", 1), 0u);
    }
    return status;
  }
  uint32_t Outside(const std::string& name, const std::string& password = "pw", uint32_t process = 1) {
    // A value that shows up clearly if the log-on fails, since EXPECT lets the test go on.
    uint32_t user = 99;
    EXPECT_EQ(LogOn(name, password, user, process), 0u) << name;
    return user;
  }

  const ServerHost& Host() { return road_.Server(); }

  // RTLD_NOLOAD returns a handle only if the library is already in the process, so the counters
  // are those of the copy the server uses. Before the server has loaded it, all counts read as
  // zero. The dlclose gives back only the reference taken here.
  QelTestCounts Counts() {
    void* library = ::dlopen((road_.Home() + "QelExtPlugin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return QelTestCounts{};
    auto* get = reinterpret_cast<QelTestCounts (*)()>(::dlsym(library, "QelTestGetCounts"));
    QelTestCounts counts = get();
    ::dlclose(library);
    return counts;
  }

  // (EVENTCODE, USERID) of the EVENTS rows in id order.
  std::vector<std::pair<int32_t, std::string>> Events() {
    // Opens SYSDB anew through a descriptor map of its own, so the rows are read from the database
    // and not from writer_.
    DbDescMap reader;
    reader.SetHandle(user_);
    EXPECT_TRUE(reader.OpenDb("SYSDB", kSystemDb, 0, false));
    RdmTable events(&reader.GetDescRef("sysdb"), "EVENTS");
    std::vector<std::pair<int32_t, std::string>> out;
    if (!events.FindList("", 5)) return out;
    while (events.FetchNext()) {
      out.emplace_back(events.FieldByName("EVENTCODE").AsLong(), events.FieldByName("USERID").AsString());
    }
    return out;
  }

  uint32_t NextId(uint32_t user, const char* name, uint32_t& value) {
    return Export<decltype(SrvGetNextId)>("SrvGetNextId")(user, name, &value);
  }

  DbDescMap writer_;
};

TEST_F(ServiceSessionTest, OutsideClientsAreCheckedAgainstTheDatabaseUsers) {
  struct Case {
    const char* name;
    const char* password;
    uint32_t status;
  };
  const Case cases[] = {
      {"anna", "secret", 0},    {"ANNA", "SECRET", 0},  // letter case does not matter
      {"anna", "wrong", 10068}, {"bela", "pw", 10067},  // disabled
      {"nobody", "pw", 10014},
  };
  uint32_t process = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string("/") + c.password);
    uint32_t user = 99;
    // The process number goes up with each attempt, so every log-on comes from a different client
    // process.
    EXPECT_EQ(LogOn(c.name, c.password, user, process++), c.status);
    if (c.status == 0) road_.SrvLogoffUser(user);
  }
  // Each refusal is a warning of its own line in the general log, with its
  // code and without the password.
  const std::string log = ServerHost::ReadFile(road_.Home() + "qedbsrv.rdm");
  for (const Case& c : cases) {
    if (c.status == 0) continue;
    SCOPED_TRACE(c.name);
    const std::regex line("\\[W\\] [0-9]{4}(\\.[0-9]{2}){2} [0-9]{2}(:[0-9]{2}){2} - Log-on of " +
                          std::string(c.name) + " from [^ ]+ \\(process [0-9]+\\) to ROAD refused: " +
                          std::to_string(c.status) + " \\(" + QeldbStatusText(c.status) + "\\)\r\n");
    EXPECT_TRUE(std::regex_search(log, line)) << log;
  }
  // Two clients, one session: one internal connection serves them.
  int internal = 0;
  for (uint32_t slot = 0; slot < 32; ++slot) {
    // Zeroed for each slot, so that a call that fills in nothing cannot leave the name of the slot
    // before it to be counted again.
    uint8_t info[98] = {};
    Export<decltype(SrvGetUserInfo)>("SrvGetUserInfo")(slot, info);
    if (std::strcmp(reinterpret_cast<const char*>(info), "SYS_SRV01") == 0) ++internal;
  }
  EXPECT_EQ(internal, 1);
  EXPECT_EQ(ServerHost::ReadFile(road_.Home() + "qedbsrv.rdm").find("Cannot create service session"),
            std::string::npos);
}

TEST_F(ServiceSessionTest, LogOnAndLogOffTriggersRunAndAuditRowsAreWritten) {
  uint32_t anna = Outside("anna", "secret");
  QelTestCounts counts = Counts();
  EXPECT_EQ(counts.triggers, 1);
  EXPECT_EQ(counts.lastTriggerMode, 9u);
  EXPECT_EQ(counts.lastUser, anna);
  // The client is not the only user the plug-in is told about, so InitDll has run more than once
  // by now.
  EXPECT_GE(counts.inits, 2) << "the library learns of each user";
  EXPECT_EQ(road_.SrvLogoffUser(anna), 0u);
  counts = Counts();
  EXPECT_EQ(counts.triggers, 2);
  EXPECT_EQ(counts.lastTriggerMode, 10u);
  const auto events = Events();
  // Stops the test here if a row is missing, because the next lines index both.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (std::pair<int32_t, std::string>{60, "anna"}));
  EXPECT_EQ(events[1], (std::pair<int32_t, std::string>{18, "anna"}));
}

// The host's own clients log on and off without the database's triggers.
TEST_F(ServiceSessionTest, TheHostsOwnClientsRunNoLogOnOrLogOffTrigger) {
  // An outside client comes first so that the service is running with its triggers loaded. Without
  // it, an unchanged count for the host's own client would prove nothing.
  const uint32_t anna = Outside("anna", "secret");
  ASSERT_EQ(Counts().triggers, 1) << "the service runs, with its triggers";
  const uint32_t own = road_.InternalClient("OWN");
  EXPECT_EQ(road_.SrvLogoffUser(own), 0u);
  EXPECT_EQ(Counts().triggers, 1);
  EXPECT_EQ(road_.SrvLogoffUser(anna), 0u);
  EXPECT_EQ(Counts().triggers, 2);
}

TEST_F(ServiceSessionTest, AfterInsertTriggerDecidesTheStatus) {
  uint32_t anna = Outside("anna", "secret");
  Customer ok = MakeCustomer(0, "Olga", 30);
  EXPECT_EQ(road_.Insert(anna, ok), 0u);
  EXPECT_EQ(Counts().lastTriggerMode, 2u);
  // OnRecord answers 9 when it finds an 'X' in the record, and Insert hands that status on. It
  // searches every byte of the record, so a number field holding a byte of value 88 would be
  // refused as well. Keep that in mind when changing the customer that has to pass.
  Customer refused = MakeCustomer(0, "Xavier", 30);
  EXPECT_EQ(road_.Insert(anna, refused), 9u);
}

TEST_F(ServiceSessionTest, RecordLocksAreSharedListedAndReleasedAtLogOff) {
  uint32_t anna = Outside("anna", "secret");
  uint32_t longName = Outside("AVeryLongName", "pw", 2);
  EXPECT_EQ(road_.SrvLockRecord(anna, kDb, kCustomer, 5), 0u);
  EXPECT_EQ(road_.SrvLockRecord(longName, kDb, kCustomer, 5), 10005u);
  EXPECT_EQ(road_.SrvLockRecord(longName, kDb, kCustomer, 6), 0u);
  char holder[32] = {};
  EXPECT_EQ(road_.SrvWhoMadeLock(longName, kDb, kCustomer, 5, holder), 0u);
  EXPECT_STREQ(holder, "anna");

  uint32_t size = 1;
  void* block = nullptr;
  ASSERT_EQ(Export<decltype(SrvGetRecLocks)>("SrvGetRecLocks")(anna, &size, &block), 0u);
  // Two entries of 28 bytes: three 32-bit words for database, table and record, then 16 bytes of
  // text at offset 12.
  ASSERT_EQ(size, 56u);
  const auto* entries = static_cast<const uint8_t*>(block);
  uint32_t words[3];
  // Offset 28 is the second entry, the lock of longName on record 6.
  std::memcpy(words, entries + 28, sizeof words);
  EXPECT_EQ(words[0], uint32_t{kDb});
  EXPECT_EQ(words[1], uint32_t{kCustomer});
  EXPECT_EQ(words[2], 6u);
  EXPECT_STREQ(reinterpret_cast<const char*>(entries + 12), ("anna " + std::to_string(anna)).c_str());
  // The name is cut to 12 characters and followed by a space and the user number. In the 16 bytes
  // of text that leaves room for two digits and the closing zero.
  EXPECT_STREQ(reinterpret_cast<const char*>(entries + 28 + 12),
               ("AVeryLongNam " + std::to_string(longName)).c_str());
  Export<decltype(SrvFreePtr)>("SrvFreePtr")(block);

  EXPECT_EQ(road_.SrvLogoffUser(anna), 0u);
  // Refused with 10005 above while anna held record 5. Her log-off alone has freed it, as she
  // never unlocked it.
  EXPECT_EQ(road_.SrvLockRecord(longName, kDb, kCustomer, 5), 0u);
  EXPECT_EQ(road_.SrvUnlockRecord(longName, kDb, kCustomer, 5), 0u);
  EXPECT_EQ(road_.SrvUnlockRecord(longName, kDb, kCustomer, 6), 0u);
  // With no locks left the call still succeeds, with size 0, and its block is released in the same
  // way.
  ASSERT_EQ(Export<decltype(SrvGetRecLocks)>("SrvGetRecLocks")(longName, &size, &block), 0u);
  EXPECT_EQ(size, 0u);
  Export<decltype(SrvFreePtr)>("SrvFreePtr")(block);
}

TEST_F(ServiceSessionTest, SequencesComeFromTheCacheAndStopAtTheirEnd) {
  uint32_t anna = Outside("anna", "secret");
  uint32_t value = 0;
  // A block holds 21 values, one plus the cache of 20: the first runs from 100 to 120 and the
  // second from 121 to 141. Going on to 124 crosses that border, and the row then holds 142, the
  // start of the next block.
  for (uint32_t expected = 100; expected < 125; ++expected) {
    ASSERT_EQ(NextId(anna, "orders", value), 0u);
    EXPECT_EQ(value, expected);
  }
  // The row holds the end of the block taken at 121.
  {
    DbDescMap reader;
    reader.SetHandle(user_);
    ASSERT_TRUE(reader.OpenDb("SYSDB", kSystemDb, 0, false));
    RdmTable seq(&reader.GetDescRef("sysdb"), "SEQUENCIES");
    seq.FieldByName("SEQ_NAME").SetString("ORDERS");
    ASSERT_TRUE(seq.FindRecByKey("SEQ_NAME"));
    EXPECT_EQ(seq.FieldByName("SEQ_ID").AsLong(), 142);
  }
  struct Case {
    const char* name;
    std::vector<uint32_t> statuses, values;
  };
  // SMALL ends at its maximum of 10, while ROUND goes back to its minimum of 1. HUGE gives
  // 2147483600 because its successor 2147483640 still fits in a signed 32-bit number. The next
  // one, 2147483680, does not, so the second call is refused.
  const Case cases[] = {
      {"SMALL", {0, 0, 10061, 10061}, {9, 10, 0, 0}},
      {"ROUND", {0, 0, 0, 0}, {9, 10, 1, 2}},
      // A value whose successor leaves the 32-bit range cannot be recorded
      // as used: the sequence has run out.
      {"HUGE", {0, 10061, 10061}, {2147483600, 0, 0}},
      {"NOSUCH", {10002}, {0}},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(i));
      value = 0;
      EXPECT_EQ(NextId(anna, c.name, value), c.statuses[i]);
      // The value is compared only after a success. The zeros listed beside a refusal just keep
      // the two lists the same length.
      if (c.statuses[i] == 0) {
        EXPECT_EQ(value, c.values[i]);
      }
    }
  }
}

TEST_F(ServiceSessionTest, FileBlobsGoThroughTheSession) {
  uint32_t anna = Outside("anna", "secret");
  auto* write = Export<decltype(SrvWriteData)>("SrvWriteData");
  auto* find = Export<decltype(SrvFindData)>("SrvFindData");
  const std::string first = "first blob", second = "the second";
  // The export takes the address of the data pointer, so one variable is pointed at each text in
  // turn.
  const void* data = first.data();
  uint32_t at1 = 99, at2 = 99;
  ASSERT_EQ(write(anna, 10, &data, &at1, 7, 2), 0u);
  data = second.data();
  ASSERT_EQ(write(anna, 10, &data, &at2, 7, 2), 0u);
  EXPECT_EQ(at1, 0u);
  EXPECT_EQ(at2, 10u);
  uint32_t size = 0;
  void* out = nullptr;
  ASSERT_EQ(find(anna, &size, &out, 10, 10, 7, 2), 0u);
  EXPECT_EQ(size, 10u);
  // This also shows that the write left the caller's text alone, unlike FileBlobHandler::Write,
  // which scrambles the buffer it is given.
  EXPECT_EQ(std::string(static_cast<const char*>(out), 10), second);
  Export<decltype(SrvFreePtr)>("SrvFreePtr")(out);
  // Kind 1 has no built-in file for variant 0, and no FILEBLOBS row has the id 99, so both are
  // refused with 2001.
  EXPECT_EQ(find(anna, &size, &out, 4, 0, 1, 0), 2001u);
  EXPECT_EQ(find(anna, &size, &out, 4, 0, 99, 2), 2001u);

  char* text = nullptr;
  auto* param = Export<decltype(SrvGetServerParam)>("SrvGetServerParam");
  // The part after the dot is the alias of the blob, matched without regard to letter case. The
  // answer is the file size as text, here two blobs of ten bytes.
  ASSERT_EQ(param(anna, "FileBlob.SCANS", &text), 0u);
  EXPECT_STREQ(text, "20");
  Export<decltype(SrvFreePtr)>("SrvFreePtr")(text);
  EXPECT_EQ(param(anna, "fileblob.nothing", &text), 10002u);
}

TEST_F(ServiceSessionTest, AClientWithTheRightThrowsAnotherOut) {
  uint32_t anna = Outside("anna", "secret");
  uint32_t cecil = Outside("cecil", "pw", 2);
  // The request describes who asks: name at offset 0, computer at 32 and user number at 96. The
  // user to be thrown out is the first argument of the call. Zeroing the block ends both texts.
  uint8_t request[100] = {};
  std::memcpy(request, "anna", 4);
  std::memcpy(request + 32, "PC-ANNA", 7);
  std::memcpy(request + 96, &anna, sizeof anna);
  EXPECT_EQ(Export<decltype(SrvKillUser)>("SrvKillUser")(cecil, request), 0u);
  uint8_t info[98] = {};
  Export<decltype(SrvGetUserInfo)>("SrvGetUserInfo")(cecil, info);
  EXPECT_EQ(info[96], 0) << "cecil's slot is free";
  // One message line in the server log of the folder cecil worked in.
  const std::string log = ServerHost::ReadFile(road_.Folder() + "qedbsrv.rdm");
  const std::string text =
      " Client " + qel::ProcessInfo::ComputerName() + "\\cecil in ROAD killed from PC-ANNA by anna\n";
  const size_t at = log.find(text);
  ASSERT_NE(at, std::string::npos) << log;
  // The prefix is 26 characters: 4 for "[M] ", 10 for the date, a space, 8 for the time and 3 for
  // " - ". The check comes first because at is unsigned, and at - 26 would wrap for a smaller
  // value. The searched text starts with a space of its own, so two spaces stand before "Client".
  ASSERT_GE(at, 26u);
  EXPECT_TRUE(std::regex_match(log.substr(at - 26, 26),
                               std::regex(R"(\[M\] \d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2} - )")))
      << log;
}

TEST_F(ServiceSessionTest, RestampingWritesOneStampIntoEveryDataFile) {
  uint32_t anna = Outside("anna", "secret");
  Customer c = MakeCustomer(0, "Olga", 30);
  ASSERT_EQ(road_.Insert(anna, c), 0u);
  auto* restamp = Export<decltype(SrvRestoreTimestamps)>("SrvRestoreTimestamps");
  // Not while a user of the database is inside a transaction.
  ASSERT_EQ(road_.SrvBeginTransaction(anna, "T", 0, nullptr), 0u);
  EXPECT_EQ(restamp(anna, "ROAD", "anna", 0), 10023u);
  ASSERT_EQ(road_.SrvEndTransaction(anna, 1), 0u);

  // Clock readings on both sides of the call bound the stamp, which is in whole seconds.
  const auto before = static_cast<uint32_t>(std::time(nullptr));
  ASSERT_EQ(restamp(anna, "road", "anna", 0), 0u);
  const auto after = static_cast<uint32_t>(std::time(nullptr));
  // Reads the four bytes at offset 12. A missing or short file gives 0, which then fails the lower
  // bound instead of passing unnoticed.
  auto stampOf = [](const std::string& path) {
    const std::string bytes = ServerHost::ReadFile(path);
    uint32_t stamp = 0;
    if (bytes.size() >= 16) std::memcpy(&stamp, bytes.data() + 12, 4);
    return stamp;
  };
  const uint32_t stamp = stampOf(road_.Folder() + "ROAD/cust.dat");
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // Comparing with the stamp of the first file, and not with the clock range, shows that one value
  // was used for both.
  EXPECT_EQ(stampOf(road_.Folder() + "ROAD/counter.dat"), stamp);
  EXPECT_NE(
      ServerHost::ReadFile(road_.Home() + "qelsrv.xml").find("dbstart=\"" + std::to_string(stamp) + "\""),
      std::string::npos);
  // The users were resumed: anna works on.
  Customer back{};
  EXPECT_EQ(road_.MoveTo(road_.SrvFirstRec, anna, back), 0u);
  EXPECT_STREQ(back.name, "Olga");
  const auto events = Events();
  // Calling back on an empty list is undefined, so the test stops here if no row was written.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (std::pair<int32_t, std::string>{101, "anna"}));
  EXPECT_EQ(restamp(anna, "NOSUCH", "anna", 0), 10039u);
}

}  // namespace
}  // namespace qeltest
