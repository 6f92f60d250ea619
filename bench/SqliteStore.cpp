/*
 * Runs the benchmark's operations on one SQLite connection and checks that each gave what it
 * should. Create or Open must come first, since they set the connection and the folder that
 * everything else uses. The key, range, count, scan and modify calls each prepare their statement
 * on first use, keep it for the object's life and reset it after every run, so later calls pay
 * only for binding and stepping. Sql instead parses its text on every call, and the archive calls
 * work on the database files through the shell. SQLite errors become BenchError.
 */
#include "SqliteStore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "BenchRecord.h"

namespace bench {
namespace {

constexpr const char* kFileName = "bench.sqlite";
// Must not begin with kFileName: Archive picks its input by that prefix, and this file is written
// into the same folder.
constexpr const char* kArchive = "archive.tar.gz";
constexpr const char* kRestored = "restored/";

// Runs a shell command line (its paths are the benchmark's own scratch
// folders, quoted); throws when it fails.
void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw BenchError("the shell failed: " + command);
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Reads the columns id, name, city, amount, age of the current row.
BenchRecord ReadRow(sqlite3_stmt* s) {
  // Zeroed first, so a NULL column reads as an empty string and strncpy with size - 1 always
  // leaves a terminating zero.
  BenchRecord r{};
  r.id = sqlite3_column_int(s, 0);
  auto text = [&](int column, char* out, size_t size) {
    const unsigned char* value = sqlite3_column_text(s, column);
    if (value != nullptr) std::strncpy(out, reinterpret_cast<const char*>(value), size - 1);
  };
  text(1, r.name, sizeof r.name);
  text(2, r.city, sizeof r.city);
  r.amount = sqlite3_column_int(s, 3);
  r.age = static_cast<int16_t>(sqlite3_column_int(s, 4));
  return r;
}

}  // namespace

SqliteStore::~SqliteStore() {
  // Statements go before the connection, because sqlite3_close refuses to close while one is still
  // open. Those never prepared are null, which sqlite3_finalize ignores.
  for (sqlite3_stmt* s : {insert_, lookup_, range_, count_, scan_, modify_}) sqlite3_finalize(s);
  sqlite3_close(db_);
}

void SqliteStore::Fail(const char* what, int status) {
  throw BenchError(std::string("sqlite ") + what + ": " + sqlite3_errstr(status) + " (" +
                   (db_ != nullptr ? sqlite3_errmsg(db_) : "") + ")");
}

void SqliteStore::Exec(const char* sql) {
  int status = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (status != SQLITE_OK) Fail(sql, status);
}

sqlite3_stmt* SqliteStore::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  int status = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
  if (status != SQLITE_OK) Fail(sql, status);
  return statement;
}

void SqliteStore::StepToDone(sqlite3_stmt* statement) {
  int status = sqlite3_step(statement);
  // Reset before the status is checked, so the statement can be bound again even after a throw.
  sqlite3_reset(statement);
  if (status != SQLITE_DONE) Fail("step", status);
}

// Copies all five columns of each row, so that the cost of fetching them is part of the timing. A
// row counts when its id is not 0.
uint64_t SqliteStore::ReadRows(sqlite3_stmt* statement, const char* what) {
  uint64_t rows = 0;
  int status;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) rows += ReadRow(statement).id != 0;
  sqlite3_reset(statement);
  if (status != SQLITE_DONE) Fail(what, status);
  return rows;
}

void SqliteStore::Create(const std::string& folder) {
  Open(folder);
  // id is not the PRIMARY KEY and so no alias of the rowid: a lookup goes through item_id first,
  // then to the table row.
  Exec("CREATE TABLE item(id INTEGER NOT NULL, name TEXT, city TEXT, amount INTEGER, age INTEGER)");
  Exec("CREATE UNIQUE INDEX item_id ON item(id)");
  Exec("CREATE INDEX item_name ON item(name)");
}

void SqliteStore::Open(const std::string& folder) {
  folder_ = folder;
  // Each connection is used by one thread only.
  int status = sqlite3_open_v2((folder + kFileName).c_str(), &db_,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (status != SQLITE_OK) Fail("open", status);
  sqlite3_busy_timeout(db_, 10000);
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=FULL");
  // The page cache of qeldb's shared file cache: its limit in bytes
  // (QEL_STORAGE_CACHE_LIMIT, else the library's default of 64 MiB).
  const char* limit = std::getenv("QEL_STORAGE_CACHE_LIMIT");
  // A negative cache_size is in KiB: the default of 64 MiB gives 67108864 / 1024 = 65536, so
  // -65536. The floor of 1 keeps a limit below 1024 bytes from becoming 0.
  const unsigned long long bytes = limit && *limit ? std::strtoull(limit, nullptr, 10) : 64ull << 20;
  Exec(("PRAGMA cache_size=-" + std::to_string(std::max(bytes / 1024, 1ull))).c_str());
}

void SqliteStore::Insert(int32_t id) {
  if (insert_ == nullptr)
    insert_ = Prepare("INSERT INTO item(id, name, city, amount, age) VALUES(?, ?, ?, ?, ?)");
  BenchRecord r = MakeRecord(id);
  sqlite3_bind_int(insert_, 1, r.id);
  // SQLITE_STATIC makes SQLite keep the pointer without copying; r outlives the step below, and
  // the next call binds anew before it steps.
  sqlite3_bind_text(insert_, 2, r.name, -1, SQLITE_STATIC);
  sqlite3_bind_text(insert_, 3, r.city, -1, SQLITE_STATIC);
  sqlite3_bind_int(insert_, 4, r.amount);
  sqlite3_bind_int(insert_, 5, r.age);
  StepToDone(insert_);
}

void SqliteStore::BulkInsert(const std::vector<int32_t>& ids) {
  // Without the explicit transaction each row would commit, and sync, on its own.
  Exec("BEGIN");
  for (int32_t id : ids) Insert(id);
  Exec("COMMIT");
}

void SqliteStore::DurableInsert(int32_t id) {
  Exec("BEGIN");
  Insert(id);
  Exec("COMMIT");
}

int32_t SqliteStore::Lookup(int32_t id) {
  if (lookup_ == nullptr) lookup_ = Prepare("SELECT id, name, city, amount, age FROM item WHERE id = ?");
  sqlite3_bind_int(lookup_, 1, id);
  int status = sqlite3_step(lookup_);
  if (status != SQLITE_ROW) {
    sqlite3_reset(lookup_);
    throw BenchError("sqlite lookup: no record " + std::to_string(id));
  }
  BenchRecord r = ReadRow(lookup_);
  // id is unique, so one step is enough; the reset ends the read, which would otherwise stay open
  // on this connection. The row is already copied.
  sqlite3_reset(lookup_);
  return r.amount;
}

uint32_t SqliteStore::RangeList(int32_t low, int32_t high) {
  if (range_ == nullptr) {
    range_ = Prepare("SELECT id, name, city, amount, age FROM item WHERE id BETWEEN ? AND ? ORDER BY id");
  }
  sqlite3_bind_int(range_, 1, low);
  sqlite3_bind_int(range_, 2, high);
  // BETWEEN includes both ends: 5 to 104 gives 100 rows.
  return static_cast<uint32_t>(ReadRows(range_, "range"));
}

uint64_t SqliteStore::Count() {
  if (count_ == nullptr) count_ = Prepare("SELECT count(*) FROM item");
  int status = sqlite3_step(count_);
  // An aggregate without GROUP BY yields one row even for an empty table, so any other status is
  // an error.
  if (status != SQLITE_ROW) {
    sqlite3_reset(count_);
    Fail("count", status);
  }
  uint64_t count = static_cast<uint64_t>(sqlite3_column_int64(count_, 0));
  sqlite3_reset(count_);
  return count;
}

uint64_t SqliteStore::Scan() {
  if (scan_ == nullptr) scan_ = Prepare("SELECT id, name, city, amount, age FROM item");
  return ReadRows(scan_, "scan");
}

void SqliteStore::Modify(int32_t id, int32_t amount) {
  if (modify_ == nullptr) modify_ = Prepare("UPDATE item SET amount = ? WHERE id = ?");
  sqlite3_bind_int(modify_, 1, amount);
  sqlite3_bind_int(modify_, 2, id);
  // Outside BEGIN, so each call commits as a transaction of its own.
  StepToDone(modify_);
  // An UPDATE that matches no row still ends with SQLITE_DONE; only the change count tells that
  // the id is absent.
  if (sqlite3_changes(db_) != 1) throw BenchError("sqlite modify: no record " + std::to_string(id));
}

}  // namespace bench

namespace bench {

uint64_t SqliteStore::Sql(const std::string& text) {
  // The size test keeps the subtraction from wrapping on short texts. "DELETE FROM ITEM;COMMIT;"
  // runs as "BEGIN;DELETE FROM ITEM;COMMIT;", while a SELECT runs as it is.
  const bool transaction = text.size() >= 7 && text.compare(text.size() - 7, 7, "COMMIT;") == 0;
  uint64_t rows = 0;
  auto countRow = [](void* count, int, char**, char**) {
    // Called once per result row, so texts that only write return 0. A nonzero return would abort
    // the exec.
    ++*static_cast<uint64_t*>(count);
    return 0;
  };
  char* message = nullptr;
  int status =
      sqlite3_exec(db_, transaction ? ("BEGIN;" + text).c_str() : text.c_str(), countRow, &rows, &message);
  if (status != SQLITE_OK) {
    std::string why = message != nullptr ? message : "";
    sqlite3_free(message);
    throw BenchError("sqlite sql: " + why);
  }
  return rows;
}

uint64_t SqliteStore::Archive() {
  // The records in the database file itself, as a copy of the folder would
  // want them.
  Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  archived_ = 0;
  std::string files;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    // rfind from position 0 matches only a prefix: bench.sqlite and its -wal and -shm companions
    // pass, the archive and the restored folder do not.
    if (!entry.is_regular_file() || name.rfind(kFileName, 0) != 0) continue;
    archived_ += entry.file_size();
    files += " " + Quoted(name);
  }
  Shell("tar -cf - -C " + Quoted(folder_) + files + " | gzip -1 > " + Quoted(folder_ + kArchive));
  // The size before compression, which Restore returns as well, so both rates rest on the same
  // bytes.
  return archived_;
}

void SqliteStore::DropArchives() {
  std::error_code ignored;
  std::filesystem::remove(folder_ + kArchive, ignored);
  std::filesystem::remove_all(folder_ + kRestored, ignored);
}

uint64_t SqliteStore::Restore() {
  std::error_code ignored;
  // Each restore unpacks into an empty folder, made beforehand because tar -C needs it to exist.
  // An Archive call on this object must come first, as it sets archived_.
  std::filesystem::remove_all(folder_ + kRestored, ignored);
  std::filesystem::create_directories(folder_ + kRestored);
  Shell("gzip -dc " + Quoted(folder_ + kArchive) + " | tar -xf - -C " + Quoted(folder_ + kRestored));
  return archived_;
}

// Rebuilds both indexes of the table, item_id and item_name.
void SqliteStore::Reindex() { Exec("REINDEX item"); }

}  // namespace bench
