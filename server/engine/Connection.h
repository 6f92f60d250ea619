// Connection: the objects a log-on builds above its user slot: the engine and
// what lives with it (blob stores, plug-in manager, SQL runner, cursor and
// bookmark maps). Built by the log-on's session work, kept by the slot as its
// UserConnection and released with the slot; a job's lease keeps it (and so
// its engine) alive until the job ends. Used under the API mutex, except
// the engine of a job, which belongs to the job's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "QelCliStl/sql/RdmFileImport.h"
#include "server/core/SlotLease.h"
#include "server/core/UserConnection.h"
#include "server/core/UserTable.h"
#include "server/engine/BlobStore.h"
#include "server/engine/DbEngine.h"
#include "server/engine/ExtPackageManager.h"
#include "server/engine/ServerCursor.h"

namespace qel {

struct Connection final : UserConnection {
  explicit Connection(std::shared_ptr<DbEngine> engine) : engine(std::move(engine)) {}

  bool IsCancelled() const override { return engine->IsCancelled(); }
  uint32_t GetDbDesc(int32_t database, DbDesc* out) const override {
    return engine->GetDbDesc(database, out);
  }

  // Shared with the blob stores and cursors that work on it.
  const std::shared_ptr<DbEngine> engine;
  // Shared with a running extension call, which unloads nothing under it.
  std::shared_ptr<ExtPackageManager> plugins;
  BlobStoreList blobStores;
  CursorMap cursors;
  BookmarkMap bookmarks;
  // Shared with the worker of a running SQL job, which may outlive the slot.
  std::shared_ptr<RdmFileImport> sqlRunner;
};

// The connection of a slot in use, or null (no slot, or a slot whose session
// was never opened or is released). Every slot's connection is a Connection:
// the log-on's session work is the only place that builds one.
Connection* ConnectionOf(UserSlot* slot);
const Connection* ConnectionOf(const UserSlot* slot);
// The connection of `user` in the running server's table, or null.
Connection* FindConnection(uint32_t user);
// FindConnection's connection, for the calls that checked the slot first;
// without one, NullArgument (which the export frame answers with 10050).
Connection& RequiredConnection(uint32_t user);
// The engine of a slot in use, or null.
DbEngine* EngineOf(const UserSlot* slot);
// The engine of the connection a job leased.
DbEngine& EngineOf(const SlotLease& lease);

}  // namespace qel
