// A write outside a transaction commits by itself; when that commit fails,
// the write reports the failure instead of success. The storage engine's
// files are put behind a file system that can be told to fail every write.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "road/InProcessServer.h"
#include "storage/StorageEnv.h"

namespace {

using namespace qeltest;
using qel::storage::StorageEnv;
using qel::storage::StorageFile;

// The flag is shared by the environment and every file it has opened, so files opened before the
// switch start to fail too. It is atomic because the storage engine may write from a thread other
// than the test's.
std::atomic<bool> g_failWrites{false};

// Wraps a real file and refuses the calls that change or flush it while the flag is set. The flag
// is tested first, so a refused call does not touch the file beneath; reads, size queries and
// locks still work, as on a disk that has become unwritable.
class FailingFile final : public StorageFile {
 public:
  explicit FailingFile(std::unique_ptr<StorageFile> file) : file_(std::move(file)) {}
  bool ReadAt(uint64_t offset, void* buf, size_t len, size_t* got) override {
    return file_->ReadAt(offset, buf, len, got);
  }
  bool WriteAt(uint64_t offset, const void* buf, size_t len) override {
    return !g_failWrites && file_->WriteAt(offset, buf, len);
  }
  bool Sync() override { return !g_failWrites && file_->Sync(); }
  bool Truncate(uint64_t size) override { return !g_failWrites && file_->Truncate(size); }
  bool Size(uint64_t* size) override { return file_->Size(size); }
  bool TryLock(uint64_t offset, uint64_t len, int type) override { return file_->TryLock(offset, len, type); }

 private:
  std::unique_ptr<StorageFile> file_;
};

class FailingEnv final : public StorageEnv {
 public:
  std::unique_ptr<StorageFile> Open(const std::string& path, bool create) override {
    std::unique_ptr<StorageFile> file = Default()->Open(path, create);
    // A failed open stays a null pointer; wrapped, it would look like an open file and crash at
    // first use.
    return file ? std::make_unique<FailingFile>(std::move(file)) : nullptr;
  }
  bool Exists(const std::string& path) override { return Default()->Exists(path); }
  bool Remove(const std::string& path) override { return Default()->Remove(path); }
  bool MakeDirs(const std::string& path) override { return Default()->MakeDirs(path); }
  std::vector<std::string> List(const std::string& dir) override { return Default()->List(dir); }
  // Of the folder operations only the flush is made to fail; creating folders and removing files
  // still go through.
  bool SyncDir(const std::string& dir) override { return !g_failWrites && Default()->SyncDir(dir); }
};

class ImplicitTransactionTest : public InProcessServer {
 protected:
  void SetUp() override {
    // The environment is replaced before the server starts, so that the files it opens are wrapped
    // from the beginning.
    qel::storage::TEST_SetEnv(&env_);
    InProcessServer::SetUp();
  }
  void TearDown() override {
    // Writes work again before the server shuts down, so that its closing work is not made to
    // fail. The default environment returns only after that, while env_ still exists.
    g_failWrites = false;
    InProcessServer::TearDown();
    qel::storage::TEST_SetEnv(nullptr);
  }

  FailingEnv env_;
};

// The first insert succeeds and gives the later calls a real record to change and delete, so their
// failures come from the refused writes and not from a missing record. The insert must report
// exactly 10057; for the others any status but 0 will do.
TEST_F(ImplicitTransactionTest, AFailedCommitIsTheWritesStatus) {
  Customer first = MakeCustomer(0, "ANNA", 1);
  ASSERT_EQ(Insert(first), 0u);
  ASSERT_EQ(SrvDefineKey(user_, kDb, kCustomer, kCustId), 0u);

  g_failWrites = true;
  Customer second = MakeCustomer(0, "BELA", 2);
  EXPECT_EQ(Insert(second), 10057u);
  first.age = 9;
  void* p = &first;
  EXPECT_NE(SrvModRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  EXPECT_NE(SrvDelRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  // Incrementing a system field also writes outside a transaction, so it has to report the failed
  // commit like the record calls.
  uint32_t value = 0;
  EXPECT_NE(SrvIncSysFld(user_, kDb, kCounter, kCounterNext, &value), 0u);
}

}  // namespace
