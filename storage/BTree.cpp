/*
 * Keeps ordered sets of entries, each a key followed by a 4-byte record address, as B+ trees in a
 * paged file. Page 0 holds the page count, the head of the free page list and a table with one row
 * per tree, so several trees share the file. A search goes from FindTree down through Descend to a
 * leaf, and Deliver copies the entry out; neighbours are then reached over the links between
 * leaves. Insert and Erase note the inner nodes they pass in path_ and climb back along it when a
 * page splits or goes. Load builds a whole tree from sorted entries, and Check verifies one.
 */
#include "storage/BTree.h"

#include <cstring>

#include "storage/Bytes.h"
#include "storage/FileHeader.h"
#include "storage/RdmStatus.h"

namespace qel::storage {
namespace {

// A node starts with its kind in byte 0, the key number at 2, the entry count at 4 and two links
// at 8 and 12; its entries follow from byte 16.
constexpr uint32_t kNodeHeader = 16;
constexpr uint8_t kLeaf = 1;
constexpr uint8_t kInner = 2;
constexpr uint8_t kFree = 3;
// Bounds each walk down the tree, so child links that form a circle in a damaged file end in
// kRdmBadFile instead of an endless loop.
constexpr int kMaxDepth = 48;

constexpr uint32_t kBodyPageSize = 40;
constexpr uint32_t kBodyPageCount = 44;
constexpr uint32_t kBodyFreeHead = 48;
constexpr uint32_t kBodyTreeCount = 52;

uint32_t Count(const uint8_t* p) { return Get32(p + 4); }
// The right neighbour in a leaf, the leftmost child in an inner node, the next free page in a free
// one. Page 0 is the file's own header, so 0 can stand for no page.
uint32_t Link0(const uint8_t* p) { return Get32(p + 8); }
// The left neighbour of a leaf; inner nodes leave it 0.
uint32_t Link1(const uint8_t* p) { return Get32(p + 12); }

}  // namespace

// A page must hold at least four inner entries, each a key with 4 bytes of address and 4 of child
// link. For a key length of 1000 that is 16 + 4 * 1008 = 4048 bytes, and the default size is
// doubled until it reaches this.
uint32_t KeyFilePageSize(uint32_t maxKeyLen) {
  uint32_t need = kNodeHeader + 4 * (maxKeyLen + 8);
  uint32_t size = kDefaultPageSize;
  while (size < need) size *= 2;
  return size;
}

// The page count starts at 1 because page 0 counts itself. The zeroed rest means an empty free
// list and no trees; the bytes before kOffBody are left alone.
void InitKeyFileBody(uint8_t* page0, uint32_t pageSize) {
  std::memset(page0 + kOffBody, 0, pageSize - kOffBody);
  Put32(page0 + kBodyPageSize, pageSize);
  Put32(page0 + kBodyPageCount, 1);
}

// With 4096-byte pages and 20-byte entries a leaf holds 4080 / 20 = 204 entries, and an inner
// node, whose entries carry a child link as well, 4080 / 24 = 170.
uint32_t BTree::leaf_capacity() const { return (pages_->page_size() - kNodeHeader) / entry_size(); }
uint32_t BTree::inner_capacity() const { return (pages_->page_size() - kNodeHeader) / (entry_size() + 4); }

// The address breaks ties between equal keys, so every entry has one definite place even where a
// key repeats.
int BTree::CompareEntry(const uint8_t* entry, const uint8_t* key, uint32_t addr) const {
  int c = cmp_->Compare(entry, key);
  if (c != 0) return c;
  uint32_t a = Get32(entry + key_len_);
  return a < addr ? -1 : (a > addr ? 1 : 0);
}

// A tree without a row is no error: the result is kRdmOk with row UINT32_MAX and root 0. Root 0
// alone also occurs with a row, once the last entry has been erased.
int BTree::FindTree(uint32_t* row, uint32_t* root) {
  if (damaged_) return kRdmBadFile;
  PageRef p0;
  if (!pages_->Get(0, &p0)) return kRdmIoError;
  const uint8_t* h = p0->data();
  uint32_t n = Get32(h + kBodyTreeCount);
  // Calculated in 64 bits, so a damaged tree count cannot wrap round and pass the test.
  if (kKeyFileTreeTable + static_cast<uint64_t>(n) * kKeyFileTreeRow > p0->size()) return kRdmBadFile;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* r = h + kKeyFileTreeTable + i * kKeyFileTreeRow;
    if (Get16(r) == key_number_) {
      if (Get32(r + 4) != key_len_) return kRdmBadFile;
      *row = i;
      *root = Get32(r + 8);
      if (*root >= Get32(h + kBodyPageCount)) return kRdmBadFile;
      return kRdmOk;
    }
  }
  *row = UINT32_MAX;
  *root = 0;
  return kRdmOk;
}

// Every node is read through here: what a page says (its kind, its count,
// its links) is bounded by what the file and a page can hold before any of
// it is used, so a damaged page gives kRdmBadFile and never a wild access.
int BTree::ReadNode(uint32_t pgno, PageRef* out) {
  PageRef p0;
  if (!pages_->Get(0, &p0)) return kRdmIoError;
  const uint32_t pages = Get32(p0->data() + kBodyPageCount);
  if (pgno == 0 || pgno >= pages) return kRdmBadFile;
  if (!pages_->Get(pgno, out)) return kRdmIoError;
  const uint8_t* d = (*out)->data();
  const bool leaf = d[0] == kLeaf;
  // The key number must match too, so a link that strays into another tree of the same file is
  // caught here.
  if ((!leaf && d[0] != kInner) || Get16(d + 2) != key_number_) return kRdmBadFile;
  if (Count(d) > (leaf ? leaf_capacity() : inner_capacity())) return kRdmBadFile;
  if (Link0(d) >= pages || (leaf && Link1(d) >= pages)) return kRdmBadFile;
  // Children are checked when they are read.
  if (!leaf && Link0(d) == 0) return kRdmBadFile;
  return kRdmOk;
}

// The first root of a key number appends its row to the table; later calls change just the root in
// it. The row stays when the tree becomes empty.
int BTree::SetRoot(uint32_t root) {
  uint32_t row, old;
  int st = FindTree(&row, &old);
  if (st != kRdmOk) return st;
  uint8_t* h = pages_->GetMutable(0);
  if (!h) return kRdmIoError;
  if (row == UINT32_MAX) {
    row = Get32(h + kBodyTreeCount);
    if (kKeyFileTreeTable + (row + 1) * kKeyFileTreeRow > pages_->page_size()) return kRdmBadFile;
    Put32(h + kBodyTreeCount, row + 1);
    // Row layout: key number at 0, two zero bytes, key length at 4, root page at 8.
    uint8_t* r = h + kKeyFileTreeTable + row * kKeyFileTreeRow;
    Put16(r, key_number_);
    Put16(r + 2, 0);
    Put32(r + 4, key_len_);
  }
  Put32(h + kKeyFileTreeTable + row * kKeyFileTreeRow + 8, root);
  return kRdmOk;
}

// Takes the head of the free list, or else extends the file by one page. The page comes back
// zeroed, so callers rely on its links being 0 and set the kind and key number themselves.
int BTree::AllocPage(uint32_t* pgno) {
  uint8_t* h = pages_->GetMutable(0);
  if (!h) return kRdmIoError;
  uint32_t head = Get32(h + kBodyFreeHead);
  if (head != 0) {
    PageRef fp;
    if (head >= Get32(h + kBodyPageCount)) return kRdmBadFile;
    if (!pages_->Get(head, &fp)) return kRdmIoError;
    // A list entry that is not marked free would hand out a page still in use.
    if (fp->data()[0] != kFree) return kRdmBadFile;
    Put32(h + kBodyFreeHead, Link0(fp->data()));
    *pgno = head;
  } else {
    uint32_t count = Get32(h + kBodyPageCount);
    if (count == UINT32_MAX) return kRdmTooLarge;
    Put32(h + kBodyPageCount, count + 1);
    *pgno = count;
  }
  uint8_t* p = pages_->GetMutable(*pgno);
  if (!p) return kRdmIoError;
  std::memset(p, 0, pages_->page_size());
  return kRdmOk;
}

// Puts the page at the head of the free list, so it is the next one AllocPage returns. Its
// contents are wiped: callers must read the links they need beforehand, and ReadNode refuses the
// page if a stale link still leads to it.
int BTree::FreePage(uint32_t pgno) {
  uint8_t* h = pages_->GetMutable(0);
  uint8_t* p = pages_->GetMutable(pgno);
  if (!h || !p) return kRdmIoError;
  std::memset(p, 0, pages_->page_size());
  p[0] = kFree;
  Put32(p + 8, Get32(h + kBodyFreeHead));
  Put32(h + kBodyFreeHead, pgno);
  return kRdmOk;
}

// Finds the leaf where (key, addr) belongs, whether or not it is there. An empty tree gives kRdmOk
// with leafNo 0, which callers must test before using leaf. Only callers that change the tree pass
// a path.
int BTree::Descend(const uint8_t* key, uint32_t addr, std::vector<PathStep>* path, PageRef* leaf,
                   uint32_t* leafNo) {
  uint32_t row, pg;
  int st = FindTree(&row, &pg);
  if (st != kRdmOk) return st;
  *leafNo = 0;
  const uint32_t es = entry_size() + 4;
  for (int depth = 0; pg != 0; ++depth) {
    if (depth > kMaxDepth) return kRdmBadFile;
    PageRef p;
    if (int bad = ReadNode(pg, &p)) return bad;
    const uint8_t* d = p->data();
    if (d[0] == kLeaf) {
      *leaf = std::move(p);
      *leafNo = pg;
      return kRdmOk;
    }
    if (d[0] != kInner) return kRdmBadFile;
    uint32_t n = Count(d);
    if (n > inner_capacity()) return kRdmBadFile;
    // Counts the separators not greater than the target; that count is the child to follow. With
    // separators 10, 20, 30 and target 20, lo ends at 2, the child right of 20, because entries
    // equal to a separator lie on its right.
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      if (CompareEntry(d + kNodeHeader + mid * es, key, addr) <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    // The child index is kept with the page, since a split or removal below needs to know which
    // separator it concerns.
    if (path) path->push_back({pg, lo});
    pg = lo == 0 ? Link0(d) : Get32(d + kNodeHeader + (lo - 1) * es + entry_size());
  }
  return kRdmOk;
}

// Gives the index of the first entry not less than (key, addr), or the count when all are smaller.
uint32_t BTree::LeafLowerBound(const uint8_t* page, const uint8_t* key, uint32_t addr) const {
  uint32_t lo = 0, hi = Count(page);
  const uint32_t es = entry_size();
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (CompareEntry(page + kNodeHeader + mid * es, key, addr) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The caller guarantees that index is below the leaf's count and that outKey has room for key_len_
// bytes.
int BTree::Deliver(uint32_t leafNo, const PageRef& leaf, uint32_t index, uint8_t* outKey, uint32_t* outAddr,
                   TreeHint* hint) {
  const uint8_t* e = leaf->data() + kNodeHeader + index * entry_size();
  std::memcpy(outKey, e, key_len_);
  *outAddr = Get32(e + key_len_);
  // Remembers the place for the next Next or Prev, together with the pager generation under which
  // it holds.
  if (hint) *hint = {leafNo, index, pages_->generation()};
  return kRdmOk;
}

// Page 0 marks the end of the leaf chain and gives kRdmNotFound. An empty leaf reached over a link
// is damage, because Erase takes emptied leaves out of the chain.
int BTree::DeliverFirstAt(uint32_t leafNo, uint8_t* outKey, uint32_t* outAddr, TreeHint* hint) {
  if (leafNo == 0) return kRdmNotFound;
  PageRef p;
  if (int bad = ReadNode(leafNo, &p)) return bad;
  if (p->data()[0] != kLeaf || Count(p->data()) == 0) return kRdmBadFile;
  return Deliver(leafNo, p, 0, outKey, outAddr, hint);
}

int BTree::DeliverLastAt(uint32_t leafNo, uint8_t* outKey, uint32_t* outAddr, TreeHint* hint) {
  if (leafNo == 0) return kRdmNotFound;
  PageRef p;
  if (int bad = ReadNode(leafNo, &p)) return bad;
  if (p->data()[0] != kLeaf || Count(p->data()) == 0) return kRdmBadFile;
  return Deliver(leafNo, p, Count(p->data()) - 1, outKey, outAddr, hint);
}

// Delivers the first entry not less than (key, addr).
int BTree::Seek(const uint8_t* key, uint32_t addr, uint8_t* outKey, uint32_t* outAddr, TreeHint* hint) {
  PageRef leaf;
  uint32_t leafNo;
  int st = Descend(key, addr, nullptr, &leaf, &leafNo);
  if (st != kRdmOk) return st;
  if (leafNo == 0) return kRdmNotFound;
  uint32_t i = LeafLowerBound(leaf->data(), key, addr);
  if (i < Count(leaf->data())) return Deliver(leafNo, leaf, i, outKey, outAddr, hint);
  // The target may lie above all entries of its leaf and still below the next separator. With 10
  // and 12 in the leaf and 20 next, a search for 15 ends here and takes the neighbour's first
  // entry.
  return DeliverFirstAt(Link0(leaf->data()), outKey, outAddr, hint);
}

int BTree::First(uint8_t* outKey, uint32_t* outAddr, TreeHint* hint) {
  uint32_t row, pg;
  int st = FindTree(&row, &pg);
  if (st != kRdmOk) return st;
  for (int depth = 0; pg != 0; ++depth) {
    PageRef p;
    if (depth > kMaxDepth) return kRdmBadFile;
    if (int bad = ReadNode(pg, &p)) return bad;
    const uint8_t* d = p->data();
    if (d[0] == kLeaf) {
      if (Count(d) == 0) return kRdmNotFound;
      return Deliver(pg, p, 0, outKey, outAddr, hint);
    }
    if (d[0] != kInner) return kRdmBadFile;
    pg = Link0(d);
  }
  return kRdmNotFound;
}

int BTree::Last(uint8_t* outKey, uint32_t* outAddr, TreeHint* hint) {
  uint32_t row, pg;
  int st = FindTree(&row, &pg);
  if (st != kRdmOk) return st;
  for (int depth = 0; pg != 0; ++depth) {
    PageRef p;
    if (depth > kMaxDepth) return kRdmBadFile;
    if (int bad = ReadNode(pg, &p)) return bad;
    const uint8_t* d = p->data();
    uint32_t n = Count(d);
    if (d[0] == kLeaf) {
      if (n == 0) return kRdmNotFound;
      return Deliver(pg, p, n - 1, outKey, outAddr, hint);
    }
    if (d[0] != kInner) return kRdmBadFile;
    // An inner node may have lost all its separators and still have one child, which is then in
    // Link0.
    pg = n == 0 ? Link0(d) : Get32(d + kNodeHeader + (n - 1) * (entry_size() + 4) + entry_size());
  }
  return kRdmNotFound;
}

// Delivers the first entry greater than (key, addr), which need not exist itself any more, so a
// scan can go on after its current entry was erased.
int BTree::Next(const uint8_t* key, uint32_t addr, uint8_t* outKey, uint32_t* outAddr, TreeHint* hint) {
  // The hint saves the descent, but counts only under an unchanged generation and if its entry
  // still equals the one passed in; otherwise the full search below runs.
  if (hint && hint->leaf != 0 && hint->generation == pages_->generation()) {
    PageRef p;
    if (!pages_->Get(hint->leaf, &p)) return kRdmIoError;
    const uint8_t* d = p->data();
    uint32_t n = Count(d);
    if (d[0] == kLeaf && hint->index < n &&
        CompareEntry(d + kNodeHeader + hint->index * entry_size(), key, addr) == 0) {
      if (hint->index + 1 < n) return Deliver(hint->leaf, p, hint->index + 1, outKey, outAddr, hint);
      return DeliverFirstAt(Link0(d), outKey, outAddr, hint);
    }
  }
  PageRef leaf;
  uint32_t leafNo;
  int st = Descend(key, addr, nullptr, &leaf, &leafNo);
  if (st != kRdmOk) return st;
  if (leafNo == 0) return kRdmNotFound;
  const uint8_t* d = leaf->data();
  uint32_t i = LeafLowerBound(d, key, addr);
  // Steps over the entry itself if it is there. In 5, 7, 9 the successor of 7 is at index 2; with
  // 7 erased, index 1 already holds 9.
  if (i < Count(d) && CompareEntry(d + kNodeHeader + i * entry_size(), key, addr) == 0) ++i;
  if (i < Count(d)) return Deliver(leafNo, leaf, i, outKey, outAddr, hint);
  return DeliverFirstAt(Link0(d), outKey, outAddr, hint);
}

int BTree::Prev(const uint8_t* key, uint32_t addr, uint8_t* outKey, uint32_t* outAddr, TreeHint* hint) {
  if (hint && hint->leaf != 0 && hint->generation == pages_->generation()) {
    PageRef p;
    if (!pages_->Get(hint->leaf, &p)) return kRdmIoError;
    const uint8_t* d = p->data();
    uint32_t n = Count(d);
    if (d[0] == kLeaf && hint->index < n &&
        CompareEntry(d + kNodeHeader + hint->index * entry_size(), key, addr) == 0) {
      if (hint->index > 0) return Deliver(hint->leaf, p, hint->index - 1, outKey, outAddr, hint);
      return DeliverLastAt(Link1(d), outKey, outAddr, hint);
    }
  }
  PageRef leaf;
  uint32_t leafNo;
  int st = Descend(key, addr, nullptr, &leaf, &leafNo);
  if (st != kRdmOk) return st;
  if (leafNo == 0) return kRdmNotFound;
  uint32_t i = LeafLowerBound(leaf->data(), key, addr);
  // Everything before i is smaller than the target, so i - 1 is right whether or not the entry
  // itself exists.
  if (i > 0) return Deliver(leafNo, leaf, i - 1, outKey, outAddr, hint);
  return DeliverLastAt(Link1(leaf->data()), outKey, outAddr, hint);
}

int BTree::ContainsKey(const uint8_t* key, bool* found) {
  *found = false;
  scratch_.resize(key_len_);
  uint32_t a;
  // Address 0 is the lowest, so the search lands on the first entry with this key if there is one;
  // the address is then ignored in the comparison.
  int st = Seek(key, 0, scratch_.data(), &a, nullptr);
  if (st == kRdmNotFound) return kRdmOk;
  if (st != kRdmOk) return st;
  *found = cmp_->Compare(scratch_.data(), key) == 0;
  return kRdmOk;
}

// With unique set, an equal key under any address gives kRdmDuplicate. Without it, equal keys may
// stand side by side, and inserting a pair that is already there returns kRdmOk and changes
// nothing.
int BTree::Insert(const uint8_t* key, uint32_t addr, bool unique) {
  if (unique) {
    bool found;
    int st = ContainsKey(key, &found);
    if (st != kRdmOk) return st;
    if (found) return kRdmDuplicate;
  }
  std::vector<PathStep>& path = path_;
  path.clear();
  PageRef leaf;
  uint32_t leafNo;
  int st = Descend(key, addr, &path, &leaf, &leafNo);
  if (st != kRdmOk) return st;
  const uint32_t es = entry_size();
  // The first entry of an empty tree makes a single leaf that is also the root.
  if (leafNo == 0) {
    uint32_t pg;
    if ((st = AllocPage(&pg)) != kRdmOk) return st;
    uint8_t* p = pages_->GetMutable(pg);
    if (!p) return kRdmIoError;
    p[0] = kLeaf;
    Put16(p + 2, key_number_);
    Put32(p + 4, 1);
    std::memcpy(p + kNodeHeader, key, key_len_);
    Put32(p + kNodeHeader + key_len_, addr);
    return SetRoot(pg);
  }
  uint32_t n = Count(leaf->data());
  uint32_t i = LeafLowerBound(leaf->data(), key, addr);
  if (i < n && CompareEntry(leaf->data() + kNodeHeader + i * es, key, addr) == 0) return kRdmOk;
  // The read reference is given up before the same page is taken for writing; n and i have been
  // read from it by then.
  leaf.reset();
  if (n < leaf_capacity()) {
    uint8_t* p = pages_->GetMutable(leafNo);
    if (!p) return kRdmIoError;
    uint8_t* at = p + kNodeHeader + i * es;
    std::memmove(at + es, at, (n - i) * es);
    std::memcpy(at, key, key_len_);
    Put32(at + key_len_, addr);
    Put32(p + 4, n + 1);
    return kRdmOk;
  }
  // Split: the upper part moves to a new right sibling. Appending at the end
  // of the last leaf leaves the old leaf full, so ascending loads pack tight.
  uint32_t right;
  if ((st = AllocPage(&right)) != kRdmOk) return st;
  uint8_t* l = pages_->GetMutable(leafNo);
  uint8_t* r = pages_->GetMutable(right);
  if (!l || !r) return kRdmIoError;
  // The old entries and the new one are laid out in order first, so both halves can be cut from
  // one run wherever the new entry falls.
  std::vector<uint8_t> all((n + 1) * es);
  std::memcpy(all.data(), l + kNodeHeader, i * es);
  std::memcpy(all.data() + i * es, key, key_len_);
  Put32(all.data() + i * es + key_len_, addr);
  std::memcpy(all.data() + (i + 1) * es, l + kNodeHeader + i * es, (n - i) * es);
  uint32_t total = n + 1;
  // A full leaf of 204 makes 205 entries, of which 102 stay and 103 move. When appending to the
  // last leaf, 204 stay and the new entry alone moves.
  uint32_t split = (i == n && Link0(l) == 0) ? n : total / 2;
  std::memcpy(l + kNodeHeader, all.data(), split * es);
  Put32(l + 4, split);
  r[0] = kLeaf;
  Put16(r + 2, key_number_);
  std::memcpy(r + kNodeHeader, all.data() + split * es, (total - split) * es);
  Put32(r + 4, total - split);
  uint32_t oldRight = Link0(l);
  Put32(r + 8, oldRight);
  Put32(r + 12, leafNo);
  Put32(l + 8, right);
  // The old right neighbour must point back at the new leaf, or a backward scan would pass over
  // it.
  if (oldRight != 0) {
    uint8_t* o = pages_->GetMutable(oldRight);
    if (!o) return kRdmIoError;
    Put32(o + 12, right);
  }
  // The new leaf's first entry becomes the separator. It is copied, not moved, and includes the
  // address, so that a run of equal keys can be divided between leaves.
  std::vector<uint8_t> sep(r + kNodeHeader, r + kNodeHeader + es);
  return InsertIntoParent(path, path.size(), sep.data(), right);
}

// path[0..level) are the inner nodes above the node that split; the node
// itself is path[level-1]'s child (or the root when level is 0).
int BTree::InsertIntoParent(std::vector<PathStep>& path, size_t level, const uint8_t* sep,
                            uint32_t rightChild) {
  const uint32_t es = entry_size() + 4;
  int st;
  // The root itself split: a new root takes the old one as leftmost child and the new page behind
  // one separator. Growing at the top keeps all leaves at the same depth.
  if (level == 0) {
    uint32_t row, oldRoot;
    if ((st = FindTree(&row, &oldRoot)) != kRdmOk) return st;
    uint32_t pg;
    if ((st = AllocPage(&pg)) != kRdmOk) return st;
    uint8_t* p = pages_->GetMutable(pg);
    if (!p) return kRdmIoError;
    p[0] = kInner;
    Put16(p + 2, key_number_);
    Put32(p + 4, 1);
    Put32(p + 8, oldRoot);
    std::memcpy(p + kNodeHeader, sep, entry_size());
    Put32(p + kNodeHeader + entry_size(), rightChild);
    return SetRoot(pg);
  }
  PathStep step = path[level - 1];
  uint8_t* p = pages_->GetMutable(step.pgno);
  if (!p) return kRdmIoError;
  uint32_t n = Count(p);
  uint32_t i = step.child;  // the new separator follows the child that split
  // If child 2 split, the new separator goes to index 2 and its page becomes child 3; later ones
  // move up by one.
  if (n < inner_capacity()) {
    uint8_t* at = p + kNodeHeader + i * es;
    std::memmove(at + es, at, (n - i) * es);
    std::memcpy(at, sep, entry_size());
    Put32(at + entry_size(), rightChild);
    Put32(p + 4, n + 1);
    return kRdmOk;
  }
  std::vector<uint8_t> all((n + 1) * es);
  std::memcpy(all.data(), p + kNodeHeader, i * es);
  std::memcpy(all.data() + i * es, sep, entry_size());
  Put32(all.data() + i * es + entry_size(), rightChild);
  std::memcpy(all.data() + (i + 1) * es, p + kNodeHeader + i * es, (n - i) * es);
  uint32_t total = n + 1;
  // The middle separator goes up and stays in neither half, and its child becomes the leftmost of
  // the right node. Of 5 separators, 0 and 1 stay, 2 goes up, 3 and 4 move right.
  uint32_t mid = total / 2;
  uint32_t right;
  if ((st = AllocPage(&right)) != kRdmOk) return st;
  p = pages_->GetMutable(step.pgno);
  uint8_t* r = pages_->GetMutable(right);
  if (!p || !r) return kRdmIoError;
  std::memcpy(p + kNodeHeader, all.data(), mid * es);
  Put32(p + 4, mid);
  r[0] = kInner;
  Put16(r + 2, key_number_);
  Put32(r + 8, Get32(all.data() + mid * es + entry_size()));
  std::memcpy(r + kNodeHeader, all.data() + (mid + 1) * es, (total - mid - 1) * es);
  Put32(r + 4, total - mid - 1);
  std::vector<uint8_t> up(all.data() + mid * es, all.data() + mid * es + entry_size());
  // The climb ends at a parent with room or at a new root.
  return InsertIntoParent(path, level - 1, up.data(), right);
}

// Removes exactly the pair (key, addr); an equal key with another address does not count and gives
// kRdmNotFound.
int BTree::Erase(const uint8_t* key, uint32_t addr) {
  std::vector<PathStep>& path = path_;
  path.clear();
  PageRef leaf;
  uint32_t leafNo;
  int st = Descend(key, addr, &path, &leaf, &leafNo);
  if (st != kRdmOk) return st;
  if (leafNo == 0) return kRdmNotFound;
  const uint32_t es = entry_size();
  uint32_t n = Count(leaf->data());
  uint32_t i = LeafLowerBound(leaf->data(), key, addr);
  if (i >= n || CompareEntry(leaf->data() + kNodeHeader + i * es, key, addr) != 0) return kRdmNotFound;
  leaf.reset();
  uint8_t* p = pages_->GetMutable(leafNo);
  if (!p) return kRdmIoError;
  std::memmove(p + kNodeHeader + i * es, p + kNodeHeader + (i + 1) * es, (n - i - 1) * es);
  Put32(p + 4, n - 1);
  // With room for 204, a leaf tries to merge from 50 entries downwards, as 204 / 4 is 51. A leaf
  // that is the root has no siblings and may shrink freely.
  if (n - 1 > 0) return n - 1 < leaf_capacity() / 4 && !path.empty() ? MergeLeaf(path, leafNo) : kRdmOk;
  // An empty leaf leaves the tree; inner nodes shrink with it.
  uint32_t left = Link1(p), right = Link0(p);
  // The neighbours are joined to each other before the page is freed, so scans in both directions
  // pass over the gap.
  if (left != 0) {
    uint8_t* lp = pages_->GetMutable(left);
    if (!lp) return kRdmIoError;
    Put32(lp + 8, right);
  }
  if (right != 0) {
    uint8_t* rp = pages_->GetMutable(right);
    if (!rp) return kRdmIoError;
    Put32(rp + 12, left);
  }
  if ((st = FreePage(leafNo)) != kRdmOk) return st;
  // Without inner nodes above it, the leaf was the root, and the tree is now empty.
  if (path.empty()) return SetRoot(0);
  return RemoveFromParent(path, path.size() - 1);
}

// An inner node with n separators has children 0 to n; index must stay in that range.
uint32_t BTree::ChildAt(const uint8_t* inner, uint32_t index) const {
  return index == 0 ? Link0(inner)
                    : Get32(inner + kNodeHeader + (index - 1) * (entry_size() + 4) + entry_size());
}

// A leaf that fell below a quarter full takes in its right sibling under the
// same parent, or else goes into its left one, when the two fit in one page;
// the parent loses the separator between them.
int BTree::MergeLeaf(std::vector<PathStep>& path, uint32_t leafNo) {
  // A reference, not a copy: the child index changed below must reach RemoveFromParent through
  // path.
  PathStep& step = path.back();
  PageRef parent;
  if (int bad = ReadNode(step.pgno, &parent)) return bad;
  const uint32_t pn = Count(parent->data());
  PageRef me;
  if (int bad = ReadNode(leafNo, &me)) return bad;
  const uint32_t n = Count(me->data());
  for (int side = 0; side < 2; ++side) {
    // side 0: this leaf and its right sibling; side 1: the left one and this.
    if (side == 0 ? step.child >= pn : step.child == 0) continue;
    // The sibling comes from the parent and not from the leaf chain, since a chain neighbour may
    // hang under another parent, where there is no common separator to drop.
    const uint32_t other = ChildAt(parent->data(), side == 0 ? step.child + 1 : step.child - 1);
    PageRef o;
    if (int bad = ReadNode(other, &o)) return bad;
    if (o->data()[0] != kLeaf) return kRdmBadFile;
    // With room for 204, 50 and 160 entries do not fit together, so the other side is tried.
    if (n + Count(o->data()) > leaf_capacity()) continue;
    const uint32_t left = side == 0 ? leafNo : other, right = side == 0 ? other : leafNo;
    step.child = side == 0 ? step.child + 1 : step.child;  // the child that goes
    me.reset();
    o.reset();
    parent.reset();
    int st = AbsorbRight(left, right);
    return st != kRdmOk ? st : RemoveFromParent(path, path.size() - 1);
  }
  // No sibling had room: the leaf stays below a quarter full, which the tree allows.
  return kRdmOk;
}

// Moves every entry of leaf right into leaf left, its neighbour on the left,
// and frees right.
int BTree::AbsorbRight(uint32_t left, uint32_t right) {
  PageRef r;
  if (int bad = ReadNode(right, &r)) return bad;
  const uint32_t es = entry_size(), nr = Count(r->data()), beyond = Link0(r->data());
  uint8_t* lp = pages_->GetMutable(left);
  if (!lp) return kRdmIoError;
  const uint32_t nl = Count(lp);
  // All entries of the right leaf are greater, so appending them keeps the order. The caller has
  // checked that they fit.
  std::memcpy(lp + kNodeHeader + nl * es, r->data() + kNodeHeader, nr * es);
  Put32(lp + 4, nl + nr);
  Put32(lp + 8, beyond);
  if (beyond != 0) {
    uint8_t* bp = pages_->GetMutable(beyond);
    if (!bp) return kRdmIoError;
    Put32(bp + 12, left);
  }
  r.reset();
  return FreePage(right);
}

// Takes child step.child and its separator out of the inner node at path[level]. The child's page
// is already freed by then.
int BTree::RemoveFromParent(std::vector<PathStep>& path, size_t level) {
  const uint32_t es = entry_size() + 4;
  PathStep step = path[level];
  uint8_t* p = pages_->GetMutable(step.pgno);
  if (!p) return kRdmIoError;
  uint32_t n = Count(p);
  int st;
  // The leftmost child has no separator of its own, so the next child moves into Link0 and its
  // separator goes. From A, (10, B), (20, C) remains B, (20, C).
  if (step.child == 0) {
    // The only child is gone, so this node goes too and the removal continues one level up.
    if (n == 0) {
      if ((st = FreePage(step.pgno)) != kRdmOk) return st;
      if (level == 0) return SetRoot(0);
      return RemoveFromParent(path, level - 1);
    }
    Put32(p + 8, Get32(p + kNodeHeader + entry_size()));
    std::memmove(p + kNodeHeader, p + kNodeHeader + es, (n - 1) * es);
  } else {
    uint32_t i = step.child - 1;
    std::memmove(p + kNodeHeader + i * es, p + kNodeHeader + (i + 1) * es, (n - i - 1) * es);
  }
  Put32(p + 4, n - 1);
  // A root left with a single child is replaced by that child, and the tree loses a level. Nodes
  // below the root may stay with one child and no separator.
  if (level == 0 && n - 1 == 0) {
    uint32_t child = Link0(p);
    if ((st = FreePage(step.pgno)) != kRdmOk) return st;
    return SetRoot(child);
  }
  return kRdmOk;
}

// The answer counts only when the status is kRdmOk.
int BTree::IsEmpty(bool* empty) {
  uint32_t row = 0, root = 0;
  int st = FindTree(&row, &root);
  *empty = root == 0;
  return st;
}

// Fills an empty tree from the leaves upwards. The entries must come in ascending order of key and
// address, which is not tested here. The root is set last, so while between runs, FindTree still
// reports an empty tree.
int BTree::Load(uint32_t count, const std::function<const uint8_t*(uint32_t)>& entry,
                const std::function<void()>& between) {
  uint32_t row, root;
  int st = FindTree(&row, &root);
  if (st != kRdmOk) return st;
  if (root != 0) return kRdmBadArgument;
  if (count == 0) return kRdmOk;
  const uint32_t es = entry_size();
  // Each node of the level just written, by its page and its first entry:
  // the level above takes that entry as the separator before the node.
  std::vector<uint32_t> nodes;
  std::vector<uint8_t> firsts;
  // Rounds up without adding to count, which could overflow. For 500 entries and room for 204 this
  // gives 499 / 204 + 1 = 3 leaves, filled with 167, 167 and 166.
  const uint32_t leaves = (count - 1) / leaf_capacity() + 1;
  uint32_t pg, left = 0, done = 0;
  if ((st = AllocPage(&pg)) != kRdmOk) return st;
  for (uint32_t j = 0; j < leaves; ++j) {
    const uint32_t n = count / leaves + (j < count % leaves ? 1 : 0);
    uint32_t right = 0;
    // The next leaf is allocated before this one is written, so its number can go into the right
    // link at once.
    if (j + 1 < leaves && (st = AllocPage(&right)) != kRdmOk) return st;
    uint8_t* p = pages_->GetMutable(pg);
    if (!p) return kRdmIoError;
    p[0] = kLeaf;
    Put16(p + 2, key_number_);
    Put32(p + 4, n);
    Put32(p + 8, right);
    Put32(p + 12, left);
    for (uint32_t i = 0; i < n; ++i) std::memcpy(p + kNodeHeader + i * es, entry(done + i), es);
    nodes.push_back(pg);
    firsts.insert(firsts.end(), p + kNodeHeader, p + kNodeHeader + es);
    done += n;
    left = pg;
    pg = right;
    between();
  }
  // Spread evenly, every inner node of a level with several gets at least
  // two children.
  const uint32_t ies = es + 4, per = inner_capacity() + 1;
  while (nodes.size() > 1) {
    const auto m = static_cast<uint32_t>(nodes.size());
    // With room for 170 separators a node takes 171 children; 200 nodes therefore get two parents
    // of 100 children and 99 separators each.
    const uint32_t inner = (m - 1) / per + 1;
    std::vector<uint32_t> upper;
    std::vector<uint8_t> upperFirsts;
    for (uint32_t j = 0, c = 0; j < inner; ++j) {
      const uint32_t k = m / inner + (j < m % inner ? 1 : 0);
      if ((st = AllocPage(&pg)) != kRdmOk) return st;
      uint8_t* p = pages_->GetMutable(pg);
      if (!p) return kRdmIoError;
      p[0] = kInner;
      Put16(p + 2, key_number_);
      Put32(p + 4, k - 1);
      Put32(p + 8, nodes[c]);
      for (uint32_t i = 1; i < k; ++i) {
        uint8_t* at = p + kNodeHeader + (i - 1) * ies;
        std::memcpy(at, firsts.data() + static_cast<size_t>(c + i) * es, es);
        Put32(at + es, nodes[c + i]);
      }
      upper.push_back(pg);
      // The first entry below this node is not stored in it, but the level above needs it as the
      // separator.
      upperFirsts.insert(upperFirsts.end(), firsts.begin() + static_cast<ptrdiff_t>(c) * es,
                         firsts.begin() + static_cast<ptrdiff_t>(c + 1) * es);
      c += k;
      between();
    }
    nodes.swap(upper);
    firsts.swap(upperFirsts);
  }
  // With a single leaf the loop above does not run and that leaf is the root.
  return SetRoot(nodes[0]);
}

// Checks a subtree whose entries must all be at least low and less than high; a null bound is
// open. leafDepth is negative until the first leaf sets it, and all later leaves must match it.
int BTree::CheckNode(uint32_t pgno, const uint8_t* low, const uint8_t* high, int depth, int* leafDepth,
                     uint64_t* entries) {
  if (depth > kMaxDepth) return kRdmBadFile;
  PageRef p;
  if (int bad = ReadNode(pgno, &p)) return bad;
  const uint8_t* d = p->data();
  uint32_t n = Count(d);
  bool leaf = d[0] == kLeaf;
  if (!leaf && d[0] != kInner) return kRdmBadFile;
  const uint32_t es = leaf ? entry_size() : entry_size() + 4;
  if (n > (leaf ? leaf_capacity() : inner_capacity())) return kRdmBadFile;
  auto cmp = [&](const uint8_t* a, const uint8_t* b) { return CompareEntry(a, b, Get32(b + key_len_)); };
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = d + kNodeHeader + i * es;
    if (i > 0 && cmp(d + kNodeHeader + (i - 1) * es, e) >= 0) return kRdmBadFile;
    if (low && cmp(e, low) < 0) return kRdmBadFile;
    if (high && cmp(e, high) >= 0) return kRdmBadFile;
  }
  if (leaf) {
    // Only a leaf that is the root may be empty.
    if (n == 0 && depth > 0) return kRdmBadFile;
    if (*leafDepth < 0) *leafDepth = depth;
    if (*leafDepth != depth) return kRdmBadFile;
    *entries += n;
    return kRdmOk;
  }
  // With separators 10 and 20 the children must lie in low to 10, 10 to 20 and 20 to high, the
  // upper bound excluded each time.
  int st = CheckNode(Link0(d), low, n ? d + kNodeHeader : high, depth + 1, leafDepth, entries);
  for (uint32_t i = 0; st == kRdmOk && i < n; ++i) {
    const uint8_t* e = d + kNodeHeader + i * es;
    st = CheckNode(Get32(e + entry_size()), e, i + 1 < n ? e + es : high, depth + 1, leafDepth, entries);
  }
  return st;
}

// First checks the nodes from the root down, then walks the leaf links and compares the counts. A
// tree without a root passes with 0 entries.
int BTree::Check(uint64_t* entries) {
  *entries = 0;
  uint32_t row, root;
  int st = FindTree(&row, &root);
  if (st != kRdmOk || root == 0) return st;
  int leafDepth = -1;
  if ((st = CheckNode(root, nullptr, nullptr, 0, &leafDepth, entries)) != kRdmOk) return st;
  // The leaf chain must visit every entry once, in order, both ways.
  std::vector<uint8_t> k(key_len_), prev(key_len_);
  uint32_t a = 0, pa = 0;
  uint64_t forward = 0;
  TreeHint hint;
  // The previous entry is passed in and the new one written to a separate buffer, so the two can
  // be compared for order.
  for (st = First(k.data(), &a, &hint); st == kRdmOk; st = Next(prev.data(), pa, k.data(), &a, &hint)) {
    if (forward > 0 &&
        (cmp_->Compare(prev.data(), k.data()) > 0 || (cmp_->Compare(prev.data(), k.data()) == 0 && pa >= a)))
      return kRdmBadFile;
    prev = k;
    pa = a;
    ++forward;
  }
  // The walk must stop at the end of the chain and not at an error, and must have met as many
  // entries as the nodes hold.
  if (st != kRdmNotFound || forward != *entries) return kRdmBadFile;
  uint64_t backward = 0;
  // Walking back from the last entry tests the left links, which the forward walk does not use.
  for (st = Last(k.data(), &a, &hint); st == kRdmOk; st = Prev(prev.data(), pa, k.data(), &a, &hint)) {
    prev = k;
    pa = a;
    ++backward;
  }
  if (st != kRdmNotFound || backward != *entries) return kRdmBadFile;
  return kRdmOk;
}

}  // namespace qel::storage
