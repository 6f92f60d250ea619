// DbEngine: record-type locks, update stamps, the status mapping and the
// information calls.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "dictionary/DbDescError.h"
#include "server/core/ExportFrame.h"
#include "server/core/Server.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "storage/RdmStatus.h"

namespace qel {
namespace {

using namespace qel::storage;

// What a lock call's storage status means to the caller.
uint32_t LockResult(int32_t status) {
  switch (status) {
    case kRdmOk:
    case kRdmAlreadyLocked:
      return 0;
    case kRdmNotLocked:
      return SrvErrNeedTransaction;
    case kRdmBadLockMode:
      return SrvErrLock;
    case kRdmBadRecordType:
      return SrvErrBadTable;
    case kRdmLockTimeout:
      return SrvErrTimeout;
    default:
      return SrvErrUnknown;
  }
}

}  // namespace

uint32_t DbEngine::MapStatus(int32_t status) {
  if (status == 0) return 0;
  // A damaged data or key file: the caller can tell it from a fault of ours.
  if (status == kRdmBadFile) return SrvErrDbDamaged;
  if (status < 0) return SrvErrServerError;
  if (status >= 10000) return static_cast<uint32_t>(status);
  switch (status) {
    case kRdmNotFound:
      return SrvErrNotFound;
    case kRdmDuplicate:
      return SrvErrDuplicate;
    case kRdmLockTimeout:
      return SrvErrTimeout;
    case 1:
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
      return static_cast<uint32_t>(status);
    default:
      return SrvErrServerWarning;
  }
}

// The holder of a lock needs the API mutex to commit or abort, so a waiter
// must not hold it while it waits: it tries, and between tries it pauses
// outside the mutex (a nested call, which cannot give the mutex up, fails at
// once). Each try checks the call's conditions again, since other calls ran
// meanwhile.
uint32_t DbEngine::FailureOf(int32_t rc, uint32_t failure) {
  return rc == kRdmBadFile ? static_cast<uint32_t>(SrvErrDbDamaged) : failure;
}

uint32_t DbEngine::LockTable(int32_t n, int32_t rt, const char* mode) {
  return RetryOutsideApiMutex(n, [&] { return TryLockTable(n, rt, mode); });
}

bool DbEngine::StillServing() const {
  if (IsCancelled()) return false;
  Server* server = Server::Get();
  // A worker runs without the mutex: the slot is not its to read, and its
  // lease keeps the engine; the cancel flag tells it that the user left.
  if (server == nullptr || HoldsOf(server->ApiLock()) == 0) return true;
  const UserSlot* slot = server->Users().Find(userHandle);
  return slot == nullptr || EngineOf(slot) == this;
}

uint32_t DbEngine::RetryOutsideApiMutex(int32_t n, const std::function<uint32_t()>& attempt) {
  uint32_t status = attempt();
  if (status != SrvErrTimeout) return status;
  uint32_t timeoutMs = 0;
  if (RdmGetLockTimeout(&timeoutMs, task.get()) != 0) return status;
  Server* server = Server::Get();
  // The user's other threads may log off or close meanwhile: the caller
  // goes on with this engine and its table state after the pause.
  KeepUntilCallEnds(weak_from_this().lock());
  std::atomic<uint16_t>* paused = n >= 0 && n < kSlotCount ? &pausedOn[static_cast<size_t>(n)] : nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // A pause ends early when another task lets a lock of the database go,
  // so a waiter starts soon after the release; the pauses grow only to
  // bound how often it looks when no release wakes it (a holder that died).
  std::chrono::microseconds pause(50);
  // The tries keep a place in the line of the lock's waiters, so that
  // waiters of every process are served in the order they came; every way
  // out of here (under the API mutex) leaves it.
  const auto keepPlace = [this, n](bool keep) {
    if (const DbSlot* open = OpenSlot(n)) RdmKeepLockPlace(keep, task.get(), open->dbNumber);
  };
  keepPlace(true);
  struct LeaveLine {
    const decltype(keepPlace)& keep;
    ~LeaveLine() { keep(false); }
  } leaveLine{keepPlace};
  for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
    // Taken under the API mutex, right after the failed attempt: a release
    // between the two is not missed.
    RdmLockWatch watch;
    if (const DbSlot* open = OpenSlot(n)) RdmWatchLocks(&watch, task.get(), open->dbNumber);
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    const auto wait = [&watch, slice = std::min(pause, left)] {
      watch.Wait(static_cast<uint32_t>(slice.count()) + 1);
    };
    if (paused != nullptr) paused->fetch_add(1, std::memory_order_relaxed);
    bool waited = true;
    if (server == nullptr) {
      wait();
    } else {
      waited = server->ApiLock().PauseOutside(wait);
    }
    if (paused != nullptr) paused->fetch_sub(1, std::memory_order_relaxed);
    if (!waited) break;
    if (!StillServing()) return SrvErrNoTask;
    status = attempt();
    if (status != SrvErrTimeout) return status;
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  return SrvErrTimeout;
}

uint32_t DbEngine::TryLockTable(int32_t n, int32_t rt, const char* mode) {
  if (mode == nullptr) return SrvErrBadPointer;
  const bool write = std::strcmp(mode, "w") == 0;
  if (write && InSharedMode() && transactionState != kTransactionActive) return SrvErrNeedTransaction;
  // Lock requests carry client-chosen slot numbers.
  if (n < 0 || n >= kSlotCount) return SrvErrNoDbName;
  DbSlot* slot = OpenSlot(n);
  if (slot == nullptr) return SrvErrDbClosed;
  const int16_t db = slot->dbNumber;
  char state = 0;
  if (int32_t status = RdmRecTypeLockState(rt, &state, task.get(), db)) return LockResult(status);
  switch (state) {
    case 'f':
      return LockResult(RdmTryLockRecType(rt, mode, task.get(), db));
    case 'r':
      return write ? LockResult(RdmTryLockRecType(rt, mode, task.get(), db)) : 0;
    case 'w':
      return 0;
    default:
      return SrvErrLock;
  }
}

void DbEngine::FreeTable(int32_t n, int32_t rt) {
  DbSlot* slot = OpenSlot(n);
  if (slot != nullptr && InSharedMode() && transactionState != kTransactionActive) {
    RdmFreeRecType(rt, task.get(), slot->dbNumber);
  }
}

uint32_t DbEngine::RememberStamp(int32_t n, TableState* ts) {
  if (ts == nullptr || !ts->IsTimestamped()) return 0;
  DbSlot* slot = OpenSlot(n);
  if (slot == nullptr) return SrvErrDbClosed;
  try {
    uint32_t stamp = 0, address = 0;
    if (RdmGetStamp(&stamp, task.get(), slot->dbNumber) != 0) return SrvErrNotFound;
    RdmGetCurrentAddr(&address, task.get(), slot->dbNumber);
    slot->stamps[address] = stamp;
    return 0;
  } catch (...) {
    return SrvErrException;
  }
}

uint32_t DbEngine::CheckStamp(int32_t n, TableState* ts) {
  if (ts == nullptr || !ts->IsTimestamped()) return 0;
  DbSlot* open = OpenSlot(n);
  if (open == nullptr) return SrvErrDbClosed;
  DbSlot& slot = *open;
  try {
    uint32_t address = 0;
    if (int32_t status = RdmGetCurrentAddr(&address, task.get(), slot.dbNumber)) {
      return static_cast<uint32_t>(status);
    }
    auto entry = slot.stamps.find(address);
    // A record this connection never read is accepted as it is now.
    if (entry == slot.stamps.end()) return RememberStamp(n, ts);
    if (RdmSetCurrentStamp(entry->second, task.get(), slot.dbNumber) != 0) return 0;
    switch (RdmTestStamp(task.get(), slot.dbNumber)) {
      case kRdmOk:
      case kRdmNotTimestamped:
        return 0;
      case kRdmDeleted:
        slot.stamps.erase(entry);
        return SrvErrRecordChanged;
      default: {
        // A retry after reading the record again passes.
        uint32_t stamp = 0;
        if (RdmGetStamp(&stamp, task.get(), slot.dbNumber) == 0) entry->second = stamp;
        return SrvErrRecordChanged;
      }
    }
  } catch (...) {
    return SrvErrException;
  }
}

void DbEngine::ForgetStamp(int32_t n, TableState* ts) {
  DbSlot* slot = OpenSlot(n);
  if (ts == nullptr || slot == nullptr) return;
  try {
    slot->stamps.erase(ts->position);
  } catch (...) {
  }
}

uint32_t DbEngine::UserStatus(uint32_t user) {
  uint32_t status = 0;
  if (int32_t rc = RdmUserStatus(user, &status, task.get())) return MapStatus(rc);
  return status;
}

uint32_t DbEngine::Statistics(uint8_t* buffer) {
  return static_cast<uint32_t>(RdmGetStatistics(0, 0, buffer, kStatisticsSize, task.get()));
}

}  // namespace qel
