// The log-on record a host on this computer sends for one of its clients.
// Free of the test framework: benchmarks and fuzz targets use it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ProcessInfo.h"
#include "server/core/LogonRecord.h"

namespace qeltest {

struct ClientLogon {
  std::string database;
  std::string userName;
  std::string password;
  // Added to this process's id: 0 names a client of this process (internal,
  // served without the database's service), any other an outside client's.
  uint32_t processOffset = 1;
  uint32_t taskSetting = 1;  // the lock-wait time-out in seconds
  uint8_t openBlobDb = 0;
  std::string openMode = "s";
};

inline std::vector<uint8_t> LogonRecordOf(const ClientLogon& c) {
  qel::LogonFields f;
  f.userName = c.userName;
  f.clientComputer = qel::ProcessInfo::ComputerName();
  f.databaseName = c.database;
  f.rotationCode = "1234";
  f.openMode = c.openMode;
  f.password = c.password;
  f.openBlobDb = c.openBlobDb;
  f.processId = qel::ProcessInfo::ProcessId() + c.processOffset;
  f.taskSetting = c.taskSetting;
  return qel::LogonRecord::Compose(f);
}

}  // namespace qeltest
