// DbDesc: one open database as the table classes see it. It designates a
// dictionary (DbStruct, not owned), holds one record buffer per table into
// which records are read and from which they are written, the records that the
// last searches of each table fetched (a main and an alternate list), the
// per-table settings, the connection handle sent with every server call, and
// the queue of pending blob operations.
//
// Descriptions are values: copies share the dictionary but own their buffers
// and lists. Several descriptions may designate one dictionary, and a load
// through one of them changes what the others see; every buffer and list
// therefore carries its own size, and no copy goes beyond it.
//
// Errors are DbDescError (codes 2000-2045, or the server's status) unless a
// declaration says otherwise. A description has no lock: one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QelUtils/QeMap.h"
#include "QelUtils/QelBuf.h"
#include "QelUtils/QelExceptBase.h"
#include "dictionary/DbStruct.h"

class RdmFld;

// Option codes of a table: 0 writes address the record by its unique key; 5 a
// failed key search clears the record buffer; 6 blob writes are queued.
using TableOptions = std::set<int>;

// Settings of one table.
struct TableInfo {
  int32_t keyField = 1;  // 1: no key defined, natural order
  std::string sortText;  // upper-case field of the last sort of the list
  TableOptions options;
};

// The records of one table fetched by its last search, back to back.
struct RecordList {
  std::vector<uint8_t> data;
  uint32_t recordSize = 0;  // fixed when the list is created
  int32_t currentIndex = -1;

  uint32_t ByteLength() const { return static_cast<uint32_t>(data.size()); }
  // A table without data bytes holds no countable records.
  uint32_t Count() const { return recordSize == 0 ? 0 : ByteLength() / recordSize; }
  bool HoldsIndex(int32_t index) const { return index >= 0 && static_cast<uint32_t>(index) < Count(); }
  const uint8_t* Entry(uint32_t index) const { return data.data() + size_t{index} * recordSize; }
  uint8_t* Entry(uint32_t index) { return data.data() + size_t{index} * recordSize; }
};

// One pending blob operation of a table field.
struct BlobItem {
  uint8_t operation = 0;  // 1 delete, 2 write, 4 delete then write
  std::string tableName;
  std::string fieldName;
  QelBuf data;
};

class DbDesc {
 public:
  // The connection handle of a description bound to no user (the server's
  // "no such user" code).
  static constexpr uint32_t kNoHandle = 10014;
  // Aggregates of SumField.
  enum Aggregate : uint32_t { kCount = 0, kSum = 1, kAverage = 2, kMaximum = 3, kMinimum = 4 };
  // List moves: the navigation directions, plus "before the first".
  enum ListDirection : uint32_t { kFirst = 0, kPrevious = 1, kNext = 2, kLast = 3, kBeforeFirst = 5 };

  DbDesc();
  DbDesc(const DbDesc& other);
  // Copies version, dictionary pointer, settings, handle, buffers and lists;
  // the marked tables and the blob queue are not copied.
  DbDesc& operator=(const DbDesc& other);
  ~DbDesc();

  // Frees every record buffer and both list vectors. Returns 0.
  int32_t ReleaseBuffers();

  // --- Loading ---------------------------------------------------------------
  // Parses the image into the designated dictionary, then sets its database
  // number and upper-case name. 0, or the dictionary's code for a malformed
  // image.
  int32_t SetDescription(const uint8_t* image, uint32_t length, const std::string& dbName, int32_t dbNumber);
  // SetDescription of a whole file; 10011 when it cannot be opened, 10016 when
  // no buffer can be had; nothing is raised for these and the description is
  // then unchanged.
  int32_t LoadDescriptionFile(const char* path, const char* dbName, int32_t dbNumber);
  // Fills the designated dictionary from the image and builds zero-filled
  // buffers, empty lists and settings {key 1, options {5}} for every table.
  // Settings of names already known are kept.
  // 0, or the dictionary's code for a malformed image (it is then empty).
  int32_t ParseDescription(const uint8_t* image, uint32_t length);
  int32_t SaveDbd(const char* folder);
  // A new malloc'ed dictionary image for the caller.
  int32_t Serialize(uint8_t** image, uint32_t* length);

  // The designated dictionary. Owners of descriptions of several databases
  // point it to a dictionary of their own before loading; it is never freed
  // by a description. A new description designates one shared empty
  // dictionary.
  DbStruct* GetDbStruct() const { return dict_; }
  void SetDbStruct(DbStruct* dictionary) { dict_ = dictionary != nullptr ? dictionary : &DefaultDbStruct(); }
  static DbStruct& DefaultDbStruct();

  // --- Dictionary access (the DbStruct rules and errors) --------------------
  void GetHeader(DbStructHeader& header) const;
  int32_t GetDbNumber() const;
  const char* GetDbName() const;
  DbFileEntry FileEntry(uint16_t index) const;
  void GetFileTable(std::vector<DbFileEntry>& out) const;
  DbRecordEntry RecordEntry(uint16_t recordIndex) const;
  DbRecordEntry RecordEntryByType(int32_t recordType) const;
  DbRecordEntry RecordEntryByName(const std::string& table) const;
  void GetRecordTable(std::vector<DbRecordEntry>& out) const;
  // All bits set when the table is unknown.
  int32_t RecordTypeByName(const std::string& table) const;
  std::string RecordName(int32_t recordType) const;
  void GetRecordNames(StrVector& out) const;
  DbFieldEntry FieldEntry(int32_t fieldNumber) const;
  DbFieldEntry FieldEntryByIndex(uint16_t recordIndex, uint8_t position) const;
  DbFieldEntry FieldEntryByName(const std::string& table, const std::string& field) const;
  void GetFieldTable(std::vector<DbFieldEntry>& out) const;
  // -1 when unknown.
  int32_t FieldNumberByName(const std::string& table, const std::string& field) const;
  std::string FieldName(int32_t fieldNumber, std::string* table = nullptr) const;
  void GetFieldNames(StrVector& out) const;
  void FieldEntries(int32_t recordType, std::vector<DbFieldEntry>& out, bool all) const;
  void FieldEntriesByName(const std::string& table, std::vector<DbFieldEntry>& out, bool all) const;
  void FieldNames(int32_t recordType, StrVector& out, bool all) const;
  void FieldNamesByName(const std::string& table, StrVector& out, bool all) const;
  void KeyEntries(int32_t keyField, std::vector<DbKeyEntry>& out) const;
  void KeyFieldEntries(int32_t keyField, std::vector<DbFieldEntry>& out) const;
  void KeyFieldNames(int32_t keyField, StrVector& out) const;
  std::string FindCompoundKey(const std::string& table, const StrVector& fields) const;
  void CompoundKeyFieldNames(const std::string& table, const std::string& key, StrVector& out) const;
  int32_t UniqueKeyField(int32_t recordType) const;
  int32_t UniqueKeyFieldByName(const std::string& table) const;
  bool IsUniqueKey(const std::string& table, const std::string& field) const;
  int32_t FieldLength(const std::string& table, const std::string& field, bool text) const;

  // --- Record buffers ---------------------------------------------------------
  // Copies one record from source into the table's buffer; false for an
  // unknown table.
  bool SetRecordBuffer(const void* source, const std::string& table);
  // A malloc'ed copy of the buffer (freed with free / SrvFreePtr); false for
  // an unknown table or no memory.
  bool CopyRecordBuffer(void** block, const std::string& table) const;
  bool ClearRecordBuffer(const std::string& table);
  // Record length - data offset; raises for an unknown table.
  int32_t RecordDataLength(const std::string& table) const;
  // The table's buffer itself (its size is the record's data length when it
  // was loaded); raises 2002 for an unknown table.
  const std::vector<uint8_t>& RecordBuffer(const std::string& table) const;

  // Whole lists. An unknown table raises 2002 with the name.
  // A malloc'ed copy of the active list; false when it is empty; 10016 when no
  // memory.
  bool CopyRecordList(void** block, uint32_t* length, const std::string& table) const;
  void SetRecordList(const std::string& table, const void* data, uint32_t length);
  void AppendToRecordList(const std::string& table, const void* data, uint32_t length);

  // --- Field values (the record buffer of the field's table) -----------------
  // Raw bytes of a field in a record block laid out like the table's records.
  // 'g' and 'k' fields, and fields that lie outside the record, raise 2003.
  void GetField(const void* record, void* destination, int32_t fieldNumber) const;
  void PutField(void* record, const void* source, int32_t fieldNumber) const;
  void GetFieldByName(const void* record, void* destination, const std::string& table,
                      const std::string& field) const;
  void PutFieldByName(void* record, const void* source, const std::string& table,
                      const std::string& field) const;

  std::string GetFieldText(int32_t fieldNumber) const;
  std::string GetFieldTextByName(const std::string& table, const std::string& field) const;
  // False when the table has no buffer or the type has no text form.
  bool SetFieldText(const std::string& text, int32_t fieldNumber);
  bool SetFieldTextByName(const std::string& text, const std::string& table, const std::string& field);

  // The text form of a field's bytes, and back. `field` points to the field's
  // first byte and holds the field's length.
  bool FieldToText(const void* field, std::string& text, int32_t fieldNumber) const;
  bool TextToField(void* field, const std::string& text, int32_t fieldNumber) const;
  // FieldToText by the field's dictionary row.
  static bool BytesToText(const void* field, const DbFieldEntry& entry, std::string& text);
  // "A", "41", "0x41" all give 65; anything else of two or more characters
  // raises 2004.
  static uint8_t HexToBytes(const std::string& text);
  // The 32 bits that an integer field stores for a text: signed fields
  // saturate to the signed 32-bit range; unsigned ones take 0..4294967295
  // and keep a negative value as its two's-complement bits (-1 stores
  // 4294967295).
  static uint32_t TextToIntegerBits(const std::string& text, bool unsignedField);
  static std::string BytesToHex(uint8_t value);

  // --- Record lists -------------------------------------------------------------
  // By record index; the index must belong to a table of this description.
  RecordList& ActiveRecordList(uint32_t recordIndex);
  const RecordList& ActiveRecordList(uint32_t recordIndex) const;
  void ResetRecordList(uint32_t recordIndex);
  RecordList& ReplaceRecordList(uint32_t recordIndex, const void* data, uint32_t length);
  void AppendRecordList(uint32_t recordIndex, const void* data, uint32_t length);
  bool FreeRecordList(const std::string& table);

  bool MarkRecordType(int32_t recordType, bool on);
  bool IsMarked(uint32_t recordIndex) const;
  void UseAlternateList(const std::string& table);
  bool SetAlternateList(const std::string& table, bool on);

  int32_t GetListPosition(const std::string& table) const;
  bool SetListPosition(const std::string& table, int32_t index);
  bool SetListPosition(int32_t index, const std::string& table) { return SetListPosition(table, index); }
  bool ListMove(uint32_t direction, const std::string& table);
  bool FetchNext(const std::string& table);
  int32_t ListCount(const std::string& table) const;
  bool IsListEmpty(const std::string& table) const;

  std::string SumField(const std::string& table, const std::string& field, uint32_t aggregate);
  void SortList(const std::string& table, const std::string& field, bool descending);
  std::string GetSortText(const std::string& table) const;

  int32_t FindInListByField(const std::string& table, const std::string& field, const std::string& value,
                            int32_t start);
  int32_t FindInList(const std::string& table, const std::vector<std::pair<std::string, std::string>>& pairs,
                     int32_t start);
  bool LocateInListByField(const std::string& table, const std::string& field, const std::string& value,
                           int32_t start);
  bool LocateInList(const std::string& table, const std::vector<std::pair<std::string, std::string>>& pairs,
                    int32_t start);

  bool UpdateListEntry(const std::string& table, bool raise);
  bool RemoveListEntry(const std::string& table, int32_t index);
  bool RemoveCurrentFromList(const std::string& table);
  int32_t RemoveFromListByField(const std::string& table, const std::string& field, const std::string& value,
                                int32_t start);
  void RemoveAllFromListByField(const std::string& table, const std::string& field, const std::string& value,
                                int32_t start);

  void AppendRecordToList(const std::string& table);
  bool AppendValuesToList(const std::string& table, const std::string& field,
                          const std::vector<std::string>& values);
  bool AppendColumnsToList(const std::string& table,
                           const std::map<std::string, std::vector<std::string>>& columns);

  // Name lookups that raise 2002 / 2003 at the caller's location.
  int32_t RecordTypeOrThrow(const std::string& table, SourceSite where) const;
  int32_t FieldNumberOrThrow(const std::string& table, const std::string& field, SourceSite where) const;
  std::pair<int32_t, int32_t> RecordAndFieldOrThrow(const std::string& table, const std::string& field,
                                                    SourceSite where) const;
  // A field's position inside a record buffer or list entry.
  int32_t FieldOffset(const std::string& table, const std::string& field) const;
  int32_t FieldOffsetByNumbers(int32_t recordType, int32_t fieldNumber) const;

  // --- Table options (an unknown table raises QeMapExcept) -------------------
  void AddTableOption(const std::string& table, int32_t code);
  void RemoveTableOption(const std::string& table, int32_t code);
  void AddTableOptions(const std::string& table, const TableOptions& codes);
  void RemoveTableOptions(const std::string& table, const TableOptions& codes);
  void SetTableOptions(const std::string& table, const TableOptions& codes);
  TableOptions GetTableOptions(const std::string& table) const;
  void AddOptionAllTables(int32_t code);
  void RemoveOptionAllTables(int32_t code);
  void AddOptionsAllTables(const TableOptions& codes);
  void RemoveOptionsAllTables(const TableOptions& codes);
  void SetOptionsAllTables(const TableOptions& codes);
  static TableOptions DefaultTableOptions() { return {5}; }

  // --- Keys ---------------------------------------------------------------------
  // Makes the field the table's current key on the server (empty name: no
  // key, natural order). 2002, 2003, 2009, 10038, or the server's status;
  // 2006 for a key whose field number is 1 (the second field of the first
  // table), which the server would take for "no key".
  void DefineKey(const std::string& table, const std::string& keyName);
  std::string CurrentKeyName(const std::string& table) const;
  std::string GetUniqueKeyName(const std::string& table) const;
  bool DefineUniqueKey(const std::string& table);
  bool IsInUniqueKey(const std::string& table, const std::string& field) const;
  DbFieldEntry UniqueKeyFieldEntry(const std::string& table) const;
  bool IsCompoundKey(const std::string& table, const std::string& field) const;
  bool IsCompoundKeyField(int32_t fieldNumber) const;
  bool IsComponentOf(int32_t keyField, const std::string& field) const;
  bool IsKeyComponent(const std::string& table, const std::string& key, const std::string& field) const;
  void GetKeyFields(const std::string& table, const std::string& key, StrVector& out) const;
  void GetFieldValues(const std::string& table, const std::vector<std::string>& fields, StrVector& out) const;
  bool HasTable(const std::string& table) const;
  bool HasField(const std::string& table, const std::string& field) const;

  // --- Connection -----------------------------------------------------------------
  uint32_t GetHandle() const { return handle_; }
  void SetHandle(uint32_t handle) { handle_ = handle; }
  // True when list searches over a value list can run: pfFindListOr and the
  // threaded export behind it are bound.
  static bool HasFindListOr();

 private:
  // The record index of a table that has a buffer here, or -1.
  int32_t BufferIndex(const std::string& table) const;
  int32_t BufferIndexOrThrow(const std::string& table, SourceSite where) const;
  uint32_t DictionaryDataLength(uint32_t recordIndex) const;
  // Copies entry `index` of the list into the record buffer.
  void LoadEntry(uint32_t recordIndex, const RecordList& list, uint32_t index);
  void ClearBuffer(uint32_t recordIndex);
  void BuildTables();
  TableInfo& Info(const std::string& table);
  const TableInfo& Info(const std::string& table) const;
  // The start and length of a field in a record block of blockSize bytes;
  // 2003 for a field that does not lie wholly inside it.
  std::pair<uint32_t, uint32_t> FieldSpan(int32_t fieldNumber, uint32_t blockSize) const;
  // Leaves the current entry loaded again after a search through the list.
  void ReloadCurrent(uint32_t recordIndex);
  int32_t FindInListFrom(const std::string& table, int32_t start,
                         const std::vector<std::pair<std::string, std::string>>& pairs);
  void AppendBlockToList(const std::string& table, const std::vector<uint8_t>& block);

  int32_t version_[4] = {-1, -1, -1, -1};
  std::vector<std::vector<uint8_t>> buffers_;
  std::vector<RecordList> mainLists_;
  std::vector<RecordList> alternateLists_;
  std::set<uint32_t> marked_;
  QeMap<std::string, TableInfo> tables_;
  uint32_t handle_ = kNoHandle;
  std::vector<BlobItem> blobQueue_;
  DbStruct* dict_;

  // === Server calls: moves, key searches, record writes, list searches,
  // blobs, transactions, locks, counters, bookmarks and cursors ==============
  // Every call tests its server-function entry first (10038 naming it). A
  // record travels as record length - data offset bytes; a buffer or list
  // whose size no longer matches the dictionary raises 10036 before anything
  // is sent. Not found (10002) is false unless a declaration says otherwise;
  // any other status raises DbDescError with that code.
 public:
  // 28 bytes of the server's lock list, as it sends them.
  struct LockEntry {
    uint32_t database;
    uint32_t recordType;
    uint32_t recordId;
    char holder[16];
  };

  // Navigation: 0 first, 1 previous, 2 next, 3 last, 4 current; others raise
  // 2005 before anything is sent. A record read becomes the whole list and is
  // loaded into the buffer. Nothing in direction 0 or 3 clears buffer and
  // list; in the other directions they stay.
  bool Navigate(int32_t direction, const std::string& table);

  // Searches by the current key for the key value in the table's buffer.
  // Replace: the found record becomes the whole list and the buffer; else it
  // is appended and the buffer stays. A miss empties the list (and, replacing
  // with option 5, the buffer).
  bool FindRec(const std::string& table, bool replace);
  bool FindRecNext(const std::string& table, bool replace);
  bool FindRecPrev(const std::string& table, bool replace);
  bool FindRec(const std::string& table) { return FindRec(table, true); }
  bool FindRecAppend(const std::string& table) { return FindRec(table, false); }
  bool FindRecByKey(const std::string& table, const std::string& key);
  bool FindRecByKeyAppend(const std::string& table, const std::string& key);
  bool FindRecNext(const std::string& table) { return FindRecNext(table, true); }
  bool FindRecNextAppend(const std::string& table) { return FindRecNext(table, false); }
  bool FindRecNextByKey(const std::string& table, const std::string& key);
  bool FindRecNextByKeyAppend(const std::string& table, const std::string& key);
  bool FindRecPrev(const std::string& table) { return FindRecPrev(table, true); }
  bool FindRecPrevAppend(const std::string& table) { return FindRecPrev(table, false); }
  bool FindRecPrevByKey(const std::string& table, const std::string& key);
  bool FindRecPrevByKeyAppend(const std::string& table, const std::string& key);

  // Record writes. The table's queued blob writes are sent first (their ids
  // land in the buffer); queued blob deletions run only after the record
  // write succeeded. When it fails, the blobs just written are deleted, the
  // old ids are back in the buffer and the queue is as it was.
  // NewRec raises every failure, 10002 included. ModRec and DelRec give false
  // for a missing record unless strict; with option 0 they address the
  // record by its unique key (10028 when there is none) and define the
  // caller's key again on every path.
  void NewRec(const std::string& table);
  bool ModRec(const std::string& table, bool strict);
  bool DelRec(const std::string& table, bool strict);
  // An empty name empties every file of the database. 10002 raises.
  void TruncateFile(const std::string& table);

  // List searches. Replace: the result becomes the main list, which then
  // moves by direction; else it is appended. False when nothing was found
  // (replacing: list and buffer then emptied). Errors carry table and key.
  bool FindList(const std::string& table, const std::string& key, int32_t direction, bool replace);
  bool FindListOr(const std::string& table, const std::string& key, int32_t direction, bool replace);
  bool FindGreater(const std::string& table, const std::string& key, int32_t direction, bool replace);
  bool FindLess(const std::string& table, const std::string& key, int32_t direction, bool replace);
  // Every record whose field differs from the buffer's value of it.
  bool GetAllRec(const std::string& table, const std::string& field, int32_t direction, bool replace);
  // Bounds: the first two records of the active list (2039 with fewer).
  bool FindBetween(const std::string& table, const std::string& key, int32_t direction, bool replace);
  bool FindList(const std::string& table, const std::string& key, int32_t direction) {
    return FindList(table, key, direction, true);
  }
  bool FindListAppend(const std::string& table, const std::string& key) {
    return FindList(table, key, kBeforeFirst, false);
  }
  bool FindListOr(const std::string& table, const std::string& key, int32_t direction) {
    return FindListOr(table, key, direction, true);
  }
  bool FindListOrAppend(const std::string& table, const std::string& key) {
    return FindListOr(table, key, kBeforeFirst, false);
  }
  bool FindGreater(const std::string& table, const std::string& key, int32_t direction) {
    return FindGreater(table, key, direction, true);
  }
  bool FindGreaterAppend(const std::string& table, const std::string& key) {
    return FindGreater(table, key, kBeforeFirst, false);
  }
  bool FindLess(const std::string& table, const std::string& key, int32_t direction) {
    return FindLess(table, key, direction, true);
  }
  bool FindLessAppend(const std::string& table, const std::string& key) {
    return FindLess(table, key, kBeforeFirst, false);
  }
  bool GetAllRec(const std::string& table, const std::string& field, int32_t direction) {
    return GetAllRec(table, field, direction, true);
  }
  bool GetAllRecAppend(const std::string& table, const std::string& field) {
    return GetAllRec(table, field, kBeforeFirst, false);
  }
  bool FindBetween(const std::string& table, const std::string& key, int32_t direction) {
    return FindBetween(table, key, direction, true);
  }
  bool FindBetweenAppend(const std::string& table, const std::string& key) {
    return FindBetween(table, key, kBeforeFirst, false);
  }

  // Blobs by id (-1: none). FindBlob hands back a malloc'ed copy (free it
  // with free / SrvFreePtr). NewBlob stores the data as a new blob and only
  // then, with replace, deletes the old one; on failure the id is unchanged.
  bool FindBlob(int32_t id, void** data, uint32_t* length);
  bool NewBlob(int32_t* id, const void* data, uint32_t length, bool replace);
  bool DelBlob(int32_t* id);
  // Blobs of a field of the table's buffer, which holds the id. With option
  // 6 writes and deletes are queued for the next record write instead.
  bool ReadBlobField(const std::string& table, const std::string& field, void** data, uint32_t* length);
  bool WriteBlobField(const std::string& table, const std::string& field, const void* data, uint32_t length,
                      bool replace);
  bool DeleteBlobField(const std::string& table, const std::string& field);
  // Operation 1 delete, 2 write, 4 write over a deleted blob.
  bool QueueBlob(const std::string& table, const std::string& field, const void* data, uint32_t length,
                 uint8_t operation);
  // Sends the table's queued items now, deletions included.
  void FlushBlobQueue(const std::string& table);
  const std::vector<BlobItem>& BlobQueue() const { return blobQueue_; }

  void SetVersion(int32_t major, int32_t minor, int32_t sub, int32_t build);
  std::array<int32_t, 4> GetVersion() const;
  // Raises the status of building the dictionary image; else false.
  bool CheckSerialize();

  // False for 10023 (a transaction is active) unless raiseWhenActive.
  bool BeginTransaction(const std::string& name, bool raiseWhenActive);
  void EndTransaction(bool commit);
  void GetServerParam(const std::string& name, std::string& value);
  void SetServerParam(const std::string& name, const std::string& value);
  // Re-reads the table's current record into its buffer; the list stays.
  bool ReadCurrentRec(const std::string& table, bool raiseWhenNone);
  // File blobs. Kind 2 needs a variant (2003 for -1); otherwise -1 means this
  // database. FindData writes at most length bytes to destination.
  void FindData(uint32_t position, uint32_t length, void* destination, char kind, int32_t variant);
  void WriteData(const void* data, uint32_t length, uint32_t* position, char kind, int32_t variant);
  // False when another holder has the lock; its name then goes to holder
  // (when given).
  bool LockRecord(const std::string& table, uint32_t recordId, std::string* holder);
  bool UnlockRecord(const std::string& table, uint32_t recordId);
  bool WhoMadeLock(const std::string& table, uint32_t recordId, std::string& holder);
  // Appends the server's locks to out.
  void GetLockList(std::vector<LockEntry>& out);
  uint32_t GetNextId(const std::string& counter);
  // 0 for an empty table.
  uint32_t GetCount(const std::string& table);
  // Bookmarks and cursors live on the server; these return its status.
  int32_t BookmarkCreate(uint32_t* id, const std::string& table);
  int32_t BookmarkDrop(uint32_t id);
  int32_t BookmarkOperation(uint32_t id, uint32_t operation);
  int32_t CursorCreate(uint32_t* id, const std::string& table, const std::string& key);
  int32_t CursorDrop(uint32_t id);
  // A record reached becomes the table's list (the buffer is not loaded).
  bool CursorOperation(uint32_t id, const std::string& table, uint32_t operation);

 private:
  // One blob change that a record write is about to carry.
  struct SentBlob {
    std::string field;
    int32_t oldId;
    int32_t newId;  // the blob written, -1 for a deletion
    bool deleteOld;
  };
  // The record size that the server is told, after checking that the
  // table's buffer and active list still have it (10036 otherwise).
  uint32_t ServerRecordSize(uint32_t recordIndex) const;
  bool KeySearch(const std::string& table, bool replace,
                 uint32_t (*slot)(uint32_t, int32_t, int32_t, uint32_t, void**), const char* slotName);
  bool WriteRecord(const std::string& table, bool strict, bool modify);
  uint32_t SendRecord(const std::string& table, int32_t recordType, bool copyBack,
                      uint32_t (*slot)(uint32_t, int32_t, int32_t, uint32_t, void**), const char* slotName);
  bool StoreSearchResult(int32_t recordType, const std::string& table, const std::string& key,
                         uint32_t status, void* result, uint32_t length, int32_t direction, bool replace);
  bool ListSearch(const std::string& table, const std::string& key, int32_t direction, bool replace,
                  uint32_t (*slot)(uint32_t, uint32_t*, void**, void**, int32_t, int32_t, int32_t),
                  const char* slotName, int kind);
  // Sends the table's queued blob writes and notes what they changed; the
  // queue is left as it is. A failure undoes what was sent and raises.
  std::vector<SentBlob> SendQueuedBlobs(const std::string& table);
  // After the record write: written, the old blobs are deleted and the items
  // leave the queue; not written, the new blobs go and the old ids return.
  void FinishQueuedBlobs(const std::string& table, const std::vector<SentBlob>& sent, bool written);
  int32_t FileBlobVariant(char kind, int32_t variant) const;
};
