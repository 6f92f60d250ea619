/*
 * Load reads the trigger rows of one system database, turns each row's table id into a database
 * number and record type, files the entry in a two-level map and has the library it calls opened.
 * Fire then copies the entries of one map cell to its caller. Load has to run first, and it adds
 * to the map without clearing it, so a second call on the same object would file every trigger
 * twice.
 */
#include "server/services/TriggerTable.h"

#include <string>

#include "QelCliStl/tables/DbDescMap.h"
#include "QelCliStl/tables/RdmTable.h"
#include "QelUtils/QelExceptBase.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/ErrorCodes.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerText.h"

namespace qel {

namespace {

void Log(uint32_t user, const std::string& text) {
  if (Server* server = Server::Get()) server->LogForUser(user, text, kLogMessage);
}

}  // namespace

uint32_t TriggerTable::Load(DbDesc& systemDb, uint32_t user, ExtPackageManager& plugins) {
  uint32_t status = 0;
  try {
    DbDescMap registry;
    registry.SetHandle(user);
    registry.OpenAllTablespaces();
    RdmTable list(&systemDb, "TriggerList");
    RdmTable tables(&systemDb, "tables");
    RdmTable libraries(&systemDb, "extdll");
    tables.DefineKey("TableID");
    list.FindList("", DbDesc::kBeforeFirst);
    while (list.FetchNext()) {
      TriggerEntry entry{};
      entry.tableId = list.FieldByName("TableID").AsLong();
      entry.mode = static_cast<uint8_t>(list.FieldByName("Mode").AsChar());
      entry.libraryId = list.FieldByName("DllID").AsLong();
      entry.functionId = list.FieldByName("FncID").AsLong();
      entry.enabled = static_cast<uint8_t>(list.FieldByName("Enabled").AsChar());
      int32_t database = -1, table = -1;
      // Log-on and log-off triggers belong to no table, so they skip the lookup and keep -1 for
      // both numbers.
      if (entry.mode != kTriggerLogon && entry.mode != kTriggerLogoff) {
        tables.FieldByName("TABLEID").SetLong(entry.tableId);
        if (!tables.FindRecByKey("TableID")) {
          Log(user, FormatString("Table - ID: %i - not registered in SYSDB.TABLES.", entry.tableId));
          status = SrvErrDbStructure;
          continue;
        }
        database = tables.FieldByName("ID").AsLong();
        const std::string tableName = tables.FieldByName("TABNAME").AsString();
        // Both an unknown database number and an unknown record type leave table negative, so one
        // check after the loop covers them.
        for (int32_t i = 0; i < registry.Count(); ++i) {
          DbDesc desc = registry.GetDescByIndex(i);
          if (desc.GetDbNumber() != database) continue;
          table = desc.RecordTypeByName(tableName);
          break;
        }
        if (table < 0) {
          Log(user, FormatString("Invalid table name found in SYSDB.TABLES: %s (ID=%i).", tableName.c_str(),
                                 entry.tableId));
          // This case is logged without touching status, so Load can still return 0 after it.
          continue;
        }
      }
      // The entry is filed before its library is looked up, so Fire also returns triggers whose
      // library is unregistered or did not open.
      triggers_[database][table].push_back(entry);
      libraries.FieldByName("DLLID").SetLong(entry.libraryId);
      if (!libraries.FindRecByKey("dllid")) {
        Log(user, FormatString("Plugin - ID: %i - not registered in this database.", entry.libraryId));
        status = SrvErrDbStructure;
        continue;
      }
      const std::string name = libraries.FieldByName("NAME").AsString();
      // Several triggers may share a library; the IsOpen test keeps it from being opened again for
      // each.
      if (!plugins.IsOpen(name) && plugins.OpenPackage(name.c_str()) != 0) status = SrvErrDbStructure;
    }
  } catch (const QelExceptBase& e) {
    // Entries filed before the exception stay in the map.
    Log(user, e.what());
    status = SrvErrDbStructure;
  } catch (...) {
    Log(user, "Unhandled exception on plugin initialization.");
    status = SrvErrDbStructure;
  }
  return status;
}

// Lookups use find, so asking for an unknown pair adds no empty cell and leaves out as it was.
void TriggerTable::Fire(int32_t database, int32_t table, std::vector<TriggerEntry>& out) const {
  auto db = triggers_.find(database);
  if (db == triggers_.end()) return;
  auto entries = db->second.find(table);
  if (entries == db->second.end()) return;
  out.insert(out.end(), entries->second.begin(), entries->second.end());
}

}  // namespace qel
