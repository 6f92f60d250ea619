// RdmStoreTab: positions and navigation inside the store, the position
// keeper and the joined-row stepping of views.
//
// Positions are checked against their list whenever they are used: one
// that no longer lies in its list (the list shrank under it) reads -1.
#include <algorithm>

#include "QelCliStl/store/RdmStoreTab.h"
#include "dictionary/DbDescError.h"

namespace {

int32_t Checked(int32_t position, const RecordCache::RecordSeq& list) {
  return position >= 0 && static_cast<size_t>(position) < list.size() ? position : -1;
}

}  // namespace

// --- Positions ----------------------------------------------------------------------------

bool RdmStoreTab::GetCurrentList(RecordCache::RecordSeq*& list, int32_t& position) {
  // The detail view lists the records under masterKey_ and uses detailPos_; the whole view lists
  // the entire store and uses wholePos_. The checked position is written back, so one that fell
  // out of its list stays -1 even if the list grows again. False means that the detail view has no
  // list for this master.
  if (detailMode_ != 0) {
    DetailList* detail = store_.FindDetailList(masterKey_);
    if (detail == nullptr) {
      list = nullptr;
      position = -1;
      return false;
    }
    list = &detail->records;
    detailPos_ = position = Checked(detailPos_, *list);
    return true;
  }
  list = &store_.Records();
  wholePos_ = position = Checked(wholePos_, *list);
  return true;
}

CachedRecord* RdmStoreTab::CurrentRecord() {
  RecordCache::RecordSeq* list = nullptr;
  int32_t position = -1;
  if (!GetCurrentList(list, position) || position < 0) return nullptr;
  return (*list)[static_cast<size_t>(position)];
}

const uint8_t* RdmStoreTab::BufferData() const {
  const std::vector<uint8_t>& buffer = GetDesc(QEL_LOCATION)->RecordBuffer(GetName());
  // Callers read recordSize_ bytes from the returned pointer, so a shorter buffer must not get
  // through. The pointer leads into the description's own buffer, and the next record put there
  // changes what it shows.
  if (buffer.size() < recordSize_) throw DbDescError(DescErrNotInitialised, QEL_LOCATION, StrVector(alias_));
  return buffer.data();
}

void RdmStoreTab::PutIntoBuffer(const CachedRecord* record) {
  if (record == nullptr) {
    // No record means a blank buffer, so values of the record shown before do not linger.
    RdmTable::ClearRecord();
    return;
  }
  GetDesc(QEL_LOCATION)->SetRecordBuffer(record->data.data(), GetName());
}

void RdmStoreTab::ReloadBufferAtPosition() { PutIntoBuffer(CurrentRecord()); }

bool RdmStoreTab::SetPosition(int32_t position) {
  RecordCache::RecordSeq* list = nullptr;
  int32_t current = -1;
  if (!GetCurrentList(list, current)) return false;
  // With three records -1 to 2 are accepted, and with an empty list only -1. A refused position
  // leaves buffer and details alone.
  if (position < -1 || position >= static_cast<int32_t>(list->size())) return false;
  (detailMode_ != 0 ? detailPos_ : wholePos_) = position;
  PutIntoBuffer(position < 0 ? nullptr : (*list)[static_cast<size_t>(position)]);
  return true;
}

bool RdmStoreTab::GoToPosition(int32_t position, int32_t detailMove) {
  if (!SetPosition(position)) return false;
  CachedRecord* record = CurrentRecord();
  // At -1 the details receive kNoMaster, which takes them off the list of the previous record.
  SyncDetails(detailMove, record != nullptr ? record->id : kNoMaster);
  return true;
}

void RdmStoreTab::CheckDetailMove(int32_t detailMove) const {
  if (detailMove != kDetailsFirst && detailMove != kDetailsBefore) Raise(DescErrBadDirection);
}

void RdmStoreTab::SyncDetails(int32_t detailMove, uint32_t id) {
  CheckDetailMove(detailMove);
  for (auto& [alias, detail] : details_) {
    // A detail in the whole view does not follow its master and keeps its place.
    if (detail->detailMode_ == 0) continue;
    // The key must be set before the move, since MoveInList picks the detail's list by it. The
    // move calls SyncDetails again one level down, so the whole tree follows. The same value
    // serves as direction and as detail move, so both constants must be directions that MoveInList
    // knows.
    detail->masterKey_ = id;
    detail->MoveInList(detailMove, detailMove);
  }
}

bool RdmStoreTab::MoveInList(int32_t direction, int32_t detailMove) {
  RecordCache::RecordSeq* list = nullptr;
  int32_t position = -1;
  if (!GetCurrentList(list, position) || list->empty()) {
    ClearDetailRecords();
    // With no records to stand on, the only request that can be met is to stand before the first,
    // details included.
    return direction == DbDesc::kBeforeFirst && detailMove == kDetailsBefore;
  }
  int32_t size = static_cast<int32_t>(list->size());
  switch (direction) {
    case DbDesc::kFirst:
      position = 0;
      break;
    case DbDesc::kPrevious:
      // Stepping back stops at the first record and never reaches -1; only kBeforeFirst leads
      // there.
      if (position <= 0) return false;
      --position;
      break;
    case DbDesc::kNext:
      // From -1 the next record is 0, so two records give 0, then 1, then false with the position
      // still at 1.
      if (position + 1 >= size) return false;
      ++position;
      break;
    case DbDesc::kLast:
      position = size - 1;
      break;
    case DbDesc::kBeforeFirst:
      position = -1;
      break;
    default:
      Raise(DescErrBadDirection);
  }
  return GoToPosition(position, detailMove);
}

bool RdmStoreTab::GoToPos(int32_t position, int32_t detailMove) {
  RecordCache::RecordSeq* list = nullptr;
  int32_t current = -1;
  if (!GetCurrentList(list, current)) {
    ClearDetailRecords();
    // A missing list can still be left at -1 with the details before their first records; any
    // other request fails.
    return position == -1 && detailMove == kDetailsBefore;
  }
  return GoToPosition(position, detailMove);
}

bool RdmStoreTab::FetchNext() {
  RecordCache::RecordSeq* list = nullptr;
  int32_t position = -1;
  if (!GetCurrentList(list, position)) return false;
  if (position + 1 >= static_cast<int32_t>(list->size())) return false;
  // The details are left before their first records, which AdvanceRow relies on to bring each onto
  // its first row. At the end of the list nothing moves.
  return GoToPosition(position + 1, kDetailsBefore);
}

int32_t RdmStoreTab::GetListPos() {
  RecordCache::RecordSeq* list = nullptr;
  int32_t position = -1;
  // The result can be ignored because a missing list also sets the position to -1.
  GetCurrentList(list, position);
  return position;
}

bool RdmStoreTab::SetListPos(int32_t position) { return SetPosition(position); }

int32_t RdmStoreTab::GetListCount() {
  if (detailMode_ != 0) {
    const DetailList* list = store_.FindDetailList(masterKey_);
    return list != nullptr ? static_cast<int32_t>(list->records.size()) : 0;
  }
  return static_cast<int32_t>(store_.Records().size());
}

bool RdmStoreTab::FreeList() {
  // A detail in the detail view gives up only the list of its current master.
  if (detailMode_ != 0 && master_ != nullptr) {
    RemoveDetailList(masterKey_);
  } else {
    FreeListTree();
  }
  return true;
}

int32_t RdmStoreTab::IndexOfRecord(uint32_t id, const RecordCache::RecordSeq& list) const {
  return RecordCache::IndexOf(list, id);
}

int32_t RdmStoreTab::IndexOfRecordInStore(uint32_t id) const { return IndexOfRecord(id, store_.Records()); }

int32_t RdmStoreTab::IndexOfRecordInDetailList(uint32_t id) const {
  const DetailList* list = store_.FindDetailList(masterKey_);
  return list != nullptr ? IndexOfRecord(id, list->records) : -1;
}

void RdmStoreTab::RemoveFromStore(uint32_t id) {
  // Each position keeps naming its record; when that record is the one
  // removed, the position stays where it was, clamped to the shorter list.
  DetailList* shown = store_.FindDetailList(masterKey_);
  RecordCache::RecordSeq* lists[2] = {&store_.Records(), shown != nullptr ? &shown->records : nullptr};
  int32_t* positions[2] = {&wholePos_, &detailPos_};
  uint32_t named[2] = {kNoMaster, kNoMaster};
  for (int i = 0; i < 2; ++i) {
    int32_t& position = *positions[i];
    position = lists[i] != nullptr ? Checked(position, *lists[i]) : -1;
    // Indexes shift when a record goes, so each position is remembered by the id it names. Buffer
    // and details are not touched here; the callers bring them up to date.
    if (position >= 0) named[i] = (*lists[i])[static_cast<size_t>(position)]->id;
  }
  store_.Remove(id);
  for (int i = 0; i < 2; ++i) {
    int32_t& position = *positions[i];
    if (position < 0) continue;
    int32_t size = static_cast<int32_t>(lists[i]->size());
    // For ids 5, 7, 9 and position 2, removing 7 moves the position to 1, still on 9. Removing 9
    // instead also gives 1, now on 7. Removing 5 at position 0 keeps 0, now on 7, and removing the
    // only record gives -1.
    position = named[i] != id    ? RecordCache::IndexOf(*lists[i], named[i])
               : position < size ? position
                                 : size - 1;
  }
}

uint32_t RdmStoreTab::CurrentId() {
  const CachedRecord* record = CurrentRecord();
  return record != nullptr ? record->id : kNoMaster;
}

void RdmStoreTab::RemoveRecordShown(uint32_t id) {
  // The details move only if the current record has changed; removing some other record leaves
  // them where they are.
  uint32_t before = CurrentId();
  RemoveFromStore(id);
  ReloadBufferAtPosition();
  uint32_t after = CurrentId();
  if (after != before) SyncDetails(kDetailsFirst, after);
}

bool RdmStoreTab::LocateByKeyValues(const std::vector<std::string>& names, const StrVector& values) {
  auto matches = [&](const CachedRecord* record) {
    // Values are read through the buffer, so a match leaves its record there, while a failed
    // search leaves the last one tried. PositionKeeper clears that with SetListPos(-1).
    PutIntoBuffer(record);
    StrVector texts;
    GetFieldValues(names, texts);
    return std::equal(texts.begin(), texts.end(), values.begin(), values.end());
  };
  DetailList* shown = store_.FindDetailList(masterKey_);
  // A detail record stored under several masters is the shown list's own
  // copy first.
  if (detailMode_ != 0 && shown != nullptr) {
    for (size_t i = 0; i < shown->records.size(); ++i) {
      if (!matches(shown->records[i])) continue;
      detailPos_ = static_cast<int32_t>(i);
      wholePos_ = RecordCache::IndexOf(store_.Records(), shown->records[i]->id);
      return true;
    }
  }
  // Reached in the whole view, or when the shown list is missing or has no match.
  const RecordCache::RecordSeq& records = store_.Records();
  for (size_t i = 0; i < records.size(); ++i) {
    if (!matches(records[i])) continue;
    wholePos_ = static_cast<int32_t>(i);
    if (shown == nullptr) {
      detailPos_ = -1;
    } else {
      int32_t at = RecordCache::IndexOf(shown->records, records[i]->id);
      if (at >= 0) detailPos_ = at;
    }
    return true;
  }
  return false;
}

StorePositions RdmStoreTab::SavePositions() const {
  return StorePositions{wholePos_, detailPos_, detailMode_};
}

void RdmStoreTab::RestorePositions(const StorePositions& positions) {
  // The mode comes first because GoToPos chooses the list by it.
  SetDetailMode(positions.detailMode);
  if (detailMode_ != 0) {
    GoToPos(positions.detailPos, kDetailsBefore);
    // The view not in use has no part in the buffer, so its position is just stored and checked
    // against its list at the next use.
    wholePos_ = positions.wholePos;
  } else {
    GoToPos(positions.wholePos, kDetailsBefore);
    detailPos_ = positions.detailPos;
  }
}

// --- Position keeper ------------------------------------------------------------------------

PositionKeeper::PositionKeeper(RdmStoreTab* table) : table_(table) {
  valid_ = table_->GetOptions().count(RdmStoreTab::kOptionKeepPosition) != 0 && table_->GetListPos() != -1;
  if (!valid_) return;
  // The place is kept as key values, not as an index or id, so it can be found again after the
  // store is replaced. Without a unique key names_ stays empty and the destructor does nothing.
  std::string unique = table_->GetUniqueKeyName();
  if (unique.empty()) return;
  StrVector names;
  table_->GetKeyFields(unique, names);
  names_.assign(names.begin(), names.end());
  // These values come from the buffer, which must therefore hold the current record when the
  // keeper is created.
  table_->GetFieldValues(names_, values_);
}

PositionKeeper::~PositionKeeper() {
  if (!valid_ || names_.empty()) return;
  try {
    // A record that is gone leaves the table before its first one. Details are not moved here, so
    // callers compare CurrentId before and after.
    if (!table_->LocateByKeyValues(names_, values_)) table_->SetListPos(-1);
  } catch (...) {
    // A destructor must not throw; the table is then left without a
    // current record.
    table_->wholePos_ = table_->detailPos_ = -1;
  }
}

// --- Joined rows ----------------------------------------------------------------------------

void RdmStoreTab::AdvanceTreeRow(uint32_t masterId, bool& found) {
  uint8_t savedMode = detailMode_;
  detailMode_ = 1;
  // The detail view is forced for this call only; the destructor restores the mode on every return
  // and when an exception passes through.
  struct Restore {
    RdmStoreTab* table;
    uint8_t mode;
    ~Restore() { table->detailMode_ = mode; }
  } restore{this, savedMode};
  if (store_.FindDetailList(masterId) == nullptr) {
    found = false;
    return;
  }
  CachedRecord* current = CurrentRecord();
  if (current == nullptr) {
    found = AdvanceRow();
    return;
  }
  // The last detail turns fastest, like the last digit of a counter. With two rows in the first
  // detail and three in the second, the second runs 0, 1, 2, then returns to 0 while the first
  // steps to 1, giving six rows before this table itself moves on.
  for (auto detail = details_.rbegin(); detail != details_.rend() && !found; ++detail) {
    detail->second->AdvanceTreeRow(current->id, found);
    if (!found) detail->second->MoveInList(DbDesc::kFirst, kDetailsFirst);
  }
  if (!found) found = AdvanceRow();
}

bool RdmStoreTab::AdvanceRow() {
  bool skipEmpty = GetOptions().count(kOptionSkipEmptyRows) != 0;
  for (;;) {
    if (!FetchNext()) return false;
    bool found = true;
    uint32_t id = CurrentRecord()->id;
    for (auto& [alias, detail] : details_) detail->AdvanceTreeRow(id, found);
    // Without the option each fetched record makes a row, whatever its details report. With it,
    // the loop goes on until found is true or the list ends. A table without details yields a row
    // for each record.
    if (found || !skipEmpty) return true;
  }
}
