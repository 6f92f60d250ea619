// Log-on records from hosts: read each 251-byte record, fill a user slot from
// it as a log-on does (with a database folder and lock-manager name as the
// parameter file would give them, or a "qel.ini" for a long name), check the
// slots against each other, and scramble the password with the slot's key.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "server/Qeldb/LogonRecord.h"
#include "server/Qeldb/ServerStatus.h"
#include "server/Qeldb/UserTable.h"

namespace {

bool IsFillStatus(uint32_t status) {
  switch (status) {
    case qel::srv::kOk:
    case qel::srv::kErrNameTooLong:
    case qel::srv::kErrBadPointer:
    case qel::srv::kErrTransTables:
    case qel::srv::kErrTransTableClash:
    case qel::srv::kErrUserClash:
      return true;
    default:
      return false;
  }
}

// A text of the parameter file: a zero byte cannot be in it.
std::string FileText(FuzzedDataProvider& input, size_t maxLength) {
  std::string text = input.ConsumeRandomLengthString(maxLength);
  return text.substr(0, text.find('\0'));
}

qel::LogonValues ValuesOf(const qel::LogonRecord& record, FuzzedDataProvider& input) {
  qel::LogonValues v;
  v.userName = record.GetText(qel::LogonRecord::kUserName);
  v.clientComputer = record.GetText(qel::LogonRecord::kClientComputer);
  v.alias = record.GetText(qel::LogonRecord::kDatabaseName);
  v.rotationCode = record.GetText(qel::LogonRecord::kRotationCode);
  v.openMode = record.GetText(qel::LogonRecord::kOpenMode);
  v.openBlobDb = record.OpenBlobDb();
  v.flagA = record.FlagA();
  v.flagC = record.FlagC();
  v.taskSetting = record.TaskSetting();
  v.dbPages = record.DbPages();
  v.overflowPages = record.OverflowPages();
  // Folder and names as the parameter file gives them; the scratch folder
  // holds a "qel.ini" for a lock-manager name too long for its field.
  v.dbFolder = input.ConsumeBool() ? qelfuzz::ScratchFolder() : FileText(input, 300);
  v.lockManagerName = FileText(input, 40);
  v.companyDataFile = FileText(input, 300);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string ini = input.ConsumeRandomLengthString(40);
  qelfuzz::WriteScratchFile("qel.ini", ini.data(), ini.size());
  const bool allowSameUid = input.ConsumeBool();
  const int logons = input.ConsumeIntegralInRange(1, 4);

  qel::UserTable users;
  if (users.Alloc(qel::UserTable::kSlotCount) != 0) abort();
  for (int n = 0; n < logons && input.remaining_bytes() > 0; ++n) {
    std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(qel::LogonRecord::kSize);
    bytes.resize(qel::LogonRecord::kSize);
    const qel::LogonRecord record(bytes.data());
    if (record.RecordSize() != qel::LogonRecord::kSize) continue;
    uint32_t user = 0;
    if (users.Reserve(user) != 0) abort();
    const qel::LogonValues values = ValuesOf(record, input);
    std::string conflict;
    const uint32_t status = users.Fill(user, "IDBU_" + std::to_string(user), values, allowSameUid, conflict);
    if (!IsFillStatus(status)) abort();
    if (status != qel::srv::kOk) {
      users.FreeSlot(user, false, [](uint32_t) {});
      continue;
    }
    const qel::UserSlot& slot = *users.Find(user);
    if (users.LogFolder(user) != *values.dbFolder || slot.userName != *values.userName) abort();
    // The password round trip through the slot's key.
    std::string password = record.GetText(qel::LogonRecord::kPassword);
    const std::string plain = password;
    auto* p = reinterpret_cast<uint8_t*>(password.data());
    slot.scrambler->Scramble(static_cast<uint32_t>(password.size()), p);
    slot.scrambler->Unscramble(static_cast<uint32_t>(password.size()), p);
    if (password != plain) abort();
  }
  std::string conflict;
  if (users.CheckLogonConflicts(allowSameUid, conflict) != qel::srv::kOk) abort();
  users.Free(false, [](uint32_t) {});
  return 0;
}
