// The lock file of a database, <data folder><NAME>.lck. It holds no data:
// only open-file-description locks on its bytes, which vanish with the
// process that held them, so no lock state outlives a crash. The file locks
// of shared opens live in the lock table (LockTable.h).
//
// | byte          | lock                                                     |
// |---------------|----------------------------------------------------------|
// | 0             | open mode: shared by "s" opens, exclusive by an "x" open |
// | 1 .. 2^40−1   | unused (once the file locks; no build uses them now)     |
// | kGateByte     | held exclusively for a moment by every opener, and while |
// |               | the first opener recovers and forgets the lock table, so |
// |               | opens see a settled state; by the last closer while it   |
// |               | removes the table                                        |
// Stored positions: never renumber them.
//
// A LockFile belongs to one task's open database and one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/StorageEnv.h"

namespace qel::storage {

class LockFile {
 public:
  static constexpr uint64_t kOpenByte = 0;
  static constexpr uint64_t kGateByte = 1ull << 40;

  static std::unique_ptr<LockFile> Open(const std::string& path);

  // type F_RDLCK, F_WRLCK or F_UNLCK on one byte; waits up to timeoutMs
  // (0: try once). kRdmOk or kRdmLockTimeout.
  int Lock(uint64_t byte, int type, uint32_t timeoutMs);

 private:
  std::unique_ptr<StorageFile> file_;
};

}  // namespace qel::storage
