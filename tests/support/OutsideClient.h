// Log-ons of outside clients: a log-on record that names another process on
// this computer, as a host that serves remote clients sends. Such a client
// is served through its database's service session, which its first log-on
// starts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientLogon.h"
#include "ServerHost.h"

namespace qeltest {

using OutsideLogon = ClientLogon;

// Reserves a slot and logs the client on: the log-on's status; the slot in
// `user` (free again when the status is not 0).
inline uint32_t LogOnOutside(const ServerHost& host, const OutsideLogon& o, uint32_t& user) {
  user = 99;
  if (uint32_t status = QELDB_EXPORT(host, SrvCreateDbHandler)(&user)) return status;
  std::vector<uint8_t> record = LogonRecordOf(o);
  return QELDB_EXPORT(host, SrvInitUserEx)(user, record.data());
}

}  // namespace qeltest
