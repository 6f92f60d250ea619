// RdmTable over the loaded library: the server-function table bound to the
// export table of libqeldb.so, a description read from the database's
// dictionary file, and a table inserted into, searched, walked, modified and
// emptied again through the real record exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <type_traits>

#include "QelCliStl/DbDesc.h"
#include "QelCliStl/RdmTable.h"
#include "QelCliStl/ServerFunctionTable.h"
#include "road/RoadHost.h"
#include "server/Qeldb/Qeldb.h"

namespace {

using qel::ServerFunctionTable;

// The record exports that the library's own export table does not list yet,
// found by their plain names; each must have its entry's signature.
#define LIBRARY_RECORD_EXPORTS(X)                                                                  \
  X(pfFirstRec, SrvFirstRec)                                                                       \
  X(pfPrevRec, SrvPrevRec) X(pfNextRec, SrvNextRec) X(pfLastRec, SrvLastRec)                       \
      X(pfReadCurrentRec, SrvReadCurrentRec) X(pfDefineKey, SrvDefineKey) X(pfFindRec, SrvFindRec) \
          X(pfFindRecNext, SrvFindRecNext) X(pfFindRecPrev, SrvFindRecPrev) X(pfNewRec, SrvNewRec) \
              X(pfModRec, SrvModRec) X(pfDelRec, SrvDelRec) X(pfFindListAsync, SrvFindList)        \
                  X(pfFindGreaterAsync, SrvFindGreater) X(pfFindLessAsync, SrvFindLess)            \
                      X(pfGetAllRecAsync, SrvGetAllRec) X(pfGetCountAsync, SrvGetCount)

template <typename Entry>
void BindByName(Entry*& entry, void* library, const char* name) {
  entry = reinterpret_cast<Entry*>(::dlsym(library, name));
  EXPECT_NE(entry, nullptr) << name;
}

class LibraryTable : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = host_.Client("TABLES");
    void* library = ::dlopen(qeltest::LibraryPath(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto exportTable = reinterpret_cast<qel::ExportTableFunction>(::dlsym(library, qel::kExportTableSymbol));
    ASSERT_NE(exportTable, nullptr);
    ServerFunctionTable.Bind(exportTable);
#define BIND_BY_NAME(entry, name)                                         \
  static_assert(std::is_same_v<decltype(::name), qel::signature::entry>); \
  if (ServerFunctionTable.entry == nullptr) BindByName(ServerFunctionTable.entry, library, #name);
    LIBRARY_RECORD_EXPORTS(BIND_BY_NAME)
#undef BIND_BY_NAME
    ::dlclose(library);

    desc_.SetDbStruct(&dict_);
    std::string dictionary = host_.Folder() + "ROAD.dbd";
    ASSERT_EQ(desc_.LoadDescriptionFile(dictionary.c_str(), "ROAD", qeltest::kDb), 0);
    desc_.SetHandle(user_);
  }
  void TearDown() override {
    host_.SrvLogoffUser(user_);
    ServerFunctionTable.Clear();
  }

  void Insert(RdmTable& customers, const char* name, int age) {
    customers.ClearRecord();
    customers.FieldByName("NAME").SetString(name);
    customers.FieldByName("AGE").SetLong(age);
    customers.NewRec();
  }
  std::vector<std::string> Names(RdmTable& customers) {
    std::vector<std::string> names;
    if (!customers.FindList("", DbDesc::kBeforeFirst)) return names;
    while (customers.FetchNext()) names.push_back(customers.FieldByName("NAME").GetString());
    return names;
  }

  qeltest::RoadHost host_;
  uint32_t user_ = 0;
  DbStruct dict_;
  DbDesc desc_;
};

TEST_F(LibraryTable, InsertSearchWalkModifyAndDelete) {
  RdmTable customers(&desc_, "customer");
  Insert(customers, "Anna", 30);
  // The server's automatic identifier comes back into the buffer.
  EXPECT_EQ(customers.FieldByName("ID").AsLong(), static_cast<int32_t>(qeltest::kFirstCounterValue));
  Insert(customers, "Bela", 40);
  Insert(customers, "Cecil", 50);
  EXPECT_EQ(customers.GetCount(), 3u);

  ASSERT_TRUE(customers.Move(DbDesc::kFirst));
  EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Anna");
  ASSERT_TRUE(customers.Move(DbDesc::kNext));
  EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Bela");

  customers.DefineKey("name");
  EXPECT_EQ(customers.GetKeyName(), "NAME");
  customers.FieldByName("NAME").SetString("Cecil");
  ASSERT_TRUE(customers.FindRec());
  EXPECT_EQ(customers.FieldByName("AGE").AsLong(), 50);
  customers.FieldByName("AGE").SetLong(51);
  EXPECT_TRUE(customers.ModRec(true));
  customers.FieldByName("NAME").SetString("Cecil");
  ASSERT_TRUE(customers.FindRec());
  EXPECT_EQ(customers.FieldByName("AGE").AsLong(), 51);

  customers.FieldByName("NAME").SetString("Nobody");
  EXPECT_FALSE(customers.FindRec());

  EXPECT_EQ(Names(customers), (std::vector<std::string>{"Anna", "Bela", "Cecil"}));
  customers.FieldByName("NAME").SetString("Bela");
  ASSERT_TRUE(customers.FindRec());
  EXPECT_TRUE(customers.DelRec(true));
  EXPECT_EQ(Names(customers), (std::vector<std::string>{"Anna", "Cecil"}));
}

TEST_F(LibraryTable, OptionZeroWritesThroughTheUniqueKeyAndKeepsTheCallersKey) {
  RdmTable customers(&desc_, "CUSTOMER");
  Insert(customers, "Anna", 30);
  Insert(customers, "Bela", 40);
  customers.SetOption(0);
  customers.DefineKey("NAME");
  customers.FieldByName("NAME").SetString("Anna");
  ASSERT_TRUE(customers.FindRec());
  customers.FieldByName("AGE").SetLong(33);
  EXPECT_TRUE(customers.ModRec(true));
  EXPECT_EQ(customers.GetKeyName(), "NAME");
  customers.FieldByName("NAME").SetString("Anna");
  ASSERT_TRUE(customers.FindRec());
  EXPECT_EQ(customers.FieldByName("AGE").AsLong(), 33);
}

TEST_F(LibraryTable, ListSearchesOnWorkerThreads) {
  RdmTable customers(&desc_, "CUSTOMER");
  for (int age : {20, 30, 40, 50}) Insert(customers, ("c" + std::to_string(age)).c_str(), age);
  customers.DefineKey("ID");
  customers.FieldByName("ID").SetLong(static_cast<int32_t>(qeltest::kFirstCounterValue) + 1);
  ASSERT_TRUE(customers.FindGreater("ID", DbDesc::kFirst));
  EXPECT_GE(customers.GetListCount(), 2);
  customers.FieldByName("NAME").SetString("c30");
  ASSERT_TRUE(customers.FindList("NAME", DbDesc::kFirst));
  EXPECT_EQ(customers.GetListCount(), 1);
  EXPECT_EQ(customers.FieldByName("AGE").AsLong(), 30);
}

}  // namespace
