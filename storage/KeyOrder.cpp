/*
 * Ranks two values of one key, given as raw bytes. The constructor reads the key's dictionary rows
 * once and settles the route: a typed comparison for a plain integer or uncollated text, the
 * general key comparison, or a walk over the components when one sorts descending. Compare only
 * follows that choice and changes nothing.
 */
#include "storage/KeyOrder.h"

#include <cstring>

namespace qel::storage {
namespace {

// The values are copied out because a byte pointer promises no alignment. Comparing instead of
// subtracting cannot wrap: uint32_t 3 and 4000000000 give 0 - 1 = -1.
template <typename T>
int Order(const uint8_t* a, const uint8_t* b) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return (x > y) - (x < y);
}

}  // namespace

KeyOrder::KeyOrder(const DbStruct& dict, int32_t keyField, const CharTable* table) : table_(table) {
  access_.Prepare(dict, keyField);
  std::vector<DbKeyEntry> rows;
  dict.KeyEntries(keyField, rows);
  bool any = false;
  for (const DbKeyEntry& row : rows) any = any || row.sortOrder == 'd';
  // Compare indexes these flags by component, so the rows must come in the order of Components().
  if (any)
    for (const DbKeyEntry& row : rows) descending_.push_back(row.sortOrder == 'd');
  const DbFieldEntry& f = access_.Field();
  // The fast routes never read descending_, so a single field sorted 'd' must stay off them.
  if (access_.IsPrepared() && !any && !access_.IsCompound()) {
    if ((f.type == FieldInt || f.type == FieldLong) && f.length == 4)
      fast_ = f.IsUnsigned() ? Fast::kUInt32 : Fast::kInt32;
    else if (f.type == FieldDbAddress && f.length == 4)
      fast_ = Fast::kUInt32;
    else if (f.type == FieldShort && f.length == 2)
      fast_ = f.IsUnsigned() ? Fast::kUInt16 : Fast::kInt16;
    else if (f.type == FieldChar && !f.IsUnsigned() && f.length > 1 &&
             (table == nullptr || !table->HasTable()))
      fast_ = Fast::kText;
    text_length_ = static_cast<size_t>(f.length);
  }
}

int KeyOrder::Compare(const uint8_t* a, const uint8_t* b) const {
  switch (fast_) {
    case Fast::kInt32:
      return Order<int32_t>(a, b);
    case Fast::kUInt32:
      return Order<uint32_t>(a, b);
    case Fast::kInt16:
      return Order<int16_t>(a, b);
    case Fast::kUInt16:
      return Order<uint16_t>(a, b);
    case Fast::kText: {
      // Bytes after a NUL do not count; the length bounds a text that fills its field.
      const int c =
          std::strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), text_length_);
      return (c > 0) - (c < 0);
    }
    case Fast::kNone:
      break;
  }
  if (descending_.empty()) return access_.CompareKeys(a, b, table_);
  const auto& parts = access_.Components();
  // The first differing component decides: with the second descending, (1, 5) sorts before (1, 3).
  for (size_t i = 0; i < parts.size(); ++i) {
    int32_t c = CompareFieldValues(parts[i].field, a + parts[i].keyOffset, b + parts[i].keyOffset, table_);
    if (c != 0) return descending_[i] ? -c : c;
  }
  return 0;
}

}  // namespace qel::storage
