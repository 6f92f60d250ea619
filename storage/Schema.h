// What the engine needs to know of a dictionary: files, record types, fields
// and keys, with every offset turned into a place in the record buffer (the
// record data without its header). Built once per open database; immutable
// afterwards, so it may be read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::storage {

struct SchemaFile {
  std::string name;  // relative to the data folder, as the dictionary has it
  char kind = 'd';   // 'd' data, 'k' key
};

struct SchemaKeyPart {
  uint32_t buffer_offset = 0;  // in the record buffer
  uint32_t key_offset = 0;     // in the key value
  uint32_t length = 0;
  char type = 'c';
  uint16_t flags = 0;
  bool descending = false;
};

struct SchemaKey {
  int32_t field = 0;       // field number of the key field
  uint16_t key_number = 0;  // dictionary-wide
  uint16_t file = 0;        // key file index
  uint16_t record = 0;      // record index
  bool unique = false;
  uint32_t length = 0;  // key value length
  std::vector<SchemaKeyPart> parts;
};

struct SchemaField {
  int32_t number = 0;
  uint32_t buffer_offset = 0;
  uint32_t length = 0;
  char type = 'c';
  uint16_t flags = 0;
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

  // Null when field is not a field number of the dictionary.
  const SchemaField* Field(int32_t field) const;
  // Null when field is not a key field.
  const SchemaKey* Key(int32_t field, int32_t* index = nullptr) const;
  // Null when rt is not a record type.
  const SchemaRecord* Record(int32_t rt) const;
  // Fills SchemaRecord::keys/files and SchemaField::key from the rest; false
  // when an index or an offset is out of range.
  bool Finish();
};

}  // namespace qel::storage
