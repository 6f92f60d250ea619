#include "storage/SharedFile.h"

#include <map>
#include <set>

#include "platform/NoDestructor.h"
#include "storage/Bytes.h"
#include "storage/FileHeader.h"

namespace qel::storage {

bool SharedFile::Open(bool create) {
  std::lock_guard<std::mutex> lock(open_mu_);
  if (owned_) return true;
  StorageEnv* env = ActiveEnv();
  bool creating = create && !env->Exists(path_);
  if (creating) env->MakeDirs(dir());
  owned_ = env->Open(path_, create);
  if (!owned_) return false;
  if (creating) name_unsynced_.store(true, std::memory_order_release);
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
  for (SharedFile* f : files) f->name_unsynced_.store(false, std::memory_order_release);
  return true;
}

void SharedFile::set_page_size(uint32_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  if (page_size_.load() != size) {
    pages_.clear();
    page_size_.store(size, std::memory_order_release);
    generation_.fetch_add(1);
  }
}

bool SharedFile::Read(uint32_t pgno, PageRef* out) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pages_.find(pgno);
    if (it != pages_.end()) {
      it->second.referenced = true;
      *out = it->second.page;
      return true;
    }
  }
  uint32_t size = page_size();
  auto page = std::make_shared<Page>(size);
  StorageFile* f = file();
  if (f) {
    size_t got = 0;
    if (!f->ReadAt(static_cast<uint64_t>(pgno) * size, page->data(), size, &got)) return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (pages_.size() >= kMaxCachedPages) EvictSome();
  // Another thread may have read or published it meanwhile; keep that one.
  auto [it, inserted] = pages_.emplace(pgno, Cached{std::move(page), false});
  *out = it->second.page;
  return true;
}

void SharedFile::EvictSome() {
  const size_t goal = pages_.size() / 8;
  size_t freed = 0;
  for (int pass = 0; pass < 2 && freed < goal; ++pass) {
    for (auto it = pages_.begin(); it != pages_.end() && freed < goal;) {
      if (it->second.referenced) {
        it->second.referenced = false;
        ++it;
      } else if (it->second.page.use_count() == 1) {
        it = pages_.erase(it);
        ++freed;
      } else {
        ++it;
      }
    }
  }
}

void SharedFile::Publish(uint32_t pgno, PagePtr page) {
  std::lock_guard<std::mutex> lock(mu_);
  pages_[pgno] = Cached{std::move(page), true};
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

void SharedFile::Validate(uint64_t counter) {
  std::lock_guard<std::mutex> lock(mu_);
  if (counter_ != counter) {
    pages_.clear();
    counter_ = counter;
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
}

void SharedFile::SetCounter(uint64_t counter) {
  std::lock_guard<std::mutex> lock(mu_);
  counter_ = counter;
}

void SharedFile::DropCache() {
  std::lock_guard<std::mutex> lock(mu_);
  pages_.clear();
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
  if (got == 8) *value = Get64(buf);
  return true;
}

bool SharedFile::ReadCommitState(uint32_t* marker, uint64_t* counter) {
  *marker = 0;
  *counter = 0;
  StorageFile* f = file();
  if (!f) return true;
  uint8_t buf[kOffCounter + 8 - kOffCommitMarker] = {};
  size_t got = 0;
  if (!f->ReadAt(kOffCommitMarker, buf, sizeof buf, &got)) return false;
  *marker = Get32(buf);
  if (got == sizeof buf) *counter = Get64(buf + (kOffCounter - kOffCommitMarker));
  return true;
}

namespace {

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

std::shared_ptr<SharedFile> SharedFileRegistry::Get(const std::string& path) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mu);
  auto& slot = registry.files[path];
  if (auto existing = slot.lock()) return existing;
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
