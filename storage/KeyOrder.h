// The order of one key's values in its B+tree: the shared field comparator's
// key order (FieldCompare.h), with the folder's collation for texts, and
// components with the sort order 'd' reversed. Immutable once built; safe
// from several threads.
#pragma once

#include <vector>

#include "dictionary/CharTable.h"
#include "dictionary/FieldCompare.h"
#include "storage/BTree.h"

namespace qel::storage {

class KeyOrder final : public KeyComparator {
 public:
  // table may be null (byte comparison) and must outlive the object.
  KeyOrder(const DbStruct& dict, int32_t keyField, const CharTable* table);
  int Compare(const uint8_t* a, const uint8_t* b) const override;
  // Copies the key value of a record buffer into out (key length bytes).
  void Extract(const uint8_t* record, uint8_t* out) const { access_.Extract(record, out); }

 private:
  // A key of one plain integer field, or of one text without a collation,
  // compares without the general comparator: it orders most key-file pages
  // an insert or search reads. The orders are CompareFieldValues' own for
  // those types.
  enum class Fast { kNone, kInt32, kUInt32, kInt16, kUInt16, kText };

  FieldAccess access_;
  const CharTable* table_;
  std::vector<bool> descending_;  // per component; empty when none is
  Fast fast_ = Fast::kNone;
  size_t text_length_ = 0;
};

}  // namespace qel::storage
