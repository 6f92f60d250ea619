/*
 * Reads the DbUser table of SysDb into a map keyed by user id, dropping what an earlier Init had
 * read.
 */
#include "server/services/DbUserList.h"

#include "QelCliStl/tables/DbDescMap.h"
#include "QelCliStl/tables/RdmTable.h"

namespace qel {

bool DbUserList::Init(DbDescMap& registry) {
  systemDb_ = registry.FindDesc("SysDb");
  initialised_ = true;
  users_.clear();
  RdmTable users(&systemDb_, "DbUser");
  users.FindList("", DbDesc::kBeforeFirst);
  while (users.FetchNext()) {
    DbUserRec rec;
    rec.userId = users.FieldByName("USERID").AsLong();
    rec.type = static_cast<uint8_t>(users.FieldByName("TYPE").AsChar());
    rec.name = users.FieldByName("NAME").AsString();
    rec.password = users.FieldByName("PSW").AsString();
    // Compares with the number 1; the character '1' (49) would give false.
    rec.enabled = users.FieldByName("ENABLED").AsChar() == 1;
    // emplace keeps the first row if an id occurs twice.
    users_.emplace(rec.userId, rec);
  }
  return initialised_;
}

}  // namespace qel
