// Settings and counters of one task that its open databases read. Owned by
// the Task; used by the task's thread only.
#pragma once

#include <cstdint>
#include <string>

#include "storage/PageSpill.h"

namespace qel::storage {

struct TaskStatistics {
  uint32_t page_reads = 0;
  uint32_t record_reads = 0;
  uint32_t record_writes = 0;
  uint32_t key_searches = 0;
  uint32_t lock_requests = 0;
  uint32_t lock_timeouts = 0;
  uint32_t commits = 0;
  uint32_t aborts = 0;
  uint32_t checkpoints = 0;
  uint32_t recoveries = 0;
};

struct TaskContext {
  std::string dict_path;  // each ends with '/' (or is empty)
  std::string data_path;
  std::string log_path;
  std::string user_id;
  uint32_t lock_timeout_ms = 10000;
  bool in_transaction = false;
  bool repaired = false;  // a lock call repaired a file: settle the journals
  TaskStatistics stats;
  PageSpill spill;  // the budget of the transaction's changed pages

  // The folder of the task's journals: the log path, else the data path.
  std::string JournalDir() const { return log_path.empty() ? data_path : log_path; }
};

}  // namespace qel::storage
