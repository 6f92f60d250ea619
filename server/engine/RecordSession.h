// RecordSession: what the record exports ask of the service session of a
// user's database: rights, triggers, data-link hand-off, the link's side of a
// transaction and the server's own record-lock registry. The service sessions
// implement it and install a finder at start-up; until one is installed no
// user has a session, so writes run natively with no rights question, no
// trigger and no data link, and the calls that need a session say so with
// their own status.
//
// Everything here is called under the API mutex, in the caller's thread.
#pragma once

#include <cstdint>
#include <vector>

namespace qel {

// When a trigger runs, by operation. Stored in the system database: never
// renumber.
enum TriggerMode : uint8_t {
  kTriggerBeforeInsert = 0,
  kTriggerInsteadOfInsert = 1,
  kTriggerAfterInsert = 2,
  kTriggerBeforeModify = 3,
  kTriggerInsteadOfModify = 4,
  kTriggerAfterModify = 5,
  kTriggerBeforeDelete = 6,
  kTriggerInsteadOfDelete = 7,
  kTriggerAfterDelete = 8,
  kTriggerLogon = 9,
  kTriggerLogoff = 10,
};

#pragma pack(push, 1)
// One trigger registered for a table.
struct TriggerEntry {
  int32_t tableId;
  uint8_t mode;  // TriggerMode
  int32_t libraryId;
  int32_t functionId;
  uint8_t enabled;
};

// The block every trigger function receives; a fixed interface with the
// plug-in libraries, packed, little-endian. The 32-bit interface kept the
// record address in 4 bytes at offset 16; here it is 8 bytes wide and the
// fields after it move by 4 (29 bytes in all).
//
//   offset  size  field
//   0       u32   user handle
//   4       u32   database slot (-1 for log-on and log-off triggers)
//   8       u32   record type (-1 for log-on and log-off triggers)
//   12      u32   record length (0 for log-on and log-off)
//   16      u64   address of the caller's record buffer (0 for log-on and log-off)
//   24      u32   result of the operation so far (0 before it)
//   28      u8    TriggerMode of the trigger being called
struct TriggerInput {
  uint32_t user;
  uint32_t database;
  uint32_t table;
  uint32_t length;
  uint64_t record;
  uint32_t result;
  uint8_t mode;
};
#pragma pack(pop)
static_assert(sizeof(TriggerInput) == 29);

class RecordSession {
 public:
  virtual ~RecordSession() = default;

  // Whether the user may run operationCode on object (a record buffer
  // address, or null) of a database and table.
  virtual bool CheckRights(uint32_t user, int32_t operationCode, const void* object, int32_t database,
                           int32_t table) = 0;
  // Appends the triggers registered for the database and table.
  virtual void FireTriggers(int32_t database, int32_t table, std::vector<TriggerEntry>& out) = 0;
  // Calls a trigger function with the block, its length and the output
  // pointer: 10002 when the library or function is not loaded, else the
  // function's status.
  virtual uint32_t CallTrigger(int32_t libraryId, int32_t functionId, TriggerInput& input, void** output,
                               uint32_t* length) = 0;
  // Hands one written record to the database's data link inside the user's
  // transaction (mode 1 insert, 2 delete, 3 modify): 0 when accepted.
  virtual uint32_t AddLinkElem(uint32_t mode, uint32_t user, int32_t database, int32_t table, uint32_t length,
                               const void* record) = 0;
  // Keeps the session's caches in step with a write into the system database.
  virtual void ApplySysDbChange(uint32_t user, int32_t table, const void* record, uint32_t mode) = 0;
  // The user's transaction on the data link.
  virtual uint32_t BeginLinkTransaction(uint32_t user, const char* name) = 0;
  virtual uint32_t EndLinkTransaction(uint32_t user, bool commit) = 0;
  // The server's record-lock registry: 10005 when another holder has the
  // record; 10002 when it is not locked (unlock, holder).
  virtual uint32_t LockRecord(uint32_t user, int32_t database, int32_t table, uint32_t record) = 0;
  virtual uint32_t UnlockRecord(int32_t database, int32_t table, uint32_t record) = 0;
  // Copies the holder's user name (at most 16 bytes) into holder.
  virtual uint32_t WhoMadeLock(int32_t database, int32_t table, uint32_t record, char* holder) = 0;
};

// The session of a user's database, or null when the user has none.
using RecordSessionFinder = RecordSession* (*)(uint32_t user);

// Installs the finder (null: no user has a session).
void SetRecordSessionFinder(RecordSessionFinder finder);
RecordSession* FindRecordSession(uint32_t user);

// Whether `user` may run `operationCode` on `object` (a name, or null) of a
// database and table (-1 for none): at once for an internal client of the
// running server; else the grants of the user's session decide, and a user
// without a session is refused.
bool CheckUserRights(uint32_t user, int32_t operationCode, const void* object, int32_t database,
                     int32_t table);

}  // namespace qel
