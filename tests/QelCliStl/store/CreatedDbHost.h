// A host of the table classes over the loaded library and a database made
// by it: libqeldb.so loaded with a scratch home that serves no database,
// SHOP made by SrvCreateDatabase (its service session starts there), and
// clients of that service logged on with a password of SHOP's user list.
// The server-function table of this test program is bound to the export
// table of the loaded library, as LibraryHost does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "QelCliStl/tables/DbDescMap.h"
#include "QelCliStl/tables/ServerFunctionTable.h"
#include "support/LibraryHost.h"
#include "support/ServerHost.h"
#include "support/ServiceUserRows.h"
#include "support/ServiceUsers.h"
#include "support/TestPaths.h"

namespace qeltest {

class CreatedDbHost : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeScratchDir();
    host_ = std::make_unique<ServerHost>(
        "<serverparams><qelsrv synctimeout=\"5000\" dbhome=\"" + root_ + "dbhome/\" archivehome=\"" + root_ +
        "archives/\" initadminpsw=\"Secret_1\"/><databases/></serverparams>");
    ASSERT_EQ(QELDB_EXPORT(*host_, SrvCreateDatabase)(0, "shop", "", ""), 0u);
    folder_ = root_ + "dbhome/SHOP/";
    qel::ServerFunctionTable.Bind(
        LoadedSymbol<std::remove_pointer_t<qel::ExportTableFunction>>(qel::kExportTableSymbol));
    user_ = Client("TABLES");
    map_.SetHandle(user_);
  }
  void TearDown() override {
    Logoff(user_);
    qel::ServerFunctionTable.Clear();
  }

  const std::string& Folder() const { return folder_; }
  // A client of SHOP's service, made a user of SHOP first; it opens no
  // tablespace.
  uint32_t Client(const std::string& name) {
    users_.Add(*host_, folder_, "SHOP", name, "secret");
    uint32_t user = 99;
    EXPECT_EQ(QELDB_EXPORT(*host_, SrvCreateDbHandler)(&user), 0u);
    std::vector<uint8_t> logon = ServiceLogonRecord("SHOP", name, "secret");
    EXPECT_EQ(QELDB_EXPORT(*host_, SrvInitUserEx)(user, logon.data()), 0u) << name;
    return user;
  }
  void Logoff(uint32_t user) { QELDB_EXPORT(*host_, SrvLogoffUser)(user); }

  std::string root_;
  std::string folder_;
  std::unique_ptr<ServerHost> host_;
  ServiceUsers users_;
  uint32_t user_ = 0;
  // The client's databases as the table classes see them.
  DbDescMap map_;
};

}  // namespace qeltest
