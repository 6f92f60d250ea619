// A storage file system that passes everything to the real one until a test
// tells it to fail every write, sync and truncation (reads go on).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "storage/StorageEnv.h"

namespace qeltest {

// Wraps each file that Default() opens in a File holding a reference to this object's one switch.
// The switch is read at each call, so FailWrites also reaches files opened earlier, and switching
// it off lets the same files write again.
class FailingEnv final : public qel::storage::StorageEnv {
 public:
  void FailWrites(bool fail) { fail_ = fail; }

  std::unique_ptr<qel::storage::StorageFile> Open(const std::string& path, bool create) override {
    std::unique_ptr<qel::storage::StorageFile> file = Default()->Open(path, create);
    // A failed open stays null, so a File is never built around a null pointer.
    return file ? std::make_unique<File>(std::move(file), fail_) : nullptr;
  }
  bool Exists(const std::string& path) override { return Default()->Exists(path); }
  // Does not look at the switch: removing files, like making folders and opening with create,
  // still reaches the disk while writes fail.
  bool Remove(const std::string& path) override { return Default()->Remove(path); }
  bool MakeDirs(const std::string& path) override { return Default()->MakeDirs(path); }
  std::vector<std::string> List(const std::string& dir) override { return Default()->List(dir); }
  bool SyncDir(const std::string& dir) override { return !fail_ && Default()->SyncDir(dir); }

 private:
  class File final : public qel::storage::StorageFile {
   public:
    File(std::unique_ptr<qel::storage::StorageFile> file, const std::atomic<bool>& fail)
        : file_(std::move(file)), fail_(fail) {}
    bool ReadAt(uint64_t offset, void* buf, size_t len, size_t* got) override {
      return file_->ReadAt(offset, buf, len, got);
    }
    bool WriteAt(uint64_t offset, const void* buf, size_t len) override {
      // The switch is tested first, so a refused write leaves the real file's bytes untouched, not
      // half written.
      return !fail_ && file_->WriteAt(offset, buf, len);
    }
    bool Sync() override { return !fail_ && file_->Sync(); }
    bool Truncate(uint64_t size) override { return !fail_ && file_->Truncate(size); }
    bool Size(uint64_t* size) override { return file_->Size(size); }
    bool TryLock(uint64_t offset, uint64_t len, int type) override {
      return file_->TryLock(offset, len, type);
    }

   private:
    std::unique_ptr<qel::storage::StorageFile> file_;
    // Refers to the environment's fail_, so the environment must outlive its files.
    const std::atomic<bool>& fail_;
  };

  // Atomic, so one thread can switch it while others write.
  std::atomic<bool> fail_{false};
};

}  // namespace qeltest
