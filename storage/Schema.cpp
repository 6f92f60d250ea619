/*
 * Turns a dictionary into flat tables of files, records and keys, and finds their entries by
 * number. Load copies the files first, since records and keys are checked against them, then walks
 * the records and adds a key to the shared key table whenever a field is one. The lookups return
 * pointers into these tables, so a pointer lasts only until the next Load.
 */
#include "storage/Schema.h"

#include <algorithm>

#include "storage/RdmStatus.h"

namespace qel::storage {

const SchemaRecord* Schema::Record(int32_t rt) const {
  // Widened before the subtraction, which could overflow in 32 bits. 10002 gives index 2; 9999
  // gives -1 and so null.
  int64_t i = static_cast<int64_t>(rt) - 10000;
  return i >= 0 && i < static_cast<int64_t>(records.size()) ? &records[static_cast<size_t>(i)] : nullptr;
}

const SchemaField* Schema::Field(int32_t field) const {
  if (field < 0) return nullptr;
  // A field number is the record index times 1000 plus the position in the record: 2003 is
  // position 3 of record 2.
  size_t r = static_cast<size_t>(field / 1000), f = static_cast<size_t>(field % 1000);
  if (r >= records.size() || f >= records[r].fields.size()) return nullptr;
  return &records[r].fields[f];
}

const SchemaKey* Schema::Key(int32_t field, int32_t* index) const {
  const SchemaField* f = Field(field);
  if (!f || f->key < 0) return nullptr;
  // Written only on success; a field that is no key leaves *index as it was.
  if (index) *index = f->key;
  return &keys[static_cast<size_t>(f->key)];
}

// Stops at the first broken rule, and the tables then hold just what was read up to there.
int Schema::Load(const DbStruct& dict) {
  *this = Schema();
  for (const DbFileEntry& f : dict.Files()) {
    if (f.kind != 'd' && f.kind != 'k') return kRdmBadDictionary;
    files.push_back({f.Name(), f.kind});
  }
  const auto& fieldTable = dict.Fields();
  const auto& recordTable = dict.Records();
  for (size_t r = 0; r < recordTable.size(); ++r) {
    const DbRecordEntry& re = recordTable[r];
    // Holds each index inside its table before it is used below; a record must also have at least
    // one byte of data after its header.
    if (re.fileIndex < 0 || static_cast<size_t>(re.fileIndex) >= files.size() ||
        files[re.fileIndex].kind != 'd' || re.length <= re.dataOffset || re.dataOffset < 0 ||
        re.firstField < 0 || re.fieldCount < 0 ||
        static_cast<size_t>(re.firstField) + re.fieldCount > fieldTable.size())
      return kRdmBadDictionary;
    SchemaRecord rec;
    rec.file = static_cast<uint16_t>(re.fileIndex);
    rec.data_length = static_cast<uint32_t>(re.DataLength());
    rec.timestamped = (re.flags & 1) != 0;
    rec.files = {rec.file};
    for (int p = 0; p < re.fieldCount; ++p) {
      const DbFieldEntry& fe = fieldTable[static_cast<size_t>(re.firstField + p)];
      SchemaField f;
      f.type = fe.type;
      f.length = static_cast<uint32_t>(fe.length);
      if (fe.length <= 0) return kRdmBadDictionary;
      if (!fe.IsCompoundKey()) {
        if (fe.offset < re.dataOffset || fe.offset + fe.length > re.length) return kRdmBadDictionary;
        // Dictionary offsets count from the start of the record, buffer offsets from its data:
        // offset 12 with data at 8 gives 4.
        f.buffer_offset = static_cast<uint32_t>(fe.offset - re.dataOffset);
      } else {
        // A compound key has no bytes of its own in the record, so its components are checked
        // instead, both in the key and in the record.
        std::vector<DbKeyEntry> rows;
        dict.KeyEntries(static_cast<int32_t>(r * 1000 + p), rows);
        if (rows.empty()) return kRdmBadDictionary;
        for (const DbKeyEntry& row : rows) {
          if (row.componentField < 0 || static_cast<size_t>(row.componentField) >= fieldTable.size())
            return kRdmBadDictionary;
          const DbFieldEntry& part = fieldTable[static_cast<size_t>(row.componentField)];
          if (row.offset < 0 || row.offset + part.length > fe.length || part.offset < re.dataOffset ||
              part.offset + part.length > re.length)
            return kRdmBadDictionary;
        }
      }
      if (fe.IsKey()) {
        if (fe.keyFile < 0 || static_cast<size_t>(fe.keyFile) >= files.size() ||
            files[fe.keyFile].kind != 'k')
          return kRdmBadDictionary;
        SchemaKey k;
        k.field = static_cast<int32_t>(r * 1000 + p);
        k.key_number = static_cast<uint16_t>(fe.keyNumber);
        k.file = static_cast<uint16_t>(fe.keyFile);
        k.record = static_cast<uint16_t>(r);
        k.unique = fe.keyKind == KeyUnique;
        k.length = f.length;
        // Both indexes are taken before the push_back, so they name the entry about to be added.
        f.key = static_cast<int32_t>(keys.size());
        rec.keys.push_back(static_cast<uint16_t>(keys.size()));
        rec.files.push_back(k.file);
        keys.push_back(k);
      }
      rec.fields.push_back(f);
    }
    // std::unique drops only neighbours, hence the sort: data file 2 with keys in 3, 1 and 3 gives
    // 1, 2, 3.
    std::sort(rec.files.begin(), rec.files.end());
    rec.files.erase(std::unique(rec.files.begin(), rec.files.end()), rec.files.end());
    records.push_back(std::move(rec));
  }
  // Two keys of one key file must not share a number: their trees would mix.
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = i + 1; j < keys.size(); ++j)
      if (keys[i].file == keys[j].file && keys[i].key_number == keys[j].key_number) return kRdmBadDictionary;
  return kRdmOk;
}

}  // namespace qel::storage
