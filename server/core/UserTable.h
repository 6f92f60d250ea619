// UserTable: the 32 connection slots of the server; a user handle is a slot
// number. A slot goes
//
//   Free --Reserve--> Reserved --Fill--> Filled --(session opened)--> InUse
//     ^                  |                  |                           |
//     +------------------+------FreeSlot----+---------------------------+
//
// Free: every field empty. Reserved: only the user name "CREATING"; such a
// slot takes no part in the log-on conflict check. Filled: the log-on values
// are in and have passed the conflict check. InUse: the slot has its
// connection.
// The table is used under the server's API mutex; LogFolder() alone may be
// called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QelUtils/DigitKeyScrambler.h"
#include "server/core/SlotLease.h"
#include "server/core/UserConnection.h"

namespace qel {

enum class SlotState : uint8_t { kFree, kReserved, kFilled, kInUse };

struct UserSlot {
  // What the log-on's session built (null before it and after its
  // release); shared with the leases of running jobs (SlotLease).
  std::shared_ptr<UserConnection> connection;
  std::unique_ptr<DigitKeyScrambler> scrambler;
  char connectionId[16] = {};
  char userName[16] = {};
  char clientComputer[16] = {};
  char lockManagerName[32] = {};
  char alias[32] = {};
  char rotationCode[16] = {};
  char dbFolder[260] = {};  // ends in '/'
  char companyDataFile[260] = {};
  char openMode[2] = {};
  uint8_t flagA = 0;
  uint8_t openBlobDb = 0;
  uint8_t flagC = 0;
  uint8_t internal = 0;  // the client is this very process on this computer
  uint32_t dbPages = 0;
  uint32_t overflowPages = 0;
  uint32_t taskSetting = 0;
  uint32_t serviceIndex = 0;
  uint8_t loggedOn = 0;
  uint32_t userId = 0;
  SlotState state = SlotState::kFree;
};

// The values a log-on puts into a slot. A missing text (nullopt) is a null
// text of the caller.
struct LogonValues {
  std::optional<std::string> userName;
  std::optional<std::string> clientComputer;
  std::optional<std::string> lockManagerName;
  std::optional<std::string> alias;
  std::optional<std::string> rotationCode;
  std::optional<std::string> dbFolder;
  std::optional<std::string> companyDataFile;
  std::optional<std::string> openMode;
  uint8_t openBlobDb = 0;
  uint8_t flagA = 0;
  uint8_t flagC = 0;
  uint32_t dbPages = 0;
  uint32_t overflowPages = 0;
  uint8_t internal = 0;
  uint32_t taskSetting = 0;
  uint32_t serviceIndex = 0;
};

class UserTable {
 public:
  static constexpr uint32_t kSlotCount = 32;
  static constexpr const char* kReservedName = "CREATING";

  UserTable();
  ~UserTable();

  // Allocates the slots when missing: 0, 10008 for a count above 32, 10016.
  uint32_t Alloc(uint32_t count);
  // Frees every slot (those of internal clients stay when `keepInternal`);
  // without `keepInternal` the table itself goes too.
  template <class CloseSession>
  void Free(bool keepInternal, CloseSession&& closeSession) {
    if (!slots_) return;
    for (uint32_t i = 0; i < kSlotCount; ++i) FreeSlot(i, keepInternal, closeSession);
    if (!keepInternal) Release();
  }
  // Empties one slot; `closeSession(slot)` first releases what the log-on
  // built. Nothing happens for an internal slot when `keepInternal`.
  template <class CloseSession>
  void FreeSlot(uint32_t user, bool keepInternal, CloseSession&& closeSession) {
    UserSlot* slot = Find(user);
    if (slot == nullptr || (keepInternal && slot->internal)) return;
    if (slot->state != SlotState::kFree) closeSession(user);
    Clear(user);
  }

  bool Exists() const { return slots_ != nullptr; }
  // The lowest free slot that no lease holds, else 10008.
  uint32_t FindFreeSlot() const;
  // Takes the lowest free slot as "CREATING": 0 and the slot, else 10008.
  uint32_t Reserve(uint32_t& user);
  // Fills a slot from the log-on values, then checks it against the other
  // slots; the result of the check (0, 10051, 10052 or 10053) is the result,
  // and the text of a logged conflict goes to `conflictText`. 10049 for a
  // text too long for its field, 10050 for a null text, 10016 when the
  // scrambler cannot be made.
  uint32_t Fill(uint32_t user, std::string_view connectionId, const LogonValues& values, bool allowSameUid,
                std::string& conflictText);
  // Compares every pair of filled slots: 0, 10052 (one lock-manager name in
  // two folders), 10051 (two names in one folder) or, unless `allowSameUid`,
  // 10053 (one user twice in one folder). The logged text of the first two
  // goes to `conflictText`.
  uint32_t CheckLogonConflicts(bool allowSameUid, std::string& conflictText) const;

  // Whether `user` may take a log-on: 0 for a reserved slot; 10008 for a
  // handle beyond the table or a slot that is filled or in use (a second
  // log-on would pull the engine from under its session); 10014 for a slot
  // that was never reserved.
  uint32_t CheckLogonSlot(uint32_t user) const;

  // 0 for 0..31, else 10014.
  static uint32_t CheckUserIndex(uint32_t user);
  // 10014 for a bad index, 10035 when the table is missing or the slot has
  // no connection, else 0.
  uint32_t CheckUserSlot(uint32_t user) const;
  // CheckUserSlot's status; then 10000 (SrvErrLock) while a job of the slot
  // runs on another thread than the caller's: a slot's engine serves one
  // thread at a time. The job's own thread passes.
  uint32_t CheckUserIdle(uint32_t user) const;
  // Whether a job of the slot (of this log-on or a freed one) still runs.
  bool JobRunning(uint32_t user) const;

  // The slot, or null for a bad index or a missing table.
  UserSlot* Find(uint32_t user);
  const UserSlot* Find(uint32_t user) const;
  // A copy of the slot's database folder (empty for a free slot or a bad
  // handle), safe from threads that do not hold the API mutex.
  std::string LogFolder(uint32_t user) const;
  // Slots in use that are not internal.
  uint32_t UserCount() const;

  // A job's hold on a slot in use: 0 and the lease; else CheckUserIdle's
  // status (one job at a time). Under the API mutex.
  uint32_t Lease(uint32_t user, std::unique_ptr<SlotLease>& lease) const;

 private:
  void Clear(uint32_t user);
  void Release();

  std::unique_ptr<std::array<UserSlot, kSlotCount>> slots_;
  // Kept apart from the slots: leases outlive the table's release.
  std::array<std::shared_ptr<SlotLife>, kSlotCount> lives_;
  // Guards dbFolder of every slot against LogFolder() of other threads.
  mutable std::mutex folderMu_;
};

}  // namespace qel
