// Clients of the list host that log on with the blob database: the log-on
// record asks for "BLOBDB" in slot 13, which the first log-on creates in the
// database folder.
#pragma once

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ListsHost.h"
#include "platform/ProcessInfo.h"
#include "server/core/LogonRecord.h"
#include "support/ServiceUsers.h"

namespace qeltest {

constexpr int32_t kBlobDb = 13;
constexpr int32_t kBlobIndex = 10002, kChunk10 = 10003;

inline uint32_t LogonWithBlobs(ServerHost& host, const char* name, uint8_t openBlobDb = 1) {
  uint32_t user = 99;
  EXPECT_EQ(QELDB_EXPORT(host, SrvCreateDbHandler)(&user), 0u);
  qel::LogonFields f;
  f.userName = name;
  f.clientComputer = qel::ProcessInfo::ComputerName();
  f.databaseName = "LISTDB";
  f.rotationCode = "1234";
  f.openMode = "s";
  f.openBlobDb = openBlobDb;
  f.processId = static_cast<uint32_t>(::getpid());
  f.taskSetting = 1;  // a lock wait of one second
  std::vector<uint8_t> record = qel::LogonRecord::Compose(f);
  EXPECT_EQ(QELDB_EXPORT(host, SrvInitUserEx)(user, record.data()), 0u);
  return user;
}

// A client of LISTDB's service (made a user of LISTDB first) with the blob
// database.
inline uint32_t ServiceLogonWithBlobs(ListsHost& lists, ServiceUsers& users, const char* name) {
  users.Add(lists.Host(), lists.DbFolder(), "LISTDB", name, "secret");
  uint32_t user = 99;
  EXPECT_EQ(QELDB_EXPORT(lists.Host(), SrvCreateDbHandler)(&user), 0u);
  std::vector<uint8_t> record = ServiceLogonRecord("LISTDB", name, "secret", 1, 1);
  EXPECT_EQ(QELDB_EXPORT(lists.Host(), SrvInitUserEx)(user, record.data()), 0u);
  return user;
}

// Bytes that differ from blob to blob and from place to place.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

}  // namespace qeltest
