// DictionaryBuilder: makes dictionaries (.dbd) and their companion .dbo files
// from a compact description of records, fields, keys and files. Host tools
// and test fixtures use it; the result goes through DbStruct, so a built
// dictionary is exactly what the rest of the system reads.
//
//   DictionaryBuilder b("SHOP");
//   b.Record("CUSTOMER")
//       .Field("ID", "l", KeyUnique)
//       .Field("NAME", "c33", KeyDuplicates)
//       .Field("FLAGS", "us")
//       .Key("IDNAME", {"ID", "NAME"}, KeyUnique)
//       .AutoId("ID", "COUNTER", "NEXTID");
//   b.Record("COUNTER").Field("NEXTID", "l").DboFlags(4);
//   DbStruct dict = b.Build();
//   b.WriteDbd(folder);   // folder + "SHOP.dbd"
//   b.WriteDbo(folder);   // folder + "SHOP.dbo"
//
// Field type texts: "F" double, "f" float, "d" database address, "i" int,
// "l" long, "s" short, "c" one character, "cN" a character array of N bytes
// (N - 1 characters and a terminating zero); a leading "u" sets the unsigned
// flag ("us", "ul", "uc16" for raw bytes without a terminating zero).
//
// Fields are laid out one after the other from the record's data offset (6
// unless set); a compound key takes no room in the record and its components
// are placed one after the other in the key value. Files: a record without a
// data file of its own gets "<DB>\<name>.dat"; a key without a key file uses
// the record's key file, "<DB>\<name>.key" unless set. <DB> is the builder's
// name: data and key files live in a sub-folder, so that a top-level .dat of a
// database folder is always a file blob. Keys are numbered in field-table
// order. A builder is not shared between threads.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/DbStruct.h"

// The .dbo file: R + 1 records of 11 bytes, little-endian, R the record count.
//
//   offset  size  record i (i < R) of record type 10000 + i
//   0       u8    flags: bit value 2 system record, 4 protected single-record table
//   1       u32   field number of the automatic identifier (up to 1: none)
//   5       u16   record type whose first record holds the counter
//   7       u32   field number of the counter in that record
//
//   record R, the trailer: u8 record size (11), i32 record count (R),
//   bytes 5 to 10 zero.
constexpr uint32_t kDboRecordSize = 11;

struct DboEntry {
  uint8_t flags = 1;
  uint32_t idField = 1;
  uint16_t counterType = 1;
  uint32_t counterField = 1;
};

class DictionaryBuilder {
 public:
  class RecordBuilder {
   public:
    // A data field, key or not. keyFile -1: the record's key file.
    RecordBuilder& Field(const std::string& name, std::string_view type, KeyKind key = KeyNone,
                         int32_t keyFile = -1);
    // A compound key of fields of this record declared before it, in key order.
    RecordBuilder& Key(const std::string& name, const std::vector<std::string>& components, KeyKind key,
                       int32_t keyFile = -1);
    // A group of the next memberCount fields.
    RecordBuilder& Group(const std::string& name, int32_t memberCount);
    // Key file of the record's keys that name none.
    RecordBuilder& KeyFile(int32_t fileIndex);
    RecordBuilder& DataOffset(int16_t offset);
    RecordBuilder& Flags(int16_t flags);
    RecordBuilder& Timestamped() { return Flags(static_cast<int16_t>(flags_ | 1)); }
    // .dbo values of the record type.
    RecordBuilder& DboFlags(uint8_t flags);
    RecordBuilder& AutoId(const std::string& field, const std::string& counterRecord,
                          const std::string& counterField);

    // Continue with the next record of the same builder.
    RecordBuilder& Record(const std::string& name) { return owner_->Record(name); }
    DictionaryBuilder& Builder() { return *owner_; }

   private:
    friend class DictionaryBuilder;
    struct FieldSpec {
      std::string name;
      char type;
      int16_t length;
      int16_t flags;
      char keyKind;
      int32_t keyFile;
      std::vector<std::string> components;  // 'k'
      int32_t members;                      // 'g'
    };
    RecordBuilder(DictionaryBuilder* owner, std::string name, int32_t dataFile);
    void AddField(FieldSpec spec);
    int32_t RecordKeyFile();

    DictionaryBuilder* owner_;
    std::string name_;
    int32_t dataFile_;
    int32_t keyFile_ = -1;
    int16_t dataOffset_ = 6;
    int16_t flags_ = 0;
    std::vector<FieldSpec> fields_;
    uint8_t dboFlags_ = 1;
    std::string autoIdField_, counterRecord_, counterField_;
  };

  explicit DictionaryBuilder(std::string dbName = "TESTDB");
  DictionaryBuilder(const DictionaryBuilder&) = delete;
  DictionaryBuilder& operator=(const DictionaryBuilder&) = delete;

  DictionaryBuilder& PageSize(int16_t pageSize);
  // Adds a file to the file table and returns its index. Names may use '\'.
  int32_t DataFile(const std::string& name);
  int32_t KeyFile(const std::string& name);

  // A new record with a data file of its own, or in the given data file.
  RecordBuilder& Record(const std::string& name);
  RecordBuilder& Record(const std::string& name, int32_t dataFile);

  // The dictionary, numbered -1 and named as the builder (upper-cased). Throws DbDescError
  // for a description that cannot be built: 10030 a bad type text, 2017 a
  // name used twice, 2019 an empty or unstorable name, 2003 an unknown key
  // component or identifier field, 2002 an unknown counter record, 2001 an
  // unknown file, 2040 a record or key longer than a dictionary can hold.
  DbStruct Build() const;
  std::vector<uint8_t> Image() const;
  std::vector<DboEntry> DboEntries() const;
  std::vector<uint8_t> DboImage() const;

  // folder + upper-cased name + ".dbd" / ".dbo", each replaced atomically; 0 or 10006.
  // Description errors throw as Build does.
  int32_t WriteDbd(const std::string& folder) const;
  int32_t WriteDbo(const std::string& folder) const;

  const std::string& Name() const { return dbName_; }
  // The sub-folder of the default file names, with its separator: the
  // upper-cased name, as the dictionary file's.
  std::string FileFolder() const;

 private:
  int32_t AddFile(const std::string& name, char kind);
  void CheckNewRecord(const std::string& name) const;
  RecordBuilder& AddRecord(const std::string& name, int32_t dataFile);

  std::string dbName_;
  int16_t pageSize_ = 1024;
  std::vector<std::pair<std::string, char>> files_;
  std::deque<RecordBuilder> records_;
};
