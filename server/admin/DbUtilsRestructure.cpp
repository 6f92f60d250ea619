// DbUtils: restructuring tablespaces, with the dictionary-revision tool.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include "QelUtils/TextUtils.h"
#include "QelUtils/Unaligned.h"
#include "dictionary/DbDescError.h"
#include "dictionary/DbStruct.h"
#include "dictionary/ErrorCodes.h"
#include "platform/EmbeddedResource.h"
#include "platform/PathName.h"
#include "platform/ProcessSpawn.h"
#include "server/admin/DbArchiver.h"
#include "server/admin/DbUtils.h"
#include "server/core/LockedFile.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerParamFile.h"
#include "server/engine/Connection.h"

namespace qel {

namespace {

namespace fs = std::filesystem;

// Lies inside the database folder so that InstallRevisedFiles can move results into place by
// renaming, which does not work across file systems.
constexpr const char* kWorkFolder = "new/";
constexpr const char* kToolName = "dbrev";

void LogError(uint32_t user, const std::string& text) { Server::Get()->LogForUser(user, text, kLogError); }

// An error while making the parent folder is ignored because the open then fails too, and the
// final stream test reports it. An existing file is overwritten, and an empty image gives an empty
// file and true.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// An unreadable file gives nullopt, while an empty one gives an empty vector; the caller treats
// the first as an error and the second as a dictionary that differs.
std::optional<std::vector<uint8_t>> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The tool's exit code as a server status and its text.
uint32_t ExitStatus(int code, std::string& text) {
  // Code 3 gives "FATAL COMPILE ERROR" and SrvErrRestructSyntax; a code not listed, such as 9,
  // falls through to SrvErrUnknown. Zero is handled by RunDbRev and must not be passed in.
  // Warnings (5) count as a failure, so such a revision is not installed.
  static const struct {
    int code;
    const char* text;
    uint32_t status;
  } table[] = {
      {1, "BAD COMMAND LINE", SrvErrRestructSyntax},    {2, "CAN NOT OPENING FILE", SrvErrFileRead},
      {3, "FATAL COMPILE ERROR", SrvErrRestructSyntax}, {4, "FATAL EXEC ERROR", SrvErrRestructData},
      {5, "WARNINGS IN EXEC", SrvErrRestructData},      {6, "DUPLICATED KEY VALUE", SrvErrRestructData},
  };
  for (const auto& row : table) {
    if (row.code == code) {
      text = row.text;
      return row.status;
    }
  }
  text = SrvErrorText(SrvErrUnknown);
  return SrvErrUnknown;
}

// The files of a dictionary image with a folder part get their folders below
// `folder`: 0 or 10058.
uint32_t MakeFileFolders(const std::string& folder, const std::vector<uint8_t>& image) {
  DbStruct dict;
  // The image is loaded just for its file list, so any name will do here.
  if (dict.SetDescription(image.data(), static_cast<uint32_t>(image.size()), "X", 0) != 0)
    return SrvErrDbStructure;
  for (const DbFileEntry& file : dict.Files()) {
    const std::string name = PathName::ToSlashes(file.Name());
    // The image comes from the client: its files stay inside the folder.
    if (!PathName::ResolveInside(folder, name)) return SrvErrDbStructure;
    // For "IDX/MAIN.K01" the slash is at 3 and "IDX/" is created below `folder`. A name without a
    // slash lies directly in `folder`, which needs nothing made.
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) continue;
    if (LockedFile::CreatePath((folder + name.substr(0, slash + 1)).c_str()) != 0) return SrvErrNoFolder;
  }
  return 0;
}

// Every path that making the tablespace of `image` below `folder` may
// create: the dictionary, the folders of its files, its files; folders
// before what they hold.
std::vector<std::string> TablespacePaths(const std::string& folder, const std::string& name,
                                         const std::vector<uint8_t>& image) {
  std::vector<std::string> paths = {folder + name + ".dbd"};
  DbStruct dict;
  // An image that cannot be loaded still yields the dictionary path, the one file that could be
  // written for it.
  if (dict.SetDescription(image.data(), static_cast<uint32_t>(image.size()), "X", 0) != 0) return paths;
  for (const DbFileEntry& file : dict.Files()) {
    const std::string relative = PathName::ToSlashes(file.Name());
    // "A/B/F.DAT" adds "A", then "A/B", and the file itself after the loop. This order lets the
    // caller walk the list backwards and remove files before their folders.
    for (size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1)) {
      paths.push_back(folder + relative.substr(0, slash));
    }
    paths.push_back(folder + relative);
  }
  return paths;
}

}  // namespace

// Loads the image as a dictionary and tests where its files would lie; for SYSDB it also compares
// it with the embedded system dictionary. It writes nothing, so it can run over the whole list
// first. It needs userFolder_ to be set.
uint32_t DbUtils::CheckImage(const RestructureItem& item) const {
  DbStruct dict;
  if (dict.SetDescription(item.image.data(), static_cast<uint32_t>(item.image.size()), item.name, 0) != 0)
    return SrvErrDbStructure;
  // The image comes from the client: its files stay inside the folder.
  for (const DbFileEntry& file : dict.Files()) {
    if (!PathName::ResolveInside(userFolder_, PathName::ToSlashes(file.Name()))) return SrvErrDbStructure;
  }
  // An exact comparison is enough because Restructure has already put the names in upper case.
  if (item.name != "SYSDB") return 0;
  // The server's own tables must stay as it reads them.
  const EmbeddedResource* system = FindEmbeddedResource("sysdb.dbd");
  DbStruct own;
  if (system == nullptr ||
      own.SetDescription(system->data, static_cast<uint32_t>(system->size), "SYSDB", 0) != 0)
    return SrvErrNoMemory;
  // Walks the server's own tables, not those of the image, so an image may add tables and fields
  // but may not lack any.
  for (size_t r = 0; r < own.RecordNames().size(); ++r) {
    // Record types are numbered from 10000 in the order of RecordNames, so the third table is
    // 10002.
    const int32_t type = static_cast<int32_t>(10000 + r);
    const std::string table = own.RecordName(type);
    if (dict.RecordTypeByName(table) < 0) return SrvErrDbStructure;
    std::vector<DbFieldEntry> fields;
    StrVector names;
    own.FieldEntries(type, fields, true);
    own.FieldNames(type, names, true);
    // The two lists run in parallel, entry f of one describing entry f of the other; both must be
    // fetched with the same arguments.
    for (size_t f = 0; f < fields.size() && f < names.size(); ++f) {
      // Fields are matched by name, so their order may change, but type and length must be the
      // same.
      const int32_t number = dict.FieldNumberByName(table, names[f]);
      const DbFieldEntry* theirs = number < 0 ? nullptr : dict.FindFieldEntry(number);
      if (theirs == nullptr || theirs->type != fields[f].type || theirs->length != fields[f].length)
        return SrvErrDbStructure;
    }
  }
  return 0;
}

// With count 1, name "A" and a 3-byte image the list is 13 bytes long: the name starts at 4, its
// NUL is at 5, the size is at 6 and the image at 10, after which `at` is 13. On failure `items`
// may hold the entries read so far, so the caller must not use them.
uint32_t DbUtils::ParseRestructureList(const uint8_t* buffer, uint32_t length,
                                       std::vector<RestructureItem>& items) {
  items.clear();
  // Outside input: every field must lie within the buffer.
  if (buffer == nullptr || length < 4) return SrvErrBadRecSize;
  const uint32_t count = LoadUnaligned<uint32_t>(buffer);
  uint32_t at = 4;
  // `count` is not used to reserve memory: an exaggerated value just runs into the end of the
  // buffer and is refused there.
  for (uint32_t i = 0; i < count; ++i) {
    // Testing at < length first keeps the unsigned subtraction from wrapping. The search is
    // bounded, so a name without its NUL is refused instead of being read past the end.
    const void* end = at < length ? std::memchr(buffer + at, '\0', length - at) : nullptr;
    if (end == nullptr) return SrvErrBadRecSize;
    RestructureItem item;
    item.name = reinterpret_cast<const char*>(buffer + at);
    at = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - buffer) + 1;
    // The NUL was found inside the buffer, so `at` is at most `length` and the difference cannot
    // wrap.
    if (length - at < 4) return SrvErrBadRecSize;
    const uint32_t size = LoadUnaligned<uint32_t>(buffer + at);
    at += 4;
    // Compared with the bytes left rather than by adding: with a size of 4294967295, at + size
    // would wrap to a small number and pass.
    if (size > length - at) return SrvErrBadRecSize;
    item.image.assign(buffer + at, buffer + at + size);
    at += size;
    items.push_back(std::move(item));
  }
  return 0;
}

// Turns both request forms into one list, then looks up the user's database and fills userFolder_,
// lockManager_ and stamp_. The later steps read these members instead of taking parameters, so
// they must be set before RestructureDatabase is called.
uint32_t DbUtils::Restructure(uint32_t user, const std::string& name, const uint8_t* buffer,
                              uint32_t length) {
  std::vector<RestructureItem> items;
  if (!name.empty()) {
    items.push_back({name, std::vector<uint8_t>(buffer, buffer + length)});
  } else if (uint32_t status = ParseRestructureList(buffer, length, items)) {
    return status;
  }
  for (RestructureItem& item : items) {
    // The names become dictionary files and folders of the database folder.
    if (!IsTablespaceName(item.name)) return SrvErrNoService;
    // One spelling is used from here on for the dictionary file, the work and backup copies and
    // the TABLESPACE row.
    item.name = ToUpperCopy(item.name);
  }
  const UserSlot* slot = Server::Get()->Users().Find(user);
  if (EngineOf(slot) == nullptr) return SrvErrNoTask;
  ServerParamFile params(Server::Get()->HomeFolder(), std::string("databases/") + slot->alias);
  std::string folder;
  if (params.GetAttribute("regdbpath", folder) != 0) return SrvErrNoService;
  userFolder_ = PathName::WithSeparator(PathName::FromStored(folder));
  lockManager_ = slot->lockManagerName;
  stamp_ = CurrentStamp(slot->alias);
  try {
    return RestructureDatabase(user, items);
  } catch (const QelExceptBase& e) {
    LogError(user, std::string(e.what()) + "\r\n");
    return static_cast<uint32_t>(e.GetCode());
  }
}

// Sorts the images into new, changed and unchanged. New tablespaces are created at once. Changed
// ones go through with the other users suspended: each is revised in the work folder, then the old
// files are backed up, and last the results are installed. A failed step skips those after it, but
// the users are resumed all the same.
uint32_t DbUtils::RestructureDatabase(uint32_t user, std::vector<RestructureItem>& items) {
  // Every image is checked before anything is written: a refused list
  // leaves everything as it was.
  for (const RestructureItem& item : items) {
    if (uint32_t status = CheckImage(item)) {
      LogError(user, "Restructure refused: the image for " + item.name +
                         " is no dictionary the database can take.\r\n");
      return status;
    }
  }
  std::vector<const RestructureItem*> created, revised;
  for (const RestructureItem& item : items) {
    std::optional<std::string> dbd = PathName::FindExisting(userFolder_ + item.name + ".dbd");
    if (!dbd) {
      created.push_back(&item);
      continue;
    }
    std::optional<std::vector<uint8_t>> stored = ReadWhole(*dbd);
    if (!stored) throw DbDescError(SrvErrFileRead, QEL_LOCATION, StrVector(*dbd));
    // An image equal byte for byte to the stored dictionary needs no work, so a list that changes
    // nothing suspends nobody.
    if (*stored != item.image) revised.push_back(&item);
  }
  for (const RestructureItem* item : created) {
    if (uint32_t status = CreateTablespaceFromImage(user, *item)) return status;
  }
  if (revised.empty()) return 0;

  DbArchiver archiver;
  try {
    archiver.SuspendUsers(user);
  } catch (const QelExceptBase& e) {
    LogError(user, std::string(e.what()) + "\r\n");
    return static_cast<uint32_t>(e.GetCode());
  }
  uint32_t status = 0;
  const std::string work = userFolder_ + kWorkFolder;
  std::error_code ignored;
  // Leftovers of an earlier run must go: InstallRevisedFiles moves whatever it finds there under a
  // tablespace's name into the database.
  fs::remove_all(work, ignored);
  if (LockedFile::CreatePath(work.c_str()) != 0) status = SrvErrNoFolder;
  std::vector<std::string> names;
  // Every revision is finished before a file is replaced, so a failure at the third tablespace
  // does not leave the first two installed.
  for (const RestructureItem* item : revised) {
    if (status == 0) status = Revise(user, *item);
    names.push_back(item->name);
  }
  // Must come directly before the installation, which deletes the old files and falls back on this
  // copy.
  if (status == 0) status = BackupFiles(names);
  if (status == 0) status = InstallRevisedFiles(names);
  try {
    archiver.ResumeUsers();
  } catch (const QelExceptBase& e) {
    LogError(user, std::string(e.what()) + "\r\n");
    // A failure to resume is reported only when nothing failed earlier; otherwise the first status
    // is kept, as it tells more about the cause.
    if (status == 0) status = static_cast<uint32_t>(e.GetCode());
  }
  return status;
}

// Adds the row, writes the dictionary, makes the folders, initialises the files and stamps them,
// in that order, since each step needs the one before. On failure the files and the row are taken
// back.
uint32_t DbUtils::CreateTablespaceFromImage(uint32_t user, const RestructureItem& item) {
  // What this call makes, it takes back when a later step fails.
  std::vector<std::string> made;
  for (const std::string& path : TablespacePaths(userFolder_, item.name, item.image)) {
    // Has to be recorded before the first write: a path that already existed is not on the list
    // and survives the clean-up.
    if (!PathName::FindExisting(path)) made.push_back(path);
  }
  int32_t dbId = 0;
  bool reused = false;
  if (uint32_t status = AddTablespaceRow(user, item.name, dbId, &reused)) return status;
  uint32_t status = WriteWhole(userFolder_ + item.name + ".dbd", item.image) ? 0u : uint32_t{SrvErrFileWrite};
  if (status == 0) status = MakeFileFolders(userFolder_, item.image);
  if (status == 0) status = InitializeWithTask(userFolder_, item.name, lockManager_);
  if (status == 0) status = StampFiles(userFolder_, item.name, stamp_);
  if (status == 0) return 0;
  std::error_code ignored;
  // Runs backwards so that folders are empty when their turn comes. fs::remove does not delete a
  // folder that still holds something, so foreign files in it stay.
  for (auto path = made.rbegin(); path != made.rend(); ++path) fs::remove(*path, ignored);
  // A reused row was there before this call, so it is left in place.
  if (!reused) RemoveTablespaceRow(user, item.name);
  return status;
}

// Builds an empty database from the new image in the work folder, lets the tool fill it from the
// old one, and stamps the result. The files must be initialised before the tool runs, because
// initialising them afterwards would discard what it wrote.
uint32_t DbUtils::Revise(uint32_t user, const RestructureItem& item) {
  const std::string work = userFolder_ + kWorkFolder;
  if (!WriteWhole(work + item.name + ".dbd", item.image)) return SrvErrFileWrite;
  if (uint32_t status = MakeFileFolders(work, item.image)) return status;
  if (uint32_t status = InitializeWithTask(work, item.name, lockManager_)) return status;
  if (uint32_t status = RunDbRev(user, item.name)) return status;
  return StampFiles(work, item.name, stamp_);
}

uint32_t DbUtils::RunDbRev(uint32_t user, const std::string& name) {
  const UserSlot* slot = Server::Get()->Users().Find(user);
  const std::string database = slot != nullptr ? slot->alias : "";
  // Our own tool, beside the library or in the home folder; never one found
  // on the search path.
  std::string tool =
      ProcessSpawn::ModuleFolder(reinterpret_cast<const void*>(&DbUtils::ParseRestructureList)) + kToolName;
  if (!fs::exists(tool)) tool = Server::Get()->HomeFolder() + kToolName;
  // The tool gets the old database and the new one as paths without ".dbd", in that order, and
  // runs in the database folder.
  const ProcessOutcome outcome = ProcessSpawn::Run(
      tool, {"-r", "-p4096", userFolder_ + name, userFolder_ + kWorkFolder + name}, userFolder_);
  char line[512];
  // Only a process that ran to its end has an exit code worth reading; for the other outcomes
  // `error` describes the step that failed.
  if (outcome.failed == ProcessOutcome::Step::kDone) {
    if (outcome.exitCode == 0) return 0;
    std::string text;
    const uint32_t status = ExitStatus(outcome.exitCode, text);
    std::snprintf(line, sizeof line, "dbrev failed return code: %d (%s) on revise %s.%s\r\n",
                  outcome.exitCode, text.c_str(), database.c_str(), name.c_str());
    LogError(user, line);
    return status;
  }
  // The step that failed, by the name the log has always given it.
  const char* call = "GetExitCodeProcess";
  // Stands for a failed wait and for a failed query of the exit code; a tool that could not be
  // started gets SrvErrServerError instead.
  uint32_t status = SrvErrTimeout;
  if (outcome.failed == ProcessOutcome::Step::kStart) {
    call = "CreateProcess";
    status = SrvErrServerError;
  } else if (outcome.failed == ProcessOutcome::Step::kWait) {
    call = "WaitForSingleObject";
  }
  std::snprintf(line, sizeof line, "system error %s returned: %d on revise %s.%s\r\n", call, outcome.error,
                database.c_str(), name.c_str());
  LogError(user, line);
  return status;
}

uint32_t DbUtils::BackupFiles(const std::vector<std::string>& names) {
  const time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 is written as "03". The zero
  // padding makes the folder names sort by time.
  std::snprintf(stamp, sizeof stamp, "%i%02i%02i%02i%02i%02i", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Kept in a member because InstallRevisedFiles restores from this folder; it must not change
  // between the two calls.
  backupFolder_ = userFolder_ + stamp + "/";
  // A second restructure in the same second keeps its own backup.
  for (int n = 1; fs::exists(backupFolder_); ++n)
    backupFolder_ = userFolder_ + stamp + "_" + std::to_string(n) + "/";
  if (LockedFile::CreatePath(backupFolder_.c_str()) != 0) return SrvErrNoFolder;
  for (const std::string& name : names) {
    std::error_code failed;
    fs::copy_file(userFolder_ + name + ".dbd", backupFolder_ + name + ".dbd", failed);
    // A tablespace need not have a folder of its own name, so its absence is no failure.
    if (!failed && fs::exists(userFolder_ + name)) {
      fs::copy(userFolder_ + name, backupFolder_ + name, fs::copy_options::recursive, failed);
    }
    if (failed) return SrvErrFileWrite;
  }
  return 0;
}

// For each tablespace the old dictionary and folder are deleted and the revised ones renamed into
// their place. It relies on a complete backup in backupFolder_, since from the first deletion on
// that is the remaining copy of the old files.
uint32_t DbUtils::InstallRevisedFiles(const std::vector<std::string>& names) {
  const std::string work = userFolder_ + kWorkFolder;
  std::error_code failed;
  size_t done = 0;
  // The increment runs before `failed` is tested again, so the tablespace that failed is counted
  // too: with three names and a failure at index 1, `done` ends at 2, indexes 0 and 1 are
  // restored, and index 2 was never touched.
  for (; done < names.size() && !failed; ++done) {
    const std::string& name = names[done];
    fs::remove(userFolder_ + name + ".dbd", failed);
    // The old folder has to be gone first, as a folder cannot be renamed onto one that is not
    // empty.
    if (!failed) fs::remove_all(userFolder_ + name, failed);
    if (!failed) fs::rename(work + name + ".dbd", userFolder_ + name + ".dbd", failed);
    if (!failed && fs::exists(work + name)) fs::rename(work + name, userFolder_ + name, failed);
  }
  if (!failed) return 0;
  // Half replaced: every tablespace touched gets its old files back from the
  // backup.
  std::error_code ignored;
  for (size_t i = 0; i < done; ++i) {
    const std::string& name = names[i];
    // Clears whatever the interrupted installation left, new or old, because copy_file refuses to
    // overwrite an existing target by default.
    fs::remove(userFolder_ + name + ".dbd", ignored);
    fs::remove_all(userFolder_ + name, ignored);
    fs::copy_file(backupFolder_ + name + ".dbd", userFolder_ + name + ".dbd", ignored);
    if (fs::exists(backupFolder_ + name)) {
      fs::copy(backupFolder_ + name, userFolder_ + name, fs::copy_options::recursive, ignored);
    }
  }
  // Returned even when the old files were put back, so the caller knows that the new structure is
  // not in place.
  return SrvErrFileWrite;
}

}  // namespace qel
