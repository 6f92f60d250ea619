// Pages kept in memory, for unit tests of the file structures.
#pragma once

#include <cstring>
#include <map>

#include "storage/TaskFile.h"

namespace qeltest {

// Serves pages from a map that both reads and writes reach through Page, which makes a missing
// page on first use, so a read cannot fail but can raise pages().
class MemoryPages final : public qel::storage::PageAccess {
 public:
  explicit MemoryPages(uint32_t pageSize) : page_size_(pageSize) {}
  bool Get(uint32_t pgno, qel::storage::PageRef* out) override {
    *out = Page(pgno);
    return true;
  }
  uint8_t* GetMutable(uint32_t pgno) override {
    // Goes up on every call, even if the caller then changes nothing.
    ++generation_;
    return Page(pgno)->data();
  }
  uint32_t page_size() const override { return page_size_; }
  uint64_t generation() const override { return generation_; }
  size_t pages() const { return pages_.size(); }

 private:
  qel::storage::PagePtr Page(uint32_t pgno) {
    // A new number gets a null entry here, filled below.
    auto& p = pages_[pgno];
    if (!p) p = std::make_shared<qel::storage::Page>(page_size_);
    return p;
  }
  uint32_t page_size_;
  uint64_t generation_ = 1;
  std::map<uint32_t, qel::storage::PagePtr> pages_;
};

}  // namespace qeltest
