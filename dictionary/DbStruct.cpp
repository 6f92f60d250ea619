/*
 * Holds the dictionary of a database: a header, tables of fixed-size rows and the names of records
 * and fields. An image from memory or a file, or rows given by a caller, pass IsConsistent before
 * they are kept, and the lookups then index the rows relying on those checks. Copies of a DbStruct
 * share one block of tables until one of them changes it through Own. Record types count up from
 * kFirstRecordType, and a field number combines the record's index with the field's position in
 * that record. Serialize writes the layout that ParseChecked reads.
 */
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
    // A result of 0 lets groups and unknown types pass the minimum-size check in IsConsistent at
    // whatever length they have.
    default:
      return 0;
  }
}

// Copies count rows out of the image and moves pos past them. The caller must have checked that
// count is not negative and that the rows lie inside the image, as nothing is checked here. Using
// memcpy means the rows need no alignment in the image.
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

// A name may fill the whole array without a closing zero, so the search for the end stops at the
// array's size.
std::string DbFileEntry::Name() const { return std::string(name, strnlen(name, sizeof name)); }

// Default objects share this one empty block instead of allocating their own. The static pointer
// counts as a holder too, so an object using the block sees a count of at least 2, and Own makes a
// copy rather than write into it.
const std::shared_ptr<DbStruct::Tables>& DbStruct::NoTables() {
  static const std::shared_ptr<Tables> none = std::make_shared<Tables>();
  return none;
}

DbStruct::DbStruct() : t_(NoTables()), dbNumber_(-1) {}

// The last compound-key name belongs to the object that found it: neither
// copy takes it.
DbStruct::DbStruct(const DbStruct& other) : DbStruct() { *this = other; }

DbStruct& DbStruct::operator=(const DbStruct& other) {
  if (this == &other) return *this;
  // Only the pointer is copied, so assignment costs the same for a large dictionary as for an
  // empty one.
  t_ = other.t_;
  dbNumber_ = other.dbNumber_;
  dbName_ = other.dbName_;
  return *this;
}

DbStruct::~DbStruct() = default;

// Gives a block this object may write to, cloning it first when someone else holds it. Code that
// changes the tables must go through here, or the change would show up in every copy. References
// and entry pointers taken before the call may still lead to the old block.
DbStruct::Tables& DbStruct::Own() {
  if (t_.use_count() != 1) t_ = std::make_shared<Tables>(*t_);
  return *t_;
}

void DbStruct::Clear() {
  // Shared tables are left to their other holders; the header stays.
  if (t_.use_count() != 1) {
    auto fresh = std::make_shared<Tables>();
    fresh->header = t_->header;
    t_ = std::move(fresh);
  } else {
    // As the sole holder, the object empties its vectors in place and can reuse their memory for
    // the next dictionary.
    Tables& t = *t_;
    t.files.clear();
    t.records.clear();
    t.fields.clear();
    t.keys.clear();
    t.sets.clear();
    t.members.clear();
    t.sorts.clear();
    t.recordNames.clear();
    t.fieldNames.clear();
  }
  dbNumber_ = -1;
  dbName_.clear();
}

// Clears before parsing, so the previous dictionary is gone even if the new image is refused, and
// clears again on failure, so rows read before the error do not remain. The number and name are
// reset as well, which is why callers set them afterwards.
int32_t DbStruct::Parse(const uint8_t* image, uint32_t length) {
  Clear();
  const int32_t status = ParseChecked(image, length);
  if (status != 0) Clear();
  return status;
}

int32_t DbStruct::ParseChecked(const uint8_t* image, uint32_t length) {
  if (image == nullptr || length < kDictionaryHeaderSize) return SrvErrDbStructure;
  Tables& t = Own();
  std::memcpy(&t.header, image, kDictionaryHeaderSize);
  const DbStructHeader& h = t.header;
  const int16_t counts[] = {h.fileCount,   h.recordCount, h.fieldCount, h.setCount,
                            h.memberCount, h.sortCount,   h.keyCount};
  // Counts are signed 16-bit values in the header. A negative one would become a huge size in
  // ReadRows, so it is refused before use.
  if (std::any_of(std::begin(counts), std::end(counts), [](int16_t c) { return c < 0; }))
    return SrvErrDbStructure;
  // The sum is formed in 64 bits, so it cannot wrap round and slip under length. This one check
  // covers all the row reads below.
  const uint64_t tablesEnd = kDictionaryHeaderSize + uint64_t{sizeof(DbFileEntry)} * h.fileCount +
                             sizeof(DbRecordEntry) * h.recordCount + sizeof(DbFieldEntry) * h.fieldCount +
                             sizeof(DbSetEntry) * h.setCount + sizeof(DbMemberEntry) * h.memberCount +
                             sizeof(DbSortEntry) * h.sortCount + sizeof(DbKeyEntry) * h.keyCount;
  if (tablesEnd > length) return SrvErrDbStructure;

  // The order of these reads is the image's layout and has to match the writes in Serialize. The
  // names follow the last table, records first and then fields.
  size_t pos = kDictionaryHeaderSize;
  ReadRows(image, pos, h.fileCount, t.files);
  ReadRows(image, pos, h.recordCount, t.records);
  ReadRows(image, pos, h.fieldCount, t.fields);
  ReadRows(image, pos, h.setCount, t.sets);
  ReadRows(image, pos, h.memberCount, t.members);
  ReadRows(image, pos, h.sortCount, t.sorts);
  ReadRows(image, pos, h.keyCount, t.keys);

  // A name runs to the next line feed or the image end; a name that would
  // start at the image end is missing.
  auto readName = [&](StrVector& names) {
    // With "ab", a line feed and "cd" left in the image, the first call stores "AB", the second
    // stores "CD" up to the image end, and a third returns false.
    if (pos >= length) return false;
    const auto* start = reinterpret_cast<const char*>(image + pos);
    const void* lf = std::memchr(start, '\n', length - pos);
    const size_t n = lf != nullptr ? static_cast<const char*>(lf) - start : length - pos;
    // Names are stored in upper case because IsNameOf upper-cases just the name being looked up,
    // not the stored one.
    names.push_back(ToUpperCopy(std::string(start, n)));
    pos += n + (lf != nullptr ? 1 : 0);
    return true;
  };
  // One name is read per row, so a row and its name share the same index in their two lists.
  for (int i = 0; i < h.recordCount; ++i) {
    if (!readName(t.recordNames)) return SrvErrDbStructure;
  }
  for (int i = 0; i < h.fieldCount; ++i) {
    if (!readName(t.fieldNames)) return SrvErrDbStructure;
  }
  // Checked last, since the rows refer to each other across tables and all of them must be loaded
  // first.
  return IsConsistent() ? 0 : SrvErrDbStructure;
}

int32_t DbStruct::SetTables(const DbStructHeader& header, std::vector<DbFileEntry> files,
                            std::vector<DbRecordEntry> records, std::vector<DbFieldEntry> fields,
                            std::vector<DbKeyEntry> keys, const StrVector& recordNames,
                            const StrVector& fieldNames) {
  // Clear resets the identity, so it is saved here and put back at the end. On each failure path
  // the object stays without number and name.
  const int32_t number = dbNumber_;
  const std::string name = dbName_;
  Clear();
  Tables& t = Own();
  // The header keeps its counts in 16 bits, so more than 32767 rows of one kind could not be
  // recorded.
  constexpr size_t kMaxRows = INT16_MAX;
  if (files.size() > kMaxRows || records.size() > kMaxRows || fields.size() > kMaxRows ||
      keys.size() > kMaxRows || recordNames.size() != records.size() || fieldNames.size() != fields.size()) {
    return SrvErrDbStructure;
  }
  for (const StrVector* names : {&recordNames, &fieldNames}) {
    for (const std::string& n : *names) {
      // A line feed ends a name in the image; a name containing one would be read back as two and
      // shift all names after it.
      if (n.find('\n') != std::string::npos) return SrvErrDbStructure;
    }
  }
  t.header = header;
  // The counts come from the vectors, overriding the caller's header. They must be taken before
  // the moves below leave those vectors without their rows. Sets, members and sorts get 0,
  // matching the tables that Clear emptied.
  t.header.fileCount = static_cast<int16_t>(files.size());
  t.header.recordCount = static_cast<int16_t>(records.size());
  t.header.fieldCount = static_cast<int16_t>(fields.size());
  t.header.setCount = t.header.memberCount = t.header.sortCount = 0;
  t.header.keyCount = static_cast<int16_t>(keys.size());
  t.files = std::move(files);
  t.records = std::move(records);
  t.fields = std::move(fields);
  t.keys = std::move(keys);
  for (const std::string& n : recordNames) t.recordNames.push_back(ToUpperCopy(n));
  for (const std::string& n : fieldNames) t.fieldNames.push_back(ToUpperCopy(n));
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
  const int32_t fileCount = static_cast<int32_t>(t_->files.size());
  const int32_t fieldCount = static_cast<int32_t>(t_->fields.size());
  const int32_t keyCount = static_cast<int32_t>(t_->keys.size());
  for (size_t r = 0; r < t_->records.size(); ++r) {
    const DbRecordEntry& rec = t_->records[r];
    if (rec.fileIndex < 0 || rec.fileIndex >= fileCount) return false;
    if (rec.dataOffset < 0 || rec.length < rec.dataOffset) return false;
    if (rec.firstField < 0 || rec.fieldCount < 0 || rec.firstField + rec.fieldCount > fieldCount)
      return false;
    for (int32_t f = rec.firstField; f < rec.firstField + rec.fieldCount; ++f) {
      // The back link must agree with the record's range. This also means two records cannot claim
      // the same field.
      if (t_->fields[f].recordIndex != static_cast<int32_t>(r)) return false;
    }
  }
  for (int32_t f = 0; f < fieldCount; ++f) {
    const DbFieldEntry& field = t_->fields[f];
    if (field.recordIndex < 0 || field.recordIndex >= static_cast<int32_t>(t_->records.size())) return false;
    if (field.length < 0) return false;
    if (field.IsKey() && (field.keyFile < 0 || field.keyFile >= fileCount)) return false;
    // For a compound key, offset is not a byte position but the index of its first row in the key
    // table. That row must point back to the field, so each compound key has at least one
    // component. The byte checks below do not apply to it.
    if (field.IsCompoundKey()) {
      if (field.offset < 0 || field.offset >= keyCount || t_->keys[field.offset].keyField != f) return false;
      continue;
    }
    const DbRecordEntry& rec = t_->records[field.recordIndex];
    // A plain field must lie between the record's data offset and its length. With a data offset
    // of 4 and a length of 20, a field of 4 bytes at 16 fits exactly, and one of 5 bytes is
    // refused.
    if (field.offset < rec.dataOffset || field.offset + field.length > rec.length) return false;
    // Stops a number field shorter than its type, for example a FieldDouble of 4 bytes, where
    // reading the value would run past the field.
    if (field.length < NaturalSize(field.type)) return false;
  }
  for (const DbKeyEntry& key : t_->keys) {
    if (key.keyField < 0 || key.keyField >= fieldCount) return false;
    if (key.componentField < 0 || key.componentField >= fieldCount) return false;
    const DbFieldEntry& k = t_->fields[key.keyField];
    const DbFieldEntry& part = t_->fields[key.componentField];
    // A component must be a plain field of the same record as its key. Keys therefore do not nest,
    // and resolving one takes a single pass over its rows.
    if (!k.IsCompoundKey() || part.IsCompoundKey() || part.recordIndex != k.recordIndex) return false;
    // Components of 4 and 10 bytes at offsets 0 and 4 need a key length of at least 14.
    if (key.offset < 0 || key.offset + part.length > k.length) return false;
  }
  return true;
}

int32_t DbStruct::SetDescription(const uint8_t* image, uint32_t length, const std::string& name,
                                 int32_t number) {
  const int32_t status = Parse(image, length);
  // The identity can be set only after Parse, which clears it, and a refused image leaves the
  // object without one.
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
  // A file that cannot be read leaves the present dictionary untouched, because Parse has not run
  // yet. A file that is read but refused by Parse leaves the object empty.
  if (status != 0) return status;
  if (Parse(image.data(), static_cast<uint32_t>(image.size())) != 0) return SrvErrDbStructure;
  dbNumber_ = number;
  // The name is kept in the letter case given, whereas SetIdentity upper-cases it. A null name is
  // stored as an empty one.
  dbName_ = name != nullptr ? name : "";
  return 0;
}

std::vector<uint8_t> DbStruct::Serialize() const {
  std::vector<uint8_t> out;
  const auto* header = reinterpret_cast<const uint8_t*>(&t_->header);
  out.insert(out.end(), header, header + kDictionaryHeaderSize);
  WriteRows(t_->files, out);
  WriteRows(t_->records, out);
  WriteRows(t_->fields, out);
  WriteRows(t_->sets, out);
  WriteRows(t_->members, out);
  WriteRows(t_->sorts, out);
  WriteRows(t_->keys, out);
  for (const StrVector* names : {&t_->recordNames, &t_->fieldNames}) {
    for (const std::string& name : *names) {
      out.insert(out.end(), name.begin(), name.end());
      // The last name gets its line feed too. Without it, an empty last name would begin at the
      // image end, and ParseChecked would take it for missing.
      out.push_back('\n');
    }
  }
  return out;
}

// Hands the image out in a malloc block that the caller owns and must release with free. Both
// outputs are written only on success, and lack of memory is reported as a code instead of an
// exception.
int32_t DbStruct::Serialize(uint8_t** image, uint32_t* length) const {
  if (image == nullptr || length == nullptr) return SrvErrBadPointer;
  std::vector<uint8_t> bytes;
  try {
    bytes = Serialize();
  } catch (const std::bad_alloc&) {
    return SrvErrNoMemory;
  }
  // malloc may return null for a size of 0, which the next line would take for lack of memory, so
  // at least one byte is requested.
  auto* block = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (block == nullptr) return SrvErrNoMemory;
  std::memcpy(block, bytes.data(), bytes.size());
  *image = block;
  *length = static_cast<uint32_t>(bytes.size());
  return 0;
}

// The folder is put directly in front of the name, so it must already end in a separator. A null
// folder gives a path relative to the current directory. Running out of memory is reported as a
// write error.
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
  // The subtraction is done in 64 bits, so that an extreme record type cannot overflow before the
  // range test.
  const int64_t index = int64_t{recordType} - kFirstRecordType;
  if (index < 0 || index >= static_cast<int64_t>(t_->records.size())) return nullptr;
  return &t_->records[index];
}

// Splits a field number into record index and position, then gives the index in the field table,
// or -1. With N for kFieldsPerRecord, number 2 * N + 3 means the fourth field of the third record,
// which is that record's firstField + 3.
int32_t DbStruct::FieldIndex(int32_t fieldNumber) const {
  // The lookups by name return -1 for an unknown name. Passing that through here lets callers
  // chain the two without a test in between.
  if (fieldNumber < 0) return -1;
  const int32_t recordIndex = fieldNumber / kFieldsPerRecord;
  const int32_t position = fieldNumber % kFieldsPerRecord;
  if (recordIndex >= static_cast<int32_t>(t_->records.size())) return -1;
  const DbRecordEntry& rec = t_->records[recordIndex];
  // A record usually has fewer fields than its share of the numbers, so a position past its last
  // field is unknown and must not run on into the next record's fields.
  if (position >= rec.fieldCount) return -1;
  const int32_t index = rec.firstField + position;
  return index < static_cast<int32_t>(t_->fields.size()) ? index : -1;
}

const DbFieldEntry* DbStruct::FindFieldEntry(int32_t fieldNumber) const {
  const int32_t index = FieldIndex(fieldNumber);
  return index < 0 ? nullptr : &t_->fields[index];
}

namespace {

// Whether the name upper-cased is the stored (upper-case) name; no copy is
// made, for the lookups by name run on every field access.
bool IsNameOf(const std::string& name, const std::string& stored) {
  // Comparing lengths first rejects most names without looking at a character, and keeps the loop
  // inside both strings.
  if (name.size() != stored.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (UpperChar(name[i], nullptr) != stored[i]) return false;
  }
  return true;
}

}  // namespace

int32_t DbStruct::RecordIndexByName(const std::string& table) const {
  for (size_t i = 0; i < t_->recordNames.size(); ++i) {
    if (IsNameOf(table, t_->recordNames[i])) return static_cast<int32_t>(i);
  }
  return -1;
}

// ---- lookups that throw ----

DbFileEntry DbStruct::FileEntry(int32_t index) const {
  // These lookups return the row by value, so the caller's copy stays good when the tables are
  // later changed or cleared, unlike the pointers from the Find methods.
  if (index < 0 || index >= static_cast<int32_t>(t_->files.size()))
    throw DbDescError(DescErrNoDataFile, QEL_LOCATION);
  return t_->files[index];
}

DbRecordEntry DbStruct::RecordEntry(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(t_->records.size()))
    throw DbDescError(DescErrNoTable, QEL_LOCATION);
  return t_->records[index];
}

DbRecordEntry DbStruct::RecordEntryByType(int32_t recordType) const {
  const DbRecordEntry* rec = FindRecordEntry(recordType);
  if (rec == nullptr) throw DbDescError(DescErrNoTable, QEL_LOCATION);
  return *rec;
}

DbRecordEntry DbStruct::RecordEntryByName(const std::string& table) const {
  const int32_t index = RecordIndexByName(table);
  if (index < 0) throw DbDescError(DescErrNoTable, QEL_LOCATION, StrVector(table));
  return t_->records[index];
}

DbFieldEntry DbStruct::FieldEntry(int32_t fieldNumber) const {
  const DbFieldEntry* field = FindFieldEntry(fieldNumber);
  if (field == nullptr) throw DbDescError(DescErrNoField, QEL_LOCATION);
  return *field;
}

DbFieldEntry DbStruct::FieldEntryByIndex(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(t_->fields.size()))
    throw DbDescError(DescErrNoField, QEL_LOCATION);
  return t_->fields[index];
}

DbFieldEntry DbStruct::FieldEntryByName(const std::string& table, const std::string& field) const {
  // An unknown table and an unknown field both come back as -1, so both raise DescErrNoField, with
  // the two names as arguments.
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
  if (index < 0 || index >= static_cast<int64_t>(t_->recordNames.size())) return std::string();
  return t_->recordNames[index];
}

int32_t DbStruct::FieldNumberByName(const std::string& table, const std::string& field) const {
  const int32_t recordIndex = RecordIndexByName(table);
  if (recordIndex < 0) return -1;
  // The search covers just the fields of this record, so the same field name can occur in several
  // tables.
  const DbRecordEntry& rec = t_->records[recordIndex];
  for (int32_t position = 0; position < rec.fieldCount; ++position) {
    if (IsNameOf(field, t_->fieldNames[rec.firstField + position]))
      return recordIndex * kFieldsPerRecord + position;
  }
  return -1;
}

std::string DbStruct::FieldName(int32_t fieldNumber, std::string* table) const {
  const int32_t index = FieldIndex(fieldNumber);
  if (index < 0) return std::string();
  // The division gives a valid record index, because FieldIndex has already accepted the number.
  // For an unknown number the caller's string is left as it was.
  if (table != nullptr) *table = t_->recordNames[fieldNumber / kFieldsPerRecord];
  return t_->fieldNames[index];
}

int32_t DbStruct::RecordDataLength(const std::string& table) const {
  return RecordEntryByName(table).DataLength();
}

int32_t DbStruct::FieldLength(const std::string& table, const std::string& field, bool asText) const {
  const DbFieldEntry entry = FieldEntryByName(table, field);
  // As text, a signed character field is one byte shorter than its storage: a length of 31 gives
  // 30. A single character keeps its length of 1, and an unsigned field keeps its full length.
  if (asText && entry.type == FieldChar && entry.length > 1 && !entry.IsUnsigned()) return entry.length - 1;
  return entry.length;
}

// ---- field lists ----

void DbStruct::FieldEntries(int32_t recordType, std::vector<DbFieldEntry>& out, bool all) const {
  out.clear();
  const DbRecordEntry* rec = FindRecordEntry(recordType);
  if (rec == nullptr) return;
  for (int32_t f = rec->firstField; f < rec->firstField + rec->fieldCount; ++f) {
    // Unless all is set, groups and compound keys are left out. FieldNames applies the same
    // condition, so both lists match index by index when called with the same flag.
    if (all || !(t_->fields[f].IsGroup() || t_->fields[f].IsCompoundKey())) out.push_back(t_->fields[f]);
  }
}

void DbStruct::FieldNames(int32_t recordType, StrVector& out, bool all) const {
  out.clear();
  const DbRecordEntry* rec = FindRecordEntry(recordType);
  if (rec == nullptr) return;
  for (int32_t f = rec->firstField; f < rec->firstField + rec->fieldCount; ++f) {
    if (all || !(t_->fields[f].IsGroup() || t_->fields[f].IsCompoundKey())) out.push_back(t_->fieldNames[f]);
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
    // The first unique key in field order is taken, and it may be a compound one. The result is a
    // field number, not an index into the field table.
    if (t_->fields[rec->firstField + position].keyKind == KeyUnique) {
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
  // An empty field name answers false, while a name that is not in the table throws from
  // FieldEntryByName.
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
  if (index < 0 || !t_->fields[index].IsCompoundKey()) return;
  // The components of a key are consecutive rows that start at its offset. If the key is field 7
  // with offset 3, and rows 3 and 4 name field 7 but row 5 names field 9, the result is rows 3 and
  // 4.
  for (int32_t row = t_->fields[index].offset; row >= 0 && row < static_cast<int32_t>(t_->keys.size());
       ++row) {
    if (t_->keys[row].keyField != index) break;
    out.push_back(t_->keys[row]);
  }
}

void DbStruct::KeyFieldEntries(int32_t fieldNumber, std::vector<DbFieldEntry>& out) const {
  out.clear();
  std::vector<DbKeyEntry> parts;
  KeyEntries(fieldNumber, parts);
  for (const DbKeyEntry& part : parts) out.push_back(t_->fields[part.componentField]);
}

void DbStruct::KeyFieldNames(int32_t fieldNumber, StrVector& out) const {
  // An unknown number empties the list. For a known field, component names are added after
  // whatever the list already holds, and a field that is not a compound key adds none.
  if (FieldIndex(fieldNumber) < 0) {
    out.clear();
    return;
  }
  std::vector<DbKeyEntry> parts;
  KeyEntries(fieldNumber, parts);
  for (const DbKeyEntry& part : parts) out.push_back(t_->fieldNames[part.componentField]);
}

void DbStruct::CompoundKeyFieldNames(const std::string& table, const std::string& key, StrVector& out) const {
  const int32_t number = FieldNumberByName(table, key);
  if (number < 0) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(table).Append(key));
  KeyFieldNames(number, out);
}

bool DbStruct::IsKeyComponent(int32_t keyFieldNumber, const std::string& field) const {
  // An unknown key number throws here, while a plain field answers false.
  if (!IsCompoundKey(keyFieldNumber)) return false;
  StrVector names;
  KeyFieldNames(keyFieldNumber, names);
  return std::find(names.begin(), names.end(), ToUpperCopy(field)) != names.end();
}

bool DbStruct::IsKeyComponentByName(const std::string& table, const std::string& key,
                                    const std::string& field) const {
  const int32_t number = FieldNumberByName(table, key);
  // The test on the number turns an unknown table or key into false, where IsKeyComponent would
  // throw.
  return number >= 0 && IsKeyComponent(number, field);
}

void DbStruct::KeyFieldsOrSelf(const std::string& table, const std::string& field, StrVector& out) const {
  const int32_t number = FieldNumberByName(table, field);
  const int32_t index = FieldIndex(number);
  if (index < 0) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(table).Append(field));
  // A plain field stands for itself, so a caller can handle simple and compound keys alike as a
  // list of names. The names are added to what the list holds.
  if (t_->fields[index].IsCompoundKey()) {
    KeyFieldNames(number, out);
  } else {
    out.push_back(t_->fieldNames[index]);
  }
}

// Finds the compound key of a table made up of exactly the given names, in any order. The result
// points into this object and is changed by the next call; it is an empty string if the table or
// key is not found.
const char* DbStruct::FindCompoundKey(const std::string& table, const StrVector& names) {
  lastCompoundKey_.clear();
  const int32_t recordIndex = RecordIndexByName(table);
  if (recordIndex < 0) return lastCompoundKey_.c_str();
  std::vector<std::string> wanted;
  for (const std::string& name : names) wanted.push_back(ToUpperCopy(name));
  std::sort(wanted.begin(), wanted.end());
  const DbRecordEntry& rec = t_->records[recordIndex];
  for (int32_t position = 0; position < rec.fieldCount; ++position) {
    if (!t_->fields[rec.firstField + position].IsCompoundKey()) continue;
    // Must be a fresh list for each key, because KeyFieldNames appends to it.
    StrVector parts;
    KeyFieldNames(recordIndex * kFieldsPerRecord + position, parts);
    // Compared as sets with repeats, so that a name given twice never
    // stands in for a component that was not given.
    std::sort(parts.begin(), parts.end());
    // This form of std::equal also compares the lengths, so a key with more or fewer components
    // does not match. Given B and A, a key over A and B is found; given A twice, it is not.
    if (std::equal(parts.begin(), parts.end(), wanted.begin(), wanted.end())) {
      lastCompoundKey_ = t_->fieldNames[rec.firstField + position];
      break;
    }
  }
  return lastCompoundKey_.c_str();
}

// ---- lookups at the caller's location ----

int32_t DbStruct::RecordTypeOrThrow(const std::string& table, SourceSite at) const {
  // The location comes from the caller, so the error names the place that asked for the table
  // rather than this method.
  const int32_t recordType = RecordTypeByName(table);
  if (recordType < 0) throw DbDescError(DescErrNoTable, at, StrVector(table));
  return recordType;
}

int32_t DbStruct::FieldNumberOrThrow(const std::string& table, const std::string& field,
                                     SourceSite at) const {
  const int32_t number = FieldNumberByName(table, field);
  if (number < 0) throw DbDescError(DescErrNoField, at, StrVector(table).Append(field));
  return number;
}

std::pair<int32_t, int32_t> DbStruct::RecordAndFieldOrThrow(const std::string& table,
                                                            const std::string& field, SourceSite at) const {
  // The table is looked up first, so an unknown one is reported as DescErrNoTable.
  // FieldNumberOrThrow alone would report it as a missing field.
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
    // The size comes from the file, so a very large one may not fit in memory; that becomes a
    // status code here instead of an exception.
    out.resize(size);
  } catch (const std::bad_alloc&) {
    return SrvErrNoMemory;
  }
  // A short read (a folder, a file cut meanwhile, a range locked elsewhere)
  // counts as a failed read.
  if (size > 0 && file.ReadAt(out.data(), size, 0) != static_cast<int32_t>(size)) return SrvErrFileRead;
  // An empty file counts as a successful read with no bytes. It is Parse that refuses it, as
  // shorter than the header.
  return 0;
}
