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

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QelCliStl/DbStruct.h"
#include "QelUtils/QeMap.h"
#include "QelUtils/QelBuf.h"
#include "QelUtils/QelExceptBase.h"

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
  int32_t RecordTypeOrThrow(const std::string& table, const SourceLocation& where) const;
  int32_t FieldNumberOrThrow(const std::string& table, const std::string& field,
                             const SourceLocation& where) const;
  std::pair<int32_t, int32_t> RecordAndFieldOrThrow(const std::string& table, const std::string& field,
                                                    const SourceLocation& where) const;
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
  // key, natural order). 2002, 2003, 2009, 10038, or the server's status.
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
  int32_t BufferIndexOrThrow(const std::string& table, const SourceLocation& where) const;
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
};
