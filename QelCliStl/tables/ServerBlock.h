// Ownership of the blocks that cross the server-function table, and the one
// test of an entry before it is called.
//
// ServerBlock holds a block that the server allocated and hands it back
// through pfFreePtr when it goes out of scope, so that no exception between
// the call and the copy leaks it. LocalBlock holds a block this library
// malloc'ed (a record copy sent to be filled in place) and frees it.
// Neither is shared between threads.
#pragma once

#include <cstdlib>

#include "QelCliStl/tables/ServerFunctionTable.h"
#include "dictionary/DbDescError.h"

namespace qel {

// The entry itself; 10038 naming it, at the caller's place, when it is empty.
template <typename Function>
Function* RequireSlot(Function* entry, const char* name, SourceSite where) {
  if (entry == nullptr) throw DbDescError(SrvErrNotSupported, where, StrVector(name));
  return entry;
}

class ServerBlock {
 public:
  ServerBlock() = default;
  ServerBlock(const ServerBlock&) = delete;
  ServerBlock& operator=(const ServerBlock&) = delete;
  // Without pfFreePtr there is no way to give the block back: it is left.
  ~ServerBlock() {
    if (block_ != nullptr && ServerFunctionTable.pfFreePtr != nullptr) ServerFunctionTable.pfFreePtr(block_);
  }

  // Where the server stores the block's address.
  void** Out() { return &block_; }
  void* Get() const { return block_; }
  template <typename T>
  T* As() const {
    return static_cast<T*>(block_);
  }
  // Gives the block back now; 10038 when pfFreePtr is empty.
  void Release(SourceSite where) {
    if (block_ == nullptr) return;
    RequireSlot(ServerFunctionTable.pfFreePtr, "pfFreePtr", where)(block_);
    block_ = nullptr;
  }

 private:
  void* block_ = nullptr;
};

class LocalBlock {
 public:
  explicit LocalBlock(void* block = nullptr) : block_(block) {}
  LocalBlock(const LocalBlock&) = delete;
  LocalBlock& operator=(const LocalBlock&) = delete;
  ~LocalBlock() { std::free(block_); }

  void** Out() { return &block_; }
  void* Get() const { return block_; }

 private:
  void* block_;
};

}  // namespace qel
