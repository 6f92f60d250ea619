// DbDesc: structure, loading, dictionary access, record buffers, table options
// and key queries.
#include "QelCliStl/tables/DbDesc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "QelCliStl/tables/ServerFunctionTable.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

namespace {

// A negative length becomes 0; cast directly, -1 would ask for a buffer of 4294967295 bytes.
uint32_t DataLengthOf(const DbRecordEntry& record) {
  int32_t length = record.DataLength();
  return length > 0 ? static_cast<uint32_t>(length) : 0;
}

}  // namespace

// --- Construction, copy and destruction -------------------------------------

DbStruct& DbDesc::DefaultDbStruct() {
  // Made on the first call and then shared by every DbDesc that was built without a source, so a
  // description loaded through one of them changes the dictionary the others see.
  static DbStruct shared;
  return shared;
}

DbDesc::DbDesc() : dict_(&DefaultDbStruct()) {}

// The dictionary pointer is set first so that the assignment starts from a valid object; it then
// takes over the source's pointer.
DbDesc::DbDesc(const DbDesc& other) : dict_(&DefaultDbStruct()) { *this = other; }

// The dictionary is shared with the source, while buffers, record lists and table settings are
// copied. Marks and queued blobs are not taken over: the target's own are cleared.
DbDesc& DbDesc::operator=(const DbDesc& other) {
  if (this == &other) return *this;
  ReleaseBuffers();
  std::copy(std::begin(other.version_), std::end(other.version_), std::begin(version_));
  dict_ = other.dict_;
  tables_ = other.tables_;
  handle_ = other.handle_;
  // The copy's buffers take the sizes of the shared dictionary as it is now;
  // the source's buffers may still have the sizes of an earlier load, so no
  // more than either size is copied.
  const std::vector<DbRecordEntry>& records = dict_->Records();
  size_t count = std::min(records.size(), other.buffers_.size());
  for (size_t i = 0; i < count; ++i) {
    const std::vector<uint8_t>& source = other.buffers_[i];
    std::vector<uint8_t>& buffer = buffers_.emplace_back(DataLengthOf(records[i]), uint8_t{0});
    // A source of 20 bytes for a record that now has 24 fills the first 20, and the last 4 stay
    // zero.
    std::copy_n(source.begin(), std::min(source.size(), buffer.size()), buffer.begin());
  }
  mainLists_ = other.mainLists_;
  alternateLists_ = other.alternateLists_;
  marked_.clear();
  blobQueue_.clear();
  return *this;
}

DbDesc::~DbDesc() { ReleaseBuffers(); }

// The three vectors are indexed alike, one element per record, so they are cleared together. Table
// settings and the dictionary are left alone.
int32_t DbDesc::ReleaseBuffers() {
  buffers_.clear();
  mainLists_.clear();
  alternateLists_.clear();
  return 0;
}

// --- Loading ------------------------------------------------------------------

void DbDesc::BuildTables() {
  for (const std::string& name : dict_->RecordNames()) {
    tables_.Insert(name, TableInfo{1, "", DefaultTableOptions()});
  }
  // Appends, so the callers release the buffers first. Element i of each vector belongs to record
  // type kFirstRecordType + i, and BufferIndex depends on that order.
  for (const DbRecordEntry& record : dict_->Records()) {
    uint32_t size = DataLengthOf(record);
    buffers_.emplace_back(size, uint8_t{0});
    mainLists_.push_back(RecordList{{}, size, -1});
    alternateLists_.push_back(RecordList{{}, size, -1});
  }
}

// The buffers are built even when parsing returns an error status, from whatever records the
// dictionary then holds. The status goes back to the caller, who has to check it.
int32_t DbDesc::ParseDescription(const uint8_t* image, uint32_t length) {
  ReleaseBuffers();
  dict_->Clear();
  int32_t status = dict_->Parse(image, length);
  BuildTables();
  return status;
}

int32_t DbDesc::SetDescription(const uint8_t* image, uint32_t length, const std::string& dbName,
                               int32_t dbNumber) {
  ReleaseBuffers();
  int32_t status = dict_->SetDescription(image, length, dbName, dbNumber);
  BuildTables();
  return status;
}

int32_t DbDesc::LoadDescriptionFile(const char* path, const char* dbName, int32_t dbNumber) {
  std::vector<uint8_t> image;
  int32_t status = ReadDictionaryFile(path, image);
  // A file that cannot be read leaves the present description and buffers untouched.
  if (status != 0) return status;
  return SetDescription(image.data(), static_cast<uint32_t>(image.size()), dbName, dbNumber);
}

int32_t DbDesc::SaveDbd(const char* folder) { return dict_->SaveDbd(folder); }

int32_t DbDesc::Serialize(uint8_t** image, uint32_t* length) { return dict_->Serialize(image, length); }

// --- Dictionary access ---------------------------------------------------------

void DbDesc::GetHeader(DbStructHeader& header) const { dict_->GetHeader(header); }
int32_t DbDesc::GetDbNumber() const { return dict_->GetDbNumber(); }
const char* DbDesc::GetDbName() const { return dict_->GetDbName(); }
DbFileEntry DbDesc::FileEntry(uint16_t index) const { return dict_->FileEntry(index); }
void DbDesc::GetFileTable(std::vector<DbFileEntry>& out) const { dict_->GetFileTable(out); }
DbRecordEntry DbDesc::RecordEntry(uint16_t recordIndex) const { return dict_->RecordEntry(recordIndex); }

DbRecordEntry DbDesc::RecordEntryByType(int32_t recordType) const {
  return dict_->RecordEntryByType(recordType);
}

DbRecordEntry DbDesc::RecordEntryByName(const std::string& table) const {
  return dict_->RecordEntryByName(table);
}

void DbDesc::GetRecordTable(std::vector<DbRecordEntry>& out) const { dict_->GetRecordTable(out); }
int32_t DbDesc::RecordTypeByName(const std::string& table) const { return dict_->RecordTypeByName(table); }
std::string DbDesc::RecordName(int32_t recordType) const { return dict_->RecordName(recordType); }
void DbDesc::GetRecordNames(StrVector& out) const { dict_->GetRecordNames(out); }
DbFieldEntry DbDesc::FieldEntry(int32_t fieldNumber) const { return dict_->FieldEntry(fieldNumber); }

DbFieldEntry DbDesc::FieldEntryByIndex(uint16_t recordIndex, uint8_t position) const {
  // Fields are numbered through all records in blocks of kFieldsPerRecord: record index 2 and
  // position 3 give 2 * kFieldsPerRecord + 3.
  return dict_->FieldEntry(recordIndex * kFieldsPerRecord + position);
}

DbFieldEntry DbDesc::FieldEntryByName(const std::string& table, const std::string& field) const {
  return dict_->FieldEntryByName(table, field);
}

void DbDesc::GetFieldTable(std::vector<DbFieldEntry>& out) const { dict_->GetFieldTable(out); }

int32_t DbDesc::FieldNumberByName(const std::string& table, const std::string& field) const {
  return dict_->FieldNumberByName(table, field);
}

std::string DbDesc::FieldName(int32_t fieldNumber, std::string* table) const {
  return dict_->FieldName(fieldNumber, table);
}

void DbDesc::GetFieldNames(StrVector& out) const { dict_->GetFieldNames(out); }

void DbDesc::FieldEntries(int32_t recordType, std::vector<DbFieldEntry>& out, bool all) const {
  dict_->FieldEntries(recordType, out, all);
}

void DbDesc::FieldEntriesByName(const std::string& table, std::vector<DbFieldEntry>& out, bool all) const {
  // An unknown table name is not caught here: it reaches the dictionary as record type -1.
  FieldEntries(RecordTypeByName(table), out, all);
}

void DbDesc::FieldNames(int32_t recordType, StrVector& out, bool all) const {
  dict_->FieldNames(recordType, out, all);
}

void DbDesc::FieldNamesByName(const std::string& table, StrVector& out, bool all) const {
  FieldNames(RecordTypeByName(table), out, all);
}

void DbDesc::KeyEntries(int32_t keyField, std::vector<DbKeyEntry>& out) const {
  dict_->KeyEntries(keyField, out);
}

void DbDesc::KeyFieldEntries(int32_t keyField, std::vector<DbFieldEntry>& out) const {
  dict_->KeyFieldEntries(keyField, out);
}

void DbDesc::KeyFieldNames(int32_t keyField, StrVector& out) const { dict_->KeyFieldNames(keyField, out); }

std::string DbDesc::FindCompoundKey(const std::string& table, const StrVector& fields) const {
  return dict_->FindCompoundKey(table, fields);
}

void DbDesc::CompoundKeyFieldNames(const std::string& table, const std::string& key, StrVector& out) const {
  dict_->CompoundKeyFieldNames(table, key, out);
}

int32_t DbDesc::UniqueKeyField(int32_t recordType) const { return dict_->UniqueKeyField(recordType); }

int32_t DbDesc::UniqueKeyFieldByName(const std::string& table) const {
  return dict_->UniqueKeyField(RecordTypeByName(table));
}

bool DbDesc::IsUniqueKey(const std::string& table, const std::string& field) const {
  return dict_->IsUniqueKey(table, field);
}

int32_t DbDesc::FieldLength(const std::string& table, const std::string& field, bool text) const {
  return dict_->FieldLength(table, field, text);
}

// --- Record buffers --------------------------------------------------------------

int32_t DbDesc::BufferIndex(const std::string& table) const {
  int32_t index = RecordTypeByName(table) - kFirstRecordType;
  if (index < 0 || static_cast<size_t>(index) >= buffers_.size()) return -1;
  return index;
}

// The caller passes its own source position, so the error names the method that was asked for the
// table.
int32_t DbDesc::BufferIndexOrThrow(const std::string& table, SourceSite where) const {
  int32_t index = BufferIndex(table);
  if (index < 0) throw DbDescError(DescErrNoTable, where, StrVector(table));
  return index;
}

// Asks the dictionary for the length as it is now, which can differ from the size of the buffer
// made earlier. An index without a record gives 0.
uint32_t DbDesc::DictionaryDataLength(uint32_t recordIndex) const {
  const DbRecordEntry* record = dict_->FindRecordEntry(static_cast<int32_t>(recordIndex) + kFirstRecordType);
  return record != nullptr ? DataLengthOf(*record) : 0;
}

void DbDesc::ClearBuffer(uint32_t recordIndex) {
  std::fill(buffers_[recordIndex].begin(), buffers_[recordIndex].end(), uint8_t{0});
}

// The source must hold at least as many bytes as are copied; there is no length argument to check
// it against. An unknown table gives false and changes nothing.
bool DbDesc::SetRecordBuffer(const void* source, const std::string& table) {
  int32_t index = BufferIndex(table);
  if (index < 0) return false;
  std::vector<uint8_t>& buffer = buffers_[index];
  // The caller's record has the dictionary's length, which a reload through
  // another description may have changed since this buffer was made.
  size_t count = std::min<size_t>(buffer.size(), DictionaryDataLength(index));
  if (count > 0) std::memcpy(buffer.data(), source, count);
  return true;
}

// The block comes from malloc and belongs to the caller, who releases it with free. On false the
// block pointer is not set.
bool DbDesc::CopyRecordBuffer(void** block, const std::string& table) const {
  int32_t index = BufferIndex(table);
  if (index < 0) return false;
  const std::vector<uint8_t>& buffer = buffers_[index];
  // At least one byte is requested, because malloc(0) may return null and that would look like a
  // lack of memory.
  void* copy = std::malloc(std::max<size_t>(buffer.size(), 1));
  if (copy == nullptr) return false;
  if (!buffer.empty()) std::memcpy(copy, buffer.data(), buffer.size());
  *block = copy;
  return true;
}

bool DbDesc::ClearRecordBuffer(const std::string& table) {
  int32_t index = BufferIndex(table);
  if (index < 0) return false;
  ClearBuffer(index);
  return true;
}

int32_t DbDesc::RecordDataLength(const std::string& table) const {
  // This is the dictionary's present length, not the size of the buffer held here.
  return static_cast<int32_t>(DataLengthOf(dict_->RecordEntryByName(table)));
}

// The reference points into the buffers, so it must not be kept across a load or an assignment,
// which rebuild them.
const std::vector<uint8_t>& DbDesc::RecordBuffer(const std::string& table) const {
  return buffers_[BufferIndexOrThrow(table, QEL_LOCATION)];
}

// An empty list gives false and leaves both outputs unset. Otherwise the caller gets a malloc
// block to free. Lack of memory throws here, whereas CopyRecordBuffer reports it as false.
bool DbDesc::CopyRecordList(void** block, uint32_t* length, const std::string& table) const {
  const RecordList& list = ActiveRecordList(BufferIndexOrThrow(table, QEL_LOCATION));
  if (list.data.empty()) return false;
  void* copy = std::malloc(list.data.size());
  if (copy == nullptr) throw DbDescError(SrvErrNoMemory, QEL_LOCATION, StrVector());
  std::memcpy(copy, list.data.data(), list.data.size());
  *block = copy;
  *length = list.ByteLength();
  return true;
}

void DbDesc::SetRecordList(const std::string& table, const void* data, uint32_t length) {
  ReplaceRecordList(BufferIndexOrThrow(table, QEL_LOCATION), data, length);
}

void DbDesc::AppendToRecordList(const std::string& table, const void* data, uint32_t length) {
  AppendRecordList(BufferIndexOrThrow(table, QEL_LOCATION), data, length);
}

// --- Table options ----------------------------------------------------------------

TableInfo& DbDesc::Info(const std::string& table) { return tables_.Get(ToUpperCopy(table)); }

// Both overloads look the name up in upper case, so "Orders" and "ORDERS" reach the same entry.
const TableInfo& DbDesc::Info(const std::string& table) const { return tables_.Get(ToUpperCopy(table)); }

void DbDesc::AddTableOption(const std::string& table, int32_t code) { Info(table).options.insert(code); }

void DbDesc::RemoveTableOption(const std::string& table, int32_t code) { Info(table).options.erase(code); }

void DbDesc::AddTableOptions(const std::string& table, const TableOptions& codes) {
  Info(table).options.insert(codes.begin(), codes.end());
}

void DbDesc::RemoveTableOptions(const std::string& table, const TableOptions& codes) {
  TableOptions& options = Info(table).options;
  // Erasing a code that is not set has no effect, so the caller need not ask first.
  for (int code : codes) options.erase(code);
}

void DbDesc::SetTableOptions(const std::string& table, const TableOptions& codes) {
  // Replaces the whole set, including the defaults the table got when it was loaded.
  Info(table).options = codes;
}

TableOptions DbDesc::GetTableOptions(const std::string& table) const { return Info(table).options; }

void DbDesc::AddOptionAllTables(int32_t code) { AddOptionsAllTables({code}); }

void DbDesc::RemoveOptionAllTables(int32_t code) { RemoveOptionsAllTables({code}); }

void DbDesc::AddOptionsAllTables(const TableOptions& codes) {
  for (auto& [name, info] : tables_) info.options.insert(codes.begin(), codes.end());
}

void DbDesc::RemoveOptionsAllTables(const TableOptions& codes) {
  for (auto& [name, info] : tables_) {
    for (int code : codes) info.options.erase(code);
  }
}

void DbDesc::SetOptionsAllTables(const TableOptions& codes) {
  // Reaches the tables known now; a table that a later load adds starts with DefaultTableOptions.
  for (auto& [name, info] : tables_) info.options = codes;
}

// --- Keys -----------------------------------------------------------------------------

void DbDesc::DefineKey(const std::string& table, const std::string& keyName) {
  int32_t recordType = RecordTypeOrThrow(table, QEL_LOCATION);
  int32_t keyField = 1;
  if (!keyName.empty()) {
    keyField = FieldNumberByName(table, keyName);
    if (keyField == -1) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(table).Append(keyName));
    // The field exists but carries no key, which is reported apart from an unknown field.
    if (FieldEntry(keyField).keyKind == KeyNone) {
      throw DbDescError(DescErrNotIndex, QEL_LOCATION, StrVector(table).Append(keyName));
    }
    // The server reads field number 1 as "no key": sent, it would switch the
    // table to natural order without a word.
    if (keyField == 1) throw DbDescError(DescErrBadFieldOp, QEL_LOCATION, StrVector(table).Append(keyName));
  }
  auto* defineKey = qel::ServerFunctionTable.pfDefineKey;
  // The entry is tested before use, so a client library without this function gives an error and
  // not a call through null.
  if (defineKey == nullptr) throw DbDescError(SrvErrNotSupported, QEL_LOCATION, StrVector("pfDefineKey"));
  int32_t status = defineKey(handle_, GetDbNumber(), recordType, keyField);
  if (status != 0) throw DbDescError(status, QEL_LOCATION, StrVector());
  // Stored after the server has accepted the key, so that CurrentKeyName does not report one that
  // was refused.
  Info(table).keyField = keyField;
}

// Natural order is reported as an empty name, which DefineKey accepts, so a caller can save the
// result, switch keys and pass it back to restore the state.
std::string DbDesc::CurrentKeyName(const std::string& table) const {
  auto it = tables_.find(ToUpperCopy(table));
  if (it == tables_.end()) throw DbDescError(DescErrNoTable, QEL_LOCATION, StrVector(table));
  return it->second.keyField == 1 ? std::string() : FieldName(it->second.keyField);
}

std::string DbDesc::GetUniqueKeyName(const std::string& table) const {
  int32_t key = UniqueKeyFieldByName(table);
  return key == -1 ? std::string() : FieldName(key);
}

// Without a unique key the result is false and the current key stays as it is.
bool DbDesc::DefineUniqueKey(const std::string& table) {
  std::string key = GetUniqueKeyName(table);
  if (key.empty()) return false;
  DefineKey(table, key);
  return true;
}

// For a compound key the components count, not the name of the key itself. The comparison is
// exact, so the field must be spelled as in the dictionary.
bool DbDesc::IsInUniqueKey(const std::string& table, const std::string& field) const {
  int32_t key = UniqueKeyFieldByName(table);
  if (key == -1) return false;
  if (!IsCompoundKeyField(key)) return FieldName(key) == field;
  return IsComponentOf(key, field);
}

DbFieldEntry DbDesc::UniqueKeyFieldEntry(const std::string& table) const {
  return dict_->UniqueKeyEntry(table);
}

bool DbDesc::IsCompoundKey(const std::string& table, const std::string& field) const {
  return FieldEntryByName(table, field).type == FieldCompoundKey;
}

bool DbDesc::IsCompoundKeyField(int32_t fieldNumber) const {
  return FieldEntry(fieldNumber).type == FieldCompoundKey;
}

// A key on a single field has no components, so the result is false even for that field's own
// name.
bool DbDesc::IsComponentOf(int32_t keyField, const std::string& field) const {
  if (!IsCompoundKeyField(keyField)) return false;
  StrVector components;
  KeyFieldNames(keyField, components);
  return std::find(components.begin(), components.end(), field) != components.end();
}

bool DbDesc::IsKeyComponent(const std::string& table, const std::string& key,
                            const std::string& field) const {
  // Both names are put in upper case here, because IsComponentOf compares exactly. An unknown key
  // gives false, while GetKeyFields throws for it.
  int32_t keyField = FieldNumberByName(ToUpperCopy(table), key);
  if (keyField == -1) return false;
  return IsComponentOf(keyField, ToUpperCopy(field));
}

// A compound key gives its component names and a simple key gives itself. The simple name is
// appended, so the caller should pass an empty vector.
void DbDesc::GetKeyFields(const std::string& table, const std::string& key, StrVector& out) const {
  int32_t keyField = FieldNumberByName(table, key);
  if (keyField == -1) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(table).Append(key));
  if (IsCompoundKeyField(keyField)) {
    KeyFieldNames(keyField, out);
  } else {
    out.push_back(key);
  }
}

void DbDesc::GetFieldValues(const std::string& table, const std::vector<std::string>& fields,
                            StrVector& out) const {
  out.clear();
  // The texts come in the order of the names asked for: out[i] belongs to fields[i].
  for (const std::string& field : fields) out.push_back(GetFieldTextByName(table, field));
}

bool DbDesc::HasTable(const std::string& table) const { return RecordTypeByName(table) != -1; }

bool DbDesc::HasField(const std::string& table, const std::string& field) const {
  return FieldNumberByName(table, field) != -1;
}

// The search needs the whole group: starting it, waiting for its thread, closing that and freeing
// the result. One absent entry is enough for false.
bool DbDesc::HasFindListOr() {
  const auto& table = qel::ServerFunctionTable;
  return table.pfFindListOr != nullptr && table.pfFindListAsync != nullptr && table.pfFreePtr != nullptr &&
         table.WaitThread() != nullptr && table.CloseThread() != nullptr;
}

// --- Name lookups -----------------------------------------------------------------------

int32_t DbDesc::RecordTypeOrThrow(const std::string& table, SourceSite where) const {
  int32_t recordType = RecordTypeByName(table);
  if (recordType == -1) throw DbDescError(DescErrNoTable, where, StrVector(table));
  return recordType;
}

int32_t DbDesc::FieldNumberOrThrow(const std::string& table, const std::string& field,
                                   SourceSite where) const {
  int32_t fieldNumber = FieldNumberByName(table, field);
  if (fieldNumber == -1) throw DbDescError(DescErrNoField, where, StrVector(table).Append(field));
  return fieldNumber;
}

// The table is checked before the field, so a wrong table name is reported as such and not as an
// unknown field.
std::pair<int32_t, int32_t> DbDesc::RecordAndFieldOrThrow(const std::string& table, const std::string& field,
                                                          SourceSite where) const {
  int32_t recordType = RecordTypeOrThrow(table, where);
  return {recordType, FieldNumberOrThrow(table, field, where)};
}

int32_t DbDesc::FieldOffset(const std::string& table, const std::string& field) const {
  auto [recordType, fieldNumber] = RecordAndFieldOrThrow(table, field, QEL_LOCATION);
  return FieldOffsetByNumbers(recordType, fieldNumber);
}

int32_t DbDesc::FieldOffsetByNumbers(int32_t recordType, int32_t fieldNumber) const {
  // Dictionary offsets count from the start of the record, buffers from the start of its data. A
  // field at 30 in a record whose data begins at 10 is at byte 20 of the buffer. The two numbers
  // must belong together; this is not checked here.
  return FieldEntry(fieldNumber).offset - RecordEntryByType(recordType).dataOffset;
}
