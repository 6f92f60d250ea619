// RdmStoreTab: re-reading the current record from the server and reloading
// single detail lists.
#include <vector>

#include "QelCliStl/store/RdmStoreTab.h"
#include "dictionary/DbDescError.h"

// With a master, the unit that is re-read is the whole list under masterKey_, and the result is
// true whatever the server returned. Without one, the current record's detail lists go first,
// because RereadCurrent ends by rebuilding them through RefreshDetails.
bool RdmStoreTab::ReadCurrentRec(bool flag) {
  if (!writeCache_.IsEmpty()) Raise(DescErrWriteCacheNotEmpty);
  PositionKeeper keeper(this);
  if (master_ != nullptr) {
    if (masterKey_ != kNoMaster) {
      RemoveDetailList(masterKey_);
      ReloadDetailList(masterKey_);
    }
    return true;
  }
  if (CurrentRecord() != nullptr) DropDetailListsOfCurrent();
  return RereadCurrent(flag);
}

bool RdmStoreTab::RereadCurrent(bool flag) {
  RecordCache::RecordSeq* list = nullptr;
  int32_t position = -1;
  if (!GetCurrentList(list, position)) Raise(DescErrNotAllowed);
  // No current record counts as success, since there is nothing to read.
  if (position < 0) return true;
  CachedRecord* record = (*list)[static_cast<size_t>(position)];
  // FindRec gets no key value as an argument, so the stored image has to be in the buffer before
  // the call.
  PutIntoBuffer(record);
  std::string sortValue;
  if (!sortText_.empty()) sortValue = FieldByName(sortText_).GetString();

  std::string savedKey = GetKeyName();
  std::string unique = GetUniqueKeyName();
  if (unique.empty()) throw DbDescError(SrvErrNoUniqueKey, QEL_LOCATION, StrVector(GetName()));
  DefineKey(unique);
  bool found = false;
  try {
    found = RdmTable::FindRec(0);
  } catch (...) {
    // The key in use before must be back on both ways out, or later reads would run in the order
    // of the unique key.
    if (savedKey != unique) DefineKey(savedKey);
    throw;
  }
  if (savedKey != unique) DefineKey(savedKey);
  if (!found) {
    PutIntoBuffer(record);
    return false;
  }
  // The cached record is overwritten in place and keeps its id, so the pointer taken above stays
  // good for the rest of the method.
  store_.Update(record->id, BufferData());
  if (!sortText_.empty() && FieldByName(sortText_).GetString() != sortValue) SortList(sortText_, false, 1);
  // The lists dropped were the re-read record's: they are reloaded for it,
  // with its image in the buffer for the link values, wherever a re-sort
  // put it.
  PutIntoBuffer(record);
  bool result = RefreshDetails(flag, record->id);
  ReloadBufferAtPosition();
  return result;
}

// A detail that stands on masterId re-reads itself and can report false; after the first false,
// further details of that kind are passed over. Details standing elsewhere just get the list for
// masterId rebuilt.
bool RdmStoreTab::RefreshDetails(bool flag, uint32_t masterId) {
  bool all = true;
  for (auto& [alias, detail] : details_) {
    if (detail->masterKey_ == masterId) {
      if (all) all = detail->ReadCurrentRec(flag);
    } else {
      detail->ReloadDetailList(masterId);
    }
  }
  return all;
}

// CopyLinkFields supplies the search values, so the master's record must be in the master's buffer
// when this runs. Without link pairs the old list is removed and none is loaded.
void RdmStoreTab::ReloadDetailList(uint32_t masterId) {
  RemoveDetailList(masterId);
  if (linkPairs_.empty()) return;
  CopyLinkFields();
  if (RdmTable::FindList(linkKey_, DbDesc::kBeforeFirst)) {
    while (RdmTable::FetchNext()) store_.Add(masterId, BufferData());
  }
  const DetailList* list = store_.FindDetailList(masterId);
  if (list == nullptr) return;
  std::vector<CachedRecord*> records = list->records;
  for (CachedRecord* record : records) {
    // Each record goes into the buffer in turn because the next level down takes its link values
    // from there.
    PutIntoBuffer(record);
    RefreshDetails(true, record->id);
  }
}

// Works from the bottom up: the lists that hang on each record go before the record does. The ids
// are collected first so that the walk does not depend on a list that shrinks under it.
void RdmStoreTab::RemoveDetailList(uint32_t masterKey) {
  if (detailMode_ == 0) return;
  DetailList* list = store_.FindDetailList(masterKey);
  if (list == nullptr) return;
  std::vector<uint32_t> ids;
  for (const CachedRecord* record : list->records) ids.push_back(record->id);
  for (uint32_t id : ids) {
    for (auto& [alias, detail] : details_) detail->RemoveDetailList(id);
    RemoveFromStore(id);
  }
  store_.DetailLists().erase(masterKey);
}

void RdmStoreTab::DropDetailListsOfCurrent() {
  CachedRecord* current = CurrentRecord();
  if (current == nullptr) return;
  for (auto& [alias, detail] : details_) detail->RemoveDetailList(current->id);
}
