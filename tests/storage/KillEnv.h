// The real file system, with the process killed (SIGKILL) just before the
// n-th write or sync after Arm(n): for tests that stop a writer at every
// step of a commit. Count() tells how many a piece of work made.
#pragma once

#include <signal.h>

#include <atomic>
#include <memory>

#include "storage/StorageEnv.h"

namespace qeltest {

class KillEnv final : public qel::storage::StorageEnv {
 public:
  void Arm(uint64_t n) { kill_at_ = n ? count_ + n : 0; }
  uint64_t Count() const { return count_; }

  std::unique_ptr<qel::storage::StorageFile> Open(const std::string& path, bool create) override {
    auto f = Base()->Open(path, create);
    return f ? std::make_unique<File>(this, std::move(f)) : nullptr;
  }
  bool Exists(const std::string& p) override { return Base()->Exists(p); }
  bool Remove(const std::string& p) override { return Step() && Base()->Remove(p); }
  bool MakeDirs(const std::string& p) override { return Base()->MakeDirs(p); }
  std::vector<std::string> List(const std::string& d) override { return Base()->List(d); }
  bool SyncDir(const std::string& d) override { return Step() && Base()->SyncDir(d); }

 private:
  static qel::storage::StorageEnv* Base() { return qel::storage::StorageEnv::Default(); }
  bool Step() {
    if (++count_ == kill_at_) ::raise(SIGKILL);
    return true;
  }
  class File final : public qel::storage::StorageFile {
   public:
    File(KillEnv* env, std::unique_ptr<qel::storage::StorageFile> f) : env_(env), f_(std::move(f)) {}
    bool ReadAt(uint64_t o, void* b, size_t n, size_t* got) override { return f_->ReadAt(o, b, n, got); }
    bool WriteAt(uint64_t o, const void* b, size_t n) override {
      return env_->Step() && f_->WriteAt(o, b, n);
    }
    bool Sync() override { return env_->Step() && f_->Sync(); }
    bool Truncate(uint64_t s) override { return env_->Step() && f_->Truncate(s); }
    bool Size(uint64_t* s) override { return f_->Size(s); }
    bool TryLock(uint64_t o, uint64_t n, int t) override { return f_->TryLock(o, n, t); }

   private:
    KillEnv* env_;
    std::unique_ptr<qel::storage::StorageFile> f_;
  };
  std::atomic<uint64_t> count_{0}, kill_at_{0};
};

}  // namespace qeltest
