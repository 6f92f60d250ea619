// Dictionary images from outside (a .dbd file, a description sent by a
// server): parse them, ask every lookup, write them back, build the engine's
// schema, and extract and compare every field of record buffers of exactly
// the record's length, as the engine does once a dictionary is accepted.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "QelUtils/QelExceptBase.h"
#include "dictionary/CharTable.h"
#include "dictionary/DbStruct.h"
#include "dictionary/FieldCompare.h"
#include "storage/Schema.h"

namespace {

// A lookup that may refuse: only the system's own exceptions are answers.
template <class F>
void Ask(F&& lookup) {
  try {
    lookup();
  } catch (const QelExceptBase&) {
  }
}

void CheckRoundTrip(const DbStruct& dict) {
  const std::vector<uint8_t> image = dict.Serialize();
  DbStruct again;
  if (again.Parse(image.data(), static_cast<uint32_t>(image.size())) != 0) abort();
  if (again.Serialize() != image) abort();
}

void AskLookups(DbStruct& dict) {
  for (int32_t i = 0; i < static_cast<int32_t>(dict.Files().size()); ++i) (void)dict.FileEntry(i).Name();
  Ask([&] { dict.FileEntry(static_cast<int32_t>(dict.Files().size())); });
  const StrVector& fieldNames = dict.FieldNames();
  for (int32_t r = 0; r < static_cast<int32_t>(dict.Records().size()); ++r) {
    const int32_t type = kFirstRecordType + r;
    const std::string table = dict.RecordName(type);
    if (dict.RecordTypeByName(table) < 0) abort();
    Ask([&] { dict.RecordDataLength(table); });
    Ask([&] { dict.UniqueKeyEntry(table); });
    (void)dict.UniqueKeyField(type);
    std::vector<DbFieldEntry> entries;
    StrVector names;
    dict.FieldEntries(type, entries, true);
    dict.FieldNames(type, names, true);
    const DbRecordEntry& record = dict.Records()[r];
    for (int32_t pos = 0; pos < record.fieldCount; ++pos) {
      const int32_t number = r * kFieldsPerRecord + pos;
      const std::string& field = fieldNames[record.firstField + pos];
      (void)dict.FieldNumberByName(table, field);
      (void)dict.FieldName(number);
      Ask([&] { dict.FieldLength(table, field, true); });
      Ask([&] { dict.IsUniqueKey(table, field); });
      Ask([&] { dict.IsCompoundKey(number); });
      StrVector components;
      dict.KeyFieldNames(number, components);
      std::vector<DbFieldEntry> componentEntries;
      dict.KeyFieldEntries(number, componentEntries);
      Ask([&] { dict.IsKeyComponent(number, field); });
      Ask([&] {
        StrVector parts;
        dict.KeyFieldsOrSelf(table, field, parts);
      });
      if (!components.empty()) (void)dict.FindCompoundKey(table, components);
    }
    Ask([&] { dict.FieldEntry(r * kFieldsPerRecord + record.fieldCount); });
  }
  (void)dict.RecordName(kFirstRecordType + static_cast<int32_t>(dict.Records().size()));
}

// A block of exactly that many bytes (never null, even when empty).
std::unique_ptr<uint8_t[]> Block(uint32_t size) { return std::unique_ptr<uint8_t[]>(new uint8_t[size]()); }

// Every accepted field is read from record buffers of exactly the record's
// length, so that a field the dictionary places outside its record shows.
void ExtractAndCompare(const DbStruct& dict, const CharTable& collation) {
  for (int32_t r = 0; r < static_cast<int32_t>(dict.Records().size()); ++r) {
    const DbRecordEntry& record = dict.Records()[r];
    for (int32_t pos = 0; pos < record.fieldCount; ++pos) {
      FieldAccess access;
      if (!access.Prepare(dict, r * kFieldsPerRecord + pos)) continue;
      const uint32_t length = access.RecordLength();
      const auto a = Block(length), b = Block(length);
      for (uint32_t i = 0; i < length; ++i) {
        a[i] = static_cast<uint8_t>('a' + i % 26);
        b[i] = static_cast<uint8_t>('A' + i % 7);
      }
      const auto keyA = Block(access.ValueLength()), keyB = Block(access.ValueLength());
      access.Extract(a.get(), keyA.get());
      access.Extract(b.get(), keyB.get());
      for (const CharTable* table : {static_cast<const CharTable*>(nullptr), &collation}) {
        (void)access.Equals(a.get(), b.get(), table);
        (void)access.Greater(a.get(), b.get(), table);
        (void)access.Less(b.get(), a.get(), table);
        (void)access.CompareKeys(keyA.get(), keyB.get(), table);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  DbStruct dict;
  if (dict.Parse(data, static_cast<uint32_t>(size)) != 0) {
    if (!dict.Records().empty() || !dict.Fields().empty() || dict.GetDbNumber() != -1) abort();
    return 0;
  }
  CheckRoundTrip(dict);
  AskLookups(dict);
  qel::storage::Schema schema;
  (void)schema.Load(dict);
  static const CharTable collation = CharTable::FromText("ignorecase\r\n");
  ExtractAndCompare(dict, collation);
  return 0;
}
