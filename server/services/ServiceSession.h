// ServiceSession: the server's standing connection to one served database
// folder. It owns what the server keeps in the database's SYSDB: an
// internal connection logged on as SYS_SRV01, the grants, the trigger
// libraries and triggers, the sequence cache, the record locks of all users
// of the database and the file blobs, each but the connection in a part of
// its own (DclModule, ExtPackageManager and TriggerTable, SequenceCache,
// RecordLockRegistry, FileBlobHandler); the start check of Init is
// StartMarkers'. Every record operation, log-on and log-off of a user of the
// database passes through it (RecordSession).
//
// A session is built in place in the ServiceRegistry and never copied: its
// trigger libraries are initialised once. Init starts it, Close ends it (logs
// the internal connection off); destruction alone leaves the internal
// connection logged on.
//
// It also serves the administration (AdminSession): the paths of its file
// blobs, new start stamps and its own end when its database is dropped.
//
// Everything runs under the API mutex, in the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/RdmTable.h"
#include "server/admin/AdminSession.h"
#include "server/engine/ExtPackageManager.h"
#include "server/engine/RecordLockRegistry.h"
#include "server/engine/RecordSession.h"
#include "server/services/DataLink.h"
#include "server/services/DclModule.h"
#include "server/services/FileBlobHandler.h"
#include "server/services/SequenceCache.h"
#include "server/services/TriggerTable.h"

namespace qel {

class ServiceSession final : public RecordSession, public AdminSession {
 public:
  ServiceSession();
  ~ServiceSession() override;
  ServiceSession(const ServiceSession&) = delete;
  ServiceSession& operator=(const ServiceSession&) = delete;

  // The user name and code digits of the internal connection.
  static constexpr const char* kInternalUser = "SYS_SRV01";
  static constexpr const char* kInternalCode = "7350918264";

  // Starts the session for the database of `folder`: 0, or the status of
  // the failed step (logged to the general server log).
  uint32_t Init(uint32_t serviceIndex, const std::string& database, const std::string& folder,
                uint32_t processId, const std::string& computer, uintptr_t host);
  void Close();

  // 0 when the name is one of the session's (any case), else 10002.
  uint32_t HasName(const std::string& database) const;
  void AddName(const std::string& database);
  const std::vector<std::string>& Names() const { return names_; }
  uint32_t GetServiceIndex() const { return serviceIndex_; }
  const std::string& GetDbFolder() const { return folder_; }
  uint32_t InternalUser() const { return internalUser_; }
  uint32_t ErrorState() const { return errorState_; }
  // The failure of Init, 0 when the session started.
  uint32_t StartStatus() const { return startStatus_; }

  // ---- RecordSession ----
  bool CheckRights(uint32_t user, int32_t operationCode, const void* object, int32_t database,
                   int32_t table) override;
  void FireTriggers(int32_t database, int32_t table, std::vector<TriggerEntry>& out) override;
  uint32_t CallTrigger(int32_t libraryId, int32_t functionId, TriggerInput& input, void** output,
                       uint32_t* length) override;
  uint32_t AddLinkElem(uint32_t mode, uint32_t user, int32_t database, int32_t table, uint32_t length,
                       const void* record) override;
  void ApplySysDbChange(uint32_t user, int32_t table, const void* record, uint32_t mode) override;
  uint32_t BeginLinkTransaction(uint32_t user, const char* name) override;
  uint32_t EndLinkTransaction(uint32_t user, bool commit) override;
  uint32_t LockRecord(uint32_t user, int32_t database, int32_t table, uint32_t record) override;
  uint32_t UnlockRecord(int32_t database, int32_t table, uint32_t record) override;
  uint32_t WhoMadeLock(int32_t database, int32_t table, uint32_t record, char* holder) override;

  // ---- log-on services ----
  // Checks a user against DBUSER: 0 and the user id; 10014 unknown, 10067
  // disabled, 10068 wrong password, or a failure's code (logged).
  uint32_t CheckLogon(uint32_t user, const std::string& password, const std::string& userName,
                      int32_t& userId);
  // The error state; 0 lets the user in and introduces it to the trigger
  // libraries.
  uint32_t AttachUser(uint32_t user);
  void ReleaseUserLocks(uint32_t user);
  // Writes an EVENTS row: 0, or the failure's code (logged).
  uint32_t WriteAudit(uint32_t user, const std::string& userText, int32_t eventCode);
  // The lock list: 28-byte entries, malloc'ed (null for none): 0 or 10016.
  uint32_t GetRecordLocks(uint32_t& size, void*& entries) const;

  // ---- start stamps ----
  // Writes dbstart = now and that stamp into every existing data file of
  // the folder's dictionaries: 0; 10059 when dbstart cannot be written;
  // 10006 when a stamp could not be (the error state is then 10065).
  uint32_t RestoreTimestamps(const std::string& folder, const std::string& database) override;
  // SrvRestoreTimestamps: rights, audit 101, the database's users suspended
  // around RestoreTimestamps. Its status, or a failure's code (logged).
  uint32_t RestoreDatabaseStamps(uint32_t user, const std::string& userText, bool rightsChecked);
  uint32_t RestoreDatabaseStamps(uint32_t user, const char* userName) override {
    return RestoreDatabaseStamps(user, userName != nullptr ? userName : "", true);
  }

  // ---- administration ----
  void CloseAndRemove() override;

  // ---- data links ----
  // Hands the DATABASELINK rows to the data-link library under the internal
  // connection's handle (a failure is logged, see InitDataLink's file).
  void InitDataLink();
  void CloseDataLink();
  int32_t DataLinkNumber() const { return link_.LinkNumber(); }

  // ---- sequences ----
  // The next value; throws DbDescError (10002 no such sequence, 10061 run
  // out).
  int32_t NextSequenceValue(const std::string& name);
  void FlushSequences();
  const std::map<std::string, SequenceRecord>& Sequences() const { return sequences_.Entries(); }

  // ---- file blobs ----
  uint32_t ReadFileBlob(void** output, uint32_t length, uint32_t position, uint32_t kind,
                        uint8_t variant) const {
    return blobs_.Read(output, length, position, kind, variant);
  }
  uint32_t WriteFileBlob(uint32_t length, uint8_t* data, uint32_t* position, uint32_t kind,
                         uint8_t variant) const {
    return blobs_.Write(length, data, position, kind, variant);
  }
  void ListFileBlobFiles(std::vector<std::string>& out) override { blobs_.ListFiles(out); }
  uint32_t GetFileBlobSize(const std::string& alias, std::string& size) const {
    return blobs_.GetFileSize(alias, size);
  }

 private:
  uint32_t LogInitError(uint32_t status, const std::string& database);
  void Log(const std::string& text) const;

  ExtPackageManager plugins_;
  std::vector<std::string> names_;
  uint32_t serviceIndex_;
  TriggerTable triggers_;
  uintptr_t host_ = 0;
  RecordLockRegistry locks_;
  DbDesc systemDb_;
  std::unique_ptr<RdmTable> userTable_;
  uint32_t internalUser_;
  SequenceCache sequences_;
  DataLink link_;
  int32_t fileBlobType_ = -1;
  FileBlobHandler blobs_;
  uint32_t errorState_ = 0;
  uint32_t startStatus_ = 0;  // the failure of Init, 0 when it started
  DclModule grants_;
  std::string folder_;
};

}  // namespace qel
