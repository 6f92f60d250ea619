// B+trees of a key file. One key file holds one tree per key number; each
// tree holds fixed-size entries (key value, record address) ordered by the
// key comparator and then by the address, so every entry is unique.
//
// Key-file body (page 0 from offset 40, see FileHeader.h), little-endian:
// | offset | size | meaning                                      |
// |--------|------|----------------------------------------------|
// | 40     | 4    | page size                                    |
// | 44     | 4    | pages in use, page 0 included                |
// | 48     | 4    | head of the free-page chain (0: none)        |
// | 52     | 4    | number of trees T                            |
// | 56     | 12T  | trees: u16 key number, u16 0, u32 key length, |
// |        |      | u32 root page (0: empty tree)                |
//
// Tree page:
// | offset | size | meaning                                          |
// |--------|------|--------------------------------------------------|
// | 0      | 1    | kind: 1 leaf, 2 inner, 3 free                    |
// | 1      | 1    | 0                                                |
// | 2      | 2    | key number                                       |
// | 4      | 4    | entry count n                                    |
// | 8      | 4    | leaf: right sibling; inner: first child; free: next free |
// | 12     | 4    | leaf: left sibling                               |
// | 16     | ...  | leaf: n × (key, u32 address);                    |
// |        |      | inner: n × (key, u32 address, u32 child): child i+1 |
// |        |      | holds the entries not less than separator i      |
// Stored values: never renumber them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "storage/TaskFile.h"

namespace qel::storage {

// Orders two key values of one key (key-length bytes each): <0, 0, >0.
class KeyComparator {
 public:
  virtual ~KeyComparator() = default;
  virtual int Compare(const uint8_t* a, const uint8_t* b) const = 0;
};

inline constexpr uint32_t kKeyFileTreeTable = 56;
inline constexpr uint32_t kKeyFileTreeRow = 12;

// Page size of a key file whose longest key is maxKeyLen: room for at least
// four entries per inner page keeps every split well defined.
uint32_t KeyFilePageSize(uint32_t maxKeyLen);
// Writes an empty key-file header body into page 0 (a mutable page).
void InitKeyFileBody(uint8_t* page0, uint32_t pageSize);

// Position hint of a cursor: valid while the file's generation is unchanged.
struct TreeHint {
  uint32_t leaf = 0;
  uint32_t index = 0;
  uint64_t generation = 0;
};

class BTree {
 public:
  BTree(PageAccess* pages, uint16_t keyNumber, uint32_t keyLen, const KeyComparator* cmp)
      : pages_(pages), key_number_(keyNumber), key_len_(keyLen), cmp_(cmp) {}

  uint32_t key_len() const { return key_len_; }
  const KeyComparator* comparator() const { return cmp_; }
  // A tree of a key file found damaged answers kRdmBadFile to every call.
  void set_damaged(bool damaged) { damaged_ = damaged; }

  // The first entry not less than (key, addr). kRdmOk, kRdmNotFound or an
  // error status. outKey receives key_len() bytes.
  int Seek(const uint8_t* key, uint32_t addr, uint8_t* outKey, uint32_t* outAddr, TreeHint* hint);
  int First(uint8_t* outKey, uint32_t* outAddr, TreeHint* hint);
  int Last(uint8_t* outKey, uint32_t* outAddr, TreeHint* hint);
  // The entry just after / before (key, addr), which need not exist.
  int Next(const uint8_t* key, uint32_t addr, uint8_t* outKey, uint32_t* outAddr, TreeHint* hint);
  int Prev(const uint8_t* key, uint32_t addr, uint8_t* outKey, uint32_t* outAddr, TreeHint* hint);
  // A unique tree refuses an entry whose key equals one present (kRdmDuplicate).
  int Insert(const uint8_t* key, uint32_t addr, bool unique);
  int Erase(const uint8_t* key, uint32_t addr);
  // Whether some entry has a key equal to key.
  int ContainsKey(const uint8_t* key, bool* found);
  // Walks the whole tree checking order, counts and links; kRdmOk when sound.
  int Check(uint64_t* entries);
  // Whether the tree holds no entry.
  int IsEmpty(bool* empty);
  // Fills this tree, which must be empty (else kRdmBadArgument), with count
  // entries (key value, u32 address) in tree order and without repeats,
  // entry(i) giving the i-th: the leaves filled evenly in page order, then
  // each inner level over the one below. `between` runs after each page
  // written, when no page of the file is held.
  int Load(uint32_t count, const std::function<const uint8_t*(uint32_t)>& entry,
           const std::function<void()>& between);

 private:
  struct PathStep {
    uint32_t pgno;
    uint32_t child;  // index of the child taken (0 = first child)
  };

  uint32_t entry_size() const { return key_len_ + 4; }
  uint32_t leaf_capacity() const;
  uint32_t inner_capacity() const;
  int CompareEntry(const uint8_t* entry, const uint8_t* key, uint32_t addr) const;
  int FindTree(uint32_t* row, uint32_t* root);
  // A tree page, checked against the file and the page's capacity.
  int ReadNode(uint32_t pgno, PageRef* out);
  int SetRoot(uint32_t root);
  int AllocPage(uint32_t* pgno);
  int FreePage(uint32_t pgno);
  // Descends to the leaf that would hold (key, addr), recording the path.
  int Descend(const uint8_t* key, uint32_t addr, std::vector<PathStep>* path, PageRef* leaf,
              uint32_t* leafNo);
  uint32_t LeafLowerBound(const uint8_t* page, const uint8_t* key, uint32_t addr) const;
  int Deliver(uint32_t leafNo, const PageRef& leaf, uint32_t index, uint8_t* outKey, uint32_t* outAddr,
              TreeHint* hint);
  int DeliverFirstAt(uint32_t leafNo, uint8_t* outKey, uint32_t* outAddr, TreeHint* hint);
  int DeliverLastAt(uint32_t leafNo, uint8_t* outKey, uint32_t* outAddr, TreeHint* hint);
  int InsertIntoParent(std::vector<PathStep>& path, size_t level, const uint8_t* sep, uint32_t rightChild);
  int RemoveFromParent(std::vector<PathStep>& path, size_t level);
  uint32_t ChildAt(const uint8_t* inner, uint32_t index) const;
  int MergeLeaf(std::vector<PathStep>& path, uint32_t leafNo);
  int AbsorbRight(uint32_t left, uint32_t right);
  int CheckNode(uint32_t pgno, const uint8_t* low, const uint8_t* high, int depth, int* leafDepth,
                uint64_t* entries);

  PageAccess* pages_;
  uint16_t key_number_;
  uint32_t key_len_;
  const KeyComparator* cmp_;
  bool damaged_ = false;
  // Reused by every call, so that the insert path allocates nothing.
  std::vector<PathStep> path_;
  std::vector<uint8_t> scratch_;
};

}  // namespace qel::storage
