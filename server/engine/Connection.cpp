/*
 * Leads from a user handle, a slot or a job's lease to the connection and its engine; a missing
 * server, slot or connection stays null until RequiredConnection rejects it.
 */
#include "server/engine/Connection.h"

#include "server/core/NullArgument.h"
#include "server/core/Server.h"

namespace qel {

Connection* ConnectionOf(UserSlot* slot) {
  return slot != nullptr ? static_cast<Connection*>(slot->connection.get()) : nullptr;
}

const Connection* ConnectionOf(const UserSlot* slot) {
  return slot != nullptr ? static_cast<const Connection*>(slot->connection.get()) : nullptr;
}

Connection* FindConnection(uint32_t user) {
  Server* server = Server::Get();
  return server != nullptr ? ConnectionOf(server->Users().Find(user)) : nullptr;
}

Connection& RequiredConnection(uint32_t user) { return Required(FindConnection(user)); }

DbEngine* EngineOf(const UserSlot* slot) {
  const Connection* connection = ConnectionOf(slot);
  // The raw pointer holds no share of the engine, so it is valid only while the connection or
  // another owner keeps the engine alive.
  return connection != nullptr ? connection->engine.get() : nullptr;
}

DbEngine& EngineOf(const SlotLease& lease) { return *static_cast<Connection&>(lease.Connection()).engine; }

}  // namespace qel
