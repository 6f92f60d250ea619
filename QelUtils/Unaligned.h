// Unaligned: reading and writing plain values at any byte address, as the
// packed blocks and stored formats of the system keep them (log-on records,
// dictionary rows, record buffers, file headers). memcpy is the one access
// that is defined at every alignment; the compiler turns it into a single
// load or store.
//
// Stored formats are little-endian. The library is built for little-endian
// machines only (checked below), so LoadUnaligned reads a stored field as it
// stands. Stateless; safe from any thread.
#pragma once

#include <bit>
#include <cstring>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "stored formats are read in place as little-endian");

// The T whose bytes start at p.
template <class T>
T LoadUnaligned(const void* p) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Puts the bytes of value at p.
template <class T>
void StoreUnaligned(void* p, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(p, &value, sizeof value);
}
