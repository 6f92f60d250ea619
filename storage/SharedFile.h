// One data or key file as the whole process sees it: the open file and a page
// cache of its committed pages, shared by every task of the process.
//
// Cached pages are immutable: a commit publishes new page objects, readers
// keep the old ones alive through their PageRef. Coherence with other
// processes: the cache remembers the file's commit counter; a task that is
// granted a lock on the file calls Validate() with the counter read from the
// disk, and a different value drops the cache.
//
// The cache of every file of the process shares one limit in bytes
// (QEL_STORAGE_CACHE_LIMIT, else 64 MiB): past it pages not read since the
// last sweep go first (a clock), from the file that grows and then from the
// others; pages a reader still holds stay.
//
// All methods are safe from several threads.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/StorageEnv.h"

namespace qel::storage {

class Page {
 public:
  explicit Page(uint32_t size) : size_(size), bytes_(new uint8_t[size]()) {}
  // Not zeroed: for a page its maker fills whole at once.
  struct Unfilled {};
  Page(uint32_t size, Unfilled) : size_(size), bytes_(new uint8_t[size]) {}
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  uint32_t size() const { return size_; }

 private:
  uint32_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};

using PageRef = std::shared_ptr<const Page>;
using PagePtr = std::shared_ptr<Page>;

class SharedFile {
 public:
  explicit SharedFile(std::string path) : path_(std::move(path)) {}
  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  const std::string& path() const { return path_; }
  // The folder of the file, with '/'.
  std::string dir() const;

  // Opens the file when it exists (create: creates it and its folders).
  // True when the file is open afterwards.
  bool Open(bool create);
  bool exists() const { return file_.load(std::memory_order_acquire) != nullptr; }
  StorageFile* file() const { return file_.load(std::memory_order_acquire); }

  uint32_t page_size() const { return page_size_.load(std::memory_order_acquire); }
  void set_page_size(uint32_t size);

  // The committed page pgno (zeros beyond the end of the file). False on an
  // I/O error. Without keep, a page read from the file of more than a
  // quarter of the cache's limit is the caller's alone and does not join
  // the cache.
  bool Read(uint32_t pgno, PageRef* out, bool keep = true);
  // Makes page the committed image of pgno (called by the committing task).
  void Publish(uint32_t pgno, PagePtr page);
  // The committing task wrote pgno without publishing it: the next read
  // takes it from the file.
  void Forget(uint32_t pgno);
  // Drops the cache when counter is not the one it was filled under.
  void Validate(uint64_t counter);
  void SetCounter(uint64_t counter);
  void DropCache();
  // Changes whenever a cached page may have changed; cursors compare it.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // Reads the u64 at offset from the disk (0 beyond the end).
  bool ReadDiskU64(uint64_t offset, uint64_t* value);
  // The commit marker and the commit counter from the disk, in one read.
  bool ReadCommitState(uint32_t* marker, uint64_t* counter);

 private:
  struct Cached {
    PageRef page;
    bool referenced = false;
  };
  // The cache in shards by page number, so that threads that read
  // different pages seldom meet on a mutex. Each shard is a page table:
  // page pgno sits at slots[pgno / kShards], found without hashing.
  static constexpr size_t kShards = 16;
  struct Shard {
    std::mutex mu;
    std::vector<Cached> slots;  // guarded by mu; a null page: not cached
    uint64_t bytes = 0;         // guarded by mu: of pages
    size_t hand = 0;            // guarded by mu: where the clock goes on
    Cached* Find(uint32_t pgno) {
      const size_t i = pgno / kShards;
      return i < slots.size() && slots[i].page ? &slots[i] : nullptr;
    }
    Cached& Slot(uint32_t pgno) {
      const size_t i = pgno / kShards;
      if (i >= slots.size()) slots.resize(std::max(i + 1, slots.size() * 2));
      return slots[i];
    }
  };
  Shard& ShardOf(uint32_t pgno) { return shards_[pgno % kShards]; }
  // Lets pages go until the process's cache is below its limit by an
  // eighth, or this file has nothing more to give. Takes the shards' mutexes
  // one at a time.
  void EvictSome();
  void Evict();
  static void AddBytes(Shard& shard, int64_t bytes);  // requires shard.mu
  void ClearPages();                                  // requires mu_

  const std::string path_;
  std::mutex open_mu_;
  std::unique_ptr<StorageFile> owned_;  // guarded by open_mu_
  std::atomic<StorageFile*> file_{nullptr};
  std::atomic<uint32_t> page_size_{0};
  std::atomic<uint64_t> generation_{1};
  // Created by this process and its folder not synced since.
  std::atomic<bool> name_unsynced_{false};
  friend bool SyncNewNames(const std::vector<SharedFile*>& files);

  std::array<Shard, kShards> shards_;
  std::atomic<size_t> next_shard_{0};
  // Taken before a shard's mutex, never after.
  std::mutex mu_;
  uint64_t counter_ = UINT64_MAX;  // guarded by mu_; unknown at first
};

// The limit of the page cache of all files of the process, in bytes.
uint64_t CacheLimit();
uint64_t CachedBytes();
// Test hook: a new limit (0 restores the default).
void TEST_SetCacheLimit(uint64_t bytes);

// Makes the names of the files this process created durable, syncing each
// folder once: before a checkpoint lets the journal forget the commits that
// created them. False on an I/O error.
bool SyncNewNames(const std::vector<SharedFile*>& files);

// The SharedFile objects of the process, one per path, alive while some task
// has the file open.
class SharedFileRegistry {
 public:
  static std::shared_ptr<SharedFile> Get(const std::string& path);
};

}  // namespace qel::storage
