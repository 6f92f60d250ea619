/*
 * Picks the concrete store class by exact, case-sensitive name, so that callers need only the
 * BenchStore interface.
 */
#include "BenchStore.h"

#include "LmdbStore.h"
#include "QeldbStore.h"
#include "SqliteStore.h"

namespace bench {

std::unique_ptr<BenchStore> MakeStore(const std::string& name) {
  if (name == "qeldb") return std::make_unique<QeldbStore>();
  if (name == "sqlite") return std::make_unique<SqliteStore>();
  if (name == "lmdb") return std::make_unique<LmdbStore>();
  return nullptr;
}

}  // namespace bench
