#include "server/services/UserSession.h"

#include <new>
#include <string>

#include "QelCliStl/sql/RdmFileImport.h"
#include "dictionary/DbDescError.h"
#include "server/core/OperationCodes.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "server/engine/ExtPackageManager.h"
#include "server/services/ServiceRegistry.h"

namespace qel {

namespace {

UserSlot* FindSlot(uint32_t user) {
  Server* server = Server::Get();
  return server != nullptr ? server->Users().Find(user) : nullptr;
}

// Before a log-off closes the user's engine: a kind-W line in the user's
// server log when the transaction it rolls back is one that the user's SQL
// opened and left open.
void NoteSqlTransactionAtLogoff(uint32_t user, const UserSlot& slot, const Connection& connection) {
  if (!connection.sqlRunner || !connection.sqlRunner->HoldsSqlTransaction()) return;
  if (connection.engine->TransactionState() != DbEngine::kTransactionActive) return;
  Server::Get()->LogForUser(user,
                            std::string("The log-off of ") + slot.userName +
                                " rolls back the transaction that its SQL left open.\r\n",
                            kLogWarning);
}

}  // namespace

uint32_t OpenUserSession(uint32_t user) {
  UserSlot* slot = FindSlot(user);
  if (slot == nullptr) return SrvErrNoUser;
  std::shared_ptr<DbEngine> engine;
  try {
    engine = std::make_shared<DbEngine>();
  } catch (const std::bad_alloc&) {
    return SrvErrNoMemory;
  }
  if (engine->Open(user, slot->connectionId, slot->dbFolder, slot->openMode, slot->lockManagerName,
                   slot->dbPages, slot->overflowPages) != 0) {
    return SrvErrTaskCreate;
  }
  engine->SetTaskSetting(slot->taskSetting);
  std::shared_ptr<Connection> connection;
  try {
    connection = std::make_shared<Connection>(std::move(engine));
  } catch (const std::bad_alloc&) {
    return SrvErrNoMemory;
  }
  slot->connection = connection;
  slot->state = SlotState::kInUse;
  // A blob database that does not open leaves the log-on as it is: the
  // client learns it from its first blob call (10004).
  if (slot->openBlobDb != 0) OpenUserBlobStore(*connection, BlobStore::kDefaultSlot, BlobStore::kDefaultName);
  try {
    connection->plugins = std::make_shared<ExtPackageManager>();
  } catch (const std::bad_alloc&) {
    return SrvErrNoMemory;
  }
  connection->plugins->Init(user, ExtPackageManager::ServerModule());
  ServiceSession* session = ServiceRegistry::Get().SessionOfUser(user);
  if (session == nullptr) return slot->internal ? 0 : static_cast<uint32_t>(SrvErrBadDbId);
  // Clients of this very process (the sessions' own connections among them)
  // are not refused by a damaged database, nor audited.
  if (slot->internal) {
    session->ReleaseUserLocks(user);
    return 0;
  }
  const uint32_t status = session->AttachUser(user);
  session->ReleaseUserLocks(user);
  session->WriteAudit(user, slot->userName, kSessionOpenOperation);
  return status;
}

void CloseUserSession(uint32_t user) {
  UserSlot* slot = FindSlot(user);
  Connection* connection = ConnectionOf(slot);
  if (connection == nullptr) return;
  if (ServiceSession* session = ServiceRegistry::Get().SessionOfUser(user)) {
    session->ReleaseUserLocks(user);
    if (!slot->internal) session->WriteAudit(user, slot->userName, kLogoffOperation);
  }
  // A job still scanning this engine stops at its next record; it keeps the
  // connection, with nothing but its engine left, alive through its lease
  // until it ends.
  connection->engine->Cancel();
  connection->cursors.clear();
  connection->bookmarks.clear();
  NoteSqlTransactionAtLogoff(user, *slot, *connection);
  // A running SQL job keeps its own reference; its calls find the user gone.
  connection->sqlRunner.reset();
  CloseUserBlobStores(*connection, Server::Get()->Users().JobRunning(user));
  // A running extension call keeps its manager; the last holder unloads.
  connection->plugins.reset();
  slot->connection.reset();
}

}  // namespace qel
