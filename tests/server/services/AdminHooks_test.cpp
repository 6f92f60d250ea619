// The administration as a client of a database's service sees it through the
// loaded library: archive and restore number their audit rows and restamp
// through the session, a drop ends the session with its clients, a
// truncation restamps, and a created database gets a session of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "QelCliStl/tables/DbDescMap.h"
#include "QelCliStl/tables/RdmTable.h"
#include "QelCliStl/tables/ServerFunctionTable.h"
#include "SysDbRows.h"
#include "include/qeldb.h"
#include "server/admin/FileStamps.h"
#include "support/LibraryHost.h"
#include "support/OutsideClient.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

// Runs the library's exported functions against a host that SetUp builds anew for each test, with
// ROAD as the one configured database and a SYSDB filled through setup_. The tests log on as
// outside clients, call one administrative export or more, and read the effect back from the
// customer rows, the EVENTS table, the dbstart attribute in qelsrv.xml, the user slots or the
// files on disk. The order in SetUp matters: folder and dictionaries come before the host, and the
// function table is bound before the first DbDescMap is opened. TearDown takes the same steps back
// in reverse.
constexpr int32_t kArchiveEvent = 69, kRestoreEvent = 70, kRestampEvent = 101;

class AdminHooksTest : public ::testing::Test {
 protected:
  // A fatal failure in here skips the test body, but TearDown still runs, so it has to cope with a
  // setup_ that is still 0.
  void SetUp() override {
    // Paths are joined without a separator, so the scratch folder and the folders derived from it
    // must end in a slash.
    root_ = MakeScratchDir();
    road_ = root_ + "road/";
    archives_ = root_ + "archives/";
    fs::create_directories(road_);
    MakeRoadDatabase(road_);
    WriteSystemDictionary(road_);
    host_ = std::make_unique<ServerHost>(
        "<serverparams><qelsrv synctimeout=\"5000\" dbhome=\"" + root_ + "dbhome/\" archivehome=\"" + root_ +
        "dbarchives/\" initadminpsw=\"Secret_1\"/><databases><road regdbpath=\"" + road_ +
        "\" reglmgrname=\"LM1\" dbstart=\"0\" archivepath=\"" + archives_ +
        "\"/></databases></serverparams>");
    qel::ServerFunctionTable.Bind(
        LoadedSymbol<std::remove_pointer_t<qel::ExportTableFunction>>(qel::kExportTableSymbol));
    // The database's users, written by a client of this process.
    setup_ = InternalClient();
    DbDescMap writer;
    writer.SetHandle(setup_);
    ASSERT_TRUE(writer.OpenDb("SYSDB", kSystemDb, 0, false));
    SysDbRows rows(writer.GetDescRef("sysdb"));
    rows.User(10, "anna", "secret");
    rows.User(11, "bela", "pw");
    rows.Sequence("SYSDB_EVENT", 1);
    rows.Tablespace("SYSDB", kSystemDb);
    rows.Tablespace("ROAD", kDb);
  }
  // The log-off needs the loaded library, so it comes before host_ is released; the table goes
  // last, as its functions belong to that library.
  void TearDown() override {
    if (setup_ != 0) Export<decltype(SrvLogoffUser)>("SrvLogoffUser")(setup_);
    host_.reset();
    qel::ServerFunctionTable.Clear();
  }

  // F is a function type, taken by decltype from the declaration in qeldb.h, so arguments are
  // checked against it. The name is a separate string that the compiler does not compare with F:
  // both must mean the same export.
  template <class F>
  F* Export(const char* name) {
    return host_->Get<F>(name);
  }

  // Makes a handle first and then logs it on with a logon record. EXPECT is used because the
  // ASSERT macros cannot stand in a function that returns a value.
  uint32_t InternalClient() {
    uint32_t user = 99;
    EXPECT_EQ(Export<decltype(SrvCreateDbHandler)>("SrvCreateDbHandler")(&user), 0u);
    std::vector<uint8_t> logon = RoadHost::LogonRecordOf("SETUP");
    EXPECT_EQ(Export<decltype(SrvInitUserEx)>("SrvInitUserEx")(user, logon.data()), 0u);
    return user;
  }
  // An outside client of ROAD with ROAD open in slot kDb.
  uint32_t Outside(const std::string& name, const std::string& password, uint32_t process = 1) {
    uint32_t user = 99;
    EXPECT_EQ(LogOnOutside(*host_, OutsideLogon{"ROAD", name, password, process}, user), 0u) << name;
    EXPECT_EQ(Export<decltype(SrvOpenDbExA)>("SrvOpenDbExA")(user, kDb, "ROAD", 1), 0u);
    return user;
  }

  // Hands the status back unchecked so that the calling test can stop on it with ASSERT.
  uint32_t Insert(uint32_t user, const char* name) {
    Customer c = MakeCustomer(0, name, 30);
    void* p = &c;
    return Export<decltype(SrvNewRec)>("SrvNewRec")(user, kDb, kCustomer, kCustomerSize, &p);
  }
  std::vector<std::string> Names(uint32_t user) {
    std::vector<std::string> names;
    void* block = nullptr;
    auto first = Export<decltype(SrvFirstRec)>("SrvFirstRec");
    auto next = Export<decltype(SrvNextRec)>("SrvNextRec");
    // A status other than 0 ends the walk, so an error shows up as a list that is too short, not
    // as a failure of its own.
    for (uint32_t rc = first(user, kDb, kCustomer, kCustomerSize, &block); rc == 0;
         rc = next(user, kDb, kCustomer, kCustomerSize, &block)) {
      names.emplace_back(static_cast<const Customer*>(block)->name);
      Export<decltype(SrvFreePtr)>("SrvFreePtr")(block);
      // The name was copied into a string before the block was freed; clearing the pointer keeps
      // the next call from getting a freed one.
      block = nullptr;
    }
    return names;
  }

  // (EVENTID, EVENTCODE) of the EVENTS rows in natural order.
  std::vector<std::pair<int32_t, int32_t>> Events() {
    DbDescMap reader;
    reader.SetHandle(setup_);
    EXPECT_TRUE(reader.OpenDb("SYSDB", kSystemDb, 0, false));
    RdmTable events(&reader.GetDescRef("sysdb"), "EVENTS");
    std::vector<std::pair<int32_t, int32_t>> out;
    // kBeforeFirst leaves the position ahead of the first row, so the FetchNext loop does not skip
    // it.
    if (!events.FindList("", DbDesc::kBeforeFirst)) return out;
    while (events.FetchNext()) {
      out.emplace_back(events.FieldByName("EVENTID").AsLong(), events.FieldByName("EVENTCODE").AsLong());
    }
    return out;
  }

  // The dbstart attribute of a database's element.
  std::string DbStart(const std::string& database) {
    // The file is read afresh on each call, so two calls around an operation show what the server
    // wrote in between.
    const std::string params = ServerHost::ReadFile(host_->Home() + "qelsrv.xml");
    std::smatch m;
    // For "road", the \b after the name keeps an element such as <roads from matching, and [^>]*
    // keeps the search inside that one tag. With dbstart="0" the captured group is "0"; without a
    // match the result is an empty string.
    const std::regex element("<" + database + "\\b[^>]*\\bdbstart=\"([0-9]+)\"");
    return std::regex_search(params, m, element) ? m[1].str() : std::string();
  }

  // How many internal connections of service sessions are logged on.
  int SessionConnections() {
    int count = 0;
    for (uint32_t slot = 0; slot < 32; ++slot) {
      // Zeroed for each slot, so a call that writes nothing leaves an empty name, not the one of
      // the slot before.
      uint8_t info[98] = {};
      Export<decltype(SrvGetUserInfo)>("SrvGetUserInfo")(slot, info);
      if (std::strcmp(reinterpret_cast<const char*>(info), "SYS_SRV01") == 0) ++count;
    }
    return count;
  }

  std::string root_, road_, archives_;
  std::unique_ptr<ServerHost> host_;
  // 0 stands for "not logged on": TearDown then skips the log-off.
  uint32_t setup_ = 0;
};

TEST_F(AdminHooksTest, AClientOfTheServiceArchivesAndRestoresWithAuditRowsAndNewStamps) {
  const uint32_t anna = Outside("anna", "secret");
  for (const char* name : {"Olga", "Pal", "Rita"}) ASSERT_EQ(Insert(anna, name), 0u);
  ASSERT_EQ(Export<decltype(SrvArchiveDb)>("SrvArchiveDb")(anna), 0u);
  std::vector<std::string> ids;
  for (const auto& entry : fs::directory_iterator(archives_)) ids.push_back(entry.path().filename().string());
  // The folder must hold exactly one entry, because its name is used below as the id of the
  // archive to restore.
  ASSERT_EQ(ids.size(), 1u);

  // Written after the archive was taken, so its absence after the restore shows that the data was
  // really replaced.
  ASSERT_EQ(Insert(anna, "Late"), 0u);
  // The session's start stamped the database this second: the restamp
  // comes in a later one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string before = DbStart("road");
  ASSERT_EQ(Export<decltype(SrvRestoreArchive)>("SrvRestoreArchive")(anna, ids[0].c_str()), 0u);
  // The client stays on and reads the database as it was archived.
  EXPECT_EQ(Names(anna), (std::vector<std::string>{"Olga", "Pal", "Rita"}));
  const std::string after = DbStart("road");
  EXPECT_FALSE(after.empty());
  EXPECT_NE(after, before);
  EXPECT_TRUE(qel::FileStamps::FileStampMatches(road_ + "ROAD/cust.dat", after.c_str()));

  // The archive row went into the archive; the restamp and the restore are
  // numbered after it by the session's sequence.
  std::vector<int32_t> codes, ids_seen;
  for (const auto& [id, code] : Events()) {
    codes.push_back(code);
    ids_seen.push_back(id);
  }
  // The restamp is recorded ahead of the restore that caused it.
  const std::vector<int32_t> expected{60, kArchiveEvent, kRestampEvent, kRestoreEvent};
  EXPECT_EQ(codes, expected);
  // Strictly rising: a number given out twice fails here, while a gap passes.
  for (size_t i = 1; i < ids_seen.size(); ++i) EXPECT_LT(ids_seen[i - 1], ids_seen[i]);
}

TEST_F(AdminHooksTest, ADropEndsTheSessionAndEveryOutsideClientOfIt) {
  const uint32_t anna = Outside("anna", "secret");
  const uint32_t bela = Outside("bela", "pw", 2);
  // Two outside clients share one session, hence one internal connection and not two.
  ASSERT_EQ(SessionConnections(), 1);
  ASSERT_EQ(Export<decltype(SrvDropDatabase)>("SrvDropDatabase")(anna, "ROAD"), 0u);
  EXPECT_EQ(SessionConnections(), 0);
  EXPECT_FALSE(fs::exists(road_));
  EXPECT_FALSE(fs::exists(archives_));
  EXPECT_EQ(ServerHost::ReadFile(host_->Home() + "qelsrv.xml").find("<road"), std::string::npos);
  // An empty name in both slots shows that the caller of the drop was logged off along with the
  // other client.
  for (uint32_t user : {anna, bela}) {
    uint8_t info[98] = {};
    Export<decltype(SrvGetUserInfo)>("SrvGetUserInfo")(user, info);
    EXPECT_EQ(info[0], 0) << user;
  }
  uint32_t again = 99;
  EXPECT_EQ(LogOnOutside(*host_, OutsideLogon{"ROAD", "anna", "secret", 3}, again), 10039u);
}

TEST_F(AdminHooksTest, ATruncationRestampsThroughTheSession) {
  const uint32_t anna = Outside("anna", "secret");
  ASSERT_EQ(Insert(anna, "Olga"), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the start's second
  const std::string before = DbStart("road");
  // The truncated file is kOrders, yet the stamp is checked on cust.dat: the restamp must reach
  // data files that the truncation did not touch.
  ASSERT_EQ(Export<decltype(SrvTruncateFile)>("SrvTruncateFile")(anna, kDb, kOrders), 0u);
  const std::string after = DbStart("road");
  EXPECT_NE(after, before);
  EXPECT_TRUE(qel::FileStamps::FileStampMatches(road_ + "ROAD/cust.dat", after.c_str()));
  EXPECT_EQ(Names(anna), std::vector<std::string>{"Olga"});
}

TEST_F(AdminHooksTest, ACreatedDatabaseHasASessionOfItsOwn) {
  // ROAD is configured but has no session yet, since no outside client has logged on; the one
  // counted below is therefore that of the new database.
  ASSERT_EQ(SessionConnections(), 0);
  ASSERT_EQ(Export<decltype(SrvCreateDatabase)>("SrvCreateDatabase")(0, "sales", "", ""), 0u);
  EXPECT_EQ(SessionConnections(), 1);
  const std::string start = DbStart("sales");
  ASSERT_FALSE(start.empty());
  EXPECT_NE(start, "111");
  int stamped = 0;
  qel::FileStamps::ForEachFile(root_ + "dbhome/SALES/",
                               [&](const std::string& path, const DbFileEntry& file) {
                                 // Key files and files that are listed but absent carry no stamp
                                 // to compare. The count kept below guards against a pass in which
                                 // no file was looked at.
                                 if (file.kind != 'd' || !fs::exists(path)) return;
                                 EXPECT_TRUE(qel::FileStamps::FileStampMatches(path, start.c_str())) << path;
                                 ++stamped;
                               });
  EXPECT_GT(stamped, 0);
}

}  // namespace
}  // namespace qeltest
