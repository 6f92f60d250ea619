// DbDesc: the fetched record lists of the tables: storing, positioning,
// aggregates, sorting, finding, removing and building entries. Nothing here
// calls the server.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <set>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/RdmFld.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

namespace {

// Keeps fetched records as packed bytes, one list per record index, in a main and an alternate
// set; marked_ decides which of the two ActiveRecordList hands out. A list's currentIndex counts
// from 0, with -1 for before the first record. Moving to an entry copies it into the table's
// record buffer through LoadEntry, where field values and text are read. Changes reach the list
// again through UpdateListEntry, or as a new entry through AppendRecordToList. Searching and
// sorting borrow the same buffer, so changes not yet copied back are lost.
std::string FormatGeneral(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

// --- Storage by record index ---------------------------------------------------

RecordList& DbDesc::ActiveRecordList(uint32_t recordIndex) {
  std::vector<RecordList>& lists = IsMarked(recordIndex) ? alternateLists_ : mainLists_;
  if (recordIndex >= lists.size()) throw DbDescError(DescErrNoTable, QEL_LOCATION, StrVector());
  return lists[recordIndex];
}

const RecordList& DbDesc::ActiveRecordList(uint32_t recordIndex) const {
  return const_cast<DbDesc*>(this)->ActiveRecordList(recordIndex);
}

// Empties the active list and releases its memory. The sort field is forgotten as well; it is kept
// per table, not per list, so the main and alternate lists share it. The record buffer is not
// touched.
void DbDesc::ResetRecordList(uint32_t recordIndex) {
  RecordList& list = ActiveRecordList(recordIndex);
  list.data.clear();
  list.data.shrink_to_fit();
  list.currentIndex = -1;
  tables_.Get(RecordName(static_cast<int32_t>(recordIndex) + kFirstRecordType)).sortText.clear();
}

// The old bytes are released before the new ones are copied, so data must not point into this
// list. The position becomes 0, even for an empty block, but the first record is not loaded into
// the buffer; that is left to the caller.
RecordList& DbDesc::ReplaceRecordList(uint32_t recordIndex, const void* data, uint32_t length) {
  ResetRecordList(recordIndex);
  RecordList& list = ActiveRecordList(recordIndex);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (length > 0) list.data.assign(bytes, bytes + length);
  list.currentIndex = 0;
  return list;
}

// The position and the sort field stay as they are. After a reset the position is still -1, so the
// next FetchNext loads record 0.
void DbDesc::AppendRecordList(uint32_t recordIndex, const void* data, uint32_t length) {
  RecordList& list = ActiveRecordList(recordIndex);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (length > 0) list.data.insert(list.data.end(), bytes, bytes + length);
}

bool DbDesc::FreeRecordList(const std::string& table) {
  int32_t index = BufferIndex(table);
  if (index < 0) return false;
  ResetRecordList(index);
  return true;
}

// The caller must have checked that the list holds index. With a buffer of 100 bytes and records
// of 80, 80 bytes are copied and 20 are zeroed, so nothing of the previous record shows through.
void DbDesc::LoadEntry(uint32_t recordIndex, const RecordList& list, uint32_t index) {
  std::vector<uint8_t>& buffer = buffers_[recordIndex];
  // The list's records and the buffer may have been sized by different loads
  // of a shared dictionary: copy what both hold, clear the rest.
  size_t count = std::min<size_t>(buffer.size(), list.recordSize);
  const uint8_t* entry = list.Entry(index);
  std::copy_n(entry, count, buffer.begin());
  std::fill(buffer.begin() + count, buffer.end(), uint8_t{0});
}

// --- Choosing the list ----------------------------------------------------------------

bool DbDesc::MarkRecordType(int32_t recordType, bool on) {
  // Record types start at kFirstRecordType and the lists at 0. A type outside the lists returns
  // false and changes nothing; marking one twice has no further effect.
  int32_t index = recordType - kFirstRecordType;
  if (index < 0 || static_cast<size_t>(index) >= mainLists_.size()) return false;
  if (on) {
    marked_.insert(static_cast<uint32_t>(index));
  } else {
    marked_.erase(static_cast<uint32_t>(index));
  }
  return true;
}

bool DbDesc::IsMarked(uint32_t recordIndex) const { return marked_.count(recordIndex) != 0; }

void DbDesc::UseAlternateList(const std::string& table) {
  int32_t index = BufferIndexOrThrow(table, QEL_LOCATION);
  // Marking comes first so that the reset empties the alternate list. In the other order the main
  // list would lose its records.
  MarkRecordType(index + kFirstRecordType, true);
  ResetRecordList(index);
}

bool DbDesc::SetAlternateList(const std::string& table, bool on) {
  return MarkRecordType(RecordTypeOrThrow(table, QEL_LOCATION), on);
}

// --- Position and count -------------------------------------------------------------------

int32_t DbDesc::GetListPosition(const std::string& table) const {
  return ActiveRecordList(BufferIndexOrThrow(table, QEL_LOCATION)).currentIndex;
}

bool DbDesc::SetListPosition(const std::string& table, int32_t index) {
  if (index < -1) return false;
  uint32_t recordIndex = BufferIndexOrThrow(table, QEL_LOCATION);
  RecordList& list = ActiveRecordList(recordIndex);
  // Tested before anything changes, so a refused index leaves both the position and the buffer as
  // they were.
  if (index >= 0 && !list.HoldsIndex(index)) return false;
  list.currentIndex = index;
  if (index == -1) {
    ClearBuffer(recordIndex);
  } else {
    LoadEntry(recordIndex, list, index);
  }
  return true;
}

bool DbDesc::ListMove(uint32_t direction, const std::string& table) {
  uint32_t recordIndex = BufferIndexOrThrow(table, QEL_LOCATION);
  // Cleared before the move is tried, so after a false return the buffer is blank, even where the
  // position has stayed on a valid record.
  ClearBuffer(recordIndex);
  RecordList& list = ActiveRecordList(recordIndex);
  if (list.data.empty()) return false;
  int32_t count = static_cast<int32_t>(list.Count());
  int32_t index = list.currentIndex;
  switch (direction) {
    case kFirst:
      index = 0;
      break;
    case kPrevious:
      if (index < 1) return false;
      --index;
      break;
    case kNext:
      // From -1 this moves to record 0. On the last record it returns false and the position stays
      // there, while FetchNext would step past the end.
      if (index >= count - 1) return false;
      ++index;
      break;
    case kLast:
      index = count - 1;
      break;
    case kBeforeFirst:
      list.currentIndex = -1;
      return true;
    default:
      throw DbDescError(DescErrBadDirection, QEL_LOCATION, StrVector(table));
  }
  list.currentIndex = index;
  // Catches a list with fewer bytes than one whole record: its data is not empty, yet its count is
  // 0 and no index is valid.
  if (!list.HoldsIndex(index)) return false;
  LoadEntry(recordIndex, list, index);
  return true;
}

bool DbDesc::FetchNext(const std::string& table) {
  uint32_t recordIndex = BufferIndexOrThrow(table, QEL_LOCATION);
  ClearBuffer(recordIndex);
  RecordList& list = ActiveRecordList(recordIndex);
  // The position advances even when no record is left. With 3 records, calls from -1 load 0, 1 and
  // 2, and the fourth leaves the position at 3 and returns false. The limit keeps a long run of
  // calls from overflowing.
  if (list.currentIndex < INT32_MAX) ++list.currentIndex;
  if (!list.HoldsIndex(list.currentIndex)) return false;
  LoadEntry(recordIndex, list, list.currentIndex);
  return true;
}

int32_t DbDesc::ListCount(const std::string& table) const {
  return static_cast<int32_t>(ActiveRecordList(BufferIndexOrThrow(table, QEL_LOCATION)).Count());
}

bool DbDesc::IsListEmpty(const std::string& table) const { return ListCount(table) == 0; }

// --- Aggregate and order --------------------------------------------------------------------

std::string DbDesc::SumField(const std::string& table, const std::string& field, uint32_t aggregate) {
  uint32_t recordIndex = BufferIndexOrThrow(table, QEL_LOCATION);
  const RecordList& list = ActiveRecordList(recordIndex);
  uint32_t count = list.Count();
  int32_t fieldNumber = FieldNumberByName(table, field);
  // Must come before the field check, because "*" is accepted for counting without being looked up
  // as a field.
  if (aggregate == kCount && field == "*") return std::to_string(count);
  if (fieldNumber == -1) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(table).Append(field));
  if (aggregate > kMinimum) throw DbDescError(DescErrNoSummableField, QEL_LOCATION, StrVector(table));
  if (aggregate == kCount) return std::to_string(count);

  const uint32_t start = FieldSpan(fieldNumber, list.recordSize).first;
  RdmFld value(this, table, field, true);
  // Reads each value straight from the list, so neither the position nor the buffer needs
  // restoring. The same RdmFld is returned every time, and the next call overwrites its value.
  auto valueOf = [&](uint32_t i) -> RdmFld& {
    value.SetRaw(list.Entry(i) + start);
    return value;
  };
  if (aggregate == kSum || aggregate == kAverage) {
    if (count == 0) return "0";
    double sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += valueOf(i).AsDouble();
    // FormatGeneral keeps six significant digits: values 1, 2 and 4 give the sum 7 and the average
    // 2.33333, and a sum of 1234567 becomes 1.23457e+06.
    return FormatGeneral(aggregate == kSum ? sum : sum / count);
  }
  if (count == 0) {
    value.SetInt(0);
    return value.GetString();
  }
  // A separate object holds the best value so far, since valueOf reuses its own. The comparison is
  // strict, so among equal values the earliest one stays.
  RdmFld best = valueOf(0);
  for (uint32_t i = 1; i < count; ++i) {
    const RdmFld& candidate = valueOf(i);
    if (aggregate == kMaximum ? best < candidate : best > candidate) best = candidate;
  }
  return best.GetString();
}

void DbDesc::SortList(const std::string& table, const std::string& field, bool descending) {
  // An empty field name repeats the last sort of this table. ResetRecordList clears that name, so
  // it has to be given again after the list is reset.
  std::string sortField = ToUpperCopy(field.empty() ? Info(table).sortText : field);
  uint32_t recordIndex = BufferIndexOrThrow(table, QEL_LOCATION);
  int32_t fieldNumber = FieldNumberOrThrow(table, sortField, QEL_LOCATION);
  RecordList& list = ActiveRecordList(recordIndex);
  uint32_t count = list.Count();
  if (count > 0) {
    RdmFld value(this, table, sortField, false);
    value.Detach();
    // Equal values keep their list order: a multiset inserts after its equals.
    std::multiset<FieldSortEntry> order;
    for (uint32_t i = 0; i < count; ++i) {
      // GetFieldText reads the record buffer, not the list, so each entry has to pass through the
      // buffer to give its sort value.
      LoadEntry(recordIndex, list, i);
      value = GetFieldText(fieldNumber);
      order.insert(FieldSortEntry{value, i});
    }
    // Entries are gathered in a second block because the list is still being read by its old
    // indexes. Values 30, 10, 20 give the index order 1, 2, 0 when ascending.
    std::vector<uint8_t> sorted;
    sorted.reserve(list.data.size());
    auto append = [&](const FieldSortEntry& entry) {
      const uint8_t* bytes = list.Entry(entry.index);
      sorted.insert(sorted.end(), bytes, bytes + list.recordSize);
    };
    if (descending) {
      // Walking backwards reverses equal values too: if records 0 and 2 are equal, 2 comes out
      // before 0.
      std::for_each(order.rbegin(), order.rend(), append);
    } else {
      std::for_each(order.begin(), order.end(), append);
    }
    // Bytes past the last whole record stay where they were.
    std::copy(sorted.begin(), sorted.end(), list.data.begin());
  }
  // The position keeps its number, not its record. In the example of 30, 10, 20 a position of 0
  // showed 30 before the sort and shows 10 after it.
  if (list.HoldsIndex(list.currentIndex)) {
    LoadEntry(recordIndex, list, list.currentIndex);
  } else {
    ClearBuffer(recordIndex);
  }
  Info(table).sortText = sortField;
}

std::string DbDesc::GetSortText(const std::string& table) const {
  auto it = tables_.find(ToUpperCopy(table));
  if (it == tables_.end()) throw DbDescError(DescErrNoTable, QEL_LOCATION, StrVector(table));
  return it->second.sortText;
}

// --- Finding and locating -------------------------------------------------------------------

int32_t DbDesc::FindInListFrom(const std::string& table, int32_t start,
                               const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (start < 0) return -1;
  uint32_t recordIndex = BufferIndexOrThrow(table, QEL_LOCATION);
  // An early return below leaves the buffer blank. The position is not changed by a search,
  // whether it finds something or not.
  ClearBuffer(recordIndex);
  RecordList& list = ActiveRecordList(recordIndex);
  uint32_t count = list.Count();
  if (count == 0 || static_cast<uint32_t>(start) >= count) return -1;

  // For each pair: the wanted value, and a field that reads the buffer.
  std::vector<std::pair<RdmFld, RdmFld>> tests;
  tests.reserve(pairs.size());
  for (const auto& [field, value] : pairs) {
    // The wanted text goes through the same field type as the stored value, so the two are
    // compared as field values and not as plain strings.
    RdmFld wanted(this, table, field, true);
    wanted = value;
    tests.emplace_back(std::move(wanted), RdmFld(this, table, field, false));
  }
  int32_t found = -1;
  for (uint32_t i = static_cast<uint32_t>(start); i < count && found == -1; ++i) {
    LoadEntry(recordIndex, list, i);
    // All pairs must match. With no pairs the test is true at once, so the record at start is
    // returned.
    bool match = std::all_of(tests.begin(), tests.end(),
                             [](const std::pair<RdmFld, RdmFld>& test) { return test.first == test.second; });
    if (match) found = static_cast<int32_t>(i);
  }
  // The search has overwritten the buffer, so the current record is loaded again. If the position
  // is on no record, the buffer keeps the last one tested.
  ReloadCurrent(recordIndex);
  return found;
}

void DbDesc::ReloadCurrent(uint32_t recordIndex) {
  const RecordList& list = ActiveRecordList(recordIndex);
  if (list.HoldsIndex(list.currentIndex)) LoadEntry(recordIndex, list, list.currentIndex);
}

int32_t DbDesc::FindInListByField(const std::string& table, const std::string& field,
                                  const std::string& value, int32_t start) {
  return FindInListFrom(table, start, {{field, value}});
}

int32_t DbDesc::FindInList(const std::string& table,
                           const std::vector<std::pair<std::string, std::string>>& pairs, int32_t start) {
  return FindInListFrom(table, start, pairs);
}

bool DbDesc::LocateInListByField(const std::string& table, const std::string& field, const std::string& value,
                                 int32_t start) {
  int32_t index = FindInListByField(table, field, value, start);
  // When nothing is found, SetListPosition is not called and the list stays at its old position.
  return index >= 0 && SetListPosition(table, index);
}

bool DbDesc::LocateInList(const std::string& table,
                          const std::vector<std::pair<std::string, std::string>>& pairs, int32_t start) {
  int32_t index = FindInList(table, pairs, start);
  return index >= 0 && SetListPosition(table, index);
}

// --- Changing entries ---------------------------------------------------------------------------

bool DbDesc::UpdateListEntry(const std::string& table, bool raise) {
  uint32_t recordIndex = BufferIndexOrThrow(table, QEL_LOCATION);
  RecordList& list = ActiveRecordList(recordIndex);
  if (!list.HoldsIndex(list.currentIndex)) {
    if (raise) throw DbDescError(SrvErrNotFound, QEL_LOCATION, StrVector(table));
    return false;
  }
  const std::vector<uint8_t>& buffer = buffers_[recordIndex];
  // Copies only what both sides hold; if the record is longer than the buffer, its remaining bytes
  // keep their values. The list is not sorted again.
  std::copy_n(buffer.begin(), std::min<size_t>(buffer.size(), list.recordSize),
              list.Entry(list.currentIndex));
  return true;
}

bool DbDesc::RemoveListEntry(const std::string& table, int32_t index) {
  if (index < 0) return false;
  uint32_t recordIndex = BufferIndexOrThrow(table, QEL_LOCATION);
  RecordList& list = ActiveRecordList(recordIndex);
  int32_t count = static_cast<int32_t>(list.Count());
  if (count == 0 || index >= count) return false;

  auto first = list.data.begin() + static_cast<ptrdiff_t>(index) * list.recordSize;
  list.data.erase(first, first + list.recordSize);
  // Drops leftover bytes after the only whole record, so that the list counts as empty.
  if (count == 1) list.data.clear();

  int32_t current = list.currentIndex;
  if (count == 1) {
    ClearBuffer(recordIndex);
  } else if (current == count - 1) {
    // With 3 records and position 2, the new position is 1 whichever record was removed. If an
    // earlier one went, this is the same record moved down; if the last one went, it is its
    // predecessor.
    list.currentIndex = count - 2;
    LoadEntry(recordIndex, list, list.currentIndex);
  } else if (current == index) {
    // The next record has moved into the freed place, so the position stays and only the buffer
    // needs loading.
    LoadEntry(recordIndex, list, index);
  } else if (current > index && current < count - 1) {
    // The current record itself has moved down by one. Its contents are unchanged, so the buffer
    // is not loaded again.
    list.currentIndex = current - 1;
  }
  return true;
}

bool DbDesc::RemoveCurrentFromList(const std::string& table) {
  // With the position at -1, RemoveListEntry refuses the index and false is returned.
  return RemoveListEntry(table, GetListPosition(table));
}

int32_t DbDesc::RemoveFromListByField(const std::string& table, const std::string& field,
                                      const std::string& value, int32_t start) {
  int32_t index = FindInListByField(table, field, value, start);
  if (index >= 0) RemoveListEntry(table, index);
  return index;
}

void DbDesc::RemoveAllFromListByField(const std::string& table, const std::string& field,
                                      const std::string& value, int32_t start) {
  // The search goes on at the index just removed, because the next record has moved there;
  // starting one further would skip it. For values 5, 5, 7 and a search for 5 from 0, index 0 is
  // removed twice, then the search gives -1.
  for (int32_t index = FindInListByField(table, field, value, start); index >= 0;
       index = FindInListByField(table, field, value, index)) {
    RemoveListEntry(table, index);
  }
}

// --- Building lists ---------------------------------------------------------------------------

void DbDesc::AppendBlockToList(const std::string& table, const std::vector<uint8_t>& block) {
  AppendRecordList(BufferIndexOrThrow(table, QEL_LOCATION), block.data(),
                   static_cast<uint32_t>(block.size()));
}

void DbDesc::AppendRecordToList(const std::string& table) {
  RecordDataLength(table);  // an unknown table raises here
  uint32_t recordIndex = BufferIndexOrThrow(table, QEL_LOCATION);
  const std::vector<uint8_t>& buffer = buffers_[recordIndex];
  // The entry gets the list's record size, zero-filled past the buffer's end, so that records
  // added later still start on a multiple of recordSize.
  std::vector<uint8_t> entry(ActiveRecordList(recordIndex).recordSize, uint8_t{0});
  std::copy_n(buffer.begin(), std::min(buffer.size(), entry.size()), entry.begin());
  AppendBlockToList(table, entry);
}

bool DbDesc::AppendValuesToList(const std::string& table, const std::string& field,
                                const std::vector<std::string>& values) {
  // The name lookups come before the test for empty values, so a wrong table or field is reported
  // even when there is nothing to add.
  FieldOffset(table, field);
  int32_t fieldNumber = FieldNumberOrThrow(table, field, QEL_LOCATION);
  uint32_t recordSize = ActiveRecordList(BufferIndexOrThrow(table, QEL_LOCATION)).recordSize;
  if (values.empty()) return false;
  uint32_t start = FieldSpan(fieldNumber, recordSize).first;
  // Fields other than the given one stay zero. With recordSize 40 and start 8, the third value is
  // written at 2 * 40 + 8 = 88. The list is extended only after all values are converted, so a
  // value that throws adds no records.
  std::vector<uint8_t> block(values.size() * recordSize, uint8_t{0});
  for (size_t i = 0; i < values.size(); ++i)
    TextToField(&block[i * recordSize + start], values[i], fieldNumber);
  AppendBlockToList(table, block);
  return true;
}

bool DbDesc::AppendColumnsToList(const std::string& table,
                                 const std::map<std::string, std::vector<std::string>>& columns) {
  RecordDataLength(table);
  uint32_t recordSize = ActiveRecordList(BufferIndexOrThrow(table, QEL_LOCATION)).recordSize;
  if (columns.empty()) return false;
  // Checks all names before the row count is looked at, so a wrong column is reported even if
  // there are no rows.
  for (const auto& column : columns) FieldNumberOrThrow(table, column.first, QEL_LOCATION);
  // The first column in key order sets the number of rows. If it has 3 values, a column with 2
  // leaves its field zero in the last row, and of a column with 5 the last two are not used.
  size_t rows = columns.begin()->second.size();
  if (rows * recordSize == 0) return false;
  std::vector<uint8_t> block(rows * recordSize, uint8_t{0});
  for (const auto& [field, values] : columns) {
    int32_t fieldNumber = FieldNumberOrThrow(table, field, QEL_LOCATION);
    uint32_t start = FieldSpan(fieldNumber, recordSize).first;
    for (size_t row = 0; row < rows && row < values.size(); ++row) {
      TextToField(&block[row * recordSize + start], values[row], fieldNumber);
    }
  }
  AppendBlockToList(table, block);
  return true;
}
