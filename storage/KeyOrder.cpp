#include "storage/KeyOrder.h"

namespace qel::storage {

KeyOrder::KeyOrder(const DbStruct& dict, int32_t keyField, const CharTable* table) : table_(table) {
  access_.Prepare(dict, keyField);
  std::vector<DbKeyEntry> rows;
  dict.KeyEntries(keyField, rows);
  bool any = false;
  for (const DbKeyEntry& row : rows) any = any || row.sortOrder == 'd';
  if (any)
    for (const DbKeyEntry& row : rows) descending_.push_back(row.sortOrder == 'd');
}

int KeyOrder::Compare(const uint8_t* a, const uint8_t* b) const {
  if (descending_.empty()) return access_.CompareKeys(a, b, table_);
  const auto& parts = access_.Components();
  for (size_t i = 0; i < parts.size(); ++i) {
    int32_t c = CompareFieldValues(parts[i].field, a + parts[i].keyOffset, b + parts[i].keyOffset, table_);
    if (c != 0) return descending_[i] ? -c : c;
  }
  return 0;
}

}  // namespace qel::storage
