// DbArchiver: construction and the log.
#include "server/admin/DbArchiver.h"

#include "server/admin/ChunkPacker.h"

namespace qel {

// eventDict_ is declared before description_, so it still exists when description_ is destroyed.
DbArchiver::DbArchiver() : buffer_(kChunkSize) { description_.SetDbStruct(&eventDict_); }

DbArchiver::~DbArchiver() {
  CloseOutput();
  volume_.Close();
  log_.Close();
}

void DbArchiver::CloseOutput() {
  output_.Close();
  outputMember_.clear();
  // The flag belongs to the member just closed; left set, it would outlive that member's name.
  skipping_ = false;
}

uint32_t DbArchiver::OpenLogFile(const std::string& path) { return log_.Open(path.c_str(), 'w'); }

void DbArchiver::Log(const std::string& text) {
  // Failures of the log itself are not reported.
  if (log_.IsOpen()) log_.Append64(text.data(), static_cast<uint32_t>(text.size()));
}

// Status 0 gets a line too, so copied and failed members both show in the log. Only the first two
// texts name the file; for the others the name has to come from elsewhere in the log.
void DbArchiver::LogCopyError(const std::string& name, uint32_t status) {
  switch (status) {
    case 0:
      Log("      File: " + name + "\r\n");
      break;
    case SrvErrNotFound:
      Log("      File not found: " + name + "\r\n");
      break;
    case SrvErrFileWrite:
      Log("      Cannot write destination.\r\n");
      break;
    case SrvErrFileRead:
      Log("      Cannot read source.\r\n");
      break;
    case SrvErrLock:
      Log("      Cannot lock file.\r\n");
      break;
    default:
      Log("      Unknown error.\r\n");
      break;
  }
}

void DbArchiver::SetFolders(const std::string& archiveFolder, const std::string& databaseFolder) {
  archiveFolder_ = archiveFolder;
  databaseFolder_ = databaseFolder;
}

}  // namespace qel
