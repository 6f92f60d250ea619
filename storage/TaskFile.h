// A task's view of one data or key file: the committed pages of the shared
// cache seen through the task's private overlay of changed pages. Changes stay
// in the overlay until the transaction commits (Database.cpp publishes them)
// or aborts (Discard). Past the task's budget (PageSpill.h) changed pages
// wait in the task's spill file and come back when they are read or changed.
// Used by one thread at a time, like its task.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/PageSpill.h"
#include "storage/SharedFile.h"

namespace qel::storage {

// Page access for the file structures (DataFile, BTree).
class PageAccess {
 public:
  virtual ~PageAccess() = default;
  // The page as this task sees it. False on an I/O error.
  virtual bool Get(uint32_t pgno, PageRef* out) = 0;
  // The same for a page a walk passes once: in a file larger than a quarter
  // of the cache, one that is not cached already is read for the caller
  // alone, so that a scan of a large file does not fill the cache with
  // pages nobody reads again.
  virtual bool GetPassing(uint32_t pgno, PageRef* out) { return Get(pgno, out); }
  // A private copy of the page to change; null on an I/O error. Valid until
  // the storage call returns (PageSpill::Trim runs between calls only).
  virtual uint8_t* GetMutable(uint32_t pgno) = 0;
  virtual uint32_t page_size() const = 0;
  // Changes whenever a page this task sees may have changed.
  virtual uint64_t generation() const = 0;
};

class TaskFile final : public PageAccess {
 public:
  // spill: the task's budget and spill file, which outlives the TaskFile.
  TaskFile(std::shared_ptr<SharedFile> shared, char kind, PageSpill* spill);
  ~TaskFile() override;
  TaskFile(const TaskFile&) = delete;
  TaskFile& operator=(const TaskFile&) = delete;

  bool Get(uint32_t pgno, PageRef* out) override { return Get(pgno, out, true); }
  bool GetPassing(uint32_t pgno, PageRef* out) override { return Get(pgno, out, false); }
  uint8_t* GetMutable(uint32_t pgno) override;
  uint32_t page_size() const override { return shared_->page_size(); }
  uint64_t generation() const override { return shared_->generation() * 0x10000 + local_generation_; }

  SharedFile* shared() const { return shared_.get(); }
  char kind() const { return kind_; }
  bool dirty() const { return !overlay_.empty(); }
  // The changed page numbers in file order (commits write them so).
  std::vector<uint32_t> ChangedPages() const;
  // The changed page pgno. A page waiting in the spill file is read back:
  // with keep it stays in the overlay's memory (and may be changed through
  // the pointer), else the copy is the caller's alone. Null on an I/O error
  // or when pgno is not changed.
  PagePtr ChangedPage(uint32_t pgno, bool keep);
  // Whether the changed page pgno is held in memory (a commit publishes those
  // to the shared cache; the others it only writes).
  bool resident(uint32_t pgno) const;
  // Forgets every private change (abort).
  void Discard();
  // After a commit wrote the pages.
  void ClearAfterCommit() { Discard(); }

  // For PageSpill::Trim: the pages that may go to the spill file now
  // (in memory, held by no caller), with the tick of their last use.
  struct Candidate {
    uint64_t tick;
    TaskFile* file;
    uint32_t pgno;
  };
  void AddCandidates(std::vector<Candidate>* out);
  // Moves page pgno to the spill file; false when it stays in memory.
  bool Evict(uint32_t pgno);

 private:
  struct Changed {
    PagePtr page;                    // null while only the spill file holds it
    uint64_t spilled_at = kNoPlace;  // its place in the spill file, once it has one
    bool spill_current = false;      // the spill file holds the page as it is
    uint64_t tick = 0;               // of the last read or change
  };
  static constexpr uint64_t kNoPlace = UINT64_MAX;
  // Brings a spilled page back into memory; false on an I/O error.
  bool Load(Changed* c);
  // keep: a committed page read from the file joins the shared cache.
  bool Get(uint32_t pgno, PageRef* out, bool keep);

  std::shared_ptr<SharedFile> shared_;
  char kind_;
  PageSpill* spill_;
  std::unordered_map<uint32_t, Changed> overlay_;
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
