// ItemQueue: queue use, cursor walks, removal under the cursor, copies of
// lists, and the status word.
#include "QelUtils/ItemQueue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "QelUtils/Unaligned.h"

namespace {

#pragma pack(push, 1)
// Packing makes the record 4 + 4 + 1 = 9 bytes. With the usual padding it would take 12 and no
// longer line up with the raw bytes in the array test.
struct Packed9 {
  uint32_t slot;
  uint32_t type;
  uint8_t mode;
};
#pragma pack(pop)
static_assert(sizeof(Packed9) == 9);

// Follows the node links and not the cursor, so looking at a list leaves the cursor under test
// where it was.
template <class T>
std::vector<T> Items(const ItemQueue<T>& q) {
  std::vector<T> out;
  // An empty list still has one node, whose item is null, so the loop below must not reach it.
  if (q.Count() == 0) return out;
  for (const auto* n = q.HeadNode(); n != nullptr; n = n->next) out.push_back(*n->item);
  return out;
}

ItemQueue<int> Of(std::initializer_list<int> values) {
  ItemQueue<int> q;
  for (int v : values) q.Put(v);
  return q;
}

// The list has its head node from the start. The first Put fills that node without adding another,
// and the cursor ends up on it.
TEST(ItemQueue, FirstPutFillsTheHeadNode) {
  ItemQueue<int> q;
  EXPECT_EQ(q.TakeStatus(), 0);
  const auto* head = q.HeadNode();
  EXPECT_EQ(q.Put(7), 0);
  EXPECT_EQ(q.HeadNode(), head);
  EXPECT_EQ(q.TailNode(), head);
  EXPECT_EQ(q.CurrentNode(), head);
  EXPECT_EQ(q.Count(), 1u);
  EXPECT_EQ(q.Modified(), 1);
}

TEST(ItemQueue, GetIsFirstInFirstOut) {
  ItemQueue<int> q = Of({1, 2, 3});
  int v = 0;
  for (int expected : {1, 2, 3}) {
    EXPECT_EQ(q.Get(v), 0);
    EXPECT_EQ(v, expected);
  }
  EXPECT_EQ(q.Count(), 0u);
  EXPECT_NE(q.HeadNode(), nullptr);
  EXPECT_EQ(q.HeadNode()->item, nullptr);
  v = 42;
  // Get on an empty list returns 1 and leaves the caller's variable alone.
  EXPECT_EQ(q.Get(v), 1);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(q.Put(5), 0);  // the empty node takes items again
  EXPECT_EQ(Items(q), std::vector<int>{5});
}

TEST(ItemQueue, EmptyList) {
  ItemQueue<int> q;
  EXPECT_EQ(q.First(), 1);
  EXPECT_FALSE(q.HasNext());
  EXPECT_FALSE(q.HasPrev());
  EXPECT_EQ(q.CurrentItem(), nullptr);
  EXPECT_EQ(q.GetCurrent(), nullptr);
  // A failed call leaves the status at 1, and TakeStatus clears it while reading, so the second
  // call gives 0.
  EXPECT_EQ(q.TakeStatus(), 1);
  EXPECT_EQ(q.TakeStatus(), 0);
  EXPECT_EQ(q.DeleteCurrent(), 1);
  EXPECT_EQ(q.Last(), 1);
  EXPECT_EQ(q.GoTo(1), 1);
  EXPECT_FALSE(q.NotEmpty());
}

TEST(ItemQueue, WalkForwardAndBack) {
  ItemQueue<int> q = Of({1, 2, 3});
  std::vector<int> seen;
  q.First();
  // HasNext is still true on the tail, or the 3 would be missed. It turns false only when the
  // cursor has stepped off the end.
  while (q.HasNext()) {
    seen.push_back(*q.CurrentItem());
    q++;
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(q.HasNext());
  EXPECT_EQ(q.Next(), 1);
  EXPECT_EQ(q.Prev(), 0);  // back onto the tail
  EXPECT_EQ(*q.CurrentItem(), 3);
  EXPECT_EQ(q.Prev(), 0);
  EXPECT_EQ(q.Prev(), 0);
  EXPECT_EQ(*q.CurrentItem(), 1);
  // Stepping back from the head succeeds and leaves the cursor before the start. That differs from
  // being past the end: here HasNext holds and HasPrev does not, and Next leads to the head.
  EXPECT_EQ(q.Prev(), 0);  // off the start
  EXPECT_EQ(q.CurrentItem(), nullptr);
  EXPECT_FALSE(q.HasPrev());
  EXPECT_TRUE(q.HasNext());
  EXPECT_EQ(q.Next(), 0);  // from nowhere forward: the head
  EXPECT_EQ(*q.CurrentItem(), 1);
}

TEST(ItemQueue, GoToLastAndCopies) {
  ItemQueue<int> q = Of({10, 20, 30});
  EXPECT_EQ(q.GoTo(2), 0);
  EXPECT_EQ(*q.CurrentItem(), 20);
  // Positions count from 1. A position outside the list gives 1 and leaves the cursor on 20.
  EXPECT_EQ(q.GoTo(4), 1);
  EXPECT_EQ(q.GoTo(0), 1);
  EXPECT_EQ(*q.CurrentItem(), 20);
  int v = 0;
  EXPECT_EQ(q.CopyCurrentAndNext(v), 0);
  EXPECT_EQ(v, 20);
  EXPECT_EQ(*q.CurrentItem(), 30);
  EXPECT_EQ(q.ReplaceCurrent(33), 0);
  EXPECT_EQ(q.Last(), 0);
  EXPECT_EQ(q.CopyCurrent(v), 0);
  EXPECT_EQ(v, 33);
  // Next takes the cursor off the tail, so there is no item to copy or replace.
  q.Next();
  EXPECT_EQ(q.CopyCurrent(v), 1);
  EXPECT_EQ(q.ReplaceCurrent(1), 1);
}

TEST(ItemQueue, DeleteCurrentMovesTheCursor) {
  struct Case {
    const char* name;
    uint32_t at;
    std::vector<int> left;
    int cursor;  // item under the cursor afterwards
  } cases[] = {
      {"head", 1, {2, 3}, 2},
      {"middle", 2, {1, 3}, 1},
      {"tail", 3, {1, 2}, 2},
  };
  for (const Case& c : cases) {
    ItemQueue<int> q = Of({1, 2, 3});
    q.GoTo(c.at);
    EXPECT_EQ(q.DeleteCurrent(), 0) << c.name;
    EXPECT_EQ(Items(q), c.left) << c.name;
    EXPECT_EQ(q.Count(), 2u);
    ASSERT_NE(q.CurrentItem(), nullptr) << c.name;
    EXPECT_EQ(*q.CurrentItem(), c.cursor) << c.name;
    EXPECT_EQ(*q.TailNode()->item, c.left.back()) << c.name;
    // The outer links must be null again, since walks such as the one in Items stop on them.
    EXPECT_EQ(q.HeadNode()->prev, nullptr);
    EXPECT_EQ(q.TailNode()->next, nullptr);
  }
  ItemQueue<int> one = Of({9});
  one.First();
  EXPECT_EQ(one.DeleteCurrent(), 0);
  EXPECT_EQ(one.Count(), 0u);
  EXPECT_EQ(one.CurrentItem(), nullptr);
}

TEST(ItemQueue, GetWithTheCursorOnTheHead) {
  ItemQueue<int> q = Of({1, 2});
  q.First();
  int v;
  q.Get(v);
  // Get removes the node under the cursor, so the cursor has to move to the new head and not stay
  // on a removed node.
  EXPECT_EQ(*q.CurrentItem(), 2);
}

TEST(ItemQueue, ClearThenReuse) {
  ItemQueue<int> q = Of({1, 2, 3});
  q.Clear();
  EXPECT_EQ(q.Count(), 0u);
  // Clear keeps a single empty node that serves as head and tail, ready for the next Put.
  EXPECT_EQ(q.HeadNode(), q.TailNode());
  EXPECT_EQ(q.Put(4), 0);
  EXPECT_EQ(Items(q), std::vector<int>{4});
}

TEST(ItemQueue, AssignmentKeepsTheCursor) {
  ItemQueue<int> b = Of({1, 2, 3});
  b.GoTo(2);
  ItemQueue<int> a = Of({9});
  a = b;
  EXPECT_EQ(Items(a), (std::vector<int>{1, 2, 3}));
  ASSERT_NE(a.CurrentItem(), nullptr);
  EXPECT_EQ(*a.CurrentItem(), 2);
  // The position is copied but the items are not shared: both cursors stand on a 2, each in its
  // own list.
  EXPECT_NE(a.CurrentItem(), b.CurrentItem());

  b.Last();
  b.Next();  // off the end
  // A cursor past the end is copied as such, so HasPrev still holds in the copy.
  a = b;
  EXPECT_EQ(a.CurrentItem(), nullptr);
  EXPECT_FALSE(a.HasNext());
  EXPECT_TRUE(a.HasPrev());

  ItemQueue<int> empty;
  a = empty;
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_EQ(a.Modified(), 0);
  const ItemQueue<int>& self = a;  // self-assignment, without clang's warning on "a = a"
  a = self;
  EXPECT_EQ(a.Count(), 0u);
}

TEST(ItemQueue, AppendIncludingItself) {
  ItemQueue<int> a = Of({1, 2});
  a.Append(Of({3}));
  EXPECT_EQ(Items(a), (std::vector<int>{1, 2, 3}));
  // The walk has to end at the old tail. If it followed the items it adds, it would never finish.
  a.Append(a);
  EXPECT_EQ(Items(a), (std::vector<int>{1, 2, 3, 1, 2, 3}));
  a.Append(ItemQueue<int>());
  EXPECT_EQ(a.Count(), 6u);
}

TEST(ItemQueue, PutArrayReadsWholeRecords) {
  unsigned char raw[20] = {};
  Packed9 r1{1, 10001, 'r'}, r2{2, 10002, 'w'};
  StoreUnaligned(raw, r1);
  StoreUnaligned(raw + 9, r2);
  ItemQueue<Packed9> q;
  q.Put(Packed9{0, 0, 0});
  q.Next();
  // 20 bytes hold two whole records of 9, and the 2 bytes left over are ignored. Together with the
  // record already there that makes three.
  EXPECT_EQ(q.PutArray(raw, sizeof raw), 0);
  EXPECT_EQ(q.Count(), 3u);
  // The cursor was past the end before the call, and PutArray sets it back to the head.
  EXPECT_EQ(q.CurrentNode(), q.HeadNode());
  q.GoTo(3);
  EXPECT_EQ(q.CurrentItem()->type, 10002u);
  EXPECT_EQ(q.CurrentItem()->mode, 'w');
  EXPECT_EQ(q.PutArray(nullptr, 9), 1);

  // This constructor takes a number of records, where PutArray takes a number of bytes.
  ItemQueue<Packed9> fromArray(reinterpret_cast<const Packed9*>(raw), 2);
  EXPECT_EQ(fromArray.Status(), 0);
  EXPECT_EQ(fromArray.Count(), 2u);
  EXPECT_EQ(fromArray.HeadNode()->item->slot, 1u);
}

TEST(ItemQueue, ListsOfListsAndOwningItems) {
  ItemQueue<ItemQueue<std::string>> outer;
  ItemQueue<std::string> inner;
  // A string of 100 characters holds its own heap memory in the common libraries, so a copy that
  // only duplicated bytes would free it twice.
  inner.Put(std::string(100, 'x'));
  inner.Put("y");
  inner.GoTo(2);
  outer.Put(inner);
  outer.Put(inner);
  ItemQueue<ItemQueue<std::string>> copy = outer;
  ASSERT_EQ(copy.Count(), 2u);
  const ItemQueue<std::string>& first = *copy.HeadNode()->item;
  EXPECT_EQ(Items(first), (std::vector<std::string>{std::string(100, 'x'), "y"}));
  // The inner lists keep their cursors through both copies, into the outer list and then with it.
  EXPECT_EQ(*first.CurrentItem(), "y");
}

// An item whose copy fails after a few copies.
struct Fragile {
  // Copies that may still succeed, shared by all objects, so each test step sets it anew. Building
  // from an int is not counted, and as the declared copy operations leave the type without moves,
  // every transfer is.
  static int copiesLeft;
  int value = 0;
  explicit Fragile(int v) : value(v) {}
  Fragile(const Fragile& o) : value(o.value) {
    if (copiesLeft-- <= 0) throw std::runtime_error("copy failed");
  }
  Fragile& operator=(const Fragile& o) {
    if (copiesLeft-- <= 0) throw std::runtime_error("copy failed");
    value = o.value;
    return *this;
  }
};
int Fragile::copiesLeft = 0;

TEST(ItemQueue, FailedCopiesGiveStatusOne) {
  ItemQueue<Fragile> q;
  Fragile::copiesLeft = 2;
  EXPECT_EQ(q.Put(Fragile(1)), 0);
  EXPECT_EQ(q.Put(Fragile(2)), 0);
  // The third copy throws inside Put, which turns the exception into status 1 and leaves the two
  // earlier items in place.
  EXPECT_EQ(q.Put(Fragile(3)), 1);
  EXPECT_EQ(q.Count(), 2u);

  ItemQueue<Fragile> copy;
  Fragile::copiesLeft = 1;
  copy = q;
  EXPECT_EQ(copy.Status(), 1);
  // A copy that fails halfway keeps what it had: one item went over before the second one failed.
  EXPECT_EQ(copy.Count(), 1u);

  Fragile out(0);
  Fragile::copiesLeft = 0;
  // Get copies the item out before removing it, so a failed copy loses nothing: both items stay,
  // and the same Get succeeds once copies work again.
  EXPECT_EQ(q.Get(out), 1);
  EXPECT_EQ(q.Count(), 2u);
  EXPECT_EQ(out.value, 0);
  Fragile::copiesLeft = 100;
  EXPECT_EQ(q.Get(out), 0);
  EXPECT_EQ(out.value, 1);
}

}  // namespace
