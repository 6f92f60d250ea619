#include "dictionary/DbStruct.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "QelUtils/AtomicFile.h"
#include "QelUtils/File.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"
#include "platform/PathName.h"

namespace {

// Smallest byte size of a field of the type: the size of a number, one byte
// of a character array; 0 for groups and unknown types.
int32_t NaturalSize(char type) {
  switch (type) {
    case FieldChar:
      return 1;
    case FieldDouble:
      return 8;
    case FieldFloat:
    case FieldInt:
    case FieldLong:
    case FieldDbAddress:
      return 4;
    case FieldShort:
      return 2;
    default:
      return 0;
  }
}

template <class Row>
void ReadRows(const uint8_t* image, size_t& pos, int16_t count, std::vector<Row>& out) {
  out.resize(count);
  if (count > 0) std::memcpy(out.data(), image + pos, sizeof(Row) * count);
  pos += sizeof(Row) * count;
}

template <class Row>
void WriteRows(const std::vector<Row>& rows, std::vector<uint8_t>& out) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(rows.data());
  out.insert(out.end(), bytes, bytes + rows.size() * sizeof(Row));
}

}  // namespace

std::string DbFileEntry::Name() const { return std::string(name, strnlen(name, sizeof name)); }

DbStruct::DbStruct() : header_{}, dbNumber_(-1) {}

// The last compound-key name belongs to the object that found it: neither
// copy takes it.
DbStruct::DbStruct(const DbStruct& other) : DbStruct() { *this = other; }

DbStruct& DbStruct::operator=(const DbStruct& other) {
  if (this == &other) return *this;
  header_ = other.header_;
  files_ = other.files_;
  records_ = other.records_;
  fields_ = other.fields_;
  keys_ = other.keys_;
  sets_ = other.sets_;
  members_ = other.members_;
  sorts_ = other.sorts_;
  recordNames_ = other.recordNames_;
  fieldNames_ = other.fieldNames_;
  dbNumber_ = other.dbNumber_;
  dbName_ = other.dbName_;
  return *this;
}

DbStruct::~DbStruct() = default;

void DbStruct::Clear() {
  files_.clear();
  records_.clear();
  fields_.clear();
  keys_.clear();
  sets_.clear();
  members_.clear();
  sorts_.clear();
  recordNames_.clear();
  fieldNames_.clear();
  dbNumber_ = -1;
  dbName_.clear();
}

int32_t DbStruct::Parse(const uint8_t* image, uint32_t length) {
  Clear();
  const int32_t status = ParseChecked(image, length);
  if (status != 0) Clear();
  return status;
}

int32_t DbStruct::ParseChecked(const uint8_t* image, uint32_t length) {
  if (image == nullptr || length < kDictionaryHeaderSize) return SrvErrDbStructure;
  std::memcpy(&header_, image, kDictionaryHeaderSize);
  const DbStructHeader& h = header_;
  const int16_t counts[] = {h.fileCount,   h.recordCount, h.fieldCount, h.setCount,
                            h.memberCount, h.sortCount,   h.keyCount};
  if (std::any_of(std::begin(counts), std::end(counts), [](int16_t c) { return c < 0; }))
    return SrvErrDbStructure;
  const uint64_t tablesEnd = kDictionaryHeaderSize + uint64_t{sizeof(DbFileEntry)} * h.fileCount +
                             sizeof(DbRecordEntry) * h.recordCount + sizeof(DbFieldEntry) * h.fieldCount +
                             sizeof(DbSetEntry) * h.setCount + sizeof(DbMemberEntry) * h.memberCount +
                             sizeof(DbSortEntry) * h.sortCount + sizeof(DbKeyEntry) * h.keyCount;
  if (tablesEnd > length) return SrvErrDbStructure;

  size_t pos = kDictionaryHeaderSize;
  ReadRows(image, pos, h.fileCount, files_);
  ReadRows(image, pos, h.recordCount, records_);
  ReadRows(image, pos, h.fieldCount, fields_);
  ReadRows(image, pos, h.setCount, sets_);
  ReadRows(image, pos, h.memberCount, members_);
  ReadRows(image, pos, h.sortCount, sorts_);
  ReadRows(image, pos, h.keyCount, keys_);

  // A name runs to the next line feed or the image end; a name that would
  // start at the image end is missing.
  auto readName = [&](StrVector& names) {
    if (pos >= length) return false;
    const auto* start = reinterpret_cast<const char*>(image + pos);
    const void* lf = std::memchr(start, '\n', length - pos);
    const size_t n = lf != nullptr ? static_cast<const char*>(lf) - start : length - pos;
    names.push_back(ToUpperCopy(std::string(start, n)));
    pos += n + (lf != nullptr ? 1 : 0);
    return true;
  };
  for (int i = 0; i < h.recordCount; ++i) {
    if (!readName(recordNames_)) return SrvErrDbStructure;
  }
  for (int i = 0; i < h.fieldCount; ++i) {
    if (!readName(fieldNames_)) return SrvErrDbStructure;
  }
  return IsConsistent() ? 0 : SrvErrDbStructure;
}

int32_t DbStruct::SetTables(const DbStructHeader& header, std::vector<DbFileEntry> files,
                            std::vector<DbRecordEntry> records, std::vector<DbFieldEntry> fields,
                            std::vector<DbKeyEntry> keys, const StrVector& recordNames,
                            const StrVector& fieldNames) {
  const int32_t number = dbNumber_;
  const std::string name = dbName_;
  Clear();
  constexpr size_t kMaxRows = INT16_MAX;
  if (files.size() > kMaxRows || records.size() > kMaxRows || fields.size() > kMaxRows ||
      keys.size() > kMaxRows || recordNames.size() != records.size() || fieldNames.size() != fields.size()) {
    return SrvErrDbStructure;
  }
  for (const StrVector* names : {&recordNames, &fieldNames}) {
    for (const std::string& n : *names) {
      if (n.find('\n') != std::string::npos) return SrvErrDbStructure;
    }
  }
  header_ = header;
  header_.fileCount = static_cast<int16_t>(files.size());
  header_.recordCount = static_cast<int16_t>(records.size());
  header_.fieldCount = static_cast<int16_t>(fields.size());
  header_.setCount = header_.memberCount = header_.sortCount = 0;
  header_.keyCount = static_cast<int16_t>(keys.size());
  files_ = std::move(files);
  records_ = std::move(records);
  fields_ = std::move(fields);
  keys_ = std::move(keys);
  for (const std::string& n : recordNames) recordNames_.push_back(ToUpperCopy(n));
  for (const std::string& n : fieldNames) fieldNames_.push_back(ToUpperCopy(n));
  if (!IsConsistent()) {
    Clear();
    return SrvErrDbStructure;
  }
  dbNumber_ = number;
  dbName_ = name;
  return 0;
}

// Every row points inside the tables, every field lies inside its record
// and every key component inside its key value, so that lookups, field
// extraction and comparison can trust the rows.
bool DbStruct::IsConsistent() const {
  const int32_t fileCount = static_cast<int32_t>(files_.size());
  const int32_t fieldCount = static_cast<int32_t>(fields_.size());
  const int32_t keyCount = static_cast<int32_t>(keys_.size());
  for (size_t r = 0; r < records_.size(); ++r) {
    const DbRecordEntry& rec = records_[r];
    if (rec.fileIndex < 0 || rec.fileIndex >= fileCount) return false;
    if (rec.dataOffset < 0 || rec.length < rec.dataOffset) return false;
    if (rec.firstField < 0 || rec.fieldCount < 0 || rec.firstField + rec.fieldCount > fieldCount)
      return false;
    for (int32_t f = rec.firstField; f < rec.firstField + rec.fieldCount; ++f) {
      if (fields_[f].recordIndex != static_cast<int32_t>(r)) return false;
    }
  }
  for (int32_t f = 0; f < fieldCount; ++f) {
    const DbFieldEntry& field = fields_[f];
    if (field.recordIndex < 0 || field.recordIndex >= static_cast<int32_t>(records_.size())) return false;
    if (field.length < 0) return false;
    if (field.IsKey() && (field.keyFile < 0 || field.keyFile >= fileCount)) return false;
    if (field.IsCompoundKey()) {
      if (field.offset < 0 || field.offset >= keyCount || keys_[field.offset].keyField != f) return false;
      continue;
    }
    const DbRecordEntry& rec = records_[field.recordIndex];
    if (field.offset < rec.dataOffset || field.offset + field.length > rec.length) return false;
    if (field.length < NaturalSize(field.type)) return false;
  }
  for (const DbKeyEntry& key : keys_) {
    if (key.keyField < 0 || key.keyField >= fieldCount) return false;
    if (key.componentField < 0 || key.componentField >= fieldCount) return false;
    const DbFieldEntry& k = fields_[key.keyField];
    const DbFieldEntry& part = fields_[key.componentField];
    if (!k.IsCompoundKey() || part.IsCompoundKey() || part.recordIndex != k.recordIndex) return false;
    if (key.offset < 0 || key.offset + part.length > k.length) return false;
  }
  return true;
}

int32_t DbStruct::SetDescription(const uint8_t* image, uint32_t length, const std::string& name,
                                 int32_t number) {
  const int32_t status = Parse(image, length);
  if (status == 0) SetIdentity(name, number);
  return status;
}

void DbStruct::SetIdentity(const std::string& name, int32_t number) {
  dbNumber_ = number;
  dbName_ = ToUpperCopy(name);
}

int32_t DbStruct::LoadFile(const char* path, const char* name, int32_t number) {
  std::vector<uint8_t> image;
  // Dictionaries copied from elsewhere may differ in letter case.
  const int32_t status = ReadDictionaryFile(qel::PathName::MatchCase(path != nullptr ? path : ""), image);
  if (status != 0) return status;
  if (Parse(image.data(), static_cast<uint32_t>(image.size())) != 0) return SrvErrDbStructure;
  dbNumber_ = number;
  dbName_ = name != nullptr ? name : "";
  return 0;
}

std::vector<uint8_t> DbStruct::Serialize() const {
  std::vector<uint8_t> out;
  const auto* header = reinterpret_cast<const uint8_t*>(&header_);
  out.insert(out.end(), header, header + kDictionaryHeaderSize);
  WriteRows(files_, out);
  WriteRows(records_, out);
  WriteRows(fields_, out);
  WriteRows(sets_, out);
  WriteRows(members_, out);
  WriteRows(sorts_, out);
  WriteRows(keys_, out);
  for (const StrVector* names : {&recordNames_, &fieldNames_}) {
    for (const std::string& name : *names) {
      out.insert(out.end(), name.begin(), name.end());
      out.push_back('\n');
    }
  }
  return out;
}

int32_t DbStruct::Serialize(uint8_t** image, uint32_t* length) const {
  if (image == nullptr || length == nullptr) return SrvErrBadPointer;
  std::vector<uint8_t> bytes;
  try {
    bytes = Serialize();
  } catch (const std::bad_alloc&) {
    return SrvErrNoMemory;
  }
  auto* block = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (block == nullptr) return SrvErrNoMemory;
  std::memcpy(block, bytes.data(), bytes.size());
  *image = block;
  *length = static_cast<uint32_t>(bytes.size());
  return 0;
}

int32_t DbStruct::SaveDbd(const char* folder) const {
  try {
    // An existing dictionary of another letter case is replaced, not doubled.
    const std::string path =
        qel::PathName::MatchCase(std::string(folder != nullptr ? folder : "") + dbName_ + ".dbd");
    const std::vector<uint8_t> image = Serialize();
    return WriteFileAtomically(path, image.data(), image.size()) ? 0 : SrvErrFileWrite;
  } catch (const std::bad_alloc&) {
    return SrvErrFileWrite;
  }
}

// ---- lookups that never throw ----

const DbRecordEntry* DbStruct::FindRecordEntry(int32_t recordType) const {
  const int64_t index = int64_t{recordType} - kFirstRecordType;
  if (index < 0 || index >= static_cast<int64_t>(records_.size())) return nullptr;
  return &records_[index];
}

int32_t DbStruct::FieldIndex(int32_t fieldNumber) const {
  if (fieldNumber < 0) return -1;
  const int32_t recordIndex = fieldNumber / kFieldsPerRecord;
  const int32_t position = fieldNumber % kFieldsPerRecord;
  if (recordIndex >= static_cast<int32_t>(records_.size())) return -1;
  const DbRecordEntry& rec = records_[recordIndex];
  if (position >= rec.fieldCount) return -1;
  const int32_t index = rec.firstField + position;
  return index < static_cast<int32_t>(fields_.size()) ? index : -1;
}

const DbFieldEntry* DbStruct::FindFieldEntry(int32_t fieldNumber) const {
  const int32_t index = FieldIndex(fieldNumber);
  return index < 0 ? nullptr : &fields_[index];
}

int32_t DbStruct::RecordIndexByName(const std::string& table) const {
  const std::string upper = ToUpperCopy(table);
  for (size_t i = 0; i < recordNames_.size(); ++i) {
    if (recordNames_[i] == upper) return static_cast<int32_t>(i);
  }
  return -1;
}

// ---- lookups that throw ----

DbFileEntry DbStruct::FileEntry(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(files_.size()))
    throw DbDescError(DescErrNoDataFile, QEL_LOCATION);
  return files_[index];
}

DbRecordEntry DbStruct::RecordEntry(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(records_.size()))
    throw DbDescError(DescErrNoTable, QEL_LOCATION);
  return records_[index];
}

DbRecordEntry DbStruct::RecordEntryByType(int32_t recordType) const {
  const DbRecordEntry* rec = FindRecordEntry(recordType);
  if (rec == nullptr) throw DbDescError(DescErrNoTable, QEL_LOCATION);
  return *rec;
}

DbRecordEntry DbStruct::RecordEntryByName(const std::string& table) const {
  const int32_t index = RecordIndexByName(table);
  if (index < 0) throw DbDescError(DescErrNoTable, QEL_LOCATION, StrVector(table));
  return records_[index];
}

DbFieldEntry DbStruct::FieldEntry(int32_t fieldNumber) const {
  const DbFieldEntry* field = FindFieldEntry(fieldNumber);
  if (field == nullptr) throw DbDescError(DescErrNoField, QEL_LOCATION);
  return *field;
}

DbFieldEntry DbStruct::FieldEntryByIndex(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(fields_.size()))
    throw DbDescError(DescErrNoField, QEL_LOCATION);
  return fields_[index];
}

DbFieldEntry DbStruct::FieldEntryByName(const std::string& table, const std::string& field) const {
  const DbFieldEntry* entry = FindFieldEntry(FieldNumberByName(table, field));
  if (entry == nullptr) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(table).Append(field));
  return *entry;
}

// ---- names and numbers ----

int32_t DbStruct::RecordTypeByName(const std::string& table) const {
  const int32_t index = RecordIndexByName(table);
  return index < 0 ? -1 : kFirstRecordType + index;
}

std::string DbStruct::RecordName(int32_t recordType) const {
  const int64_t index = int64_t{recordType} - kFirstRecordType;
  if (index < 0 || index >= static_cast<int64_t>(recordNames_.size())) return std::string();
  return recordNames_[index];
}

int32_t DbStruct::FieldNumberByName(const std::string& table, const std::string& field) const {
  const int32_t recordIndex = RecordIndexByName(table);
  if (recordIndex < 0) return -1;
  const std::string upper = ToUpperCopy(field);
  const DbRecordEntry& rec = records_[recordIndex];
  for (int32_t position = 0; position < rec.fieldCount; ++position) {
    if (fieldNames_[rec.firstField + position] == upper) return recordIndex * kFieldsPerRecord + position;
  }
  return -1;
}

std::string DbStruct::FieldName(int32_t fieldNumber, std::string* table) const {
  const int32_t index = FieldIndex(fieldNumber);
  if (index < 0) return std::string();
  if (table != nullptr) *table = recordNames_[fieldNumber / kFieldsPerRecord];
  return fieldNames_[index];
}

int32_t DbStruct::RecordDataLength(const std::string& table) const {
  return RecordEntryByName(table).DataLength();
}

int32_t DbStruct::FieldLength(const std::string& table, const std::string& field, bool asText) const {
  const DbFieldEntry entry = FieldEntryByName(table, field);
  if (asText && entry.type == FieldChar && entry.length > 1 && !entry.IsUnsigned()) return entry.length - 1;
  return entry.length;
}

// ---- field lists ----

void DbStruct::FieldEntries(int32_t recordType, std::vector<DbFieldEntry>& out, bool all) const {
  out.clear();
  const DbRecordEntry* rec = FindRecordEntry(recordType);
  if (rec == nullptr) return;
  for (int32_t f = rec->firstField; f < rec->firstField + rec->fieldCount; ++f) {
    if (all || !(fields_[f].IsGroup() || fields_[f].IsCompoundKey())) out.push_back(fields_[f]);
  }
}

void DbStruct::FieldNames(int32_t recordType, StrVector& out, bool all) const {
  out.clear();
  const DbRecordEntry* rec = FindRecordEntry(recordType);
  if (rec == nullptr) return;
  for (int32_t f = rec->firstField; f < rec->firstField + rec->fieldCount; ++f) {
    if (all || !(fields_[f].IsGroup() || fields_[f].IsCompoundKey())) out.push_back(fieldNames_[f]);
  }
}

void DbStruct::FieldEntriesOfTable(const std::string& table, std::vector<DbFieldEntry>& out, bool all) const {
  FieldEntries(RecordTypeByName(table), out, all);
}

void DbStruct::FieldNamesOfTable(const std::string& table, StrVector& out, bool all) const {
  FieldNames(RecordTypeByName(table), out, all);
}

// ---- unique keys ----

int32_t DbStruct::UniqueKeyField(int32_t recordType) const {
  const DbRecordEntry* rec = FindRecordEntry(recordType);
  if (rec == nullptr) return -1;
  for (int32_t position = 0; position < rec->fieldCount; ++position) {
    if (fields_[rec->firstField + position].keyKind == KeyUnique) {
      return (recordType - kFirstRecordType) * kFieldsPerRecord + position;
    }
  }
  return -1;
}

int32_t DbStruct::UniqueKeyFieldByName(const std::string& table) const {
  return UniqueKeyField(RecordTypeByName(table));
}

DbFieldEntry DbStruct::UniqueKeyEntry(const std::string& table) const {
  const DbFieldEntry* entry = FindFieldEntry(UniqueKeyFieldByName(table));
  if (entry == nullptr) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(table));
  return *entry;
}

bool DbStruct::IsUniqueKey(const std::string& table, const std::string& field) const {
  if (field.empty()) return false;
  return FieldEntryByName(table, field).keyKind == KeyUnique;
}

bool DbStruct::IsCompoundKey(int32_t fieldNumber) const { return FieldEntry(fieldNumber).IsCompoundKey(); }

bool DbStruct::IsCompoundKeyByName(const std::string& table, const std::string& field) const {
  return FieldEntryByName(table, field).IsCompoundKey();
}

// ---- compound keys ----

void DbStruct::KeyEntries(int32_t fieldNumber, std::vector<DbKeyEntry>& out) const {
  out.clear();
  const int32_t index = FieldIndex(fieldNumber);
  if (index < 0 || !fields_[index].IsCompoundKey()) return;
  for (int32_t row = fields_[index].offset; row >= 0 && row < static_cast<int32_t>(keys_.size()); ++row) {
    if (keys_[row].keyField != index) break;
    out.push_back(keys_[row]);
  }
}

void DbStruct::KeyFieldEntries(int32_t fieldNumber, std::vector<DbFieldEntry>& out) const {
  out.clear();
  std::vector<DbKeyEntry> parts;
  KeyEntries(fieldNumber, parts);
  for (const DbKeyEntry& part : parts) out.push_back(fields_[part.componentField]);
}

void DbStruct::KeyFieldNames(int32_t fieldNumber, StrVector& out) const {
  if (FieldIndex(fieldNumber) < 0) {
    out.clear();
    return;
  }
  std::vector<DbKeyEntry> parts;
  KeyEntries(fieldNumber, parts);
  for (const DbKeyEntry& part : parts) out.push_back(fieldNames_[part.componentField]);
}

void DbStruct::CompoundKeyFieldNames(const std::string& table, const std::string& key, StrVector& out) const {
  const int32_t number = FieldNumberByName(table, key);
  if (number < 0) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(table).Append(key));
  KeyFieldNames(number, out);
}

bool DbStruct::IsKeyComponent(int32_t keyFieldNumber, const std::string& field) const {
  if (!IsCompoundKey(keyFieldNumber)) return false;
  StrVector names;
  KeyFieldNames(keyFieldNumber, names);
  return std::find(names.begin(), names.end(), ToUpperCopy(field)) != names.end();
}

bool DbStruct::IsKeyComponentByName(const std::string& table, const std::string& key,
                                    const std::string& field) const {
  const int32_t number = FieldNumberByName(table, key);
  return number >= 0 && IsKeyComponent(number, field);
}

void DbStruct::KeyFieldsOrSelf(const std::string& table, const std::string& field, StrVector& out) const {
  const int32_t number = FieldNumberByName(table, field);
  const int32_t index = FieldIndex(number);
  if (index < 0) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(table).Append(field));
  if (fields_[index].IsCompoundKey()) {
    KeyFieldNames(number, out);
  } else {
    out.push_back(fieldNames_[index]);
  }
}

const char* DbStruct::FindCompoundKey(const std::string& table, const StrVector& names) {
  lastCompoundKey_.clear();
  const int32_t recordIndex = RecordIndexByName(table);
  if (recordIndex < 0) return lastCompoundKey_.c_str();
  std::vector<std::string> wanted;
  for (const std::string& name : names) wanted.push_back(ToUpperCopy(name));
  std::sort(wanted.begin(), wanted.end());
  const DbRecordEntry& rec = records_[recordIndex];
  for (int32_t position = 0; position < rec.fieldCount; ++position) {
    if (!fields_[rec.firstField + position].IsCompoundKey()) continue;
    StrVector parts;
    KeyFieldNames(recordIndex * kFieldsPerRecord + position, parts);
    // Compared as sets with repeats, so that a name given twice never
    // stands in for a component that was not given.
    std::sort(parts.begin(), parts.end());
    if (std::equal(parts.begin(), parts.end(), wanted.begin(), wanted.end())) {
      lastCompoundKey_ = fieldNames_[rec.firstField + position];
      break;
    }
  }
  return lastCompoundKey_.c_str();
}

// ---- lookups at the caller's location ----

int32_t DbStruct::RecordTypeOrThrow(const std::string& table, const SourceLocation& at) const {
  const int32_t recordType = RecordTypeByName(table);
  if (recordType < 0) throw DbDescError(DescErrNoTable, at, StrVector(table));
  return recordType;
}

int32_t DbStruct::FieldNumberOrThrow(const std::string& table, const std::string& field,
                                     const SourceLocation& at) const {
  const int32_t number = FieldNumberByName(table, field);
  if (number < 0) throw DbDescError(DescErrNoField, at, StrVector(table).Append(field));
  return number;
}

std::pair<int32_t, int32_t> DbStruct::RecordAndFieldOrThrow(const std::string& table,
                                                            const std::string& field,
                                                            const SourceLocation& at) const {
  const int32_t recordType = RecordTypeOrThrow(table, at);
  return {recordType, FieldNumberOrThrow(table, field, at)};
}

// ---- dictionary files ----

int32_t ReadDictionaryFile(const std::string& path, std::vector<uint8_t>& out) {
  File file;
  if (!file.Open(path.c_str(), 'r', false)) return SrvErrFileRead;
  const uint32_t size = file.GetSize(false);
  if (size == 0xFFFFFFFFu) return SrvErrFileRead;
  try {
    out.resize(size);
  } catch (const std::bad_alloc&) {
    return SrvErrNoMemory;
  }
  // A short read (a folder, a file cut meanwhile, a range locked elsewhere)
  // counts as a failed read.
  if (size > 0 && file.ReadAt(out.data(), size, 0) != static_cast<int32_t>(size)) return SrvErrFileRead;
  return 0;
}
