// The real file system, counting the engine's calls: every call, and the
// syncs of files apart. For tests that bound what an operation costs.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "storage/StorageEnv.h"

namespace qeltest {

// Forwards each operation to the default environment and wraps every opened file, so that file
// operations land in the same two counters. An open, one write and one sync give calls 3 and syncs
// 1.
class CountingEnv final : public qel::storage::StorageEnv {
 public:
  std::atomic<int> calls{0};
  // Also included in calls; SyncDir raises calls but not this.
  std::atomic<int> syncs{0};

  std::unique_ptr<qel::storage::StorageFile> Open(const std::string& path, bool create) override {
    // Counted before the attempt, so a failed open costs a call too.
    ++calls;
    auto f = Base()->Open(path, create);
    // A failed open must stay null: File uses f_ without checking it.
    return f ? std::make_unique<File>(this, std::move(f)) : nullptr;
  }
  // The comma operator counts first, then returns the base's result unchanged.
  bool Exists(const std::string& p) override { return ++calls, Base()->Exists(p); }
  bool Remove(const std::string& p) override { return ++calls, Base()->Remove(p); }
  bool MakeDirs(const std::string& p) override { return ++calls, Base()->MakeDirs(p); }
  std::vector<std::string> List(const std::string& d) override { return ++calls, Base()->List(d); }
  bool SyncDir(const std::string& d) override { return ++calls, Base()->SyncDir(d); }

 private:
  static qel::storage::StorageEnv* Base() { return qel::storage::StorageEnv::Default(); }
  // Closing a file is not counted, as there is no destructor that does so.
  class File final : public qel::storage::StorageFile {
   public:
    File(CountingEnv* env, std::unique_ptr<qel::storage::StorageFile> f) : env_(env), f_(std::move(f)) {}
    bool ReadAt(uint64_t o, void* b, size_t n, size_t* got) override {
      return ++env_->calls, f_->ReadAt(o, b, n, got);
    }
    bool WriteAt(uint64_t o, const void* b, size_t n) override { return ++env_->calls, f_->WriteAt(o, b, n); }
    bool Sync() override { return ++env_->calls, ++env_->syncs, f_->Sync(); }
    bool Truncate(uint64_t s) override { return ++env_->calls, f_->Truncate(s); }
    bool Size(uint64_t* s) override { return ++env_->calls, f_->Size(s); }
    bool TryLock(uint64_t o, uint64_t n, int t) override { return ++env_->calls, f_->TryLock(o, n, t); }

   private:
    // Not owned; the environment must outlive its files, whose operations write to its counters.
    CountingEnv* env_;
    std::unique_ptr<qel::storage::StorageFile> f_;
  };
};

}  // namespace qeltest
