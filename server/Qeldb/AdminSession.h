// AdminSession: what the administration asks of the service session of a
// database: the paths of its custom file blobs and new start stamps after a
// restore. The service sessions implement it and install a finder; until one
// is installed no database has a session, and the administration says so
// with its own status (an archive 10002 after everything else is written, a
// restore 10039 after the files are restored).
//
// Called under the API mutex, in the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

class AdminSession {
 public:
  virtual ~AdminSession() = default;
  // Appends the full paths of every custom file blob of the database.
  virtual void ListFileBlobFiles(std::vector<std::string>& paths) = 0;
  // Writes new start stamps into the data files of every dictionary and the
  // audit row of the restamping; the caller checked the right already.
  virtual uint32_t RestoreDatabaseStamps(uint32_t user, const char* userName) = 0;
};

// The session of the service with that index, or null.
using AdminSessionFinder = AdminSession* (*)(uint32_t serviceIndex);

void SetAdminSessionFinder(AdminSessionFinder finder);
AdminSession* FindAdminSession(uint32_t serviceIndex);

}  // namespace qel
