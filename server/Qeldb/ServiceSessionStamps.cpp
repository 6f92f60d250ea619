// The start stamps of a served database: the u32 at byte 12 of every data
// file, equal to the parameter dbstart. Restamping writes a new dbstart and
// that value into every data file of every dictionary of the folder.
#include <ctime>
#include <string>
#include <vector>

#include "QelCliStl/DbDesc.h"
#include "QelUtils/QelExceptBase.h"
#include "dictionary/DbDescError.h"
#include "dictionary/ErrorCodes.h"
#include "platform/PathName.h"
#include "server/Qeldb/DbArchiver.h"
#include "server/Qeldb/ExportFrame.h"
#include "server/Qeldb/LockedFile.h"
#include "server/Qeldb/Server.h"
#include "server/Qeldb/ServerLog.h"
#include "server/Qeldb/ServerParamFile.h"
#include "server/Qeldb/ServiceSession.h"

namespace qel {

namespace {

constexpr uint32_t kStampOffset = 12;
constexpr int32_t kRestampOperation = 101;

// Every data file named by a dictionary of the folder, as a path.
std::vector<std::string> DataFilesOf(const std::string& folder) {
  std::vector<std::string> names, paths;
  LockedFile::ListFiles((folder + "*.dbd").c_str(), names);
  for (const std::string& name : names) {
    DbDesc desc;
    if (desc.LoadDescriptionFile((folder + name + ".dbd").c_str(), name.c_str(), -1) != 0) {
      throw DbDescError(SrvErrFileRead, QEL_LOCATION, StrVector(name));
    }
    std::vector<DbFileEntry> files;
    desc.GetFileTable(files);
    for (const DbFileEntry& f : files) {
      if (f.kind == 'd') paths.push_back(PathName::FromStored(folder + f.Name()));
    }
  }
  return paths;
}

}  // namespace

bool ServiceSession::FileStampMatches(const std::string& path, uint32_t stamp) {
  LockedFile file;
  if (file.Open(path.c_str(), 'r') != 0) return false;
  uint32_t value = 0, read = 0;
  // A file too short to hold a stamp matches nothing.
  if (file.ReadAt(&value, sizeof value, kStampOffset, &read) != 0 || read != sizeof value) return false;
  return value == stamp;
}

bool ServiceSession::WriteFileStamp(const std::string& path, uint32_t stamp) {
  if (!PathName::FindExisting(path)) return false;
  LockedFile file;
  if (file.Open(path.c_str(), 'w') != 0) return false;
  return file.WriteAt(&stamp, sizeof stamp, kStampOffset) == 0;
}

uint32_t ServiceSession::RestoreTimestamps(const std::string& folder, const std::string& database) {
  Server& server = Required(Server::Get());
  ServerParamFile element(server.HomeFolder(), "databases/" + database);
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  if (element.SetAttribute("dbstart", std::to_string(now)) != 0) return SrvErrNoParam;
  errorState_ = 0;
  bool failed = false;
  for (const std::string& path : DataFilesOf(folder)) {
    // A file the engine has not made yet takes the stamp when it is made.
    if (!PathName::FindExisting(path)) continue;
    if (!WriteFileStamp(path, now)) {
      errorState_ = SrvErrDbDamaged;
      failed = true;
    }
  }
  // A stamp that could not be written is the caller's failure too.
  return failed ? static_cast<uint32_t>(SrvErrFileWrite) : 0;
}

uint32_t ServiceSession::RestoreDatabaseStamps(uint32_t user, const std::string& userText,
                                               bool rightsChecked) {
  try {
    if (!rightsChecked && !CheckRights(user, kRestampOperation, nullptr, -1, -1)) return SrvErrNoRight;
    if (uint32_t status = WriteAudit(internalUser_, userText, kAuditRestamp)) return status;
    DbArchiver archiver;
    archiver.SuspendUsers(internalUser_);
    uint32_t status = 0;
    try {
      status = RestoreTimestamps(folder_, names_.empty() ? std::string() : names_.front());
    } catch (...) {
      archiver.ResumeUsers();
      throw;
    }
    archiver.ResumeUsers();
    return status;
  } catch (const QelExceptBase& e) {
    if (Server* server = Server::Get())
      server->LogForUser(user, FormatExceptionReport(e) + "\r\n", kLogError);
    return static_cast<uint32_t>(e.GetCode());
  }
}

}  // namespace qel
