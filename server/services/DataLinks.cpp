#include "server/services/DataLinks.h"

#include "QelUtils/QelExceptBase.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerText.h"
#include "server/services/ServiceRegistry.h"

namespace qel {

namespace {

// The server whose links are started: a server started anew (the library
// loaded again) starts with its links stopped.
Server* g_startedFor = nullptr;

}  // namespace

bool DataLinksStarted() { return g_startedFor != nullptr && g_startedFor == Server::Get(); }

void StartDataLinks() {
  Server* server = Server::Get();
  if (server == nullptr || DataLinksStarted()) return;
  g_startedFor = server;
  try {
    ServiceRegistry::Get().ForEach([](ServiceSession& session) { session.InitDataLink(); });
  } catch (const QelExceptBase& e) {
    server->LogGeneral(FormatString("DataLink nem jött létre (%i - %s)\r\n", e.GetCode(), e.what()),
                       kLogWarning);
  }
}

void CloseDataLinks() {
  Server* server = Server::Get();
  if (server == nullptr || !DataLinksStarted() || server->Users().UserCount() != 0) return;
  g_startedFor = nullptr;
  ServiceRegistry::Get().ForEach([](ServiceSession& session) { session.CloseDataLink(); });
}

}  // namespace qel
