/*
 * Looks sessions up through one atomic function pointer, so installing a finder and asking for a
 * session take no lock.
 */
#include "server/Qeldb/AdminSession.h"

#include <atomic>

namespace qel {

namespace {
std::atomic<AdminSessionFinder> finder{nullptr};
}  // namespace

void SetAdminSessionFinder(AdminSessionFinder f) { finder.store(f, std::memory_order_release); }

AdminSession* FindAdminSession(uint32_t serviceIndex) {
  // Loaded once, so the null test and the call use the same pointer.
  AdminSessionFinder f = finder.load(std::memory_order_acquire);
  return f != nullptr ? f(serviceIndex) : nullptr;
}

}  // namespace qel
