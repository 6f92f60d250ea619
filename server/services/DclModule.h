// DclModule: the grants of one served database, loaded from its SYSDB when
// the service session starts: the users and roles, the members of the
// built-in roles DBA and RESOURCE, and the names of the privileges. Grants
// are recorded and shown, not enforced: CheckRights grants every request.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/DbDescMap.h"
#include "server/services/DbUserList.h"

namespace qel {

class DclModule {
 public:
  DclModule() = default;
  virtual ~DclModule() = default;

  // Opens SYSDB and the tablespaces for the description's user and reads
  // the grants. A failure of the program's family is logged to that user's
  // server log and ends the loading; what was read stays.
  void Load(DbDesc& systemDb);
  bool CheckRights(uint32_t user, uint32_t operationCode, uintptr_t object, int32_t database,
                   int32_t table) const;

  const DbUserList& Users() const { return users_; }
  const std::set<int32_t>& DbaMembers() const { return dba_; }
  const std::set<int32_t>& ResourceMembers() const { return resource_; }
  const std::map<std::string, int32_t>& PrivilegeIds() const { return privilegeIds_; }
  const std::map<int32_t, std::string>& PrivilegeNames() const { return privilegeNames_; }
  DbDescMap& Registry() { return registry_; }

 private:
  void LoadRole(const std::string& role, std::set<int32_t>& members);

  DbDesc systemDb_;
  DbUserList users_;
  DbDescMap registry_;
  std::set<int32_t> dba_;
  std::set<int32_t> resource_;
  std::map<std::string, int32_t> privilegeIds_;
  std::map<int32_t, std::string> privilegeNames_;
};

}  // namespace qel
