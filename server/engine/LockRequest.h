// LockRequest: one record-type lock of a transaction or lock list, as
// clients pass them in arrays (9 bytes each, packed, little-endian; a fixed
// interface with hosts).
//
//   offset  size  field
//   0       u32   database slot (0..99)
//   4       u32   record type
//   8       u8    'r' read or 'w' write
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qel {

#pragma pack(push, 1)
struct LockRequest {
  uint32_t database;
  uint32_t recordType;
  uint8_t mode;
};
#pragma pack(pop)
static_assert(sizeof(LockRequest) == 9);

// The requests of a client array: byteCount / 9 of them (a partial request
// at the end is ignored); none for a null array.
inline std::vector<LockRequest> ReadLockRequests(uint32_t byteCount, const void* requests) {
  std::vector<LockRequest> list;
  if (requests == nullptr) return list;
  list.resize(byteCount / sizeof(LockRequest));
  if (!list.empty()) std::memcpy(list.data(), requests, list.size() * sizeof(LockRequest));
  return list;
}

}  // namespace qel
