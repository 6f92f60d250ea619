/*
 * Keeps the server's table of log-on slots and decides who may use one. A log-on reserves a free
 * slot, has its values copied in and is then compared with the other occupied slots; later calls
 * pass the index, connection and idle checks before they reach the slot or lease it to a job.
 * Emptying a slot swaps its contents out and raises its generation, while the lease counters live
 * outside the slots and so survive even the table's release. Callers serialize through the API
 * mutex; the separate folder mutex exists for the folder lookup, which other threads may make
 * without it.
 */
#include "server/core/UserTable.h"

#include <cstring>

#include "dictionary/ErrorCodes.h"
#include "server/core/LockedFile.h"
#include "server/core/ServerText.h"
#include "server/core/ServerTexts.h"

namespace qel {
namespace {

// Copies a text that must be shorter than its field: 10050 for a null text,
// 10049 for one too long.
template <size_t N>
uint32_t CopyBounded(char (&field)[N], const std::optional<std::string>& text) {
  // Both checks come before the field is touched, so a refused text leaves the old content. The
  // limit keeps room for the closing zero: a 16-byte field takes 15 characters and refuses 16.
  if (!text) return SrvErrBadPointer;
  if (text->size() >= N) return SrvErrNameTooLong;
  std::memset(field, 0, N);
  std::memcpy(field, text->data(), text->size());
  return SrvOk;
}

// Copies at most N-1 characters.
template <size_t N>
void CopyCut(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

template <size_t N>
std::string_view View(const char (&field)[N]) {
  // The bounded length keeps the view inside the field even if no zero byte is found.
  return std::string_view(field, strnlen(field, N));
}

// The lock-manager name from "qel.ini" of the database folder: its whole
// content. 10011 when it cannot be read, 10049 when it has 32 bytes or more.
uint32_t ReadUserIni(UserSlot& slot) {
  try {
    // Plain concatenation works because the stored folder ends in '/'.
    std::string path = std::string(View(slot.dbFolder)) + "qel.ini";
    LockedFile file;
    if (file.Open(path.c_str(), 'r') != SrvOk) return SrvErrFileRead;
    const uint64_t size = file.Size64();
    // This must precede the read: it keeps the file inside the buffer and makes the narrowing of
    // the size lossless.
    if (size >= sizeof slot.lockManagerName) return SrvErrNameTooLong;
    char buffer[sizeof slot.lockManagerName] = {};
    if (uint32_t status = file.ReadAt(buffer, static_cast<uint32_t>(size), 0)) return status;
    CopyCut(slot.lockManagerName, std::string_view(buffer, strnlen(buffer, sizeof buffer)));
    return SrvOk;
  } catch (...) {
    return SrvErrNoMemory;
  }
}

bool TakesPartInConflictCheck(const UserSlot& slot) {
  // A reserved slot may hold only part of its values after a fill that returned early, so
  // comparing it would report false conflicts.
  return slot.state == SlotState::kFilled || slot.state == SlotState::kInUse;
}

}  // namespace

UserTable::UserTable() {
  // The life records are made once and never replaced, so generations keep counting when the table
  // is released and allocated again.
  for (auto& life : lives_) life = std::make_shared<SlotLife>();
}

UserTable::~UserTable() = default;

uint32_t UserTable::Alloc(uint32_t count) {
  // The count is only checked: a request for 5 still allocates all 32 slots.
  if (count > kSlotCount) return SrvErrTooManyUsers;
  if (slots_) return SrvOk;
  try {
    auto slots = std::make_unique<std::array<UserSlot, kSlotCount>>();
    // LogFolder() may be reading the pointer on another thread, so it is changed under the folder
    // mutex.
    std::lock_guard<std::mutex> lock(folderMu_);
    slots_ = std::move(slots);
  } catch (const std::bad_alloc&) {
    return SrvErrNoMemory;
  }
  return SrvOk;
}

uint32_t UserTable::FindFreeSlot() const {
  if (!slots_) return SrvErrTooManyUsers;
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    // A slot whose previous log-on still has running jobs waits for them.
    if ((*slots_)[i].state == SlotState::kFree && lives_[i]->leases.load(std::memory_order_acquire) == 0)
      return i;
  }
  return SrvErrTooManyUsers;
}

uint32_t UserTable::Reserve(uint32_t& user) {
  uint32_t found = FindFreeSlot();
  // On failure the caller's handle becomes the error code 10008, which lies beyond the table, so
  // Find() answers null for it.
  user = found;
  if (found == SrvErrTooManyUsers) return found;
  UserSlot& slot = (*slots_)[found];
  CopyCut(slot.userName, kReservedName);
  slot.state = SlotState::kReserved;
  return SrvOk;
}

uint32_t UserTable::Fill(uint32_t user, std::string_view connectionId, const LogonValues& values,
                         bool allowSameUid, std::string& conflictText) {
  UserSlot* slot = Find(user);
  if (slot == nullptr) return SrvErrTooManyUsers;
  if (uint32_t status = CopyBounded(slot->userName, values.userName)) return status;
  CopyCut(slot->connectionId, connectionId);
  if (uint32_t status = CopyBounded(slot->clientComputer, values.clientComputer)) return status;
  if (uint32_t status = CopyBounded(slot->rotationCode, values.rotationCode)) return status;
  {
    std::lock_guard<std::mutex> lock(folderMu_);
    if (uint32_t status = CopyBounded(slot->dbFolder, values.dbFolder)) return status;
  }
  if (!values.lockManagerName) return SrvErrBadPointer;
  if (CopyBounded(slot->lockManagerName, values.lockManagerName) != SrvOk) {
    // A name too long for the field comes from the folder's "qel.ini".
    std::memset(slot->lockManagerName, 0, sizeof slot->lockManagerName);
    // Only an oversized name ends the log-on here. After any other failure, such as a file that
    // cannot be opened, the fill goes on with an empty name.
    if (uint32_t status = ReadUserIni(*slot); status == SrvErrNameTooLong) return status;
  }
  if (uint32_t status = CopyBounded(slot->companyDataFile, values.companyDataFile)) return status;
  if (!values.alias) return SrvErrBadPointer;
  // An empty alias falls back to the folder; either text is cut to 31 characters.
  CopyCut(slot->alias, values.alias->empty() ? View(slot->dbFolder) : std::string_view(*values.alias));
  slot->openBlobDb = values.openBlobDb != 0;
  slot->flagA = values.flagA != 0;
  slot->flagC = values.flagC != 0;
  if (uint32_t status = CopyBounded(slot->openMode, values.openMode)) return status;
  try {
    std::string_view code = View(slot->rotationCode);
    slot->scrambler = std::make_unique<DigitKeyScrambler>(static_cast<uint16_t>(code.size()), code.data());
  } catch (const std::bad_alloc&) {
    return SrvErrNoMemory;
  }
  slot->dbPages = values.dbPages;
  slot->overflowPages = values.overflowPages;
  slot->internal = values.internal != 0;
  slot->taskSetting = values.taskSetting;
  slot->serviceIndex = values.serviceIndex;
  slot->userId = 0;
  // The state must change before the check, which skips reserved slots and would miss this one.
  // The slot stays filled when a conflict is reported, so emptying it is left to the caller.
  slot->state = SlotState::kFilled;
  return CheckLogonConflicts(allowSameUid, conflictText);
}

uint32_t UserTable::CheckLogonConflicts(bool allowSameUid, std::string& conflictText) const {
  if (!slots_) return SrvOk;
  const auto& slots = *slots_;
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    if (!TakesPartInConflictCheck(slots[i])) continue;
    // Starting at i + 1 compares each pair once and no slot with itself. The first conflict in
    // slot order is reported, even if it lies between two other slots.
    for (uint32_t j = i + 1; j < kSlotCount; ++j) {
      if (!TakesPartInConflictCheck(slots[j])) continue;
      const UserSlot& a = slots[i];
      const UserSlot& b = slots[j];
      bool sameManager = EqualsNoCase(View(a.lockManagerName), View(b.lockManagerName));
      bool sameFolder = EqualsNoCase(View(a.dbFolder), View(b.dbFolder));
      // Manager and folder must match together or differ together. "LM1" in "/a/" and "LM1" in
      // "/b/" give 10052; "LM1" and "LM2" both in "/a/" give 10051.
      if (sameManager != sameFolder) {
        const std::string& format = sameManager ? texts::LockManagerClash() : texts::LockManagerDiffers();
        conflictText =
            FormatString(format.c_str(), a.lockManagerName, a.dbFolder, b.lockManagerName, b.dbFolder);
        return sameManager ? SrvErrTransTableClash : SrvErrTransTables;
      }
      if (!allowSameUid && sameFolder && EqualsNoCase(View(a.userName), View(b.userName))) {
        return SrvErrUserClash;
      }
    }
  }
  return SrvOk;
}

uint32_t UserTable::CheckLogonSlot(uint32_t user) const {
  const UserSlot* slot = Find(user);
  if (slot == nullptr) return SrvErrTooManyUsers;
  switch (slot->state) {
    case SlotState::kReserved:
      return SrvOk;
    case SlotState::kFree:
      return SrvErrNoUser;
    default:
      return SrvErrTooManyUsers;
  }
}

uint32_t UserTable::CheckUserIndex(uint32_t user) { return user < kSlotCount ? SrvOk : SrvErrNoUser; }

uint32_t UserTable::CheckUserSlot(uint32_t user) const {
  if (CheckUserIndex(user) != SrvOk) return SrvErrNoUser;
  const UserSlot* slot = Find(user);
  // The index is already known to be good, so a null slot here means that the table is missing.
  return slot == nullptr || slot->connection == nullptr ? SrvErrNoTask : SrvOk;
}

uint32_t UserTable::CheckUserIdle(uint32_t user) const {
  if (uint32_t status = CheckUserSlot(user)) return status;
  // CheckUserSlot() has bounded the index, which makes the access to the life record valid.
  return JobRunning(user) && !SlotLease::IsWorkerOf(*lives_[user]) ? SrvErrLock : SrvOk;
}

bool UserTable::JobRunning(uint32_t user) const {
  return user < kSlotCount && lives_[user]->leases.load(std::memory_order_acquire) != 0;
}

UserSlot* UserTable::Find(uint32_t user) { return slots_ && user < kSlotCount ? &(*slots_)[user] : nullptr; }

const UserSlot* UserTable::Find(uint32_t user) const {
  return slots_ && user < kSlotCount ? &(*slots_)[user] : nullptr;
}

std::string UserTable::LogFolder(uint32_t user) const {
  // Taken before Find(), because the slots may be swapped or released meanwhile. The mutex is not
  // recursive, so nothing that logs may run while it is held.
  std::lock_guard<std::mutex> lock(folderMu_);
  const UserSlot* slot = Find(user);
  return slot == nullptr ? std::string() : std::string(View(slot->dbFolder));
}

uint32_t UserTable::UserCount() const {
  uint32_t count = 0;
  if (!slots_) return count;
  for (const UserSlot& slot : *slots_) count += slot.connection != nullptr && !slot.internal;
  return count;
}

uint32_t UserTable::Lease(uint32_t user, std::unique_ptr<SlotLease>& lease) const {
  if (uint32_t status = CheckUserIdle(user)) return status;
  // The idle check has proved that the slot exists and has a connection. The lease gets its own
  // shared references, so both objects outlast a freed slot.
  lease = std::make_unique<SlotLease>(user, lives_[user], Find(user)->connection);
  return SrvOk;
}

void UserTable::Release() {
  // Free() has emptied every slot by now, so no connection is destroyed under this mutex, where a
  // logging close would deadlock.
  std::lock_guard<std::mutex> lock(folderMu_);
  slots_.reset();
}

void UserTable::Clear(uint32_t user) {
  // What the slot held is destroyed outside the lock: an engine's close may
  // log, and logging reads the folders.
  UserSlot old;
  {
    std::lock_guard<std::mutex> lock(folderMu_);
    std::swap(old, (*slots_)[user]);
  }
  // Runs before `old` is destroyed at the end of the function, so the generation has already moved
  // on when the slot's reference to the connection is dropped.
  lives_[user]->generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace qel
