/*
 * Holds the process-wide hook that leads from a user to its service session, and answers rights
 * questions through it.
 */
#include "server/engine/RecordSession.h"

#include <atomic>

#include "server/core/Server.h"

namespace qel {

namespace {
std::atomic<RecordSessionFinder> sessionFinder{nullptr};
}  // namespace

void SetRecordSessionFinder(RecordSessionFinder finder) { sessionFinder.store(finder); }

RecordSession* FindRecordSession(uint32_t user) {
  // Loaded once, so the null test and the call see the same finder even if another is installed
  // meanwhile.
  RecordSessionFinder finder = sessionFinder.load();
  return finder != nullptr ? finder(user) : nullptr;
}

bool CheckUserRights(uint32_t user, int32_t operationCode, const void* object, int32_t database,
                     int32_t table) {
  Server* server = Server::Get();
  const UserSlot* slot = server != nullptr ? server->Users().Find(user) : nullptr;
  // Comes before the session lookup, so internal clients need none.
  if (slot != nullptr && slot->internal) return true;
  RecordSession* session = FindRecordSession(user);
  return session != nullptr && session->CheckRights(user, operationCode, object, database, table);
}

}  // namespace qel
