// DbUtils: the administration work on whole databases and tablespaces:
// creating a database (its system database from the embedded dictionary,
// its character table, its parameters and its initial rows), dropping it,
// adding a tablespace, emptying the files of a table, and restructuring
// tablespaces with the dictionary-revision tool.
//
// One object per export call, on the caller's stack, under the API mutex.
// Statuses are server codes; the operations catch the exceptions of the
// program's family that their steps raise and return their codes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qel {

// The folders of one database of the parameter file (empty when missing).
struct ServedFolders {
  std::string name, dbFolder, archiveFolder;
};

// One tablespace of a restructure request and its new dictionary image.
struct RestructureItem {
  std::string name;
  std::vector<uint8_t> image;
};

class DbUtils {
 public:
  DbUtils();

  // ---- Create and drop
  // Creates database `nameAndLanguage` ("NAME" or "NAME:LANG", LANG one of
  // HU, RO) in `dbFolder` with its archives in `archiveFolder` (either may
  // begin with %DBHOME% or %ARCHIVEHOME%; an empty folder is the home macro
  // and the name). 0; 10049/10039 for a bad name; 10005 a served name;
  // 10059 a missing dbhome, archivehome or initadminpsw (or one that is not
  // a single short word); 10058 a folder that cannot be made, that is
  // relative or leaves its macro's folder, that holds a database already, or
  // that is, holds or lies in a served database's folder (links resolved);
  // 10006/10009 its files; the log-on's and the script's statuses. A
  // failure after the registration removes the registration and the folders
  // this call made.
  uint32_t CreateDatabase(const std::string& nameAndLanguage, const std::string& dbFolder,
                          const std::string& archiveFolder, const std::string& computerName);
  // Removes the database's registration, its archive folder and its folder:
  // 0; 10059 without regdbpath or archivepath; 10006 when the element cannot
  // be removed or a folder is still there afterwards; 10058 when a folder is
  // one that must never be removed (a root, the home, dbhome or archivehome
  // itself, or one holding another served database's folders).
  uint32_t DropDatabase(const std::string& name);

  // ---- Tablespaces and files
  // Adds the empty tablespace `name` to the user's database: 0; 10039 a name
  // that is not 1-32 letters, digits or '_'; 10005 one that exists (in any
  // case, as a row or as a dictionary); 10058; 10006; the table classes'.
  uint32_t CreateTablespace(uint32_t user, const std::string& name);
  // Empties the records of `recordType` (or, for -1, every file) of database
  // `database` of the user, its other users suspended meanwhile. A type that
  // shares a data or key file with another type loses only its own records
  // and keys; the files of a type alone in them are initialised. 0; 2002 for
  // an unknown type; 10023; 10004; 10006.
  uint32_t TruncateFile(uint32_t user, int32_t database, int32_t recordType);

  // ---- Restructure (DbUtilsRestructure.cpp)
  // `buffer` of `length` bytes holds one image for `name`, or, for an empty
  // name, a restructure list: u32 count, then per entry the NUL-terminated
  // tablespace name, a u32 image length and the image. 0; 10036 a list that
  // does not fit its length; 10039 a bad tablespace name; the statuses of
  // creation, revision, backup and installation (10006, a failed
  // installation having put the old files back).
  uint32_t Restructure(uint32_t user, const std::string& name, const uint8_t* buffer, uint32_t length);
  // Parses a restructure list: 0 or 10036.
  static uint32_t ParseRestructureList(const uint8_t* buffer, uint32_t length,
                                       std::vector<RestructureItem>& items);

  // ---- Shared steps
  // The character table of a language ("HU", "RO"), empty for another.
  const std::string& CharTable(const std::string& language) const;
  // Opens `name` of `folder` exclusively on a task of its own and initialises
  // every file of it: 0; 10007; 10004 the open; 10006 the initialisation.
  static uint32_t InitializeWithTask(const std::string& folder, const std::string& name,
                                     const std::string& lockManager);
  // Whether `text` is one word of 1 to `maxLength` ASCII letters, digits and
  // '_', whatever the process locale: fit for a file name, and a token that
  // can end no statement and quote nothing in a script.
  static bool IsWord(const std::string& text, size_t maxLength);
  // Whether a tablespace name is fit for a file name: 1-32 letters, digits,
  // '_'.
  static bool IsTablespaceName(const std::string& name);
  // A stored or given folder with its links resolved, normalised, without a
  // final '/' (the parts that do not exist yet as written).
  static std::string Resolved(const std::string& path);
  // Whether resolved folder `inner` is `outer` or lies below it.
  static bool Within(const std::string& inner, const std::string& outer);
  // Every database of the parameter file with its folders.
  static std::vector<ServedFolders> Served();
  // The start stamp ("dbstart") of served database `alias`, empty without one.
  static std::string CurrentStamp(const std::string& alias);
  // Writes `stamp` into every data file of dictionary `name` of `folder`:
  // files made after the database was stamped must match it as the others
  // do. Nothing for an empty stamp, nor for a file that does not exist.
  // 0; 10006 a file not stamped; the dictionary loader's status.
  static uint32_t StampFiles(const std::string& folder, const std::string& name, const std::string& stamp);

 private:
  uint32_t ExpandPathMacros(const std::string& path, std::string& out, const std::string& macro,
                            const std::string& parameter);
  // 10058 when the new folders hold a database or meet a served one's.
  uint32_t CheckNewFolders() const;
  uint32_t CreateFolders();
  uint32_t RegisterParameters();
  uint32_t OpenAndInitialize(const std::string& password);
  uint32_t InitializeDatabase(uint32_t connection, const std::string& password);
  uint32_t CreateMissingFiles(const std::string& folder, const std::string& name);
  uint32_t RestampCreated(const std::string& folder);
  void UndoCreation();
  // Adds the TABLESPACE row of `name` one above the highest DBID: 0; 10005
  // when it exists, unless `reused` is given: the existing row is then taken
  // and *reused set.
  uint32_t AddTablespaceRow(uint32_t user, const std::string& name, int32_t& dbId, bool* reused = nullptr);
  void RemoveTablespaceRow(uint32_t user, const std::string& name);
  // 10070 unless the image is a dictionary whose files all lie inside the
  // database folder and, for SYSDB, that holds every table and field of the
  // system dictionary.
  uint32_t CheckImage(const RestructureItem& item) const;
  uint32_t RestructureDatabase(uint32_t user, std::vector<RestructureItem>& items);
  uint32_t CreateTablespaceFromImage(uint32_t user, const RestructureItem& item);
  uint32_t Revise(uint32_t user, const RestructureItem& item);
  uint32_t RunDbRev(uint32_t user, const std::string& name);
  uint32_t BackupFiles(const std::vector<std::string>& names);
  uint32_t InstallRevisedFiles(const std::vector<std::string>& names);

  std::string dbFolder_;
  std::string archiveFolder_;
  std::string name_;
  int32_t serviceIndex_ = -1;
  std::string computerName_;
  std::map<std::string, std::string> charTables_;
  std::set<std::string> languages_;
  std::string language_;
  // What this creation made, for its undo.
  std::vector<std::string> madeFolders_;
  bool registered_ = false;
  // The user's database folder and lock manager for a restructure.
  std::string userFolder_;
  std::string lockManager_;
  std::string stamp_;
  std::string backupFolder_;
};

}  // namespace qel
