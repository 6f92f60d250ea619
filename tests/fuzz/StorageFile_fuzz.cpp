// Data and key files from outside: the first input byte chooses which file
// of a small database the rest of the input replaces (even: the data file,
// odd: the key file); the other file is a sound one. The database is then
// opened, walked in natural and key order, searched, written to and
// checked. Every call answers with a status, never with a wild access or a
// file grown without end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzItems.h"
#include "FuzzScratch.h"

namespace {

using namespace qelfuzz;

constexpr size_t kMaxInput = 1 << 18;
// What the writes below can add: 40 records in slots of at most 64 KiB,
// and the key pages they need.
constexpr uintmax_t kMaxGrowth = 4 << 20;
constexpr int kSeedRecords = 60;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Sound {
  std::string folder;
  std::string data, keys;  // the files of a sound database
};

const Sound& TheSound() {
  static const Sound& sound = *new Sound([] {
    Sound s;
    s.folder = qelfuzz::ScratchFolder() + "db/";
    std::filesystem::create_directories(s.folder);
    qelfuzz::BuildItemsDatabase(s.folder, kSeedRecords);
    s.data = ReadFile(s.folder + "items.dat");
    s.keys = ReadFile(s.folder + "items.key");
    return s;
  }());
  return sound;
}

void Replace(const std::string& path, const void* bytes, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (!out) abort();
}

void Exercise(RdmTask* task) {
  Item item{};
  int n = 0;
  for (int st = RdmFirstRecord(kItem, task, 0); st == 0 && n < 200; st = RdmNextRecord(task, 0), ++n)
    (void)RdmReadCurrentData(&item, sizeof item, kItem, task, 0);
  n = 0;
  for (int st = RdmLastRecord(kItem, task, 0); st == 0 && n < 200; st = RdmPrevRecord(task, 0), ++n) {
  }
  for (int32_t key : {kItemId, kItemName}) {
    n = 0;
    for (int st = RdmKeyFirst(key, task, 0); st == 0 && n < 200; st = RdmKeyNext(key, task, 0), ++n)
      (void)RdmReadCurrentData(&item, sizeof item, kItem, task, 0);
    n = 0;
    for (int st = RdmKeyLast(key, task, 0); st == 0 && n < 200; st = RdmKeyPrev(key, task, 0), ++n) {
    }
  }
  for (int32_t id : {0, 30, 90, 1000}) {
    if (RdmKeyFind(kItemId, &id, task, 0) == 0) {
      Item changed = MakeItem(id);
      std::memcpy(changed.name, "changed", 8);
      (void)RdmWriteRecord(&changed, task, 0);
    }
  }
  int32_t doomed = 33;
  if (RdmKeyFind(kItemId, &doomed, task, 0) == 0) (void)RdmDeleteRecord(task, 0);
  for (int32_t id = 1000; id < 1040; ++id) {
    Item added = MakeItem(id);
    if (RdmFillNew(kItem, &added, task, 0) != 0) break;
  }
  (void)TEST_RdmCheck(task, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const Sound& sound = TheSound();
  std::error_code ignored;
  for (const char* stale : {"FZ.lck", "TRLOG"}) std::filesystem::remove_all(sound.folder + stale, ignored);
  const bool keyFile = (data[0] & 1) != 0;
  Replace(sound.folder + "items.dat", keyFile ? sound.data.data() : reinterpret_cast<const char*>(data + 1),
          keyFile ? sound.data.size() : size - 1);
  Replace(sound.folder + "items.key", keyFile ? reinterpret_cast<const char*>(data + 1) : sound.keys.data(),
          keyFile ? size - 1 : sound.keys.size());
  RdmTask task{};
  qelfuzz::OpenItemsTask(&task, sound.folder);
  if (RdmOpenDb("FZ", "x", &task) == 0) Exercise(&task);
  RdmCloseTask(&task);
  for (const char* name : {"items.dat", "items.key"}) {
    if (std::filesystem::file_size(sound.folder + name, ignored) > size + sound.data.size() + kMaxGrowth)
      abort();
  }
  return 0;
}
