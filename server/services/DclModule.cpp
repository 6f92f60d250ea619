/*
 * Fills the grants in one pass over the system database: Load empties the role sets and privilege
 * maps, then reads users, role members and privileges in that order. The role and privilege tables
 * are opened on the member copy of the description, so that copy has to be assigned before
 * LoadRole runs. All steps share one try block, so a failure in one leaves the later ones unread.
 */
#include "server/services/DclModule.h"

#include "QelCliStl/tables/RdmTable.h"
#include "QelUtils/DigitKeyScrambler.h"
#include "QelUtils/QelExceptBase.h"
#include "QelUtils/TextUtils.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"

namespace qel {

void DclModule::Load(DbDesc& systemDb) {
  const uint32_t logUser = systemDb.GetHandle();
  dba_.clear();
  resource_.clear();
  privilegeIds_.clear();
  privilegeNames_.clear();
  try {
    systemDb_ = systemDb;
    registry_.SetHandle(systemDb_.GetHandle());
    registry_.OpenAllTablespaces();
    users_.Init(registry_);
    LoadRole("DBA", dba_);
    LoadRole("RESOURCE", resource_);
    RdmTable privileges(&systemDb_, "SYSPRIVILEGDICT");
    privileges.FindList("", DbDesc::kBeforeFirst);
    while (privileges.FetchNext()) {
      // Names are folded to upper case, so a lookup in privilegeIds_ needs an upper-case key. A
      // repeated name or id keeps the last row read.
      const std::string name = ToUpperCopy(privileges.FieldByName("SPNAME").AsString());
      const int32_t id = privileges.FieldByName("SPID").AsLong();
      privilegeIds_[name] = id;
      privilegeNames_[id] = name;
    }
  } catch (const QelExceptBase& e) {
    if (Server* server = Server::Get())
      server->LogForUser(logUser, FormatExceptionReport(e) + "\r\n", kLogMessage);
  }
}

void DclModule::LoadRole(const std::string& role, std::set<int32_t>& members) {
  // DBUSER keeps its names scrambled with the built-in key.
  std::string stored = role;
  DigitKeyScrambler().Scramble(static_cast<uint32_t>(stored.size()),
                               reinterpret_cast<uint8_t*>(stored.data()));
  RdmTable users(&systemDb_, "DBUSER");
  users.FieldByName("NAME").SetString(stored.c_str());
  // A role absent from DBUSER is no error: its set stays empty.
  if (!users.FindRecByKey("NAME")) return;
  RdmTable links(&systemDb_, "USERLINK");
  links.FieldByName("ROLEID").SetLong(users.FieldByName("USERID").AsLong());
  links.FindList("ROLEID", DbDesc::kBeforeFirst);
  while (links.FetchNext()) members.insert(links.FieldByName("USERID").AsLong());
}

bool DclModule::CheckRights(uint32_t, uint32_t, uintptr_t, int32_t, int32_t) const { return true; }

}  // namespace qel
