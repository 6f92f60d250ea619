// A task's view of one data or key file: the committed pages of the shared
// cache seen through the task's private overlay of changed pages. Changes stay
// in the overlay until the transaction commits (Transaction.h publishes them)
// or aborts (Discard). Used by one thread at a time, like its task.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/SharedFile.h"

namespace qel::storage {

// Page access for the file structures (DataFile, BTree).
class PageAccess {
 public:
  virtual ~PageAccess() = default;
  // The page as this task sees it. False on an I/O error.
  virtual bool Get(uint32_t pgno, PageRef* out) = 0;
  // A private copy of the page to change; null on an I/O error.
  virtual uint8_t* GetMutable(uint32_t pgno) = 0;
  virtual uint32_t page_size() const = 0;
  // Changes whenever a page this task sees may have changed.
  virtual uint64_t generation() const = 0;
};

class TaskFile final : public PageAccess {
 public:
  TaskFile(std::shared_ptr<SharedFile> shared, char kind) : shared_(std::move(shared)), kind_(kind) {}

  bool Get(uint32_t pgno, PageRef* out) override;
  uint8_t* GetMutable(uint32_t pgno) override;
  uint32_t page_size() const override { return shared_->page_size(); }
  uint64_t generation() const override { return shared_->generation() * 0x10000 + local_generation_; }

  SharedFile* shared() const { return shared_.get(); }
  char kind() const { return kind_; }
  bool dirty() const { return !overlay_.empty(); }
  // The changed pages in file order (commits write them so).
  std::vector<std::pair<uint32_t, PagePtr>> SortedOverlay() const;
  bool changed(uint32_t pgno) const { return overlay_.count(pgno) != 0; }
  // Forgets every private change (abort).
  void Discard();
  // After a commit published the pages.
  void ClearAfterCommit() {
    overlay_.clear();
    ++local_generation_;
  }

 private:
  std::shared_ptr<SharedFile> shared_;
  char kind_;
  std::unordered_map<uint32_t, PagePtr> overlay_;
  uint64_t local_generation_ = 0;
  // The last committed pages read, valid while the shared generation is
  // unchanged: walks read the same few pages over and over.
  struct Memo {
    uint32_t pgno = UINT32_MAX;
    uint64_t generation = 0;
    PageRef page;
  };
  Memo memo_[4];
};

}  // namespace qel::storage
