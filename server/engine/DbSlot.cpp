/*
 * Construction and copying of a slot, both ending with the description designating the slot's own
 * dictionary.
 */
#include "server/engine/DbSlot.h"

namespace qel {

DbSlot::DbSlot() { desc.SetDbStruct(&dict); }

// Delegates first, so that the assignment works on fully constructed members.
DbSlot::DbSlot(const DbSlot& other) : DbSlot() { *this = other; }

DbSlot& DbSlot::operator=(const DbSlot& other) {
  if (this == &other) return *this;
  tables = other.tables;
  free = other.free;
  dbNumber = other.dbNumber;
  desc = other.desc;
  dict = other.dict;
  checkDbo = other.checkDbo;
  name = other.name;
  stamps = other.stamps;
  stampsOf = other.stampsOf;
  // The description copy designates the other slot's dictionary.
  desc.SetDbStruct(&dict);
  return *this;
}

}  // namespace qel
