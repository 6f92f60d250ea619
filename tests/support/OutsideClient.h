// Log-ons of outside clients: a log-on record that names another process on
// this computer, as a host that serves remote clients sends. Such a client
// is served through its database's service session, which its first log-on
// starts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ServerHost.h"
#include "platform/ProcessInfo.h"
#include "server/core/LogonRecord.h"

namespace qeltest {

struct OutsideLogon {
  std::string database;
  std::string userName;
  std::string password;
  uint32_t processOffset = 1;  // added to this process's id
  uint32_t taskSetting = 1;
};

// Reserves a slot and logs the client on: the log-on's status; the slot in
// `user` (free again when the status is not 0).
inline uint32_t LogOnOutside(const ServerHost& host, const OutsideLogon& o, uint32_t& user) {
  user = 99;
  if (uint32_t status = QELDB_EXPORT(host, SrvCreateDbHandler)(&user)) return status;
  qel::LogonFields f;
  f.userName = o.userName;
  f.clientComputer = qel::ProcessInfo::ComputerName();
  f.databaseName = o.database;
  f.rotationCode = "1234";
  f.openMode = "s";
  f.password = o.password;
  f.processId = qel::ProcessInfo::ProcessId() + o.processOffset;
  f.taskSetting = o.taskSetting;
  std::vector<uint8_t> record = qel::LogonRecord::Compose(f);
  return QELDB_EXPORT(host, SrvInitUserEx)(user, record.data());
}

}  // namespace qeltest
