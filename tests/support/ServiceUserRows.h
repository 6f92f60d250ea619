// What a host needs to log a client on to a database's service: the log-on
// record of a client of another process (the next process id on this
// computer, as a host serving remote clients sends), and the rows of SYSDB
// that let it in: its user in DBUSER (name and password scrambled with the
// built-in key) and the sequence that numbers the audit rows. The rows are
// written through the exports by a short-lived client of this process.
// Free of the test framework: benchmarks and fuzz targets use it too.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/RdmTable.h"
#include "QelUtils/DigitKeyScrambler.h"
#include "include/qeldb.h"
#include "platform/EmbeddedResource.h"
#include "platform/ProcessInfo.h"
#include "server/core/LogonRecord.h"

namespace qeltest {

// The number under which a client keeps SYSDB.
inline constexpr int32_t kSystemDb = 19;

// Writes SYSDB.dbd, the system dictionary carried in the library, into the
// folder; its data files are made by the first write.
inline bool WriteSystemDictionaryFile(const std::string& folder) {
  const qel::EmbeddedResource* dictionary = qel::FindEmbeddedResource("sysdb.dbd");
  if (dictionary == nullptr) return false;
  std::ofstream out(folder + "SYSDB.dbd", std::ios::binary);
  out.write(reinterpret_cast<const char*>(dictionary->data), static_cast<std::streamsize>(dictionary->size));
  return out.good();
}

// The log-on record of a client of the service of `database`.
inline std::vector<uint8_t> ServiceLogonRecord(const std::string& database, const std::string& name,
                                               const std::string& password, uint32_t taskSetting = 1,
                                               uint8_t openBlobDb = 0) {
  qel::LogonFields f;
  f.userName = name;
  f.clientComputer = qel::ProcessInfo::ComputerName();
  f.databaseName = database;
  f.rotationCode = "1234";
  f.openMode = "s";
  f.password = password;
  f.openBlobDb = openBlobDb;
  f.processId = static_cast<uint32_t>(::getpid()) + 1;
  f.taskSetting = taskSetting;
  return qel::LogonRecord::Compose(f);
}

// The exports the rows are written with.
struct ServiceUserExports {
  decltype(&::SrvCreateDbHandler) createDbHandler;
  decltype(&::SrvInitUserEx) initUserEx;
  decltype(&::SrvOpenDbExA) openDbExA;
  decltype(&::SrvNewRec) newRec;
  decltype(&::SrvLogoffUser) logoffUser;
};

// Makes `name` (with USERID `id`) a user of the database in `folder`, whose
// SYSDB.dbd is written when missing; with `withSequence` the audit sequence
// too (one that exists already counts as made). 0, or the first failure.
inline uint32_t AddServiceUser(const ServiceUserExports& x, const std::string& folder,
                               const std::string& database, const std::string& name,
                               const std::string& password, int32_t id, bool withSequence) {
  if (!std::ifstream(folder + "SYSDB.dbd").good() && !WriteSystemDictionaryFile(folder))
    return SrvErrFileWrite;
  DbDesc desc;
  if (int32_t status = desc.LoadDescriptionFile((folder + "SYSDB.dbd").c_str(), "SYSDB", kSystemDb))
    return static_cast<uint32_t>(status);
  auto scrambled = [](std::string text) {
    qel::DigitKeyScrambler().Scramble(static_cast<uint32_t>(text.size()),
                                      reinterpret_cast<uint8_t*>(text.data()));
    return text;
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> rows;
  if (withSequence) {
    RdmTable sequence(&desc, "SEQUENCIES");
    sequence.ClearRecord();
    sequence.FieldByName("SEQ_NAME").SetString("SYSDB_EVENT");
    sequence.FieldByName("SEQ_ID").SetLong(1);
    sequence.FieldByName("SEQ_STEP").SetLong(1);
    sequence.FieldByName("SEQ_CHACE").SetLong(20);
    rows.emplace_back("SEQUENCIES", desc.RecordBuffer("SEQUENCIES"));
  }
  RdmTable user(&desc, "DBUSER");
  user.ClearRecord();
  user.FieldByName("USERID").SetLong(id);
  user.FieldByName("NAME").SetString(scrambled(name).c_str());
  user.FieldByName("PSW").SetString(scrambled(password).c_str());
  const char enabled = 1;
  user.FieldByName("ENABLED").SetRaw(&enabled);
  rows.emplace_back("DBUSER", desc.RecordBuffer("DBUSER"));

  uint32_t writer = 99;
  if (uint32_t status = x.createDbHandler(&writer)) return status;
  qel::LogonFields f;
  f.userName = "USERS";
  f.clientComputer = qel::ProcessInfo::ComputerName();
  f.databaseName = database;
  f.rotationCode = "1234";
  f.openMode = "s";
  f.processId = static_cast<uint32_t>(::getpid());
  const std::vector<uint8_t> logon = qel::LogonRecord::Compose(f);
  uint32_t status = x.initUserEx(writer, logon.data());
  if (status == 0) status = x.openDbExA(writer, kSystemDb, "SYSDB", 0);
  for (auto& [table, record] : rows) {
    if (status != 0) break;
    void* p = record.data();
    status =
        x.newRec(writer, kSystemDb, desc.RecordTypeByName(table), static_cast<uint32_t>(record.size()), &p);
    if (status == SrvErrDuplicate && table == "SEQUENCIES") status = 0;
  }
  x.logoffUser(writer);
  return status;
}

}  // namespace qeltest
