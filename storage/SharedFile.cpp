/*
 * Serves committed pages from memory or disk and holds the caches of all files to one limit. Read
 * fills a slot on a miss, Publish replaces one, Forget empties one, and Validate and DropCache can
 * empty them all; cursors learn of changes through the generation. Bytes are counted per shard and
 * for the process, always together in AddBytes. A thread that passes the limit runs Evict itself,
 * after it has let go of its shard's mutex.
 */
#include "storage/SharedFile.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/NoDestructor.h"
#include "storage/Bytes.h"
#include "storage/FileHeader.h"

namespace qel::storage {
namespace {

// Relaxed order is enough for this total: it is only compared with limits and guards no other
// data.
std::atomic<uint64_t> g_cached_bytes{0};
std::atomic<uint64_t> g_limit_override{0};

uint64_t DefaultCacheLimit() {
  static const uint64_t limit = [] {
    // Read once, at the first call. The number is in plain bytes, and strtoull stops at the first
    // character that is no digit, so "64M" means 64 bytes.
    const char* v = std::getenv("QEL_STORAGE_CACHE_LIMIT");
    return v && *v ? std::strtoull(v, nullptr, 10) : 64ull << 20;
  }();
  return limit;
}

// Entries leave when their file does, so that the registry holds nothing
// once every task has closed its files.
struct Registry {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<SharedFile>> files;
};
Registry& TheRegistry() {
  static NoDestructor<Registry> registry;
  return *registry;
}

}  // namespace

uint64_t CacheLimit() {
  uint64_t v = g_limit_override.load(std::memory_order_relaxed);
  return v ? v : DefaultCacheLimit();
}
uint64_t CachedBytes() { return g_cached_bytes.load(std::memory_order_relaxed); }
void TEST_SetCacheLimit(uint64_t bytes) { g_limit_override.store(bytes); }

SharedFile::~SharedFile() {
  // The pages must be taken off the process total here, or they would count against the limit
  // after the file is gone.
  std::lock_guard<std::mutex> lock(mu_);
  ClearPages();
}

void SharedFile::AddBytes(Shard& shard, int64_t bytes) {
  shard.bytes = static_cast<uint64_t>(static_cast<int64_t>(shard.bytes) + bytes);
  // A negative count wraps in the cast, and the unsigned addition wraps back: adding -4096 lowers
  // the total by 4096.
  g_cached_bytes.fetch_add(static_cast<uint64_t>(bytes), std::memory_order_relaxed);
}

void SharedFile::ClearPages() {
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mu);
    shard.slots.clear();
    shard.hand = 0;
    AddBytes(shard, -static_cast<int64_t>(shard.bytes));
  }
}

bool SharedFile::Open(bool create) {
  std::lock_guard<std::mutex> lock(open_mu_);
  if (owned_) return true;
  StorageEnv* env = ActiveEnv();
  // Asked before the open, which would itself create the file and hide that its name is new.
  bool creating = create && !env->Exists(path_);
  if (creating) env->MakeDirs(dir());
  owned_ = env->Open(path_, create);
  if (!owned_) return false;
  if (creating) name_unsynced_.store(true, std::memory_order_release);
  // Stored last: readers load this pointer without open_mu_, and one that sees it must find the
  // file ready for use.
  file_.store(owned_.get(), std::memory_order_release);
  return true;
}

std::string SharedFile::dir() const {
  size_t slash = path_.rfind('/');
  return slash == std::string::npos ? "./" : path_.substr(0, slash + 1);
}

bool SyncNewNames(const std::vector<SharedFile*>& files) {
  std::set<std::string> dirs;
  for (SharedFile* f : files)
    if (f->name_unsynced_.load(std::memory_order_acquire)) dirs.insert(f->dir());
  for (const std::string& d : dirs)
    if (!ActiveEnv()->SyncDir(d)) return false;
  // Cleared only after every folder was synced, so after a failure the next call tries them all
  // again.
  for (SharedFile* f : files) f->name_unsynced_.store(false, std::memory_order_release);
  return true;
}

void SharedFile::set_page_size(uint32_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  if (page_size_.load() != size) {
    // The cached pages were cut at the old size, so their numbers now stand for other places in
    // the file.
    ClearPages();
    page_size_.store(size, std::memory_order_release);
    generation_.fetch_add(1);
  }
}

bool SharedFile::Read(uint32_t pgno, PageRef* out, bool keep) {
  Shard& shard = ShardOf(pgno);
  {
    std::lock_guard<std::mutex> lock(shard.mu);
    if (Cached* c = shard.Find(pgno)) {
      c->referenced = true;
      *out = c->page;
      return true;
    }
  }
  uint32_t size = page_size();
  // Filled without the shard's mutex, so that a slow read does not hold up other pages of the
  // shard.
  auto page = std::make_shared<Page>(size, Page::Unfilled{});
  StorageFile* f = file();
  size_t got = 0;
  if (f && !f->ReadAt(static_cast<uint64_t>(pgno) * size, page->data(), size, &got)) return false;
  // The page was not zeroed when made: if 1000 of 4096 bytes were read, the other 3096 are cleared
  // here. Without an open file that is the whole page.
  std::memset(page->data() + got, 0, size - got);  // zeros beyond the end
  // A walk's page joins the cache when the whole file would take at most
  // a quarter of it: small tables stay cached for the next walk, a large
  // one does not push out what other readers keep there.
  uint64_t fileSize = 0;
  if (!keep && f && f->Size(&fileSize) && fileSize <= CacheLimit() / 4) keep = true;
  if (got == 0 || !keep) {
    // Beyond the end: a page about to be made, not worth a place; or one
    // that a walk passes once.
    *out = std::move(page);
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(shard.mu);
    // Another thread may have read or published it meanwhile; keep that one.
    Cached& c = shard.Slot(pgno);
    if (!c.page) {
      // Starts unreferenced, so a page that is never read again can go at the first sweep; a later
      // hit sets the mark.
      c = Cached{std::move(page), false};
      AddBytes(shard, size);
    }
    *out = c.page;
  }
  // Outside the block above, because the sweep locks the shards again, this one included. The new
  // page stays, as *out holds it too.
  if (CachedBytes() > CacheLimit()) Evict();
  return true;
}

void SharedFile::EvictSome() {
  const uint64_t limit = CacheLimit();
  // Going an eighth below the limit, from 64 MiB to 56, spares the next few misses a sweep of
  // their own.
  const uint64_t goal = limit - limit / 8;
  // Each call starts at another shard, so that all of them give in turn.
  const size_t first = next_shard_.fetch_add(1, std::memory_order_relaxed);
  // The first pass takes pages without a mark and clears the marks it meets; the second can then
  // take those pages too.
  for (int pass = 0; pass < 2 && CachedBytes() > goal; ++pass) {
    for (size_t k = 0; k < kShards && CachedBytes() > goal; ++k) {
      Shard& shard = shards_[(first + k) % kShards];
      std::lock_guard<std::mutex> lock(shard.mu);
      // The hand goes on from where the last sweep stopped, once round.
      const size_t n = shard.slots.size();
      for (size_t step = 0; step < n && CachedBytes() > goal; ++step) {
        if (shard.hand >= n) shard.hand = 0;
        Cached& c = shard.slots[shard.hand++];
        if (!c.page) continue;
        if (c.referenced) {
          // A count of 1 means only the cache holds the page. It cannot rise meanwhile, since a
          // reader needs this shard's mutex to copy the reference.
          c.referenced = false;
        } else if (c.page.use_count() == 1) {
          AddBytes(shard, -static_cast<int64_t>(c.page->size()));
          c = Cached{};
        }
      }
    }
  }
}

// This file gives first; when it cannot give enough, the others give, each
// in turn.
void SharedFile::Evict() {
  EvictSome();
  if (CachedBytes() <= CacheLimit()) return;
  // Declared outside the lock on purpose: if one of these references turns out to be the last, its
  // deleter locks the registry's mutex itself.
  std::vector<std::shared_ptr<SharedFile>> others;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mu);
    for (auto& [path, weak] : registry.files)
      if (auto f = weak.lock(); f && f.get() != this) others.push_back(std::move(f));
  }
  for (auto& f : others) {
    if (CachedBytes() <= CacheLimit()) break;
    f->EvictSome();
  }
}

void SharedFile::Publish(uint32_t pgno, PagePtr page) {
  Shard& shard = ShardOf(pgno);
  {
    std::lock_guard<std::mutex> lock(shard.mu);
    const auto size = static_cast<int64_t>(page->size());
    Cached& c = shard.Slot(pgno);
    // Counts only the difference when a page is replaced: 4096 over 4096 adds nothing, a first
    // page adds all its bytes.
    AddBytes(shard, c.page ? size - static_cast<int64_t>(c.page->size()) : size);
    c = Cached{std::move(page), true};
    // Moved after the slot is set, so a thread that sees the new generation and reads again finds
    // the new page or a later one.
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  if (CachedBytes() > CacheLimit()) Evict();
}

void SharedFile::Forget(uint32_t pgno) {
  Shard& shard = ShardOf(pgno);
  std::lock_guard<std::mutex> lock(shard.mu);
  if (Cached* c = shard.Find(pgno)) {
    AddBytes(shard, -static_cast<int64_t>(c->page->size()));
    *c = Cached{};
  }
  // Moves even when nothing was cached, because a reader may hold a copy that never joined the
  // cache or has left it.
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

void SharedFile::Validate(uint64_t counter) {
  std::lock_guard<std::mutex> lock(mu_);
  if (counter_ != counter) {
    ClearPages();
    counter_ = counter;
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
}

void SharedFile::SetCounter(uint64_t counter) {
  std::lock_guard<std::mutex> lock(mu_);
  // Keeps the pages, so this is right only when they already match counter; Validate with the same
  // value then keeps them too.
  counter_ = counter;
}

void SharedFile::DropCache() {
  std::lock_guard<std::mutex> lock(mu_);
  ClearPages();
  // Back to unknown, so that the next Validate with a real counter does not take pages read in
  // between as current.
  counter_ = UINT64_MAX;
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

bool SharedFile::ReadDiskU64(uint64_t offset, uint64_t* value) {
  *value = 0;
  StorageFile* f = file();
  if (!f) return true;
  uint8_t buf[8] = {};
  size_t got = 0;
  if (!f->ReadAt(offset, buf, 8, &got)) return false;
  // A value cut off by the end of the file counts as 0 rather than as a partial number. False is
  // left for I/O errors.
  if (got == 8) *value = Get64(buf);
  return true;
}

bool SharedFile::ReadCommitState(uint32_t* marker, uint64_t* counter) {
  *marker = 0;
  *counter = 0;
  StorageFile* f = file();
  if (!f) return true;
  // Spans from the marker to the end of the counter. It is zeroed so that a short read leaves
  // zeros in the marker.
  uint8_t buf[kOffCounter + 8 - kOffCommitMarker] = {};
  size_t got = 0;
  if (!f->ReadAt(kOffCommitMarker, buf, sizeof buf, &got)) return false;
  *marker = Get32(buf);
  if (got == sizeof buf) *counter = Get64(buf + (kOffCounter - kOffCommitMarker));
  return true;
}

std::shared_ptr<SharedFile> SharedFileRegistry::Get(const std::string& path) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mu);
  auto& slot = registry.files[path];
  if (auto existing = slot.lock()) return existing;
  // The custom deleter removes the registry entry along with the file. It deletes first and locks
  // afterwards, so closing a file does not block Get for other paths.
  std::shared_ptr<SharedFile> created(new SharedFile(path), [path](SharedFile* file) {
    delete file;
    Registry& owner = TheRegistry();
    std::lock_guard<std::mutex> lock(owner.mu);
    auto it = owner.files.find(path);
    // A later Get may already have put a new file under this path.
    if (it != owner.files.end() && it->second.expired()) owner.files.erase(it);
  });
  slot = created;
  return created;
}

}  // namespace qel::storage
