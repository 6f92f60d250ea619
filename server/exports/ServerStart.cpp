#include "server/exports/ServerStart.h"

#include "QelCliStl/tables/ServerFunctionTable.h"
#include "include/qeldb.h"
#include "server/core/Server.h"
#include "server/core/ServerCalls.h"
#include "server/services/DataLinkLibrary.h"
#include "server/services/DataLinks.h"
#include "server/services/ServiceRegistry.h"
#include "server/services/UserSession.h"

namespace qel {

void StartServer() noexcept {
  // The table classes reach the server only through this table, so it is
  // bound before anything can use them.
  ServerFunctionTable.Bind(&QelGetExportTable);
  SetLogoffFunction(&SrvLogoffUser);
  ServiceRegistry::InstallAdminHooks();
  ServerHooks hooks;
  hooks.openSession = &OpenUserSession;
  hooks.closeSession = &CloseUserSession;
  hooks.beforeUsersGo = &CloseDataLinks;
  hooks.afterOutsideClientsGo = [] { ServiceRegistry::Get().StopServices(); };
  hooks.afterUsersGo = [] {
    ServiceRegistry::Release();
    DataLinkLibrary::ReleaseProcess();
  };
  Server::StartUp(hooks);
}

}  // namespace qel
