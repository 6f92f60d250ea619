// Exports of server cursors and bookmarks: the objects live in the user
// slot's maps under their ids.
#include "dictionary/DbDescError.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "server/core/ExportFrame.h"
#include "server/core/Server.h"
#include "server/engine/Connection.h"
#include "server/engine/ServerCursor.h"

using namespace qel;

namespace {

// Creates, drops and drives cursors and bookmarks that live in two maps of the user's connection.
// CreateObject and DropObject serve both kinds, and the operation exports fetch the object by id
// and hand the request to it. The id returned by a create call is the key that later operation and
// drop calls must pass, together with the same user, because the maps belong to that user's
// connection.
constexpr int16_t kCursorCreateOperation = 90;
constexpr int16_t kCursorDropOperation = 91;
constexpr int16_t kCursorOperation = 92;
constexpr int16_t kBookmarkCreateOperation = 93;
constexpr int16_t kBookmarkDropOperation = 94;
constexpr int16_t kBookmarkOperation = 95;

// The default of -1 becomes 4294967295 in the unsigned frame fields. Drop and operation calls
// leave it so, since they name their object by id alone.
ExportCall ObjectCall(const char* name, int16_t operation, uint32_t user, int32_t database = -1,
                      int32_t table = -1) {
  ExportCall call(name, operation, FrameCheck::kUserSlot, user);
  call.database = static_cast<uint32_t>(database);
  call.table = static_cast<uint32_t>(table);
  return call;
}

// Binds `object` with `bind` and stores a copy under its id.
template <class Map, class Bind>
uint32_t CreateObject(Map& map, uint32_t* id, Bind&& bind) {
  // The output pointer goes through Required before anything is bound or stored.
  uint32_t& out = Required(id);
  typename Map::mapped_type object;
  // A failed bind returns before the insert, so the map is unchanged and the local object simply
  // goes out of scope.
  if (uint32_t status = bind(object)) return status;
  // The id is read only after the bind has succeeded. The caller's variable is set last, so it
  // keeps its old value when the insert is refused with SrvErrDuplicate.
  if (!map.Insert(object.GetId(), object)) return SrvErrDuplicate;
  out = object.GetId();
  return 0;
}

template <class Map>
uint32_t DropObject(Map& map, uint32_t id) {
  // Dropping the same id twice gives 0 and then SrvErrNotFound, because the second erase removes
  // nothing.
  return map.erase(id) != 0 ? 0 : static_cast<uint32_t>(SrvErrNotFound);
}

}  // namespace

QELDB_API uint32_t SrvCursorCreate(uint32_t user, int32_t database, int32_t table, int32_t keyField,
                                   uint32_t* id) {
  ExportCall call = ObjectCall("SrvCursorCreate", kCursorCreateOperation, user, database, table);
  // ObjectCall has no parameter for the key field, so it is added to the frame here.
  call.field = static_cast<uint32_t>(keyField);
  return RunExport(call, [&] {
    return CreateObject(RequiredConnection(user).cursors, id, [&](SrvCursorObject& cursor) {
      return cursor.Create(user, database, table, keyField);
    });
  });
}

QELDB_API uint32_t SrvCursorDrop(uint32_t user, uint32_t id) {
  return RunExport(ObjectCall("SrvCursorDrop", kCursorDropOperation, user),
                   [&] { return DropObject(RequiredConnection(user).cursors, id); });
}

QELDB_API uint32_t SrvCursorOperation(uint32_t user, uint32_t id, uint32_t operation, uint32_t length,
                                      void** record) {
  return RunExport(ObjectCall("SrvCursorOperation", kCursorOperation, user), [&] {
    // The length and the record pointer are passed on unchecked; the cursor has to deal with a
    // null record.
    return RequiredConnection(user).cursors.Get(id).Operation(operation, length, record);
  });
}

QELDB_API uint32_t SrvBookmarkCreate(uint32_t user, int32_t database, int32_t table, uint32_t* id) {
  return RunExport(ObjectCall("SrvBookmarkCreate", kBookmarkCreateOperation, user, database, table), [&] {
    // Unlike a cursor, a bookmark is bound without a key field.
    return CreateObject(RequiredConnection(user).bookmarks, id,
                        [&](SrvBookmarkObject& bookmark) { return bookmark.Init(user, database, table); });
  });
}

QELDB_API uint32_t SrvBookmarkDrop(uint32_t user, uint32_t id) {
  return RunExport(ObjectCall("SrvBookmarkDrop", kBookmarkDropOperation, user),
                   [&] { return DropObject(RequiredConnection(user).bookmarks, id); });
}

QELDB_API uint32_t SrvBookmarkOperation(uint32_t user, uint32_t id, uint32_t operation) {
  return RunExport(ObjectCall("SrvBookmarkOperation", kBookmarkOperation, user),
                   [&] { return RequiredConnection(user).bookmarks.Get(id).Operation(operation); });
}
