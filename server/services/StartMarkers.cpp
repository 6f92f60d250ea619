/*
 * Marks each start of a database so that one cut off halfway is noticed and repaired by the next.
 * The state lives in two attributes of the database's parameter file: dbstart, the time that the
 * data files are stamped with, and dbstartcheck, a marker that ends in '0' while stamping runs and
 * '1' once it is over. CheckAndRecover logs missing files, then restamps after a crash, then marks
 * the new start; only that last step decides its result.
 */
#include "server/services/StartMarkers.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "QelUtils/QelExceptBase.h"
#include "dictionary/DbDescError.h"
#include "dictionary/DbStruct.h"
#include "dictionary/ErrorCodes.h"
#include "include/qeldb.h"
#include "platform/PathName.h"
#include "platform/ProcessInfo.h"
#include "server/admin/FileStamps.h"
#include "server/core/NullArgument.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerParamFile.h"
#include "server/core/ServerText.h"

namespace qel {

namespace {

// The ten digits of the start time stand at the even positions 0 to 18, and the state character at
// position 20, which makes 21.
constexpr size_t kMarkerLength = 21;
constexpr size_t kMarkerDigits = 10;

// The start time a full marker holds.
unsigned long MarkerStart(const std::string& marker) {
  // Needs at least 19 characters; RecoverAfterCrash tests the length before it calls this.
  std::string digits;
  for (size_t i = 0; i < kMarkerDigits; ++i) digits += marker[2 * i];
  return std::strtoul(digits.c_str(), nullptr, 10);
}

void LogWarning(const std::string& text) {
  if (Server* server = Server::Get()) server->AppendGeneral(StampLogLine(text, kLogWarning));
}

// The marker still says "running": the next start restamps once more.
void MarkerNotWritten(const std::string& database) {
  LogWarning(FormatString("Cannot mark the end of the start of %s (%i)\n", database.c_str(),
                          static_cast<int32_t>(DescErrNotInitialised)));
}

std::string FolderOf(ServerParamFile& element, int32_t missingCode) {
  std::string stored;
  if (element.GetAttribute("regdbpath", stored) != 0)
    throw DbDescError(missingCode, QEL_LOCATION, StrVector("regdbpath"));
  return PathName::WithSeparator(PathName::FromStored(stored));
}

}  // namespace

// With check set nothing is written: missing files are logged and the stamps are not compared.
// Without it the call opens the marker, sets the new dbstart, stamps the data files and closes the
// marker.
void StartMarkers::MarkStart(const std::string& name, bool check) {
  Server& server = Required(Server::Get());
  ServerParamFile element(server.HomeFolder(), "databases/" + name);
  const std::string folder = FolderOf(element, SrvErrNoParam);
  std::string now, last, marker;
  if (!check) {
    now = std::to_string(static_cast<uint32_t>(std::time(nullptr)));
    // The old value is what the files must still carry, so without it the start fails before
    // anything is written.
    if (element.GetAttribute("dbstart", last) != 0 || last.empty())
      throw DbDescError(DescErrNotInitialised, QEL_LOCATION, StrVector("dbstart"));
    marker = FileStamps::StartMarker(now, ProcessInfo::ProcessId(), '0');
    // Written before dbstart on purpose. A crash between the two leaves a marker whose time
    // differs from dbstart, which RecoverAfterCrash ignores, and rightly so, since the files still
    // match the old dbstart. A crash after both leaves equal times and a '0', which calls for
    // restamping.
    if (element.SetAttribute("dbstartcheck", marker) != 0)
      throw DbDescError(DescErrNotInitialised, QEL_LOCATION, StrVector("dbstartcheck"));
    marker.back() = '1';
    if (element.SetAttribute("dbstart", now) != 0)
      throw DbDescError(DescErrNotInitialised, QEL_LOCATION, StrVector("dbstart"));
  }
  // A check opened no marker, so the handler below has none to close.
  bool ended = check;
  try {
    std::string mismatched;
    FileStamps::ForEachFile(folder, [&](const std::string& path, const DbFileEntry& file) {
      // Once a mismatch is found, the remaining files are passed over and keep their old stamps.
      if (!mismatched.empty()) return;
      const std::string member(file.name, strnlen(file.name, sizeof file.name));
      if (!PathName::FindExisting(path)) {
        // The internal connection does not exist yet: the general log.
        LogForUserUnframed(kNoUserHandle,
                           FormatString("%s/%s file not found!\n", name.c_str(), member.c_str()).c_str());
        return;
      }
      if (check || file.kind != 'd') return;
      if (!FileStamps::FileStampMatches(path, last.c_str())) {
        mismatched = member;
        return;
      }
      if (!FileStamps::WriteFileStamp(path, now.c_str()))
        throw DbDescError(SrvErrFileWrite, QEL_LOCATION, StrVector(member));
    });
    if (!check) {
      ended = true;
      // The marker is closed after a mismatch too: left at '0', it would make the next start
      // restamp every file and so hide the one that does not belong.
      if (element.SetAttribute("dbstartcheck", marker) != 0) MarkerNotWritten(name);
    }
    if (!mismatched.empty()) throw DbDescError(SrvErrDbDamaged, QEL_LOCATION, StrVector(mismatched));
  } catch (const QelExceptBase&) {
    // An error caught here is not a crash, so the marker is closed before the error goes on. A
    // mismatch thrown after the closing above does not write it twice.
    if (!ended && element.SetAttribute("dbstartcheck", marker) != 0) MarkerNotWritten(name);
    throw;
  }
}

void StartMarkers::RecoverAfterCrash(const std::string& database) {
  Server& server = Required(Server::Get());
  ServerParamFile element(server.HomeFolder(), "databases/" + database);
  std::string marker, start;
  // Without both attributes there is nothing to compare, and the database counts as not
  // interrupted.
  if (element.GetAttribute("dbstartcheck", marker) != 0 || element.GetAttribute("dbstart", start) != 0)
    return;
  // Too short ("111" of a new database), another start's, or ended.
  if (marker.size() < kMarkerLength || MarkerStart(marker) != std::strtoul(start.c_str(), nullptr, 10))
    return;
  if (marker[kMarkerLength - 1] != '0') return;
  const std::string folder = FolderOf(element, DescErrNotInitialised);
  // What the restamping leaves as the error state, the marking decides anew.
  uint32_t errorState = 0;
  if (uint32_t status = FileStamps::RestoreTimestamps(element, folder, errorState))
    throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector(database));
  LogWarning(FormatString("%s database restored after unexpected system stop !\r\n", database.c_str()));
}

// Recovery has to come before the new marking, which compares each data file with dbstart and
// would report a half-stamped folder as damaged. Failures of the first two steps are only logged.
uint32_t StartMarkers::CheckAndRecover(const std::string& database, const std::string& registered) {
  try {
    MarkStart(registered, true);
  } catch (const QelExceptBase& e) {
    LogWarning(
        FormatString("Cannot check database on %s (%i - %s)\n", database.c_str(), e.GetCode(), e.what()));
  }
  try {
    RecoverAfterCrash(database);
  } catch (const QelExceptBase& e) {
    LogWarning(
        FormatString("After unexpected system stop %s\r\n\tdatabase cannot restored!\r\n\t(%i - %s)\r\n",
                     database.c_str(), e.GetCode(), e.what()));
  }
  try {
    MarkStart(registered, false);
    return 0;
  } catch (const QelExceptBase& e) {
    LogWarning(
        FormatString("Cannot restore database on %s (%i - %s)\n", database.c_str(), e.GetCode(), e.what()));
    // Whatever went wrong, the caller gets this one code; the actual one appears only in the log.
    return SrvErrDbDamaged;
  }
}

}  // namespace qel
