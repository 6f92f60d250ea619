// DbSlot: one database slot of an engine object (one open database, or a free
// place for one), and TableState, what the engine keeps per record type of
// the open database. Both are values owned by their DbEngine and used under
// its owner's discipline (one thread at a time).
//
// A slot's `desc` always designates the slot's own `dict`, also after a copy:
// a copied slot never points into the slot it was copied from.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QelCliStl/tables/DbDesc.h"
#include "QelUtils/ItemQueue.h"
#include "dictionary/DbStruct.h"
#include "server/engine/RelationGroup.h"

namespace qel {

// .dbo flag bits of a record type.
inline constexpr uint8_t kDboSystemRecord = 2;     // every checked operation is refused
inline constexpr uint8_t kDboProtectedSingle = 4;  // only modify, delete and first record pass

// Flag bit of DbRecordEntry::flags that marks a timestamped record type.
inline constexpr int16_t kTimestampedRecord = 1;

struct TableState {
  TableState() = default;
  // From the values of a .dbo entry; keyField, recordEntry and position are
  // the caller's to set.
  TableState(uint8_t dboFlags, uint32_t idField, uint16_t counterType, uint32_t counterField)
      : dboFlags(dboFlags), idField(idField), counterType(counterType), counterField(counterField) {}

  bool IsTimestamped() const { return (recordEntry.flags & kTimestampedRecord) != 0; }

  ItemQueue<RelationGroup> groups;
  int16_t activeGroup = 0;        // counted from 1; 0 none
  std::vector<uint8_t> linkList;  // records found by the last relation-group follow
  uint8_t dboFlags = 0;
  uint32_t idField = 0;  // automatic identifier; up to 1 means none
  uint16_t counterType = 0;
  uint32_t counterField = 0;
  uint32_t keyField = 0;  // navigation key; 1 means natural order
  DbRecordEntry recordEntry{};
  uint32_t position = 0;  // address of the record last reached; 0 none
};

class DbSlot {
 public:
  DbSlot();
  DbSlot(const DbSlot& other);
  // Member-wise copy; the copy's description designates its own dictionary.
  DbSlot& operator=(const DbSlot& other);
  ~DbSlot() = default;

  // Item i (from 1) belongs to record type 9999 + i.
  ItemQueue<TableState> tables;
  uint32_t free = 1;
  int16_t dbNumber = -1;  // number within the engine's task; -1 none
  DbDesc desc;
  DbStruct dict;
  uint32_t checkDbo = 0;
  std::string name;  // empty after close
  // Update stamps remembered by record address, and the database they
  // belong to: they survive a close and reopen of that database only.
  std::map<uint32_t, uint32_t> stamps;
  std::string stampsOf;
};

}  // namespace qel
