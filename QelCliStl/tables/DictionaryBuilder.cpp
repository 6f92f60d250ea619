/*
 * Assembles a database dictionary in memory from chained calls and delivers it as a DbStruct, a
 * byte image or .dbd and .dbo files. Names, types and duplicates are checked as records and fields
 * are added, while file indexes, key components and group members are resolved only in Build.
 * Build changes nothing in the builder, and the output methods run it afresh on each call. The
 * order of calls shapes the result: fields are laid out as added, a compound key follows its
 * components, and a group precedes its members.
 */
#include "QelCliStl/tables/DictionaryBuilder.h"

#include <algorithm>
#include <cstring>

#include "QelUtils/AtomicFile.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

namespace {

// Page bytes that hold no slots: the page header of a data page, and the
// page header with the trailing child address of a key page. With these the
// slot counts match those of the system dictionary.
constexpr int32_t kDataPageOverhead = 4;
constexpr int32_t kKeyPageOverhead = 10;
// Bytes of a key slot besides the key value: the record address and the
// child page address with the slot's own header.
constexpr int32_t kKeySlotOverhead = 10;

// Lengths and offsets are stored as int16_t, so neither a field nor a record may pass 32767 bytes.
constexpr int16_t kMaxLength = INT16_MAX;

// Adds one and clears the lowest bit: 7 becomes 8, and 8 stays 8.
int32_t RoundUpEven(int32_t n) { return (n + 1) & ~1; }

void CheckName(const std::string& name) {
  if (name.empty() || name.find('\n') != std::string::npos) {
    throw DbDescError(DescErrBadObjectName, QEL_LOCATION, StrVector(name));
  }
}

// A type text as the header describes it: optional 'u', a letter, and for
// 'c' an optional byte count.
void ParseType(std::string_view text, char& type, int16_t& length, int16_t& flags) {
  // Kept whole for the error, since text is shortened as it is read.
  const std::string original(text);
  flags = 0;
  if (!text.empty() && text[0] == 'u') {
    flags = kFieldUnsigned;
    text.remove_prefix(1);
  }
  if (text.empty()) throw DbDescError(SrvErrBadFieldType, QEL_LOCATION, StrVector(original));
  type = text[0];
  text.remove_prefix(1);
  static constexpr struct {
    char type;
    int16_t length;
  } kFixed[] = {{FieldDouble, 8}, {FieldFloat, 4}, {FieldDbAddress, 4},
                {FieldInt, 4},    {FieldLong, 4},  {FieldShort, 2}};
  for (const auto& fixed : kFixed) {
    // A fixed type must end after its letter. With anything behind it, it falls through to the
    // throw at the end.
    if (fixed.type == type && text.empty()) {
      length = fixed.length;
      return;
    }
  }
  if (type == FieldChar) {
    if (text.empty()) {
      length = 1;
      return;
    }
    int32_t n = 0;
    for (char c : text) {
      // The size is tested before the next digit is added, so n is at most 32767 here and n * 10 +
      // 9 stays well within 32 bits. "c40" passes through 4 to 40, while "c0" fails the lower
      // bound below.
      if (c < '0' || c > '9' || n > kMaxLength)
        throw DbDescError(SrvErrBadFieldType, QEL_LOCATION, StrVector(original));
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= kMaxLength) {
      length = static_cast<int16_t>(n);
      return;
    }
  }
  throw DbDescError(SrvErrBadFieldType, QEL_LOCATION, StrVector(original));
}

// Writes the low byte first, whatever the machine's own order: 0x0102 in two bytes becomes 02 01.
// Higher bytes that do not fit are dropped.
void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// ---- records ----

DictionaryBuilder::RecordBuilder::RecordBuilder(DictionaryBuilder* owner, std::string name, int32_t dataFile)
    : owner_(owner), name_(std::move(name)), dataFile_(dataFile) {}

// Adds the record's key file on first need, so a record whose keys all name their own file, or
// that has no keys, adds none. Later keys reuse the stored index.
int32_t DictionaryBuilder::RecordBuilder::RecordKeyFile() {
  if (keyFile_ < 0) keyFile_ = owner_->KeyFile(owner_->FileFolder() + ToLowerCopy(name_) + ".key");
  return keyFile_;
}

// Every kind of field comes through here, compound keys and groups included, so they share one set
// of names per record. Case is ignored: "Id" and "ID" clash.
void DictionaryBuilder::RecordBuilder::AddField(FieldSpec spec) {
  CheckName(spec.name);
  const std::string upper = ToUpperCopy(spec.name);
  for (const FieldSpec& other : fields_) {
    if (ToUpperCopy(other.name) == upper) {
      throw DbDescError(DescErrDuplicateField, QEL_LOCATION, StrVector(name_).Append(spec.name));
    }
  }
  if (spec.keyKind != KeyNone && spec.keyKind != KeyUnique && spec.keyKind != KeyDuplicates) {
    throw DbDescError(SrvErrBadKey, QEL_LOCATION, StrVector(name_).Append(spec.name));
  }
  // A negative file index asks for the record's own key file. Fields that are no key get 0,
  // whatever was passed.
  if (spec.keyKind != KeyNone && spec.keyFile < 0) spec.keyFile = RecordKeyFile();
  if (spec.keyKind == KeyNone) spec.keyFile = 0;
  fields_.push_back(std::move(spec));
}

DictionaryBuilder::RecordBuilder& DictionaryBuilder::RecordBuilder::Field(const std::string& name,
                                                                          std::string_view type, KeyKind key,
                                                                          int32_t keyFile) {
  FieldSpec spec{name, 0, 0, 0, key, keyFile, {}, 0};
  // Fills in the type, length and flags left at 0 above. It throws on a bad text before the field
  // is added.
  ParseType(type, spec.type, spec.length, spec.flags);
  AddField(std::move(spec));
  return *this;
}

// The components are kept as names here and looked up in Build, which also adds up the key's
// length.
DictionaryBuilder::RecordBuilder& DictionaryBuilder::RecordBuilder::Key(
    const std::string& name, const std::vector<std::string>& components, KeyKind key, int32_t keyFile) {
  if (components.empty()) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(name_).Append(name));
  AddField(FieldSpec{name, FieldCompoundKey, 0, 0, key, keyFile, components, 0});
  return *this;
}

// Covers the next memberCount fields, which are added after this call. Build throws if too few
// follow.
DictionaryBuilder::RecordBuilder& DictionaryBuilder::RecordBuilder::Group(const std::string& name,
                                                                          int32_t memberCount) {
  if (memberCount < 1) throw DbDescError(DescErrBadFieldSize, QEL_LOCATION, StrVector(name_).Append(name));
  AddField(FieldSpec{name, FieldGroup, 0, 0, KeyNone, 0, {}, memberCount});
  return *this;
}

// Applies only to keys added afterwards, since AddField fixes each key's file at once. Called
// before the first key, it keeps the record from getting a .key file of its own.
DictionaryBuilder::RecordBuilder& DictionaryBuilder::RecordBuilder::KeyFile(int32_t fileIndex) {
  keyFile_ = fileIndex;
  return *this;
}

// Reserves bytes ahead of the first field. With an offset of 6, a single 4-byte field lies at 6
// and the record is 10 bytes long.
DictionaryBuilder::RecordBuilder& DictionaryBuilder::RecordBuilder::DataOffset(int16_t offset) {
  if (offset < 0) throw DbDescError(DescErrBadFieldSize, QEL_LOCATION, StrVector(name_));
  dataOffset_ = offset;
  return *this;
}

DictionaryBuilder::RecordBuilder& DictionaryBuilder::RecordBuilder::Flags(int16_t flags) {
  flags_ = flags;
  return *this;
}

DictionaryBuilder::RecordBuilder& DictionaryBuilder::RecordBuilder::DboFlags(uint8_t flags) {
  dboFlags_ = flags;
  return *this;
}

// Only stores the names. They are resolved in DboEntries, so the counter record may be added
// later, and a wrong name does not show in Build.
DictionaryBuilder::RecordBuilder& DictionaryBuilder::RecordBuilder::AutoId(const std::string& field,
                                                                           const std::string& counterRecord,
                                                                           const std::string& counterField) {
  autoIdField_ = field;
  counterRecord_ = counterRecord;
  counterField_ = counterField;
  return *this;
}

// ---- the builder ----

DictionaryBuilder::DictionaryBuilder(std::string dbName) : dbName_(std::move(dbName)) {}

// Database "demo" gives "DEMO\", the prefix of the file names made here.
std::string DictionaryBuilder::FileFolder() const { return ToUpperCopy(dbName_) + "\\"; }

DictionaryBuilder& DictionaryBuilder::PageSize(int16_t pageSize) {
  pageSize_ = pageSize;
  return *this;
}

// The returned index is the file's place in the file table, by which records and keys refer to it.
// The name must be shorter than its field so that a zero byte remains at its end.
int32_t DictionaryBuilder::AddFile(const std::string& name, char kind) {
  CheckName(name);
  if (name.size() >= sizeof(DbFileEntry::name))
    throw DbDescError(DescErrBadObjectName, QEL_LOCATION, StrVector(name));
  files_.emplace_back(name, kind);
  return static_cast<int32_t>(files_.size() - 1);
}

int32_t DictionaryBuilder::DataFile(const std::string& name) { return AddFile(name, 'd'); }

int32_t DictionaryBuilder::KeyFile(const std::string& name) { return AddFile(name, 'k'); }

void DictionaryBuilder::CheckNewRecord(const std::string& name) const {
  CheckName(name);
  for (const RecordBuilder& other : records_) {
    if (ToUpperCopy(other.name_) == ToUpperCopy(name)) {
      throw DbDescError(DescErrDuplicateField, QEL_LOCATION, StrVector(name));
    }
  }
}

DictionaryBuilder::RecordBuilder& DictionaryBuilder::Record(const std::string& name) {
  // Checked before its data file joins the file table.
  CheckNewRecord(name);
  // For record "Orders" in database "demo" this names the file DEMO\orders.dat.
  return AddRecord(name, DataFile(FileFolder() + ToLowerCopy(name) + ".dat"));
}

// Lets several records share one data file. The index is not checked until Build.
DictionaryBuilder::RecordBuilder& DictionaryBuilder::Record(const std::string& name, int32_t dataFile) {
  CheckNewRecord(name);
  return AddRecord(name, dataFile);
}

// Each record keeps a pointer to this builder for making its key file, so the builder must stay at
// its address while fields are added.
DictionaryBuilder::RecordBuilder& DictionaryBuilder::AddRecord(const std::string& name, int32_t dataFile) {
  records_.push_back(RecordBuilder(this, name, dataFile));
  return records_.back();
}

// Lays out records and fields first, because the file table takes its slot sizes from the lengths
// found there. Fields and keys of all records go into common lists, and records refer to them by
// index.
DbStruct DictionaryBuilder::Build() const {
  std::vector<DbRecordEntry> records;
  std::vector<DbFieldEntry> fields;
  std::vector<DbKeyEntry> keys;
  StrVector recordNames, fieldNames;
  int16_t keyNumber = 0;
  // Checks the kind as well as the range, so that a record cannot point at a key file nor a key at
  // a data file.
  auto fileOfKind = [&](int32_t index, char kind) {
    if (index < 0 || index >= static_cast<int32_t>(files_.size()) || files_[index].second != kind) {
      throw DbDescError(DescErrNoDataFile, QEL_LOCATION, StrVector(static_cast<int32_t>(index)));
    }
    return static_cast<int16_t>(index);
  };

  for (size_t r = 0; r < records_.size(); ++r) {
    const RecordBuilder& rb = records_[r];
    const auto tooLong = [&] { return DbDescError(DescErrBadFieldSize, QEL_LOCATION, StrVector(rb.name_)); };
    DbRecordEntry rec{};
    rec.fileIndex = fileOfKind(rb.dataFile_, 'd');
    rec.dataOffset = rb.dataOffset_;
    rec.firstField = static_cast<int16_t>(fields.size());
    rec.fieldCount = static_cast<int16_t>(rb.fields_.size());
    rec.flags = rb.flags_;
    // The next free byte in the record. Fields of 4, 2 and 10 bytes from offset 0 land at 0, 4 and
    // 6, and the record length is 16.
    int32_t cursor = rb.dataOffset_;
    for (size_t i = 0; i < rb.fields_.size(); ++i) {
      const auto& spec = rb.fields_[i];
      DbFieldEntry e{};
      e.keyKind = spec.keyKind;
      e.type = spec.type;
      e.flags = spec.flags;
      e.recordIndex = static_cast<int16_t>(r);
      if (spec.type == FieldCompoundKey) {
        int32_t keyLength = 0;
        // For a compound key the offset is no byte position but the index of its first entry in
        // keys. The key takes no room in the record, so the cursor stays put.
        e.offset = static_cast<int16_t>(keys.size());
        for (const std::string& component : spec.components) {
          int32_t found = -1;
          // Only earlier fields are searched, because the length is read below from entries
          // already in the common field list.
          for (size_t j = 0; j < i; ++j) {
            const auto& prior = rb.fields_[j];
            if (prior.type != FieldCompoundKey && prior.type != FieldGroup &&
                ToUpperCopy(prior.name) == ToUpperCopy(component)) {
              found = static_cast<int32_t>(j);
            }
          }
          if (found < 0)
            throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(spec.name).Append(component));
          // Links the key's field number to the component's, with the component's position inside
          // the key value. Components of 4 and 10 bytes get positions 0 and 4, and the key is 14
          // long.
          keys.push_back(DbKeyEntry{static_cast<int16_t>(rec.firstField + i),
                                    static_cast<int16_t>(rec.firstField + found),
                                    static_cast<int16_t>(keyLength), 'a'});
          keyLength += fields[rec.firstField + found].length;
          if (keyLength > kMaxLength) throw tooLong();
        }
        e.length = static_cast<int16_t>(keyLength);
      } else if (spec.type == FieldGroup) {
        int32_t length = 0;
        // Adds up the lengths of the fields that follow. A compound key, another group or the end
        // of the record among them is an error.
        for (int32_t m = 1; m <= spec.members; ++m) {
          const size_t j = i + m;
          if (j >= rb.fields_.size() || rb.fields_[j].type == FieldCompoundKey ||
              rb.fields_[j].type == FieldGroup) {
            throw DbDescError(DescErrBadFieldOp, QEL_LOCATION, StrVector(rb.name_).Append(spec.name));
          }
          length += rb.fields_[j].length;
        }
        if (cursor + length > kMaxLength) throw tooLong();
        e.length = static_cast<int16_t>(length);
        // The group lies over its members: it takes the current offset without moving the cursor,
        // so the first member starts at the same byte.
        e.offset = static_cast<int16_t>(cursor);
        e.dims[0] = static_cast<int16_t>(spec.members);
      } else {
        if (cursor + spec.length > kMaxLength) throw tooLong();
        e.length = spec.length;
        e.offset = static_cast<int16_t>(cursor);
        if (spec.type == FieldChar) e.dims[0] = spec.length;
        cursor += spec.length;
      }
      if (spec.keyKind != KeyNone) {
        e.keyFile = fileOfKind(spec.keyFile, 'k');
        // Numbers run on across all records, counting only the fields that are keys.
        e.keyNumber = keyNumber++;
      }
      fields.push_back(e);
      fieldNames.push_back(spec.name);
    }
    // The cast loses nothing, since each advance of the cursor was first checked against
    // kMaxLength.
    rec.length = static_cast<int16_t>(cursor);
    records.push_back(rec);
    recordNames.push_back(rb.name_);
  }

  std::vector<DbFileEntry> files(files_.size());
  for (size_t i = 0; i < files_.size(); ++i) {
    DbFileEntry& f = files[i];
    // Zeroing the entry also provides the terminator, as the copy below takes only the name's
    // characters.
    std::memset(&f, 0, sizeof f);
    std::memcpy(f.name, files_[i].first.data(), files_[i].first.size());
    f.status = 'c';
    f.kind = files_[i].second;
    f.pageSize = pageSize_;
    int32_t slot = 0;
    if (f.kind == 'd') {
      for (const DbRecordEntry& rec : records) {
        // A slot must hold the longest record stored in the file. A file that no record uses keeps
        // slot 0.
        if (rec.fileIndex == static_cast<int32_t>(i)) slot = std::max<int32_t>(slot, rec.length);
      }
      slot = RoundUpEven(slot);
    } else {
      for (const DbFieldEntry& e : fields) {
        // The IsKey test matters because other fields carry key file 0, and their lengths would
        // otherwise count towards file 0.
        if (e.IsKey() && e.keyFile == static_cast<int32_t>(i)) slot = std::max<int32_t>(slot, e.length);
      }
      slot = slot > 0 ? RoundUpEven(slot + kKeySlotOverhead) : 0;
    }
    const int32_t overhead = f.kind == 'd' ? kDataPageOverhead : kKeyPageOverhead;
    f.slotSize = static_cast<int16_t>(std::min<int32_t>(slot, kMaxLength));
    // On a 1024-byte page, a longest record of 15 bytes gives 16-byte slots and 1020 / 16 = 63 of
    // them; a longest key of 14 gives 24-byte slots and 1014 / 24 = 42. An unused file has 0,
    // which also avoids dividing by zero.
    f.slotsPerPage = static_cast<int16_t>(slot > 0 ? std::max(0, (pageSize_ - overhead) / slot) : 0);
  }

  DbStructHeader header{};
  std::memcpy(header.version, "V3.00\x1A", sizeof header.version);
  header.pageSize = pageSize_;
  DbStruct dict;
  if (dict.SetTables(header, std::move(files), std::move(records), std::move(fields), std::move(keys),
                     recordNames, fieldNames) != 0) {
    throw DbDescError(SrvErrDbStructure, QEL_LOCATION, StrVector(dbName_));
  }
  dict.SetIdentity(dbName_, -1);
  return dict;
}

std::vector<uint8_t> DictionaryBuilder::Image() const { return Build().Serialize(); }

// Gives one entry per record, in record order. A record without AutoId gets only its flags, and
// the others have their names turned into numbers by the built dictionary, which throws on an
// unknown one.
std::vector<DboEntry> DictionaryBuilder::DboEntries() const {
  const DbStruct dict = Build();
  std::vector<DboEntry> entries;
  for (const RecordBuilder& rb : records_) {
    DboEntry e;
    e.flags = rb.dboFlags_;
    if (!rb.autoIdField_.empty()) {
      const SourceSite at = QEL_LOCATION;
      e.idField = static_cast<uint32_t>(dict.FieldNumberOrThrow(rb.name_, rb.autoIdField_, at));
      const auto [counterType, counterField] =
          dict.RecordAndFieldOrThrow(rb.counterRecord_, rb.counterField_, at);
      e.counterType = static_cast<uint16_t>(counterType);
      e.counterField = static_cast<uint32_t>(counterField);
    }
    entries.push_back(e);
  }
  return entries;
}

// Each entry takes 1 + 4 + 2 + 4 = 11 bytes. A closing block with the entry size, the count and
// six zero bytes is also 11 long, so three records make 44 bytes.
std::vector<uint8_t> DictionaryBuilder::DboImage() const {
  const std::vector<DboEntry> entries = DboEntries();
  std::vector<uint8_t> out;
  for (const DboEntry& e : entries) {
    PutLe(out, e.flags, 1);
    PutLe(out, e.idField, 4);
    PutLe(out, e.counterType, 2);
    PutLe(out, e.counterField, 4);
  }
  PutLe(out, kDboRecordSize, 1);
  PutLe(out, entries.size(), 4);
  PutLe(out, 0, 6);
  return out;
}

// A failed save comes back as a status, but faults in the dictionary itself still throw from
// Build.
int32_t DictionaryBuilder::WriteDbd(const std::string& folder) const {
  return Build().SaveDbd(folder.c_str());
}

int32_t DictionaryBuilder::WriteDbo(const std::string& folder) const {
  const std::vector<uint8_t> image = DboImage();
  // The folder is joined to the file name as it stands, so it must end with a separator.
  return WriteFileAtomically(folder + ToUpperCopy(dbName_) + ".dbo", image.data(), image.size())
             ? 0
             : SrvErrFileWrite;
}
