#include "storage/Schema.h"

#include <algorithm>

namespace qel::storage {

const SchemaRecord* Schema::Record(int32_t rt) const {
  int64_t i = static_cast<int64_t>(rt) - 10000;
  return i >= 0 && i < static_cast<int64_t>(records.size()) ? &records[static_cast<size_t>(i)] : nullptr;
}

const SchemaField* Schema::Field(int32_t field) const {
  if (field < 0) return nullptr;
  size_t r = static_cast<size_t>(field / 1000), f = static_cast<size_t>(field % 1000);
  if (r >= records.size() || f >= records[r].fields.size()) return nullptr;
  return &records[r].fields[f];
}

const SchemaKey* Schema::Key(int32_t field, int32_t* index) const {
  const SchemaField* f = Field(field);
  if (!f || f->key < 0) return nullptr;
  if (index) *index = f->key;
  return &keys[static_cast<size_t>(f->key)];
}

bool Schema::Finish() {
  for (SchemaRecord& r : records) {
    if (r.file >= files.size() || files[r.file].kind != 'd') return false;
    r.keys.clear();
    r.files = {r.file};
    for (const SchemaField& f : r.fields) {
      if (f.buffer_offset + static_cast<uint64_t>(f.length) > r.data_length && f.type != 'k') return false;
    }
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    SchemaKey& k = keys[i];
    if (k.record >= records.size() || k.file >= files.size() || files[k.file].kind != 'k') return false;
    if (k.length == 0 || k.length > 65536) return false;
    SchemaRecord& r = records[k.record];
    for (const SchemaKeyPart& p : k.parts) {
      if (p.key_offset + static_cast<uint64_t>(p.length) > k.length) return false;
      if (p.buffer_offset + static_cast<uint64_t>(p.length) > r.data_length) return false;
    }
    int32_t pos = k.field % 1000;
    if (k.field / 1000 != k.record || pos >= static_cast<int32_t>(r.fields.size())) return false;
    r.fields[static_cast<size_t>(pos)].key = static_cast<int32_t>(i);
    r.keys.push_back(static_cast<uint16_t>(i));
    r.files.push_back(k.file);
  }
  for (SchemaRecord& r : records) {
    std::sort(r.files.begin(), r.files.end());
    r.files.erase(std::unique(r.files.begin(), r.files.end()), r.files.end());
  }
  return true;
}

}  // namespace qel::storage
