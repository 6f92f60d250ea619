// The order of one key's values in its B+tree: component by component in
// key-table order, each by its field type, descending components reversed.
#pragma once

#include "storage/BTree.h"
#include "storage/Schema.h"

namespace qel::storage {

class KeyOrder final : public KeyComparator {
 public:
  explicit KeyOrder(const SchemaKey* key) : key_(key) {}
  int Compare(const uint8_t* a, const uint8_t* b) const override;
  // Copies the key value of a record buffer into out (key length bytes).
  void Extract(const uint8_t* record, uint8_t* out) const;

 private:
  const SchemaKey* key_;
};

}  // namespace qel::storage
