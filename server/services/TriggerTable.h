// TriggerTable: the triggers of one service session, as the TRIGGERLIST
// table of its SYSDB registers them, by database number and record type in
// TRIGGERLIST order. Log-on and log-off triggers stand under database and
// record type -1.
//
// Everything runs under the API mutex, in the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "QelCliStl/tables/DbDesc.h"
#include "server/engine/ExtPackageManager.h"
#include "server/engine/RecordSession.h"

namespace qel {

class TriggerTable {
 public:
  // Reads TRIGGERLIST through user (the internal connection) and opens each
  // trigger's library in plugins. What does not fit is logged and skipped.
  // 10070 when a row names a table id or a library that SYSDB does not
  // register, or a library does not open (the rest is loaded); else 0.
  uint32_t Load(DbDesc& systemDb, uint32_t user, ExtPackageManager& plugins);
  // Appends the triggers registered for (database, table) to out.
  void Fire(int32_t database, int32_t table, std::vector<TriggerEntry>& out) const;

 private:
  // Database number -> record type -> triggers in TRIGGERLIST order.
  std::map<int32_t, std::map<int32_t, std::vector<TriggerEntry>>> triggers_;
};

}  // namespace qel
