// Database: the headers of new files, emptying files, rebuilding the keys,
// and the full check of the data against the keys.
#include <algorithm>
#include <cstring>
#include <memory>

#include "storage/Bytes.h"
#include "storage/Database.h"
#include "storage/DatabaseReadScope.h"
#include "storage/FileCheck.h"
#include "storage/FileHeader.h"
#include "storage/KeyLoad.h"
#include "storage/RdmStatus.h"

namespace qel::storage {
namespace {

// Page 0 of an empty file of tf's kind, its counters 0; df is the data file
// (null for a key file).
void FormatFirstPage(const TaskFile& tf, const DataFile* df, uint8_t* page0) {
  std::memset(page0, 0, tf.page_size());
  std::memcpy(page0, kFileMagic, sizeof kFileMagic);
  Put16(page0 + 8, kFormatVersion);
  page0[kOffKind] = static_cast<uint8_t>(tf.kind());
  if (tf.kind() == 'd')
    InitDataFileBody(page0, tf.page_size(), df->slot_size());
  else
    InitKeyFileBody(page0, tf.page_size());
}

}  // namespace

int Database::EnsureHeader(uint32_t file) {
  TaskFile* tf = files_[file].get();
  PageRef p0;
  if (!tf->Get(0, &p0)) return Fail(kRdmIoError);
  if (HasMagic(p0->data())) return kRdmOk;
  // Only a file that holds nothing yet is given a header: one whose header
  // was lost keeps what it has and is reported.
  FileCheck::Expect expect;
  expect.kind = tf->kind();
  expect.page_size = tf->page_size();
  expect.min_slot_size = tf->kind() == 'd' ? data_[file]->slot_size() : 0;
  FileCheck::Verdict verdict;
  if (!FileCheck::Inspect(tf->shared()->file(), expect, &verdict)) return Fail(kRdmIoError);
  if (verdict != FileCheck::Verdict::kNew) return kRdmBadFile;
  uint8_t* d = tf->GetMutable(0);
  if (!d) return Fail(kRdmIoError);
  FormatFirstPage(*tf, data_[file].get(), d);
  return kRdmOk;
}

int Database::InitFile(uint32_t file) {
  if (file >= files_.size()) return kRdmBadArgument;
  if (!exclusive_) return kRdmExclusiveNeeded;
  if (error_) return kRdmIoError;
  if (dirty()) return kRdmTransActive;
  TaskFile* tf = files_[file].get();
  SharedFile* sf = tf->shared();
  bool existed = sf->exists() || sf->Open(false);
  uint64_t counter = 0, size = 0;
  if (existed && (!sf->ReadDiskU64(kOffCounter, &counter) || !sf->file()->Size(&size)))
    return Fail(kRdmIoError);
  if (!sf->Open(true)) return kRdmIoError;
  StorageFile* f = sf->file();
  std::vector<uint8_t> h(tf->page_size());
  FormatFirstPage(*tf, data_[file].get(), h.data());
  // The counters keep rising across the emptying, so no journal record of
  // the old contents can ever be replayed onto the new file.
  const uint64_t start = FirstCounter(counter);
  Put64(h.data() + kOffCounter, start);
  Put64(h.data() + kOffSyncedCounter, start);
  bool ok;
  if (size >= 16) {
    // Keep bytes 12..15: the server's stamp of an existing file survives.
    ok = f->Truncate(16) && f->WriteAt(0, h.data(), 12) && f->WriteAt(16, h.data() + 16, h.size() - 16);
  } else {
    ok = f->Truncate(0) && f->WriteAt(0, h.data(), h.size());
  }
  if (!ok || !f->Sync() || !SyncNewNames({sf})) return Fail(kRdmIoError);
  sf->DropCache();
  sf->Validate(start);
  for (size_t k = 0; k < schema_.keys.size(); ++k)
    if (schema_.keys[k].file == file) trees_[k]->set_damaged(false);
  unsynced_files_.erase(static_cast<uint16_t>(file));
  for (auto& c : cursors_) c = KeyCursor{};
  return kRdmOk;
}

int Database::Initialize() {
  for (uint32_t i = 0; i < files_.size(); ++i) {
    int st = InitFile(i);
    if (st != kRdmOk) return st;
  }
  current_ = 0;
  return kRdmOk;
}

int Database::RebuildKeys() {
  if (!exclusive_) return kRdmExclusiveNeeded;
  int st;
  for (uint32_t i = 0; i < files_.size(); ++i)
    if (schema_.files[i].kind == 'k' && (st = InitFile(i)) != kRdmOk) return st;
  // One walk of each record type gathers the entries of all its keys; each
  // key's are sorted and its emptied tree is built from them in one pass,
  // packed. Past twice the task's overlay budget the entries gathered go
  // into the trees and the walk goes on.
  auto safePoint = [this] {
    if (ctx_->spill.over()) ctx_->spill.Trim();
  };
  const uint64_t budget = std::max<uint64_t>(2 * ctx_->spill.limit(), 64u << 10);
  std::vector<uint8_t> data, kv;
  for (size_t r = 0; r < schema_.records.size(); ++r) {
    const SchemaRecord& rec = schema_.records[r];
    if (rec.keys.empty()) continue;
    DataFile* df = data_[rec.file].get();
    std::vector<std::unique_ptr<KeyLoad>> loads;
    size_t entryBytes = 0;
    for (uint16_t k : rec.keys) {
      if ((st = EnsureHeader(schema_.keys[k].file)) != kRdmOk) return st;
      loads.push_back(std::make_unique<KeyLoad>(trees_[k].get()));
      entryBytes += schema_.keys[k].length + 4;
    }
    uint32_t live = 0;
    bool counted = false;
    if (df->LiveCount(static_cast<uint16_t>(r), &live, &counted) == kRdmOk && counted) {
      const size_t entries = std::min<size_t>(live, budget / entryBytes + 1);
      for (size_t i = 0; i < loads.size(); ++i) loads[i]->Reserve(entries);
    }
    auto flush = [&]() -> int {
      for (auto& load : loads)
        if (int s = load->Flush(safePoint)) return s;
      return kRdmOk;
    };
    size_t held = 0;
    data.resize(rec.data_length);
    uint32_t slot = 0;
    while ((st = df->Scan(static_cast<uint16_t>(r), slot, +1, &slot)) == kRdmOk) {
      if ((st = df->ReadData(slot, 0, data.data(), rec.data_length)) != kRdmOk) return Fail(st);
      for (size_t i = 0; i < rec.keys.size(); ++i) {
        kv.resize(schema_.keys[rec.keys[i]].length);
        orders_[rec.keys[i]]->Extract(data.data(), kv.data());
        loads[i]->Add(kv.data(), MakeAddress(rec.file, slot));
      }
      if ((held += entryBytes) > budget) {
        if ((st = flush()) != kRdmOk) return Fail(st);
        held = 0;
      }
    }
    if (st != kRdmNotFound) return Fail(st);
    if ((st = flush()) != kRdmOk) return Fail(st);
  }
  return kRdmOk;
}

int Database::Check() {
  ReadScope scope(this);
  int st;
  for (uint32_t i = 0; i < files_.size(); ++i)
    if ((st = scope.File(i)) != kRdmOk) return st;
  uint64_t expected = 0;
  std::vector<uint64_t> perKey(trees_.size(), 0);
  std::vector<uint8_t> data, kv, found;
  for (size_t r = 0; r < schema_.records.size(); ++r) {
    const SchemaRecord& rec = schema_.records[r];
    DataFile* df = data_[rec.file].get();
    data.resize(rec.data_length);
    uint32_t slot = 0, walked = 0;
    while ((st = df->Scan(static_cast<uint16_t>(r), slot, +1, &slot)) == kRdmOk) {
      ++expected;
      ++walked;
      if ((st = df->ReadData(slot, 0, data.data(), rec.data_length)) != kRdmOk) return st;
      for (uint16_t k : rec.keys) {
        kv.resize(schema_.keys[k].length);
        found.resize(kv.size());
        orders_[k]->Extract(data.data(), kv.data());
        uint32_t a;
        uint32_t addr = MakeAddress(rec.file, slot);
        st = trees_[k]->Seek(kv.data(), addr, found.data(), &a, nullptr);
        if (st != kRdmOk || a != addr || orders_[k]->Compare(found.data(), kv.data()) != 0)
          return kRdmBadFile;
        ++perKey[k];
      }
    }
    if (st != kRdmNotFound) return st;
    uint32_t kept = 0;
    bool keeps = false;
    if ((st = df->LiveCount(static_cast<uint16_t>(r), &kept, &keeps)) != kRdmOk) return st;
    if (keeps && kept != walked) return kRdmBadFile;
  }
  for (size_t k = 0; k < trees_.size(); ++k) {
    uint64_t n;
    if ((st = trees_[k]->Check(&n)) != kRdmOk) return st;
    if (n != perKey[k]) return kRdmBadFile;
  }
  return kRdmOk;
}

}  // namespace qel::storage
