// A host for the administration tests: libqeldb.so loaded with a scratch
// home whose qelsrv.xml serves ROAD (the record-road database with SYSDB
// beside it) and COPY (an empty folder), both archived below one archive
// folder; internal clients and the exports at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/LibraryHost.h"
#include "support/RoadHost.h"
#include "support/ServerHost.h"

namespace qeltest {

// A row of SYSDB's TABLESPACE (10000).
#pragma pack(push, 1)
struct TablespaceRow {
  char name[33];
  int16_t dbId, verMajor, verMinor, verSub, verBuild;
  int32_t createDate, createTime, updateDate, updateTime;
};
#pragma pack(pop)

// Every record of a table through the loaded library, in natural order, each
// as a Row.
template <class Row>
std::vector<Row> ReadRows(ServerHost& host, uint32_t user, int32_t database, int32_t table) {
  auto first = host.Get<decltype(::SrvFirstRec)>("SrvFirstRec");
  auto next = host.Get<decltype(::SrvNextRec)>("SrvNextRec");
  auto release = host.Get<decltype(::SrvFreePtr)>("SrvFreePtr");
  std::vector<Row> rows;
  void* block = nullptr;
  for (uint32_t rc = first(user, database, table, sizeof(Row), &block); rc == 0;
       rc = next(user, database, table, sizeof(Row), &block)) {
    Row row;
    std::memcpy(&row, block, sizeof row);
    rows.push_back(row);
    release(block);
    block = nullptr;
  }
  return rows;
}

// clang-format off
#define ADMIN_EXPORTS(X)                                                                              \
  X(SrvCreateDbHandler) X(SrvInitUserEx) X(SrvLogoffUser) X(SrvOpenDbExA) X(SrvCloseDb) X(SrvFreePtr) \
  X(SrvNewRec) X(SrvFirstRec) X(SrvNextRec) X(SrvFindRec) X(SrvDefineKey) X(SrvBeginTransaction)      \
  X(SrvEndTransaction) X(SrvNewBlob) X(SrvFindBlob) X(SrvArchiveDb) X(SrvRestoreArchive) X(SrvReindex) \
  X(SrvTruncateFile) X(SrvCreateTablespace) X(SrvRestructure)
// clang-format on

class AdminHost {
 public:
  AdminHost() : root_(MakeScratchDir()) {
    road_ = root_ + "road/";
    copy_ = root_ + "copy/";
    archives_ = root_ + "archives/";
    std::filesystem::create_directories(road_);
    std::filesystem::create_directories(copy_);
    MakeRoadDatabase(road_);
    WriteSystemDictionary(road_);
    Load();
  }

  void Load() {
    host_.reset();
    const std::string params = "<serverparams><qelsrv synctimeout=\"5000\"/><databases><road regdbpath=\"" +
                               road_ + "\" reglmgrname=\"LM1\" dbstart=\"0\" archivepath=\"" + archives_ +
                               "\"/><copy regdbpath=\"" + copy_ + "\" reglmgrname=\"LM2\" archivepath=\"" +
                               archives_ + "\"/></databases></serverparams>";
    host_ = std::make_unique<ServerHost>(params);
#define ADMIN_BIND(name) name = host_->Get<decltype(::name)>(#name);
    ADMIN_EXPORTS(ADMIN_BIND)
#undef ADMIN_BIND
  }

  // An internal client of `database` with ROAD in slot kDb when `open`.
  uint32_t Client(const std::string& name, const std::string& database = "ROAD", bool open = true) {
    uint32_t user = 99;
    EXPECT_EQ(SrvCreateDbHandler(&user), 0u);
    qel::LogonFields f;
    f.userName = name;
    f.clientComputer = qel::ProcessInfo::ComputerName();
    f.databaseName = database;
    f.rotationCode = "1234";
    f.openMode = "s";
    f.password = "secret";
    f.openBlobDb = 1;
    f.processId = qel::ProcessInfo::ProcessId();
    f.taskSetting = 1;
    std::vector<uint8_t> logon = qel::LogonRecord::Compose(f);
    EXPECT_EQ(SrvInitUserEx(user, logon.data()), 0u);
    if (open) {
      EXPECT_EQ(SrvOpenDbExA(user, kDb, "ROAD", 1), 0u);
    }
    return user;
  }

  // A client of ROAD's service (made a user of ROAD first) with ROAD in
  // slot kDb.
  uint32_t ServiceClient(const std::string& name) {
    users_.Add(*host_, road_, "ROAD", name, "secret");
    uint32_t user = 99;
    EXPECT_EQ(SrvCreateDbHandler(&user), 0u);
    std::vector<uint8_t> logon = ServiceLogonRecord("ROAD", name, "secret", 1, 1);
    EXPECT_EQ(SrvInitUserEx(user, logon.data()), 0u);
    EXPECT_EQ(SrvOpenDbExA(user, kDb, "ROAD", 1), 0u);
    return user;
  }

  // The ids of the archives made so far, oldest first.
  std::vector<std::string> Archives() const {
    std::vector<std::string> ids;
    if (!std::filesystem::exists(archives_)) return ids;
    for (const auto& entry : std::filesystem::directory_iterator(archives_)) {
      ids.push_back(entry.path().filename().string());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Every record of a table in natural order, each as its bytes.
  std::vector<std::string> Records(uint32_t user, int32_t slot, int32_t table, uint32_t size) {
    std::vector<std::string> records;
    void* block = nullptr;
    for (uint32_t rc = SrvFirstRec(user, slot, table, size, &block); rc == 0;
         rc = SrvNextRec(user, slot, table, size, &block)) {
      records.emplace_back(static_cast<const char*>(block), size);
      SrvFreePtr(block);
      block = nullptr;
    }
    return records;
  }

  const std::string& Road() const { return road_; }
  const std::string& Copy() const { return copy_; }
  const std::string& ArchiveFolder() const { return archives_; }

#define ADMIN_MEMBER(name) decltype(&::name) name = nullptr;
  ADMIN_EXPORTS(ADMIN_MEMBER)
#undef ADMIN_MEMBER

 private:
  std::string root_, road_, copy_, archives_;
  std::unique_ptr<ServerHost> host_;
  ServiceUsers users_;
};

}  // namespace qeltest
