// The small database of the storage-file target and its seeds:
//   FZ: ITEM (10000) ID l unique, NAME c12 duplicates, in items.dat and
//   items.key of the folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "storage/RdmApi.h"

namespace qelfuzz {

inline constexpr int32_t kItem = 10000, kItemId = 0, kItemName = 1;

#pragma pack(push, 1)
struct Item {
  int32_t id;
  char name[12];
};
#pragma pack(pop)

inline Item MakeItem(int32_t id) {
  Item item{};
  item.id = id;
  std::snprintf(item.name, sizeof item.name, "n%d", id % 17);
  return item;
}

inline void OpenItemsTask(RdmTask* task, const std::string& folder) {
  if (RdmOpenTask(task) != 0) std::abort();
  RdmSetDictPath(folder.c_str(), task);
  RdmSetDataPath(folder.c_str(), task);
  RdmSetLogPath((folder + "TRLOG/").c_str(), task);
  RdmSetUserId("FUZZ", task);
}

// Writes FZ.dbd into the folder (which exists) and `records` items with the
// identifiers 0, 3, 6, ...
inline void BuildItemsDatabase(const std::string& folder, int records) {
  DictionaryBuilder b("FZ");
  int32_t data = b.DataFile("items.dat");
  int32_t keys = b.KeyFile("items.key");
  b.Record("ITEM", data).KeyFile(keys).Field("ID", "l", KeyUnique).Field("NAME", "c12", KeyDuplicates);
  if (b.WriteDbd(folder) != 0) std::abort();
  RdmTask task{};
  OpenItemsTask(&task, folder);
  if (RdmOpenDb("FZ", "x", &task) != 0) std::abort();
  for (int i = 0; i < records; ++i) {
    Item item = MakeItem(i * 3);
    if (RdmFillNew(kItem, &item, &task, 0) != 0) std::abort();
  }
  RdmCloseTask(&task);
}

}  // namespace qelfuzz
