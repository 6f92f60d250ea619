// An in-memory file system for crash and fault tests of the storage engine.
//
// It keeps, per file, what the last sync made durable and the changes made
// since. Restart() plays a power loss: each unsynced change survives or not
// at random (in 512-byte pieces, in order), files whose folder was never
// synced after their creation vanish, and every handle of before is dead.
// CrashAfter(n) makes the n-th change from then on and every later one fail
// without effect (the machine stopped there); FailAt(n) fails only the n-th
// change (a transient I/O error). A change is a write, a truncation or a
// sync. Removals and folders are durable at once.
//
// Thread-safe; locks are open-file-description locks between handles.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "storage/StorageEnv.h"

namespace qeltest {

class CrashEnv final : public qel::storage::StorageEnv {
 public:
  void CrashAfter(uint64_t n) { Arm(n, true); }
  void FailAt(uint64_t n) { Arm(n, false); }
  // Whether the armed crash or fault was reached.
  bool fired() {
    std::lock_guard<std::mutex> l(mu_);
    return fired_;
  }
  uint64_t changes() {
    std::lock_guard<std::mutex> l(mu_);
    return changes_;
  }

  // Takes over the files of other as they are now, with nothing pending.
  void CopyFilesFrom(CrashEnv& other) {
    std::scoped_lock l(mu_, other.mu_);
    files_.clear();
    for (auto& [path, f] : other.files_) {
      auto n = std::make_shared<File>();
      n->data = n->durable = f->data;
      n->entry_durable = true;
      files_[path] = n;
    }
  }

  void Restart(uint32_t seed) {
    std::lock_guard<std::mutex> l(mu_);
    std::mt19937 rng(seed);
    std::map<std::string, std::shared_ptr<File>> after;
    for (auto& [path, f] : files_) {
      if (!f->entry_durable) continue;
      auto n = std::make_shared<File>();
      n->data = f->durable;
      for (const Change& c : f->pending) {
        if (c.truncate) {
          if (rng() % 2) n->data.resize(c.offset);
          continue;
        }
        for (size_t at = 0; at < c.bytes.size(); at += 512) {
          if (rng() % 2) continue;
          size_t len = std::min<size_t>(512, c.bytes.size() - at);
          if (n->data.size() < c.offset + at + len) n->data.resize(c.offset + at + len);
          std::memcpy(n->data.data() + c.offset + at, c.bytes.data() + at, len);
        }
      }
      n->durable = n->data;
      n->entry_durable = true;
      after[path] = n;
    }
    files_ = std::move(after);
    locks_.clear();
    ++epoch_;
    armed_ = 0;
    dead_ = false;
  }

  std::unique_ptr<qel::storage::StorageFile> Open(const std::string& path, bool create) override {
    std::lock_guard<std::mutex> l(mu_);
    auto it = files_.find(path);
    if (it == files_.end()) {
      if (!create || dead_) return nullptr;
      it = files_.emplace(path, std::make_shared<File>()).first;
    }
    return std::make_unique<Handle>(this, path, it->second, ++next_id_, epoch_);
  }
  bool Exists(const std::string& path) override {
    std::lock_guard<std::mutex> l(mu_);
    return files_.count(path) != 0;
  }
  bool Remove(const std::string& path) override {
    std::lock_guard<std::mutex> l(mu_);
    if (dead_) return false;
    files_.erase(path);
    return true;
  }
  bool MakeDirs(const std::string&) override { return true; }
  std::vector<std::string> List(const std::string& dir) override {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> names;
    for (auto& [path, f] : files_)
      if (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
          path.find('/', dir.size()) == std::string::npos)
        names.push_back(path.substr(dir.size()));
    return names;
  }
  bool SyncDir(const std::string& dir) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!CountChange()) return false;
    for (auto& [path, f] : files_)
      if (path.compare(0, dir.size(), dir) == 0 && path.find('/', dir.size()) == std::string::npos)
        f->entry_durable = true;
    return true;
  }

 private:
  struct Change {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
    bool truncate = false;
  };
  struct File {
    std::vector<uint8_t> data, durable;
    std::vector<Change> pending;
    bool entry_durable = false;
  };
  struct Lock {
    uint64_t id, offset, len;
    int type;
  };

  class Handle final : public qel::storage::StorageFile {
   public:
    Handle(CrashEnv* env, std::string path, std::shared_ptr<File> f, uint64_t id, uint64_t epoch)
        : env_(env), path_(std::move(path)), f_(std::move(f)), id_(id), epoch_(epoch) {}
    ~Handle() override {
      std::lock_guard<std::mutex> l(env_->mu_);
      if (epoch_ != env_->epoch_) return;
      auto& v = env_->locks_[path_];
      std::erase_if(v, [&](const Lock& k) { return k.id == id_; });
    }
    bool ReadAt(uint64_t offset, void* buf, size_t len, size_t* got) override {
      std::lock_guard<std::mutex> l(env_->mu_);
      size_t n = offset >= f_->data.size() ? 0 : std::min<size_t>(len, f_->data.size() - offset);
      if (n) std::memcpy(buf, f_->data.data() + offset, n);
      *got = n;
      return true;
    }
    bool WriteAt(uint64_t offset, const void* buf, size_t len) override {
      std::lock_guard<std::mutex> l(env_->mu_);
      if (!Live() || !env_->CountChange()) return false;
      if (f_->data.size() < offset + len) f_->data.resize(offset + len);
      std::memcpy(f_->data.data() + offset, buf, len);
      auto* b = static_cast<const uint8_t*>(buf);
      f_->pending.push_back({offset, std::vector<uint8_t>(b, b + len), false});
      return true;
    }
    bool Sync() override {
      std::lock_guard<std::mutex> l(env_->mu_);
      if (!Live() || !env_->CountChange()) return false;
      f_->durable = f_->data;
      f_->pending.clear();
      return true;
    }
    bool Truncate(uint64_t size) override {
      std::lock_guard<std::mutex> l(env_->mu_);
      if (!Live() || !env_->CountChange()) return false;
      f_->data.resize(size);
      f_->pending.push_back({size, {}, true});
      return true;
    }
    bool Size(uint64_t* size) override {
      std::lock_guard<std::mutex> l(env_->mu_);
      *size = f_->data.size();
      return true;
    }
    bool TryLock(uint64_t offset, uint64_t len, int type) override {
      std::lock_guard<std::mutex> l(env_->mu_);
      if (!Live()) return false;
      auto& v = env_->locks_[path_];
      if (type != F_UNLCK)
        for (const Lock& k : v)
          if (k.id != id_ && k.offset < offset + len && offset < k.offset + k.len &&
              (k.type == F_WRLCK || type == F_WRLCK))
            return false;
      std::erase_if(v, [&](const Lock& k) { return k.id == id_ && k.offset == offset && k.len == len; });
      if (type != F_UNLCK) v.push_back({id_, offset, len, type});
      return true;
    }

   private:
    bool Live() const { return epoch_ == env_->epoch_; }
    CrashEnv* env_;
    std::string path_;
    std::shared_ptr<File> f_;
    uint64_t id_, epoch_;
  };

  void Arm(uint64_t n, bool crash) {
    std::lock_guard<std::mutex> l(mu_);
    armed_ = n ? changes_ + n : 0;
    crash_ = crash;
    fired_ = false;
  }
  // Counts one change; false when it must fail. Requires mu_.
  bool CountChange() {
    if (dead_) return false;
    ++changes_;
    if (armed_ == 0 || changes_ != armed_) return true;
    fired_ = true;
    dead_ = crash_;
    return false;
  }

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<File>> files_;
  std::map<std::string, std::vector<Lock>> locks_;
  uint64_t next_id_ = 0, epoch_ = 0, changes_ = 0, armed_ = 0;
  bool crash_ = false, fired_ = false, dead_ = false;
};

}  // namespace qeltest
