// A host for the list, blob, cursor and lock tests: the library loaded with
// a scratch home whose qelsrv.xml serves the database "LISTDB", a dictionary
// of one table filled through a storage task of the test itself, and clients
// logged on from this process.
//
// ITEM (10000): ID l unique key, GRP l duplicates key, NAME c12 duplicates
//   key, QTY l (no key).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "include/qeldb.h"
#include "platform/ProcessInfo.h"
#include "storage/RdmApi.h"
#include "support/ServerHost.h"

namespace qeltest {

#pragma pack(push, 1)
struct Item {
  int32_t id;
  int32_t grp;
  char name[12];
  int32_t qty;
};
#pragma pack(pop)
static_assert(sizeof(Item) == 24);

constexpr int32_t kItem = 10000;
constexpr int32_t kItemId = 0, kItemGrp = 1, kItemName = 2, kItemQty = 3;
constexpr int32_t kDb = 0;

inline Item MakeItem(int32_t id, int32_t grp, const char* name, int32_t qty) {
  Item item{};
  item.id = id;
  item.grp = grp;
  std::strncpy(item.name, name, sizeof item.name - 1);
  item.qty = qty;
  return item;
}

inline std::vector<Item> ItemsOf(const void* block, uint32_t length) {
  std::vector<Item> items(length / sizeof(Item));
  if (length != 0) std::memcpy(items.data(), block, items.size() * sizeof(Item));
  return items;
}

inline std::vector<int32_t> IdsOf(const std::vector<Item>& items) {
  std::vector<int32_t> ids;
  for (const Item& item : items) ids.push_back(item.id);
  return ids;
}

inline std::string ListParams(const std::string& dbFolder) {
  return "<?xml version=\"1.0\"?>\n<serverparams>\n  <qelsrv synctimeout=\"5000\" debuglog=\"0\"/>\n"
         "  <databases>\n    <listdb regdbpath=\"" +
         dbFolder + "\" reglmgrname=\"LM1\" dbstart=\"0\"/>\n  </databases>\n</serverparams>\n";
}

// Writes the dictionary into folder and stores the items through a task of
// this process in exclusive mode.
inline void WriteListDb(const std::string& folder, const std::vector<Item>& items) {
  DictionaryBuilder b("LISTDB");
  b.Record("ITEM")
      .Field("ID", "l", KeyUnique)
      .Field("GRP", "l", KeyDuplicates)
      .Field("NAME", "c12", KeyDuplicates)
      .Field("QTY", "l");
  ASSERT_EQ(0, b.WriteDbd(folder));
  RdmTask task{};
  ASSERT_EQ(0, RdmOpenTask(&task));
  RdmSetDictPath(folder.c_str(), &task);
  RdmSetDataPath(folder.c_str(), &task);
  RdmSetLogPath((folder + "TRLOG/").c_str(), &task);
  ASSERT_EQ(0, RdmOpenDb("LISTDB", "x", &task));
  // One commit for all: a commit each would sync the disk once per item.
  ASSERT_EQ(0, RdmTransBegin("fill", &task));
  for (const Item& item : items) ASSERT_EQ(0, RdmFillNew(kItem, &item, &task, 0));
  ASSERT_EQ(0, RdmTransEnd(&task));
  RdmCloseTask(&task);
}

class ListsHost {
 public:
  explicit ListsHost(const std::vector<Item>& items = {})
      : dbFolder_(MakeScratchDir()), host_(ListParams(dbFolder_)) {
    WriteListDb(dbFolder_, items);
  }

  ServerHost& Host() { return host_; }
  const std::string& DbFolder() const { return dbFolder_; }

  // A client of this process logged on to LISTDB with the database open in
  // slot kDb: its user handle.
  uint32_t Logon(const char* name) {
    uint32_t user = 99;
    EXPECT_EQ(QELDB_EXPORT(host_, SrvCreateDbHandler)(&user), 0u);
    uint8_t record[251] = {};
    auto word = [&](size_t at, uint32_t value) { std::memcpy(record + at, &value, 4); };
    auto text = [&](size_t at, const std::string& value) {
      std::memcpy(record + at, value.data(), value.size());
    };
    word(0, 251);
    text(8, name);
    text(40, qel::ProcessInfo::ComputerName());
    text(104, "LISTDB");
    text(136, "1234");
    text(168, "s");
    word(203, static_cast<uint32_t>(::getpid()));
    word(207, 1);  // a lock wait of one second
    word(243, 20);
    word(247, 5);
    EXPECT_EQ(QELDB_EXPORT(host_, SrvInitUserEx)(user, record), 0u);
    EXPECT_EQ(QELDB_EXPORT(host_, SrvOpenDbExA)(user, kDb, "LISTDB", 0), 0u);
    return user;
  }

 private:
  std::string dbFolder_;
  ServerHost host_;
};

// The outcome of one threaded export run to its end.
struct JobResult {
  uint32_t exportStatus = 0;
  uint32_t workerStatus = 0;
  std::vector<uintptr_t> words;
  std::vector<Item> items;  // the result block, when the job has one
  bool hadResult = false;
};

// Waits for the job, copies its block and result out and frees both.
inline JobResult FinishJob(ServerHost& host, uint32_t status, void* block, QelThread* thread, size_t words,
                           size_t resultWord) {
  JobResult result;
  result.exportStatus = status;
  if (status != 0) return result;
  EXPECT_EQ(QELDB_EXPORT(host, QelWaitThread)(thread, 0xFFFFFFFF), 0u);
  EXPECT_EQ(QELDB_EXPORT(host, QelCloseThread)(thread), 1);
  const auto* w = static_cast<const uintptr_t*>(block);
  result.words.assign(w, w + words);
  result.workerStatus = static_cast<uint32_t>(w[4]);
  if (resultWord != 0 && result.workerStatus == 0) {
    void* list = reinterpret_cast<void*>(w[resultWord]);
    result.hadResult = list != nullptr;
    result.items = ItemsOf(list, static_cast<uint32_t>(w[5]));
    QELDB_EXPORT(host, SrvFreePtr)(list);
  }
  QELDB_EXPORT(host, SrvFreePtr)(block);
  return result;
}

}  // namespace qeltest
