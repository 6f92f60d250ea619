/*
 * Keeps the locks in an ordered set that compares database, table and record alone, which gives
 * one lock per record and lets a lookup work without knowing the holder. Searches by record use a
 * probe element, while removal by connection has to walk the whole set, because the connection is
 * no part of the order.
 */
#include "server/engine/RecordLockRegistry.h"

#include <cstring>
#include <tuple>

#include "dictionary/DbDescError.h"
#include "server/core/ServerText.h"

namespace qel {
namespace {

constexpr char kEmpty[] = "EMPTY";
// The holder's name fits the 16 bytes a caller provides; a slot's user name
// has at most 15 characters.
constexpr size_t kHolderBuffer = 16;

RecordLock Probe(int16_t database, int16_t table, int32_t record) {
  return RecordLock(kEmpty, kEmpty, database, table, record);
}

}  // namespace

RecordLock::RecordLock() : RecordLock(kEmpty, kEmpty, -1, -1, -1) {}

RecordLock::RecordLock(std::string connectionId, std::string userName, int16_t database, int16_t table,
                       int32_t record)
    : userName_(std::move(userName)),
      connectionId_(std::move(connectionId)),
      database_(database),
      table_(table),
      record_(record) {}

bool RecordLock::operator<(const RecordLock& other) const {
  // Compares field by field: (1, 2, 9) comes before (1, 3, 0). Adding a text here would allow two
  // holders for one record.
  return std::tie(database_, table_, record_) < std::tie(other.database_, other.table_, other.record_);
}

uint32_t RecordLockRegistry::Add(const std::string& connectionId, const std::string& userName,
                                 int16_t database, int16_t table, int32_t record) {
  // When the record is already locked, emplace inserts nothing and the first holder's entry stays
  // unchanged.
  return locks_.emplace(connectionId, userName, database, table, record).second ? 0 : SrvErrDuplicate;
}

uint32_t RecordLockRegistry::Remove(int16_t database, int16_t table, int32_t record) {
  return locks_.erase(Probe(database, table, record)) != 0 ? 0 : SrvErrNotFound;
}

uint32_t RecordLockRegistry::WhoHolds(int16_t database, int16_t table, int32_t record, char* holder) const {
  auto found = locks_.find(Probe(database, table, record));
  if (found == locks_.end()) return SrvErrNotFound;
  // Cut to the caller's 16 bytes, zero included, whatever the stored name.
  const char* name = found->GetUserName();
  // Looks at 15 characters at most: a name of 20 is cut to 15 and the zero goes to index 15, the
  // buffer's last byte.
  size_t length = strnlen(name, kHolderBuffer - 1);
  std::memcpy(holder, name, length);
  holder[length] = '\0';
  return 0;
}

uint32_t RecordLockRegistry::RemoveAllOf(const std::string& connectionId) {
  for (auto it = locks_.begin(); it != locks_.end();) {
    // Erasing invalidates the iterator, so the walk continues from the one erase returns.
    it = EqualsNoCase(it->GetConnectionId(), connectionId) ? locks_.erase(it) : std::next(it);
  }
  return 0;
}

}  // namespace qel
