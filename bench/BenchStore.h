// BenchStore: one connection to one store under test (qeldb, SQLite, LMDB),
// with the operations the workloads time. Every store keeps the same table of
// BenchRecord: a unique key on ID and a key with duplicates on NAME.
//
// A store object is used by one thread; threads that work at once each make
// their own (MakeStore, then Open on the same folder). Failures throw
// BenchError; an operation a store does not offer throws BenchUnsupported.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

class BenchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store (or the library build it was given) lacks what the workload needs.
class BenchUnsupported : public BenchError {
 public:
  using BenchError::BenchError;
};

class BenchStore {
 public:
  virtual ~BenchStore() = default;

  // Makes a new, empty database in `folder` (an empty folder) and opens it.
  virtual void Create(const std::string& folder) = 0;
  // Opens the database that Create made in `folder`.
  virtual void Open(const std::string& folder) = 0;

  // Inserts the records of `ids` in one transaction, committed durably.
  virtual void BulkInsert(const std::vector<int32_t>& ids) = 0;
  // Inserts the record of `id` in a transaction of its own, committed
  // durably before it returns.
  virtual void DurableInsert(int32_t id) = 0;
  // Reads the record with this unique key; throws when it is missing.
  // Returns its AMOUNT.
  virtual int32_t Lookup(int32_t id) = 0;
  // The records with low <= ID <= high, in key order; returns how many.
  virtual uint32_t RangeList(int32_t low, int32_t high) = 0;
  // The number of records of the table.
  virtual uint64_t Count() = 0;
  // Reads every record in the store's natural order; returns how many.
  virtual uint64_t Scan() = 0;
  // Sets AMOUNT of the record with this unique key, durably.
  virtual void Modify(int32_t id, int32_t amount) = 0;
  // One explicit transaction that adds 1 to AMOUNT of the records a and b
  // under a write lock, committed durably; false when a lock wait timed out
  // (nothing changed: the caller tries again).
  virtual bool IncrementBoth(int32_t a, int32_t b) {
    (void)a;
    (void)b;
    throw BenchUnsupported("no explicit transactions of several clients in this store's runner");
  }

  // Runs a text of SQL statements, parsed on every call, on the table as
  // ITEM (ID, NAME, CITY, AMOUNT, AGE). A text that ends in "COMMIT;" runs
  // as one transaction, committed durably. Returns the rows the last
  // statement gave (a SELECT) or 0.
  virtual uint64_t Sql(const std::string& text) {
    (void)text;
    throw BenchUnsupported("no SQL");
  }
  // Archives the database into a new archive; returns the bytes of the
  // database's files it read.
  virtual uint64_t Archive() { throw BenchUnsupported("no archive"); }
  // Removes every archive made so far.
  virtual void DropArchives() {}
  // Puts the files of the last Archive back; returns the bytes written.
  virtual uint64_t Restore() { throw BenchUnsupported("no restore"); }
  // Rebuilds every key of the database.
  virtual void Reindex() { throw BenchUnsupported("no key rebuild"); }
};

// "qeldb", "sqlite" or "lmdb"; null for another name.
std::unique_ptr<BenchStore> MakeStore(const std::string& name);

}  // namespace bench
