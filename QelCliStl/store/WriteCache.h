// WriteCache: the changes that a stored table in write-cache mode keeps back
// until it posts them, at most one entry per record id. A later change of a
// record ORs its state bit into the entry and replaces the image, so the
// entry says what the server must get: see RdmStoreTab::PostRecordChange.
// Owns its entries. Not shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// Stored with the entries; never renumber.
enum StoreRecState : uint8_t { StoreRecDeleted = 1, StoreRecNew = 2, StoreRecModified = 4 };

struct WriteCacheEntry {
  uint32_t recordId = 0;
  uint8_t state = 0;
  std::vector<uint8_t> data;
};

class WriteCache {
 public:
  using EntryMap = std::map<uint32_t, std::unique_ptr<WriteCacheEntry>>;

  WriteCache() = default;
  explicit WriteCache(uint32_t recordLength) : recordLength_(recordLength) {}
  WriteCache(const WriteCache& other);
  WriteCache& operator=(const WriteCache& other);
  ~WriteCache() = default;

  void SetRecordLength(uint32_t length) { recordLength_ = length; }

  // Only for an id without entry (ask Contains first); an existing entry is
  // kept and returned unchanged.
  WriteCacheEntry* Add(uint8_t state, uint32_t id, const void* data);
  // ORs the bits in and replaces the image; null when the id has no entry.
  WriteCacheEntry* Update(uint8_t state, uint32_t id, const void* data);
  bool Contains(uint32_t id) const { return entries_.count(id) != 0; }
  WriteCacheEntry* Find(uint32_t id) const;
  // The caller owns the entry taken out.
  std::unique_ptr<WriteCacheEntry> Take(uint32_t id);
  void Remove(uint32_t id) { Take(id); }
  void Clear() { entries_.clear(); }
  bool IsEmpty() const { return entries_.empty(); }
  size_t Count() const { return entries_.size(); }
  const EntryMap& Index() const { return entries_; }

 private:
  void CopyData(WriteCacheEntry& entry, const void* data) const;

  EntryMap entries_;
  uint32_t recordLength_ = 0;
};
