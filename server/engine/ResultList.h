// ResultList: the records a list search collects, as one block of record
// buffers back to back in the order found. A scan reads each record straight
// into the next free place (Next); a record that qualifies is kept (Keep), one
// that does not is overwritten by the next read. The block grows by doubling,
// so a record costs no allocation of its own, and is handed out once with its
// exact size (Release), malloc'ed: the caller frees it with SrvFreePtr.
//
// One list belongs to one search on one thread.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace qel {

class ResultList {
 public:
  explicit ResultList(uint32_t recordSize) : recordSize_(recordSize) {}
  ~ResultList() { std::free(data_); }
  ResultList(const ResultList&) = delete;
  ResultList& operator=(const ResultList&) = delete;

  // The place of the next record (recordSize bytes), or null without memory.
  uint8_t* Next();
  // Keeps the record last read into Next().
  void Keep() { ++count_; }

  uint32_t Count() const { return count_; }
  uint32_t RecordSize() const { return recordSize_; }

  // Hands the kept records to the caller: *out (exact size, malloc'ed) and
  // *length = Count() x RecordSize(). 0; 10016 without memory (nothing
  // handed out). The list is empty afterwards.
  uint32_t Release(uint8_t** out, uint32_t* length);

 private:
  const uint32_t recordSize_;
  uint8_t* data_ = nullptr;
  uint64_t capacity_ = 0;  // records
  uint32_t count_ = 0;
};

}  // namespace qel
