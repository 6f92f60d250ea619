// Exports of the user table that need no engine.
#include <cstdlib>

#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "server/core/ExportFrame.h"
#include "server/core/Server.h"

using namespace qel;

// Both the server and the user pointer go through Required inside the lambda, so RunExport is
// already in charge when either is checked.
QELDB_API uint32_t SrvCreateDbHandler(uint32_t* user) {
  ExportCall call("SrvCreateDbHandler", 97);
  return RunExport(call, [&] { return Required(Server::Get()).Users().Reserve(Required(user)); });
}

QELDB_API uint32_t SrvInitUserTable(uint32_t count) {
  ExportCall call("SrvInitUserTable", 85);
  return RunExport(call, [&] { return Required(Server::Get()).Users().Alloc(count); });
}

// A compile-time constant: it answers without a running server.
QELDB_API uint32_t SrvGetMaxuserLimit() { return UserTable::kSlotCount; }

// The block must come from malloc or its relatives. Null is allowed, since free ignores it.
QELDB_API uint32_t SrvFreePtr(void* block) {
  std::free(block);
  return SrvOk;
}

QELDB_API uint32_t SrvisFalse(uint32_t /*user*/) {
  ExportCall call("SrvisFalse", 32);
  return RunExport(call, [] { return SrvOk; });
}
