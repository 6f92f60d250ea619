#include "storage/LockFile.h"

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "storage/RdmStatus.h"

namespace qel::storage {

std::unique_ptr<LockFile> LockFile::Open(const std::string& path) {
  auto f = ActiveEnv()->Open(path, true);
  if (!f) return nullptr;
  auto lf = std::make_unique<LockFile>();
  lf->file_ = std::move(f);
  return lf;
}

int LockFile::Lock(uint64_t byte, int type, uint32_t timeoutMs) {
  if (file_->TryLock(byte, 1, type)) return kRdmOk;
  if (type == F_UNLCK) return kRdmIoError;
  // Locks never block in the kernel (a blocked OFD wait cannot time out), so
  // waiting is polling with a growing pause.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::chrono::microseconds pause(50);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(pause);
    if (file_->TryLock(byte, 1, type)) return kRdmOk;
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
  return kRdmLockTimeout;
}

}  // namespace qel::storage
