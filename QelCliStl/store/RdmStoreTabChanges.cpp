// RdmStoreTab: local changes in direct and write-cache mode, posting the
// write cache, and ending a pending period.
#include <algorithm>
#include <vector>

#include "QelCliStl/store/RdmStoreTab.h"
#include "dictionary/DbDescError.h"

namespace {

// One table's store and queue, put back when a post fails.
struct SavedTable {
  RecordCache store;
  WriteCache queue;
  StorePositions positions;
};

}  // namespace

void RdmStoreTab::BeginPendingPeriod() {
  if (writeCacheMode_ == 0 || pending_ != 0) return;
  snapshot_ = store_;
  pending_ = 1;
}

bool RdmStoreTab::NewRec() {
  if (detailMode_ != 0 && master_ != nullptr && masterKey_ == kNoMaster) Raise(DescErrNoMaster);
  BeginPendingPeriod();
  if (GetOptions().count(kOptionCopyLinks) != 0) CopyLinkFields();
  if (writeCacheMode_ == 0) {
    // The server fills in the automatic identifier: the store takes the
    // record as written.
    RdmTable::NewRec();
    store_.Add(masterKey_, BufferData());
  } else {
    CachedRecord* record = store_.Add(masterKey_, BufferData());
    writeCache_.Add(StoreRecNew, record->id, record->data.data());
  }
  return GoToPos(GetListCount() - 1, kDetailsBefore);
}

bool RdmStoreTab::ModRec(bool raise) {
  if (!IsModifiable()) {
    if (raise) Raise(DescErrNotAllowed);
    return false;
  }
  CachedRecord* record = CurrentRecord();
  if (record == nullptr) Raise(DescErrNotAllowed);
  BeginPendingPeriod();
  bool result = writeCacheMode_ != 0 || WriteShownRecord(*record, true, raise);
  if (!result) return false;
  store_.Update(record->id, BufferData());
  if (writeCacheMode_ != 0) {
    if (writeCache_.Contains(record->id)) {
      writeCache_.Update(StoreRecModified, record->id, record->data.data());
    } else {
      writeCache_.Add(StoreRecModified, record->id, record->data.data());
    }
  }
  return true;
}

bool RdmStoreTab::DelRec(bool raise) {
  if (!IsModifiable() || HasBlockingDetails()) {
    if (raise) Raise(DescErrNotAllowed);
    return false;
  }
  RecordCache::RecordSeq* list = nullptr;
  int32_t position = -1;
  if (!GetCurrentList(list, position)) Raise(DescErrNotAllowed);
  CachedRecord* record = position >= 0 ? (*list)[static_cast<size_t>(position)] : nullptr;
  // A record whose deletion is queued already is gone for the caller.
  const WriteCacheEntry* queued = record != nullptr ? writeCache_.Find(record->id) : nullptr;
  if (record == nullptr || (queued != nullptr && (queued->state & StoreRecDeleted) != 0)) {
    if (raise) Raise(SrvErrNotFound);
    return false;
  }
  BeginPendingPeriod();
  if (writeCacheMode_ != 0) {
    // The record stays listed until the deletion is posted; the snapshot
    // keeps it too, so that dropping the changes brings nothing back wrong.
    if (queued != nullptr) {
      writeCache_.Update(StoreRecDeleted, record->id, record->data.data());
    } else {
      writeCache_.Add(StoreRecDeleted, record->id, record->data.data());
    }
    return true;
  }
  if (!WriteShownRecord(*record, false, raise)) return false;
  RemoveRecordShown(record->id);
  return true;
}

// The server writes the record it designates: the one with the defined key's
// value in the record sent, or in natural order the record it read last for
// the table, which the loading of a detail, a re-read or another table over
// the same records may have moved anywhere. A direct change therefore names
// the shown record by its unique key.
bool RdmStoreTab::WriteShownRecord(const CachedRecord& record, bool modify, bool raise) {
  std::string unique = GetUniqueKeyName();
  if (unique.empty()) throw DbDescError(SrvErrNoUniqueKey, QEL_LOCATION, StrVector(GetName()));
  StrVector keyFields;
  GetKeyFields(unique, keyFields);
  std::vector<std::string> names(keyFields.begin(), keyFields.end());
  DbDesc* desc = GetDesc(QEL_LOCATION);
  std::vector<uint8_t> image(BufferData(), BufferData() + recordSize_);
  StrVector newKey, oldKey;
  GetFieldValues(names, newKey);
  // A deletion sends the record as stored, whatever the buffer holds now;
  // a modification the buffer's image.
  PutIntoBuffer(&record);
  GetFieldValues(names, oldKey);
  bool keyChanged = modify && !std::equal(newKey.begin(), newKey.end(), oldKey.begin(), oldKey.end());
  if (modify && !keyChanged) desc->SetRecordBuffer(image.data(), GetName());

  std::string savedKey = GetKeyName();
  auto restoreKey = [&] {
    if (GetKeyName() != savedKey) DefineKey(savedKey);
  };
  bool result = false;
  try {
    // Sent even when this table selected it: the server keeps one key per
    // table for all descriptions of the connection.
    DefineKey(unique);
    if (!keyChanged) {
      result = modify ? RdmTable::ModRec(raise) : RdmTable::DelRec(raise);
    } else {
      // The new key names no record yet (or another one): the record is
      // found by its old key and written where it stands, in natural order.
      bool found = RdmTable::FindRec(0);
      desc->SetRecordBuffer(image.data(), GetName());
      if (!found) {
        if (raise) throw DbDescError(SrvErrNotFound, QEL_LOCATION, StrVector(GetName()));
      } else {
        DefineKey("");
        bool byUniqueKey = GetOptions().count(kOptionPostByUniqueKey) != 0;
        if (byUniqueKey) ClearOption(kOptionPostByUniqueKey);
        try {
          result = RdmTable::ModRec(raise);
        } catch (...) {
          if (byUniqueKey) SetOption(kOptionPostByUniqueKey);
          throw;
        }
        if (byUniqueKey) SetOption(kOptionPostByUniqueKey);
      }
    }
  } catch (...) {
    try {
      restoreKey();
    } catch (...) {
    }
    throw;
  }
  restoreKey();
  return result;
}

bool RdmStoreTab::IsModifiable() {
  if (GetOptions().count(kOptionCopyLinks) == 0 || linkKey_.empty()) return true;
  std::string unique = GetUniqueKeyName();
  if (unique.empty()) return true;
  if (linkKey_ == unique) return false;
  return !(IsCompoundKey(linkKey_) && IsKeyComponent(linkKey_, unique));
}

bool RdmStoreTab::HasBlockingDetails() {
  for (auto& [alias, detail] : details_) {
    if (detail->detailMode_ == 0 || detail->IsListEmpty()) continue;
    if (detail->linkKey_.empty() || !detail->IsUniqueKey(detail->linkKey_)) return true;
  }
  return false;
}

void RdmStoreTab::CopyLinkFields() {
  if (master_ != nullptr) {
    for (const auto& [masterField, detailField] : linkPairs_) {
      FieldByName(detailField) = master_->FieldByName(masterField).GetString();
    }
  }
  ApplyIndexedNames();
}

// --- Posting --------------------------------------------------------------------------------

bool RdmStoreTab::PostChanges() {
  bool byUniqueKey = GetOptions().count(kOptionPostByUniqueKey) != 0;
  std::string savedKey = GetKeyName();
  if (byUniqueKey && !DefineUniqueKey())
    throw DbDescError(SrvErrNoUniqueKey, QEL_LOCATION, StrVector(GetName()));

  bool result = false;
  try {
    result = PostChangesOrRestore(masterKey_);
  } catch (...) {
    try {
      if (byUniqueKey) DefineKey(savedKey);
    } catch (...) {
    }
    throw;
  }
  if (byUniqueKey) DefineKey(savedKey);
  if (result) EndChanges(true);
  return result;
}

bool RdmStoreTab::PostChangesOrRestore(uint32_t masterKey) {
  // Without a transaction of the caller's, the post runs in one of its own:
  // a failure then takes back everything the server took, and the store and
  // queues go back to what they were, so a retry sends every change once.
  // Inside the caller's transaction the same restore leaves everything
  // queued for the caller, who rolls its transaction back before posting
  // again.
  bool ownTransaction = HasPendingTree() && BeginTransaction(GetName(), false);
  std::vector<RdmStoreTab*> tables;
  CollectTables(tables);
  std::vector<SavedTable> saved;
  saved.reserve(tables.size());
  for (RdmStoreTab* table : tables)
    saved.push_back({table->store_, table->writeCache_, table->SavePositions()});
  bool result = false;
  try {
    result = PostChangesOfList(masterKey);
    if (ownTransaction) EndTransaction(true);
  } catch (...) {
    if (ownTransaction) {
      try {
        EndTransaction(false);
      } catch (...) {
      }
    }
    for (size_t i = 0; i < tables.size(); ++i) {
      RdmStoreTab& table = *tables[i];
      table.store_ = saved[i].store;
      table.writeCache_ = saved[i].queue;
      table.wholePos_ = saved[i].positions.wholePos;
      table.detailPos_ = saved[i].positions.detailPos;
      table.ReloadBufferAtPosition();
    }
    throw;
  }
  return result;
}

bool RdmStoreTab::PostChangesOfList(uint32_t masterKey) {
  uint32_t before = CurrentId();
  {
    PositionKeeper keeper(this);
    const DetailList* list = store_.FindDetailList(masterKey);
    if (list == nullptr) return false;
    std::vector<uint32_t> ids;
    ids.reserve(list->records.size());
    for (const CachedRecord* record : list->records) ids.push_back(record->id);
    for (uint32_t id : ids) {
      bool deleted = false;
      if (const WriteCacheEntry* entry = writeCache_.Find(id)) {
        deleted = (entry->state & StoreRecDeleted) != 0;
        PostRecordChange(*entry);
        writeCache_.Remove(id);
      }
      // The details' link fields are copied from this record.
      PutIntoBuffer(store_.FindRecord(id));
      PostDetailChanges(id);
      if (deleted) {
        for (auto& [alias, detail] : details_) detail->RemoveDetailRecords(id);
        RemoveFromStore(id);
      }
    }
    ReloadBufferAtPosition();
  }
  // A posted deletion may have taken the current record with it.
  uint32_t after = CurrentId();
  if (after != before) SyncDetails(kDetailsFirst, after);
  return true;
}

bool RdmStoreTab::PostRecordChange(const WriteCacheEntry& entry) {
  GetDesc(QEL_LOCATION)->SetRecordBuffer(entry.data.data(), GetName());
  bool copyLinks = GetOptions().count(kOptionCopyLinks) != 0;
  if ((entry.state & StoreRecNew) != 0) {
    if ((entry.state & StoreRecDeleted) != 0) return true;
    if (copyLinks) CopyLinkFields();
    RdmTable::NewRec();
  } else if ((entry.state & StoreRecDeleted) != 0) {
    RdmTable::DelRec(true);
    return true;
  } else if ((entry.state & StoreRecModified) != 0) {
    if (copyLinks) CopyLinkFields();
    RdmTable::ModRec(true);
  }
  // The store keeps the record as the server wrote it.
  store_.Update(entry.recordId, BufferData());
  return true;
}

bool RdmStoreTab::PostDetailChanges(uint32_t masterId) {
  bool byUniqueKey = GetOptions().count(kOptionPostByUniqueKey) != 0;
  for (auto& [alias, detail] : details_) {
    std::string savedKey;
    if (byUniqueKey) {
      savedKey = detail->GetKeyName();
      if (!detail->DefineUniqueKey())
        throw DbDescError(SrvErrNoUniqueKey, QEL_LOCATION, StrVector(GetName()));
    }
    detail->PostChangesOfList(masterId);
    if (byUniqueKey) detail->DefineKey(savedKey);
  }
  return true;
}

void RdmStoreTab::EndChanges(bool keep) {
  if (pending_ != 0) {
    if (!keep) {
      PositionKeeper keeper(this);
      store_ = snapshot_;
    }
    snapshot_.Clear();
    pending_ = 0;
  }
  if (!keep) {
    // Dropped changes must not be posted later.
    writeCache_.Clear();
    ReloadBufferAtPosition();
  }
  for (auto& [alias, detail] : details_) detail->EndChanges(keep);
}
