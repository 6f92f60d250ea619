// qeldb_host: the main job. Sets up a work folder with a database (a SHOP
// dictionary and its .dbo) and the parameter file qelsrv.xml that serves it,
// loads libqeldb.so the way a host process does, logs a client on through
// the exports, and then works as a host of the table classes: the classes
// linked into this program are bound to the loaded library's export table, a
// DbDescMap opens the tablespace, and an RdmTable works on its records
// (inserts a few thousand customers, finds each by key, walks them in key
// order, modifies and deletes some inside a transaction, runs a list search
// and a count on the library's worker threads), and a blob is stored, read
// back and deleted. Each step is reported with its counts and status; the
// exit status is non-zero when one fails.
//
//   qeldb_host [path-to-libqeldb.so [work-folder]]
//
// The work folder (default: qeldb-main-job/ under $TMPDIR or /tmp) becomes
// the server's home folder; the database lies in its subfolder SHOP/.
#include <dlfcn.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QelCliStl/DbDescMap.h"
#include "QelCliStl/DictionaryBuilder.h"
#include "QelCliStl/RdmTable.h"
#include "QelCliStl/ServerFunctionTable.h"
#include "QelUtils/QelExceptBase.h"
#include "dictionary/ErrorCodes.h"
#include "include/qeldb.h"
#include "platform/EmbeddedResource.h"
#include "platform/ProcessInfo.h"
#include "server/Qeldb/DigitKeyScrambler.h"
#include "server/Qeldb/LogonRecord.h"
#include "storage/RdmApi.h"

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

constexpr int32_t kCounter = 10000;
// The database number under which the client keeps SHOP (19 is SYSDB's).
constexpr int32_t kShopDb = 0;
constexpr int kCustomers = 3000;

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

// A log-on record. A client of the service names its own process: here the
// process that started the job, as a host serving remote clients does; the
// administrator that prepares SYSDB logs on from this very process.
std::vector<uint8_t> LogonFor(const char* user, const char* database, const char* password,
                              uint32_t process) {
  qel::LogonFields fields;
  fields.userName = user;
  fields.clientComputer = qel::ProcessInfo::ComputerName();
  fields.databaseName = database;
  fields.rotationCode = "4711";
  fields.openMode = "s";
  fields.password = password;
  fields.processId = process;
  return qel::LogonRecord::Compose(fields);
}

constexpr const char* kClientPassword = "anna-main-job";

// SYSDB of the database: the system dictionary carried in this program.
bool WriteSystemDb(const std::string& folder) {
  const qel::EmbeddedResource* dictionary = qel::FindEmbeddedResource("sysdb.dbd");
  if (dictionary == nullptr) return false;
  std::FILE* out = std::fopen((folder + "SYSDB.dbd").c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(dictionary->data, 1, dictionary->size, out) == dictionary->size;
  return std::fclose(out) == 0 && ok;
}

std::string Scrambled(std::string text) {
  qel::DigitKeyScrambler().Scramble(static_cast<uint32_t>(text.size()),
                                    reinterpret_cast<uint8_t*>(text.data()));
  return text;
}

std::string CustomerName(int i) {
  // Names in an order other than the insertion order, so the key walk sorts.
  char name[33];
  std::snprintf(name, sizeof name, "CUSTOMER %05d", (i * 7919) % kCustomers);
  return name;
}

// The code of a failed table-class call: the exception's code (a server
// status or a table-class code), printed with the step.
template <typename Step>
int32_t Attempt(Step step) {
  try {
    step();
    return 0;
  } catch (const QelExceptBase& e) {
    return e.GetCode();
  }
}

// A table-class call that answers true or false, as a server status: false
// is the server's 10002 (nothing there), an exception its code.
template <typename Call>
int32_t StatusOf(Call call) {
  bool done = false;
  const int32_t code = Attempt([&] { done = call(); });
  return code != 0 ? code : done ? 0 : SrvErrNotFound;
}

// Every customer in the order of the table's current key.
template <typename Visit>
int Walk(RdmTable& customers, Visit visit) {
  int count = 0;
  for (bool at = customers.Move(DbDesc::kFirst); at; at = customers.Move(DbDesc::kNext)) {
    visit(customers);
    ++count;
  }
  return count;
}

// The record road of a client through the table classes: inserts, key
// searches, a key-order walk, and modifications and deletions inside one
// transaction. 0 when every count is as expected.
int WorkOnRecords(DbDescMap& map) {
  RdmTable customers(&map.GetDescRef("SHOP"), "CUSTOMER");
  RdmFld& name = customers.FieldByName("NAME");
  RdmFld& city = customers.FieldByName("CITY");
  RdmFld& id = customers.FieldByName("ID");

  int inserted = 0;
  int32_t lastId = 0;
  for (int i = 0; i < kCustomers; ++i) {
    customers.ClearRecord();
    name.SetString(CustomerName(i).c_str());
    city.SetString(("CITY " + std::to_string(i % 17)).c_str());
    // The server gives the identifier and writes it into the buffer.
    if (Attempt([&] { customers.NewRec(); }) == 0) ++inserted;
    lastId = id.AsLong();
  }
  std::printf("  inserted %d customers, automatic ids up to %d\n", inserted, lastId);

  int found = 0;
  int32_t status = Attempt([&] { customers.DefineKey("NAME"); });
  // The buffer holds the name sought; a found record replaces it.
  auto find = [&](int i) {
    customers.ClearRecord();
    name.SetString(CustomerName(i).c_str());
    return customers.FindRec() && name.GetString() == CustomerName(i) && id.AsLong() > 0;
  };
  for (int i = 0; status == 0 && i < kCustomers; ++i) {
    status = Attempt([&] { found += find(i); });
  }
  std::printf("  found %d of them by name\n", found);

  int unsorted = 0;
  std::string previous;
  int walked = 0;
  status = Attempt([&] {
    walked = Walk(customers, [&](RdmTable&) {
      if (name.GetString() < previous) ++unsorted;
      previous = name.GetString();
    });
  });
  std::printf("  walked %d in name order, %d out of order\n", walked, unsorted);

  // Every 10th customer moves, every 15th leaves, all in one transaction that
  // holds the customers and their counter for writing.
  int modified = 0, deleted = 0;
  status = Attempt([&] {
    map.BeginTransactionOrThrow("REORGANISE", true);
    map.LockRecords({{"SHOP.CUSTOMER", "w"}, {"SHOP.COUNTER", "w"}});
  });
  for (int i = 0; status == 0 && i < kCustomers; i += 5) {
    status = Attempt([&] {
      if (!find(i)) return;
      if (i % 15 == 0) {
        deleted += customers.DelRec(true);
      } else if (i % 10 == 0) {
        city.SetString("MOVED");
        modified += customers.ModRec(true);
      }
    });
  }
  // A failed step aborts what the transaction did.
  const int32_t committed = map.EndTransaction(status == 0);
  std::printf("  transaction: status %d, %d modified, %d deleted, commit status %d\n", status, modified,
              deleted, committed);

  int moved = 0, left = 0;
  const int32_t walkedAgain =
      Attempt([&] { left = Walk(customers, [&](RdmTable&) { moved += city.GetString() == "MOVED"; }); });
  std::printf("  after the transaction: %d customers, %d moved\n", left, moved);

  const int expectDeleted = (kCustomers + 14) / 15,
            expectModified = (kCustomers + 9) / 10 - (kCustomers + 29) / 30;
  bool ok = inserted == kCustomers && found == kCustomers && walked == kCustomers && unsorted == 0 &&
            status == 0 && committed == 0 && walkedAgain == 0 && deleted == expectDeleted &&
            modified == expectModified && left == kCustomers - expectDeleted && moved == expectModified;
  return ok ? 0 : 1;
}

// A list search (customers with ID from 1 on) and a count of CUSTOMER; the
// table classes run each on a worker thread of the library and wait for it.
void RunListJobs(DbDescMap& map) {
  RdmTable customers(&map.GetDescRef("SHOP"), "CUSTOMER");
  uint32_t bytes = 0;
  int32_t status = Attempt([&] {
    customers.ClearRecord();
    customers.FieldByName("ID").SetLong(1);
    if (customers.FindGreater("ID", DbDesc::kFirst)) {
      bytes = static_cast<uint32_t>(customers.GetListCount() * customers.RecordLength());
    }
  });
  std::printf("  customers from ID 1 on a worker: status %d, %u bytes\n", status, bytes);
  uint32_t count = 0;
  status = Attempt([&] { count = customers.GetCount(); });
  std::printf("  count of customers on a worker: status %d, %u\n", status, count);
}

// Stores a blob in the blob database (created in the database folder on
// first use), reads it back, compares and deletes it through the table
// classes: 0 when all went well. Opening the blob database is the host's
// own call.
int StoreAndReadBlob(void* lib, uint32_t user, DbDescMap& map) {
  auto* openBlob = Export<decltype(SrvOpenBlob)>(lib, "SrvOpenBlob");
  if (openBlob == nullptr) {
    std::printf("  blob exports missing\n");
    return 1;
  }
  uint32_t status = openBlob(user, 13, "BLOBDB");
  std::printf("  open the blob database BLOBDB in slot 13: status %u\n", status);
  if (status != 0) return 1;
  DbDesc& shop = map.GetDescRef("SHOP");
  // Large enough to take chunks of several sizes.
  std::vector<uint8_t> blob(50000);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 31 + i / 256);
  int32_t id = -1;
  int32_t stored =
      Attempt([&] { shop.NewBlob(&id, blob.data(), static_cast<uint32_t>(blob.size()), false); });
  std::printf("  store a blob of %zu bytes: status %d, blob id %d\n", blob.size(), stored, id);
  if (stored != 0) return 1;
  auto read = [&](int32_t blobId, std::vector<uint8_t>& out) {
    return StatusOf([&] {
      void* data = nullptr;
      uint32_t length = 0;
      if (!shop.FindBlob(blobId, &data, &length)) return false;
      out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
      std::free(data);
      return true;
    });
  };
  std::vector<uint8_t> back;
  const int32_t found = read(id, back);
  const bool same = found == 0 && back == blob;
  std::printf("  read it back: status %d, %zu bytes, %s\n", found, back.size(), same ? "equal" : "DIFFERENT");
  const int32_t blobId = id;
  const int32_t deleted = StatusOf([&] { return shop.DelBlob(&id); });
  const int32_t gone = read(blobId, back);
  std::printf("  delete it: status %d; reading it again: status %d\n", deleted, gone);
  return same && deleted == 0 && gone == SrvErrNotFound ? 0 : 1;
}

// The rows SYSDB needs before a client of the service logs on: the user
// ANNA and the sequence of the audit rows. Written by an administrator
// connection of this process.
int PrepareSystemDb(void* lib) {
  auto* create = Export<decltype(SrvCreateDbHandler)>(lib, "SrvCreateDbHandler");
  auto* logOn = Export<decltype(SrvInitUserEx)>(lib, "SrvInitUserEx");
  auto* logOff = Export<decltype(SrvLogoffUser)>(lib, "SrvLogoffUser");
  uint32_t admin = 0;
  std::vector<uint8_t> record = LogonFor("ADMIN", "SHOP", "", qel::ProcessInfo::ProcessId());
  uint32_t status = create(&admin);
  if (status == 0) status = logOn(admin, record.data());
  std::printf("  log on the administrator to SHOP: status %u\n", status);
  if (status != 0) return 1;
  DbDescMap map;
  map.SetHandle(admin);
  status = StatusOf([&] { return map.OpenDb("SYSDB", 19, 0, false); });
  if (status == 0) {
    status = static_cast<uint32_t>(Attempt([&] {
      RdmTable users(&map.GetDescRef("SYSDB"), "DBUSER");
      users.ClearRecord();
      const char enabled = 1, type = 0;
      users.FieldByName("USERID").SetLong(1);
      users.FieldByName("NAME").SetString(Scrambled("ANNA").c_str());
      users.FieldByName("PSW").SetString(Scrambled(kClientPassword).c_str());
      users.FieldByName("TYPE").SetRaw(&type);
      users.FieldByName("ENABLED").SetRaw(&enabled);
      users.NewRec();
      RdmTable sequences(&map.GetDescRef("SYSDB"), "SEQUENCIES");
      sequences.ClearRecord();
      sequences.FieldByName("SEQ_NAME").SetString("SYSDB_EVENT");
      sequences.FieldByName("SEQ_ID").SetLong(1);
      sequences.FieldByName("SEQ_STEP").SetLong(1);
      sequences.NewRec();
    }));
  }
  std::printf("  SYSDB: user ANNA and the audit sequence written: status %u\n", status);
  logOff(admin);
  return status != 0;
}

int RunClient(void* lib) {
  auto* create = Export<decltype(SrvCreateDbHandler)>(lib, "SrvCreateDbHandler");
  auto* logOn = Export<decltype(SrvInitUserEx)>(lib, "SrvInitUserEx");
  auto* info = Export<decltype(SrvGetUserInfo)>(lib, "SrvGetUserInfo");
  auto* close = Export<decltype(SrvCloseDb)>(lib, "SrvCloseDb");
  auto* logOff = Export<decltype(SrvLogoffUser)>(lib, "SrvLogoffUser");
  auto* names = Export<decltype(SrvGetServiceNames)>(lib, "SrvGetServiceNames");
  auto* freePtr = Export<decltype(SrvFreePtr)>(lib, "SrvFreePtr");
  if (!create || !logOn || !info || !close || !logOff || !names || !freePtr) {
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
  if (PrepareSystemDb(lib) != 0) return 1;
  std::vector<uint8_t> record = LogonFor("ANNA", "SHOP", kClientPassword, static_cast<uint32_t>(getppid()));
  status = logOn(user, record.data());
  std::printf("  log on ANNA to SHOP as a client of the service: status %u\n", status);
  int failed = status != 0;
  if (status == 0) {
    // The connection's databases as the table classes see them.
    DbDescMap map;
    map.SetHandle(user);
    status = StatusOf([&] { return map.OpenDb("SHOP", kShopDb, 1, false); });
    std::printf("  open tablespace SHOP in database slot %d through the table classes: status %u\n", kShopDb,
                status);
    failed |= status != 0;
    if (status == 0) failed |= WorkOnRecords(map);
    uint8_t user_info[98] = {};
    status = info(user, user_info);
    std::printf(
        "  user information: status %u, user %.32s, computer %.32s, database %.32s, in use %u, internal %u\n",
        status, reinterpret_cast<char*>(user_info), reinterpret_cast<char*>(user_info + 32),
        reinterpret_cast<char*>(user_info + 64), user_info[96], user_info[97]);
    if (failed == 0) RunListJobs(map);
    if (failed == 0) failed |= StoreAndReadBlob(lib, user, map);
    std::printf("  close tablespace: status %u\n", close(user, kShopDb));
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
  if (error || !WriteDatabase(dbFolder) || !SeedCounter(dbFolder) || !WriteSystemDb(dbFolder) ||
      !WriteParams(home, dbFolder)) {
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
  const char* exports[] = {"QelWaitThread", "QelCloseThread", qel::kExportTableSymbol};
  for (const char* name : exports) {
    std::printf("  %-17s %s\n", name, dlsym(lib, name) != nullptr ? "found" : "missing");
  }
  // The table classes linked into this program call the loaded library.
  qel::ServerFunctionTable.Bind(
      reinterpret_cast<qel::ExportTableFunction>(dlsym(lib, qel::kExportTableSymbol)));

  int failed = RunClient(lib);
  qel::ServerFunctionTable.Clear();

  if (dlclose(lib) != 0) {
    std::fprintf(stderr, "cannot unload: %s\n", dlerror());
    return 1;
  }
  std::printf("unloaded\n");
  return failed;
}
