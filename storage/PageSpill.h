// The memory budget of one task's changed pages, and the file its
// transaction's pages go to past that budget.
//
// Every TaskFile of the task keeps its changed pages in its overlay and
// reports them here. At a safe point (between two storage calls, where no
// caller holds a raw pointer into a changed page) Trim() moves the pages
// changed longest ago out to the spill file until the task is back under a
// part of its budget; a later read or change loads a page back. The spill
// file is scratch: it is removed as soon as it is open, never synced, and
// emptied when the task holds no changed page any more (commit or abort).
// Its contents never decide what is committed: a commit reads them back and
// journals them like pages held in memory.
//
// Owned by the task's context; used by the task's thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/StorageEnv.h"

namespace qel::storage {

class TaskFile;

class PageSpill {
 public:
  // The default budget: QEL_STORAGE_OVERLAY_LIMIT bytes, else 32 MiB.
  static uint64_t DefaultLimit();

  PageSpill() : limit_(DefaultLimit()) {}
  PageSpill(const PageSpill&) = delete;
  PageSpill& operator=(const PageSpill&) = delete;

  uint64_t limit() const { return limit_; }
  // How much of a commit's journal record may be in memory at once: a
  // quarter of the budget, from 4 KiB to 1 MiB.
  size_t chunk() const {
    return static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(limit_ / 4, 4096), 1u << 20));
  }
  void set_limit(uint64_t bytes) { limit_ = bytes; }
  // The folder the spill file is made in, when it is first needed.
  void set_dir(const std::string& dir) {
    if (dir_.empty()) dir_ = dir;
  }

  // Changed-page bytes held in memory, and the pages changed in all.
  uint64_t resident() const { return resident_; }
  bool over() const { return resident_ > limit_ && resident_ > retry_at_; }

  // Moves pages changed longest ago out to the spill file until the task
  // holds at most three quarters of its budget, or nothing more can go
  // (pages a caller still holds stay). Requires a safe point. A failed
  // write keeps the page in memory.
  void Trim();

  // For TaskFile.
  void Join(TaskFile* file);
  void Leave(TaskFile* file);
  void Changed(int64_t residentBytes, int64_t pages);
  uint64_t Tick() { return ++clock_; }
  // A place in the spill file for a page of size bytes; false on an I/O
  // error.
  bool Reserve(uint32_t size, uint64_t* at);
  bool Write(uint64_t at, const uint8_t* bytes, uint32_t size);
  bool Read(uint64_t at, uint8_t* bytes, uint32_t size);

 private:
  bool OpenFile();
  void Empty();

  uint64_t limit_;
  std::string dir_;
  std::vector<TaskFile*> files_;
  std::unique_ptr<StorageFile> file_;
  uint64_t end_ = 0;  // bytes of the spill file handed out
  uint64_t resident_ = 0;
  uint64_t pages_ = 0;
  uint64_t clock_ = 0;
  // After a trim that could not get under the budget (callers held the
  // pages), the next one waits until this much is held.
  uint64_t retry_at_ = 0;
};

}  // namespace qel::storage
