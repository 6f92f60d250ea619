// DbStruct: the in-memory copy of one database dictionary (.dbd image): the
// file, record, field, set, member, sort and compound-key tables with the
// record and field names, and every lookup the system makes on them.
//
// Numbering used by the whole system:
//   record type  = 10000 + the record's index in the record table;
//   field number = record index * 1000 + the field's position among that
//                  record's own fields (0 for its first field);
//   -1 stands for an unknown name in both.
//
// A DbStruct is a value (copyable; copies share the tables until one
// changes); it is not locked, so one object is used by one thread at a
// time, though const lookups on an object that no thread changes may run in
// parallel, and so may copies of one object. Lookups that throw raise DbDescError
// (2001 file, 2002 table, 2003 field); the list lookups never throw.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QelUtils/QelExcept.h"

static_assert(std::endian::native == std::endian::little,
              "dictionary rows are read in place as little-endian");

// The .dbd image, little-endian, no padding anywhere:
//
//   offset  size            content
//   0       22              DbStructHeader
//   22      60 x files      DbFileEntry rows
//   then    12 x records    DbRecordEntry rows
//   then    20 x fields     DbFieldEntry rows (record by record)
//   then    12 x sets       DbSetEntry rows
//   then    8 x members     DbMemberEntry rows
//   then    4 x sorts       DbSortEntry rows
//   then    8 x keys        DbKeyEntry rows
//   then    names           one per record, then one per field, each ended
//                           by a line feed (the last may end at the image end)
//
// Whatever follows the last field name is not read. The row types below have
// exactly the stored layout (all i16 members lie at even offsets); stored
// values are never renumbered.

struct DbStructHeader {
  char version[6];   // "V3.00" and one more byte (0x1A); not checked
  int16_t pageSize;  // 1024 in the held dictionaries
  int16_t fileCount;
  int16_t recordCount;
  int16_t fieldCount;
  int16_t setCount;
  int16_t memberCount;
  int16_t sortCount;
  int16_t keyCount;  // rows of the key table
};
static_assert(sizeof(DbStructHeader) == 22);

// One data or key file of the database.
struct DbFileEntry {
  char name[48];        // relative to the database folder; may use '\'
  int16_t engineValue;  // 0 in the held dictionaries
  char status;          // 'c' in the held dictionaries
  char kind;            // 'd' data file, 'k' key file
  int16_t slotSize;     // bytes per slot of the file
  int16_t slotsPerPage;
  int16_t pageSize;
  int16_t flags;

  // The name up to its zero byte, never past the 48 bytes.
  std::string Name() const;
};
static_assert(sizeof(DbFileEntry) == 60);

// One record type (table).
struct DbRecordEntry {
  int16_t fileIndex;   // the record's data file in the file table
  int16_t length;      // record length in the data file, header included
  int16_t dataOffset;  // length of the record header: first data byte
  int16_t firstField;  // index of the record's first field in the field table
  int16_t fieldCount;
  int16_t flags;  // engine flags; bit value 1 marks a timestamped record

  // Bytes of a record buffer: the record without its header.
  int32_t DataLength() const { return length - dataOffset; }
};
static_assert(sizeof(DbRecordEntry) == 12);

// Field type letters.
enum FieldType : char {
  FieldDouble = 'F',       // 8-byte double
  FieldChar = 'c',         // character array; length 1 holds one character
  FieldDbAddress = 'd',    // 4-byte database address, unsigned
  FieldFloat = 'f',        // 4-byte float
  FieldInt = 'i',          // 4-byte int
  FieldLong = 'l',         // 4-byte long
  FieldShort = 's',        // 2-byte short
  FieldGroup = 'g',        // structure of the fields that follow; no value of its own
  FieldCompoundKey = 'k',  // compound key of other fields of the record
};

// Key kinds of a field.
enum KeyKind : char {
  KeyNone = 'n',
  KeyDuplicates = 'd',
  KeyUnique = 'u',
};

// Flag bit value 4 of a field: unsigned number, or for 'c' raw bytes without
// a terminating zero. Other bits belong to the engine and are kept.
constexpr int16_t kFieldUnsigned = 4;

// One field, group or compound key.
struct DbFieldEntry {
  char keyKind;         // KeyKind letter
  char type;            // FieldType letter
  int16_t length;       // bytes; a group's whole length; a compound key's key length
  int16_t dims[3];      // 'c': character count first; group: element count
  int16_t keyFile;      // key file in the file table (0 for a non-key)
  int16_t keyNumber;    // keys of the dictionary numbered 0, 1, 2, ... (0 for a non-key)
  int16_t offset;       // from the record start, header included; for 'k' its first key-table row
  int16_t recordIndex;  // record that owns the field
  int16_t flags;

  bool IsKey() const { return keyKind == KeyUnique || keyKind == KeyDuplicates; }
  bool IsUnsigned() const { return (flags & kFieldUnsigned) != 0; }
  bool IsCompoundKey() const { return type == FieldCompoundKey; }
  bool IsGroup() const { return type == FieldGroup; }
};
static_assert(sizeof(DbFieldEntry) == 20);

// One component of a compound key; the components of one key are
// consecutive rows.
struct DbKeyEntry {
  int16_t keyField;        // field-table index of the 'k' field
  int16_t componentField;  // field-table index of the component
  int16_t offset;          // offset of the component within the key value
  int16_t sortOrder;       // 'a' (97) in the held dictionaries
};
static_assert(sizeof(DbKeyEntry) == 8);

// Rows of the engine's sets, carried as raw bytes.
struct DbSetEntry {
  uint8_t raw[12];
};
struct DbMemberEntry {
  uint8_t raw[8];
};
struct DbSortEntry {
  uint8_t raw[4];
};
static_assert(sizeof(DbSetEntry) == 12 && sizeof(DbMemberEntry) == 8 && sizeof(DbSortEntry) == 4);

constexpr int32_t kFirstRecordType = 10000;
constexpr int32_t kFieldsPerRecord = 1000;
constexpr int32_t kDictionaryHeaderSize = sizeof(DbStructHeader);

class DbStruct {
 public:
  DbStruct();
  DbStruct(const DbStruct& other);
  DbStruct& operator=(const DbStruct& other);
  ~DbStruct();

  // Empties every table and both name lists; number -1, name "". The header
  // stays as it is.
  void Clear();

  // Clears, then reads the image. 0, or 10070 (SrvErrDbStructure) when the
  // image is malformed: negative counts, an image shorter than its tables,
  // missing names, or rows that point outside the tables or the record
  // (nothing is read past the image, and the object is left cleared).
  int32_t Parse(const uint8_t* image, uint32_t length);

  // Replaces the content with these tables (no sets, members or sorts); the
  // header's counts are set from the tables. Names are stored upper-cased.
  // 0, or 10070 when the rows are not consistent, a name holds a line feed,
  // or a table is longer than a dictionary can count (the object is left
  // cleared). Number and name stay as they were.
  int32_t SetTables(const DbStructHeader& header, std::vector<DbFileEntry> files,
                    std::vector<DbRecordEntry> records, std::vector<DbFieldEntry> fields,
                    std::vector<DbKeyEntry> keys, const StrVector& recordNames, const StrVector& fieldNames);

  // Parse, then number and upper-cased name; 0 or Parse's code.
  int32_t SetDescription(const uint8_t* image, uint32_t length, const std::string& name, int32_t number);

  // Number and upper-cased name, the content left as it is.
  void SetIdentity(const std::string& name, int32_t number);

  // Reads and parses a whole .dbd file; stores number and name as given.
  // 0; 10011 when the file cannot be read (the object is left as it was);
  // 10016 when there is no memory for it; 10070 for a malformed image.
  int32_t LoadFile(const char* path, const char* name, int32_t number);

  // Writes the image to folder + database name + ".dbd" (folder as given,
  // so it ends with '/'). The file is replaced atomically: on failure the
  // old file is kept. 0 or 10006.
  int32_t SaveDbd(const char* folder) const;

  // The image in a new malloc'ed buffer that the caller frees; 0.
  int32_t Serialize(uint8_t** image, uint32_t* length) const;
  std::vector<uint8_t> Serialize() const;

  // Copies and scalars.
  void GetHeader(DbStructHeader& out) const { out = t_->header; }
  const DbStructHeader& Header() const { return t_->header; }
  int32_t GetDbNumber() const { return dbNumber_; }
  const char* GetDbName() const { return dbName_.c_str(); }
  void GetFileTable(std::vector<DbFileEntry>& out) const { out = t_->files; }
  void GetRecordTable(std::vector<DbRecordEntry>& out) const { out = t_->records; }
  void GetFieldTable(std::vector<DbFieldEntry>& out) const { out = t_->fields; }
  void GetRecordNames(StrVector& out) const { out = t_->recordNames; }
  void GetFieldNames(StrVector& out) const { out = t_->fieldNames; }
  const std::vector<DbFileEntry>& Files() const { return t_->files; }
  const std::vector<DbRecordEntry>& Records() const { return t_->records; }
  const std::vector<DbFieldEntry>& Fields() const { return t_->fields; }
  const std::vector<DbKeyEntry>& Keys() const { return t_->keys; }
  const StrVector& RecordNames() const { return t_->recordNames; }
  const StrVector& FieldNames() const { return t_->fieldNames; }

  // Lookups that never throw: null when out of range. The pointers stay
  // valid until the object is changed.
  const DbRecordEntry* FindRecordEntry(int32_t recordType) const;
  // The field of a field number; its position must lie within its record's
  // own fields.
  const DbFieldEntry* FindFieldEntry(int32_t fieldNumber) const;
  // Field-table index of a field number, or -1.
  int32_t FieldIndex(int32_t fieldNumber) const;

  // Lookups that throw DbDescError. Indexes are taken as 32-bit values and
  // range-checked before any narrowing.
  DbFileEntry FileEntry(int32_t index) const;                       // 2001
  DbRecordEntry RecordEntry(int32_t index) const;                   // 2002
  DbRecordEntry RecordEntryByType(int32_t recordType) const;        // 2002
  DbRecordEntry RecordEntryByName(const std::string& table) const;  // 2002 (table)
  DbFieldEntry FieldEntry(int32_t fieldNumber) const;               // 2003
  DbFieldEntry FieldEntryByIndex(int32_t index) const;              // 2003
  DbFieldEntry FieldEntryByName(const std::string& table,
                                const std::string& field) const;  // 2003 (table, field)

  // Names and numbers; table and field names in any case.
  int32_t RecordTypeByName(const std::string& table) const;  // -1 when unknown
  std::string RecordName(int32_t recordType) const;          // "" when out of range
  int32_t FieldNumberByName(const std::string& table, const std::string& field) const;  // -1
  // "" when out of range; the record's name goes into *table when given.
  std::string FieldName(int32_t fieldNumber, std::string* table = nullptr) const;
  int32_t RecordDataLength(const std::string& table) const;  // 2002
  // With asText, a 'c' field longer than 1 without the unsigned flag gives
  // length - 1 (room for the terminating zero). 2003.
  int32_t FieldLength(const std::string& table, const std::string& field, bool asText) const;

  // The record's fields, groups and compound keys skipped unless all. Any
  // failure leaves the list empty.
  void FieldEntries(int32_t recordType, std::vector<DbFieldEntry>& out, bool all) const;
  void FieldNames(int32_t recordType, StrVector& out, bool all) const;
  void FieldEntriesOfTable(const std::string& table, std::vector<DbFieldEntry>& out, bool all) const;
  void FieldNamesOfTable(const std::string& table, StrVector& out, bool all) const;

  // Field number of the record's first unique-key field, or -1.
  int32_t UniqueKeyField(int32_t recordType) const;
  int32_t UniqueKeyFieldByName(const std::string& table) const;
  DbFieldEntry UniqueKeyEntry(const std::string& table) const;  // 2003 when none
  // False for an empty field name; 2003 for an unknown field.
  bool IsUniqueKey(const std::string& table, const std::string& field) const;
  bool IsCompoundKey(int32_t fieldNumber) const;                                       // 2003
  bool IsCompoundKeyByName(const std::string& table, const std::string& field) const;  // 2003

  // Compound keys. The list lookups never throw: any failure leaves the list
  // empty; a field that is not 'k' gives an empty list.
  void KeyEntries(int32_t fieldNumber, std::vector<DbKeyEntry>& out) const;
  void KeyFieldEntries(int32_t fieldNumber, std::vector<DbFieldEntry>& out) const;
  // Appends the component names in key order (the list is not emptied first).
  void KeyFieldNames(int32_t fieldNumber, StrVector& out) const;
  // Appends the component names; 2003 (table, key) when the key is unknown.
  void CompoundKeyFieldNames(const std::string& table, const std::string& key, StrVector& out) const;
  // Whether field is a component; false when the field is not 'k'. 2003.
  bool IsKeyComponent(int32_t keyFieldNumber, const std::string& field) const;
  // The same by names; false when the key is unknown. Never throws.
  bool IsKeyComponentByName(const std::string& table, const std::string& key, const std::string& field) const;
  // Appends the components of a compound key, else the field's own name. 2003.
  void KeyFieldsOrSelf(const std::string& table, const std::string& field, StrVector& out) const;
  // The name of the table's compound key made of exactly these fields (in
  // any order), or "". The text stays valid until the next call.
  const char* FindCompoundKey(const std::string& table, const StrVector& names);

  // Lookups that throw at the caller's location.
  int32_t RecordTypeOrThrow(const std::string& table, SourceSite at) const;  // 2002
  int32_t FieldNumberOrThrow(const std::string& table, const std::string& field,
                             SourceSite at) const;  // 2003
  std::pair<int32_t, int32_t> RecordAndFieldOrThrow(const std::string& table, const std::string& field,
                                                    SourceSite at) const;  // 2002 or 2003

 private:
  int32_t ParseChecked(const uint8_t* image, uint32_t length);
  bool IsConsistent() const;
  int32_t RecordIndexByName(const std::string& table) const;

  // The tables, shared by copies until one of them changes: a copy costs
  // a reference, and a change gives the changed object tables of its own.
  struct Tables {
    DbStructHeader header{};
    std::vector<DbFileEntry> files;
    std::vector<DbRecordEntry> records;
    std::vector<DbFieldEntry> fields;
    std::vector<DbKeyEntry> keys;
    std::vector<DbSetEntry> sets;
    std::vector<DbMemberEntry> members;
    std::vector<DbSortEntry> sorts;
    StrVector recordNames;
    StrVector fieldNames;
  };
  // The tables for changing, this object's own.
  Tables& Own();
  // The empty tables that every new object starts with.
  static const std::shared_ptr<Tables>& NoTables();

  std::shared_ptr<Tables> t_;
  int32_t dbNumber_;
  std::string dbName_;
  std::string lastCompoundKey_;
};

// The whole content of a dictionary file, read through File under a lock of
// the range read. 0, 10011 when it cannot be opened or wholly read, 10016
// when there is no memory.
int32_t ReadDictionaryFile(const std::string& path, std::vector<uint8_t>& out);
