// Server bookmarks and cursors: named positions a client keeps on the
// server. A bookmark remembers the current record of one record type of one
// open database and can make it current again; a cursor also walks that
// record type in the order of one key field, always from where it stopped
// itself, whatever other calls did to the table's position meanwhile.
//
// The objects live by value in their user slot's maps, keyed by their id,
// which comes from the request counter. They share the engine with their
// slot, so an object never outlives the engine it walks. Used under the API
// mutex only.
//
// Statuses pass through from the engine; the objects add 10035 (no engine),
// 10062 (a cursor step back or on with no saved position) and 2005 (an
// unknown operation or direction).
#pragma once

#include <cstdint>
#include <memory>

#include "QelUtils/QeMap.h"

namespace qel {

class DbEngine;

class SrvBookmarkObject {
 public:
  // Operation codes of Operation.
  static constexpr uint32_t kGoTo = 0;
  static constexpr uint32_t kSave = 1;

  SrvBookmarkObject() = default;
  virtual ~SrvBookmarkObject() = default;
  SrvBookmarkObject(const SrvBookmarkObject&) = default;
  SrvBookmarkObject& operator=(const SrvBookmarkObject&) = default;

  // Binds the object to a database slot and record type of the user's
  // engine and saves the current record. The id is taken first, also when
  // the binding then fails. 10035 when the user has no engine; 10004 when
  // the slot holds no open database; else Save's status.
  uint32_t Init(uint32_t user, int32_t database, int32_t table);
  // The saved record becomes the record type's position again.
  uint32_t GoTo();
  // Remembers the record type's position (0: none).
  uint32_t Save();
  // kGoTo or kSave; 2005 for another code.
  uint32_t Operation(uint32_t operation);

  virtual uint32_t GetId() const { return id_; }
  uint32_t SavedPosition() const { return savedPosition_; }

 protected:
  uint32_t user_ = UINT32_MAX;
  uint32_t savedPosition_ = 0;
  std::shared_ptr<DbEngine> engine_;
  int32_t database_ = -1;
  int32_t table_ = -1;
  uint32_t id_ = 0;
};

class SrvCursorObject : public SrvBookmarkObject {
 public:
  // Directions of Operation.
  static constexpr uint32_t kFirst = 0;
  static constexpr uint32_t kPrev = 1;
  static constexpr uint32_t kNext = 2;
  static constexpr uint32_t kLast = 3;
  static constexpr uint32_t kCurrent = 4;

  // Init, then the key field that orders the walk.
  uint32_t Create(uint32_t user, int32_t database, int32_t table, int32_t keyField);
  // Steps in `direction` along the cursor's key, reading the record into a
  // new block at *record (recordLength bytes, as the engine's moves take
  // it). Prev and Next continue from the saved position (10062 without
  // one). 0 and the new position saved; else the step's status (10002 at
  // either end) and the saved position stays.
  uint32_t Operation(uint32_t direction, uint32_t recordLength, void** record);

 private:
  int32_t keyField_ = -1;
};

using CursorMap = QeMap<uint32_t, SrvCursorObject>;
using BookmarkMap = QeMap<uint32_t, SrvBookmarkObject>;

}  // namespace qel
