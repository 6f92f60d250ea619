// Database: the current record, reading and writing it, its stamps, and the
// walks in natural order.
#include "storage/Database.h"

#include <cstring>

#include "storage/DatabaseReadScope.h"
#include "storage/RdmStatus.h"

namespace qel::storage {

// Addresses records as file and slot and keeps one current address that the read, write, stamp and
// walk methods start from. Readers open a ReadScope, and LiveRecord then checks that the slot is
// live before anything is copied out. Writers take the old record bytes first, because the old key
// values must be extracted from them to find the tree entries to replace or erase. Checks that can
// refuse a write, such as CanWrite and CheckUnique, run before the first change to a tree or
// record; later tree or data failures mostly go through Fail, which puts the database into the
// error state.
int Database::LiveRecord(uint32_t addr, SlotInfo* info, DataFile** df) {
  uint32_t file = AddressFile(addr), slot = AddressSlot(addr);
  // Slot 0 is never a record, and data_ is null for key files. Address 0x02000005, for example, is
  // file 2, slot 5.
  if (slot == 0 || file >= data_.size() || !data_[file]) return kRdmNotFound;
  *df = data_[file].get();
  int st = SlotState(file, slot, info);
  if (st != kRdmOk) return st;
  if (info->state != kSlotLive) return kRdmNotFound;
  // The type comes from the slot itself, so it must be known to the schema and belong to this
  // file. Callers rely on this when they index schema_.records by info->type without a check of
  // their own.
  const SchemaRecord* rec = schema_.Record(10000 + info->type);
  return rec && rec->file == file ? kRdmOk : kRdmBadFile;
}

// With data null only the slot state is checked and no record bytes are read. Otherwise data is
// resized to the type's full record length. This method takes no lock; readers come through
// ReadCurrent.
int Database::CurrentRecord(SlotInfo* info, DataFile** df, std::vector<uint8_t>* data) {
  if (error_) return kRdmIoError;
  if (current_ == 0) return kRdmNoCurrent;
  int st = LiveRecord(current_, info, df);
  if (st != kRdmOk || !data) return st;
  const SchemaRecord* rec = schema_.Record(10000 + info->type);
  data->resize(rec->data_length);
  ++ctx_->stats.record_reads;
  return (*df)->ReadData(AddressSlot(current_), 0, data->data(), rec->data_length);
}

int Database::ReadCurrent(ReadScope* scope, SlotInfo* info, DataFile** df, std::vector<uint8_t>* data) {
  // The lock comes before the lookup, so the slot state and the bytes read after it belong
  // together while the scope lives.
  if (int locked = scope->Current()) return locked;
  return CurrentRecord(info, df, data);
}

// The pointer holds only until the next call with the same `which`; CheckUnique uses 0 for the new
// value and 1 for the old one so that both can be compared.
uint8_t* Database::KeyBuffer(int which, uint32_t len) {
  key_buffers_[which].resize(len);
  return key_buffers_[which].data();
}

// Answers from memory alone: the address may name a record deleted since.
int Database::GetCurrentAddr(uint32_t* addr) {
  if (current_ == 0) return kRdmNoCurrent;
  *addr = current_;
  return kRdmOk;
}

int Database::SetCurrentAddr(uint32_t addr) {
  uint32_t file = AddressFile(addr);
  // Only the form of the address is checked, not whether a live record is there; the later read
  // finds that out. Refusing slot 0 also keeps current_ from becoming 0, which means no current
  // record.
  if (AddressSlot(addr) == 0 || file >= data_.size() || !data_[file]) return kRdmNotFound;
  current_ = addr;
  return kRdmOk;
}

int Database::GetCurrentType(int32_t* rt) {
  ReadScope scope(this);
  SlotInfo info;
  DataFile* df;
  if (int st = ReadCurrent(&scope, &info, &df, nullptr)) return st;
  *rt = 10000 + info.type;
  return kRdmOk;
}

// Puts the cursor of each key of the current record's type on that record, so that key-order steps
// continue from it. Cursors of other types' keys stay where they were.
int Database::AlignCurrent() {
  ReadScope scope(this);
  SlotInfo info;
  DataFile* df;
  std::vector<uint8_t> data;
  int st = ReadCurrent(&scope, &info, &df, &data);
  if (st != kRdmOk) return st == kRdmNoCurrent ? kRdmNotFound : st;
  for (uint16_t k : schema_.records[info.type].keys) {
    KeyCursor& c = cursors_[k];
    c.state = KeyCursor::kOn;
    c.key.resize(schema_.keys[k].length);
    orders_[k]->Extract(data.data(), c.key.data());
    c.addr = current_;
    // The hint belonged to the cursor's previous position.
    c.hint = {};
  }
  return kRdmOk;
}

int Database::ReadCurrentData(void* buf, uint32_t capacity, int32_t expectedType) {
  ReadScope scope(this);
  SlotInfo info;
  DataFile* df;
  if (int st = ReadCurrent(&scope, &info, &df, nullptr)) return st;
  // An expectedType of 0 accepts whatever type is current.
  if (expectedType != 0 && expectedType != 10000 + info.type) return kRdmBadRecordType;
  uint32_t len = schema_.records[info.type].data_length;
  // A larger buffer is fine: exactly len bytes are filled.
  if (!buf || capacity < len) return kRdmBadArgument;
  ++ctx_->stats.record_reads;
  return df->ReadData(AddressSlot(current_), 0, buf, len);
}

int Database::ReadCurrentField(int32_t field, void* buf, uint32_t capacity) {
  const SchemaField* f = schema_.Field(field);
  if (!f) return kRdmBadField;
  ReadScope scope(this);
  SlotInfo info;
  DataFile* df;
  if (int st = ReadCurrent(&scope, &info, &df, nullptr)) return st;
  // A field number carries its record type in the thousands: field 3007 belongs to type index 3,
  // record type 10003.
  if (field / 1000 != info.type) return kRdmBadRecordType;
  if (!buf || capacity < f->length || f->type == 'k') return kRdmBadArgument;
  return df->ReadData(AddressSlot(current_), f->buffer_offset, buf, f->length);
}

// Looks for the new unique key values in the trees before anything is changed, so kRdmDuplicate
// leaves record and keys as they were. oldData is null for a new record.
int Database::CheckUnique(const SchemaRecord& rec, const uint8_t* oldData, const uint8_t* newData) {
  for (uint16_t k : rec.keys) {
    const SchemaKey& key = schema_.keys[k];
    if (!key.unique) continue;
    uint8_t* nk = KeyBuffer(0, key.length);
    orders_[k]->Extract(newData, nk);
    if (oldData) {
      uint8_t* ok = KeyBuffer(1, key.length);
      orders_[k]->Extract(oldData, ok);
      // An unchanged key is already in the tree as this record's own entry, and looking it up
      // would report the record as its own duplicate.
      if (orders_[k]->Compare(ok, nk) == 0) continue;
    }
    if (int st = EnsureHeader(key.file)) return st;
    bool found;
    int st = trees_[k]->ContainsKey(nk, &found);
    if (st != kRdmOk) return Fail(st);
    if (found) return kRdmDuplicate;
  }
  return kRdmOk;
}

// Refusals come first, then the slot is allocated, and only then are the keys entered, since each
// entry needs the record's address. current_ moves only when all of it succeeded.
int Database::FillNew(int32_t rt, const void* data) {
  const SchemaRecord* rec = schema_.Record(rt);
  if (!rec) return kRdmBadRecordType;
  if (!data) return kRdmBadArgument;
  int st = CanWrite(rt);
  if (st != kRdmOk) return st;
  const auto* d = static_cast<const uint8_t*>(data);
  if ((st = EnsureHeader(rec->file)) != kRdmOk) return st;
  if ((st = CheckUnique(*rec, nullptr, d)) != kRdmOk) return st;
  DataFile* df = data_[rec->file].get();
  uint32_t stamp = 0, slot;
  // Types without timestamps are stored with stamp 0 and draw no number from the file.
  if (rec->timestamped && (st = df->NextStamp(&stamp)) != kRdmOk) return Fail(st);
  if ((st = df->Allocate(static_cast<uint16_t>(rt - 10000), stamp, d, rec->data_length, &slot)) != kRdmOk)
    return st == kRdmTooLarge ? st : Fail(st);
  uint32_t addr = MakeAddress(rec->file, slot);
  if ((st = InsertKeys(*rec, d, addr)) != kRdmOk) return st;
  current_ = addr;
  ++ctx_->stats.record_writes;
  return kRdmOk;
}

// Relies on CheckUnique having run: a failing insert is no longer a refusal here but puts the
// database into the error state.
int Database::InsertKeys(const SchemaRecord& rec, const uint8_t* data, uint32_t addr) {
  for (uint16_t k : rec.keys) {
    uint8_t* kv = KeyBuffer(0, schema_.keys[k].length);
    orders_[k]->Extract(data, kv);
    if (int st = EnsureHeader(schema_.keys[k].file)) return st;
    if (int st = trees_[k]->Insert(kv, addr, false)) return Fail(st);
  }
  return kRdmOk;
}

// oldData must be the record's present bytes, because the entries to erase are found by the key
// values extracted from it.
int Database::UpdateRecord(uint32_t addr, int32_t rt, const std::vector<uint8_t>& oldData,
                           const uint8_t* newData) {
  const SchemaRecord& rec = schema_.records[static_cast<size_t>(rt - 10000)];
  int st = CanWrite(rt);
  if (st != kRdmOk) return st;
  if ((st = CheckUnique(rec, oldData.data(), newData)) != kRdmOk) return st;
  for (uint16_t k : rec.keys) {
    std::vector<uint8_t> ok(schema_.keys[k].length), nk(schema_.keys[k].length);
    orders_[k]->Extract(oldData.data(), ok.data());
    orders_[k]->Extract(newData, nk.data());
    // Values can compare equal in key order and still differ in bytes. Such an entry is replaced
    // too, so that the tree holds the bytes the record holds; only identical values are skipped.
    if (orders_[k]->Compare(ok.data(), nk.data()) == 0 && ok == nk) continue;
    st = trees_[k]->Erase(ok.data(), addr);
    // A missing old entry is tolerated, as the new one is inserted anyway.
    if (st != kRdmOk && st != kRdmNotFound) return Fail(st);
    if ((st = EnsureHeader(schema_.keys[k].file)) != kRdmOk) return st;
    if ((st = trees_[k]->Insert(nk.data(), addr, false)) != kRdmOk) return Fail(st);
  }
  DataFile* df = data_[rec.file].get();
  if ((st = df->WriteData(AddressSlot(addr), 0, newData, rec.data_length)) != kRdmOk) return Fail(st);
  // Each rewrite of a timestamped record draws a new stamp, which is how TestStamp notices the
  // change.
  if (rec.timestamped) {
    uint32_t stamp;
    if ((st = df->NextStamp(&stamp)) != kRdmOk || (st = df->SetStamp(AddressSlot(addr), stamp)) != kRdmOk)
      return Fail(st);
  }
  ++ctx_->stats.record_writes;
  return kRdmOk;
}

int Database::WriteRecord(const void* data) {
  if (!data) return kRdmBadArgument;
  SlotInfo info;
  DataFile* df;
  std::vector<uint8_t> old;
  int st = CurrentRecord(&info, &df, &old);
  if (st != kRdmOk) return st;
  return UpdateRecord(current_, 10000 + info.type, old, static_cast<const uint8_t*>(data));
}

int Database::WriteCurrentField(int32_t field, const void* buf) {
  const SchemaField* f = schema_.Field(field);
  if (!f) return kRdmBadField;
  if (!buf || f->type == 'k') return kRdmBadArgument;
  SlotInfo info;
  DataFile* df;
  std::vector<uint8_t> old;
  int st = CurrentRecord(&info, &df, &old);
  if (st != kRdmOk) return st;
  if (field / 1000 != info.type) return kRdmBadRecordType;
  // The field is patched into a copy, so UpdateRecord can compare old with new and touch only the
  // keys this field affects. buf must supply f->length bytes.
  std::vector<uint8_t> changed = old;
  std::memcpy(changed.data() + f->buffer_offset, buf, f->length);
  return UpdateRecord(current_, 10000 + info.type, old, changed.data());
}

// Erases the key entries, then frees the slot. current_ stays on the freed slot, so TestStamp can
// answer kRdmDeleted for it. Having no current record is reported as kRdmNotFound here, unlike in
// the write methods.
int Database::DeleteRecord() {
  SlotInfo info;
  DataFile* df;
  std::vector<uint8_t> old;
  int st = CurrentRecord(&info, &df, &old);
  if (st != kRdmOk) return st == kRdmNoCurrent ? kRdmNotFound : st;
  int32_t rt = 10000 + info.type;
  if ((st = CanWrite(rt)) != kRdmOk) return st;
  for (uint16_t k : schema_.records[info.type].keys) {
    uint8_t* kv = KeyBuffer(0, schema_.keys[k].length);
    orders_[k]->Extract(old.data(), kv);
    st = trees_[k]->Erase(kv, current_);
    if (st != kRdmOk && st != kRdmNotFound) return Fail(st);
  }
  if ((st = df->Free(AddressSlot(current_))) != kRdmOk) return Fail(st);
  ++ctx_->stats.record_writes;
  return kRdmOk;
}

// ---------------------------------------------------------------- stamps

int Database::GetStamp(uint32_t* stamp) {
  ReadScope scope(this);
  SlotInfo info;
  DataFile* df;
  if (int st = ReadCurrent(&scope, &info, &df, nullptr)) return st;
  if (!schema_.records[info.type].timestamped) return kRdmNotTimestamped;
  *stamp = info.stamp;
  return kRdmOk;
}

// Remembers the stamp together with the current address and writes nothing to the record;
// TestStamp compares against both.
int Database::SetCurrentStamp(uint32_t stamp) {
  if (current_ == 0) return kRdmNoCurrent;
  ref_stamp_ = stamp;
  ref_addr_ = current_;
  return kRdmOk;
}

int Database::TestStamp() {
  if (error_) return kRdmIoError;
  if (current_ == 0) return kRdmNoCurrent;
  ReadScope scope(this);
  if (int locked = scope.Current()) return locked;
  DataFile* df;
  SlotInfo info;
  int st = LiveRecord(current_, &info, &df);
  // A record that is gone is an answer of its own here, not a failed lookup.
  if (st == kRdmNotFound) return kRdmDeleted;
  if (st != kRdmOk) return st;
  if (!schema_.records[info.type].timestamped) return kRdmNotTimestamped;
  // A reference taken on another record says nothing about this one, so it counts as changed. With
  // 7 remembered for this record, a stored stamp of 7 gives kRdmOk and 9 gives kRdmChanged.
  if (ref_addr_ != current_) return kRdmChanged;
  return info.stamp == ref_stamp_ ? kRdmOk : kRdmChanged;
}

// ---------------------------------------------------------------- natural order

int Database::FirstRecord(int32_t rt) { return EndRecord(rt, +1); }

int Database::LastRecord(int32_t rt) { return EndRecord(rt, -1); }

int Database::EndRecord(int32_t rt, int step) {
  const SchemaRecord* rec = schema_.Record(rt);
  if (!rec) return kRdmBadRecordType;
  if (error_) return kRdmIoError;
  ReadScope scope(this);
  if (int locked = scope.File(rec->file)) return locked;
  // Slot 0 lies outside the records, so a scan from it begins at the first slot for +1 and at the
  // last for -1.
  return ScanFrom(rec->file, static_cast<uint16_t>(rt - 10000), 0, step);
}

int Database::Count(int32_t rt, uint32_t* count) {
  const SchemaRecord* rec = schema_.Record(rt);
  if (!rec) return kRdmBadRecordType;
  if (!count) return kRdmBadArgument;
  if (error_) return kRdmIoError;
  ReadScope scope(this);
  if (int locked = scope.File(rec->file)) return locked;
  const uint16_t type = static_cast<uint16_t>(rt - 10000);
  DataFile* df = data_[rec->file].get();
  bool kept = false;
  int st = df->LiveCount(type, count, &kept);
  // When the file keeps no count for the type, the records are counted by a scan. It calls the
  // data file directly rather than ScanFrom, so the current record does not move.
  if (st != kRdmOk || kept) return st;
  *count = 0;
  uint32_t slot = 0;
  while ((st = df->Scan(type, slot, +1, &slot)) == kRdmOk) ++*count;
  // Running out of records is the normal end: with three live records the scan succeeds three
  // times, then gives kRdmNotFound, and the count is 3.
  return st == kRdmNotFound ? kRdmOk : st;
}

int Database::NextRecord() { return StepRecord(+1); }

int Database::PrevRecord() { return StepRecord(-1); }

// The current record need not be live: the slot's type and position are enough to go on, so a walk
// can continue after a deletion.
int Database::StepRecord(int step) {
  if (error_) return kRdmIoError;
  uint32_t file = AddressFile(current_);
  if (current_ == 0 || file >= data_.size() || !data_[file]) return kRdmNoCurrent;
  ReadScope scope(this);
  if (int locked = scope.File(file)) return locked;
  SlotInfo info;
  int st = SlotState(file, AddressSlot(current_), &info);
  if (st != kRdmOk) return st;
  if (info.state == kSlotUnused) return kRdmNotFound;  // a truncated file
  return ScanFrom(file, info.type, AddressSlot(current_), step);
}

// At the end of a walk, or on failure, current_ keeps its old value. On success the slot state
// found is stored in known_, so the next step need not read it again.
int Database::ScanFrom(uint32_t file, uint16_t type, uint32_t from, int step) {
  uint32_t slot;
  SlotInfo info;
  int st = data_[file]->Scan(type, from, step, &slot, &info);
  if (st != kRdmOk) return st;
  current_ = MakeAddress(file, slot);
  known_ = {current_, files_[file]->generation(), info};
  return kRdmOk;
}

int Database::SlotState(uint32_t file, uint32_t slot, SlotInfo* info) {
  const uint32_t addr = MakeAddress(file, slot);
  // Taken before the slot is read, so that a change in between leaves an outdated generation in
  // known_ and the next call reads again.
  const uint64_t generation = files_[file]->generation();
  if (known_.addr == addr && known_.generation == generation) {
    *info = known_.info;
    return kRdmOk;
  }
  int st = data_[file]->Info(slot, info);
  if (st == kRdmOk) known_ = {addr, generation, *info};
  return st;
}

}  // namespace qel::storage
