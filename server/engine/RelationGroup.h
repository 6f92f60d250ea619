// The relation groups of a table: numbered sets of links to parent and child
// tables, whose matching records the engine looks up while the group is
// active. Plain values, copied whole; owned by the TableState of the table.
#pragma once

#include <cstdint>

#include "QelUtils/ItemQueue.h"

namespace qel {

#pragma pack(push, 1)
// One link of a group: the linked table's records whose `linkField` equals
// the owning table's `ownerField`.
struct RelationLink {
  uint16_t linkSlot = 0;  // database slot of the linked table
  uint32_t linkType = 0;  // record type of the linked table
  uint32_t linkField = 0;
  uint32_t ownerField = 0;
};
#pragma pack(pop)
static_assert(sizeof(RelationLink) == 14);

struct RelationGroup {
  ItemQueue<RelationLink> parents;
  ItemQueue<RelationLink> children;
  // Address of the table's current record when the group was last left; 0
  // when none.
  uint32_t savedAddress = 0;
};

}  // namespace qel
