// DbArchiver: archiving a database, restoring it and rebuilding its keys.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "QelCliStl/tables/RdmTable.h"
#include "QelCliStl/tables/ServerFunctionTable.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"
#include "platform/PathName.h"
#include "server/admin/AdminSession.h"
#include "server/admin/AdminTask.h"
#include "server/admin/DbArchiver.h"
#include "server/admin/DbUtils.h"
#include "server/core/OperationCodes.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerParamFile.h"
#include "server/core/ServerText.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "storage/RdmStatus.h"

namespace qel {

namespace {

// The key under which WriteLoggedMember compares member names, so that one file spelled with other
// letter case or separators counts once.
std::string UpperSlashed(const std::string& name) { return ToUpperCopy(PathName::ToSlashes(name)); }

// The names of folder's dictionaries, without extension, in listing order.
std::vector<std::string> Dictionaries(const std::string& folder) {
  std::vector<std::string> names;
  LockedFile::ListFiles((folder + "*.dbd").c_str(), names);
  return names;
}

// The folder as a path without its final '/'.
std::string Bare(const std::string& folder) {
  // Needed wherever a suffix follows: "/srv/db/" becomes "/srv/db", and "/srv/db.restoring/" then
  // lies beside the folder and not inside it. One slash at most is removed, and an empty path
  // stays empty.
  return !folder.empty() && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

// Ten characters hold the largest 32-bit value, 4294967295. Restore relies on this test before it
// makes the text part of a path.
bool IsDecimal(const std::string& text) { return !text.empty() && text.size() <= 10 && IsDigits(text); }

const UserSlot* SlotOf(uint32_t user) { return Server::Get()->Users().Find(user); }

// The service session of the slot's database, or null.
AdminSession* SessionOf(const UserSlot* slot) {
  return slot != nullptr ? FindAdminSession(slot->serviceIndex) : nullptr;
}

void LogServer(uint32_t user, const std::string& text, uint32_t kind) {
  Server::Get()->LogForUser(user, text, kind);
}

std::string SystemErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r may return a text of its own instead of filling the buffer, so its result
  // is used and not the array.
  return strerror_r(error, buffer, sizeof buffer);
}

// Makes a rename in `folder` durable.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  // Best effort: a folder that cannot be opened stays unsynced, and the caller is not told.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

uint32_t DbArchiver::ReadFolders(const std::string& name, std::string& archivePath, std::string& dbPath) {
  ServerParamFile params(Server::Get()->HomeFolder(), "databases/" + name);
  if (params.GetAttribute("archivepath", archivePath) != 0) return SrvErrNoParam;
  if (params.GetAttribute("regdbpath", dbPath) != 0) return SrvErrNoParam;
  // Both paths get their final separator here, because the callers append ids and file names to
  // them directly.
  archivePath = PathName::WithSeparator(PathName::FromStored(archivePath));
  dbPath = PathName::WithSeparator(PathName::FromStored(dbPath));
  return 0;
}

// ---- Archive

uint32_t DbArchiver::Archive(const std::string& name, uint32_t user) {
  user_ = user;
  startTime_ = static_cast<uint32_t>(std::time(nullptr));
  std::string archivePath, dbPath;
  if (ReadFolders(name, archivePath, dbPath) != 0) return SrvErrNoParam;
  archiveFolder_ = archivePath;
  // Set ahead of WriteEvent, which looks for sysdb.dbd in this folder.
  databaseFolder_ = dbPath;
  // Written while the user's slots are still open, since WriteEvent looks up the sysdb slot in the
  // engine. It also precedes the copying, so the row is entered before the files of sysdb are
  // read.
  const uint32_t event = WriteEvent(kArchiveOperation);
  // A user without a service session has no audit sequence to number it.
  const bool noEvent = event == SrvErrNotFound || event == SrvErrNotSupported;
  // Any other failure ends the call while no archive folder has been made and no user is
  // suspended.
  if (event != 0 && !noEvent) return event;
  if (uint32_t status = OpenLog()) return status;
  if (noEvent) {
    Log("   No audit row: no service session.\r\n");
    LogServer(user_, "Archive of " + name + " written without its audit row: no service session.",
              kLogWarning);
  }
  SuspendUsers(user);
  uint32_t status = 0;
  {
    // Every tablespace is held exclusively while it is copied: no task of
    // another process writes meanwhile, and the exclusive open has replayed
    // every journal into the data files.
    AdminTask hold;
    const UserSlot* slot = SlotOf(user);
    status = hold.Open(databaseFolder_, slot != nullptr ? slot->lockManagerName : "");
    const std::vector<std::string> dictionaries = Dictionaries(databaseFolder_);
    // All dictionaries are opened before the first is copied. If the second of three is refused,
    // status becomes 10041, both loops end and no member has been written.
    for (size_t i = 0; status == 0 && i < dictionaries.size(); ++i) {
      if (int32_t held = hold.OpenExclusive(dictionaries[i])) {
        Log("   Tablespace in use by another process: " + dictionaries[i] + "\r\n");
        LogServer(user_, "Archive refused: " + dictionaries[i] + " is in use by another process.\r\n",
                  kLogWarning);
        // A refused open means that somebody else has the tablespace and gets its own code; other
        // storage statuses go through the general mapping.
        status = held == storage::kRdmOpenRefused ? static_cast<uint32_t>(SrvErrTableLocked)
                                                  : DbEngine::MapStatus(held);
      }
    }
    for (size_t i = 0; status == 0 && i < dictionaries.size(); ++i) status = WriteTablespace(dictionaries[i]);
    if (status == 0) status = WriteFile(".dat", "   Writing file blobs...\r\n", "fileblobs");
    if (status == 0) status = WriteFile(".ctb", "   Writing char table\r\n", "vista.ctb");
    if (status == 0) status = WriteFile(".qel", "   Writing compdata\r\n", "compdata");
    if (status == 0) status = WriteCustomFileBlobs();
  }
  // hold is gone since the brace above, and its databases are closed with it. Users must not be
  // resumed earlier, as their reopening would meet the exclusive opens.
  if (status != 0) {
    ResumeUsers();
    return status;
  }
  Log("   Writing log...\r\n");
  ResumeUsers();
  Log("\r\nArchive closed succesful.\r\n");
  return 0;
}

uint32_t DbArchiver::OpenLog() {
  if (!archiveFolder_.empty() && archiveFolder_.back() != '/') archiveFolder_ += '/';
  // Two archives of one second would share a folder: the id moves on to the
  // next free one (it is only a name, a date and a header text).
  const std::string base = archiveFolder_;
  while (std::filesystem::exists(base + std::to_string(startTime_))) ++startTime_;
  // With 1700000000 and 1700000001 taken, the archive becomes 1700000002, in its folder name and
  // in the date of the log below.
  archiveFolder_ = base + std::to_string(startTime_) + "/";
  if (uint32_t status = LockedFile::CreatePath(archiveFolder_.c_str())) return status;
  // The status is not checked: Log writes nothing while the file is not open, so the archive goes
  // on without a log.
  log_.Open((archiveFolder_ + "archive.log").c_str(), 'w');
  const UserSlot* slot = SlotOf(user_);
  const time_t start = startTime_;
  struct tm local {};
  localtime_r(&start, &local);
  char header[1024];
  std::snprintf(
      header, sizeof header, "Archive created from %s\r\n\tin %s\r\n\tat %i.%02i.%02i %02i:%02i:%02i\r\n\r\n",
      slot != nullptr ? slot->alias : "", slot != nullptr ? slot->dbFolder : "", local.tm_year + 1900,
      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  Log(header);
  // The first volume is started here, before any member is written; a failure of it ends the
  // archive before users are suspended.
  return OpenVolume();
}

uint32_t DbArchiver::WriteLoggedMember(const std::string& source, const std::string& member) {
  const std::string key = UpperSlashed(member);
  // A data file the folder masks find again was archived already: a second
  // copy would be appended to the first on restore.
  if (std::find(written_.begin(), written_.end(), key) != written_.end()) return 0;
  const uint32_t status = WriteMember(source, member);
  LogCopyError(member, status);
  // A name counts as archived only once its copy has succeeded.
  if (status == 0) written_.push_back(key);
  return status;
}

// Loads the dictionary to learn which data files belong to the tablespace, then writes the .dbd,
// the .dbo if there is one, and those files.
uint32_t DbArchiver::WriteTablespace(const std::string& name) {
  Log("   Writing tablespace: " + name + "\r\n");
  const UserSlot* slot = SlotOf(user_);
  const DbEngine* engine = EngineOf(slot);
  const int32_t number = engine != nullptr ? engine->FindSlotByName(name.c_str()) : -1;
  DbStruct dict;
  DbDesc desc;
  desc.SetDbStruct(&dict);
  const std::string dbd = databaseFolder_ + name + ".dbd";
  if (int32_t status = desc.LoadDescriptionFile(dbd.c_str(), name.c_str(), number)) {
    return static_cast<uint32_t>(status);
  }
  if (uint32_t status = WriteLoggedMember(dbd, name + ".dbd")) return status;
  const std::string dbo = databaseFolder_ + name + ".dbo";
  if (PathName::FindExisting(dbo)) {
    if (uint32_t status = WriteLoggedMember(*PathName::FindExisting(dbo), name + ".dbo")) return status;
  }
  std::vector<DbFileEntry> files;
  desc.GetFileTable(files);
  for (const DbFileEntry& file : files) {
    // Key files are left out of the archive; Restore builds them anew from the data through
    // RebuildAllIndexes.
    if (file.kind == 'k') continue;
    // A name that fills the whole array has no terminating zero, so the length is bounded by the
    // array's size.
    const std::string member(file.name, strnlen(file.name, sizeof file.name));
    std::optional<std::string> source = PathName::FindExisting(databaseFolder_ + PathName::ToSlashes(member));
    if (!source) {
      LogCopyError(member, SrvErrNotFound);
      // A data file that is missing on disk is logged but does not fail the archive. The remaining
      // files are still written.
      continue;
    }
    if (uint32_t status = WriteLoggedMember(*source, member)) return status;
  }
  return 0;
}

// Archives the files with one extension that lie directly in the database folder. Finding none is
// no failure: logName then stands in for the file name in the log.
uint32_t DbArchiver::WriteFile(const std::string& extension, const std::string& title,
                               const std::string& logName) {
  Log(title);
  std::vector<std::string> names;
  LockedFile::ListFiles((databaseFolder_ + "*" + extension).c_str(), names);
  if (names.empty()) {
    LogCopyError(logName, SrvErrNotFound);
    return 0;
  }
  for (const std::string& name : names) {
    const std::string member = name + extension;
    std::optional<std::string> source = PathName::FindExisting(databaseFolder_ + member);
    // A match that has gone since the listing, or that is no regular file, such as a folder named
    // x.dat, is passed over without a log line.
    if (!source || !std::filesystem::is_regular_file(*source)) continue;
    if (uint32_t status = WriteLoggedMember(*source, member)) return status;
  }
  return 0;
}

uint32_t DbArchiver::WriteCustomFileBlobs() {
  Log("   Writing custom file blobs...\r\n");
  const UserSlot* slot = SlotOf(user_);
  AdminSession* session = SessionOf(slot);
  if (session == nullptr) {
    Log("Error service session not found.\r\n");
    // Archive runs this step last, so the status ends an archive whose other members are already
    // in the volumes.
    return SrvErrNotFound;
  }
  std::vector<std::string> paths;
  session->ListFileBlobFiles(paths);
  if (paths.empty()) {
    LogCopyError("Custom file blobs.", SrvErrNotFound);
    return 0;
  }
  for (const std::string& path : paths) {
    if (path.compare(0, databaseFolder_.size(), databaseFolder_) != 0) {
      // A member that would name a place outside the database folder cannot
      // be unpacked safely: refused rather than archived unrestorable.
      Log("      Outside the database folder: " + path + "\r\n");
      return SrvErrFileRead;
    }
    // The member is the rest of the path: /srv/db/ and /srv/db/blobs/1.bin give blobs/1.bin. As
    // the folder ends in a slash, a neighbour such as /srv/db2/ does not match the prefix above.
    if (uint32_t status = WriteLoggedMember(path, path.substr(databaseFolder_.size()))) return status;
  }
  return 0;
}

// Adds one row to the events table of the sysdb in databaseFolder_, acting under the user's
// handle. Errors raised by the table classes come back as a status, like those of the calls
// themselves.
uint32_t DbArchiver::WriteEvent(uint32_t code) {
  try {
    const UserSlot* slot = SlotOf(user_);
    const DbEngine* engine = EngineOf(slot);
    const int32_t number = engine != nullptr ? engine->FindSlotByName("sysdb") : -1;
    const std::string dbd = PathName::MatchCase(databaseFolder_ + "sysdb.dbd");
    if (int32_t status = description_.LoadDescriptionFile(dbd.c_str(), "sysdb", number)) {
      return static_cast<uint32_t>(status);
    }
    description_.SetHandle(user_);
    RdmTable events(&description_, "events");
    events.ClearRecord();
    // This status and SrvErrNotFound are the two that Archive and Restore take for a missing
    // service session: they warn and carry on.
    if (ServerFunctionTable.pfGetNextId == nullptr) return SrvErrNotSupported;
    uint32_t id = 0;
    if (uint32_t status = ServerFunctionTable.pfGetNextId(user_, "sysdb_event", &id)) return status;
    events.FieldByName("eventid").SetLong(static_cast<int32_t>(id));
    events.FieldByName("eventcode").SetLong(static_cast<int32_t>(code));
    events.FieldByName("userid").SetString(slot != nullptr ? slot->userName : "");
    events.FieldByName("date").SetLong(static_cast<int32_t>(startTime_));
    // A restore records both times: its own start in "date" and the id of the archive it read in
    // "time".
    if (code == kRestoreOperation) events.FieldByName("time").SetLong(static_cast<int32_t>(restoreId_));
    events.NewRec();
    return 0;
  } catch (const QelExceptBase& e) {
    // Only exceptions derived from QelExceptBase become a status; others pass on to the caller.
    return static_cast<uint32_t>(e.GetCode());
  }
}

// ---- Keys

uint32_t DbArchiver::RebuildIndexes(const std::string& folder, const std::string& name, bool log) {
  const UserSlot* slot = SlotOf(user_);
  if (EngineOf(slot) == nullptr) throw DbDescError(SrvErrNoTask, QEL_LOCATION);
  char line[512];
  AdminTask task;
  uint32_t status = task.Open(folder, slot->lockManagerName);
  // Two kinds of code run side by side: status holds server codes, storage the storage's own.
  // storage stays 0 when the task could not be opened, so that the mapping below leaves status
  // alone.
  int32_t storage = status == 0 ? task.OpenExclusive(name) : 0;
  if (status == 0 && storage == 0) {
    if (log) {
      std::snprintf(line, sizeof line, "   Building indexes in %s.\r\n", name.c_str());
      Log(line);
    }
    storage = RdmRebuildKeys(task.Get(), 0);
    // Closed here and not left to the destructor, which drops the result: a failed close makes the
    // rebuild fail. The rebuild's own error comes first if both fail.
    const int32_t closed = task.CloseDatabases();
    if (storage == 0) storage = closed;
  }
  if (status == 0 && storage != 0) {
    status = storage == storage::kRdmOpenRefused ? static_cast<uint32_t>(SrvErrTableLocked)
                                                 : DbEngine::MapStatus(storage);
  }
  if (status != 0) {
    std::snprintf(line, sizeof line, "   Cannot build indexes in %s (%u).\r\n", name.c_str(), status);
    if (log) Log(line);
    // The log flag governs the log of the operation only; the server log gets the failure in both
    // cases.
    LogServer(user_, line, kLogError);
    return status;
  }
  if (log) {
    std::snprintf(line, sizeof line, "   Indexes built in %s.\r\n", name.c_str());
    Log(line);
  }
  return 0;
}

uint32_t DbArchiver::RebuildAllIndexes(const std::string& folder, bool log) {
  uint32_t first = 0;
  for (const std::string& name : Dictionaries(folder)) {
    const uint32_t status = RebuildIndexes(folder, name, log);
    // A failure does not stop the loop: the other dictionaries still get their keys, and the first
    // failure is what the caller sees.
    if (first == 0) first = status;
  }
  return first;
}

uint32_t DbArchiver::Reindex(uint32_t user, int32_t handle) {
  user_ = user;
  const UserSlot* slot = SlotOf(user);
  const DbEngine* engine = EngineOf(slot);
  if (engine == nullptr) throw DbDescError(SrvErrNoTask, QEL_LOCATION);
  const std::string folder = slot->dbFolder;
  std::string name;
  if (handle != -1) {
    char text[260] = {};
    // Read before SuspendUsers closes the slots, because the handle only leads to a name while the
    // slot is open.
    name = engine->GetSlotName(handle, text);
  }
  SuspendUsers(user);
  uint32_t status = 0;
  if (handle == -1) {
    status = RebuildAllIndexes(folder, false);
  } else if (!name.empty()) {
    std::optional<std::string> dbd = PathName::FindExisting(folder + name + ".dbd");
    if (dbd) {
      // The name is taken as it is spelled on disk: /srv/db/Sales.dbd gives Sales.dbd, and without
      // its last four characters Sales.
      std::string stem = dbd->substr(dbd->rfind('/') + 1);
      status = RebuildIndexes(folder, stem.substr(0, stem.size() - 4), false);
    }
  }
  ResumeUsers();
  return status;
}

// ---- Restore

uint32_t DbArchiver::Restore(const std::string& name, const std::string& idText, uint32_t user) {
  user_ = user;
  startTime_ = static_cast<uint32_t>(std::time(nullptr));
  // The id comes from the client and becomes a folder name.
  if (!IsDecimal(idText)) return SrvErrNotFound;
  restoreId_ = static_cast<uint32_t>(std::strtoul(idText.c_str(), nullptr, 10));
  std::string archivePath, dbPath;
  if (ReadFolders(name, archivePath, dbPath) != 0) return SrvErrFileRead;
  archiveFolder_ = archivePath + idText + "/";
  databaseFolder_ = dbPath;
  std::vector<std::string> listed;
  LockedFile::ListFiles((archiveFolder_ + "*" + kVolumeExtension).c_str(), listed);
  std::vector<std::pair<uint64_t, std::string>> volumes;
  for (const std::string& volume : listed) {
    // Volumes are ordered by number and not as text: 2 comes before 10, although "10" sorts before
    // "2". "0" and "00000000" both read as 0.
    const uint64_t number = std::strtoull(volume.c_str(), nullptr, 10);
    // When two names read as one number, the one listed first wins.
    if (std::none_of(volumes.begin(), volumes.end(), [&](const auto& v) { return v.first == number; })) {
      volumes.emplace_back(number, volume);
    }
  }
  // The order matters because a member may run on from one volume into the next, and its chunks
  // have to be unpacked in sequence.
  std::stable_sort(volumes.begin(), volumes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Found out before any user is suspended or any folder is touched.
  if (volumes.empty()) return SrvErrNotFound;
  std::vector<std::string> ordered;
  for (const auto& v : volumes) ordered.push_back(v.second);
  // Comes before the folder is resolved and tested for existence, since it may first have to put
  // that folder back.
  RecoverSwap(databaseFolder_);
  // The restore replaces the whole folder: a folder of another database
  // inside it, or the archives themselves, would go with it.
  const std::string own = DbUtils::Resolved(databaseFolder_);
  for (const ServedFolders& served : DbUtils::Served()) {
    for (const std::string* folder : {&served.dbFolder, &served.archiveFolder}) {
      // The database's own folder lies within itself by nature and is exempt. Its archive folder
      // is not: inside the database folder it would be removed together with the old files.
      // Comparing the pointers tells which of the two is being looked at.
      const bool ownDatabase = EqualsNoCase(served.name, name) && folder == &served.dbFolder;
      if (folder->empty() || ownDatabase || !DbUtils::Within(DbUtils::Resolved(*folder), own)) continue;
      LogServer(user_,
                "Restore of " + name + " refused: " + *folder + " of " + served.name + " lies inside " +
                    databaseFolder_ + ".",
                kLogError);
      return SrvErrNoFolder;
    }
  }

  // The users have their slots back when this returns, whether it succeeded or not; the steps
  // below then work with a resumed user.
  if (uint32_t status = WhileSuspended(user, [&] { return RestoreStaged(name, idText, ordered); })) {
    return status;
  }

  Log("Register database...\r\n");
  const UserSlot* slot = SlotOf(user);
  AdminSession* session = SessionOf(slot);
  // The restored files are in place by now. A failure from here on reports the missing
  // registration and undoes nothing.
  if (session == nullptr) {
    Log("Could not register database! (Service session not found.)\r\n");
    return SrvErrNoService;
  }
  if (uint32_t stamped = session->RestoreDatabaseStamps(user, slot->userName)) {
    char line[128];
    std::snprintf(line, sizeof line, "Could not register database! (ERROR: %u)\r\n", stamped);
    Log(line);
    return stamped;
  }
  Log("Database registered.\r\n");
  Log("Writing log...\r\n");
  // Written after the swap, so that the row goes into the restored sysdb; one entered earlier
  // would have left with the old files.
  const uint32_t event = WriteEvent(kRestoreOperation);
  Log("Database restoring complete.\r\n");
  if (event == SrvErrNotFound || event == SrvErrNotSupported) {
    LogServer(user_, "Restore of " + name + " done without its audit row: no service session.", kLogWarning);
    return 0;
  }
  return event;
}

// Does the whole work in "<folder>.restoring" beside the database folder and exchanges the two at
// the end. databaseFolder_ names the staging folder meanwhile, because RestoreVolume unpacks to
// it; fail and the successful end both set it back.
uint32_t DbArchiver::RestoreStaged(const std::string& name, const std::string& idText,
                                   const std::vector<std::string>& volumes) {
  namespace fs = std::filesystem;
  const std::string target = databaseFolder_;
  const std::string staging = Bare(target) + ".restoring/";
  std::error_code ignored;
  // What a stopped restore left here must go first: RestoreVolume skips a member whose target
  // already exists, so stale files would win over those of the archive.
  fs::remove_all(Bare(staging), ignored);
  if (uint32_t status = LockedFile::CreatePath(staging.c_str())) return status;
  databaseFolder_ = staging;

  // The log lies in the staging folder, so a successful swap carries it into the database folder
  // with the data. After a failure, fail moves it there by itself.
  log_.Open((staging + "restore.log").c_str(), 'w');
  const time_t start = startTime_;
  struct tm local {};
  localtime_r(&start, &local);
  char when[64];
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &local);
  char line[512];
  std::snprintf(line, sizeof line, "Restore database from %s\r\n   at %s\r\n\r\n", idText.c_str(), when);
  Log(line);

  // Until the swap, the database folder is untouched: a failure removes the
  // staging folder and leaves its restore log in the database folder.
  auto fail = [&](uint32_t status) {
    std::snprintf(line, sizeof line, "Restore failed: %s, %u.\r\n",
                  DbDescError(static_cast<int32_t>(status), QEL_LOCATION).what(), status);
    Log(line);
    log_.Close();
    CloseOutput();
    // On a first restore there may be no database folder yet, and the log would have nowhere to
    // go.
    fs::create_directories(Bare(target), ignored);
    fs::rename(staging + "restore.log", target + "restore.log", ignored);
    fs::remove_all(Bare(staging), ignored);
    databaseFolder_ = target;
    return status;
  };

  uint32_t status = 0;
  for (const std::string& volume : volumes) {
    Log("Restore data from: " + volume + kVolumeExtension + "\r\n");
    if ((status = RestoreVolume(volume)) != 0) break;
  }
  // A member can continue in the next volume, so its file may still be open after the last one. It
  // has to be closed before the keys are rebuilt from it.
  CloseOutput();
  if (status != 0) return fail(status);
  Log("Data restored from archive.\r\n");
  LockedFile::CreatePath((staging + "TRLOG/").c_str());
  Log("Rebuild indexes...\r\n");
  // The archive holds no key files, so they are built here. As this happens in the staging folder,
  // a failure costs the existing database nothing.
  if ((status = RebuildAllIndexes(staging, true)) != 0) return fail(status);
  // The restored files carry the stamp of their archive. They take the
  // database's current one before they take its place, so that a start after
  // a stop at any later point finds them sound.
  const std::string stamp = DbUtils::CurrentStamp(name);
  for (const std::string& dictionary : Dictionaries(staging)) {
    if (DbUtils::StampFiles(staging, dictionary, stamp) != 0) return fail(SrvErrFileWrite);
  }

  // The database is taken from every other process before it is replaced.
  if (fs::exists(Bare(target))) {
    AdminTask hold;
    const UserSlot* slot = SlotOf(user_);
    status = hold.Open(target, slot != nullptr ? slot->lockManagerName : "");
    for (const std::string& dictionary : Dictionaries(target)) {
      if (status != 0) break;
      if (int32_t held = hold.OpenExclusive(dictionary)) {
        Log("   Tablespace in use by another process: " + dictionary + "\r\n");
        status = held == storage::kRdmOpenRefused ? static_cast<uint32_t>(SrvErrTableLocked)
                                                  : DbEngine::MapStatus(held);
      }
    }
    // The old database is closed before the folders change places, so that this task has no file
    // open in a folder that moves. A close that fails stops the swap.
    if (status == 0 && hold.CloseDatabases() != 0) status = SrvErrFileWrite;
    if (status != 0) return fail(status);
    // One atomic exchange: whenever the process stops, a whole database
    // stands in the folder (the old one before, the restored one after),
    // and the other lies in the staging folder, which the next restore
    // clears.
    SwapStep(1);
    // RENAME_EXCHANGE needs both paths to exist and to lie on one file system. Hence the staging
    // folder beside the target, and the plain rename below for a database folder that does not
    // exist yet.
    if (::renameat2(AT_FDCWD, Bare(staging).c_str(), AT_FDCWD, Bare(target).c_str(), RENAME_EXCHANGE) != 0) {
      Log("   The restored folder cannot take the database folder's place: " + SystemErrorText(errno) +
          "\r\n");
      return fail(SrvErrFileWrite);
    }
  } else {
    std::error_code swapped;
    fs::rename(Bare(staging), Bare(target), swapped);
    if (swapped) return fail(SrvErrFileWrite);
  }
  // Staging and target folder share this parent, so one sync covers both changed names.
  SyncFolder(fs::path(Bare(target)).parent_path().string());
  SwapStep(2);
  databaseFolder_ = target;
  // After an exchange the staging name holds the old database, which is removed here. After the
  // plain rename the name no longer exists and nothing happens.
  fs::remove_all(Bare(staging), ignored);
  return 0;
}

void (*DbArchiver::swapStepHook)(int step) = nullptr;

void DbArchiver::SwapStep(int step) {
  if (swapStepHook != nullptr) swapStepHook(step);
}

void DbArchiver::RecoverSwap(const std::string& folder) {
  // An earlier restore that stopped between moving the database folder
  // aside and putting the restored one in its place.
  const std::string replaced = Bare(folder) + ".replaced";
  std::error_code ignored;
  // Acts only when the database folder is missing, so a folder that is in place is never
  // overwritten. If the rename fails, Restore goes on as for a database without a folder.
  if (!std::filesystem::exists(Bare(folder)) && std::filesystem::is_directory(replaced)) {
    std::filesystem::rename(replaced, Bare(folder), ignored);
  }
}

}  // namespace qel
