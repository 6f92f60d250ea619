// DbArchiver: suspending and resuming the users of one database.
#include <cstring>

#include "dictionary/DbDescError.h"
#include "server/admin/DbArchiver.h"
#include "server/core/Server.h"
#include "server/core/ServerText.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"

namespace qel {

namespace {

// Whether two slots serve the same database: one service session serves one
// database folder. The service index cannot tell: clients without a session
// all carry the same one.
bool SameDatabase(const UserSlot& a, const UserSlot& b) {
  return std::strcmp(a.dbFolder, b.dbFolder) == 0 || EqualsNoCase(a.alias, b.alias);
}

// Puts back what a user had reached in each record type: positions, keys,
// relation groups. Only meaningful over the very dictionary they were saved
// with; the lists are then of equal length.
void RestoreTableStates(const DbSlot& saved, DbSlot& reopened) {
  ItemQueue<TableState> from = saved.tables;
  ItemQueue<TableState>& to = reopened.tables;
  if (from.Count() != to.Count()) return;
  if (from.First() != 0 || to.First() != 0) return;
  while (from.CurrentItem() != nullptr && to.CurrentItem() != nullptr) {
    const TableState& old = *from.CurrentItem();
    TableState& fresh = *to.CurrentItem();
    fresh.groups = old.groups;
    fresh.activeGroup = old.activeGroup;
    fresh.linkList = old.linkList;
    fresh.keyField = old.keyField;
    fresh.position = old.position;
    from.Next();
    to.Next();
  }
}

}  // namespace

void DbArchiver::SuspendUsers(uint32_t user) {
  UserTable& users = Server::Get()->Users();
  const UserSlot* self = users.Find(user);
  std::vector<uint32_t> counting;
  for (uint32_t i = 0; i < UserTable::kSlotCount; ++i) {
    const UserSlot* slot = users.Find(i);
    const DbEngine* engine = EngineOf(slot);
    if (engine == nullptr) continue;
    if (i != user && (self == nullptr || !SameDatabase(*slot, *self))) continue;
    // A search on a worker thread uses the engine without the API mutex,
    // and a call paused for a lock goes on with its slot when it wakes: their
    // databases cannot be closed under them. The caller's own job (an SQL
    // run) is the one calling here, on this thread.
    const bool busy = (i != user && engine->ScanRunning()) || engine->CallPaused();
    if (engine->TransactionState() == DbEngine::kTransactionActive || busy) {
      throw DbDescError(SrvErrTransActive, QEL_LOCATION);
    }
    counting.push_back(i);
  }
  suspended_.clear();
  for (uint32_t i : counting) {
    DbEngine& engine = *EngineOf(users.Find(i));
    std::map<int32_t, DbSlot>& saved = suspended_[i];
    for (int32_t n = 0; n < DbEngine::kSlotCount; ++n) {
      if (engine.IsSlotFree(n) == 0) saved.emplace(n, engine.Slot(n));
    }
  }
  for (uint32_t i : counting) {
    DbEngine& engine = *EngineOf(users.Find(i));
    for (int32_t n = 0; n < DbEngine::kSlotCount; ++n) {
      if (engine.IsSlotFree(n) != 0) continue;
      engine.CloseDatabase(n);
      if (engine.IsSlotFree(n) == 0) {
        // The close was refused: nobody may go on as if the files were free.
        suspended_[i].erase(n);
        ResumeUsers();
        throw DbDescError(SrvErrTransActive, QEL_LOCATION);
      }
    }
  }
}

void DbArchiver::ResumeUsers() {
  UserTable& users = Server::Get()->Users();
  uint32_t failure = 0;
  for (auto& [user, slots] : suspended_) {
    DbEngine* connected = EngineOf(users.Find(user));
    // A user logged off meanwhile has nothing to come back to.
    if (connected == nullptr) continue;
    DbEngine& engine = *connected;
    for (auto& [n, saved] : slots) {
      // The engine numbers its databases by the order of opening, and the
      // dictionary may have been replaced: the fresh open's number,
      // description and dictionary stay; only what the user had reached
      // comes back, and only over the same dictionary.
      const uint32_t status = engine.OpenDatabase(n, saved.name.c_str(), saved.checkDbo);
      if (status == SrvErrFileRead) continue;
      if (status != 0) {
        failure = status;
        continue;
      }
      DbSlot& reopened = engine.Slot(n);
      if (reopened.dict.Serialize() == saved.dict.Serialize()) RestoreTableStates(saved, reopened);
    }
  }
  suspended_.clear();
  if (failure != 0) throw DbDescError(static_cast<int32_t>(failure), QEL_LOCATION);
}

}  // namespace qel
