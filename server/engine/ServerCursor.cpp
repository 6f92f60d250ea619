/*
 * Stores an engine position per object and puts it back when a bookmark is visited or a cursor
 * steps back or on. Init must find the user's engine before anything else works. The table's key
 * and position are shared with other calls on the engine, so a cursor step chooses its key again,
 * restores its position if the step is relative, moves, and saves the new position only on
 * success. The table is left with the cursor's key and position.
 */
#include "server/engine/ServerCursor.h"

#include "QelCliStl/tables/DbDesc.h"
#include "dictionary/DbDescError.h"
#include "server/core/RequestCounter.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"

namespace qel {

namespace {
// The class library's code for an unknown direction or operation.
constexpr uint32_t kBadDirection = 2005;
}  // namespace

uint32_t SrvBookmarkObject::Init(uint32_t user, int32_t database, int32_t table) {
  // Zero means no position, so an object bound a second time does not keep a place from its
  // earlier table.
  savedPosition_ = 0;
  id_ = RequestCounter::Take();
  user_ = user;
  database_ = database;
  table_ = table;
  Connection* connection = FindConnection(user);
  if (connection == nullptr) return SrvErrNoTask;
  engine_ = connection->engine;
  if (engine_->IsSlotFree(database_)) return SrvErrDbClosed;
  return Save();
}

uint32_t SrvBookmarkObject::GoTo() {
  if (engine_ == nullptr) return SrvErrNoTask;
  return engine_->SetPosition(database_, table_, savedPosition_);
}

uint32_t SrvBookmarkObject::Save() {
  if (engine_ == nullptr) return SrvErrNoTask;
  return engine_->GetPosition(database_, table_, &savedPosition_);
}

uint32_t SrvBookmarkObject::Operation(uint32_t operation) {
  switch (operation) {
    case kGoTo:
      return GoTo();
    case kSave:
      return Save();
    default:
      return kBadDirection;
  }
}

uint32_t SrvCursorObject::Create(uint32_t user, int32_t database, int32_t table, int32_t keyField) {
  if (uint32_t status = Init(user, database, table)) return status;
  // A cursor on a field that is no key of its table could never move:
  // refused now with the key choice's own status, the table's choice kept.
  const uint32_t previous = engine_->GetKeyField(database_, table_);
  // A trial choice: only a successful one changes the table's key and has to be undone by the next
  // call.
  if (uint32_t status = engine_->DefineKey(database_, table_, static_cast<uint32_t>(keyField))) return status;
  engine_->DefineKey(database_, table_, previous);
  keyField_ = keyField;
  return 0;
}

uint32_t SrvCursorObject::Operation(uint32_t direction, uint32_t recordLength, void** record) {
  if (engine_ == nullptr) return SrvErrNoTask;
  // The directions are 0 to 4, so one upper bound covers all unknown codes, and the switch's
  // default is reached by kCurrent alone.
  if (direction > kCurrent) return kBadDirection;
  if (uint32_t status = engine_->DefineKey(database_, table_, static_cast<uint32_t>(keyField_)))
    return status;
  if (direction == kPrev || direction == kNext) {
    if (savedPosition_ == 0) return SrvErrNoSelectedRecord;
    // Example: the cursor saved position 120 and another call moved the table to 300. Next first
    // returns to 120 and reads the record that follows it in key order.
    if (uint32_t status = GoTo()) return status;
  }
  auto** out = reinterpret_cast<uint8_t**>(record);
  uint32_t status;
  switch (direction) {
    case kFirst:
      status = engine_->First(database_, table_, recordLength, out);
      break;
    case kPrev:
      status = engine_->Prev(database_, table_, recordLength, out);
      break;
    case kNext:
      status = engine_->Next(database_, table_, recordLength, out);
      break;
    case kLast:
      status = engine_->Last(database_, table_, recordLength, out);
      break;
    default:
      status = engine_->ReadCurrentRec(database_, table_, recordLength, out);
      break;
  }
  // After a Next that fails at the end, the saved position is still the last record read, so a
  // Prev continues from there.
  return status == 0 ? Save() : status;
}

}  // namespace qel
