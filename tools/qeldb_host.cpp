// qeldb_host: the main job, a host like any other. It includes only the
// public header and reaches the library only through dlopen and the exports:
// it writes qelsrv.xml into its work folder, loads libqeldb.so, creates the
// database SHOP (SrvCreateDatabase), gives it the tablespace SHOP with the
// dictionary it is handed (SrvRestructure) and the user ANNA (CREATE USER)
// as the administrator that creation made, logs ANNA on and works on it (inserts a few thousand customers,
// finds each by key, walks them in key order, modifies and deletes some inside a transaction, runs a list
// search and a count on the library's worker threads, stores a blob, reads it back and deletes it, and prints
// the rows of a SELECT). Every step prints its status with its text; the exit status is non-zero when one
// fails.
//
//   qeldb_host LIBRARY WORK-FOLDER DICTIONARY
//
// WORK-FOLDER becomes the server's home folder (QELDB_HOME) and its dbhome:
// the database lies in its sub-folder SHOP/, which must not exist yet.
// DICTIONARY is the tablespace's dictionary, SHOP.dbd as qeldb_dict writes it
// from tools/shop.qdd.
#include <dlfcn.h>
#include <qeldb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The export `name` of the loaded library, typed by its declaration.
#define QEL_EXPORT(name) Load<decltype(name)>(#name)

void* library = nullptr;
bool missing = false;

template <class F>
F* Load(const char* name) {
  void* address = dlsym(library, name);
  if (address == nullptr) {
    std::printf("  export %s missing\n", name);
    missing = true;
  }
  return reinterpret_cast<F*>(address);
}

// "10002 (not found)".
std::string StatusText(uint32_t status) {
  return std::to_string(status) + " (" + QeldbStatusText(status) + ")";
}

// Prints the step with its status; true when it is the one expected.
bool Step(const std::string& step, uint32_t status, uint32_t expected = 0) {
  std::printf("  %s: %s\n", step.c_str(), StatusText(status).c_str());
  return status == expected;
}

// SHOP's CUSTOMER (record type 10000), as tools/shop.qdd describes it.
#pragma pack(push, 1)
struct Customer {
  int32_t id;     // field 0, unique key
  char city[21];  // field 1
  char name[33];  // field 2, key with duplicates
};
#pragma pack(pop)
// The database slot SHOP is opened into: its DBID in SYSDB's TABLESPACE,
// the first after SYSDB's 19, under which the SQL runner opens it too.
constexpr int32_t kShop = 20;
constexpr int32_t kCustomer = 10000;
constexpr int32_t kId = 0, kName = 2;
constexpr int kCustomers = 3000;
constexpr uint32_t kForever = 0xFFFFFFFFu;

Customer MakeCustomer(int i) {
  Customer c{};
  c.id = i + 1;
  // Names in an order other than the ids', so the key walk sorts.
  std::snprintf(c.name, sizeof c.name, "CUSTOMER %05d", (i * 7919) % kCustomers);
  std::snprintf(c.city, sizeof c.city, "CITY %d", i % 17);
  return c;
}

struct Exports {
  decltype(SrvCreateDbHandler)* create = QEL_EXPORT(SrvCreateDbHandler);
  decltype(SrvInitUserEx)* logOn = QEL_EXPORT(SrvInitUserEx);
  decltype(SrvLogoffUser)* logOff = QEL_EXPORT(SrvLogoffUser);
  decltype(SrvGetServiceNames)* serviceNames = QEL_EXPORT(SrvGetServiceNames);
  decltype(SrvOpenDbEx)* openDb = QEL_EXPORT(SrvOpenDbEx);
  decltype(SrvOpenDbExA)* openDbWithFlag = QEL_EXPORT(SrvOpenDbExA);
  decltype(SrvCloseDb)* closeDb = QEL_EXPORT(SrvCloseDb);
  decltype(SrvFreePtr)* freePtr = QEL_EXPORT(SrvFreePtr);
  decltype(SrvDefineKey)* defineKey = QEL_EXPORT(SrvDefineKey);
  decltype(SrvNewRec)* newRec = QEL_EXPORT(SrvNewRec);
  decltype(SrvModRec)* modRec = QEL_EXPORT(SrvModRec);
  decltype(SrvDelRec)* delRec = QEL_EXPORT(SrvDelRec);
  decltype(SrvFindRec)* findRec = QEL_EXPORT(SrvFindRec);
  decltype(SrvFirstRec)* firstRec = QEL_EXPORT(SrvFirstRec);
  decltype(SrvNextRec)* nextRec = QEL_EXPORT(SrvNextRec);
  decltype(SrvBeginTransaction)* begin = QEL_EXPORT(SrvBeginTransaction);
  decltype(SrvEndTransaction)* end = QEL_EXPORT(SrvEndTransaction);
  decltype(SrvFindGreater)* findGreater = QEL_EXPORT(SrvFindGreater);
  decltype(SrvGetCount)* getCount = QEL_EXPORT(SrvGetCount);
  decltype(QelWaitThread)* waitThread = QEL_EXPORT(QelWaitThread);
  decltype(QelCloseThread)* closeThread = QEL_EXPORT(QelCloseThread);
  decltype(SrvNewBlob)* newBlob = QEL_EXPORT(SrvNewBlob);
  decltype(SrvFindBlob)* findBlob = QEL_EXPORT(SrvFindBlob);
  decltype(SrvDelBlob)* delBlob = QEL_EXPORT(SrvDelBlob);
  decltype(SrvCreateDatabase)* createDatabase = QEL_EXPORT(SrvCreateDatabase);
  decltype(SrvRestructure)* restructure = QEL_EXPORT(SrvRestructure);
  decltype(SrvSqlOperation)* sql = QEL_EXPORT(SrvSqlOperation);
  decltype(SrvSqlGetResult)* sqlResult = QEL_EXPORT(SrvSqlGetResult);
  decltype(SrvSqlGetResultText)* sqlText = QEL_EXPORT(SrvSqlGetResultText);
};

// A log-on record of a client of the service. It names the client's own
// process, the one that started the job, as a host serving remote clients
// sends.
QeldbLogonRecord LogonFor(const char* user, const char* database, const char* password, uint32_t process) {
  QeldbLogonRecord r;
  std::memset(&r, 0, sizeof r);
  r.recordSize = QELDB_LOGON_RECORD_SIZE;
  r.clientLevel = 1;
  std::snprintf(r.userName, sizeof r.userName, "%s", user);
  gethostname(r.computer, 15);  // the server compares at most 15 characters
  std::snprintf(r.databaseName, sizeof r.databaseName, "%s", database);
  std::snprintf(r.rotationCode, sizeof r.rotationCode, "4711");
  std::snprintf(r.openMode, sizeof r.openMode, "s");
  r.openBlobDb = 1;  // BLOBDB into slot 13
  std::snprintf(r.password, sizeof r.password, "%s", password);
  r.processId = process;
  r.taskSetting = 10;
  r.dbPages = 20;
  r.overflowPages = 5;
  return r;
}

// Walks CUSTOMER in the order of its defined key; visit sees each record.
template <class Visit>
uint32_t Walk(const Exports& x, uint32_t user, int* count, Visit visit) {
  *count = 0;
  void* block = nullptr;
  uint32_t status = x.firstRec(user, kShop, kCustomer, sizeof(Customer), &block);
  while (status == 0) {
    visit(*static_cast<const Customer*>(block));
    ++*count;
    x.freePtr(block);
    block = nullptr;
    status = x.nextRec(user, kShop, kCustomer, sizeof(Customer), &block);
  }
  return status == SrvErrNotFound ? 0 : status;
}

// Searches by the name of customer i; true when it was found.
bool FindByName(const Exports& x, uint32_t user, int i, Customer* found, uint32_t* status) {
  const Customer c = MakeCustomer(i);
  *found = Customer{};
  std::memcpy(found->name, c.name, sizeof c.name);
  void* record = found;
  *status = x.findRec(user, kShop, kCustomer, sizeof *found, &record);
  return *status == 0 && std::strcmp(found->name, c.name) == 0;
}

bool WorkOnRecords(const Exports& x, uint32_t user) {
  int inserted = 0;
  uint32_t status = 0;
  for (int i = 0; i < kCustomers && status == 0; ++i) {
    Customer c = MakeCustomer(i);
    void* record = &c;
    status = x.newRec(user, kShop, kCustomer, sizeof c, &record);
    inserted += status == 0;
  }
  bool ok = Step("insert " + std::to_string(inserted) + " customers", status) && inserted == kCustomers;

  int found = 0;
  status = x.defineKey(user, kShop, kCustomer, kName);
  ok &= Step("key NAME", status);
  Customer c{};
  for (int i = 0; status == 0 && i < kCustomers; ++i) found += FindByName(x, user, i, &c, &status);
  ok &= Step("find " + std::to_string(found) + " of them by name", status) && found == kCustomers;

  int walked = 0, unsorted = 0;
  std::string previous;
  status = Walk(x, user, &walked, [&](const Customer& r) {
    unsorted += r.name < previous;
    previous = r.name;
  });
  ok &=
      Step("walk " + std::to_string(walked) + " in name order, " + std::to_string(unsorted) + " out of order",
           status) &&
      walked == kCustomers && unsorted == 0;

  // Every 10th customer moves, every 15th leaves, in one transaction that
  // holds CUSTOMER for writing: {u32 database slot, u32 record type, 'w'}.
  uint8_t lock[9] = {};
  const uint32_t table = kCustomer;
  std::memcpy(lock, &kShop, 4);
  std::memcpy(lock + 4, &table, 4);
  lock[8] = 'w';
  status = x.begin(user, "REORGANISE", sizeof lock, lock);
  ok &= Step("begin a transaction locking CUSTOMER", status);
  int modified = 0, deleted = 0;
  for (int i = 0; status == 0 && i < kCustomers; i += 5) {
    if (!FindByName(x, user, i, &c, &status)) break;
    void* record = &c;
    if (i % 15 == 0) {
      status = x.delRec(user, kShop, kCustomer, sizeof c, &record);
      deleted += status == 0;
    } else if (i % 10 == 0) {
      std::snprintf(c.city, sizeof c.city, "MOVED");
      status = x.modRec(user, kShop, kCustomer, sizeof c, &record);
      modified += status == 0;
    }
  }
  ok &= Step(std::to_string(modified) + " modified, " + std::to_string(deleted) + " deleted", status);
  // A failed step aborts what the transaction did.
  ok &= Step(status == 0 ? "commit" : "abort", x.end(user, status == 0 ? 1 : 0));

  int left = 0, moved = 0;
  status = Walk(x, user, &left, [&](const Customer& r) { moved += std::strcmp(r.city, "MOVED") == 0; });
  const int expectDeleted = (kCustomers + 14) / 15;
  const int expectModified = (kCustomers + 9) / 10 - (kCustomers + 29) / 30;
  ok &=
      Step("after it: " + std::to_string(left) + " customers, " + std::to_string(moved) + " moved", status) &&
      deleted == expectDeleted && modified == expectModified && left == kCustomers - expectDeleted &&
      moved == expectModified;
  return ok;
}

// Waits for the worker that a threaded export started (status `started`)
// and closes its handle: the worker's status. The job block stays for the
// caller to read and free.
uint32_t AwaitJob(const Exports& x, uint32_t started, const uintptr_t* words, QelThread* thread) {
  if (started != 0 || words == nullptr) return started;
  x.waitThread(thread, kForever);
  x.closeThread(thread);
  return static_cast<uint32_t>(words[QELDB_JOB_STATUS]);
}

bool RunListJobs(const Exports& x, uint32_t user) {
  Customer from{};
  from.id = 1;
  uint32_t length = sizeof from;
  void* keys = &from;
  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t request = 0;
  uint32_t status = x.findGreater(user, &length, &keys, &block, kShop, kCustomer, kId, &thread, &request);
  uintptr_t* words = static_cast<uintptr_t*>(block);
  status = AwaitJob(x, status, words, thread);
  const uintptr_t bytes = words != nullptr ? words[QELDB_JOB_LENGTH] : 0;
  const int32_t expected = kCustomers - (kCustomers + 14) / 15;
  bool ok =
      Step("customers from id 1 on, on a worker: " + std::to_string(bytes / sizeof(Customer)), status) &&
      bytes == expected * sizeof(Customer);
  if (words != nullptr) x.freePtr(reinterpret_cast<void*>(words[QELDB_JOB_LIST_RESULT]));
  x.freePtr(words);

  block = nullptr;
  status = x.getCount(user, kShop, kCustomer, &block, &thread, &request);
  words = static_cast<uintptr_t*>(block);
  status = AwaitJob(x, status, words, thread);
  const uintptr_t count = words != nullptr ? words[QELDB_JOB_COUNT] : 0;
  ok &= Step("count of customers on a worker: " + std::to_string(count), status) &&
        count == uintptr_t(expected);
  x.freePtr(words);
  return ok;
}

// A blob in the user's blob database (BLOBDB in slot 13, created in the
// database folder on first use): stored, read back, compared and deleted.
bool StoreAndReadBlob(const Exports& x, uint32_t user) {
  std::vector<uint8_t> blob(50000);  // large enough for chunks of several sizes
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 31 + i / 256);
  int32_t id = -1;
  bool ok = Step("store a blob of " + std::to_string(blob.size()) + " bytes",
                 x.newBlob(user, &id, static_cast<uint32_t>(blob.size()), blob.data()));
  void* data = nullptr;
  uint32_t length = 0;
  const uint32_t status = x.findBlob(user, id, &length, &data);
  const bool same = status == 0 && length == blob.size() && std::memcmp(data, blob.data(), length) == 0;
  x.freePtr(data);
  ok &= Step(std::string("read it back, ") + (same ? "equal" : "DIFFERENT"), status) && same;
  ok &= Step("delete it", x.delBlob(user, id));
  data = nullptr;
  ok &= Step("read it again", x.findBlob(user, id, &length, &data), SrvErrNotFound);
  x.freePtr(data);
  return ok;
}

// Runs SQL text on a worker and prints its result text: true when the run
// and the text's export succeeded. `shown` stands for the text in the step
// line where the text holds a password.
bool RunSql(const Exports& x, uint32_t user, const std::string& sql, const std::string& shown) {
  QelThread* thread = nullptr;
  uint32_t request = 0;
  void* block = nullptr;
  uint32_t status = x.sql(user, sql.c_str(), 71, &thread, &request, &block);
  status = AwaitJob(x, status, static_cast<const uintptr_t*>(block), thread);
  x.freePtr(block);
  bool ok = Step("run " + shown, status);
  char* text = nullptr;
  ok &= Step("its result text", x.sqlText(user, &text));
  std::printf("    %s\n", text != nullptr ? text : "");
  x.freePtr(text);
  return ok;
}

// A SELECT on a worker: the run's status, then its result text, and its rows
// printed under their field names. The result holds whole CUSTOMER records.
bool SelectAndPrint(const Exports& x, uint32_t user) {
  const std::string select = "SELECT * FROM SHOP.CUSTOMER WHERE ID BETWEEN 1 AND 12 ORDER BY NAME;";
  bool ok = RunSql(x, user, select, select);

  int32_t database = -1, table = -1;
  void* rows = nullptr;
  uint32_t size = 0;
  char* fields = nullptr;
  const uint32_t status = x.sqlResult(user, &database, &table, &rows, &size, &fields);
  const size_t count = size / sizeof(Customer);
  ok &= Step("its rows: " + std::to_string(count) + " of database " + std::to_string(database) + ", table " +
                 std::to_string(table),
             status);
  // The field names, tab-separated in the order of the record's fields.
  std::vector<std::string> names;
  for (const char* f = fields; f != nullptr && *f != '\0'; ++f) {
    if (names.empty() || *f == '\t') names.emplace_back();
    if (*f != '\t') names.back() += *f;
  }
  if (!names.empty() && names.back().empty()) names.pop_back();
  if (names.size() == 3) {
    std::printf("    %5s  %-10s  %s\n", names[0].c_str(), names[1].c_str(), names[2].c_str());
  }
  // Ids 2 to 12: the 1st was deleted in the transaction, the 11th moved.
  bool sorted = true;
  std::string previous;
  for (size_t i = 0; i < count; ++i) {
    Customer c;
    std::memcpy(&c, static_cast<const char*>(rows) + i * sizeof c, sizeof c);
    std::printf("    %5d  %-10s  %s\n", c.id, c.city, c.name);
    sorted &= previous <= c.name;
    previous = c.name;
  }
  x.freePtr(rows);
  x.freePtr(fields);
  return ok && database == kShop && table == kCustomer && count == 11 && size % sizeof(Customer) == 0 &&
         sorted;
}

constexpr const char* kClientPassword = "anna_main_job";
// The first password of a new database's administrator (qelsrv.xml).
constexpr const char* kAdminPassword = "Shop_admin1";

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return in.good() || in.eof();
}

// What a client of the service needs of the new database: the tablespace
// SHOP with its dictionary, and the user ANNA. Done by the administrator
// that creation made, SUPERVISOR with the initial password.
bool PrepareDatabase(const Exports& x, const std::string& dictionary) {
  std::vector<uint8_t> image;
  if (!ReadFile(dictionary, image) || image.empty()) {
    std::printf("  cannot read the dictionary %s\n", dictionary.c_str());
    return false;
  }
  uint32_t admin = 0;
  if (!Step("reserve a slot for the administrator", x.create(&admin))) return false;
  const QeldbLogonRecord logon =
      LogonFor("SUPERVISOR", "SHOP", kAdminPassword, static_cast<uint32_t>(getppid()));
  bool ok = Step("log SUPERVISOR on to SHOP as a client of the service", x.logOn(admin, &logon)) &&
            Step("add the tablespace SHOP with its dictionary of " + std::to_string(image.size()) + " bytes",
                 x.restructure(admin, "SHOP", image.data(), static_cast<uint32_t>(image.size())));
  const std::string create = "CREATE USER ANNA IDENTIFIED BY ";
  ok = ok && RunSql(x, admin, create + kClientPassword + ";", create + "...;");
  ok &= Step("log SUPERVISOR off", x.logOff(admin));
  return ok;
}

void ListServed(const Exports& x, bool& ok) {
  char* names = nullptr;
  uint32_t size = 0, count = 0;
  // A handle outside the slots asks for no right.
  const uint32_t listed = x.serviceNames(10014, &names, &size, &count);
  ok &= Step("served databases: " + std::to_string(count), listed);
  for (uint32_t at = 0; names != nullptr && at < size;
       at += static_cast<uint32_t>(std::strlen(names + at)) + 1) {
    std::printf("    %s\n", names + at);
  }
  x.freePtr(names);
}

bool RunClient(const Exports& x, const std::string& dictionary) {
  bool ok = Step("create the database SHOP", x.createDatabase(0, "SHOP", "", ""));
  if (!ok) return false;
  ListServed(x, ok);
  if (!PrepareDatabase(x, dictionary)) return false;
  uint32_t user = 0;
  if (!Step("reserve a user slot", x.create(&user))) return false;
  const QeldbLogonRecord logon = LogonFor("ANNA", "SHOP", kClientPassword, static_cast<uint32_t>(getppid()));
  if (Step("log ANNA on to SHOP as a client of the service (user slot " + std::to_string(user) + ")",
           x.logOn(user, &logon))) {
    // The tablespace has its dictionary alone, without a .dbo of options.
    if (Step("open SHOP into database slot " + std::to_string(kShop),
             x.openDbWithFlag(user, kShop, "SHOP", 0))) {
      ok &= WorkOnRecords(x, user);
      ok &= ok && RunListJobs(x, user);
      ok &= ok && StoreAndReadBlob(x, user);
      ok &= ok && SelectAndPrint(x, user);
      ok &= Step("close SHOP", x.closeDb(user, kShop));
    } else {
      ok = false;
    }
  } else {
    ok = false;
  }
  ok &= Step("log off", x.logOff(user));
  return ok;
}

// The server's settings: no database yet; new ones go below the home
// folder, their administrator's first password is initadminpsw.
bool WriteParams(const std::string& home) {
  std::ofstream out(home + "qelsrv.xml", std::ios::trunc);
  out << "<serverparams>\n"
         "  <qelsrv synctimeout=\"5000\" debuglog=\"0\" scramblekey=\"00000000\" dbhome=\""
      << home << "\" archivehome=\"" << home << "archives/\" initadminpsw=\"" << kAdminPassword
      << "\"/>\n"
         "  <databases>\n  </databases>\n</serverparams>\n";
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qeldb_host LIBRARY WORK-FOLDER DICTIONARY\n");
    return 2;
  }
  const char* path = argv[1];
  std::string home = argv[2];
  if (home.empty()) {
    std::fprintf(stderr, "the work folder is empty\n");
    return 2;
  }
  if (home.back() != '/') home += '/';
  const std::string dbFolder = home + "SHOP/";
  if (!WriteParams(home)) {
    std::fprintf(stderr, "cannot write %sqelsrv.xml\n", home.c_str());
    return 1;
  }
  std::printf("work folder %s: the database SHOP is made in %s\n", home.c_str(), dbFolder.c_str());
  std::printf("server log: %sqedbsrv.rdm; SHOP's own lines go to %sqedbsrv.rdm\n", home.c_str(),
              dbFolder.c_str());
  // The server takes its home folder from here when the library loads.
  setenv("QELDB_HOME", home.c_str(), 1);

  library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  std::printf("loaded %s\n", path);
  bool ok = false;
  {
    const Exports exports;
    ok = !missing && RunClient(exports, argv[3]);
  }
  if (dlclose(library) != 0) {
    std::fprintf(stderr, "cannot unload: %s\n", dlerror());
    return 1;
  }
  std::printf("unloaded; main job %s\n", ok ? "done" : "FAILED");
  return ok ? 0 : 1;
}
