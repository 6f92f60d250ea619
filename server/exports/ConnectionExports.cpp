// Exports that carry a client through its connection: log-on, tablespaces,
// user information, throwing a user out, log-off and release of the slot.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dictionary/DbDescError.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "platform/PathName.h"
#include "server/core/ExportFrame.h"
#include "server/core/LogonRecord.h"
#include "server/core/OperationCodes.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerParamFile.h"
#include "server/core/ServerText.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "server/engine/RecordSession.h"
#include "server/services/DataLinks.h"
#include "server/services/ServiceRegistry.h"
#include "server/services/UserSession.h"

using namespace qel;

namespace {

constexpr int16_t kOpenDbOperation = 15;
constexpr int16_t kCloseDbOperation = 16;
constexpr int16_t kLogonOperation = 17;
constexpr int16_t kUserInfoOperation = 54;
constexpr int16_t kUserCountOperation = 55;
constexpr int16_t kUserStatusOperation = 57;
constexpr int16_t kStatisticsOperation = 61;
constexpr int16_t kSetCodeOperation = 68;
constexpr int16_t kFreeHandlerOperation = 98;
constexpr int16_t kKillOperation = 107;

// Page counts a log-on record may ask for; others come from the parameters.
constexpr uint32_t kMinDbPages = 5, kMinOverflowPages = 3, kMaxPages = 32700;
constexpr int32_t kDefaultDbPages = 20, kDefaultOverflowPages = 5;

// Databases of SrvOpenDb by index; 13 is the blob database.
constexpr const char* kBuiltInDatabases[16] = {"DB00", "DB01",   "DB02", "DB03", "DB04", "DB05",
                                               "DB06", "DB07",   "DB08", "DB09", "DB10", "DB11",
                                               "DB12", "BLOBDB", "DB14", "DB15"};

// User information block of SrvGetUserInfo.
constexpr size_t kUserInfoSize = 98;
constexpr size_t kUserInfoText = 32;

Server& RunningServer() { return Required(Server::Get()); }

template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

UserSlot& SlotOf(uint32_t user) { return Required(RunningServer().Users().Find(user)); }

DbEngine& EngineOfUser(uint32_t user) { return *RequiredConnection(user).engine; }

// The log-on values of a record and the database's element of the parameter
// file: 0, 10039 without a folder, 10052 without a lock-manager name.
uint32_t BuildLogonValues(const Server& server, const LogonRecord& record, LogonValues& values) {
  const std::string database = record.GetText(LogonRecord::kDatabaseName);
  ServerParamFile params(server.HomeFolder(), "databases/" + database);
  std::string folder, lockManager, companyFile;
  if (params.GetAttribute("regdbpath", folder) != 0) return SrvErrNoService;
  // Stored paths may use '\' and any case.
  folder = PathName::FromStored(folder);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  if (params.GetAttribute("reglmgrname", lockManager) != 0) return SrvErrTransTableClash;
  params.GetAttribute("regcompdatafname", companyFile);

  values.userName = record.GetText(LogonRecord::kUserName);
  values.clientComputer = record.GetText(LogonRecord::kClientComputer);
  values.rotationCode = record.GetText(LogonRecord::kRotationCode);
  values.openMode = record.GetText(LogonRecord::kOpenMode);
  // The storage opens shared or exclusive; any other mode could only fail
  // at the first open, long after the log-on said yes.
  if (values.openMode->empty() || ((*values.openMode)[0] != 's' && (*values.openMode)[0] != 'x'))
    return SrvErrBadOpenMode;
  values.dbFolder = folder;
  values.lockManagerName = lockManager;
  values.companyDataFile = folder + companyFile;
  values.alias = database;
  values.openBlobDb = record.OpenBlobDb() != 0;
  values.flagA = record.FlagA() != 0;
  values.flagC = record.FlagC() != 0;
  values.internal = EqualsNoCase(*values.clientComputer, server.ComputerName()) &&
                    record.ClientProcessId() == server.ProcessId();
  values.taskSetting = record.TaskSetting();
  values.serviceIndex = ServiceRegistry::Get().FindServiceByName(database);
  int32_t pages = 0;
  values.dbPages = record.DbPages();
  if (values.dbPages < kMinDbPages || values.dbPages > kMaxPages) {
    values.dbPages =
        params.GetAttributeLong("regdbpages", pages) == 0 ? static_cast<uint32_t>(pages) : kDefaultDbPages;
  }
  values.overflowPages = record.OverflowPages();
  if (values.overflowPages < kMinOverflowPages || values.overflowPages > kMaxPages) {
    values.overflowPages = params.GetAttributeLong("regowlpages", pages) == 0 ? static_cast<uint32_t>(pages)
                                                                              : kDefaultOverflowPages;
  }
  return 0;
}

// The password of the log-on being served (under the API mutex), for the
// check that precedes the connection's objects.
std::string g_logonPassword;

// The session step of a log-on: an outside client is checked against the
// database's users first; then the connection's objects are built.
uint32_t OpenCheckedSession(uint32_t user) {
  UserSlot& slot = SlotOf(user);
  if (!slot.internal) {
    ServiceSession* session = ServiceRegistry::Get().SessionOfUser(user);
    if (session == nullptr) return SrvErrBadDbId;
    int32_t userId = 0;
    if (uint32_t status = session->CheckLogon(user, g_logonPassword, slot.userName, userId)) return status;
    slot.userId = static_cast<uint32_t>(userId);
  }
  return OpenUserSession(user);
}

// The first log-on or log-off trigger of the database, when one is
// registered: its status; else 0.
uint32_t RunSessionTrigger(ServiceSession& session, uint32_t user, TriggerMode mode) {
  std::vector<TriggerEntry> triggers;
  session.FireTriggers(-1, -1, triggers);
  for (const TriggerEntry& trigger : triggers) {
    if (trigger.mode != mode) continue;
    TriggerInput input{user, UINT32_MAX, UINT32_MAX, 0, 0, 0, static_cast<uint8_t>(mode)};
    void* output = nullptr;
    uint32_t length = sizeof input;
    return session.CallTrigger(trigger.libraryId, trigger.functionId, input, &output, &length);
  }
  return 0;
}

// A text of the log-on record as a log line may show it: a control
// character would begin a line the server never wrote.
std::string Printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

// A refused log-on, in the general server log as a warning: who asked for
// which database and why (never the password). Returns `status`.
uint32_t LogRefusal(Server& server, const LogonRecord& record, uint32_t status) {
  server.LogGeneral(
      FormatString("Log-on of %s from %s (process %u) to %s refused: %u (%s)\r\n",
                   Printable(record.GetText(LogonRecord::kUserName)).c_str(),
                   Printable(record.GetText(LogonRecord::kClientComputer)).c_str(), record.ClientProcessId(),
                   Printable(record.GetText(LogonRecord::kDatabaseName)).c_str(), status,
                   QeldbStatusText(status)),
      kLogWarning);
  return status;
}

}  // namespace

QELDB_API uint32_t SrvInitUserEx(uint32_t user, const void* logonRecord) {
  ExportCall call("SrvInitUserEx", kLogonOperation);
  call.mutexOnly = true;
  return RunExport(call, [&]() -> uint32_t {
    Server& server = RunningServer();
    // Before anything else: a refused slot keeps its state and its session.
    if (uint32_t status = server.Users().CheckLogonSlot(user)) return status;
    if (logonRecord == nullptr) return SrvErrBadPointer;
    LogonRecord record(static_cast<const uint8_t*>(logonRecord));
    // The size comes first: nothing else of a record of another size is read.
    if (record.RecordSize() != LogonRecord::kSize) return SrvErrBadRecSize;
    // The first outside client of a database starts its service session.
    const std::string database = record.GetText(LogonRecord::kDatabaseName);
    ServiceRegistry& services = ServiceRegistry::Get();
    const bool internal = EqualsNoCase(record.GetText(LogonRecord::kClientComputer), server.ComputerName()) &&
                          record.ClientProcessId() == server.ProcessId();
    if (!internal) services.StartService(database);
    LogonValues values;
    if (uint32_t status = BuildLogonValues(server, record, values)) return LogRefusal(server, record, status);
    CurrentTrace().user = user;
    g_logonPassword = record.GetText(LogonRecord::kPassword);
    uint32_t result = server.LogonUser(user, values, &OpenCheckedSession);
    g_logonPassword.clear();
    if (result >= UserTable::kSlotCount) return LogRefusal(server, record, result);
    SlotOf(user).loggedOn = 1;
    ServiceSession* session = services.SessionOfUser(user);
    return values.internal || session == nullptr ? 0 : RunSessionTrigger(*session, user, kTriggerLogon);
  });
}

QELDB_API uint32_t SrvLogoffUser(uint32_t user) {
  ExportCall call("SrvLogoffUser", kLogoffOperation, FrameCheck::kUserIndex, user);
  return RunExport(call, [&]() -> uint32_t {
    uint32_t status = 0;
    const UserSlot* slot = RunningServer().Users().Find(user);
    if (slot != nullptr && slot->state == SlotState::kInUse && !slot->internal) {
      if (ServiceSession* session = ServiceRegistry::Get().SessionOfUser(user)) {
        status = RunSessionTrigger(*session, user, kTriggerLogoff);
      }
    }
    RunningServer().FreeUserSlot(user, false);
    // The last client gone, the data links close.
    CloseDataLinks();
    return status;
  });
}

QELDB_API uint32_t SrvFreeDbHandler(uint32_t user) {
  ExportCall call("SrvFreeDbHandler", kFreeHandlerOperation, FrameCheck::kUserIndex, user);
  return RunExport(call, [&] { return SrvLogoffUser(user); });
}

QELDB_API uint32_t SrvKillUser(uint32_t user, const void* killRequest) {
  // A user whose job still runs can be thrown out: the log-off only cancels
  // the job and lets go of the engine.
  ExportCall call("SrvKillUser", kKillOperation, FrameCheck::kUserIndex, user);
  return RunExport(call, [&]() -> uint32_t {
    Server& server = RunningServer();
    if (uint32_t status = server.Users().CheckUserSlot(user)) return status;
    if (killRequest == nullptr) return SrvErrBadPointer;
    const UserSlot& victim = SlotOf(user);
    if (victim.internal) return SrvErrNoRight;
    const auto* request = static_cast<const uint8_t*>(killRequest);
    uint32_t killer;
    std::memcpy(&killer, request + 96, sizeof killer);
    if (server.Users().CheckUserSlot(killer) != 0 ||
        !CheckUserRights(killer, kKillOperation, nullptr, -1, -1)) {
      return SrvErrNoRight;
    }
    std::string killerName(reinterpret_cast<const char*>(request),
                           strnlen(reinterpret_cast<const char*>(request), 32));
    std::string killerComputer(reinterpret_cast<const char*>(request + 32),
                               strnlen(reinterpret_cast<const char*>(request + 32), 32));
    std::string text = FormatString(
        " Client %s\\%s in %s killed from %s by %s\n", std::string(FieldText(victim.clientComputer)).c_str(),
        std::string(FieldText(victim.userName)).c_str(), std::string(FieldText(victim.alias)).c_str(),
        killerComputer.c_str(), killerName.c_str());
    SrvServerLogA(user, text.c_str());
    return SrvLogoffUser(user);
  });
}

QELDB_API uint32_t SrvGetUserInfo(uint32_t user, void* info) {
  ExportCall call("SrvGetUserInfo", kUserInfoOperation, FrameCheck::kUserIndex, user);
  return RunExport(call, [&]() -> uint32_t {
    if (info == nullptr) return SrvErrBadPointer;
    auto* block = static_cast<uint8_t*>(info);
    std::memset(block, 0, kUserInfoSize);
    const UserSlot* slot = RunningServer().Users().Find(user);
    if (slot == nullptr) return 0;
    // Each field holds at most 31 characters and its zero.
    auto put = [&](size_t at, std::string_view text) {
      std::memcpy(block + at, text.data(), std::min(text.size(), kUserInfoText - 1));
    };
    put(0, FieldText(slot->userName));
    put(32, FieldText(slot->clientComputer));
    put(64, FieldText(slot->alias));
    block[96] = slot->connection != nullptr;
    block[97] = slot->internal;
    return 0;
  });
}

QELDB_API uint32_t SrvGetUserCount() {
  ExportCall call("SrvGetUserCount", kUserCountOperation);
  return RunExport(call, [] { return RunningServer().Users().UserCount(); });
}

QELDB_API uint32_t SrvGetUserStatus(uint32_t user, uint32_t value) {
  ExportCall call("SrvGetUserStatus", kUserStatusOperation, FrameCheck::kUserSlot, user);
  return RunExport(call, [&] { return EngineOfUser(user).UserStatus(value); });
}

QELDB_API uint32_t SrvGetCookie(uint32_t user, uint32_t* cookie) {
  ExportCall call("SrvGetCookie", 0, FrameCheck::kUserSlot, user);
  return RunExport(call, [&]() -> uint32_t {
    if (cookie == nullptr) return SrvErrBadPointer;
    *cookie = EngineOfUser(user).Cookie();
    return 0;
  });
}

QELDB_API uint32_t SrvSetCode(uint32_t user, uint32_t length, const char* digits) {
  ExportCall call("SrvSetCode", kSetCodeOperation, FrameCheck::kUserSlot, user);
  return RunExport(call, [&]() -> uint32_t {
    UserSlot& slot = SlotOf(user);
    if (!slot.scrambler) return SrvErrNoMemory;
    const uint32_t positions = std::min<uint32_t>(length & 0xFFFFu, INT16_MAX);
    if (digits == nullptr && positions != 0) return SrvErrBadPointer;
    return slot.scrambler->SetKey(static_cast<int16_t>(positions), digits);
  });
}

QELDB_API uint32_t SrvOpenDbExA(uint32_t user, int32_t database, const char* databaseName,
                                uint32_t openFlag) {
  ExportCall call("SrvOpenDbExA", kOpenDbOperation, FrameCheck::kUserSlot, user);
  call.database = static_cast<uint32_t>(database);
  call.extraText = databaseName != nullptr ? databaseName : "";
  return RunExport(call, [&]() -> uint32_t {
    if (databaseName == nullptr) return SrvErrBadPointer;
    return EngineOfUser(user).OpenDatabase(database, databaseName, openFlag);
  });
}

QELDB_API uint32_t SrvOpenDbEx(uint32_t user, int32_t database, const char* databaseName) {
  return SrvOpenDbExA(user, database, databaseName, 1);
}

QELDB_API uint32_t SrvOpenDb(uint32_t user, int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(std::size(kBuiltInDatabases))) return SrvErrNoDbName;
  return SrvOpenDbEx(user, index, kBuiltInDatabases[index]);
}

QELDB_API uint32_t SrvCloseDb(uint32_t user, int32_t database) {
  ExportCall call("SrvCloseDb", kCloseDbOperation, FrameCheck::kUserSlot, user);
  call.database = static_cast<uint32_t>(database);
  return RunExport(call, [&] { return EngineOfUser(user).CloseDatabase(database); });
}

QELDB_API uint32_t SrvRaimaStatistic(uint32_t requestingUser, uint32_t user, uint32_t size, void* buffer) {
  ExportCall call("SrvRaimaStatistic", kStatisticsOperation, FrameCheck::kUserSlot, user);
  return RunExport(call, [&]() -> uint32_t {
    if (UserTable::CheckUserIndex(requestingUser) != 0 ||
        !CheckUserRights(requestingUser, kStatisticsOperation, nullptr, -1, -1)) {
      return SrvErrNoRight;
    }
    if (buffer == nullptr) return SrvErrBadPointer;
    // The statistics block is always filled whole.
    if (size < DbEngine::kStatisticsSize) return SrvErrBadRecSize;
    return EngineOfUser(user).Statistics(static_cast<uint8_t*>(buffer));
  });
}
