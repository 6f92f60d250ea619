// A home that serves no database at first and makes them: SrvCreateDatabase
// puts each into root/dbhome/<NAME>/ with SUPERVISOR as its administrator,
// and archives go below root/archives/.
#pragma once

#include <cstdint>
#include <string>

#include "OutsideClient.h"
#include "ServerHost.h"

namespace qeltest {

// SUPERVISOR's password in every database such a home makes.
inline constexpr const char* kSupervisorPassword = "Secret_1";

// The parameter file of the home below root; `attributes` go into the qelsrv
// element as they stand.
inline std::string CreatingHomeParams(const std::string& root, const std::string& attributes = "") {
  return "<serverparams><qelsrv synctimeout=\"5000\" dbhome=\"" + root + "dbhome/\" archivehome=\"" + root +
         "archives/\" initadminpsw=\"" + kSupervisorPassword + "\"" + (attributes.empty() ? "" : " ") +
         attributes + "/><databases/></serverparams>";
}

// SUPERVISOR logged on to `database` as an outside client of another
// process (`process` apart from this one): the status; the slot in `user`.
inline uint32_t LogOnSupervisor(const ServerHost& host, const std::string& database, uint32_t& user,
                                uint32_t process = 1) {
  return LogOnOutside(host, OutsideLogon{database, "SUPERVISOR", kSupervisorPassword, process}, user);
}

}  // namespace qeltest
