// qeldb_host: the main job. Sets up a work folder with a database (a SHOP
// dictionary and its .dbo) and the parameter file qelsrv.xml that serves it,
// loads libqeldb.so the way a host process does, logs a client on through
// the exports, opens the tablespace, works on its records (inserts a few
// thousand customers, finds each by key, walks them in key order, modifies
// and deletes some inside a transaction), runs a list search and a count on
// worker threads, stores a blob and reads it back, reports each step with
// its counts and leaves again.
//
//   qeldb_host [path-to-libqeldb.so [work-folder]]
//
// The work folder (default: qeldb-main-job/ under $TMPDIR or /tmp) becomes
// the server's home folder; the database lies in its subfolder SHOP/.
#include <dlfcn.h>
#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QelCliStl/DictionaryBuilder.h"
#include "platform/ProcessInfo.h"
#include "server/Qeldb/LogonRecord.h"
#include "server/Qeldb/Qeldb.h"
#include "storage/RdmApi.h"

namespace {

template <class F>
F* Export(void* lib, const char* name) {
  return reinterpret_cast<F*>(dlsym(lib, name));
}
// The export `name` of lib, typed as Qeldb.h declares it.
#define EXPORT_OF(lib, name) Export<decltype(name)>(lib, #name)

// COUNTER holds the next CUSTOMER id; CUSTOMER takes it on insert.
bool WriteDatabase(const std::string& folder) {
  DictionaryBuilder shop("SHOP");
  shop.Record("COUNTER").Field("NEXTID", "l").DboFlags(4);
  shop.Record("CUSTOMER")
      .Field("ID", "l", KeyUnique)
      .Field("NAME", "c33", KeyDuplicates)
      .Field("CITY", "c21")
      .AutoId("ID", "COUNTER", "NEXTID")
      .Timestamped();
  return shop.WriteDbd(folder) == 0 && shop.WriteDbo(folder) == 0;
}

constexpr int32_t kCounter = 10000, kCustomer = 10001;
constexpr int32_t kCustomerId = 1000, kCustomerName = 1001;
constexpr int32_t kSlot = 19;
constexpr int kCustomers = 3000;

#pragma pack(push, 1)
struct Customer {
  int32_t id;
  char name[33];
  char city[21];
};
#pragma pack(pop)

// The counter's one record: a protected table takes no insert through the
// server, so the database starts with it.
bool SeedCounter(const std::string& folder) {
  RdmTask task{};
  if (RdmOpenTask(&task) != 0) return false;
  RdmSetDictPath(folder.c_str(), &task);
  RdmSetDataPath(folder.c_str(), &task);
  uint32_t first = 1;
  bool ok = RdmOpenDb("SHOP", "x", &task) == 0 && RdmFillNew(kCounter, &first, &task, 0) == 0;
  RdmCloseTask(&task);
  return ok;
}

bool WriteParams(const std::string& home, const std::string& dbFolder) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement("serverparams");
  doc.InsertEndChild(root);
  tinyxml2::XMLElement* server = doc.NewElement("qelsrv");
  server->SetAttribute("synctimeout", 5000);
  server->SetAttribute("debuglog", 0);
  root->InsertEndChild(server);
  tinyxml2::XMLElement* databases = doc.NewElement("databases");
  root->InsertEndChild(databases);
  tinyxml2::XMLElement* shop = doc.NewElement("shop");
  shop->SetAttribute("regdbpath", dbFolder.c_str());
  shop->SetAttribute("reglmgrname", "SHOPLM");
  shop->SetAttribute("regcompdatafname", "company.dat");
  shop->SetAttribute("regdbpages", 20);
  shop->SetAttribute("regowlpages", 5);
  databases->InsertEndChild(shop);
  return doc.SaveFile((home + "qelsrv.xml").c_str()) == tinyxml2::XML_SUCCESS;
}

std::vector<uint8_t> LogonFor(const char* user, const char* database) {
  qel::LogonFields fields;
  fields.userName = user;
  fields.clientComputer = qel::ProcessInfo::ComputerName();
  fields.databaseName = database;
  fields.rotationCode = "4711";
  fields.openMode = "s";
  fields.password = "";
  fields.processId = qel::ProcessInfo::ProcessId();
  return qel::LogonRecord::Compose(fields);
}

Customer MakeCustomer(int i) {
  Customer c{};
  // Names in an order other than the insertion order, so the key walk sorts.
  std::snprintf(c.name, sizeof c.name, "CUSTOMER %05d", (i * 7919) % kCustomers);
  std::snprintf(c.city, sizeof c.city, "CITY %d", i % 17);
  return c;
}

// The record road of a client: inserts, key searches, a key-order walk, and
// modifications and deletions inside one transaction. 0 when every count is
// as expected.
int WorkOnRecords(void* lib, uint32_t user) {
  auto* newRec = EXPORT_OF(lib, SrvNewRec);
  auto* modRec = EXPORT_OF(lib, SrvModRec);
  auto* delRec = EXPORT_OF(lib, SrvDelRec);
  auto* findRec = EXPORT_OF(lib, SrvFindRec);
  auto* firstRec = EXPORT_OF(lib, SrvFirstRec);
  auto* nextRec = EXPORT_OF(lib, SrvNextRec);
  auto* defineKey = EXPORT_OF(lib, SrvDefineKey);
  auto* begin = EXPORT_OF(lib, SrvBeginTransaction);
  auto* end = EXPORT_OF(lib, SrvEndTransaction);
  auto* freePtr = EXPORT_OF(lib, SrvFreePtr);
  if (!newRec || !modRec || !delRec || !findRec || !firstRec || !nextRec || !defineKey || !begin || !end || !freePtr) {
    std::printf("  record exports missing\n");
    return 1;
  }
  const uint32_t size = sizeof(Customer);

  int inserted = 0;
  int32_t lastId = 0;
  for (int i = 0; i < kCustomers; ++i) {
    Customer c = MakeCustomer(i);
    void* p = &c;
    if (newRec(user, kSlot, kCustomer, size, &p) == 0) ++inserted;
    lastId = c.id;
  }
  std::printf("  inserted %d customers, automatic ids up to %d\n", inserted, lastId);

  uint32_t status = defineKey(user, kSlot, kCustomer, kCustomerName);
  int found = 0;
  for (int i = 0; status == 0 && i < kCustomers; ++i) {
    Customer c = MakeCustomer(i);
    const std::string name = c.name;
    void* p = &c;
    if (findRec(user, kSlot, kCustomer, size, &p) == 0 && name == c.name && c.id > 0) ++found;
  }
  std::printf("  found %d of them by name\n", found);

  // A walk in key order: names come sorted.
  // Every customer in the order of the defined key.
  auto walk = [&](auto&& visit) {
    int count = 0;
    void* block = nullptr;
    for (uint32_t rc = firstRec(user, kSlot, kCustomer, size, &block); rc == 0;
         rc = nextRec(user, kSlot, kCustomer, size, &block)) {
      visit(*static_cast<const Customer*>(block));
      freePtr(block);
      ++count;
    }
    return count;
  };
  int unsorted = 0;
  std::string previous;
  const int walked = walk([&](const Customer& c) {
    if (c.name < previous) ++unsorted;
    previous = c.name;
  });
  std::printf("  walked %d in name order, %d out of order\n", walked, unsorted);

  // Every 10th customer moves, every 15th leaves, all in one transaction.
  const uint8_t locks[] = {kSlot, 0, 0, 0, kCustomer & 0xFF, kCustomer >> 8, 0, 0, 'w',
                           kSlot, 0, 0, 0, kCounter & 0xFF, kCounter >> 8, 0, 0, 'w'};
  status = begin(user, "REORGANISE", sizeof locks, locks);
  int modified = 0, deleted = 0;
  for (int i = 0; status == 0 && i < kCustomers; i += 5) {
    Customer c = MakeCustomer(i);
    void* p = &c;
    // The whole record, identifier included, as it is stored.
    if (findRec(user, kSlot, kCustomer, size, &p) != 0) continue;
    if (i % 15 == 0) {
      if (delRec(user, kSlot, kCustomer, size, &p) == 0) ++deleted;
    } else if (i % 10 == 0) {
      std::snprintf(c.city, sizeof c.city, "MOVED");
      if (modRec(user, kSlot, kCustomer, size, &p) == 0) ++modified;
    }
  }
  uint32_t committed = end(user, 1);
  std::printf("  transaction: begin status %u, %d modified, %d deleted, commit status %u\n", status, modified,
              deleted, committed);

  int moved = 0;
  const int left = walk([&](const Customer& c) { moved += std::strcmp(c.city, "MOVED") == 0; });
  std::printf("  after the transaction: %d customers, %d moved\n", left, moved);

  const int expectDeleted = (kCustomers + 14) / 15, expectModified = (kCustomers + 9) / 10 - (kCustomers + 29) / 30;
  bool ok = inserted == kCustomers && found == kCustomers && walked == kCustomers && unsorted == 0 &&
            status == 0 && committed == 0 && deleted == expectDeleted && modified == expectModified &&
            left == kCustomers - expectDeleted && moved == expectModified;
  return ok ? 0 : 1;
}

// Waits for a job of a threaded export; its worker status and word 5 (a
// result length or a count). The block and any result block are freed.
uint32_t FinishJob(void* lib, void* block, QelThread* thread, uint32_t* word5, size_t resultWord) {
  Export<decltype(QelWaitThread)>(lib, "QelWaitThread")(thread, 0xFFFFFFFF);
  Export<decltype(QelCloseThread)>(lib, "QelCloseThread")(thread);
  const auto* words = static_cast<const uintptr_t*>(block);
  const uint32_t status = static_cast<uint32_t>(words[4]);
  *word5 = static_cast<uint32_t>(words[5]);
  auto* freePtr = Export<decltype(SrvFreePtr)>(lib, "SrvFreePtr");
  if (status == 0 && resultWord != 0) freePtr(reinterpret_cast<void*>(words[resultWord]));
  freePtr(block);
  return status;
}

// A list search (customers with ID from 1 on) and a count of CUSTOMER, each
// on a worker thread. 10002 from the worker means no record was found.
void RunListJobs(void* lib, uint32_t user) {
  auto* greater = Export<decltype(SrvFindGreater)>(lib, "SrvFindGreater");
  auto* count = Export<decltype(SrvGetCount)>(lib, "SrvGetCount");
  if (greater == nullptr || count == nullptr) {
    std::printf("  list exports missing\n");
    return;
  }
  uint8_t value[4 + 33 + 21] = {};
  const int32_t fromId = 1;
  std::memcpy(value, &fromId, sizeof fromId);
  void* keys = value;
  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t request = 0, length = sizeof value, word5 = 0;
  uint32_t status = greater(user, &length, &keys, &block, kSlot, kCustomer, kCustomerId, &thread, &request);
  if (status == 0) status = FinishJob(lib, block, thread, &word5, 7);
  std::printf("  customers from ID 1 on a worker: status %u, %u bytes\n", status, status == 0 ? word5 : 0);
  status = count(user, kSlot, kCustomer, &block, &thread, &request);
  if (status == 0) status = FinishJob(lib, block, thread, &word5, 0);
  std::printf("  count of customers on a worker: status %u, %u\n", status, status == 0 ? word5 : 0);
}

// Stores a blob in the blob database (created in the database folder on
// first use), reads it back, compares and deletes it: 0 when all went well.
int StoreAndReadBlob(void* lib, uint32_t user) {
  auto* openBlob = Export<decltype(SrvOpenBlob)>(lib, "SrvOpenBlob");
  auto* newBlob = Export<decltype(SrvNewBlob)>(lib, "SrvNewBlob");
  auto* findBlob = Export<decltype(SrvFindBlob)>(lib, "SrvFindBlob");
  auto* delBlob = Export<decltype(SrvDelBlob)>(lib, "SrvDelBlob");
  auto* freePtr = Export<decltype(SrvFreePtr)>(lib, "SrvFreePtr");
  if (!openBlob || !newBlob || !findBlob || !delBlob || !freePtr) {
    std::printf("  blob exports missing\n");
    return 1;
  }
  uint32_t status = openBlob(user, 13, "BLOBDB");
  std::printf("  open the blob database BLOBDB in slot 13: status %u\n", status);
  if (status != 0) return 1;
  // Large enough to take chunks of several sizes.
  std::vector<uint8_t> blob(50000);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 31 + i / 256);
  int32_t id = 0;
  status = newBlob(user, &id, static_cast<uint32_t>(blob.size()), blob.data());
  std::printf("  store a blob of %zu bytes: status %u, blob id %d\n", blob.size(), status, id);
  if (status != 0) return 1;
  uint32_t length = 0;
  void* data = nullptr;
  status = findBlob(user, id, &length, &data);
  const bool same = status == 0 && length == blob.size() && std::memcmp(data, blob.data(), length) == 0;
  std::printf("  read it back: status %u, %u bytes, %s\n", status, length, same ? "equal" : "DIFFERENT");
  freePtr(data);
  status = delBlob(user, id);
  uint32_t gone = findBlob(user, id, &length, &data);
  std::printf("  delete it: status %u; reading it again: status %u\n", status, gone);
  return same && status == 0 && gone == 10002 ? 0 : 1;
}

int RunClient(void* lib) {
  auto* create = Export<decltype(SrvCreateDbHandler)>(lib, "SrvCreateDbHandler");
  auto* logOn = Export<decltype(SrvInitUserEx)>(lib, "SrvInitUserEx");
  auto* open = Export<decltype(SrvOpenDbExA)>(lib, "SrvOpenDbExA");
  auto* info = Export<decltype(SrvGetUserInfo)>(lib, "SrvGetUserInfo");
  auto* close = Export<decltype(SrvCloseDb)>(lib, "SrvCloseDb");
  auto* logOff = Export<decltype(SrvLogoffUser)>(lib, "SrvLogoffUser");
  auto* names = Export<decltype(SrvGetServiceNames)>(lib, "SrvGetServiceNames");
  auto* freePtr = Export<decltype(SrvFreePtr)>(lib, "SrvFreePtr");
  if (!create || !logOn || !open || !info || !close || !logOff || !names || !freePtr) {
    std::printf("  server exports missing\n");
    return 1;
  }
  char* block = nullptr;
  uint32_t size = 0, count = 0;
  uint32_t status = names(10014, &block, &size, &count);
  std::printf("  served databases: status %u, %u name(s)\n", status, count);
  for (uint32_t at = 0; block != nullptr && at < size;
       at += static_cast<uint32_t>(std::strlen(block + at)) + 1) {
    std::printf("    %s\n", block + at);
  }
  freePtr(block);

  uint32_t user = 0;
  status = create(&user);
  std::printf("  reserve a user slot: status %u, slot %u\n", status, user);
  if (status != 0) return 1;
  std::vector<uint8_t> record = LogonFor("ANNA", "SHOP");
  status = logOn(user, record.data());
  std::printf("  log on ANNA to SHOP: status %u\n", status);
  int failed = status != 0;
  if (status == 0) {
    status = open(user, 19, "SHOP", 1);
    std::printf("  open tablespace SHOP in database slot 19: status %u\n", status);
    failed |= status != 0;
    if (status == 0) failed |= WorkOnRecords(lib, user);
    uint8_t user_info[98] = {};
    status = info(user, user_info);
    std::printf(
        "  user information: status %u, user %.32s, computer %.32s, database %.32s, in use %u, internal %u\n",
        status, reinterpret_cast<char*>(user_info), reinterpret_cast<char*>(user_info + 32),
        reinterpret_cast<char*>(user_info + 64), user_info[96], user_info[97]);
    if (failed == 0) RunListJobs(lib, user);
    if (failed == 0) failed |= StoreAndReadBlob(lib, user);
    std::printf("  close tablespace: status %u\n", close(user, 19));
  }
  std::printf("  log off and free the slot: status %u\n", logOff(user));
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : QELDB_LIBRARY_PATH;
  const char* tmp = std::getenv("TMPDIR");
  std::string home =
      argc > 2 ? argv[2] : std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/qeldb-main-job";
  if (home.back() != '/') home += '/';
  const std::string dbFolder = home + "SHOP/";
  std::error_code error;
  // Each run starts from an empty database.
  std::filesystem::remove_all(dbFolder, error);
  std::filesystem::create_directories(dbFolder, error);
  if (error || !WriteDatabase(dbFolder) || !SeedCounter(dbFolder) || !WriteParams(home, dbFolder)) {
    std::fprintf(stderr, "cannot set up the work folder %s\n", home.c_str());
    return 1;
  }
  std::printf("work folder %s: database SHOP (dictionary and .dbo) in %s, qelsrv.xml written\n", home.c_str(),
              dbFolder.c_str());
  // The server takes its home folder from here at load.
  setenv("QELDB_HOME", home.c_str(), 1);

  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  std::printf("loaded %s\n", path);
  const char* exports[] = {"QelWaitThread", "QelCloseThread"};
  for (const char* name : exports) {
    std::printf("  %-16s %s\n", name, dlsym(lib, name) != nullptr ? "found" : "missing");
  }

  int failed = RunClient(lib);

  if (dlclose(lib) != 0) {
    std::fprintf(stderr, "cannot unload: %s\n", dlerror());
    return 1;
  }
  std::printf("unloaded\n");
  return failed;
}
