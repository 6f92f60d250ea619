// RdmTable over the loaded library: the server-function table bound to the
// export table of libqeldb.so, a description read from the database's
// dictionary file, and a table inserted into, searched, walked, modified and
// emptied again through the real record exports, and a cursor walking along
// a key.
#include <gtest/gtest.h>

#include "LibraryHost.h"
#include "QelCliStl/DbDesc.h"
#include "QelCliStl/RdmTable.h"

namespace {

// Adds the description of ROAD to the host, for tests to open tables on. desc_ is given the
// address of dict_, so dict_ is declared first and destroyed after it.
class LibraryTable : public qeltest::LibraryHost {
 protected:
  void SetUp() override {
    LibraryHost::SetUp();
    // A failed ASSERT only leaves the function it stands in, so a failure in the base must be
    // asked for here before going on.
    if (HasFatalFailure()) return;
    desc_.SetDbStruct(&dict_);
    std::string dictionary = road_.Folder() + "ROAD.dbd";
    ASSERT_EQ(desc_.LoadDescriptionFile(dictionary.c_str(), "ROAD", qeltest::kDb), 0);
    desc_.SetHandle(user_);
  }

  // Clearing first keeps the values of the record handled before, its ID among them, out of the
  // new one.
  void Insert(RdmTable& customers, const char* name, int age) {
    customers.ClearRecord();
    customers.FieldByName("NAME").SetString(name);
    customers.FieldByName("AGE").SetLong(age);
    customers.NewRec();
  }
  // The list is placed before its first record, so the first FetchNext lands on that record and
  // none is skipped. When FindList finds nothing, the result is empty.
  std::vector<std::string> Names(RdmTable& customers) {
    std::vector<std::string> names;
    if (!customers.FindList("", DbDesc::kBeforeFirst)) return names;
    while (customers.FetchNext()) names.push_back(customers.FieldByName("NAME").GetString());
    return names;
  }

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
  // FindRec takes the value to search for from the key's field in the buffer, then fills the
  // buffer with the record found: AGE reads 50 without being set here.
  customers.FieldByName("NAME").SetString("Cecil");
  ASSERT_TRUE(customers.FindRec());
  EXPECT_EQ(customers.FieldByName("AGE").AsLong(), 50);
  customers.FieldByName("AGE").SetLong(51);
  EXPECT_TRUE(customers.ModRec(true));
  // Searching again reads the record back, so 51 is the stored value and not the one left in the
  // buffer.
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
  // Whatever key the write went through, the caller's must be in force afterwards: the search
  // below relies on NAME without defining it again.
  EXPECT_EQ(customers.GetKeyName(), "NAME");
  customers.FieldByName("NAME").SetString("Anna");
  ASSERT_TRUE(customers.FindRec());
  EXPECT_EQ(customers.FieldByName("AGE").AsLong(), 33);
}

TEST_F(LibraryTable, ListSearchesOnWorkerThreads) {
  RdmTable customers(&desc_, "CUSTOMER");
  for (int age : {20, 30, 40, 50}) Insert(customers, ("c" + std::to_string(age)).c_str(), age);
  customers.DefineKey("ID");
  // The ids count up from kFirstCounterValue, so this is the id of c30. At least c40 and c50 lie
  // above it, and a minimum of 2 holds whether or not c30 itself is listed.
  customers.FieldByName("ID").SetLong(static_cast<int32_t>(qeltest::kFirstCounterValue) + 1);
  ASSERT_TRUE(customers.FindGreater("ID", DbDesc::kFirst));
  EXPECT_GE(customers.GetListCount(), 2);
  // The key named in the call decides the search, although DefineKey chose ID above.
  customers.FieldByName("NAME").SetString("c30");
  ASSERT_TRUE(customers.FindList("NAME", DbDesc::kFirst));
  EXPECT_EQ(customers.GetListCount(), 1);
  EXPECT_EQ(customers.FieldByName("AGE").AsLong(), 30);
}

TEST_F(LibraryTable, ACursorWalksAlongItsKeyAndLeavesTheTablesKey) {
  RdmTable customers(&desc_, "CUSTOMER");
  // Inserted out of alphabetical order, so that a walk by ID (Cecil, Anna, Bela) differs from one
  // by name (Anna, Bela, Cecil).
  for (const char* name : {"Cecil", "Anna", "Bela"}) Insert(customers, name, 20);
  customers.DefineKey("ID");
  ASSERT_TRUE(customers.CreateCursor("byName", "name"));
  std::vector<std::string> names;
  for (bool at = customers.CursorOperation("byName", DbDesc::kFirst); at;
       at = customers.CursorOperation("byName", DbDesc::kNext)) {
    names.push_back(customers.FieldByName("NAME").GetString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Anna", "Bela", "Cecil"}));
  EXPECT_EQ(customers.GetKeyName(), "ID");
  ASSERT_TRUE(customers.CursorOperation("byName", DbDesc::kLast));
  EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Cecil");
  // The table's own key is the server's again: the next step is by ID.
  ASSERT_TRUE(customers.Move(DbDesc::kFirst));
  // Cecil was inserted first and has the lowest ID; a step still going by name would give Anna.
  EXPECT_EQ(customers.FieldByName("NAME").GetString(), "Cecil");
}

}  // namespace
