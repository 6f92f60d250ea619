// What the engine needs to know of a dictionary, taken from its DbStruct
// once per open: files, record types with their fields, and keys. Immutable
// after Load, so it may be read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dictionary/DbStruct.h"

namespace qel::storage {

struct SchemaFile {
  std::string name;  // relative to the data folder, as the dictionary has it
  char kind = 'd';   // 'd' data, 'k' key
};

struct SchemaKey {
  int32_t field = 0;        // field number of the key field
  uint16_t key_number = 0;  // dictionary-wide
  uint16_t file = 0;        // key file index
  uint16_t record = 0;      // record index
  bool unique = false;
  uint32_t length = 0;  // key value length
};

struct SchemaField {
  uint32_t buffer_offset = 0;  // place in the record buffer
  uint32_t length = 0;
  char type = 'c';
  int32_t key = -1;  // index into Schema::keys when the field is a key
};

struct SchemaRecord {
  uint16_t file = 0;  // data file index
  uint32_t data_length = 0;
  bool timestamped = false;
  std::vector<SchemaField> fields;
  std::vector<uint16_t> keys;   // indexes into Schema::keys
  std::vector<uint16_t> files;  // the data file and every key file, ascending, once each
};

struct Schema {
  std::vector<SchemaFile> files;
  std::vector<SchemaRecord> records;
  std::vector<SchemaKey> keys;

  // Builds the schema; kRdmBadDictionary when the dictionary breaks a rule
  // the engine relies on (file indexes and kinds, fields inside their
  // record, key components inside the key, key length up to 65536, data
  // after the record header).
  int Load(const DbStruct& dict);
  // Null when field is not a field number of the dictionary.
  const SchemaField* Field(int32_t field) const;
  // Null when field is not a key field.
  const SchemaKey* Key(int32_t field, int32_t* index = nullptr) const;
  // Null when rt is not a record type.
  const SchemaRecord* Record(int32_t rt) const;
};

}  // namespace qel::storage
