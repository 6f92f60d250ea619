// RdmStoreTab: search, sort, removal and aggregates inside the store. All of
// them work on the shown list (GetCurrentList) and compare by the field's
// type.
#include <algorithm>
#include <cstdio>

#include "QelCliStl/store/RdmStoreTab.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

namespace {

// The value of a column of the record now in the buffer, detached from it.
RdmFld ValueInBuffer(const RdmFld& column) {
  // The copy fetches its value before it is detached, so it keeps that value when the next record
  // is put into the buffer. Sorting and the extremes in SumField depend on this.
  RdmFld value = column;
  (void)value.GetString();
  value.Detach();
  return value;
}

std::string FormatNumber(double value) {
  char text[64];
  // %g keeps six significant digits and drops trailing zeros: 2.50 becomes "2.5", and 1234567
  // becomes "1.23457e+06".
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

// --- Search -----------------------------------------------------------------------------------

int32_t RdmStoreTab::FindIndexByField(const std::string& column, const std::string& value, int32_t start) {
  return FindIndexByValues(FieldValuePairs{{column, value}}, start);
}

// Gives the first index from start on at which every pair matches, or -1. A start outside the list
// also gives -1, so start 3 in a list of three records ends the search, as does start 0 in an
// empty list. With no pairs at all, the record at start matches.
int32_t RdmStoreTab::FindIndexByValues(const FieldValuePairs& pairs, int32_t start) {
  RecordCache::RecordSeq* list = nullptr;
  int32_t position = -1;
  if (!GetCurrentList(list, position)) return -1;
  if (start < 0 || start >= static_cast<int32_t>(list->size())) return -1;
  std::vector<RdmFld*> fields;
  // The fields are looked up once. They read from the record buffer, so each PutIntoBuffer below
  // changes what the same pointers compare.
  for (const auto& [column, text] : pairs) fields.push_back(&FieldByName(column));
  // The search runs every candidate through the record buffer. The content from before is saved
  // here and put back at the end, so a search does not disturb the record the caller is working
  // on.
  std::vector<uint8_t> saved(BufferData(), BufferData() + recordSize_);
  int32_t found = -1;
  for (size_t i = static_cast<size_t>(start); i < list->size() && found < 0; ++i) {
    PutIntoBuffer((*list)[i]);
    bool match = true;
    for (size_t p = 0; p < pairs.size() && match; ++p) match = *fields[p] == pairs[p].second;
    if (match) found = static_cast<int32_t>(i);
  }
  GetDesc(QEL_LOCATION)->SetRecordBuffer(saved.data(), GetName());
  return found;
}

int32_t RdmStoreTab::FindInListByField(const std::string& column, const std::string& value, int32_t start) {
  return FindIndexByField(column, value, start);
}

int32_t RdmStoreTab::FindInList(const FieldValuePairs& pairs, int32_t start) {
  return FindIndexByValues(pairs, start);
}

bool RdmStoreTab::LocateInListByField(const std::string& column, const std::string& value, int32_t start) {
  int32_t at = FindIndexByField(column, value, start);
  // The position moves only after a match; a failed search leaves it where it was.
  return at >= 0 && GoToPosition(at, kDetailsFirst);
}

bool RdmStoreTab::LocateInList(const FieldValuePairs& pairs, int32_t start) {
  int32_t at = FindIndexByValues(pairs, start);
  return at >= 0 && GoToPosition(at, kDetailsFirst);
}

// --- Removal ----------------------------------------------------------------------------------

bool RdmStoreTab::RemoveEntry(int32_t index) {
  if (!writeCache_.IsEmpty()) Raise(DescErrWriteCacheNotEmpty);
  RecordCache::RecordSeq* list = nullptr;
  int32_t position = -1;
  if (!GetCurrentList(list, position)) return false;
  if (index < 0 || index >= static_cast<int32_t>(list->size())) return false;
  uint32_t id = (*list)[static_cast<size_t>(index)]->id;
  for (auto& [alias, detail] : details_) detail->RemoveDetailRecords(id);
  RemoveRecordShown(id);
  return true;
}

// Removes all records under masterId, with their own details first. Unlike RemoveDetailList, it
// does not erase the list itself, so an emptied list can still be found along with its sort text.
void RdmStoreTab::RemoveDetailRecords(uint32_t masterId) {
  const DetailList* list = store_.FindDetailList(masterId);
  if (list == nullptr) return;
  std::vector<uint32_t> ids;
  for (const CachedRecord* record : list->records) ids.push_back(record->id);
  for (uint32_t id : ids) {
    for (auto& [alias, detail] : details_) detail->RemoveDetailRecords(id);
    RemoveFromStore(id);
  }
}

bool RdmStoreTab::RemoveListEntry(int32_t index) { return RemoveEntry(index); }

// The result is the index at which the record stood. After the removal, that index belongs to the
// record that followed it, if there was one.
int32_t RdmStoreTab::RemoveFromListByField(const std::string& column, const std::string& value,
                                           int32_t start) {
  if (!writeCache_.IsEmpty()) Raise(DescErrWriteCacheNotEmpty);
  int32_t at = FindIndexByField(column, value, start);
  if (at >= 0) RemoveEntry(at);
  return at;
}

int32_t RdmStoreTab::RemoveAllFromListByField(const std::string& column, const std::string& value, int32_t) {
  if (!writeCache_.IsEmpty()) Raise(DescErrWriteCacheNotEmpty);
  if (detailMode_ != 0 && store_.FindDetailList(masterKey_) == nullptr) return 0;
  // The next search starts at the same index, because the following record has moved up into the
  // gap. With A, A, B and value A, index 0 is removed twice, then B does not match and the search
  // gives -1. If the last record was removed, the index equals the size and the search gives -1 as
  // well.
  for (int32_t at = FindIndexByField(column, value, 0); at >= 0; at = FindIndexByField(column, value, at)) {
    RemoveEntry(at);
  }
  return -1;
}

// --- Sort -------------------------------------------------------------------------------------

void RdmStoreTab::SortRecords(RecordCache::RecordSeq& records, const std::string& column, bool descending) {
  const RdmFld& field = FieldByName(column);
  std::vector<std::pair<RdmFld, CachedRecord*>> keyed;
  keyed.reserve(records.size());
  for (CachedRecord* record : records) {
    PutIntoBuffer(record);
    keyed.emplace_back(ValueInBuffer(field), record);
  }
  // Equal values keep their order; descending is the exact reverse. A list
  // in order already (sorted by the key it was found by) is left as it is,
  // as the sort would leave it.
  const auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(keyed.begin(), keyed.end(), before))
    std::stable_sort(keyed.begin(), keyed.end(), before);
  // Reversing also turns equal values round: keys 2a, 1, 2b sort to 1, 2a, 2b, and descending
  // gives 2b, 2a, 1.
  if (descending) std::reverse(keyed.begin(), keyed.end());
  for (size_t i = 0; i < keyed.size(); ++i) records[i] = keyed[i].second;
}

// Without detail mode the whole store is sorted. In detail mode a nonzero allLists sorts the list
// of every master key, and zero sorts just the one under masterKey_, doing nothing if that key has
// no list.
void RdmStoreTab::SortList(const std::string& column, bool descending, int32_t allLists) {
  std::string name = ToUpperCopy(column);
  {
    // The inner block makes the keeper's destructor run before the buffer is reloaded below.
    PositionKeeper keeper(this);
    if (detailMode_ == 0) {
      SortRecords(store_.Records(), name, descending);
      sortText_ = name;
    } else if (allLists != 0) {
      for (auto& [key, list] : store_.DetailLists()) {
        SortRecords(list.records, name, descending);
        list.sortText = name;
      }
    } else if (DetailList* list = store_.FindDetailList(masterKey_)) {
      SortRecords(list->records, name, descending);
      list->sortText = name;
    }
  }
  // The buffer shows the record at the position, not the last one sorted.
  ReloadBufferAtPosition();
}

void RdmStoreTab::SortAllLists(const std::string& column, bool descending) {
  for (auto& [key, list] : store_.DetailLists()) {
    SortRecords(list.records, ToUpperCopy(column), descending);
    list.sortText = column;
  }
  ReloadBufferAtPosition();
}

// In detail mode each list carries its own sort column, so a master key without a list gives an
// empty text.
std::string RdmStoreTab::GetSortText() {
  if (detailMode_ == 0) return sortText_;
  const DetailList* list = store_.FindDetailList(masterKey_);
  return list != nullptr ? list->sortText : std::string();
}

// --- Aggregates -------------------------------------------------------------------------------

std::string RdmStoreTab::SumField(const std::string& column, uint32_t mode) {
  if (mode > DbDesc::kMinimum) Raise(DescErrNoSummableField);
  RecordCache::RecordSeq* list = nullptr;
  int32_t position = -1;
  RecordCache::RecordSeq none;
  if (!GetCurrentList(list, position)) list = &none;
  // The count is returned before the column is looked up, so it does not depend on the column
  // name.
  if (mode == DbDesc::kCount) return std::to_string(list->size());
  const RdmFld& field = FieldByName(column);
  std::string result;
  if (mode == DbDesc::kSum || mode == DbDesc::kAverage) {
    double sum = 0;
    for (const CachedRecord* record : *list) {
      PutIntoBuffer(record);
      sum += field.AsDouble();
    }
    // An empty list is answered apart, which also keeps the average from dividing by zero.
    // Otherwise 1 and 2 give the sum 3 and the average 1.5.
    if (list->empty()) {
      result = "0";
    } else {
      result = FormatNumber(mode == DbDesc::kSum ? sum : sum / static_cast<double>(list->size()));
    }
  } else if (list->empty()) {
    // The text of the field's empty value: what a cleared record holds.
    std::vector<uint8_t> empty(static_cast<size_t>(std::max<int16_t>(field.GetLength(), 8)), 0);
    DbDesc::BytesToText(empty.data(), field.GetFieldEntry(), result);
  } else {
    // The extreme starts from the first record, not from an empty value.
    PutIntoBuffer(list->front());
    RdmFld best = ValueInBuffer(field);
    for (size_t i = 1; i < list->size(); ++i) {
      PutIntoBuffer((*list)[i]);
      RdmFld candidate = ValueInBuffer(field);
      // Both comparisons are strict, so among equal values the first one found stays.
      if (mode == DbDesc::kMaximum ? best < candidate : candidate < best) best = candidate;
    }
    result = best.GetString();
  }
  // The loops above leave some other record in the buffer; this brings back the one at the
  // position.
  ReloadBufferAtPosition();
  return result;
}
