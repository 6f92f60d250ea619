// Clients of a database's service for the test hosts (see ServiceUserRows.h):
// ServiceUsers makes each client a user of the database once.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "QelUtils/TextUtils.h"
#include "ServerHost.h"
#include "ServiceUserRows.h"

namespace qeltest {

inline void WriteSystemDictionary(const std::string& folder) {
  ASSERT_TRUE(WriteSystemDictionaryFile(folder));
}

// The users of one served database folder that the host has written.
class ServiceUsers {
 public:
  // Makes `name` a user of the database (once per name, any letter case).
  void Add(const ServerHost& host, const std::string& folder, const std::string& database,
           const std::string& name, const std::string& password) {
    const bool first = names_.empty();
    if (!names_.insert(ToUpperCopy(name)).second) return;
    const ServiceUserExports x{QELDB_EXPORT(host, SrvCreateDbHandler), QELDB_EXPORT(host, SrvInitUserEx),
                               QELDB_EXPORT(host, SrvOpenDbExA), QELDB_EXPORT(host, SrvNewRec),
                               QELDB_EXPORT(host, SrvLogoffUser)};
    EXPECT_EQ(AddServiceUser(x, folder, database, name, password, nextId_++, first), 0u) << name;
  }

 private:
  std::set<std::string> names_;
  int32_t nextId_ = 900;
};

}  // namespace qeltest
