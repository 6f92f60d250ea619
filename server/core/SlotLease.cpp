#include "server/core/SlotLease.h"

namespace qel {

namespace {
// The slot whose job the calling thread runs, or null.
thread_local const SlotLife* t_workingFor = nullptr;
}  // namespace

SlotLease::SlotLease(uint32_t user, std::shared_ptr<SlotLife> life,
                     std::shared_ptr<UserConnection> connection)
    : user_(user),
      generation_(life->generation.load(std::memory_order_acquire)),
      life_(std::move(life)),
      connection_(std::move(connection)) {
  life_->leases.fetch_add(1, std::memory_order_acq_rel);
}

SlotLease::~SlotLease() {
  // The connection goes first: once the count drops, the slot may be taken
  // again.
  connection_.reset();
  life_->leases.fetch_sub(1, std::memory_order_acq_rel);
}

bool SlotLease::IsCurrent() const {
  return life_->generation.load(std::memory_order_acquire) == generation_ && !connection_->IsCancelled();
}

SlotLease::WorkScope::WorkScope(const SlotLease& lease) : outer_(t_workingFor) {
  t_workingFor = lease.life_.get();
}

SlotLease::WorkScope::~WorkScope() { t_workingFor = outer_; }

bool SlotLease::IsWorkerOf(const SlotLife& life) { return t_workingFor == &life; }

}  // namespace qel
