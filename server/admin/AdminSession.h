// AdminSession: what the administration asks of the service sessions of the
// databases: the paths of a database's custom file blobs, new start stamps
// after a restore, restructure or truncation, the session's end when its
// database is dropped, and a new session for a database just created. The
// service sessions implement it and install the hooks; until they are
// installed no database has a session, and the administration says so with
// its own status (an archive 10002 after everything else is written, a
// restore 10039 after the files are restored, a restructure or truncation
// 10039 after its work, a drop 10039 before anything), except the creation of
// a database, which then runs its script on its internal connection.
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
  // New start stamps into the files of the database in `folder` (alias
  // `alias`), as a session start writes them.
  virtual uint32_t RestoreTimestamps(const std::string& folder, const std::string& alias) = 0;
  // Logs the session's internal connection off and removes it from the
  // registry; the object is gone afterwards.
  virtual void CloseAndRemove() = 0;
};

struct AdminHooks {
  // The session of the service with that index, or null.
  AdminSession* (*find)(uint32_t serviceIndex) = nullptr;
  // Registers a session for a database just created: its service index, or
  // -1 when none can be made.
  int32_t (*registerService)(const std::string& name) = nullptr;
  // The start stamps of a database without a session yet.
  uint32_t (*restoreTimestamps)(const std::string& folder, const std::string& alias) = nullptr;
};

void SetAdminHooks(const AdminHooks& hooks);
const AdminHooks& GetAdminHooks();
AdminSession* FindAdminSession(uint32_t serviceIndex);

}  // namespace qel
