// SQL as a host runs it: libqeldb.so loaded, a database SALES made by
// SrvCreateDatabase, its administrator SUPERVISOR logged on as an outside
// client of the database's service, and the tablespace SHOP added by
// SrvRestructure and opened in slot 20. The statements go through the
// exports SrvSqlOperation and SrvSqlGetResultText (the server-function table
// of this test program bound to the loaded library); rows are read back
// through the record exports, apart from SQL.
//
// SHOP:
//   ITEM (10000) ID l unique, NAME c21 duplicates, QTY s, PRICE F, WEIGHT f,
//        STOCK ul, WHEN F, SEEN l.
//   CUST (10001) CID l unique, CNAME c21.
//   LINE (10002) LID l unique, CID l duplicates, KIND c3, SEQ l, COLOR c7;
//        compound keys CK3 (CID, KIND, SEQ) and CKC (CID, COLOR).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "QelCliStl/tables/ServerFunctionTable.h"
#include "dictionary/DbDescError.h"
#include "include/qeldb.h"
#include "support/OutsideClient.h"
#include "support/ServerHost.h"
#include "tests/server/admin/AdminHost.h"

namespace qeltest {

inline constexpr int32_t kShopDb = 20;  // the first DBID after SYSDB's 19
inline constexpr int32_t kItem = 10000, kCust = 10001, kLine = 10002;

#pragma pack(push, 1)
struct ItemRow {
  int32_t id;
  char name[21];
  int16_t qty;
  double price;
  float weight;
  uint32_t stock;
  double when;
  int32_t seen;
};
struct CustRow {
  int32_t id;
  char name[21];
};
struct LineRow {
  int32_t id;
  int32_t cust;
  char kind[3];
  int32_t seq;
  char color[7];
};
#pragma pack(pop)

inline std::vector<uint8_t> SalesShopImage() {
  DictionaryBuilder b("SHOP");
  b.Record("ITEM")
      .Field("ID", "l", KeyUnique)
      .Field("NAME", "c21", KeyDuplicates)
      .Field("QTY", "s")
      .Field("PRICE", "F")
      .Field("WEIGHT", "f")
      .Field("STOCK", "ul")
      .Field("WHEN", "F")
      .Field("SEEN", "l");
  b.Record("CUST").Field("CID", "l", KeyUnique).Field("CNAME", "c21");
  b.Record("LINE")
      .Field("LID", "l", KeyUnique)
      .Field("CID", "l", KeyDuplicates)
      .Field("KIND", "c3")
      .Field("SEQ", "l")
      .Field("COLOR", "c7")
      .Key("CK3", {"CID", "KIND", "SEQ"}, KeyDuplicates)
      .Key("CKC", {"CID", "COLOR"}, KeyDuplicates);
  return b.Image();
}

class CreatedDatabaseSql : public ::testing::Test {
 protected:
  // `serverAttributes` go into the qelsrv element of the parameter file.
  // SUPERVISOR may log on more than once.
  explicit CreatedDatabaseSql(std::string serverAttributes = "")
      : attributes_("allowsameuid=\"1\" " + std::move(serverAttributes)) {}

  void SetUp() override {
    root_ = MakeScratchDir();
    host_ = std::make_unique<ServerHost>(
        "<serverparams><qelsrv synctimeout=\"5000\" dbhome=\"" + root_ + "dbhome/\" archivehome=\"" + root_ +
        "archives/\" " + "initadminpsw=\"Secret_1\" " + attributes_ + "/><databases/></serverparams>");
    ASSERT_EQ(Export<decltype(::SrvCreateDatabase)>("SrvCreateDatabase")(0, "SALES", "", ""), 0u);
    folder_ = root_ + "dbhome/SALES/";
    user_ = LogOn("SUPERVISOR", 1);
    const std::vector<uint8_t> image = SalesShopImage();
    ASSERT_EQ(Export<decltype(::SrvRestructure)>("SrvRestructure")(user_, "SHOP", image.data(),
                                                                   static_cast<uint32_t>(image.size())),
              0u);
    ASSERT_EQ(Export<decltype(::SrvOpenDbExA)>("SrvOpenDbExA")(user_, kShopDb, "SHOP", 0), 0u);
    qel::ServerFunctionTable.Bind(
        Export<std::remove_pointer_t<qel::ExportTableFunction>>(qel::kExportTableSymbol));
  }
  void TearDown() override {
    if (user_ != 99) Export<decltype(::SrvLogoffUser)>("SrvLogoffUser")(user_);
    qel::ServerFunctionTable.Clear();
    host_.reset();
  }

  template <class F>
  F* Export(const char* name) {
    return host_->Get<F>(name);
  }
  // SUPERVISOR from another process of this computer (`offset` apart).
  uint32_t LogOn(const char* name, uint32_t offset) {
    uint32_t user = 99;
    EXPECT_EQ(LogOnOutside(*host_, OutsideLogon{"SALES", name, "Secret_1", offset}, user), 0u);
    return user;
  }

  // Sub-operation 71 (or another) through the synchronous wrapper: the
  // export's status, or the worker's for a run.
  uint32_t Sql(const char* text, uint32_t subOperation = 71) {
    return qel::ServerFunctionTable.pfSqlOperation(user_, text, subOperation);
  }
  uint32_t Sql(const std::string& text, uint32_t subOperation = 71) {
    return Sql(text.c_str(), subOperation);
  }
  std::string ResultText() {
    char* text = nullptr;
    EXPECT_EQ(qel::ServerFunctionTable.pfSqlGetResultText(user_, &text), 0u);
    std::string out = text != nullptr ? text : "";
    qel::ServerFunctionTable.pfFreePtr(text);
    return out;
  }
  // Runs the text (its run must start) and gives the result text.
  std::string Run(const std::string& text) {
    EXPECT_EQ(Sql(text), 0u) << text;
    return ResultText();
  }

  // The IDs of the ITEM rows of the runner's result table (none without one).
  std::vector<int32_t> ResultIds() {
    std::vector<int32_t> ids;
    int32_t database = -1, table = -1;
    void* block = nullptr;
    uint32_t size = 0;
    char* fields = nullptr;
    if (qel::ServerFunctionTable.pfSqlGetResult(user_, &database, &table, &block, &size, &fields) == 0) {
      for (uint32_t i = 0; i < size / sizeof(ItemRow); ++i) {
        ItemRow row;
        std::memcpy(&row, static_cast<const uint8_t*>(block) + i * sizeof row, sizeof row);
        ids.push_back(int32_t{row.id});
      }
    }
    qel::ServerFunctionTable.pfFreePtr(block);
    qel::ServerFunctionTable.pfFreePtr(fields);
    return ids;
  }

  template <class Row>
  std::vector<Row> Rows(int32_t table) {
    return ReadRows<Row>(*host_, user_, kShopDb, table);
  }

  std::string UserLog() { return ServerHost::ReadFile(folder_ + "qedbsrv.rdm"); }
  std::string GeneralLog() { return ServerHost::ReadFile(host_->Home() + "qedbsrv.rdm"); }

  std::string attributes_;
  std::string root_;
  std::string folder_;
  std::unique_ptr<ServerHost> host_;
  uint32_t user_ = 99;
};

// The message of a code as the result text shows it after a failure.
inline std::string CodeMessage(int32_t code) {
  const char* text = code >= 10000 ? SrvErrorText(code) : DescErrorText(code);
  return text != nullptr ? text : "";
}

}  // namespace qeltest
