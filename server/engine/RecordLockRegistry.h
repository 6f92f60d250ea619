// RecordLockRegistry: the server's logical record locks of one served
// database. Clients place them on single records (database, table, record
// address); they are advisory bookkeeping of the server and independent of
// the storage engine's locks. At most one lock exists per record; it names
// the connection and the user that hold it.
//
// Statuses are server codes: 0, 10005 already locked, 10002 not locked.
// Nothing throws but memory exhaustion.
//
// Threads: no lock of its own; the owning service session uses it under the
// server's API mutex.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace qel {

class RecordLock {
 public:
  // "EMPTY" texts, database and table 65535 (-1), record -1.
  RecordLock();
  RecordLock(std::string connectionId, std::string userName, int16_t database, int16_t table, int32_t record);

  const char* GetUserName() const { return userName_.c_str(); }
  const char* GetConnectionId() const { return connectionId_.c_str(); }
  int32_t GetDatabase() const { return database_; }
  int32_t GetTable() const { return table_; }
  int32_t GetRecord() const { return record_; }

  // The order of the registry: database, table, record, each signed. The
  // texts take no part.
  bool operator<(const RecordLock& other) const;

 private:
  std::string userName_;
  std::string connectionId_;
  int16_t database_;
  int16_t table_;
  int32_t record_;
};

class RecordLockRegistry {
 public:
  using const_iterator = std::set<RecordLock>::const_iterator;

  // 0, or 10005 when the record is locked already (by anyone, the same
  // connection included).
  uint32_t Add(const std::string& connectionId, const std::string& userName, int16_t database, int16_t table,
               int32_t record);
  // Removes the record's lock whoever holds it: 0, or 10002 when none.
  uint32_t Remove(int16_t database, int16_t table, int32_t record);
  // Copies the holder's user name and its zero into holder (at least 16
  // bytes): 0; 10002 when the record is not locked, holder untouched.
  uint32_t WhoHolds(int16_t database, int16_t table, int32_t record, char* holder) const;
  // Removes every lock of the connection, its id compared without regard to
  // case: 0.
  uint32_t RemoveAllOf(const std::string& connectionId);

  // In the registry's order (database, table, record).
  const_iterator begin() const { return locks_.begin(); }
  const_iterator end() const { return locks_.end(); }
  size_t Count() const { return locks_.size(); }

 private:
  std::set<RecordLock> locks_;
};

}  // namespace qel
