#include "storage/TaskFile.h"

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
  return shared_->Read(pgno, out);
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

void TaskFile::Discard() {
  overlay_.clear();
  ++local_generation_;
}

}  // namespace qel::storage
