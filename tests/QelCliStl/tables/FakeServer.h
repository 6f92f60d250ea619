// A server behind the server-function table for the table-class tests: a few
// databases of records kept in memory, blobs, locks, bookmarks, cursors and
// the other calls the classes make. It logs every call, counts the blocks it
// hands out against the ones given back, and fails any entry on request.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/ServerFunctionTable.h"
#include "dictionary/DbDescError.h"

// Keeps the whole server state in one object that plain functions reach through the static current
// pointer, since the function table passes them no context. The constructor binds those functions
// into the global table and the destructor clears it, so one instance at a time should live. A
// typical call goes through Fails, which logs the entry and may answer with a prepared status,
// then changes the maps here and hands results out through Block. Blocks stay in outstanding until
// they come back through FreePtr. Tables hold raw record bytes, and the description of their
// database tells Compare where a key field lies.
class FakeServer {
 public:
  using Record = std::vector<uint8_t>;

  struct Table {
    std::vector<Record> rows;
    // Index of the current row, or -1 when there is none; inserts and successful moves set it, and
    // a delete resets it to -1.
    int32_t position = -1;
    // The value 1 stands for natural order: Designate then trusts the position instead of looking
    // for a row by key.
    int32_t keyField = 1;
  };

  struct Database {
    std::vector<uint8_t> image;
    // desc holds a pointer to this member, so a Database must stay where it is in memory; the
    // nodes of the databases map do not move when others are added.
    DbStruct dict;
    DbDesc desc;  // reads the field places of the records
    bool open = false;
    std::map<int32_t, Table> tables;
  };

  FakeServer() {
    current = this;
    Bind();
  }
  ~FakeServer() {
    // Clearing the table first means no entry still leads to functions that would use the null
    // current pointer. Blocks never given back are freed here, so a leak check on Outstanding has
    // to run before this.
    qel::ServerFunctionTable.Clear();
    for (void* block : outstanding) std::free(block);
    current = nullptr;
  }
  // A copy would own the same outstanding blocks and free them a second time, and current could
  // point to only one of the two.
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // A database the fake serves under its number; open means the connection
  // has it open already.
  Database& AddDatabase(int32_t number, const std::vector<uint8_t>& image, const std::string& name,
                        bool isOpen) {
    Database& db = databases[number];
    db.image = image;
    // The structure has to be attached before SetDescription is called to fill the description
    // from the image.
    db.desc.SetDbStruct(&db.dict);
    // An image the description rejects fails the test here, but the database is still added,
    // because EXPECT does not stop the function.
    EXPECT_EQ(db.desc.SetDescription(image.data(), static_cast<uint32_t>(image.size()), name, number), 0);
    db.open = isOpen;
    return db;
  }

  // Both lookups create what is missing, so an unknown database or record type acts as an empty
  // table. References stay valid while other tables are added.
  Table& TableOf(int32_t database, int32_t recordType) { return databases[database].tables[recordType]; }

  // The status an entry gives on its next call (once), instead of working.
  void FailNext(const std::string& entry, uint32_t status) { failures[entry] = status; }

  size_t Outstanding() const { return outstanding.size(); }
  bool Called(const std::string& entry) const {
    for (const std::string& line : calls) {
      // Compares only the start of the line, because many entries append arguments to it. A short
      // name also matches longer ones: "pfFindRec" is found in a "pfFindRecNext" line.
      if (line.compare(0, entry.size(), entry) == 0) return true;
    }
    return false;
  }
  std::vector<std::string> CallsOf(const std::string& entry) const {
    std::vector<std::string> out;
    for (const std::string& line : calls) {
      // Same prefix rule as Called. The full lines are returned in call order, so a test can check
      // arguments such as the 3 in "pfDefineKey 3".
      if (line.compare(0, entry.size(), entry) == 0) out.push_back(line);
    }
    return out;
  }

  static FakeServer* current;

  std::map<int32_t, Database> databases;
  // One line per logged call: the entry name, and for some entries the arguments after it,
  // separated by spaces.
  std::vector<std::string> calls;
  // Holds at most one pending status per entry; a second FailNext for the same entry before it is
  // called replaces the first.
  std::map<std::string, uint32_t> failures;
  std::set<void*> outstanding;
  std::map<int32_t, std::vector<uint8_t>> blobs;
  // The first blob gets 100, the next 101; a deleted number is not used again.
  int32_t nextBlobId = 100;
  bool transactionActive = false;
  // The rows of every table when the transaction began; a rollback puts
  // them back.
  std::map<std::pair<int32_t, int32_t>, std::vector<Record>> rowsAtBegin;
  std::map<std::string, std::string> params;
  std::vector<uint8_t> fileBlob;      // what FindData answers
  // Kept apart from the length of fileBlob, so a test can make the server claim a size that
  // differs from the bytes it sends.
  uint32_t fileBlobReportedSize = 0;  // the size it claims
  // Filled by WriteData with the bytes after scrambling, and by LockRecords with its raw request
  // block; the later call wins.
  std::vector<uint8_t> lastWriteData;
  // The key is (record type, record id). The database number is not part of it, so equal pairs in
  // two databases share one lock.
  std::map<std::pair<int32_t, uint32_t>, std::string> locks;
  std::string otherHolder = "OTHERUSER";
  uint32_t nextId = 41;
  // Bookmarks and cursors draw from the same counter, so an id never names one of each.
  uint32_t nextObjectId = 1;
  std::map<uint32_t, std::pair<int32_t, int32_t>> bookmarks;  // id -> (database, record type)
  // Remembers ids after they have left the bookmarks map, which is how a second drop of the same
  // id is noticed.
  std::set<uint32_t> droppedBookmarks;
  std::map<uint32_t, int32_t> bookmarkPositions;
  struct CursorState {
    int32_t database;
    int32_t recordType;
    int32_t position = -1;
  };
  std::map<uint32_t, CursorState> cursors;
  // In UTC this is 2023-11-14 22:13:20, the value tests compare against after reading the server
  // clock.
  int64_t serverTime = 1700000000;
  std::vector<uint8_t> extOutput;
  // Makes CallExtFnc answer success with a null block while it still reports the length of
  // extOutput.
  bool extOutputNull = false;
  std::set<std::string> openPackages;
  std::vector<std::string> serverLog;
  // Called on every insert with the caller's block before it is stored, as
  // the server fills in automatic identifiers (the block goes back).
  std::function<void(int32_t recordType, uint8_t* record)> onNewRec;

  // --- Helpers the fakes use -------------------------------------------------------------
  static void* Block(const void* bytes, size_t size) {
    // An empty result still gets a one-byte allocation, so the caller receives a real pointer that
    // has to be given back. It must come from malloc, because FreePtr and the destructor release
    // it with free.
    void* block = std::malloc(size == 0 ? 1 : size);
    // An empty vector may give a null data pointer, which must not be passed to memcpy.
    if (size > 0) std::memcpy(block, bytes, size);
    current->outstanding.insert(block);
    return block;
  }
  bool Fails(const char* entry, uint32_t& status) {
    // The name is logged before the failure lookup, so failed calls show up too. Callers rely on
    // this line being the last one when they append arguments through calls.back().
    calls.push_back(entry);
    auto failure = failures.find(entry);
    if (failure == failures.end()) return false;
    status = failure->second;
    // Removing the entry is what makes the failure happen once; the next call of the same entry
    // works normally.
    failures.erase(failure);
    return true;
  }
  // The field's value in a record as text, for comparisons.
  std::string FieldText(int32_t database, int32_t recordType, int32_t field, const uint8_t* record) {
    DbDesc& desc = databases[database].desc;
    DbFieldEntry entry = desc.FieldEntry(field);
    std::string text;
    // The record pointer must be the start of a whole record of this type, because the offset is
    // counted from there.
    DbDesc::BytesToText(record + desc.FieldOffsetByNumbers(recordType, field), entry, text);
    return text;
  }
  // Below zero, zero or above zero as a sorts before, with or after b in the given field. Both
  // pointers are whole records, not bare key values.
  int Compare(int32_t database, int32_t recordType, int32_t field, const uint8_t* a, const uint8_t* b) {
    DbFieldEntry entry = databases[database].desc.FieldEntry(field);
    std::string x = FieldText(database, recordType, field, a);
    std::string y = FieldText(database, recordType, field, b);
    // Character fields longer than one compare as text, everything else as numbers. As text "10"
    // would sort before "9"; as numbers 9 comes first, which the greater, less and between
    // searches depend on.
    if (entry.type == 'c' && entry.length > 1) return x.compare(y);
    double dx = std::strtod(x.c_str(), nullptr), dy = std::strtod(y.c_str(), nullptr);
    return dx < dy ? -1 : dy < dx ? 1 : 0;
  }

 private:
  // Only declared here, since its body needs the functions of namespace fake, which in turn need
  // the complete class.
  void Bind();
};

inline FakeServer* FakeServer::current = nullptr;

namespace fake {

inline FakeServer& F() { return *FakeServer::current; }

// Logs directly instead of through Fails, so FailNext has no effect on it. Erasing exactly one
// pointer proves the block came from Block and was not returned before.
inline uint32_t FreePtr(void* block) {
  F().calls.push_back("pfFreePtr");
  EXPECT_EQ(F().outstanding.erase(block), 1u) << "a block the fake never handed out";
  std::free(block);
  return 0;
}

// Shared by the five positioning entries. The step is 0 for first, 1 for previous, 2 for next, 3
// for last and 4 for a reread of the current row. The out pointer is set to null before anything
// can fail, so an error never leaves a stale block behind.
inline uint32_t Move(const char* entry, int32_t database, int32_t recordType, uint32_t length, void** out,
                     int step) {
  uint32_t status = 0;
  *out = nullptr;
  if (F().Fails(entry, status)) return status;
  FakeServer::Table& table = F().TableOf(database, recordType);
  int32_t count = static_cast<int32_t>(table.rows.size());
  int32_t at = step == 0   ? 0
               : step == 3 ? count - 1
               : step == 4 ? table.position
                           : table.position + (step == 2 ? 1 : -1);
  // A relative move needs a current row; without that test, next from -1 would land on row 0. With
  // three rows and position 2, next computes 3, reports not found and leaves the position at 2. An
  // empty table fails for first (0 >= 0) and for last (-1).
  if (at < 0 || at >= count || (step != 0 && step != 3 && table.position < 0)) return SrvErrNotFound;
  table.position = at;
  // The caller's record length has to agree with the stored row, because the block is always sized
  // from the row.
  EXPECT_EQ(length, table.rows[at].size());
  *out = FakeServer::Block(table.rows[at].data(), table.rows[at].size());
  return 0;
}

inline uint32_t FirstRec(uint32_t, int32_t d, int32_t t, uint32_t n, void** r) {
  return Move("pfFirstRec", d, t, n, r, 0);
}
inline uint32_t PrevRec(uint32_t, int32_t d, int32_t t, uint32_t n, void** r) {
  return Move("pfPrevRec", d, t, n, r, 1);
}
inline uint32_t NextRec(uint32_t, int32_t d, int32_t t, uint32_t n, void** r) {
  return Move("pfNextRec", d, t, n, r, 2);
}
inline uint32_t LastRec(uint32_t, int32_t d, int32_t t, uint32_t n, void** r) {
  return Move("pfLastRec", d, t, n, r, 3);
}
inline uint32_t ReadCurrentRec(uint32_t, int32_t d, int32_t t, uint32_t n, void** r) {
  return Move("pfReadCurrentRec", d, t, n, r, 4);
}

inline uint32_t DefineKey(uint32_t, int32_t database, int32_t recordType, int32_t keyField) {
  uint32_t status = 0;
  // The result is kept instead of returned at once, so the key number is logged even when the call
  // is made to fail. Other entries with arguments follow the same order.
  bool failed = F().Fails("pfDefineKey", status);
  F().calls.back() += " " + std::to_string(keyField);
  if (failed) return status;
  F().TableOf(database, recordType).keyField = keyField;
  return 0;
}

// Key searches read the key value from the caller's block and read the
// record found into it.
inline uint32_t KeySearch(const char* entry, int32_t database, int32_t recordType, void** record) {
  uint32_t status = 0;
  if (F().Fails(entry, status)) return status;
  // The scan starts at row 0 on each call and stops at the first row whose key field equals the
  // one in the caller's block. When nothing matches, both the block and the table position stay as
  // they were.
  FakeServer::Table& table = F().TableOf(database, recordType);
  for (size_t i = 0; i < table.rows.size(); ++i) {
    if (F().Compare(database, recordType, table.keyField, table.rows[i].data(),
                    static_cast<uint8_t*>(*record)) == 0) {
      table.position = static_cast<int32_t>(i);
      // Overwrites the search value with the found row, so the caller's block must have room for a
      // whole record.
      std::memcpy(*record, table.rows[i].data(), table.rows[i].size());
      return 0;
    }
  }
  return SrvErrNotFound;
}

inline uint32_t FindRec(uint32_t, int32_t d, int32_t t, uint32_t, void** r) {
  return KeySearch("pfFindRec", d, t, r);
}
inline uint32_t FindRecNext(uint32_t, int32_t d, int32_t t, uint32_t, void** r) {
  return KeySearch("pfFindRecNext", d, t, r);
}
inline uint32_t FindRecPrev(uint32_t, int32_t d, int32_t t, uint32_t, void** r) {
  return KeySearch("pfFindRecPrev", d, t, r);
}

inline uint32_t NewRec(uint32_t, int32_t database, int32_t recordType, uint32_t length, void** record) {
  uint32_t status = 0;
  if (F().Fails("pfNewRec", status)) return status;
  auto* bytes = static_cast<uint8_t*>(*record);
  // Runs before the copy is taken, so identifiers it writes end up both in the stored row and in
  // the caller's block.
  if (F().onNewRec) F().onNewRec(recordType, bytes);
  FakeServer::Table& table = F().TableOf(database, recordType);
  table.rows.emplace_back(bytes, bytes + length);
  // The new row becomes the current one, so a following modify or delete in natural order applies
  // to it.
  table.position = static_cast<int32_t>(table.rows.size()) - 1;
  return 0;
}

// Like the engine: with a key defined the record is the one with the
// block's key value, in natural order the table's position.
inline void Designate(int32_t database, int32_t recordType, const void* record) {
  FakeServer::Table& table = F().TableOf(database, recordType);
  if (table.keyField == 1) return;
  // Forgets the old position first. If no row has the key value, ModRec and DelRec then report not
  // found instead of changing an unrelated row. With duplicate keys the first row is taken.
  table.position = -1;
  for (size_t i = 0; i < table.rows.size(); ++i) {
    if (F().Compare(database, recordType, table.keyField, table.rows[i].data(),
                    static_cast<const uint8_t*>(record)) == 0) {
      table.position = static_cast<int32_t>(i);
      return;
    }
  }
}

inline uint32_t ModRec(uint32_t, int32_t database, int32_t recordType, uint32_t length, void** record) {
  uint32_t status = 0;
  if (F().Fails("pfModRec", status)) return status;
  // Has to run before the range check, since with a key defined it is what sets the position.
  Designate(database, recordType, *record);
  FakeServer::Table& table = F().TableOf(database, recordType);
  if (table.position < 0 || table.position >= static_cast<int32_t>(table.rows.size())) return SrvErrNotFound;
  const auto* bytes = static_cast<const uint8_t*>(*record);
  table.rows[table.position].assign(bytes, bytes + length);
  return 0;
}

inline uint32_t DelRec(uint32_t, int32_t database, int32_t recordType, uint32_t, void** record) {
  uint32_t status = 0;
  if (F().Fails("pfDelRec", status)) return status;
  Designate(database, recordType, *record);
  FakeServer::Table& table = F().TableOf(database, recordType);
  if (table.position < 0 || table.position >= static_cast<int32_t>(table.rows.size())) return SrvErrNotFound;
  table.rows.erase(table.rows.begin() + table.position);
  // The erased row's index now belongs to the row after it. Resetting it makes next and previous
  // report not found until something positions the table again.
  table.position = -1;
  return 0;
}

inline uint32_t TruncateFile(uint32_t, int32_t, int32_t recordType) {
  uint32_t status = 0;
  bool failed = F().Fails("pfTruncateFile", status);
  F().calls.back() += " " + std::to_string(recordType);
  // Only the log records the call; the rows in memory are left alone.
  return failed ? status : 0;
}

// The rows whose key field passes the test, back to back.
template <typename Keep>
uint32_t Answer(int32_t database, int32_t recordType, uint32_t* length, void** result, Keep keep) {
  // Matching rows are joined in table order, so two rows of 40 bytes give one block of 80. With no
  // match the result pointer and length are not written.
  std::vector<uint8_t> found;
  for (const FakeServer::Record& row : F().TableOf(database, recordType).rows) {
    if (keep(row.data())) found.insert(found.end(), row.begin(), row.end());
  }
  if (found.empty()) return SrvErrNotFound;
  *result = FakeServer::Block(found.data(), found.size());
  *length = static_cast<uint32_t>(found.size());
  return 0;
}

// The length works both ways: on entry it is the byte size of the key records, on success the byte
// size of the answer. The sign selects equal (0), greater (1) or less (-1).
inline uint32_t ListSearch(const char* entry, uint32_t* length, void** keys, void** result, int32_t database,
                           int32_t recordType, int32_t keyField, int sign) {
  uint32_t status = 0;
  if (F().Fails(entry, status)) return status;
  // Logged here because Answer later replaces the value with the size of the result.
  F().calls.back() += " keys=" + std::to_string(*length);
  uint32_t size = static_cast<uint32_t>(
      F().databases[database].desc.RecordDataLength(F().databases[database].desc.RecordName(recordType)));
  const auto* values = static_cast<const uint8_t*>(*keys);
  // Keys arrive as whole records back to back: with 40-byte records, a length of 80 means two
  // keys.
  uint32_t count = *length / size;
  return Answer(database, recordType, length, result, [&](const uint8_t* row) {
    for (uint32_t i = 0; i < count; ++i) {
      int order = F().Compare(database, recordType, keyField, row, values + i * size);
      // One matching key is enough, and the row is taken once however many match. For greater with
      // keys 3 and 7, a row with 5 is kept because 5 > 3.
      if ((sign == 0 && order == 0) || (sign > 0 && order > 0) || (sign < 0 && order < 0)) return true;
    }
    return false;
  });
}

inline uint32_t FindList(uint32_t, uint32_t* n, void** k, void** r, int32_t d, int32_t t, int32_t f) {
  return ListSearch("pfFindList", n, k, r, d, t, f, 0);
}
inline uint32_t FindListOr(uint32_t, uint32_t* n, void** k, void** r, int32_t d, int32_t t, int32_t f) {
  return ListSearch("pfFindListOr", n, k, r, d, t, f, 0);
}
inline uint32_t FindGreater(uint32_t, uint32_t* n, void** k, void** r, int32_t d, int32_t t, int32_t f) {
  return ListSearch("pfFindGreater", n, k, r, d, t, f, 1);
}
inline uint32_t FindLess(uint32_t, uint32_t* n, void** k, void** r, int32_t d, int32_t t, int32_t f) {
  return ListSearch("pfFindLess", n, k, r, d, t, f, -1);
}

inline uint32_t GetAllRec(uint32_t, int32_t database, int32_t recordType, uint32_t* length, void** result) {
  uint32_t status = 0;
  if (F().Fails("pfGetAllRec", status)) return status;
  // The test accepts each row, so the only way to get not found is an empty table.
  return Answer(database, recordType, length, result, [](const uint8_t*) { return true; });
}

inline uint32_t FindBetween(uint32_t, int32_t database, int32_t recordType, const void* low, const void* high,
                            void** result, int32_t keyField, uint32_t* length) {
  uint32_t status = 0;
  if (F().Fails("pfFindBetween", status)) return status;
  return Answer(database, recordType, length, result, [&](const uint8_t* row) {
    // Both ends are included: bounds 3 and 7 keep rows with 3 and 7. The bounds are whole records
    // of which only the key field is read.
    return F().Compare(database, recordType, keyField, row, static_cast<const uint8_t*>(low)) >= 0 &&
           F().Compare(database, recordType, keyField, row, static_cast<const uint8_t*>(high)) <= 0;
  });
}

inline uint32_t GetCount(uint32_t, int32_t database, int32_t recordType, uint32_t* count) {
  uint32_t status = 0;
  if (F().Fails("pfGetCount", status)) return status;
  *count = static_cast<uint32_t>(F().TableOf(database, recordType).rows.size());
  // An empty table writes a count of 0 and still returns not found, so callers have to treat that
  // status as zero rows.
  return *count == 0 ? SrvErrNotFound : 0;
}

inline uint32_t FindBlob(uint32_t, int32_t id, uint32_t* length, void** data) {
  uint32_t status = 0;
  if (F().Fails("pfFindBlob", status)) return status;
  auto blob = F().blobs.find(id);
  if (blob == F().blobs.end()) return SrvErrNotFound;
  *data = FakeServer::Block(blob->second.data(), blob->second.size());
  *length = static_cast<uint32_t>(blob->second.size());
  return 0;
}

inline uint32_t NewBlob(uint32_t, int32_t* id, uint32_t length, const void* data) {
  uint32_t status = 0;
  if (F().Fails("pfNewBlob", status)) return status;
  *id = F().nextBlobId++;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Null data stores an empty blob whatever the length says, so no bytes are read through the null
  // pointer.
  F().blobs[*id].assign(bytes, bytes + (bytes != nullptr ? length : 0));
  F().calls.back() += " " + std::to_string(*id);
  return 0;
}

inline uint32_t DelBlob(uint32_t, int32_t id) {
  uint32_t status = 0;
  bool failed = F().Fails("pfDelBlob", status);
  F().calls.back() += " " + std::to_string(id);
  if (failed) return status;
  // An id that is not stored, or was already deleted, gives not found.
  return F().blobs.erase(id) != 0 ? 0 : SrvErrNotFound;
}

inline uint32_t BeginTransaction(uint32_t, const char* name, uint32_t byteCount, const void*) {
  uint32_t status = 0;
  bool failed = F().Fails("pfBeginTransaction", status);
  F().calls.back() += std::string(" ") + name + " " + std::to_string(byteCount);
  if (failed) return status;
  // Nested transactions are refused before the snapshot is touched, so the outer one can still
  // roll back to its own start.
  if (F().transactionActive) return SrvErrTransActive;
  F().transactionActive = true;
  // Drops the rows of the previous transaction; otherwise a table could be restored to a much
  // older state.
  F().rowsAtBegin.clear();
  for (auto& [number, db] : F().databases) {
    for (auto& [type, table] : db.tables) F().rowsAtBegin[{number, type}] = table.rows;
  }
  return 0;
}

inline uint32_t EndTransaction(uint32_t, uint32_t commit) {
  uint32_t status = 0;
  bool failed = F().Fails("pfEndTransaction", status);
  F().calls.back() += " " + std::to_string(commit);
  if (failed) return status;
  // Without an active transaction nothing is restored, and the call still succeeds.
  if (F().transactionActive && commit == 0) {
    for (auto& [number, db] : F().databases) {
      for (auto& [type, table] : db.tables) {
        auto before = F().rowsAtBegin.find({number, type});
        // A table first used after the begin has no snapshot and is emptied. Only rows go back;
        // positions, blobs, locks and parameters keep their changes.
        table.rows = before != F().rowsAtBegin.end() ? before->second : std::vector<FakeServer::Record>();
      }
    }
  }
  F().transactionActive = false;
  return 0;
}

inline uint32_t GetServerParam(uint32_t, const char* name, char** value) {
  uint32_t status = 0;
  if (F().Fails("pfGetServerParam", status)) return status;
  auto param = F().params.find(name);
  if (param == F().params.end()) return SrvErrNoParam;
  *value = static_cast<char*>(FakeServer::Block(param->second.c_str(), param->second.size() + 1));
  return 0;
}

inline uint32_t SetServerParam(uint32_t, const char* name, const char* value) {
  uint32_t status = 0;
  if (F().Fails("pfSetServerParam", status)) return status;
  F().params[name] = value;
  return 0;
}

inline uint32_t FindData(uint32_t, uint32_t* size, void** data, uint32_t length, uint32_t position,
                         int32_t variant, uint32_t kind) {
  uint32_t status = 0;
  bool failed = F().Fails("pfFindData", status);
  // Logged before the failure check, so a test can see which range, variant and kind were asked
  // for even when the read fails.
  F().calls.back() += " " + std::to_string(length) + " " + std::to_string(position) + " " +
                      std::to_string(variant) + " " + std::to_string(kind);
  if (failed) return status;
  *data = FakeServer::Block(F().fileBlob.data(), F().fileBlob.size());
  *size = F().fileBlobReportedSize;
  return 0;
}

inline uint32_t WriteData(uint32_t, uint32_t length, const void* const* data, uint32_t* position,
                          int32_t variant, uint32_t kind) {
  uint32_t status = 0;
  bool failed = F().Fails("pfWriteData", status);
  F().calls.back() += " " + std::to_string(variant) + " " + std::to_string(kind);
  if (failed) return status;
  // Like the server, it scrambles what it is given in place.
  auto* bytes = const_cast<uint8_t*>(static_cast<const uint8_t*>(*data));
  // Changes the caller's own buffer despite the const in the signature: 0x41 becomes 0x1B. A
  // caller that needs its data afterwards has to pass a copy.
  for (uint32_t i = 0; i < length; ++i) bytes[i] ^= 0x5A;
  F().lastWriteData.assign(bytes, bytes + length);
  *position = 512;
  return 0;
}

inline uint32_t LockRecord(uint32_t, int32_t, int32_t recordType, uint32_t id) {
  uint32_t status = 0;
  if (F().Fails("pfLockRecord", status)) return status;
  // Inserting does not replace an existing lock, so a second lock on the same record reports a
  // duplicate, whoever asks. The holder is always the name in otherHolder at that moment.
  return F().locks.emplace(std::make_pair(recordType, id), F().otherHolder).second ? 0 : SrvErrDuplicate;
}

inline uint32_t UnlockRecord(uint32_t, int32_t, int32_t recordType, uint32_t id) {
  uint32_t status = 0;
  if (F().Fails("pfUnlockRecord", status)) return status;
  return F().locks.erase({recordType, id}) != 0 ? 0 : SrvErrNotFound;
}

inline uint32_t WhoMadeLock(uint32_t, int32_t, int32_t recordType, uint32_t id, char* holder) {
  uint32_t status = 0;
  if (F().Fails("pfWhoMadeLock", status)) return status;
  auto lock = F().locks.find({recordType, id});
  if (lock == F().locks.end()) return SrvErrNotFound;
  // The caller must supply at least 32 bytes. A shorter name is padded with zeros; one of 32
  // characters or more fills the buffer and has no terminator.
  std::memset(holder, 0, 32);
  std::memcpy(holder, lock->second.data(), std::min<size_t>(lock->second.size(), 32));
  return 0;
}

inline uint32_t GetLockList(uint32_t, uint32_t* byteLength, void** block) {
  uint32_t status = 0;
  if (F().Fails("pfGetLockList", status)) return status;
  std::vector<uint8_t> entries;
  for (const auto& [key, holder] : F().locks) {
    // Value initialisation zeroes the members not set below, so the copied bytes do not carry
    // leftover memory.
    DbDesc::LockEntry entry{};
    entry.database = 1;
    entry.recordType = static_cast<uint32_t>(key.first);
    entry.recordId = key.second;
    std::strncpy(entry.holder, holder.c_str(), sizeof entry.holder);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&entry);
    // Entries follow the order of the map, by record type and then by id. With no locks the call
    // succeeds with length 0 and a block that still has to be freed.
    entries.insert(entries.end(), bytes, bytes + sizeof entry);
  }
  *block = FakeServer::Block(entries.data(), entries.size());
  *byteLength = static_cast<uint32_t>(entries.size());
  return 0;
}

inline uint32_t GetNextId(uint32_t, const char* name, uint32_t* value) {
  uint32_t status = 0;
  bool failed = F().Fails("pfGetNextId", status);
  // The name is only logged: all names share one counter, so asking for two different names gives
  // 41 and then 42.
  F().calls.back() += std::string(" ") + name;
  if (failed) return status;
  *value = F().nextId++;
  return 0;
}

inline uint32_t BookmarkCreate(uint32_t, int32_t database, int32_t recordType, uint32_t* id) {
  uint32_t status = 0;
  if (F().Fails("pfBookmarkCreate", status)) return status;
  *id = F().nextObjectId++;
  // No position is saved yet; that takes a BookmarkOperation with 1.
  F().bookmarks[*id] = {database, recordType};
  return 0;
}

inline uint32_t BookmarkDrop(uint32_t, uint32_t id) {
  uint32_t status = 0;
  bool failed = F().Fails("pfBookmarkDrop", status);
  F().calls.back() += " " + std::to_string(id);
  if (failed) return status;
  // The first drop inserts the id; a second one finds it there and fails the test, apart from the
  // not-found status it also returns. An injected failure returns earlier and does not count as a
  // drop.
  EXPECT_TRUE(F().droppedBookmarks.insert(id).second) << "bookmark dropped twice";
  return F().bookmarks.erase(id) != 0 ? 0 : SrvErrNotFound;
}

inline uint32_t BookmarkOperation(uint32_t, uint32_t id, uint32_t operation) {
  uint32_t status = 0;
  bool failed = F().Fails("pfBookmarkOperation", status);
  F().calls.back() += " " + std::to_string(id) + " " + std::to_string(operation);
  if (failed) return status;
  auto bookmark = F().bookmarks.find(id);
  if (bookmark == F().bookmarks.end()) return SrvErrNotFound;
  // 1 saves the table's position, 0 goes back to it (no record is read).
  FakeServer::Table& table = F().TableOf(bookmark->second.first, bookmark->second.second);
  if (operation == 1) F().bookmarkPositions[id] = table.position;
  // Going back to a bookmark that never saved a position changes nothing and still succeeds.
  if (operation == 0 && F().bookmarkPositions.count(id) != 0) table.position = F().bookmarkPositions[id];
  return 0;
}

inline uint32_t CursorCreate(uint32_t, int32_t database, int32_t recordType, int32_t keyField, uint32_t* id) {
  uint32_t status = 0;
  bool failed = F().Fails("pfCursorCreate", status);
  F().calls.back() += " " + std::to_string(keyField);
  if (failed) return status;
  *id = F().nextObjectId++;
  // The position is left to its default of -1, before the first row. The key field is logged only,
  // so the cursor walks the rows in table order.
  F().cursors[*id] = {database, recordType};
  return 0;
}

inline uint32_t CursorDrop(uint32_t, uint32_t id) {
  uint32_t status = 0;
  if (F().Fails("pfCursorDrop", status)) return status;
  return F().cursors.erase(id) != 0 ? 0 : SrvErrNotFound;
}

// Like the engine's moves: a new block into the pointer, null on failure.
inline uint32_t CursorOperation(uint32_t, uint32_t id, uint32_t operation, uint32_t, void** record) {
  uint32_t status = 0;
  if (F().Fails("pfCursorOperation", status)) return status;
  // The caller has to pass a null pointer; a block left from an earlier move would be lost when
  // the pointer is overwritten.
  EXPECT_EQ(*record, nullptr) << "the block pointer is the server's to fill";
  *record = nullptr;
  // An id that was never created or was already dropped throws std::out_of_range here instead of
  // returning a status.
  FakeServer::CursorState& cursor = F().cursors.at(id);
  const std::vector<FakeServer::Record>& rows = F().TableOf(cursor.database, cursor.recordType).rows;
  int32_t count = static_cast<int32_t>(rows.size());
  // Operation 0 is first, 3 last, 2 next, and others step back. Unlike Move, next works on a fresh
  // cursor: -1 + 1 gives row 0. The table's own position is not involved.
  int32_t at = operation == 0 ? 0 : operation == 3 ? count - 1 : cursor.position + (operation == 2 ? 1 : -1);
  // Running off either end keeps the cursor on its last row, so a step the other way continues
  // from there.
  if (at < 0 || at >= count) return SrvErrNotFound;
  cursor.position = at;
  *record = FakeServer::Block(rows[at].data(), rows[at].size());
  return 0;
}

inline uint32_t GetServerTime(uint32_t, int64_t* time) {
  uint32_t status = 0;
  if (F().Fails("pfGetServerTime", status)) return status;
  *time = F().serverTime;
  return 0;
}

inline uint32_t OpenExtPackage(uint32_t, const char* name) {
  uint32_t status = 0;
  if (F().Fails("pfOpenExtPackage", status)) return status;
  F().openPackages.insert(name);
  return 0;
}

inline uint32_t CloseExtPackage(uint32_t, const char* name) {
  // Logged without going through Fails, so closing cannot be made to fail. Closing a package that
  // is not open also succeeds.
  F().calls.push_back("pfCloseExtPackage");
  F().openPackages.erase(name);
  return 0;
}

inline uint32_t CallExtFnc(uint32_t, const char*, const char* function, const void*, void** output,
                           uint32_t* length) {
  uint32_t status = 0;
  bool failed = F().Fails("pfCallExtFnc", status);
  // Here the length is still the size of the input; further down it is replaced by the size of the
  // output.
  F().calls.back() += std::string(" ") + function + " " + std::to_string(*length);
  if (failed) return status;
  *output = F().extOutputNull ? nullptr : FakeServer::Block(F().extOutput.data(), F().extOutput.size());
  *length = static_cast<uint32_t>(F().extOutput.size());
  return 0;
}

inline uint32_t OpenDbExA(uint32_t, int32_t number, const char*, uint32_t) {
  uint32_t status = 0;
  bool failed = F().Fails("pfOpenDbExA", status);
  F().calls.back() += " " + std::to_string(number);
  if (failed) return status;
  // Uses find, because indexing the map would create the unknown database and hide the
  // missing-name error.
  auto db = F().databases.find(number);
  if (db == F().databases.end()) return SrvErrNoDbName;
  if (db->second.open) return SrvErrDbAlreadyOpen;
  db->second.open = true;
  return 0;
}

inline uint32_t GetDbDescription(uint32_t, int32_t number, void** image, uint32_t* length) {
  uint32_t status = 0;
  if (F().Fails("pfGetDbDescription", status)) return status;
  auto db = F().databases.find(number);
  // A database has to be open before its image is handed out, so a caller opens it first or gets
  // the closed status.
  if (db == F().databases.end() || !db->second.open) return SrvErrDbClosed;
  *image = FakeServer::Block(db->second.image.data(), db->second.image.size());
  *length = static_cast<uint32_t>(db->second.image.size());
  return 0;
}

inline uint32_t LockRecords(uint32_t, uint32_t byteCount, const void* requests) {
  uint32_t status = 0;
  if (F().Fails("pfLockRecords", status)) return status;
  const auto* bytes = static_cast<const uint8_t*>(requests);
  // The requests are only kept for inspection; the locks map does not change, so WhoMadeLock knows
  // nothing of them.
  F().lastWriteData.assign(bytes, bytes + byteCount);
  return 0;
}

inline uint32_t ServerLog(const char* text, uint32_t length) {
  // The text is taken by length and needs no terminator. These messages go to serverLog and leave
  // no line in calls.
  F().serverLog.emplace_back(text, length);
  return 0;
}

}  // namespace fake

inline void FakeServer::Bind() {
  auto& t = qel::ServerFunctionTable;
  // Starts from a cleared table, so nothing bound by an earlier test survives. A new fake must
  // also be assigned below before the classes can reach it.
  t.Clear();
  t.pfFreePtr = fake::FreePtr;
  t.pfFirstRec = fake::FirstRec;
  t.pfPrevRec = fake::PrevRec;
  t.pfNextRec = fake::NextRec;
  t.pfLastRec = fake::LastRec;
  t.pfReadCurrentRec = fake::ReadCurrentRec;
  t.pfDefineKey = fake::DefineKey;
  t.pfFindRec = fake::FindRec;
  t.pfFindRecNext = fake::FindRecNext;
  t.pfFindRecPrev = fake::FindRecPrev;
  t.pfNewRec = fake::NewRec;
  t.pfModRec = fake::ModRec;
  t.pfDelRec = fake::DelRec;
  t.pfTruncateFile = fake::TruncateFile;
  t.pfFindList = fake::FindList;
  t.pfFindListOr = fake::FindListOr;
  t.pfFindGreater = fake::FindGreater;
  t.pfFindLess = fake::FindLess;
  t.pfGetAllRec = fake::GetAllRec;
  t.pfFindBetween = fake::FindBetween;
  t.pfGetCount = fake::GetCount;
  t.pfFindBlob = fake::FindBlob;
  t.pfNewBlob = fake::NewBlob;
  t.pfDelBlob = fake::DelBlob;
  t.pfBeginTransaction = fake::BeginTransaction;
  t.pfEndTransaction = fake::EndTransaction;
  t.pfGetServerParam = fake::GetServerParam;
  t.pfSetServerParam = fake::SetServerParam;
  t.pfFindData = fake::FindData;
  t.pfWriteData = fake::WriteData;
  t.pfLockRecord = fake::LockRecord;
  t.pfUnlockRecord = fake::UnlockRecord;
  t.pfWhoMadeLock = fake::WhoMadeLock;
  t.pfGetLockList = fake::GetLockList;
  t.pfGetNextId = fake::GetNextId;
  t.pfBookmarkCreate = fake::BookmarkCreate;
  t.pfBookmarkDrop = fake::BookmarkDrop;
  t.pfBookmarkOperation = fake::BookmarkOperation;
  t.pfCursorCreate = fake::CursorCreate;
  t.pfCursorDrop = fake::CursorDrop;
  t.pfCursorOperation = fake::CursorOperation;
  t.pfGetServerTime = fake::GetServerTime;
  t.pfOpenExtPackage = fake::OpenExtPackage;
  t.pfCloseExtPackage = fake::CloseExtPackage;
  t.pfCallExtFnc = fake::CallExtFnc;
  t.pfOpenDbExA = fake::OpenDbExA;
  t.pfGetDbDescription = fake::GetDbDescription;
  t.pfLockRecords = fake::LockRecords;
  t.pfServerLog = fake::ServerLog;
}
