/*
 * Runs the benchmark workloads against libqeldb.so through one logged-on client. Create writes the
 * dictionary and qelsrv.xml before Open loads the library, then adds the TABLESPACE row. Open
 * takes a user slot, adds and logs on a user, opens BENCH and defines the ID key; the workloads
 * depend on the slot it leaves in user_. Record calls answer in the caller's buffer, while list,
 * count and SQL calls start a worker whose job block goes through FinishJob. A nonzero status
 * becomes a BenchError, apart from the not-found and lock results that some methods turn into
 * return values.
 */
#include "QeldbStore.h"

#include <tinyxml2.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>

#include "BenchRecord.h"
#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/DictionaryBuilder.h"
#include "QelCliStl/tables/RdmTable.h"
#include "QeldbLibrary.h"
#include "server/engine/LockRequest.h"
#include "tests/support/ServiceUserRows.h"

namespace bench {
namespace {

constexpr const char* kDatabase = "BENCH";
constexpr int32_t kSlot = 0;
// Field numbers are record index * 1000 + field index, and 1 also means
// "natural order" to SrvDefineKey; so the item record is not the first one.
constexpr int32_t kItem = 10001;
// ITEM is the second record of the dictionary (index 1) and ID its first field (index 0): 1 * 1000
// + 0 = 1000. Reordering WriteDictionary changes this number.
constexpr int32_t kIdField = 1000;
constexpr uint32_t kRecSize = sizeof(BenchRecord);
constexpr uint32_t kNotFound = 10002;
// A lock another client held past the wait: 10000 from a begin's lock
// request, 10054 from a wait for the API mutex.
constexpr uint32_t kLockFailed = 10000, kLockTimeout = 10054;
// Job block words (uintptr_t each) that the benchmark reads.
constexpr size_t kJobStatus = 4, kJobLength = 5, kJobAllResult = 7, kJobBetweenResult = 8;
// How many words FinishJob copies for a kind of job. A count must exceed the highest index read
// from that job: 9 words reach index 8, the between result. None may exceed the nine words of
// FinishJob's array.
constexpr size_t kCountWords = 6, kAllRecordsWords = 8, kBetweenWords = 9, kSqlWords = 5;
constexpr uint32_t kRunSql = 71;
constexpr uint32_t kWaitForever = 0xFFFFFFFF;

std::string DbFolder(const std::string& home) { return home + kDatabase + "/"; }
std::string ArchiveFolder(const std::string& home) { return home + "archives/"; }

// The bytes of the regular files below a folder.
uint64_t FolderBytes(const std::string& folder) {
  uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) bytes += entry.file_size();
  return bytes;
}

// SPARE takes record index 0 so that ITEM gets index 1, as kIdField expects. The ITEM fields must
// follow the layout of BenchRecord, because records cross the exports as its raw bytes.
void WriteDictionary(const std::string& dbFolder) {
  DictionaryBuilder b(kDatabase);
  b.Record("SPARE").Field("VALUE", "l");
  b.Record("ITEM")
      .Field("ID", "l", KeyUnique)
      .Field("NAME", "c24", KeyDuplicates)
      .Field("CITY", "c16")
      .Field("AMOUNT", "l")
      .Field("AGE", "s");
  if (b.WriteDbd(dbFolder) != 0 || b.WriteDbo(dbFolder) != 0)
    throw BenchError("qeldb: cannot write the dictionary");
}

void WriteParams(const std::string& home) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement("serverparams");
  doc.InsertEndChild(root);
  tinyxml2::XMLElement* server = doc.NewElement("qelsrv");
  // The two-process workload waits for the other process's calls.
  server->SetAttribute("synctimeout", 60000);
  server->SetAttribute("debuglog", 0);
  root->InsertEndChild(server);
  tinyxml2::XMLElement* databases = doc.NewElement("databases");
  root->InsertEndChild(databases);
  tinyxml2::XMLElement* bench = doc.NewElement("bench");
  bench->SetAttribute("regdbpath", DbFolder(home).c_str());
  bench->SetAttribute("reglmgrname", "BENCHLM");
  // Stamp 0: the engine makes the files of this hand-made database so.
  bench->SetAttribute("dbstart", "0");
  bench->SetAttribute("archivepath", (home + "archives/").c_str());
  databases->InsertEndChild(bench);
  if (doc.SaveFile((home + "qelsrv.xml").c_str()) != tinyxml2::XML_SUCCESS) {
    throw BenchError("qeldb: cannot write qelsrv.xml");
  }
}

// A user name of its own for every connection of every process: a folder
// takes one log-on per name.
std::string NextUserName() {
  // The counter is shared by the stores of this process, and the process number tells processes
  // apart. Process 1234567 starts with B34567_0 and goes on to B34567_1.
  static std::atomic<uint32_t> connections{0};
  return "B" + std::to_string(::getpid() % 100000) + "_" + std::to_string(connections++);
}

// The result block a finished job names; the library's, freed with SrvFreePtr.
class ResultBlock {
 public:
  ResultBlock(const QeldbLibrary& lib, uintptr_t address)
      : lib_(lib), block_(reinterpret_cast<void*>(address)) {}
  ~ResultBlock() { lib_.freePtr(block_); }
  ResultBlock(const ResultBlock&) = delete;
  ResultBlock& operator=(const ResultBlock&) = delete;
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(block_); }

 private:
  const QeldbLibrary& lib_;
  void* block_;
};

}  // namespace

// The restamp comes first because it uses the log-on, and the database is closed before the user
// is logged off. The flags let a store whose Open threw half way undo just the steps it reached.
QeldbStore::~QeldbStore() {
  // The engine made this hand-made database's files after its service had
  // started, with stamp 0; the next start would refuse every client. A host
  // restamps a database whose files it put in place, and so does the bench.
  if (created_ && loggedOn_ && lib_->restoreTimestamps != nullptr) {
    lib_->restoreTimestamps(user_, kDatabase, "bench", 0);
  }
  if (opened_) lib_->closeDb(user_, kSlot);
  if (loggedOn_) lib_->logoffUser(user_);
}

void QeldbStore::Fail(const char* what, uint32_t status) const {
  throw BenchError(std::string("qeldb ") + what + ": status " + std::to_string(status));
}

void QeldbStore::Create(const std::string& folder) {
  std::filesystem::create_directories(DbFolder(folder));
  WriteDictionary(DbFolder(folder));
  WriteParams(folder);
  Open(folder);
  // Set after Open has returned, so the destructor does not restamp a database that could not be
  // opened.
  created_ = true;
  AddTablespace();
}

void QeldbStore::AddTablespace() {
  DbDesc desc;
  const std::string dictionary = DbFolder(home_) + "SYSDB.dbd";
  if (desc.LoadDescriptionFile(dictionary.c_str(), "SYSDB", qeltest::kSystemDb) != 0)
    throw BenchError("qeldb: cannot read " + dictionary);
  RdmTable row(&desc, "TABLESPACE");
  row.ClearRecord();
  row.FieldByName("NAME").SetString(kDatabase);
  row.FieldByName("DBID").SetLong(kSlot);
  std::vector<uint8_t> record = desc.RecordBuffer("TABLESPACE");
  uint32_t status = lib_->openDbExA(user_, qeltest::kSystemDb, "SYSDB", 0);
  if (status != 0) Fail("SrvOpenDbExA of SYSDB", status);
  void* p = record.data();
  status = lib_->newRec(user_, qeltest::kSystemDb, desc.RecordTypeByName("TABLESPACE"),
                        static_cast<uint32_t>(record.size()), &p);
  // Closed before the insert's status is examined, so a failed insert does not leave SYSDB open.
  lib_->closeDb(user_, qeltest::kSystemDb);
  if (status != 0) Fail("SrvNewRec of a TABLESPACE row", status);
}

void QeldbStore::Open(const std::string& folder) {
  home_ = folder;
  lib_ = &QeldbLibrary::Load(folder);
  if (uint32_t status = lib_->Require(lib_->createDbHandler, "SrvCreateDbHandler")(&user_)) {
    Fail("SrvCreateDbHandler", status);
  }
  // A client of the database's service, as a host's clients are:
  // transactions need one.
  const std::string name = NextUserName();
  const qeltest::ServiceUserExports exports{
      lib_->createDbHandler, lib_->Require(lib_->initUserEx, "SrvInitUserEx"),
      lib_->Require(lib_->openDbExA, "SrvOpenDbExA"), lib_->Require(lib_->newRec, "SrvNewRec"),
      lib_->Require(lib_->logoffUser, "SrvLogoffUser")};
  const auto id = static_cast<int32_t>(std::hash<std::string>{}(name)&0x3fffffff);
  if (uint32_t status =
          qeltest::AddServiceUser(exports, DbFolder(folder), kDatabase, name, "secret", id, true)) {
    Fail("adding the user", status);
  }
  std::vector<uint8_t> logon = qeltest::ServiceLogonRecord(kDatabase, name, "secret", 10);
  uint32_t status = lib_->Require(lib_->initUserEx, "SrvInitUserEx")(user_, logon.data());
  // A refused log-on may leave the slot reserved; the log-off frees it.
  loggedOn_ = true;
  if (status != 0) Fail("SrvInitUserEx", status);
  if ((status = lib_->Require(lib_->openDbExA, "SrvOpenDbExA")(user_, kSlot, kDatabase, 1)) != 0) {
    Fail("SrvOpenDbExA", status);
  }
  opened_ = true;
  // Without these two exports the record workloads report themselves
  // unsupported; the list and count workloads need neither.
  uint32_t size = 0;
  if (lib_->getRecSize != nullptr) {
    if ((status = lib_->getRecSize(user_, kSlot, kItem, &size)) != 0) Fail("SrvGetRecSize", status);
    // Results are stepped through by kRecSize and record calls pass buffers of that size, so a
    // dictionary that disagrees with BenchRecord has to stop here.
    if (size != kRecSize) throw BenchError("qeldb: the item record has " + std::to_string(size) + " bytes");
  }
  if (lib_->defineKey != nullptr) {
    if ((status = lib_->defineKey(user_, kSlot, kItem, kIdField)) != 0) Fail("SrvDefineKey", status);
    keyDefined_ = true;
  }
}

// Once Open has succeeded, an undefined key means the export is null, as a failing call would have
// thrown there. Require then throws BenchUnsupported.
void QeldbStore::RequireKey() const {
  if (!keyDefined_) lib_->Require(lib_->defineKey, "SrvDefineKey");
}

void QeldbStore::Insert(int32_t id) {
  BenchRecord r = MakeRecord(id);
  void* record = &r;
  if (uint32_t status = lib_->Require(lib_->newRec, "SrvNewRec")(user_, kSlot, kItem, kRecSize, &record)) {
    Fail("SrvNewRec", status);
  }
}

// One transaction with a write lock on ITEM spans the whole batch. Both exports are fetched first,
// so a library without the end call is reported before a transaction starts.
void QeldbStore::BulkInsert(const std::vector<int32_t>& ids) {
  auto* begin = lib_->Require(lib_->beginTransaction, "SrvBeginTransaction");
  auto* end = lib_->Require(lib_->endTransaction, "SrvEndTransaction");
  qel::LockRequest write{static_cast<uint32_t>(kSlot), static_cast<uint32_t>(kItem), 'w'};
  uint32_t status = begin(user_, "bulk", sizeof write, &write);
  if (status != 0) Fail("SrvBeginTransaction", status);
  for (int32_t id : ids) Insert(id);
  if ((status = end(user_, 1)) != 0) Fail("SrvEndTransaction", status);
}

void QeldbStore::DurableInsert(int32_t id) { Insert(id); }

// The id in r is the search key, and the found record is expected in the same buffer.
int32_t QeldbStore::Lookup(int32_t id) {
  RequireKey();
  BenchRecord r{};
  r.id = id;
  void* record = &r;
  if (uint32_t status = lib_->Require(lib_->findRec, "SrvFindRec")(user_, kSlot, kItem, kRecSize, &record)) {
    Fail("SrvFindRec", status);
  }
  if (r.id != id) throw BenchError("qeldb SrvFindRec: found another record");
  return r.amount;
}

// Turns a started worker into a plain copy of its job block. The wait comes first because the
// words are final once the worker has ended, and the copy must precede the free. Words beyond the
// requested count stay zero. If the start failed, neither thread nor block is touched.
std::array<uintptr_t, 9> QeldbStore::FinishJob(const char* what, uint32_t started, QelThread* thread,
                                               void* block, size_t words) {
  if (started != 0) Fail(what, started);
  lib_->Require(lib_->waitThread, "QelWaitThread")(thread, kWaitForever);
  lib_->Require(lib_->closeThread, "QelCloseThread")(thread);
  std::array<uintptr_t, 9> copy{};
  std::memcpy(copy.data(), block, words * sizeof(uintptr_t));
  lib_->freePtr(block);
  return copy;
}

// The two records carry just the ID bounds, and both ends are included: low 5 and high 9 accept
// the ids 5 to 9. An empty range comes back as kNotFound and counts as 0.
uint32_t QeldbStore::RangeList(int32_t low, int32_t high) {
  BenchRecord from{}, to{};
  from.id = low;
  to.id = high;
  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t length = kRecSize, request = 0;
  uint32_t started = lib_->Require(lib_->findBetween, "SrvFindBetween")(
      user_, kSlot, kItem, &from, &to, &block, kIdField, &length, &thread, &request);
  auto job = FinishJob("SrvFindBetween", started, thread, block, kBetweenWords);
  if (job[kJobStatus] == kNotFound) return 0;
  if (job[kJobStatus] != 0) Fail("SrvFindBetween worker", static_cast<uint32_t>(job[kJobStatus]));
  // Wrapped after the status checks, since the block is used on success alone; from here on a
  // throw still frees it.
  ResultBlock result(*lib_, job[kJobBetweenResult]);
  uint32_t found = 0;
  // Steps over whole records, so a tail shorter than kRecSize is not read. With three records the
  // offsets are 0, kRecSize and 2 * kRecSize.
  for (size_t at = 0; at + kRecSize <= job[kJobLength]; at += kRecSize, ++found) {
    BenchRecord r;
    std::memcpy(&r, result.bytes() + at, kRecSize);
    if (r.id < low || r.id > high) throw BenchError("qeldb SrvFindBetween: a record outside the range");
  }
  return found;
}

uint64_t QeldbStore::Count() {
  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t request = 0;
  uint32_t started =
      lib_->Require(lib_->getCount, "SrvGetCount")(user_, kSlot, kItem, &block, &thread, &request);
  auto job = FinishJob("SrvGetCount", started, thread, block, kCountWords);
  if (job[kJobStatus] == kNotFound) return 0;
  if (job[kJobStatus] != 0) Fail("SrvGetCount worker", static_cast<uint32_t>(job[kJobStatus]));
  // For this job the length word holds the number of records, not a byte size as in RangeList and
  // Scan.
  return job[kJobLength];
}

// Fetches the table as one result block and reads the id of each record, so the returned data is
// really touched. A record with id 0 is not counted.
uint64_t QeldbStore::Scan() {
  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t length = kRecSize, request = 0;
  uint32_t started =
      lib_->Require(lib_->getAllRec, "SrvGetAllRec")(user_, kSlot, kItem, &length, &block, &thread, &request);
  auto job = FinishJob("SrvGetAllRec", started, thread, block, kAllRecordsWords);
  if (job[kJobStatus] == kNotFound) return 0;
  if (job[kJobStatus] != 0) Fail("SrvGetAllRec worker", static_cast<uint32_t>(job[kJobStatus]));
  ResultBlock result(*lib_, job[kJobAllResult]);
  uint64_t seen = 0;
  for (size_t at = 0; at + kRecSize <= job[kJobLength]; at += kRecSize) {
    BenchRecord r;
    std::memcpy(&r, result.bytes() + at, kRecSize);
    seen += r.id != 0;
  }
  return seen;
}

void QeldbStore::Modify(int32_t id, int32_t amount) {
  RequireKey();
  BenchRecord r = MakeRecord(id, amount);
  void* record = &r;
  if (uint32_t status = lib_->Require(lib_->modRec, "SrvModRec")(user_, kSlot, kItem, kRecSize, &record)) {
    Fail("SrvModRec", status);
  }
}

// Adds one to the amount of two records in a single transaction. The write lock is requested
// before the first read, so that another client cannot change a record between its read and its
// write. False means the lock was not obtained and no record was touched.
bool QeldbStore::IncrementBoth(int32_t a, int32_t b) {
  RequireKey();
  auto* begin = lib_->Require(lib_->beginTransaction, "SrvBeginTransaction");
  auto* end = lib_->Require(lib_->endTransaction, "SrvEndTransaction");
  auto* find = lib_->Require(lib_->findRec, "SrvFindRec");
  auto* modify = lib_->Require(lib_->modRec, "SrvModRec");
  qel::LockRequest write{static_cast<uint32_t>(kSlot), static_cast<uint32_t>(kItem), 'w'};
  uint32_t status = begin(user_, "inc", sizeof write, &write);
  if (status == kLockTimeout || status == kLockFailed) return false;
  if (status != 0) Fail("SrvBeginTransaction", status);
  for (int32_t id : {a, b}) {
    BenchRecord r{};
    r.id = id;
    void* record = &r;
    if ((status = find(user_, kSlot, kItem, kRecSize, &record)) != 0) Fail("SrvFindRec", status);
    ++r.amount;
    // The search was given the address of this pointer and may have changed it, so it is set again
    // for the modify call.
    record = &r;
    if ((status = modify(user_, kSlot, kItem, kRecSize, &record)) != 0) Fail("SrvModRec", status);
  }
  if ((status = end(user_, 1)) != 0) Fail("SrvEndTransaction", status);
  return true;
}

// Runs one statement and returns the row count of a SELECT, or 0 for other statements. The keyword
// is matched in capitals at the very start of the text.
uint64_t QeldbStore::Sql(const std::string& text) {
  QelThread* thread = nullptr;
  uint32_t request = 0;
  void* block = nullptr;
  uint32_t started = lib_->Require(lib_->sqlOperation, "SrvSqlOperation")(user_, text.c_str(), kRunSql,
                                                                          &thread, &request, &block);
  auto job = FinishJob("SrvSqlOperation", started, thread, block, kSqlWords);
  if (job[kJobStatus] != 0) Fail("SrvSqlOperation worker", static_cast<uint32_t>(job[kJobStatus]));
  if (text.rfind("SELECT", 0) != 0) return 0;
  int32_t database = 0, table = 0;
  void* records = nullptr;
  char* fields = nullptr;
  uint32_t size = 0;
  uint32_t status = lib_->Require(lib_->sqlGetResult, "SrvSqlGetResult")(user_, &database, &table, &records,
                                                                         &size, &fields);
  if (status == kNotFound) return 0;
  if (status != 0) Fail("SrvSqlGetResult", status);
  lib_->freePtr(records);
  lib_->freePtr(fields);
  // The row count comes from the byte size, which suits a query that returns complete item
  // records: 10 * kRecSize bytes are 10 rows.
  return size / kRecSize;
}

uint64_t QeldbStore::Archive() {
  const std::string into = ArchiveFolder(home_);
  std::filesystem::create_directories(into);
  archived_ = FolderBytes(DbFolder(home_));
  if (uint32_t status = lib_->Require(lib_->archiveDb, "SrvArchiveDb")(user_)) Fail("SrvArchiveDb", status);
  archive_.clear();
  // The greatest name in byte order is kept as the last archive, so of 0007 and 0012 it picks
  // 0012.
  for (const auto& entry : std::filesystem::directory_iterator(into))
    archive_ = std::max(archive_, entry.path().filename().string());
  if (archive_.empty()) throw BenchError("qeldb SrvArchiveDb: no archive folder");
  return archived_;
}

void QeldbStore::DropArchives() {
  std::error_code ignored;
  std::filesystem::remove_all(ArchiveFolder(home_), ignored);
}

// Archive must have succeeded on this object first, since it sets both the name passed here and
// the size returned.
uint64_t QeldbStore::Restore() {
  if (uint32_t status = lib_->Require(lib_->restoreArchive, "SrvRestoreArchive")(user_, archive_.c_str()))
    Fail("SrvRestoreArchive", status);
  return archived_;
}

void QeldbStore::Reindex() {
  if (uint32_t status = lib_->Require(lib_->reindex, "SrvReindex")(user_, kSlot)) Fail("SrvReindex", status);
}

}  // namespace bench
