#include "server/admin/AdminSession.h"

namespace qel {

namespace {
// Set once at start-up, before any export runs; read under the API mutex.
AdminHooks hooks;
}  // namespace

void SetAdminHooks(const AdminHooks& h) { hooks = h; }

const AdminHooks& GetAdminHooks() { return hooks; }

AdminSession* FindAdminSession(uint32_t serviceIndex) {
  return hooks.find != nullptr ? hooks.find(serviceIndex) : nullptr;
}

}  // namespace qel
