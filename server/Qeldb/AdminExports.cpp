// Exports of the administration: archive, restore and key rebuild.
#include "QelUtils/QelExceptBase.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "server/Qeldb/ArchiveMarkers.h"
#include "server/Qeldb/DbArchiver.h"
#include "server/Qeldb/ExportFrame.h"
#include "server/Qeldb/Server.h"

using namespace qel;

namespace {

// Each code below serves twice in its export: it goes into the ExportCall and into CheckRights, so
// both must be given the same constant.
constexpr int16_t kArchiveOperation = 69;
constexpr int16_t kRestoreOperation = 70;
constexpr int16_t kReindexOperation = 80;
constexpr int32_t kNone = -1;

Server& RunningServer() { return Required(Server::Get()); }

}  // namespace

QELDB_API uint32_t SrvArchiveDb(uint32_t user) {
  ExportCall call("SrvArchiveDb", kArchiveOperation, FrameCheck::kUserSlot, user);
  return RunExport(call, [&]() -> uint32_t {
    Server& server = RunningServer();
    if (!server.CheckRights(user, kArchiveOperation, nullptr, kNone, kNone)) return srv::kErrNoRight;
    // Built only after the rights check, so a refused call never creates the markers. Declared
    // before the archiver, they are destroyed after it, once the result has been computed.
    ArchiveMarkers markers(server.HomeFolder());
    DbArchiver archiver;
    return archiver.Archive(server.Users().Find(user)->alias, user);
  });
}

QELDB_API uint32_t SrvRestoreArchive(uint32_t user, const char* archiveName) {
  ExportCall call("SrvRestoreArchive", kRestoreOperation, FrameCheck::kUserSlot, user);
  // A null name becomes empty text here, since a string cannot be built from a null pointer; the
  // name itself is examined inside the frame, by RequiredText.
  call.extraText = archiveName != nullptr ? archiveName : "";
  return RunExport(call, [&]() -> uint32_t {
    Server& server = RunningServer();
    const char* id = RequiredText(archiveName);
    if (!server.CheckRights(user, kRestoreOperation, nullptr, kNone, kNone)) return srv::kErrNoRight;
    ArchiveMarkers markers(server.HomeFolder());
    try {
      DbArchiver archiver;
      return archiver.Restore(server.Users().Find(user)->alias, id, user);
    } catch (const QelExceptBase& e) {
      // The exception's code becomes the export's status, while the markers are still alive;
      // exceptions of other types go on to RunExport.
      return static_cast<uint32_t>(e.GetCode());
    }
  });
}

QELDB_API uint32_t SrvReindex(uint32_t user, uint32_t database) {
  ExportCall call("SrvReindex", kReindexOperation, FrameCheck::kUserSlot, user);
  call.database = database;
  return RunExport(call, [&]() -> uint32_t {
    Server& server = RunningServer();
    if (!server.CheckRights(user, kReindexOperation, nullptr, kNone, kNone)) return srv::kErrNoRight;
    // Names its reset order, where archive and restore take the constructor's default.
    ArchiveMarkers markers(server.HomeFolder(), ArchiveMarkers::ResetOrder::kArchiveStateFirst);
    try {
      DbArchiver archiver;
      // The number is reinterpreted as signed: 0xFFFFFFFF arrives as -1.
      return archiver.Reindex(user, static_cast<int32_t>(database));
    } catch (const QelExceptBase& e) {
      return static_cast<uint32_t>(e.GetCode());
    }
  });
}
