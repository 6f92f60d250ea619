#include "server/engine/ResultList.h"

#include "dictionary/DbDescError.h"

namespace qel {
namespace {

constexpr uint64_t kFirstCapacity = 64;
// Result lengths travel as 32-bit byte counts.
constexpr uint64_t kMaxBytes = UINT32_MAX;

}  // namespace

uint8_t* ResultList::Next() {
  if (count_ == capacity_) {
    uint64_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    uint64_t bytes = capacity * recordSize_;
    if (bytes > kMaxBytes) {
      capacity = kMaxBytes / (recordSize_ == 0 ? 1 : recordSize_);
      bytes = capacity * recordSize_;
      if (capacity <= count_) return nullptr;
    }
    // A zero-sized record still needs a place to be read into.
    void* grown = std::realloc(data_, bytes == 0 ? 1 : bytes);
    if (grown == nullptr) return nullptr;
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
  }
  return data_ + static_cast<uint64_t>(count_) * recordSize_;
}

uint32_t ResultList::Release(uint8_t** out, uint32_t* length) {
  const uint64_t bytes = static_cast<uint64_t>(count_) * recordSize_;
  if (data_ == nullptr) {
    data_ = static_cast<uint8_t*>(std::malloc(1));
    if (data_ == nullptr) return SrvErrNoMemory;
  } else if (void* shrunk = std::realloc(data_, bytes == 0 ? 1 : bytes)) {
    // A refused shrink leaves the larger block, which serves as well.
    data_ = static_cast<uint8_t*>(shrunk);
  }
  *out = data_;
  *length = static_cast<uint32_t>(bytes);
  data_ = nullptr;
  capacity_ = 0;
  count_ = 0;
  return 0;
}

}  // namespace qel
