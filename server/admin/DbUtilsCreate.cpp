// DbUtils: creating a database and its system database.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "QelCliStl/sql/RdmFileImport.h"
#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/DbDescMap.h"
#include "QelCliStl/tables/RdmFld.h"
#include "QelCliStl/tables/RdmTable.h"
#include "QelCliStl/tables/SystemDb.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"
#include "dictionary/DbStruct.h"
#include "dictionary/ErrorCodes.h"
#include "include/qeldb.h"
#include "platform/EmbeddedResource.h"
#include "platform/PathName.h"
#include "server/admin/AdminSession.h"
#include "server/admin/AdminTask.h"
#include "server/admin/DbUtils.h"
#include "server/admin/FileStamps.h"
#include "server/core/LockedFile.h"
#include "server/core/LogonRecord.h"
#include "server/core/Server.h"
#include "server/core/ServerCalls.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerParamFile.h"
#include "server/core/ServerText.h"
#include "server/engine/BlobStore.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "storage/RdmApi.h"

namespace qel {

namespace {

namespace fs = std::filesystem;

// A name of 15 characters still passes; one of 16 is refused with SrvErrNameTooLong before its
// characters are looked at.
constexpr size_t kMaxDatabaseName = 15;
constexpr size_t kMaxPassword = 14;
constexpr uint32_t kInternalLevel = 3;
// The scrambling code of the server's own connections: zeros leave the data
// as it is.
constexpr const char* kInternalCodeDigits = "0000000000";
constexpr uint32_t kInitPages = 30;

// The password is joined in without quotes, so the caller must have passed it through IsWord
// first. Statement order matters: SUPERVISOR and DBA must both exist before the last line grants
// one to the other.
std::string InitScript(const std::string& password) {
  // The position in this array fixes the SPID written to the table: REGISTER_DATABASE gets 1,
  // UPDATE gets 3, the last entry gets 11. An entry inserted in the middle would renumber those
  // after it in new databases, so they would differ from databases created earlier.
  static const char* const privileges[] = {
      "REGISTER_DATABASE", "INSERT",     "UPDATE",        "SELECT",         "DELETE", "USAGE", "ALL",
      "ALTER_DATABASE",    "ALTER_USER", "ALTER_SESSION", "CONTROL_DATABSE"};
  std::string script =
      "CREATE SEQUENCE SYSDB_EVENT CACHE 20;\n"
      "CREATE SEQUENCE SYSDB_DBUSER;\n"
      "CREATE SEQUENCE SYSDB_FILEBLOBS;\n"
      "CREATE USER SUPERVISOR IDENTIFIED BY " +
      password + ";\n";
  for (size_t i = 0; i < std::size(privileges); ++i) {
    script += "INSERT INTO SYSPRIVILEGDICT (SPID, SPNAME) VALUES (" + std::to_string(i + 1) + ", '" +
              privileges[i] + "');\n";
  }
  script +=
      "COMMIT;\n"
      "CREATE ROLE DBA;\n"
      "GRANT ALL TO DBA WITH GRANT OPTION;\n"
      "GRANT REGISTER_DATABASE TO DBA WITH GRANT OPTION;\n"
      "CREATE ROLE RESOURCE;\n"
      "GRANT ALL ON sysdb TO RESOURCE WITH GRANT OPTION;\n"
      "GRANT DBA TO SUPERVISOR;\n";
  return script;
}

// Travels through the runner's untyped callback context. It lives on the stack of
// InitializeDatabase, together with the runner it points to, so neither may be used after that
// method returns.
struct ScriptProgress {
  RdmFileImport* runner;
  uint32_t connection;
};

// The cast relies on SetCallback having been given a ScriptProgress; another type passed there
// would compile and be misread here.
void LogScriptProgress(void* context) {
  auto* progress = static_cast<ScriptProgress*>(context);
  Server::Get()->LogForUser(progress->connection, std::string(progress->runner->GetResultText()) + "\n",
                            kLogMessage);
}

}  // namespace

// Works in two halves. Up to CheckNewFolders it parses, validates and expands paths, and a refusal
// simply returns because nothing has been made. From CreateFolders on, the steps are chained
// through `status`, each building on the one before: the registration initialises the SYSDB
// dictionary just saved, and the log-on opens the database just registered. A failure in this half
// goes through UndoCreation.
uint32_t DbUtils::CreateDatabase(const std::string& nameAndLanguage, const std::string& dbFolder,
                                 const std::string& archiveFolder, const std::string& computerName) {
  Server& server = *Server::Get();
  computerName_ = computerName;
  serviceIndex_ = -1;
  language_.clear();
  // "name:lang": empty parts are skipped, a third part is ignored.
  std::vector<std::string> parts;
  // For "ALFA:HU" the first turn finds the colon at 4, stores "ALFA" and moves to 5; the second
  // finds none, so std::min turns npos into the size 7, "HU" is stored and `at` becomes 8, which
  // ends the loop.
  for (size_t at = 0; at <= nameAndLanguage.size();) {
    const size_t colon = std::min(nameAndLanguage.find(':', at), nameAndLanguage.size());
    if (colon > at) parts.push_back(nameAndLanguage.substr(at, colon - at));
    at = colon + 1;
  }
  name_ = parts.empty() ? "" : parts[0];
  if (parts.size() > 1) {
    const std::string code = ToUpperCopy(parts[1]);
    // An unknown language does not stop the creation: it is logged, language_ stays empty, and
    // CreateFolders then writes no character table, just as for the neutral language.
    if (languages_.count(code) != 0) {
      language_ = code;
    } else {
      server.AppendGeneral("Unsupported language in create database command: " + code + "\n");
    }
  } else {
    server.AppendGeneral("Using neutral language in new database: " + name_ + "\n");
  }
  // Length is tested before content, so an empty name also returns SrvErrNameTooLong, while a
  // short name with a bad character returns SrvErrNoService.
  if (name_.empty() || name_.size() > kMaxDatabaseName) return SrvErrNameTooLong;
  if (!IsWord(name_, kMaxDatabaseName)) return SrvErrNoService;
  std::vector<std::string> served;
  ServerParamFile list(server.HomeFolder());
  list.ListDatabases(served);
  for (const std::string& other : served) {
    // Compared without regard to case because the name is stored in upper case below: "alfa" would
    // otherwise get past a served "ALFA" and collide with it at registration.
    if (EqualsNoCase(other, name_)) return SrvErrDuplicate;
  }
  // Must come before the paths are expanded, since ExpandPathMacros uses name_ for the default
  // folder, and the registration uses it for the parameter element.
  name_ = ToUpperCopy(name_);
  // A database without its administrator cannot be used: no creation
  // without a usable initial password. It is a secret: never logged.
  std::string password;
  // The initial password goes into the script as one word.
  if (list.GetAttribute("initadminpsw", password) != 0 || !IsWord(password, kMaxPassword)) {
    return SrvErrNoParam;
  }

  if (uint32_t status = ExpandPathMacros(dbFolder, dbFolder_, "%DBHOME%", "dbhome")) return status;
  if (uint32_t status = ExpandPathMacros(archiveFolder, archiveFolder_, "%ARCHIVEHOME%", "archivehome")) {
    return status;
  }
  // Nothing of another database is ever taken over.
  if (uint32_t status = CheckNewFolders()) return status;
  // First step that writes to disk. A new check that can refuse the request belongs above this
  // line, where returning directly leaves nothing behind.
  uint32_t status = CreateFolders();
  if (status == 0) status = RegisterParameters();
  if (status == 0) status = OpenAndInitialize(password);
  if (status != 0) UndoCreation();
  return status;
}

// Splits the path at both kinds of slash and, when it starts with the macro, rebuilds it on the
// folder stored under `parameter`. With dbhome "/srv/db", "%DBHOME%\ALFA" becomes "/srv/db/ALFA/".
// A path without the macro is taken as given but must be absolute. `out` ends in a separator,
// which callers rely on when they append file names.
uint32_t DbUtils::ExpandPathMacros(const std::string& path, std::string& out, const std::string& macro,
                                   const std::string& parameter) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < path.size();) {
    const size_t end = path.find_first_of("\\/", at);
    const std::string part = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Dropping empty parts also loses a leading slash, which is why the branch without a macro
    // goes back to `path` instead of joining the parts.
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // An empty path, or one of separators alone, becomes the macro plus the name, so name_ must
  // already be set and checked.
  if (parts.empty()) parts = {macro, name_};
  // The macro is the start of the first part; what follows it there ("..",
  // say) is a part of its own.
  if (parts[0].size() >= macro.size() && EqualsNoCase(parts[0].substr(0, macro.size()), macro)) {
    const std::string tail = parts[0].substr(macro.size());
    parts[0] = macro;
    // For "%DBHOME%X/Y" the parts become the macro, "X" and "Y", giving X/Y below the home folder.
    if (!tail.empty()) parts.insert(parts.begin() + 1, tail);
    ServerParamFile params(Server::Get()->HomeFolder());
    std::string base;
    if (params.GetAttribute(parameter, base) != 0 || base.empty()) return SrvErrNoParam;
    base = PathName::WithSeparator(PathName::FromStored(base));
    std::string expanded = base;
    for (size_t i = 1; i < parts.size(); ++i) expanded += parts[i] + "/";
    // Folds "." and ".." by text alone, without looking at the disk. Links are followed by
    // Resolved in the check below, so both steps are needed.
    out = PathName::WithSeparator(fs::path(expanded).lexically_normal().string());
    // A folder under the macro stays under the folder it names.
    if (base[0] != '/' || !Within(Resolved(out), Resolved(base))) {
      Server::Get()->LogGeneral("Create database refused: " + path + " leaves " + base + ".", kLogError);
      return SrvErrNoFolder;
    }
    return 0;
  }
  // Here `path` has at least one non-empty part, because the empty case was replaced by the macro
  // above.
  out = PathName::WithSeparator(fs::path(PathName::ToSlashes(path)).lexically_normal().string());
  // A relative folder would be taken from wherever the host happens to run.
  if (out[0] != '/') {
    Server::Get()->LogGeneral("Create database refused: " + path + " is not a full path.", kLogError);
    return SrvErrNoFolder;
  }
  return 0;
}

// Both folders are compared in resolved form, so a link that leads into a served database is
// noticed as well. The first reason found is logged and ends the search.
uint32_t DbUtils::CheckNewFolders() const {
  std::string why;
  const std::string db = Resolved(dbFolder_), archive = Resolved(archiveFolder_);
  std::error_code ignored;
  // With the error_code overload a folder that does not exist yet gives an end iterator, so the
  // loop is skipped instead of throwing. That is the normal case for a new database.
  for (const auto& entry : fs::directory_iterator(db, ignored)) {
    const std::string entryName = entry.path().filename().string();
    const std::string upper = ToUpperCopy(entryName);
    // Matches an entry called SYSDB or any dictionary file, in any case: "main.dbd" has 8
    // characters and its last 4 are compared. The length test keeps the subtraction from wrapping
    // on shorter names.
    if (upper == "SYSDB" || (upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".DBD") == 0)) {
      why = dbFolder_ + " holds a database (" + entryName + ")";
      break;
    }
  }
  for (const ServedFolders& other : Served()) {
    // The break in the inner loop leaves just the loop over the two folders; this test ends the
    // outer one.
    if (!why.empty()) break;
    if (other.dbFolder.empty()) continue;
    const std::string served = Resolved(other.dbFolder);
    for (const std::string* folder : {&db, &archive}) {
      // Tested both ways round: with a served folder /data/a, the new folder /data/a/x lies in it
      // and the new folder /data holds it. Equal folders match too.
      if (Within(*folder, served) || Within(served, *folder)) {
        why = *folder + " is, holds or lies in the folder of the database " + other.name;
        break;
      }
    }
  }
  if (why.empty()) return 0;
  Server::Get()->LogGeneral("Create database " + name_ + " refused: " + why + ".", kLogError);
  return SrvErrNoFolder;
}

// Makes the folders first, then fills the database folder with the system dictionary, the optional
// character table and the blob database. Folders are noted in madeFolders_ before they are made,
// so that UndoCreation also finds those of an attempt that stopped halfway.
uint32_t DbUtils::CreateFolders() {
  for (const std::string& folder : {dbFolder_, archiveFolder_, dbFolder_ + "SYSDB/"}) {
    // What did not exist is this creation's to take back on failure.
    std::string missing = folder;
    // Climbs towards the root until something exists. For "/srv/db/ALFA/" with only /srv present
    // it notes "/srv/db/ALFA/" and then "/srv/db/", and stops at "/srv/". The search starts at
    // size - 2 to step over the trailing slash.
    while (!missing.empty() && !fs::exists(missing)) {
      madeFolders_.push_back(missing);
      const size_t slash = missing.find_last_of('/', missing.size() - 2);
      missing = slash == std::string::npos ? "" : missing.substr(0, slash + 1);
    }
    if (LockedFile::CreatePath(folder.c_str()) != 0) return SrvErrNoFolder;
  }
  const EmbeddedResource* image = FindEmbeddedResource("sysdb.dbd");
  if (image == nullptr || image->size == 0) return SrvErrNoMemory;
  // Declared before `desc`, which is given its address, so that it is destroyed after it.
  DbStruct dict;
  DbDesc desc;
  desc.SetDbStruct(&dict);
  if (int32_t status = desc.SetDescription(image->data, static_cast<uint32_t>(image->size), "SYSDB", 0)) {
    return static_cast<uint32_t>(status);
  }
  if (desc.SaveDbd(dbFolder_.c_str()) != 0) return SrvErrFileWrite;
  if (!language_.empty()) {
    std::ofstream out(dbFolder_ + "vista.ctb", std::ios::binary | std::ios::trunc);
    out << CharTable(language_);
    // The flush pushes buffered bytes out before the stream state is tested; without it a full
    // disk could go unnoticed until the destructor.
    if (!out.flush()) return SrvErrFileWrite;
  }
  // The blob database too, with every file: each then takes the stamp that
  // the creation writes, and none appears later without it.
  if (uint32_t status = BlobStore::CreateDatabase(dbFolder_, BlobStore::kDefaultName)) return status;
  return CreateMissingFiles(dbFolder_, BlobStore::kDefaultName);
}

// Reads the file list from the dictionary on disk, opens the database exclusively on its own task
// and initialises just the files that are absent.
uint32_t DbUtils::CreateMissingFiles(const std::string& folder, const std::string& name) {
  DbStruct dict;
  DbDesc desc;
  desc.SetDbStruct(&dict);
  if (int32_t status = desc.LoadDescriptionFile((folder + name + ".dbd").c_str(), name.c_str(), -1))
    return static_cast<uint32_t>(status);
  std::vector<DbFileEntry> files;
  desc.GetFileTable(files);
  AdminTask task;
  if (uint32_t status = task.Open(folder, "")) return status;
  if (task.OpenExclusive(name) != 0) return SrvErrDbClosed;
  // The index doubles as the file number handed to RdmInitFile, so the list must keep the order of
  // the file table and must not be filtered or sorted beforehand.
  for (size_t i = 0; i < files.size(); ++i) {
    // Initialising empties a file, so those that already exist are passed over.
    if (PathName::FindExisting(folder + PathName::ToSlashes(files[i].Name()))) continue;
    if (RdmInitFile(static_cast<int16_t>(i), task.Get(), 0) != 0) return SrvErrFileWrite;
  }
  return task.CloseDatabases() != 0 ? static_cast<uint32_t>(SrvErrFileWrite) : 0u;
}

uint32_t DbUtils::RegisterParameters() {
  Server& server = *Server::Get();
  ServerParamFile list(server.HomeFolder());
  if (uint32_t status = list.AddDatabase(name_)) return status;
  // Set as soon as the entry exists, so that a failure in the attributes below removes it again.
  // If AddDatabase fails the flag stays false and the undo leaves the parameter file alone.
  registered_ = true;
  ServerParamFile element(server.HomeFolder(), "databases/" + name_);
  const std::pair<const char*, std::string> attributes[] = {
      {"regdbpath", dbFolder_}, {"reglmgrname", name_},
      {"regcompdatafname", ""}, {"archivepath", archiveFolder_},
      {"regdbpages", "32"},     {"regowlpages", "32"},
      {"dbstart", "111"},       {"dbstartcheck", "111"},
  };
  for (const auto& [attribute, value] : attributes) {
    if (uint32_t status = element.SetAttribute(attribute, value)) return status;
  }
  const uint32_t status = InitializeWithTask(dbFolder_, "SYSDB", "");
  // A write failure here is reported as SrvErrSave, which sets it apart from the SrvErrFileWrite
  // that CreateFolders returns.
  return status == SrvErrFileWrite ? static_cast<uint32_t>(SrvErrSave) : status;
}

// Goes through the server's own call table like a client: create a handler, log on with a composed
// record, open SYSDB, initialise, log off. The database must be registered by then, because the
// log-on names it by name_.
uint32_t DbUtils::OpenAndInitialize(const std::string& password) {
  Server& server = *Server::Get();
  LogonFields f;
  f.clientLevel = kInternalLevel;
  f.userName = "DBINIT";
  f.clientComputer = computerName_;
  f.secondName = computerName_;
  f.databaseName = name_;
  f.rotationCode = kInternalCodeDigits;
  f.openMode = "s";
  f.processId = server.ProcessId();
  f.taskSetting = 10;
  f.dbPages = kInitPages;
  f.overflowPages = kInitPages;
  const std::vector<uint8_t> record = LogonRecord::Compose(f);
  uint32_t connection = 0;
  if (uint32_t status = CallServer(&FunctionLoader::pfCreateDbHandler, &connection)) return status;
  // Until the log-on succeeds there is just a handler to free. After it, LogoffUser ends the
  // connection on success and failure alike.
  if (uint32_t status = CallServer(&FunctionLoader::pfInitUserEx, connection, record.data())) {
    CallServer(&FunctionLoader::pfFreeDbHandler, connection);
    return status;
  }
  uint32_t status = CallServer(&FunctionLoader::pfOpenDbExA, connection, kSystemDbNumber, kSystemDbName, 0);
  // An already open SYSDB serves as well as one opened here, so that status counts as success.
  if (status == 0 || status == SrvErrDbAlreadyOpen) status = InitializeDatabase(connection, password);
  LogoffUser(connection);
  return status;
}

// Stamps the new files, writes the TABLESPACE row of SYSDB directly through the engine, then runs
// the initial script. Errors raised as exceptions are logged and returned as codes, so the caller
// can still log off and undo the creation.
uint32_t DbUtils::InitializeDatabase(uint32_t connection, const std::string& password) {
  Server& server = *Server::Get();
  try {
    UserSlot* slot = server.Users().Find(connection);
    DbEngine* engine = EngineOf(slot);
    if (engine == nullptr) return SrvErrNoTask;
    DbDesc desc;
    if (uint32_t status = engine->GetDbDesc(kSystemDbNumber, &desc)) return status;
    const AdminHooks& hooks = GetAdminHooks();
    if (uint32_t status = RestampCreated(slot->dbFolder)) return status;
    DbDescMap map;
    map.SetHandle(connection);
    desc.SetHandle(connection);
    if (!map.Insert(desc)) throw DbDescError(SrvErrDbClosed, QEL_LOCATION);
    RdmTable table(&desc, "TABLESPACE");
    table.ClearRecord();
    table.FieldByName("NAME").SetString("SYSDB");
    // AddTablespaceRow numbers a new tablespace one above the highest DBID, so this first row is
    // the base for those that follow.
    table.FieldByName("DBID").SetShort(kSystemDbNumber);
    table.FieldByName("VERMAJOR").SetShort(2);
    table.FieldByName("VERMINOR").SetShort(0);
    table.FieldByName("VERSUB").SetShort(1);
    table.FieldByName("VERBUILD").SetShort(0);
    table.FieldByName("CREATEDATE").SetLong(static_cast<int32_t>(std::time(nullptr)));
    // Copies the record out of `desc`, where the setters above put the values, so it has to come
    // after the last of them.
    std::vector<uint8_t> row = desc.RecordBuffer("TABLESPACE");
    const int32_t type = desc.RecordTypeByName("TABLESPACE");
    if (uint32_t status =
            engine->NewRec(kSystemDbNumber, type, static_cast<uint32_t>(row.size()), row.data())) {
      throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION);
    }
    RdmFileImport runner;
    runner.UseDatabases(map);
    ScriptProgress progress{&runner, connection};
    runner.SetCallback(&progress, &LogScriptProgress);
    server.LogForUser(connection, "Initialize created database:\n", kLogMessage);
    // The script runs as a user of the new service when one can be made;
    // without service sessions it runs on this internal connection.
    if (hooks.registerService != nullptr) {
      serviceIndex_ = hooks.registerService(name_);
      // The sign is tested before the cast: -1 as a uint32_t would be 4294967295 and be looked up
      // as an ordinary index.
      if (serviceIndex_ < 0 || FindAdminSession(static_cast<uint32_t>(serviceIndex_)) == nullptr) {
        return SrvErrNoService;
      }
      // Ties this connection to the new service session before the script starts, so it must stay
      // ahead of ExecuteSql.
      slot->serviceIndex = static_cast<uint32_t>(serviceIndex_);
    }
    runner.ExecuteSql(InitScript(password).c_str());
    server.LogForUser(connection, "Initialisation closed succesfully.\n" + std::string(66, '-') + "\n",
                      kLogMessage);
    return 0;
  } catch (const QelExceptBase& e) {
    server.LogForUser(connection, std::string(e.what()) + "\r\n", kLogError);
    return static_cast<uint32_t>(e.GetCode());
  }
}

uint32_t DbUtils::RestampCreated(const std::string& folder) {
  const AdminHooks& hooks = GetAdminHooks();
  if (hooks.restoreTimestamps != nullptr) return hooks.restoreTimestamps(folder, name_);
  // No service sessions: the files are stamped all the same, so that the
  // first session's start check finds them sound.
  ServerParamFile element(Server::Get()->HomeFolder(), "databases/" + name_);
  uint32_t errorState = 0;
  return FileStamps::RestoreTimestamps(element, folder, errorState);
}

// Withdraws the registration before deleting the folders, so that the parameter file does not go
// on naming a database whose files are disappearing. Errors are ignored, since the caller returns
// the status that caused the undo.
void DbUtils::UndoCreation() {
  Server& server = *Server::Get();
  if (registered_) {
    ServerParamFile list(server.HomeFolder());
    list.RemoveDatabase(name_);
    registered_ = false;
  }
  std::error_code ignored;
  // Innermost first; only what this call made.
  for (const std::string& folder : madeFolders_) fs::remove_all(folder.substr(0, folder.size() - 1), ignored);
  madeFolders_.clear();
  server.LogGeneral(
      "Creation of database " + name_ + " failed; its registration and new folders are removed.\r\n",
      kLogError);
}

}  // namespace qel
