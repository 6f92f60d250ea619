// ItemQueue<T>: the list of the whole program. A doubly linked list of heap
// copies of items with a built-in cursor, used as a FIFO queue (Put at the
// tail, Get from the front) and as a walkable list.
//
// Nothing here throws: each operation that can fail (empty list, end
// reached, allocation or item copy failed) returns status 1, stores it in
// the list, and leaves the list consistent; 0 is success. A list belongs to
// one owner and is not safe to share between threads.
//
// Shape: there is always at least one node, the head. An empty list is one
// node without an item; head, tail and the cursor all point to it. The
// cursor (current) is null once it has stepped off either end; the last
// step's direction tells HasNext/HasPrev which end that was.
//
// Walking: First(); while (q.HasNext()) { use q.CurrentItem(); q++; }
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "QelUtils/Unaligned.h"

template <class T>
struct ItemQueueNode {
  T* item = nullptr;  // owned
  ItemQueueNode* next = nullptr;
  ItemQueueNode* prev = nullptr;
};

template <class T>
class ItemQueue {
 public:
  using Node = ItemQueueNode<T>;

  // Check TakeStatus (or Status) after construction: 1 means the head node
  // could not be allocated and the list must not be used.
  ItemQueue() { Init(); }
  // A list of count records of a plain type, as PutArray reads them.
  ItemQueue(const T* records, uint32_t count) requires std::is_trivially_copyable_v<T> {
    if (Init() != 0) return;
    if (count > UINT32_MAX / sizeof(T))
      status_ = 1;
    else
      PutArray(records, count * static_cast<uint32_t>(sizeof(T)));
  }
  ItemQueue(const ItemQueue& other) {
    if (Init() == 0) *this = other;
  }
  virtual ~ItemQueue() { DestroyAll(); }

  // Copies the front item into out and removes it; out is untouched on
  // status 1. A cursor on the front moves to the new front.
  virtual int16_t Get(T& out) {
    status_ = 0;
    if (count_ == 0 || !CopyInto(out, *head_->item)) return status_ = 1;
    --count_;
    lastMove_ = kForward;
    if (head_->next != nullptr) {
      Node* old = head_;
      if (current_ == head_) current_ = head_->next;
      head_ = head_->next;
      head_->prev = nullptr;
      Destroy(old);
    } else {
      delete head_->item;
      head_->item = nullptr;
    }
    return status_;
  }

  // Appends a copy of item at the tail; the cursor does not move.
  virtual int16_t Put(const T& item) {
    status_ = 0;
    if (head_ == nullptr) return status_ = 1;
    T* copy = Copy(item);
    if (copy == nullptr) return status_ = 1;
    if (count_ == 0) {
      head_->item = copy;
    } else {
      Node* node = new (std::nothrow) Node;
      if (node == nullptr) {
        delete copy;
        return status_ = 1;
      }
      node->item = copy;
      node->prev = tail_;
      tail_->next = node;
      tail_ = node;
      lastMove_ = kForward;
    }
    ++count_;
    modified_ = 1;
    return status_;
  }

  // Replaces the contents by copies of other's items; the cursor stands on
  // the copy of other's current item (null when other's is).
  ItemQueue& operator=(const ItemQueue& other) {
    if (this == &other) return *this;
    Clear();
    current_ = nullptr;
    status_ = 0;
    for (Node* n = other.count_ ? other.head_ : nullptr; n != nullptr; n = n->next) {
      if (Put(*n->item) != 0) {
        status_ = 1;
        break;
      }
      if (n == other.current_) current_ = tail_;
    }
    // Put changes these; the copy keeps other's cursor state and flag.
    lastMove_ = other.lastMove_;
    modified_ = other.modified_;
    return *this;
  }

  // (Re)starts as an empty list of one node.
  int16_t Init() {
    DestroyAll();
    head_ = tail_ = current_ = new (std::nothrow) Node;
    count_ = 0;
    lastMove_ = kNone;
    modified_ = 0;
    return status_ = head_ == nullptr ? 1 : 0;
  }

  int16_t First() {
    if (count_ == 0) return status_ = 1;
    current_ = head_;
    return status_ = 0;
  }
  int16_t Last() {
    if (count_ == 0) return status_ = 1;
    current_ = tail_;
    return status_ = 0;
  }
  // The i-th item, counted from 1.
  int16_t GoTo(uint32_t i) {
    if (count_ == 0 || i < 1 || i > count_) return status_ = 1;
    Node* n = head_;
    while (--i > 0) n = n->next;
    current_ = n;
    return status_ = 0;
  }

  bool HasNext() const { return !(lastMove_ == kForward && current_ == nullptr) && count_ != 0; }
  bool HasPrev() const { return !(lastMove_ == kBackward && current_ == nullptr) && count_ != 0; }

  // A step from the tail succeeds and leaves the cursor null; HasNext is
  // then false, and Prev returns to the tail.
  int16_t Next() {
    if (!HasNext()) return status_ = 1;
    current_ = current_ ? current_->next : head_;
    lastMove_ = kForward;
    return status_ = 0;
  }
  int16_t Prev() {
    if (!HasPrev()) return status_ = 1;
    current_ = current_ ? current_->prev : tail_;
    lastMove_ = kBackward;
    return status_ = 0;
  }
  ItemQueue& operator++(int) {
    Next();
    return *this;
  }

  // The current item, or null; sets no status.
  T* CurrentItem() const { return current_ ? current_->item : nullptr; }
  // The same, with status 1 for null.
  T* GetCurrent() {
    T* item = CurrentItem();
    status_ = item ? 0 : 1;
    return item;
  }
  int16_t CopyCurrent(T& out) {
    T* item = CurrentItem();
    if (item == nullptr || !CopyInto(out, *item)) return status_ = 1;
    return status_ = 0;
  }
  int16_t CopyCurrentAndNext(T& out) {
    lastMove_ = kForward;
    if (CopyCurrent(out) == 0) Next();
    return status_;
  }
  int16_t ReplaceCurrent(const T& item) {
    T* target = CurrentItem();
    if (target == nullptr || !CopyInto(*target, item)) return status_ = 1;
    return status_ = 0;
  }

  // Removes the current item. The cursor moves to the new head when it was
  // on the head, else to the previous item.
  int16_t DeleteCurrent() {
    status_ = 1;
    if (count_ == 0 || current_ == nullptr) return status_;
    --count_;
    if (head_ == tail_) {
      delete head_->item;
      head_->item = nullptr;
    } else if (current_ == head_) {
      current_ = head_->next;
      current_->prev = nullptr;
      Destroy(head_);
      head_ = current_;
    } else {
      Node* gone = current_;
      current_ = gone->prev;
      lastMove_ = kBackward;
      current_->next = gone->next;
      if (gone == tail_)
        tail_ = current_;
      else
        gone->next->prev = current_;
      Destroy(gone);
    }
    return status_ = 0;
  }

  // Removes every item and keeps one empty node; status and the modified
  // flag stay as they are.
  void Clear() {
    if (head_ == nullptr) return;
    while (head_->next != nullptr) {
      Node* next = head_->next;
      Destroy(head_);
      head_ = next;
    }
    delete head_->item;
    head_->item = nullptr;
    head_->prev = nullptr;
    tail_ = current_ = head_;
    count_ = 0;
    lastMove_ = kNone;
  }

  // Puts a copy of each of other's items (as they stand now; appending a
  // list to itself doubles it). Stops at the first Put that fails.
  ItemQueue& Append(const ItemQueue& other) {
    uint32_t n = other.count_;
    Node* node = other.head_;
    for (; n > 0; --n, node = node->next) {
      if (Put(*node->item) != 0) break;
    }
    return *this;
  }

  // Puts each whole record of sizeof(T) bytes found at records (unaligned
  // is fine); a trailing partial record is ignored. The cursor ends on the
  // head. A null records gives status 1.
  int16_t PutArray(const void* records, uint32_t byteLength) requires std::is_trivially_copyable_v<T> {
    if (records == nullptr) return status_ = 1;
    status_ = 0;
    const auto* bytes = static_cast<const unsigned char*>(records);
    for (uint32_t i = 0; i < byteLength / sizeof(T) && status_ == 0; ++i) {
      Put(LoadUnaligned<T>(bytes + i * sizeof(T)));
    }
    current_ = head_;
    lastMove_ = kNone;
    return status_;
  }

  bool NotEmpty() const { return count_ > 0; }
  uint32_t Count() const { return count_; }
  int16_t Status() const { return status_; }
  int16_t TakeStatus() {
    int16_t s = status_;
    status_ = 0;
    return s;
  }
  // 1 once a Put succeeded since Init (copied by assignment).
  uint16_t Modified() const { return modified_; }

  // The nodes, for tests and for owners that check the list's shape.
  const Node* HeadNode() const { return head_; }
  const Node* TailNode() const { return tail_; }
  const Node* CurrentNode() const { return current_; }

 private:
  // Direction of the last cursor step.
  enum : uint32_t { kNone = 0, kForward = 1, kBackward = 2 };

  static T* Copy(const T& item) {
    try {
      return new (std::nothrow) T(item);
    } catch (...) {
      return nullptr;
    }
  }
  static bool CopyInto(T& out, const T& item) {
    try {
      out = item;
      return true;
    } catch (...) {
      return false;
    }
  }
  static void Destroy(Node* node) {
    delete node->item;
    delete node;
  }
  void DestroyAll() {
    while (head_ != nullptr) {
      Node* next = head_->next;
      Destroy(head_);
      head_ = next;
    }
    tail_ = current_ = nullptr;
  }

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  Node* current_ = nullptr;
  int16_t status_ = 0;
  uint32_t count_ = 0;
  uint32_t lastMove_ = kNone;
  uint16_t modified_ = 0;
};
