// New start stamps for a served database: a new dbstart and that value in
// every data file of every dictionary of the folder.
#include <string>

#include "QelUtils/QelExceptBase.h"
#include "dictionary/ErrorCodes.h"
#include "server/admin/DbArchiver.h"
#include "server/admin/FileStamps.h"
#include "server/core/NullArgument.h"
#include "server/core/OperationCodes.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerParamFile.h"
#include "server/services/ServiceSession.h"

namespace qel {

// errorState_ goes in by reference: a file that could not be stamped leaves its error there, and
// AttachUser then refuses new users until the state is cleared.
uint32_t ServiceSession::RestoreTimestamps(const std::string& folder, const std::string& database) {
  ServerParamFile element(Required(Server::Get()).HomeFolder(), "databases/" + database);
  return FileStamps::RestoreTimestamps(element, folder, errorState_);
}

// The rights test is skipped when the caller says it was already made. The audit row comes before
// the work, so when it cannot be written the stamps stay untouched and its status is returned.
uint32_t ServiceSession::RestoreDatabaseStamps(uint32_t user, const std::string& userText,
                                               bool rightsChecked) {
  try {
    if (!rightsChecked && !CheckRights(user, kRestampOperation, nullptr, -1, -1)) return SrvErrNoRight;
    if (uint32_t status = WriteAudit(internalUser_, userText, kRestampOperation)) return status;
    DbArchiver archiver;
    // Users are suspended because the stamps are rewritten in the data files they work on. Folder
    // and name are those given to Init.
    return archiver.WhileSuspended(internalUser_, [&] {
      return RestoreTimestamps(folder_, names_.empty() ? std::string() : names_.front());
    });
  } catch (const QelExceptBase& e) {
    if (Server* server = Server::Get())
      server->LogForUser(user, FormatExceptionReport(e) + "\r\n", kLogError);
    return static_cast<uint32_t>(e.GetCode());
  }
}

}  // namespace qel
