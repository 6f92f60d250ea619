// The entries of one key gathered by a rebuild of its tree, put into the
// tree in bulk: sorted once, then an empty tree is built bottom-up (BTree::
// Load) instead of taking one insert, with its descent and its page
// searches, per record.
//
// Used by one task's thread, like its tree.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "storage/BTree.h"

namespace qel::storage {

class KeyLoad {
 public:
  // tree outlives the object.
  explicit KeyLoad(BTree* tree) : tree_(tree) {}

  // Room for that many entries, taken before the first.
  void Reserve(size_t entries);
  // Takes the entry of one record: its key value (the tree's key length)
  // and address.
  void Add(const uint8_t* key, uint32_t addr);
  // Bytes held by the entries taken since the last flush.
  size_t bytes() const { return entries_.size(); }
  // Puts the entries taken into the tree in tree order and lets go of them.
  // An empty tree is built in bulk; one that holds entries already (an
  // earlier flush) takes them one by one, in order. `between` runs where no
  // page of the file is held.
  int Flush(const std::function<void()>& between);

 private:
  int Compare(const uint8_t* a, const uint8_t* b) const;
  // Entries of few distinct key values (a key with many duplicates): the
  // values alone are sorted and each one's entries follow by address. False,
  // with nothing changed, when the values are too many for that to pay.
  bool SortByValue();
  void MergeSort();

  BTree* tree_;
  std::vector<uint8_t> entries_;
};

}  // namespace qel::storage
