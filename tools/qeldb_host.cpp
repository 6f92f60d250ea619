// qeldb_host: the main job. Sets up a work folder with a database (a SHOP
// dictionary and its .dbo) and the parameter file qelsrv.xml that serves it,
// loads libqeldb.so the way a host process does, logs a client on through
// the exports, opens the tablespace, reports each step and leaves again.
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

namespace {

template <class F>
F* Export(void* lib, const char* name) {
  return reinterpret_cast<F*>(dlsym(lib, name));
}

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
void RunListJobs(void* lib, uint32_t user, int32_t database) {
  auto* greater = Export<decltype(SrvFindGreater)>(lib, "SrvFindGreater");
  auto* count = Export<decltype(SrvGetCount)>(lib, "SrvGetCount");
  if (greater == nullptr || count == nullptr) {
    std::printf("  list exports missing\n");
    return;
  }
  constexpr int32_t kCustomer = 10001, kCustomerId = 1000;
  uint8_t value[4 + 33 + 21] = {};
  const int32_t fromId = 1;
  std::memcpy(value, &fromId, sizeof fromId);
  void* keys = value;
  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t request = 0, length = sizeof value, word5 = 0;
  uint32_t status = greater(user, &length, &keys, &block, database, kCustomer, kCustomerId, &thread, &request);
  if (status == 0) status = FinishJob(lib, block, thread, &word5, 7);
  std::printf("  customers from ID 1 on a worker: status %u, %u bytes\n", status, status == 0 ? word5 : 0);
  status = count(user, database, kCustomer, &block, &thread, &request);
  if (status == 0) status = FinishJob(lib, block, thread, &word5, 0);
  std::printf("  count of customers on a worker: status %u, %u\n", status, status == 0 ? word5 : 0);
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
    uint8_t user_info[98] = {};
    status = info(user, user_info);
    std::printf(
        "  user information: status %u, user %.32s, computer %.32s, database %.32s, in use %u, internal %u\n",
        status, reinterpret_cast<char*>(user_info), reinterpret_cast<char*>(user_info + 32),
        reinterpret_cast<char*>(user_info + 64), user_info[96], user_info[97]);
    RunListJobs(lib, user, 19);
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
  std::filesystem::create_directories(dbFolder, error);
  if (error || !WriteDatabase(dbFolder) || !WriteParams(home, dbFolder)) {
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
