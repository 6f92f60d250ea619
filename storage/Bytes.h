// Little-endian field access for the engine's file formats. Every stored
// integer is little-endian and may sit at any alignment, so fields are read
// and written with memcpy.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qel::storage {

static_assert(std::endian::native == std::endian::little, "file formats are little-endian");

inline uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Get64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

}  // namespace qel::storage
