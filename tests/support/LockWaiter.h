// Waits on the event itself where a test needs a task to be waiting for a
// lock before it goes on: the storage's shared lock table counts its waiters,
// whichever process or thread they are in.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "storage/LockTable.h"
#include "storage/RdmStatus.h"

namespace qeltest {

// True once a task waits for a lock of the database `name` whose data lie in
// dataDir; false when none has waited within a minute.
inline bool WaitForALockWaiter(const std::string& dataDir, const std::string& name) {
  std::unique_ptr<qel::storage::LockTable> table;
  if (qel::storage::LockTable::Open(dataDir, name, false, &table) != qel::storage::kRdmOk) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (table->TEST_Waiters() == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qeltest
