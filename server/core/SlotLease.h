// SlotLease: a worker thread's hold on the objects of one user slot. Taken
// under the API mutex when a job starts; kept by the job until it ends,
// without the mutex. While a lease lives:
//   - the connection it holds (and so its engine) stays alive, also after
//     the slot was freed (the slot's release raises the engine's cancel
//     flag and drops its own reference only);
//   - the slot is not handed out to a new log-on, so a job can never act on
//     another user's slot;
//   - IsCurrent() tells the worker whether the slot still belongs to the
//     log-on the lease was taken from.
// A lease is used by one thread; its release (the destructor) may run on any
// thread and never takes the API mutex. While a lease lives, the slot's
// engine belongs to the job: calls for the slot from other threads are
// refused (UserTable::CheckUserIdle), calls from inside the job's WorkScope
// pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "server/core/UserConnection.h"

namespace qel {

// What outlives the contents of one user slot: its generation (counted up
// each time the slot is emptied) and the number of leases on it.
struct SlotLife {
  std::atomic<uint32_t> generation{0};
  std::atomic<uint32_t> leases{0};
};

class SlotLease {
 public:
  SlotLease(uint32_t user, std::shared_ptr<SlotLife> life, std::shared_ptr<UserConnection> connection);
  ~SlotLease();
  SlotLease(const SlotLease&) = delete;
  SlotLease& operator=(const SlotLease&) = delete;

  uint32_t User() const { return user_; }
  UserConnection& Connection() const { return *connection_; }
  // False once the slot was freed (or freed and taken again) after the lease
  // was taken.
  bool IsCurrent() const;

  // Marks the calling thread as the job's own while it lives, so that the
  // job's calls back into the exports reach its engine.
  class WorkScope {
   public:
    explicit WorkScope(const SlotLease& lease);
    ~WorkScope();
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;

   private:
    const SlotLife* outer_;
  };
  // Whether the calling thread runs a job of the slot whose life this is.
  static bool IsWorkerOf(const SlotLife& life);

 private:
  const uint32_t user_;
  const uint32_t generation_;
  const std::shared_ptr<SlotLife> life_;
  std::shared_ptr<UserConnection> connection_;
};

}  // namespace qel
