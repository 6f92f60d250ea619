#include "storage/KeyOrder.h"

#include <cstring>

#include "storage/Bytes.h"

namespace qel::storage {
namespace {

template <typename T>
int Cmp3(T x, T y) { return x < y ? -1 : (x > y ? 1 : 0); }

// Interim byte-order rules; the shared field comparator replaces them.
int ComparePart(const SchemaKeyPart& p, const uint8_t* a, const uint8_t* b) {
  switch (p.type) {
    case 'd': return Cmp3(Get32(a), Get32(b));
    case 'i':
    case 'l':
      return (p.flags & 4) ? Cmp3(Get32(a), Get32(b)) : Cmp3(static_cast<int32_t>(Get32(a)), static_cast<int32_t>(Get32(b)));
    case 's':
      return (p.flags & 4) ? Cmp3(Get16(a), Get16(b)) : Cmp3(static_cast<int16_t>(Get16(a)), static_cast<int16_t>(Get16(b)));
    case 'F': { double x, y; std::memcpy(&x, a, 8); std::memcpy(&y, b, 8); return Cmp3(x, y); }
    case 'f': { float x, y; std::memcpy(&x, a, 4); std::memcpy(&y, b, 4); return Cmp3(x, y); }
    case 'c':
      if (p.flags & 4) return std::memcmp(a, b, p.length);
      if (p.length == 1) return Cmp3(static_cast<signed char>(a[0]), static_cast<signed char>(b[0]));
      return std::strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), p.length);
    default: return std::memcmp(a, b, p.length);
  }
}

}  // namespace

int KeyOrder::Compare(const uint8_t* a, const uint8_t* b) const {
  for (const SchemaKeyPart& p : key_->parts) {
    int c = ComparePart(p, a + p.key_offset, b + p.key_offset);
    if (c != 0) return p.descending ? -c : c;
  }
  return 0;
}

void KeyOrder::Extract(const uint8_t* record, uint8_t* out) const {
  std::memset(out, 0, key_->length);
  for (const SchemaKeyPart& p : key_->parts) std::memcpy(out + p.key_offset, record + p.buffer_offset, p.length);
}

}  // namespace qel::storage
