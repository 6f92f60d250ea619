// QeldbStore: one client connection of libqeldb.so, driven through the
// exports as a host drives it: a user slot (SrvCreateDbHandler), a log-on
// with the 251-byte record (SrvInitUserEx), the tablespace in database slot 0
// (SrvOpenDbExA), then the record, transaction and threaded list exports.
//
// The store's folder is the server's home folder: it holds qelsrv.xml, which
// serves the database BENCH of its subfolder BENCH/ (dictionary and .dbo).
// Clients log on from the host's own process, so they are internal clients.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "BenchStore.h"

struct QelThread;

namespace bench {

class QeldbLibrary;

class QeldbStore : public BenchStore {
 public:
  QeldbStore() = default;
  ~QeldbStore() override;

  void Create(const std::string& folder) override;
  void Open(const std::string& folder) override;
  void BulkInsert(const std::vector<int32_t>& ids) override;
  void DurableInsert(int32_t id) override;
  int32_t Lookup(int32_t id) override;
  uint32_t RangeList(int32_t low, int32_t high) override;
  uint64_t Count() override;
  uint64_t Scan() override;
  void Modify(int32_t id, int32_t amount) override;
  bool IncrementBoth(int32_t a, int32_t b) override;
  uint64_t Sql(const std::string& text) override;
  uint64_t Archive() override;
  void DropArchives() override;
  uint64_t Restore() override;
  void Reindex() override;

 private:
  // The words of a threaded export's job block once its worker has ended
  // (the block itself is freed; a result block it names is the caller's).
  // `started` is the export's own status: nonzero throws.
  std::array<uintptr_t, 9> FinishJob(const char* what, uint32_t started, QelThread* thread, void* block,
                                     size_t words);
  void Insert(int32_t id);
  // Lookups and modifies find the record by the ID key, defined at Open.
  void RequireKey() const;
  [[noreturn]] void Fail(const char* what, uint32_t status) const;

  // Lists the database in SYSDB's TABLESPACE, for the SQL runner.
  void AddTablespace();

  QeldbLibrary* lib_ = nullptr;
  std::string home_;
  std::string archive_;    // id of the last archive
  uint64_t archived_ = 0;  // bytes of its database folder
  uint32_t user_ = 0;
  bool loggedOn_ = false;
  bool opened_ = false;
  bool created_ = false;
  bool keyDefined_ = false;
};

}  // namespace bench
