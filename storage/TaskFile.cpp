#include "storage/TaskFile.h"

#include <algorithm>
#include <cstring>

namespace qel::storage {

bool TaskFile::Get(uint32_t pgno, PageRef* out) {
  if (!overlay_.empty()) {
    auto it = overlay_.find(pgno);
    if (it != overlay_.end()) {
      *out = it->second;
      return true;
    }
  }
  Memo& m = memo_[pgno & 3];
  uint64_t gen = shared_->generation();
  if (m.pgno == pgno && m.generation == gen) {
    *out = m.page;
    return true;
  }
  if (!shared_->Read(pgno, out)) return false;
  m.pgno = pgno;
  m.generation = gen;
  m.page = *out;
  return true;
}

uint8_t* TaskFile::GetMutable(uint32_t pgno) {
  auto it = overlay_.find(pgno);
  if (it != overlay_.end()) {
    ++local_generation_;
    return it->second->data();
  }
  PageRef committed;
  if (!shared_->Read(pgno, &committed)) return nullptr;
  auto copy = std::make_shared<Page>(committed->size());
  std::memcpy(copy->data(), committed->data(), committed->size());
  uint8_t* data = copy->data();
  overlay_.emplace(pgno, std::move(copy));
  ++local_generation_;
  return data;
}

std::vector<std::pair<uint32_t, PagePtr>> TaskFile::SortedOverlay() const {
  std::vector<std::pair<uint32_t, PagePtr>> pages(overlay_.begin(), overlay_.end());
  std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return pages;
}

void TaskFile::Discard() {
  overlay_.clear();
  ++local_generation_;
}

}  // namespace qel::storage
