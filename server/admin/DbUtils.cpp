// DbUtils: construction, the language character tables, tablespaces,
// truncation and drop.
#include "server/admin/DbUtils.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/RdmFld.h"
#include "QelCliStl/tables/RdmTable.h"
#include "QelCliStl/tables/SystemDb.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"
#include "dictionary/DbStruct.h"
#include "dictionary/ErrorCodes.h"
#include "platform/CodePage.h"
#include "platform/PathName.h"
#include "server/admin/AdminTask.h"
#include "server/admin/DbArchiver.h"
#include "server/admin/FileStamps.h"
#include "server/core/LockedFile.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerParamFile.h"
#include "server/core/ServerText.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "storage/RdmStatus.h"

namespace qel {

namespace {

// Carries out administrative work on served databases: initialising and stamping files, adding
// tablespaces, emptying record types and dropping a database with its folders. Database files are
// initialised and emptied through a separate AdminTask that opens the database exclusively, while
// tablespace rows are written through the user's own engine connection. Truncation therefore has
// DbArchiver suspend the users first and resume them afterwards, whether or not it worked. Most
// operations return a status with zero for success, and tablespace creation and truncation log the
// library's exceptions and turn them into such codes.
constexpr int32_t kFirstRecordType = 10000;
constexpr size_t kMaxTablespaceName = 32;
// Fill a list without moving in it.
constexpr int32_t kMoveNone = 5;

// Each line: the accented letter, the same again, 0, its base letter.
std::string LanguageTable(std::initializer_list<const char*> lines) {
  std::string text = "ignorecase\r\n";
  for (const char* line : lines) text += line + std::string("\r\n");
  // The literals are UTF-8; in code page 1250 each of these letters is a single byte.
  return Utf8ToCp1250(text);
}

void LogReport(uint32_t user, const QelExceptBase& e) {
  Server::Get()->LogForUser(user, std::string(e.what()) + "\r\n", kLogError);
}

// The dictionary file of `name` in folder as the folder spells it, without
// extension; empty when there is none.
std::string DictionaryStem(const std::string& folder, const std::string& name) {
  std::optional<std::string> found = PathName::FindExisting(folder + name + ".dbd");
  if (!found) return "";
  // For /db/Stock.dbd this leaves Stock.dbd, and cutting the four characters of the extension
  // gives Stock. The spelling is that of the folder, not of the name passed in.
  std::string stem = found->substr(found->rfind('/') + 1);
  return stem.substr(0, stem.size() - 4);
}

// Only a refused open is reported as a lock; every other failure counts as a closed database.
uint32_t MapOpen(int32_t status) {
  return status == storage::kRdmOpenRefused ? static_cast<uint32_t>(SrvErrTableLocked)
                                            : static_cast<uint32_t>(SrvErrDbClosed);
}

}  // namespace

DbUtils::DbUtils() {
  charTables_["RO"] = LanguageTable({"Ă,Ă,0,A", "Â,Â,0,A", "Î,Î,0,I", "Ş,Ş,0,S", "Ţ,Ţ,0,T", "ă,ă,0,a",
                                     "â,â,0,a", "î,î,0,i", "ş,ş,0,s", "ţ,ţ,0,t"});
  charTables_["HU"] = LanguageTable({"Á,Á,0,A", "á,á,0,A", "É,É,0,E", "é,é,0,E", "Í,Í,0,I", "í,í,0,I",
                                     "Ó,Ó,0,O", "ó,ó,0,O", "Ö,Ö,0,O", "ö,ö,0,O", "Ő,Ő,0,O", "ő,ő,0,O",
                                     "Ú,Ú,0,U", "ú,ú,0,U", "Ü,Ü,0,U", "ü,ü,0,U", "Ű,Ű,0,U", "ű,ű,0,U"});
  languages_ = {"RO", "HU"};
}

// The language is matched without regard to case. An unknown one gets a reference to a static
// empty string, so the result stays valid after the call.
const std::string& DbUtils::CharTable(const std::string& language) const {
  static const std::string none;
  auto it = charTables_.find(ToUpperCopy(language));
  return it != charTables_.end() ? it->second : none;
}

// Accepts 1 to maxLength letters, digits or underscores. Slashes, dots and drive colons are
// thereby excluded, which lets CreateTablespace build paths from a name.
bool DbUtils::IsWord(const std::string& text, size_t maxLength) {
  return !text.empty() && text.size() <= maxLength && std::all_of(text.begin(), text.end(), [](char c) {
    return c == '_' || IsCharClass(std::ctype_base::alnum, c, nullptr);
  });
}

bool DbUtils::IsTablespaceName(const std::string& name) { return IsWord(name, kMaxTablespaceName); }

// Opens the database exclusively in a task of its own and initialises it. A failed close counts as
// a failed write, so success is reported only after the files are closed.
uint32_t DbUtils::InitializeWithTask(const std::string& folder, const std::string& name,
                                     const std::string& lockManager) {
  AdminTask task;
  if (uint32_t status = task.Open(folder, lockManager)) return status;
  if (int32_t status = task.OpenExclusive(name)) return MapOpen(status);
  if (RdmInitialize(task.Get(), 0) != 0) return SrvErrFileWrite;
  return task.CloseDatabases() != 0 ? static_cast<uint32_t>(SrvErrFileWrite) : 0u;
}

// A missing attribute gives an empty stamp, which StampFiles takes as nothing to do.
std::string DbUtils::CurrentStamp(const std::string& alias) {
  ServerParamFile element(Server::Get()->HomeFolder(), "databases/" + alias);
  std::string stamp;
  if (element.GetAttribute("dbstart", stamp) != 0) stamp.clear();
  return stamp;
}

// Writes the stamp into the files of kind d that the dictionary lists. It stops at the first
// failure; files stamped before that keep the new stamp.
uint32_t DbUtils::StampFiles(const std::string& folder, const std::string& name, const std::string& stamp) {
  if (stamp.empty()) return 0;
  DbStruct dict;
  DbDesc desc;
  desc.SetDbStruct(&dict);
  const std::string dbd = folder + name + ".dbd";
  if (int32_t status = desc.LoadDescriptionFile(dbd.c_str(), name.c_str(), -1))
    return static_cast<uint32_t>(status);
  std::vector<DbFileEntry> files;
  desc.GetFileTable(files);
  for (const DbFileEntry& file : files) {
    if (file.kind != 'd') continue;
    // A file that is not there (one an archive did not hold) has nothing
    // to carry.
    std::optional<std::string> path = PathName::FindExisting(folder + PathName::ToSlashes(file.Name()));
    if (path && !FileStamps::WriteFileStamp(*path, stamp.c_str())) return SrvErrFileWrite;
  }
  return 0;
}

// ---- Tablespaces

uint32_t DbUtils::AddTablespaceRow(uint32_t user, const std::string& name, int32_t& dbId, bool* reused) {
  const DbEngine* engine = EngineOf(Server::Get()->Users().Find(user));
  if (engine == nullptr) return SrvErrNoTask;
  DbDesc desc;
  if (uint32_t status = engine->GetDbDesc(kSystemDbNumber, &desc)) return status;
  desc.SetHandle(user);
  RdmTable table(&desc, "TABLESPACE");
  // DBID is no navigation key of its own here (its field number is the
  // natural-order value): the highest is computed.
  int32_t highest = -1;
  // A full copy is kept, because the record buffer changes with each row fetched.
  std::vector<uint8_t> highestRow;
  table.FindList("", kMoveNone);
  // The whole table is read, since one pass both looks for the name and finds the highest number.
  while (table.FetchNext()) {
    const int32_t id = table.FieldByName("DBID").AsShort();
    if (EqualsNoCase(table.FieldByName("NAME").AsString(), name)) {
      // Without the reused pointer an existing name is an error; with it the caller accepts the
      // row and its number.
      if (reused == nullptr) return SrvErrDuplicate;
      // A row whose tablespace was never completed: it is taken as it is.
      table.FreeList();
      // The flag is only ever set to true here, so the caller has to start it at false.
      dbId = id;
      *reused = true;
      return 0;
    }
    if (id > highest) {
      highest = id;
      highestRow = desc.RecordBuffer("TABLESPACE");
    }
  }
  table.FreeList();
  // With no row at all there is nothing to copy the other fields from.
  if (highest < 0) return SrvErrNotFound;
  // The new row keeps the highest row's other fields.
  desc.SetRecordBuffer(highestRow.data(), "TABLESPACE");
  // Gaps are not filled: rows 0, 3 and 7 give 8.
  dbId = highest + 1;
  table.FieldByName("NAME").SetString(name.c_str());
  table.FieldByName("DBID").SetShort(static_cast<int16_t>(dbId));
  table.FieldByName("VERMAJOR").SetShort(1);
  table.FieldByName("CREATEDATE").SetLong(static_cast<int32_t>(std::time(nullptr)));
  table.NewRec();
  return 0;
}

// Removes the row if it can: an absent row is no error, and a library exception is logged rather
// than passed on, so the caller learns nothing of a failure.
void DbUtils::RemoveTablespaceRow(uint32_t user, const std::string& name) {
  const DbEngine* engine = EngineOf(Server::Get()->Users().Find(user));
  if (engine == nullptr) return;
  DbDesc desc;
  if (engine->GetDbDesc(kSystemDbNumber, &desc) != 0) return;
  desc.SetHandle(user);
  try {
    RdmTable table(&desc, "TABLESPACE");
    // The record is emptied first, so the key search starts from the name alone and not from
    // leftover field values.
    table.ClearRecord();
    table.FieldByName("NAME").SetString(name.c_str());
    if (table.FindRecByKey("NAME")) table.DelRec(false);
  } catch (const QelExceptBase& e) {
    LogReport(user, e);
  }
}

// Creates the tablespace in steps that build on each other: the row yields the database number,
// the number goes into the dictionary, and the dictionary describes the files to initialise.
uint32_t DbUtils::CreateTablespace(uint32_t user, const std::string& given) {
  // The name becomes a folder and a dictionary file of the database folder.
  if (!IsTablespaceName(given)) return SrvErrNoService;
  const std::string name = ToUpperCopy(given);
  UserSlot* slot = Server::Get()->Users().Find(user);
  if (EngineOf(slot) == nullptr) return SrvErrNoTask;
  const std::string folder = slot->dbFolder;
  try {
    // The dictionary file decides whether the name is taken; this is checked before a row is
    // written.
    if (!DictionaryStem(folder, name).empty()) return SrvErrDuplicate;
    int32_t dbId = 0;
    if (uint32_t status = AddTablespaceRow(user, name, dbId)) return status;
    if (LockedFile::CreatePath((folder + name + "/").c_str()) != 0) return SrvErrNoFolder;
    // An empty dictionary: the version, then zero page size and counts.
    uint8_t image[22] = {'V', '3', '.', '0', '0', 0x1A};
    DbStruct dict;
    DbDesc desc;
    desc.SetDbStruct(&dict);
    if (int32_t status = desc.SetDescription(image, sizeof image, name, dbId))
      return static_cast<uint32_t>(status);
    // The dictionary must be on disk before the next step, where a separate task opens the
    // database by name.
    if (int32_t status = desc.SaveDbd(folder.c_str())) return static_cast<uint32_t>(status);
    return InitializeWithTask(folder, name, slot->lockManagerName);
  } catch (const QelExceptBase& e) {
    LogReport(user, e);
    return static_cast<uint32_t>(e.GetCode());
  }
}

// ---- Truncation

namespace {

// Empties record type rt of database `stem` in folder. The type's files are
// initialised only when no other type keeps records or keys in them;
// otherwise its records are deleted one by one with their keys.
uint32_t TruncateType(const std::string& folder, const std::string& stem, const std::string& lockManager,
                      const DbStruct& dict, int32_t rt) {
  AdminTask task;
  if (uint32_t status = task.Open(folder, lockManager)) return status;
  if (int32_t status = task.OpenExclusive(stem)) return MapOpen(status);
  // Record type -1 stands for the whole database: everything is initialised and no dictionary
  // lookup is needed.
  if (rt == -1) {
    if (RdmInitialize(task.Get(), 0) != 0) return SrvErrFileWrite;
    return task.CloseDatabases() != 0 ? static_cast<uint32_t>(SrvErrFileWrite) : 0u;
  }
  const std::vector<DbRecordEntry>& records = dict.Records();
  // Record types count from 10000, so 10002 is index 2 in the dictionary's record list.
  const int32_t index = rt - kFirstRecordType;
  if (index < 0 || index >= static_cast<int32_t>(records.size()))
    throw DbDescError(DescErrNoTable, QEL_LOCATION);
  std::vector<DbFieldEntry> fields;
  dict.GetFieldTable(fields);
  // Collects the file of the type's records and the files of its keys, the ones that would be
  // emptied.
  std::vector<int16_t> files = {records[static_cast<size_t>(index)].fileIndex};
  for (const DbFieldEntry& field : fields) {
    if (field.recordIndex == index && field.IsKey()) files.push_back(field.keyFile);
  }
  const auto listed = [&](int16_t file) {
    return std::find(files.begin(), files.end(), file) != files.end();
  };
  // If this type has its records in file 3 and a key in file 4, and another type also keeps a key
  // in file 4, initialising would wipe that other key. Records and keys of the other types are
  // both checked.
  bool shared = false;
  for (size_t i = 0; i < records.size(); ++i) {
    if (static_cast<int32_t>(i) != index && listed(records[i].fileIndex)) shared = true;
  }
  for (const DbFieldEntry& field : fields) {
    if (field.recordIndex != index && field.IsKey() && listed(field.keyFile)) shared = true;
  }
  if (shared) {
    // The call takes the full record type number, not the index.
    if (RdmDeleteAllOfType(rt, task.Get(), 0) != 0) return SrvErrFileWrite;
  } else {
    for (int16_t file : files) {
      if (RdmInitFile(file, task.Get(), 0) != 0) return SrvErrFileWrite;
    }
  }
  return task.CloseDatabases() != 0 ? static_cast<uint32_t>(SrvErrFileWrite) : 0u;
}

}  // namespace

// Empties one record type, or all with -1, while no user has the database open: suspend, truncate,
// resume. A failed truncation still resumes the users.
uint32_t DbUtils::TruncateFile(uint32_t user, int32_t database, int32_t recordType) {
  UserSlot* slot = Server::Get()->Users().Find(user);
  DbEngine* connected = EngineOf(slot);
  if (connected == nullptr) return SrvErrNoTask;
  DbEngine& engine = *connected;
  if (engine.IsSlotFree(database) != 0) return SrvErrDbClosed;
  // Dictionary, name and lock manager are copied now, because SuspendUsers closes this very slot.
  const DbStruct dict = engine.Slot(database).dict;
  const std::string folder = slot->dbFolder;
  const std::string stem = DictionaryStem(folder, engine.Slot(database).name);
  const std::string lockManager = slot->lockManagerName;
  // The archiver holds the saved state of the suspended users, so the same object has to resume
  // them.
  DbArchiver archiver;
  try {
    // No resume is needed here after a refusal: SuspendUsers either has closed nothing yet or
    // reopens the databases itself before it throws.
    archiver.SuspendUsers(user);
  } catch (const QelExceptBase& e) {
    LogReport(user, e);
    return static_cast<uint32_t>(e.GetCode());
  }
  uint32_t status = 0;
  try {
    // The status is kept rather than returned, so that the resume below is reached.
    status = TruncateType(folder, stem, lockManager, dict, recordType);
  } catch (const QelExceptBase& e) {
    LogReport(user, e);
    status = static_cast<uint32_t>(e.GetCode());
  }
  try {
    archiver.ResumeUsers();
  } catch (const QelExceptBase& e) {
    LogReport(user, e);
    // A failed resume takes precedence over the result of the truncation, which is then not
    // reported.
    return static_cast<uint32_t>(e.GetCode());
  }
  return status;
}

// ---- Folders

std::string DbUtils::Resolved(const std::string& path) {
  // An error is not reported separately: the path then comes out empty, and RefusedFolder turns an
  // empty path down.
  std::error_code ignored;
  // Links and parent steps are resolved as far as the path exists, so that two spellings of one
  // folder compare equal in Within.
  std::filesystem::path p = std::filesystem::weakly_canonical(PathName::FromStored(path), ignored);
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Both paths must come without a trailing slash, as Resolved gives them. /data/shop lies within
// /data, but /database does not, since the character after the prefix is b and not a slash. The
// root already ends in its slash and is handled apart.
bool DbUtils::Within(const std::string& inner, const std::string& outer) {
  return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                            (outer == "/" || inner[outer.size()] == '/'));
}

std::vector<ServedFolders> DbUtils::Served() {
  const std::string home = Server::Get()->HomeFolder();
  std::vector<std::string> names;
  ServerParamFile(home).ListDatabases(names);
  std::vector<ServedFolders> served;
  for (const std::string& name : names) {
    ServerParamFile element(home, "databases/" + name);
    ServedFolders folders{name, "", ""};
    // A folder that cannot be read from the parameters is left empty, and RefusedFolder passes
    // over empty ones.
    if (element.GetAttribute("regdbpath", folders.dbFolder) != 0) folders.dbFolder.clear();
    if (element.GetAttribute("archivepath", folders.archiveFolder) != 0) folders.archiveFolder.clear();
    served.push_back(folders);
  }
  return served;
}

// ---- Drop

namespace {

// Why a folder must not be removed by a drop, or empty when it may.
std::string RefusedFolder(const std::string& folder, const std::string& name) {
  const std::string path = DbUtils::Resolved(folder);
  if (folder.empty() || path.empty() || path == "/") return "an empty path or a root";
  Server& server = *Server::Get();
  ServerParamFile params(server.HomeFolder());
  // The home folder is guarded in any case, the other two only if the parameters name them.
  std::vector<std::string> guarded = {server.HomeFolder()};
  for (const char* parameter : {"dbhome", "archivehome"}) {
    std::string value;
    if (params.GetAttribute(parameter, value) == 0) guarded.push_back(value);
  }
  for (const std::string& g : guarded) {
    // The test asks whether the guarded folder lies in the one to be removed. With a home of
    // /srv/qel, removing /srv or /srv/qel is refused, while /srv/qel/db/shop passes.
    if (DbUtils::Within(DbUtils::Resolved(g), path)) return "the home, dbhome or archivehome folder";
  }
  for (const ServedFolders& other : DbUtils::Served()) {
    // The database's own entry is skipped, otherwise its own folders would block the drop.
    if (EqualsNoCase(other.name, name)) continue;
    for (const std::string* value : {&other.dbFolder, &other.archiveFolder}) {
      // The direction is the same as above: a folder that holds another database's files may not
      // go, even if it belongs to this one.
      if (!value->empty() && DbUtils::Within(DbUtils::Resolved(*value), path)) {
        return "a folder of the database " + other.name;
      }
    }
  }
  return "";
}

}  // namespace

// Drops a database in three stages: check both folders, take the entry out of the parameters,
// remove the folders. Both paths must be present, or nothing is done.
uint32_t DbUtils::DropDatabase(const std::string& name) {
  Server& server = *Server::Get();
  ServerParamFile element(server.HomeFolder(), "databases/" + name);
  std::string dbFolder, archiveFolder;
  if (element.GetAttribute("regdbpath", dbFolder) != 0 ||
      element.GetAttribute("archivepath", archiveFolder) != 0) {
    return SrvErrNoParam;
  }
  // The paths come from the parameter file: a drop never removes more than
  // the database's own folders.
  for (const std::string& folder : {archiveFolder, dbFolder}) {
    // Both folders are checked before anything is removed, so a refusal leaves the database
    // complete.
    const std::string why = RefusedFolder(folder, name);
    if (!why.empty()) {
      server.LogGeneral(
          "Drop of " + name + " refused: " + PathName::FromStored(folder) + " is " + why + ".\r\n",
          kLogError);
      return SrvErrNoFolder;
    }
  }
  ServerParamFile params(server.HomeFolder());
  // The entry goes first: if that fails, the folders are still untouched.
  if (params.RemoveDatabase(name) != 0) return SrvErrFileWrite;
  uint32_t status = 0;
  for (const std::string& folder : {archiveFolder, dbFolder}) {
    // A failure does not stop the loop, so the second folder is tried as well. By then the entry
    // is gone, and the error status tells only that files may remain.
    if (LockedFile::RemoveTree(PathName::FromStored(folder).c_str()) != 0) status = SrvErrFileWrite;
  }
  return status;
}

}  // namespace qel
