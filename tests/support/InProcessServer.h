// The server started inside the test program itself (no dlopen), for the
// tests that put a stand-in behind one of its seams: a service session, or a
// storage file system that fails. One internal client is logged on to ROAD
// with its tablespace in slot kDb; the exports are called directly.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "RoadHost.h"
#include "include/qeldb.h"
#include "platform/NamedMutex.h"
#include "platform/ProcessInfo.h"
#include "server/core/Server.h"
#include "server/engine/RecordSession.h"
#include "server/exports/ServerStart.h"

namespace qeltest {

class InProcessServer : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeScratchDir();
    MakeRoadDatabase(folder_);
    static int starts = 0;
    prefix_ = "qelroad" + std::to_string(::getpid()) + "_" + std::to_string(starts++) + "_";
    ::setenv("QELDB_HOME", folder_.c_str(), 1);
    ::setenv("QELDB_IPC_PREFIX", prefix_.c_str(), 1);
    qel::StartServer();
    ASSERT_NE(qel::Server::Get(), nullptr);
    user_ = Logon("ANNA");
  }

  void TearDown() override {
    qel::SetRecordSessionFinder(nullptr);
    qel::Server::ShutDown();
    qel::NamedMutex::Remove("qelbdsrv");
    qel::NamedMutex::Remove("qelbdsrvA");
  }

  uint32_t Logon(const std::string& name) {
    uint32_t user = 99;
    EXPECT_EQ(qel::Server::Get()->Users().Reserve(user), 0u);
    qel::LogonValues v;
    v.userName = name;
    v.clientComputer = qel::ProcessInfo::ComputerName();
    v.lockManagerName = "LM1";
    v.alias = "ROAD";
    v.rotationCode = "1234";
    v.dbFolder = folder_;
    v.companyDataFile = folder_;
    v.openMode = "s";
    v.internal = 1;
    v.taskSetting = 1;
    EXPECT_EQ(qel::Server::Get()->LogonUser(user, v), user);
    EXPECT_EQ(SrvOpenDbExA(user, kDb, "ROAD", 1), 0u);
    return user;
  }

  uint32_t Insert(Customer& c, int32_t database = kDb) {
    void* p = &c;
    return SrvNewRec(user_, database, kCustomer, kCustomerSize, &p);
  }

  // The number of customers, walked in natural order.
  int CountCustomers() {
    int count = 0;
    void* block = nullptr;
    for (uint32_t rc = SrvFirstRec(user_, kDb, kCustomer, kCustomerSize, &block); rc == 0;
         rc = SrvNextRec(user_, kDb, kCustomer, kCustomerSize, &block)) {
      SrvFreePtr(block);
      ++count;
    }
    return count;
  }

  std::string folder_;
  std::string prefix_;
  uint32_t user_ = 0;
};

}  // namespace qeltest
