// A host for the record-road tests: the library loaded with a scratch home
// and a database folder holding the ROAD dictionary, clients of ROAD's
// service (each made a user of the database first), and the record exports
// at hand.
//
// ROAD:
//   COUNTER  (10000) NEXTID l; a protected single-record table seeded with 41.
//   CUSTOMER (10001) ID l unique (automatic, from COUNTER.NEXTID), NAME c21
//            duplicates, AGE s; timestamped.
//   ORDERS   (10002) in CUSTOMER's data file: OID l unique, CUSTID l
//            duplicates, AMOUNT l.
// NOTES, a second database: NOTE (10000) ID l unique, TEXT c21.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "ServerHost.h"
#include "ServiceUsers.h"
#include "platform/ProcessInfo.h"
#include "server/core/LogonRecord.h"
#include "storage/RdmApi.h"

namespace qeltest {

inline constexpr int32_t kCounter = 10000, kCustomer = 10001, kOrders = 10002;
inline constexpr int32_t kCounterNext = 0;
inline constexpr int32_t kCustId = 1000, kCustName = 1001, kCustAge = 1002;
inline constexpr int32_t kOrderId = 2000, kOrderCust = 2001, kOrderAmount = 2002;
inline constexpr int32_t kDb = 0;  // the database slot the clients open ROAD into
inline constexpr uint32_t kNaturalOrder = 1;
inline constexpr uint32_t kFirstCounterValue = 41;
inline constexpr int32_t kNote = 10000;

#pragma pack(push, 1)
struct Customer {
  int32_t id;
  char name[21];
  int16_t age;
};
struct Order {
  int32_t id;
  int32_t customer;
  int32_t amount;
};
#pragma pack(pop)
inline constexpr uint32_t kCustomerSize = sizeof(Customer);
inline constexpr uint32_t kOrderSize = sizeof(Order);
#pragma pack(push, 1)
struct Note {
  int32_t id;
  char text[21];
};
#pragma pack(pop)
inline constexpr uint32_t kNoteSize = sizeof(Note);

inline Customer MakeCustomer(int32_t id, const char* name, int16_t age) {
  Customer c{};
  c.id = id;
  std::strncpy(c.name, name, sizeof c.name - 1);
  c.age = age;
  return c;
}

// Writes ROAD.dbd and ROAD.dbo into folder and seeds the counter record.
inline void MakeRoadDatabase(const std::string& folder) {
  DictionaryBuilder b("ROAD");
  b.Record("COUNTER").Field("NEXTID", "l").DboFlags(4);
  int32_t customers = b.DataFile(b.FileFolder() + "cust.dat");
  b.Record("CUSTOMER", customers)
      .Field("ID", "l", KeyUnique)
      .Field("NAME", "c21", KeyDuplicates)
      .Field("AGE", "s")
      .AutoId("ID", "COUNTER", "NEXTID")
      .Timestamped();
  b.Record("ORDERS", customers)
      .Field("OID", "l", KeyUnique)
      .Field("CUSTID", "l", KeyDuplicates)
      .Field("AMOUNT", "l");
  ASSERT_EQ(b.WriteDbd(folder), 0);
  ASSERT_EQ(b.WriteDbo(folder), 0);
  DictionaryBuilder notes("NOTES");
  notes.Record("NOTE").Field("ID", "l", KeyUnique).Field("TEXT", "c21");
  ASSERT_EQ(notes.WriteDbd(folder), 0);
  // The counter's one record is protected from inserts through the server.
  RdmTask task{};
  ASSERT_EQ(RdmOpenTask(&task), 0);
  RdmSetDictPath(folder.c_str(), &task);
  RdmSetDataPath(folder.c_str(), &task);
  ASSERT_EQ(RdmOpenDb("ROAD", "x", &task), 0);
  uint32_t next = kFirstCounterValue;
  EXPECT_EQ(RdmFillNew(kCounter, &next, &task, 0), 0);
  RdmCloseTask(&task);
}

// extraAttributes go into the qelsrv element as they stand (" debuglog=\"1\"").
// dbstart 0 is the stamp of the files the engine made for ROAD: a service
// session's start check finds them matching.
inline std::string RoadParams(const std::string& folder, const std::string& extraAttributes = "") {
  return "<serverparams><qelsrv synctimeout=\"5000\"" + extraAttributes + "/><databases><road regdbpath=\"" +
         folder + "\" reglmgrname=\"LM1\" dbstart=\"0\"/></databases></serverparams>";
}

// clang-format off
#define ROAD_EXPORTS(X)                                                                              \
  X(SrvCreateDbHandler) X(SrvInitUserEx) X(SrvLogoffUser) X(SrvOpenDbExA) X(SrvCloseDb) X(SrvFreePtr) \
  X(SrvNewRec) X(SrvModRec) X(SrvDelRec) X(SrvNew) X(SrvFindRec) X(SrvFindRecNext) X(SrvFindRecPrev)   \
  X(SrvFirstRec) X(SrvLastRec) X(SrvNextRec) X(SrvPrevRec) X(SrvReadCurrentRec) X(SrvFindByKey)       \
  X(SrvStepToRelative) X(SrvDefineKey) X(SrvGetRecSize) X(SrvIncSysFld) X(SrvIncFld)                   \
  X(SrvFirstRecEx) X(SrvNextRecEx) X(SrvFindRecEx) X(SrvGetList) X(SrvNewRelationGroup)                \
  X(SrvAddRelationGroup) X(SrvAddParent) X(SrvAddChild) X(SrvSetRelationGroup) X(SrvBeginTransaction) \
  X(SrvAddToTransaction) X(SrvEndTransaction) X(SrvLockRecords) X(SrvUnlockRecords) X(SrvLockRecord)   \
  X(SrvUnlockRecord) X(SrvWhoMadeLock) X(SrvGetAllRec) X(QelWaitThread) X(QelCloseThread)              \
  X(SrvCursorCreate) X(SrvCursorOperation) X(SrvGetUserInfo) X(SrvGetCount) X(SrvFindList)
// clang-format on

class RoadHost {
 public:
  explicit RoadHost(std::string extraAttributes = "")
      : folder_(MakeScratchDir()), extraAttributes_(std::move(extraAttributes)) {
    MakeRoadDatabase(folder_);
    host_ = std::make_unique<ServerHost>(RoadParams(folder_, extraAttributes_));
    Bind();
  }

  // Unloads and loads the library again: nothing but the files remain, the
  // parameter file (with the start stamps) among them.
  void Reload() {
    const std::string params = ServerHost::ReadFile(Home() + "qelsrv.xml");
    host_.reset();
    host_ = std::make_unique<ServerHost>(params);
    Bind();
  }

  // A client of ROAD's service logged on with its tablespace in slot kDb.
  // taskSetting is the lock-wait time-out in seconds.
  uint32_t Client(const std::string& name, uint32_t taskSetting = 1) {
    users_.Add(*host_, folder_, "ROAD", name, "secret");
    uint32_t user = 99;
    EXPECT_EQ(SrvCreateDbHandler(&user), 0u);
    std::vector<uint8_t> logon = ServiceLogonRecord("ROAD", name, "secret", taskSetting);
    EXPECT_EQ(SrvInitUserEx(user, logon.data()), 0u);
    EXPECT_EQ(SrvOpenDbExA(user, kDb, "ROAD", 1), 0u);
    return user;
  }

  // A client of this process (internal, without the database's service)
  // with ROAD in slot kDb.
  uint32_t InternalClient(const std::string& name, uint32_t taskSetting = 1) {
    uint32_t user = 99;
    EXPECT_EQ(SrvCreateDbHandler(&user), 0u);
    std::vector<uint8_t> logon = LogonRecordOf(name, taskSetting);
    EXPECT_EQ(SrvInitUserEx(user, logon.data()), 0u);
    EXPECT_EQ(SrvOpenDbExA(user, kDb, "ROAD", 1), 0u);
    return user;
  }

  // The log-on record of a client of this process to ROAD (an internal
  // client, without the database's service).
  static std::vector<uint8_t> LogonRecordOf(const std::string& name, uint32_t taskSetting = 1) {
    qel::LogonFields f;
    f.userName = name;
    f.clientComputer = qel::ProcessInfo::ComputerName();
    f.databaseName = "ROAD";
    f.rotationCode = "1234";
    f.openMode = "s";
    f.password = "secret";
    f.processId = qel::ProcessInfo::ProcessId();
    f.taskSetting = taskSetting;
    return qel::LogonRecord::Compose(f);
  }

  // Inserts a customer through SrvNewRec: the status; the record as written.
  uint32_t Insert(uint32_t user, Customer& c) {
    void* p = &c;
    return SrvNewRec(user, kDb, kCustomer, kCustomerSize, &p);
  }
  uint32_t InsertOrder(uint32_t user, Order o) {
    void* p = &o;
    return SrvNewRec(user, kDb, kOrders, kOrderSize, &p);
  }

  // A move export that hands back a block: the status and the customer.
  template <class F>
  uint32_t MoveTo(F* move, uint32_t user, Customer& out, int32_t table = kCustomer,
                  uint32_t size = kCustomerSize) {
    void* block = nullptr;
    uint32_t status = move(user, kDb, table, size, &block);
    if (status == 0 && block != nullptr) std::memcpy(&out, block, std::min<size_t>(size, sizeof out));
    if (status != 0) {
      EXPECT_EQ(block, nullptr);
    }
    SrvFreePtr(block);
    return status;
  }

  // The names met by walking with `step` from where the table stands.
  std::vector<std::string> Walk(uint32_t user, decltype(&::SrvNextRec) step) {
    std::vector<std::string> names;
    Customer c{};
    while (MoveTo(step, user, c) == 0) names.emplace_back(c.name);
    return names;
  }

  const std::string& Folder() const { return folder_; }
  // The loaded library, for exports beyond the record road.
  ServerHost& Host() { return *host_; }
  const std::string& Home() const { return host_->Home(); }
  const ServerHost& Server() const { return *host_; }

#define ROAD_MEMBER(name) decltype(&::name) name = nullptr;
  ROAD_EXPORTS(ROAD_MEMBER)
#undef ROAD_MEMBER

 private:
  void Bind() {
#define ROAD_BIND(name) name = host_->Get<decltype(::name)>(#name);
    ROAD_EXPORTS(ROAD_BIND)
#undef ROAD_BIND
  }

  std::string folder_;
  std::string extraAttributes_;
  std::unique_ptr<ServerHost> host_;
  ServiceUsers users_;
};

}  // namespace qeltest
