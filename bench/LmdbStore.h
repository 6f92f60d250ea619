// LmdbStore: the benchmark table in LMDB, the nearest thing to the limit of a
// memory-mapped B+tree on this machine. Database "item" maps the ID (a native
// u32, MDB_INTEGERKEY) to the whole record; "name" maps each NAME to the IDs
// that carry it (MDB_DUPSORT), so an insert keeps both keys as the other
// stores do. Commits are synced (no MDB_NOSYNC). Every read runs in a read
// transaction of its own, as a statement of the other stores does.
//
// Durable inserts, counts and modifies are not among LMDB's workloads: they
// throw BenchUnsupported.
#pragma once

#include <lmdb.h>

#include <string>

#include "BenchStore.h"

namespace bench {

class LmdbStore : public BenchStore {
 public:
  LmdbStore() = default;
  ~LmdbStore() override;

  void Create(const std::string& folder) override;
  void Open(const std::string& folder) override;
  void BulkInsert(const std::vector<int32_t>& ids) override;
  void DurableInsert(int32_t id) override;
  int32_t Lookup(int32_t id) override;
  uint32_t RangeList(int32_t low, int32_t high) override;
  uint64_t Count() override;
  uint64_t Scan() override;
  void Modify(int32_t id, int32_t amount) override;

 private:
  void OpenEnvironment(const std::string& folder, unsigned dbFlags);

  MDB_env* env_ = nullptr;
  MDB_dbi items_ = 0;
  MDB_dbi names_ = 0;
  MDB_txn* reader_ = nullptr;  // kept between reads, reset when idle
};

}  // namespace bench
