// AdminTask: a storage task of the administration's own, for work that must
// have a database to itself (key rebuild, initialisation, truncation, the
// copy of an archive). It is set up in the fixed order (task, paths, user id
// "init", option bits, lock-manager communication and name) and opens its
// databases exclusively; the destructor closes them and the task in every
// case. One thread at a time, under the API mutex.
#pragma once

#include <cstdint>
#include <string>

#include "storage/RdmApi.h"

namespace qel {

class AdminTask {
 public:
  AdminTask() = default;
  ~AdminTask();
  AdminTask(const AdminTask&) = delete;
  AdminTask& operator=(const AdminTask&) = delete;

  // Opens the task on `folder` (ending in '/'; its journals in TRLOG/ below
  // it): 0, or 10007 when the task cannot be opened.
  uint32_t Open(const std::string& folder, const std::string& lockManager);
  // Opens dictionary `name` of the folder exclusively as the task's next
  // database (number Count() before the call): 0, or the storage status
  // (kRdmOpenRefused while any other task has it open).
  int32_t OpenExclusive(const std::string& name);
  int16_t Count() const { return count_; }
  RdmTask* Get() { return &task_; }
  // Closes every database, each cleanly (its commits in the files, its
  // journal emptied): 0, or the first failing close's storage status.
  int32_t CloseDatabases();

 private:
  RdmTask task_{};
  bool open_ = false;
  int16_t count_ = 0;
};

}  // namespace qel
