#include "server/services/ServiceRegistry.h"

#include <vector>

#include "dictionary/ErrorCodes.h"
#include "platform/PathName.h"
#include "server/admin/AdminSession.h"
#include "server/admin/FileStamps.h"
#include "server/core/NullArgument.h"
#include "server/core/Server.h"
#include "server/core/ServerParamFile.h"
#include "server/core/ServerText.h"
#include "server/engine/ExtPackageManager.h"
#include "server/services/DataLinks.h"

namespace qel {

namespace {

RecordSession* FindSessionOfUser(uint32_t user) { return ServiceRegistry::Get().SessionOfUser(user); }

// A folder as sessions compare it: local separators, one final '/'.
std::string NormalFolder(const std::string& stored) {
  return PathName::WithSeparator(PathName::FromStored(stored));
}

AdminSession* FindAdminService(uint32_t index) { return ServiceRegistry::Get().FindServiceByIndex(index); }

int32_t RegisterCreatedService(const std::string& database) {
  ServiceRegistry& services = ServiceRegistry::Get();
  const uint32_t index = services.AddService(database);
  ServiceSession* session = services.FindServiceByIndex(index);
  if (session == nullptr) return -1;
  // A session that could not start would refuse every user of the new
  // database: the creation fails instead.
  if (session->StartStatus() != 0) {
    services.RemoveService(index);
    return -1;
  }
  return static_cast<int32_t>(index);
}

uint32_t RestampWithoutSession(const std::string& folder, const std::string& database) {
  ServerParamFile element(Required(Server::Get()).HomeFolder(), "databases/" + database);
  uint32_t errorState = 0;
  return FileStamps::RestoreTimestamps(element, folder, errorState);
}

}  // namespace

void ServiceRegistry::InstallAdminHooks() {
  AdminHooks hooks;
  hooks.find = &FindAdminService;
  hooks.registerService = &RegisterCreatedService;
  hooks.restoreTimestamps = &RestampWithoutSession;
  SetAdminHooks(hooks);
}

namespace {
// Not a static object: a host that leaves through exit() unloads the library
// after the static objects are gone, and that shut-down still stops the
// sessions. Released at the end of the shut-down.
ServiceRegistry* g_registry = nullptr;
}  // namespace

ServiceRegistry& ServiceRegistry::Get() {
  if (g_registry == nullptr) g_registry = new ServiceRegistry();
  return *g_registry;
}

void ServiceRegistry::Release() {
  delete g_registry;
  g_registry = nullptr;
}

uint32_t ServiceRegistry::RegisterService(uint32_t index, const std::string& database) {
  Server* server = Server::Get();
  if (server == nullptr) return SrvErrNoService;
  std::string stored;
  if (ServerParamFile(server->HomeFolder(), "databases/" + database).GetAttribute("regdbpath", stored) != 0)
    return SrvErrNoService;
  const std::string folder = NormalFolder(stored);
  for (auto& [key, session] : sessions_) {
    if (EqualsNoCase(session->GetDbFolder(), folder)) {
      if (session->HasName(database) != 0) session->AddName(database);
      return key;
    }
  }
  SetRecordSessionFinder(&FindSessionOfUser);
  if (index >= nextIndex_) nextIndex_ = index + 1;
  ServiceSession& session = *sessions_.emplace(index, std::make_unique<ServiceSession>()).first->second;
  // A failed start is logged by the session and keeps it registered: it
  // answers the log-on that started it with its state, and the next log-on
  // starts it again (StartService).
  session.Init(index, database, folder, server->ProcessId(), server->ComputerName(),
               ExtPackageManager::ServerModule());
  // Sessions mostly start with their first client, after the host started
  // the links: a late one starts its own.
  if (DataLinksStarted()) session.InitDataLink();
  return index;
}

uint32_t ServiceRegistry::AddService(const std::string& database) {
  return RegisterService(nextIndex_, database);
}

uint32_t ServiceRegistry::StartService(const std::string& database) {
  const uint32_t index = FindServiceByName(database);
  const ServiceSession* session = FindServiceByIndex(index);
  if (session != nullptr && session->StartStatus() == 0) return index;
  if (session != nullptr) RemoveService(index);
  return AddService(database);
}

uint32_t ServiceRegistry::FindServiceByName(const std::string& database) const {
  for (const auto& [index, session] : sessions_) {
    if (session->HasName(database) == 0) return index;
  }
  return SrvErrNoService;
}

ServiceSession* ServiceRegistry::FindServiceByIndex(uint32_t index) const {
  auto it = sessions_.find(index);
  return it != sessions_.end() ? it->second.get() : nullptr;
}

ServiceSession* ServiceRegistry::SessionOfUser(uint32_t user) const {
  Server* server = Server::Get();
  const UserSlot* slot = server != nullptr ? server->Users().Find(user) : nullptr;
  return slot != nullptr && slot->state != SlotState::kFree ? FindServiceByIndex(slot->serviceIndex)
                                                            : nullptr;
}

void ServiceRegistry::RemoveService(uint32_t index) {
  auto it = sessions_.find(index);
  if (it == sessions_.end()) return;
  // Closed while registered: its last writes still run as its own.
  it->second->Close();
  sessions_.erase(it);
}

void ServiceRegistry::StopServices() {
  // Each close logs an internal connection off, which asks the registry.
  while (!sessions_.empty()) RemoveService(sessions_.begin()->first);
  SetRecordSessionFinder(nullptr);
}

}  // namespace qel
