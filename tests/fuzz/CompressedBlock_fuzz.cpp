// Compressed blocks from outside (archive volume members): expand any bytes,
// and pack the same bytes and expand them again to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "QelUtils/CompressedBlock.h"
#include "QelUtils/QelExceptBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxPlainLength) return 0;
  const uint32_t length = static_cast<uint32_t>(size);
  void* out = nullptr;
  uint32_t outLen = 0;
  try {
    UncompressBlock(out, outLen, data, length);
    uint32_t stored;
    std::memcpy(&stored, data + 2, sizeof stored);
    if (out == nullptr || outLen > stored) abort();
    free(out);
  } catch (const QelExceptBase&) {
  }

  void* packed = nullptr;
  uint32_t packedLen = 0;
  try {
    CompressBlock(packed, packedLen, data, length, 9);
  } catch (const QelExceptBase&) {
    return 0;  // data that does not shrink enough is refused
  }
  void* plain = nullptr;
  uint32_t plainLen = 0;
  UncompressBlock(plain, plainLen, packed, packedLen);
  if (plainLen != length || (length != 0 && std::memcmp(plain, data, length) != 0)) abort();
  free(plain);
  free(packed);
  return 0;
}
