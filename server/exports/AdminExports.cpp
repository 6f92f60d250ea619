// Exports of the administration: archive, restore, key rebuild, tablespaces,
// truncation, restructure, drop and creation of databases.
#include "QelUtils/QelExceptBase.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "server/admin/AdminSession.h"
#include "server/admin/ArchiveMarkers.h"
#include "server/admin/DbArchiver.h"
#include "server/admin/DbUtils.h"
#include "server/core/ExportFrame.h"
#include "server/core/OperationCodes.h"
#include "server/core/Server.h"
#include "server/core/ServerText.h"
#include "server/engine/RecordSession.h"

using namespace qel;

namespace {

constexpr int16_t kReindexOperation = 80;
constexpr int32_t kNone = -1;

Server& RunningServer() { return Required(Server::Get()); }

// Restore and key rebuild give an engine failure to the caller as its code
// (the users are resumed by then) instead of the frame's 10064.
template <class Work>
uint32_t CodeOfFailure(Work&& work) {
  // Converts only QelExceptBase; an exception of another type passes on to the export frame.
  try {
    return work();
  } catch (const QelExceptBase& e) {
    return static_cast<uint32_t>(e.GetCode());
  }
}

}  // namespace

QELDB_API uint32_t SrvArchiveDb(uint32_t user) {
  ExportCall call("SrvArchiveDb", kArchiveOperation, FrameCheck::kUserSlot, user);
  return RunExport(call, [&]() -> uint32_t {
    Server& server = RunningServer();
    // Asked before the markers and the archiver exist, so a refused call creates neither.
    if (!CheckUserRights(user, kArchiveOperation, nullptr, kNone, kNone)) return SrvErrNoRight;
    // Declared before the archiver and therefore destroyed after it: the markers span the
    // archiver's whole life, on a return as well as on an exception.
    ArchiveMarkers markers(server.HomeFolder());
    DbArchiver archiver;
    // The alias comes from the caller's own slot, so the call archives the database the user is
    // logged on to.
    return archiver.Archive(server.Users().Find(user)->alias, user);
  });
}

QELDB_API uint32_t SrvRestoreArchive(uint32_t user, const char* archiveName) {
  ExportCall call("SrvRestoreArchive", kRestoreOperation, FrameCheck::kUserSlot, user);
  // Set before RunExport starts, when a null name has not been examined yet; the empty text stands
  // in for it until RequiredText looks at the argument inside the frame.
  call.extraText = archiveName != nullptr ? archiveName : "";
  return RunExport(call, [&]() -> uint32_t {
    Server& server = RunningServer();
    const char* id = RequiredText(archiveName);
    if (!CheckUserRights(user, kRestoreOperation, nullptr, kNone, kNone)) return SrvErrNoRight;
    ArchiveMarkers markers(server.HomeFolder());
    // The archiver lives inside the inner work, so an engine failure destroys it before the
    // exception becomes a code. The markers are outside and go last, on an ordinary return. Moving
    // the archiver out of the inner work would change that order.
    return CodeOfFailure([&] {
      DbArchiver archiver;
      return archiver.Restore(server.Users().Find(user)->alias, id, user);
    });
  });
}

QELDB_API uint32_t SrvReindex(uint32_t user, uint32_t database) {
  ExportCall call("SrvReindex", kReindexOperation, FrameCheck::kUserSlot, user);
  call.database = database;
  return RunExport(call, [&]() -> uint32_t {
    Server& server = RunningServer();
    if (!CheckUserRights(user, kReindexOperation, nullptr, kNone, kNone)) return SrvErrNoRight;
    // Archive and restore use the default reset order; only the key rebuild asks for this one.
    // Keep the argument when the three exports are brought into line.
    ArchiveMarkers markers(server.HomeFolder(), ArchiveMarkers::ResetOrder::kArchiveStateFirst);
    return CodeOfFailure([&] {
      DbArchiver archiver;
      return archiver.Reindex(user, static_cast<int32_t>(database));
    });
  });
}

namespace {

constexpr int16_t kDropOperation = 76;
constexpr int16_t kTablespaceOperation = 77;
constexpr int16_t kRestructureOperation = 104;
constexpr int16_t kTruncateOperation = 112;

// After a restructure or truncation the user's service rewrites the start
// stamps of the database's files. A client without a service session (one
// of the host's own) has no stamps kept for it: its work stands as done.
uint32_t Restamp(uint32_t user) {
  // Looks the slot up by handle for its service, folder and alias. A user without a slot gives 0,
  // just like one without a session. Callers come here only after their work succeeded, so a
  // nonzero status means that the work is done but the stamps were not renewed.
  const UserSlot* slot = RunningServer().Users().Find(user);
  AdminSession* session = slot != nullptr ? FindAdminSession(slot->serviceIndex) : nullptr;
  if (session == nullptr) return 0;
  return session->RestoreTimestamps(slot->dbFolder, slot->alias);
}

}  // namespace

QELDB_API uint32_t SrvCreateTablespace(uint32_t user, const char* name) {
  ExportCall call("SrvCreateTablespace", kTablespaceOperation, FrameCheck::kUserSlot, user);
  call.extraText = name != nullptr ? name : "";
  return RunExport(call, [&]() -> uint32_t {
    // The name is examined before the right, so a call that lacks both reports the bad name first.
    const char* text = RequiredText(name);
    if (!CheckUserRights(user, kTablespaceOperation, nullptr, kNone, kNone)) return SrvErrNoRight;
    DbUtils utils;
    return utils.CreateTablespace(user, text);
  });
}

QELDB_API uint32_t SrvTruncateFile(uint32_t user, int32_t database, int32_t table) {
  ExportCall call("SrvTruncateFile", kTruncateOperation, FrameCheck::kUserSlot, user);
  call.database = static_cast<uint32_t>(database);
  call.table = static_cast<uint32_t>(table);
  return RunExport(call, [&]() -> uint32_t {
    // This right is asked for the given database and table, where the other exports here pass -1
    // for both.
    if (!CheckUserRights(user, kTruncateOperation, nullptr, database, table)) return SrvErrNoRight;
    DbUtils utils;
    // A failed truncation returns its own status and the stamps are left alone.
    if (uint32_t status = utils.TruncateFile(user, database, table)) return status;
    return Restamp(user);
  });
}

QELDB_API uint32_t SrvRestructure(uint32_t user, const char* name, const void* buffer, uint32_t length) {
  ExportCall call("SrvRestructure", kRestructureOperation, FrameCheck::kUserSlot, user);
  return RunExport(call, [&]() -> uint32_t {
    // A null buffer is accepted with length 0 and goes on to the rights check; null with length 12
    // ends here with SrvErrBadPointer.
    if (buffer == nullptr && length != 0) return SrvErrBadPointer;
    if (!CheckUserRights(user, kRestructureOperation, nullptr, kNone, kNone)) return SrvErrNoRight;
    DbUtils utils;
    if (uint32_t status = utils.Restructure(user, name != nullptr ? name : "",
                                            static_cast<const uint8_t*>(buffer), length)) {
      return status;
    }
    return Restamp(user);
  });
}

// The order matters: name, right, ownership and session are checked while nothing has changed yet.
// Then the clients are logged off, the session is closed, and the files are dropped last, when the
// service no longer uses them.
QELDB_API uint32_t SrvDropDatabase(uint32_t user, const char* databaseName) {
  ExportCall call("SrvDropDatabase", kDropOperation, FrameCheck::kUserSlot, user);
  return RunExport(call, [&]() -> uint32_t {
    Server& server = RunningServer();
    const std::string name = RequiredText(databaseName);
    if (!CheckUserRights(user, kDropOperation, nullptr, kNone, kNone)) return SrvErrNoRight;
    const UserSlot* caller = server.Users().Find(user);
    // A user drops its own database only: any other name is no service of
    // the caller's, and nothing is touched.
    if (!EqualsNoCase(name, caller->alias)) return SrvErrNoService;
    // Copied because the loop below also logs off the caller, whose slot must not be read for the
    // service number afterwards.
    const uint32_t service = caller->serviceIndex;
    AdminSession* session = FindAdminSession(service);
    if (session == nullptr) return SrvErrNoService;
    // Every client of the service goes, the caller included; then the
    // session itself.
    for (uint32_t other = 0; other < UserTable::kSlotCount; ++other) {
      // Visits the whole slot table and skips free slots, internal clients and those of other
      // services. With users 3 and 7 on this service and 5 on another, 3 and 7 are logged off and
      // 5 stays.
      const UserSlot* slot = server.Users().Find(other);
      if (slot != nullptr && slot->state != SlotState::kFree && !slot->internal &&
          slot->serviceIndex == service) {
        // The status is not looked at, so one failed log-off does not keep the loop from the
        // remaining clients.
        SrvLogoffUser(other);
      }
    }
    session->CloseAndRemove();
    DbUtils utils;
    return utils.DropDatabase(name);
  });
}

QELDB_API uint32_t SrvCreateDatabase(uint32_t /*unused*/, const char* nameAndLanguage, const char* dbFolder,
                                     const char* archiveFolder) {
  // Opened without a user-slot check, since the first argument is unused and the call belongs to
  // no logged-on user.
  ExportCall call("SrvCreateDatabase", 75);
  return RunExport(call, [&]() -> uint32_t {
    Server& server = RunningServer();
    DbUtils utils;
    // Only the name is required; a null folder is passed on as an empty text. The computer name
    // comes from the running server, not from the caller.
    return utils.CreateDatabase(RequiredText(nameAndLanguage), dbFolder != nullptr ? dbFolder : "",
                                archiveFolder != nullptr ? archiveFolder : "", server.ComputerName());
  });
}
