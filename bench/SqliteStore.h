// SqliteStore: the benchmark table in SQLite through its C API, with
// prepared statements. The table is a rowid table with a unique index on id
// and an index on name (the shape of qeldb's data file with its key files).
// WAL journal with synchronous FULL, so that a commit is durable as qeldb's.
#pragma once

#include <sqlite3.h>

#include <string>

#include "BenchStore.h"

namespace bench {

class SqliteStore : public BenchStore {
 public:
  SqliteStore() = default;
  ~SqliteStore() override;

  void Create(const std::string& folder) override;
  void Open(const std::string& folder) override;
  void BulkInsert(const std::vector<int32_t>& ids) override;
  void DurableInsert(int32_t id) override;
  int32_t Lookup(int32_t id) override;
  uint32_t RangeList(int32_t low, int32_t high) override;
  uint64_t Count() override;
  uint64_t Scan() override;
  void Modify(int32_t id, int32_t amount) override;
  // sqlite3_exec of the text, inside BEGIN when it ends in COMMIT.
  uint64_t Sql(const std::string& text) override;
  // The shell's baseline of an archive: tar of the database's files piped
  // into gzip -1; a restore unpacks it (gzip -dc piped into tar) beside
  // the database.
  uint64_t Archive() override;
  void DropArchives() override;
  uint64_t Restore() override;
  void Reindex() override;

 private:
  void Exec(const char* sql);
  sqlite3_stmt* Prepare(const char* sql);
  void Insert(int32_t id);
  // Steps a statement to its end; throws unless it ends with SQLITE_DONE.
  void StepToDone(sqlite3_stmt* statement);
  // Reads every row of a query to its end; returns how many.
  uint64_t ReadRows(sqlite3_stmt* statement, const char* what);
  [[noreturn]] void Fail(const char* what, int status);

  std::string folder_;
  uint64_t archived_ = 0;  // bytes of the last archive's files
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* range_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* scan_ = nullptr;
  sqlite3_stmt* modify_ = nullptr;
};

}  // namespace bench
