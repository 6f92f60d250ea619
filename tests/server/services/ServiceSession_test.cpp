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

#include "DataFiles.h"
#include "QelCliStl/tables/RdmTable.h"
#include "SysDbRows.h"
#include "include/qeldb.h"
#include "support/LibraryHost.h"
#include "support/OutsideClient.h"
#include "tests/server/services/plugin/QelExtPluginCounts.h"

namespace qeltest {
namespace {

constexpr int32_t kOnRecord = 20;
// Id of CUSTOMER in the system tables, under which its triggers are registered. The record calls
// name the same table by kCustomer instead.
constexpr int32_t kCustomerTableId = 500;

// Fixture in which user_, a client of the host itself, fills the system tables before any outside
// client arrives. The first outside log-on to ROAD then starts the service session with those
// rows.
class ServiceSessionTest : public LibraryHost {
 protected:
  ServiceSessionTest() : LibraryHost(false) {}
  void SetUp() override {
    LibraryHost::SetUp();
    // The plug-in has to lie in the home folder before the first log-on, because the session loads
    // it from there to run the triggers.
    std::filesystem::copy_file(std::string(ToolsDir()) + "/QelExtPlugin.so",
                               road_.Home() + "QelExtPlugin.so");
    writer_.SetHandle(user_);
    ASSERT_TRUE(writer_.OpenDb("SYSDB", kSystemDb, 0, false));
    SysDbRows rows(writer_.GetDescRef("sysdb"));
    rows.User(10, "anna", "secret");
    // The last argument is the enabling value: bela's 0 and dora's 2 both lead to a refused
    // log-on.
    rows.User(11, "bela", "pw", 0);
    rows.User(12, "AVeryLongName", "pw");
    rows.User(13, "cecil", "pw");
    rows.User(14, "dora", "pw", 2);
    rows.Sequence("SYSDB_EVENT", 1);
    // The numbers are next value, step, cache size, upper limit, lower limit and wrap-round flag.
    // ORDERS starts at 100, steps by 1 and caches 20; ROUND runs to 10 and goes on at 1.
    rows.Sequence("ORDERS", 100, 1, 20);
    rows.Sequence("SMALL", 9, 1, 0, 10);
    rows.Sequence("ROUND", 9, 1, 0, 10, 1, 1);
    rows.Sequence("HUGE", 2147483600, 40);
    rows.Sequence("DOWN", 100, -1, 20);
    rows.Sequence("STILL", 5, 0);
    rows.Tablespace("SYSDB", kSystemDb);
    rows.Tablespace("ROAD", kDb);
    rows.Table(kCustomerTableId, kDb, 1, "CUSTOMER");
    rows.Library(1, "QelExtPlugin.so", 1, 2, 3, 4);
    rows.Function(kOnRecord, 1, "OnRecord");
    // The arguments are table id, mode, library and function. Modes 9 and 10 on table 0 are log-on
    // and log-off; mode 2 on a table follows an insert.
    rows.Trigger(0, 9, 1, kOnRecord);
    rows.Trigger(0, 10, 1, kOnRecord);
    rows.Trigger(kCustomerTableId, 2, 1, kOnRecord);
    // Kind 7 is the number the blob calls pass, while the name Scans is how the server parameter
    // FileBlob.SCANS finds the same file.
    rows.FileBlob(7, "Scans", "scans\\all.dat");
  }

  // The pointer leads into the loaded library, so one fetched before Restart must not be called
  // after it.
  template <class F>
  F* Export(const char* name) {
    return LoadedSymbol<F>(name);
  }

  // Returns the status of the log-on alone. ROAD is opened only for a client that was let in, and
  // a failure to open it counts as a test failure without changing the returned status.
  uint32_t LogOn(const std::string& name, const std::string& password, uint32_t& user, uint32_t process = 1) {
    const uint32_t status = LogOnOutside(Host(), OutsideLogon{"ROAD", name, password, process}, user);
    if (status == 0) {
      EXPECT_EQ(road_.SrvOpenDbExA(user, kDb, "ROAD", 1), 0u);
    }
    return status;
  }
  // For log-ons that must succeed. Tests that keep two clients on at once give the second another
  // process number.
  uint32_t Outside(const std::string& name, const std::string& password = "pw", uint32_t process = 1) {
    uint32_t user = 99;
    EXPECT_EQ(LogOn(name, password, user, process), 0u) << name;
    return user;
  }

  const ServerHost& Host() { return road_.Server(); }

  QelTestCounts Counts() {
    // RTLD_NOLOAD yields a handle only if the plug-in is already in the process, so asking for the
    // counts cannot load it. Before the session has loaded it, all counts are zero.
    void* library = ::dlopen((road_.Home() + "QelExtPlugin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return QelTestCounts{};
    auto* get = reinterpret_cast<QelTestCounts (*)()>(::dlsym(library, "QelTestGetCounts"));
    // The counts are copied out before dlclose gives back the reference that dlopen took.
    QelTestCounts counts = get();
    ::dlclose(library);
    return counts;
  }

  // (EVENTCODE, USERID) of the EVENTS rows in id order.
  std::vector<std::pair<int32_t, std::string>> Events() {
    DbDescMap reader;
    reader.SetHandle(user_);
    EXPECT_TRUE(reader.OpenDb("SYSDB", kSystemDb, 0, false));
    RdmTable events(&reader.GetDescRef("sysdb"), "EVENTS");
    std::vector<std::pair<int32_t, std::string>> out;
    // The list starts before its first row, so the first FetchNext in the loop delivers row one.
    // No rows at all gives an empty result.
    if (!events.FindList("", DbDesc::kBeforeFirst)) return out;
    while (events.FetchNext()) {
      out.emplace_back(events.FieldByName("EVENTCODE").AsLong(), events.FieldByName("USERID").AsString());
    }
    return out;
  }

  uint32_t NextId(uint32_t user, const char* name, uint32_t& value) {
    return Export<decltype(SrvGetNextId)>("SrvGetNextId")(user, name, &value);
  }

  // SEQ_ID of a sequence as the table holds it.
  int32_t StoredNext(const std::string& name) {
    // Reads through user_ and a fresh connection, so the result is what the table holds, which may
    // be well ahead of the last value handed out.
    DbDescMap reader;
    reader.SetHandle(user_);
    EXPECT_TRUE(reader.OpenDb("SYSDB", kSystemDb, 0, false));
    RdmTable seq(&reader.GetDescRef("sysdb"), "SEQUENCIES");
    seq.FieldByName("SEQ_NAME").SetString(name.c_str());
    EXPECT_TRUE(seq.FindRecByKey("SEQ_NAME")) << name;
    return seq.FieldByName("SEQ_ID").AsLong();
  }

  // Unloads the library (which closes the sessions) and loads it again.
  void Restart() {
    // The order matters: user_ logs off while its library is still loaded, and the function table
    // is cleared before the functions it points to go away. Binding and a new user_ follow the
    // reload. Connections opened under the old user_, such as writer_, have to be opened again by
    // the test.
    road_.SrvLogoffUser(user_);
    qel::ServerFunctionTable.Clear();
    road_.Reload();
    // A new home: the plug-in goes along.
    std::filesystem::copy_file(std::string(ToolsDir()) + "/QelExtPlugin.so",
                               road_.Home() + "QelExtPlugin.so");
    qel::ServerFunctionTable.Bind(
        LoadedSymbol<std::remove_pointer_t<qel::ExportTableFunction>>(qel::kExportTableSymbol));
    user_ = road_.InternalClient("TABLES");
  }

  // Two logs share one file name: the general one in the home folder, with refused log-ons and
  // failed session starts, and the one in the data folder, with messages about blobs, plug-ins and
  // clients thrown out.
  std::string ServerLog() const { return ServerHost::ReadFile(road_.Home() + "qedbsrv.rdm"); }
  std::string FolderLog() const { return ServerHost::ReadFile(road_.Folder() + "qedbsrv.rdm"); }

  // Tied to the user_ of the moment it was opened; a test that needs it after Restart replaces it.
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
      {"dora", "pw", 10067},                            // only 1 enables
      {"nobody", "pw", 10014},
  };
  uint32_t process = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string("/") + c.password);
    uint32_t user = 99;
    // Each attempt comes from a process number of its own, the refused ones too.
    EXPECT_EQ(LogOn(c.name, c.password, user, process++), c.status);
    if (c.status == 0) road_.SrvLogoffUser(user);
  }
  // Each refusal is a warning of its own line in the general log, with its
  // code and without the password.
  const std::string log = ServerHost::ReadFile(road_.Home() + "qedbsrv.rdm");
  for (const Case& c : cases) {
    if (c.status == 0) continue;
    SCOPED_TRACE(c.name);
    // The pattern covers the line from its level mark to its line end, so there is no room in it
    // for a password. For bela it ends in "refused: 10067", the status text in brackets and the
    // line break.
    const std::regex line("\\[W\\] [0-9]{4}(\\.[0-9]{2}){2} [0-9]{2}(:[0-9]{2}){2} - Log-on of " +
                          std::string(c.name) + " from [^ ]+ \\(process [0-9]+\\) to ROAD refused: " +
                          std::to_string(c.status) + " \\(" + QeldbStatusText(c.status) + "\\)\r\n");
    EXPECT_TRUE(std::regex_search(log, line)) << log;
  }
  // Two clients, one session: one internal connection serves them.
  int internal = 0;
  for (uint32_t slot = 0; slot < 32; ++slot) {
    // Cleared for each slot, so that a name from the slot before cannot be counted twice.
    uint8_t info[98] = {};
    Export<decltype(SrvGetUserInfo)>("SrvGetUserInfo")(slot, info);
    if (std::strcmp(reinterpret_cast<const char*>(info), "SYS_SRV01") == 0) ++internal;
  }
  // Two log-ons succeeded above, so a session per client would have left two of these connections.
  EXPECT_EQ(internal, 1);
  EXPECT_EQ(ServerHost::ReadFile(road_.Home() + "qedbsrv.rdm").find("Cannot create service session"),
            std::string::npos);
}

TEST_F(ServiceSessionTest, LogOnAndLogOffTriggersRunAndAuditRowsAreWritten) {
  uint32_t anna = Outside("anna", "secret");
  QelTestCounts counts = Counts();
  EXPECT_EQ(counts.triggers, 1);
  EXPECT_EQ(counts.lastTriggerMode, 9u);
  // The trigger is told the slot of the outside client, not that of the session's own connection.
  EXPECT_EQ(counts.lastUser, anna);
  EXPECT_GE(counts.inits, 2) << "the library learns of each user";
  EXPECT_EQ(road_.SrvLogoffUser(anna), 0u);
  counts = Counts();
  EXPECT_EQ(counts.triggers, 2);
  EXPECT_EQ(counts.lastTriggerMode, 10u);
  const auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  // Code 60 records the log-on and 18 the log-off.
  EXPECT_EQ(events[0], (std::pair<int32_t, std::string>{60, "anna"}));
  EXPECT_EQ(events[1], (std::pair<int32_t, std::string>{18, "anna"}));
}

// The host's own clients log on and off without the database's triggers.
TEST_F(ServiceSessionTest, TheHostsOwnClientsRunNoLogOnOrLogOffTrigger) {
  const uint32_t anna = Outside("anna", "secret");
  ASSERT_EQ(Counts().triggers, 1) << "the service runs, with its triggers";
  const uint32_t own = road_.InternalClient("OWN");
  EXPECT_EQ(road_.SrvLogoffUser(own), 0u);
  // Still 1 after a log-on and a log-off of the host's client. Anna's log-off then makes it 2,
  // which shows that the triggers were working all along.
  EXPECT_EQ(Counts().triggers, 1);
  EXPECT_EQ(road_.SrvLogoffUser(anna), 0u);
  EXPECT_EQ(Counts().triggers, 2);
}

TEST_F(ServiceSessionTest, AfterInsertTriggerDecidesTheStatus) {
  uint32_t anna = Outside("anna", "secret");
  Customer ok = MakeCustomer(0, "Olga", 30);
  EXPECT_EQ(road_.Insert(anna, ok), 0u);
  EXPECT_EQ(Counts().lastTriggerMode, 2u);
  Customer refused = MakeCustomer(0, "Xavier", 30);
  // The plug-in answers 9 to this record, and the insert returns that number unchanged.
  EXPECT_EQ(road_.Insert(anna, refused), 9u);
  // The trigger hears of a failed write and answers 0: the write still failed.
  Customer shortRecord = MakeCustomer(0, "Paula", 30);
  void* p = &shortRecord;
  // One byte less than the record size makes the write itself fail with 10036.
  EXPECT_EQ(road_.SrvNewRec(anna, kDb, kCustomer, kCustomerSize - 1, &p), 10036u);
  EXPECT_EQ(Counts().lastTriggerMode, 2u);
  // This is the status the trigger was given, not the one it answered.
  EXPECT_EQ(Counts().lastTriggerResult, 10036u);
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
  // Two locks at 28 bytes each. An entry is three 32-bit words (database, table, record) followed
  // by 16 bytes of text from offset 12, holding the user name and slot number.
  ASSERT_EQ(size, 56u);
  const auto* entries = static_cast<const uint8_t*>(block);
  uint32_t words[3];
  std::memcpy(words, entries + 28, sizeof words);
  EXPECT_EQ(words[0], uint32_t{kDb});
  EXPECT_EQ(words[1], uint32_t{kCustomer});
  EXPECT_EQ(words[2], 6u);
  EXPECT_STREQ(reinterpret_cast<const char*>(entries + 12), ("anna " + std::to_string(anna)).c_str());
  // The name is cut to 12 characters, so the 13 of AVeryLongName lose their last. With a space, a
  // slot number of two digits and the closing zero that fills the 16 bytes exactly.
  EXPECT_STREQ(reinterpret_cast<const char*>(entries + 28 + 12),
               ("AVeryLongNam " + std::to_string(longName)).c_str());
  Export<decltype(SrvFreePtr)>("SrvFreePtr")(block);

  // Anna never unlocked record 5; her log-off alone must free it for the other client.
  EXPECT_EQ(road_.SrvLogoffUser(anna), 0u);
  EXPECT_EQ(road_.SrvLockRecord(longName, kDb, kCustomer, 5), 0u);
  EXPECT_EQ(road_.SrvUnlockRecord(longName, kDb, kCustomer, 5), 0u);
  EXPECT_EQ(road_.SrvUnlockRecord(longName, kDb, kCustomer, 6), 0u);
  // With no locks left the call still succeeds, with a size of 0.
  ASSERT_EQ(Export<decltype(SrvGetRecLocks)>("SrvGetRecLocks")(longName, &size, &block), 0u);
  EXPECT_EQ(size, 0u);
  Export<decltype(SrvFreePtr)>("SrvFreePtr")(block);
}

TEST_F(ServiceSessionTest, SequencesComeFromTheCacheAndStopAtTheirEnd) {
  uint32_t anna = Outside("anna", "secret");
  uint32_t value = 0;
  // 25 values, enough to use up the first reserved block and go into a second.
  for (uint32_t expected = 100; expected < 125; ++expected) {
    ASSERT_EQ(NextId(anna, "orders", value), 0u);
    EXPECT_EQ(value, expected);
  }
  // The row holds the end of the block taken at 121.
  EXPECT_EQ(StoredNext("ORDERS"), 142);
  struct Case {
    const char* name;
    std::vector<uint32_t> statuses, values;
  };
  // HUGE shows the edge: 2147483600 can be given since its successor 2147483640 still fits in 32
  // signed bits. That one cannot, because 2147483680 would have to be stored after it.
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
      // A failed call is judged by its status alone; the zeros listed beside failures are not
      // compared.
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
  const void* data = first.data();
  uint32_t at1 = 99, at2 = 99;
  // The arguments are the length, the address of the data pointer, the position returned, then
  // kind and variant. Both texts are 10 bytes long, so the second blob lands at 10, right behind
  // the first.
  ASSERT_EQ(write(anna, 10, &data, &at1, 7, 2), 0u);
  data = second.data();
  ASSERT_EQ(write(anna, 10, &data, &at2, 7, 2), 0u);
  EXPECT_EQ(at1, 0u);
  EXPECT_EQ(at2, 10u);
  uint32_t size = 0;
  void* out = nullptr;
  // Here the length comes first and the position second, both 10.
  ASSERT_EQ(find(anna, &size, &out, 10, 10, 7, 2), 0u);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::string(static_cast<const char*>(out), 10), second);
  Export<decltype(SrvFreePtr)>("SrvFreePtr")(out);
  EXPECT_EQ(find(anna, &size, &out, 4, 0, 1, 0), 2001u);
  EXPECT_EQ(find(anna, &size, &out, 4, 0, 99, 2), 2001u);
  // Why a file blob was refused is logged.
  EXPECT_NE(
      ServerHost::ReadFile(road_.Folder() + "qedbsrv.rdm").find("No blob file of kind 1, variant 0 (2000 - "),
      std::string::npos);

  // A read may reach a little past the end of the file, but a longer one
  // is refused before it costs the server anything.
  ASSERT_EQ(find(anna, &size, &out, 30, 10, 7, 2), 0u);
  // The file holds 20 bytes, so only 10 remain from position 10. The size still reports the 30
  // asked for, and just the first 10 bytes are compared.
  EXPECT_EQ(size, 30u);
  EXPECT_EQ(std::string(static_cast<const char*>(out), 10), second);
  Export<decltype(SrvFreePtr)>("SrvFreePtr")(out);
  // The limit for a read from position 0 is the file's 20 bytes plus 64 KB. One byte more is
  // refused, and exactly the limit passes below.
  for (uint32_t length : {20u + 64u * 1024u + 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    // Set to something other than null, so that the check after the call proves the refusal
    // cleared it.
    out = &size;
    EXPECT_EQ(find(anna, &size, &out, length, 0, 7, 2), 10011u);
    EXPECT_EQ(out, nullptr);
  }
  ASSERT_EQ(find(anna, &size, &out, 20u + 64u * 1024u, 0, 7, 2), 0u);
  Export<decltype(SrvFreePtr)>("SrvFreePtr")(out);

  char* text = nullptr;
  auto* param = Export<decltype(SrvGetServerParam)>("SrvGetServerParam");
  ASSERT_EQ(param(anna, "FileBlob.SCANS", &text), 0u);
  // The value is the size of the blob file as text: two blobs of 10 bytes. The name is matched
  // without regard to letter case.
  EXPECT_STREQ(text, "20");
  Export<decltype(SrvFreePtr)>("SrvFreePtr")(text);
  EXPECT_EQ(param(anna, "fileblob.nothing", &text), 10002u);
}

TEST_F(ServiceSessionTest, AClientWithTheRightThrowsAnotherOut) {
  uint32_t anna = Outside("anna", "secret");
  uint32_t cecil = Outside("cecil", "pw", 2);
  // The request describes who asks: user name at 0, computer at 32 and slot number at 96. Zero
  // filling ends both names.
  uint8_t request[100] = {};
  std::memcpy(request, "anna", 4);
  std::memcpy(request + 32, "PC-ANNA", 7);
  std::memcpy(request + 96, &anna, sizeof anna);
  // The first argument is the client to be thrown out, here cecil; anna is the one named in the
  // request.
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
  // The prefix is 26 characters: 4 for the level mark, 10 for the date, a space, 8 for the time
  // and 3 for the dash with its spaces. Without this check, at - 26 could wrap round.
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

  // Key files carry no stamp: where data files have theirs, a key file's
  // bytes stay as they were (the engine keeps the rest of its header).
  std::vector<std::pair<std::string, uint32_t>> keys;
  for (const DataFile& f : Files(road_.Folder())) {
    if (f.exists && !f.data) keys.emplace_back(f.path, StampOf(f.path));
  }
  ASSERT_FALSE(keys.empty());
  const auto before = static_cast<uint32_t>(std::time(nullptr));
  ASSERT_EQ(restamp(anna, "road", "anna", 0), 0u);
  for (const auto& [path, bytes] : keys) EXPECT_EQ(StampOf(path), bytes) << path;
  const auto after = static_cast<uint32_t>(std::time(nullptr));
  // A data file keeps its stamp in bytes 12 to 15. A file too short to have one gives 0, which
  // fails the comparison with the time before the call.
  auto stampOf = [](const std::string& path) {
    const std::string bytes = ServerHost::ReadFile(path);
    uint32_t stamp = 0;
    if (bytes.size() >= 16) std::memcpy(&stamp, bytes.data() + 12, 4);
    return stamp;
  };
  const uint32_t stamp = stampOf(road_.Folder() + "ROAD/cust.dat");
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(stampOf(road_.Folder() + "ROAD/counter.dat"), stamp);
  // The server parameters must hold the same stamp as dbstart, since each start of the session
  // compares the data files with it.
  EXPECT_NE(
      ServerHost::ReadFile(road_.Home() + "qelsrv.xml").find("dbstart=\"" + std::to_string(stamp) + "\""),
      std::string::npos);
  // The users were resumed: anna works on.
  Customer back{};
  EXPECT_EQ(road_.MoveTo(road_.SrvFirstRec, anna, back), 0u);
  EXPECT_STREQ(back.name, "Olga");
  const auto events = Events();
  ASSERT_FALSE(events.empty());
  // Code 101 records the restamping. It is the last row, after that of anna's log-on.
  EXPECT_EQ(events.back(), (std::pair<int32_t, std::string>{101, "anna"}));
  EXPECT_EQ(restamp(anna, "NOSUCH", "anna", 0), 10039u);
}

TEST_F(ServiceSessionTest, AStartThatFoundNoFreeSlotIsTriedAgainByTheNextLogOn) {
  auto* create = Export<decltype(SrvCreateDbHandler)>("SrvCreateDbHandler");
  auto* release = Export<decltype(SrvFreeDbHandler)>("SrvFreeDbHandler");
  std::vector<uint32_t> taken;
  // Takes slots until the server has none left.
  for (uint32_t user = 99; create(&user) == 0; user = 99) taken.push_back(user);
  ASSERT_FALSE(taken.empty());
  // The client takes the last slot: the session's own connection finds none.
  release(taken.back());
  taken.pop_back();
  uint32_t anna = 99;
  // One free slot is too few for a first log-on: the client occupies it and the session needs
  // another for its own connection, hence 10008.
  EXPECT_EQ(LogOnOutside(Host(), OutsideLogon{"ROAD", "anna", "secret"}, anna), 10008u);
  EXPECT_NE(ServerLog().find("Cannot create service session on ROAD (10008 - "), std::string::npos);
  for (uint32_t user : taken) release(user);
  // The slots are free again: so is the database.
  EXPECT_EQ(LogOn("anna", "secret", anna), 0u);
  // The second client joins the session that is now running.
  EXPECT_EQ(LogOn("cecil", "pw", anna, 2), 0u);
}

TEST_F(ServiceSessionTest, NoValueIsHandedOutTwiceWhateverTheStep) {
  uint32_t anna = Outside("anna", "secret");
  uint32_t value = 0;
  for (uint32_t expected = 100; expected > 70; --expected) {
    ASSERT_EQ(NextId(anna, "down", value), 0u);
    EXPECT_EQ(value, expected);
  }
  // The row lies beyond the reserved block, in the direction of the step:
  // a process that starts from it hands out none of those values again.
  EXPECT_EQ(StoredNext("DOWN"), 58);
  for (uint32_t expected = 100; expected < 105; ++expected) {
    ASSERT_EQ(NextId(anna, "orders", value), 0u);
    EXPECT_EQ(value, expected);
  }
  // A step of 0 would give one value for ever.
  EXPECT_EQ(NextId(anna, "still", value), 10061u);
  EXPECT_EQ(StoredNext("STILL"), 5);

  // A clean stop gives back what was not handed out: the rows hold the
  // next values.
  road_.SrvLogoffUser(anna);
  Restart();
  // 71 was handed out last, so 70 is next; the unused 70 to 59 of the block are not lost.
  EXPECT_EQ(StoredNext("DOWN"), 70);
  EXPECT_EQ(StoredNext("ORDERS"), 105);
  anna = Outside("anna", "secret");
  ASSERT_EQ(NextId(anna, "down", value), 0u);
  EXPECT_EQ(value, 70u);
}

TEST_F(ServiceSessionTest, ChangesOfAnotherConnectionToTheSequencesAreFollowed) {
  uint32_t anna = Outside("anna", "secret");
  uint32_t value = 0;
  // Puts a block from 100 on into the cache. Without it the check for 500 at the end would pass
  // even if changes to the row went unnoticed.
  ASSERT_EQ(NextId(anna, "orders", value), 0u);
  // Made by a connection without the session: never cached.
  SysDbRows(writer_.GetDescRef("sysdb")).Sequence("LATE", 7);
  DbDescMap own;
  // This connection works under anna's handle, so its changes go through the session, unlike those
  // of writer_.
  own.SetHandle(anna);
  ASSERT_TRUE(own.OpenDb("SYSDB", kSystemDb, 0, false));
  RdmTable seq(&own.GetDescRef("sysdb"), "SEQUENCIES");
  seq.FieldByName("SEQ_NAME").SetString("LATE");
  ASSERT_TRUE(seq.FindRecByKey("SEQ_NAME"));
  EXPECT_TRUE(seq.DelRec(false)) << "the row is gone: the delete succeeded";
  EXPECT_EQ(NextId(anna, "late", value), 10002u);

  // Restarted at 500 by the client: the cached block is given up.
  seq.FieldByName("SEQ_NAME").SetString("ORDERS");
  ASSERT_TRUE(seq.FindRecByKey("SEQ_NAME"));
  seq.FieldByName("SEQ_ID").SetLong(500);
  ASSERT_TRUE(seq.ModRec(false));
  ASSERT_EQ(NextId(anna, "orders", value), 0u);
  // 101 would mean that the old block was still in use.
  EXPECT_EQ(value, 500u);
}

TEST_F(ServiceSessionTest, AuditRowsCarryTheTimeOfTheLogOnAndIdsOfTheirOwn) {
  const auto before = static_cast<int32_t>(std::time(nullptr));
  uint32_t anna = Outside("anna", "secret");
  // Taken before the log-off, so the two times enclose the log-on alone.
  const auto after = static_cast<int32_t>(std::time(nullptr));
  road_.SrvLogoffUser(anna);
  DbDescMap reader;
  reader.SetHandle(user_);
  ASSERT_TRUE(reader.OpenDb("SYSDB", kSystemDb, 0, false));
  RdmTable events(&reader.GetDescRef("sysdb"), "EVENTS");
  ASSERT_TRUE(events.FindList("", DbDesc::kBeforeFirst));
  std::vector<int32_t> ids;
  while (events.FetchNext()) {
    ids.push_back(events.FieldByName("EVENTID").AsLong());
    // The log-off row may be later than that span, so only its id is collected.
    if (events.FieldByName("EVENTCODE").AsLong() != 60) continue;
    EXPECT_GE(events.FieldByName("DATE").AsLong(), before);
    EXPECT_LE(events.FieldByName("DATE").AsLong(), after);
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(ServiceSessionTest, ATriggerOfAnUnknownOrUnloadableLibraryRefusesEveryLogOn) {
  struct Case {
    int32_t library;
    const char* log;
  } const cases[] = {
      {77, "Plugin - ID: 77 - not registered in this database."},
      {2, "Can not load plugin: Missing.so."},
  };
  SysDbRows(writer_.GetDescRef("sysdb")).Library(2, "Missing.so", 1, 2, 3, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // The trigger belongs to a table and not to the log-on, yet the log-on fails: the session
    // needs the library of every trigger when it starts.
    SysDbRows(writer_.GetDescRef("sysdb")).Trigger(kCustomerTableId, 3, c.library, kOnRecord);
    uint32_t user = 99;
    EXPECT_EQ(LogOn("anna", "secret", user), 10070u);
    EXPECT_NE(FolderLog().find(c.log), std::string::npos) << FolderLog();
    // The next case starts the session anew, without this trigger.
    RdmTable triggers(&writer_.GetDescRef("sysdb"), "TRIGGERLIST");
    ASSERT_TRUE(triggers.FindList("", DbDesc::kBeforeFirst));
    while (triggers.FetchNext()) {
      // Removes the row of this case only; the triggers from SetUp stay.
      if (triggers.FieldByName("DLLID").AsLong() == c.library) {
        EXPECT_TRUE(triggers.DelRec(false));
      }
    }
    Restart();
    // The old connections were made under the user that Restart logged off, so a fresh map is
    // opened under the new one before the next case writes its rows.
    writer_ = DbDescMap();
    writer_.SetHandle(user_);
    ASSERT_TRUE(writer_.OpenDb("SYSDB", kSystemDb, 0, false));
  }
}

}  // namespace
}  // namespace qeltest
