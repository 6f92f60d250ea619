// DbUserList: the users and roles of one served database as SYSDB's DBUSER
// holds them, by user id. Names and passwords stay in their stored
// (scrambled) form; a lookup by name scrambles the plain name first.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "QelCliStl/tables/DbDesc.h"

class DbDescMap;

namespace qel {

struct DbUserRec {
  int32_t userId = -1;
  std::string name;      // as stored
  std::string password;  // as stored
  uint8_t type = 0;      // bit 0x01: a role
  bool enabled = false;  // ENABLED is 1
};

class DbUserList {
 public:
  // Reads DBUSER through the registry's SYSDB: true. A missing SYSDB,
  // table or field throws DbDescError; the rows read before stay.
  bool Init(DbDescMap& registry);

  const std::map<int32_t, DbUserRec>& Users() const { return users_; }
  bool IsInitialised() const { return initialised_; }

 private:
  std::map<int32_t, DbUserRec> users_;
  DbDesc systemDb_;
  bool initialised_ = false;
};

}  // namespace qel
