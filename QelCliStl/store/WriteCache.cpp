/*
 * Holds heap-allocated entries in a map by record id, each with a state and its own copy of the
 * record bytes. Add starts an entry, Update builds on it, and Take hands it over to the caller.
 */
#include "QelCliStl/store/WriteCache.h"

#include <cstring>

WriteCache::WriteCache(const WriteCache& other) { *this = other; }

WriteCache& WriteCache::operator=(const WriteCache& other) {
  if (this == &other) return *this;
  Clear();
  recordLength_ = other.recordLength_;
  for (const auto& [id, entry] : other.entries_)
    entries_.emplace(id, std::make_unique<WriteCacheEntry>(*entry));
  return *this;
}

void WriteCache::CopyData(WriteCacheEntry& entry, const void* data) const {
  entry.data.resize(recordLength_);
  if (recordLength_ != 0) std::memcpy(entry.data.data(), data, recordLength_);
}

WriteCacheEntry* WriteCache::Add(uint8_t state, uint32_t id, const void* data) {
  auto existing = entries_.find(id);
  if (existing != entries_.end()) return existing->second.get();
  auto entry = std::make_unique<WriteCacheEntry>();
  entry->recordId = id;
  entry->state = state;
  CopyData(*entry, data);
  return entries_.emplace(id, std::move(entry)).first->second.get();
}

WriteCacheEntry* WriteCache::Update(uint8_t state, uint32_t id, const void* data) {
  WriteCacheEntry* entry = Find(id);
  if (entry == nullptr) return nullptr;
  // Bits pile up: a new record (2) that is then modified (4) has state 6.
  entry->state = static_cast<uint8_t>(entry->state | state);
  CopyData(*entry, data);
  return entry;
}

WriteCacheEntry* WriteCache::Find(uint32_t id) const {
  auto entry = entries_.find(id);
  return entry != entries_.end() ? entry->second.get() : nullptr;
}

std::unique_ptr<WriteCacheEntry> WriteCache::Take(uint32_t id) {
  auto entry = entries_.find(id);
  if (entry == entries_.end()) return nullptr;
  // The pointer is moved out before the map node is erased, so the entry outlives it; a caller
  // that ignores the result frees the entry.
  std::unique_ptr<WriteCacheEntry> taken = std::move(entry->second);
  entries_.erase(entry);
  return taken;
}
