// RdmTable: the virtual operations that move, search, fill and work on the
// record list, write records, and keep bookmarks and cursors. Each forwards
// to the description with the table's name.
#include <functional>

#include "QelCliStl/tables/RdmTable.h"
#include "dictionary/DbDescError.h"

// --- Moves and key searches ---------------------------------------------------------

bool RdmTable::Move(int32_t direction, int32_t) { return GetDesc(QEL_LOCATION)->Navigate(direction, name_); }

// The position is an index into the record list, since the call goes on to SetListPos; it is not a
// place in the table's file. The second argument has no name and has no effect here.
bool RdmTable::GoToPos(int32_t position, int32_t) { return SetListPos(position); }

bool RdmTable::MoveInList(int32_t direction, int32_t) {
  // The description takes the list direction unsigned, while Move passes its own on signed. The
  // cast keeps the bit pattern, so -1 arrives as 4294967295 and the receiver has to read it back
  // in that form.
  return GetDesc(QEL_LOCATION)->ListMove(static_cast<uint32_t>(direction), name_);
}

bool RdmTable::FindRec(int32_t) { return GetDesc(QEL_LOCATION)->FindRec(name_); }

// Callers may pass the key in whatever form KeyName accepts; the description sees only what
// KeyName returns. The other ByKey searches and the list searches below resolve their key the same
// way, so a change to KeyName reaches all of them.
bool RdmTable::FindRecByKey(const std::string& key, int32_t) {
  return GetDesc(QEL_LOCATION)->FindRecByKey(name_, KeyName(key));
}

bool RdmTable::FindRecNext(int32_t) { return GetDesc(QEL_LOCATION)->FindRecNext(name_); }

bool RdmTable::FindRecNextByKey(const std::string& key, int32_t) {
  return GetDesc(QEL_LOCATION)->FindRecNextByKey(name_, KeyName(key));
}

bool RdmTable::FindRecPrev(int32_t) { return GetDesc(QEL_LOCATION)->FindRecPrev(name_); }

bool RdmTable::FindRecPrevByKey(const std::string& key, int32_t) {
  return GetDesc(QEL_LOCATION)->FindRecPrevByKey(name_, KeyName(key));
}

// The Append searches differ from their plain namesakes just in the description method they call.
// The table name and key resolution stay the same, so a change to one form usually needs the same
// change in its twin.
bool RdmTable::FindRecAppend(int32_t) { return GetDesc(QEL_LOCATION)->FindRecAppend(name_); }

bool RdmTable::FindRecByKeyAppend(const std::string& key, int32_t) {
  return GetDesc(QEL_LOCATION)->FindRecByKeyAppend(name_, KeyName(key));
}

bool RdmTable::FindRecNextAppend(int32_t) { return GetDesc(QEL_LOCATION)->FindRecNextAppend(name_); }

bool RdmTable::FindRecNextByKeyAppend(const std::string& key, int32_t) {
  return GetDesc(QEL_LOCATION)->FindRecNextByKeyAppend(name_, KeyName(key));
}

bool RdmTable::FindRecPrevAppend(int32_t) { return GetDesc(QEL_LOCATION)->FindRecPrevAppend(name_); }

bool RdmTable::FindRecPrevByKeyAppend(const std::string& key, int32_t) {
  return GetDesc(QEL_LOCATION)->FindRecPrevByKeyAppend(name_, KeyName(key));
}

// --- List searches --------------------------------------------------------------------

void RdmTable::UseAlternateList() { GetDesc(QEL_LOCATION)->UseAlternateList(name_); }

// The direction goes to the description unchecked and unconverted, unlike in MoveInList, so any
// limit on its values has to be kept there or by the caller.
bool RdmTable::FindList(const std::string& key, int32_t direction) {
  return GetDesc(QEL_LOCATION)->FindList(name_, KeyName(key), direction);
}

bool RdmTable::FindListOr(const std::string& key, int32_t direction) {
  return GetDesc(QEL_LOCATION)->FindListOr(name_, KeyName(key), direction);
}

bool RdmTable::FindGreater(const std::string& key, int32_t direction) {
  return GetDesc(QEL_LOCATION)->FindGreater(name_, KeyName(key), direction);
}

bool RdmTable::FindLess(const std::string& key, int32_t direction) {
  return GetDesc(QEL_LOCATION)->FindLess(name_, KeyName(key), direction);
}

bool RdmTable::GetAllRec(const std::string& key, int32_t direction) {
  return GetDesc(QEL_LOCATION)->GetAllRec(name_, KeyName(key), direction);
}

bool RdmTable::FindBetween(const std::string& key, int32_t direction) {
  return GetDesc(QEL_LOCATION)->FindBetween(name_, KeyName(key), direction);
}

// The appending list searches take no direction, so a caller that needs a certain position
// afterwards has to move there itself, for example with SetListPos.
bool RdmTable::FindListAppend(const std::string& key) {
  return GetDesc(QEL_LOCATION)->FindListAppend(name_, KeyName(key));
}

bool RdmTable::FindListOrAppend(const std::string& key) {
  return GetDesc(QEL_LOCATION)->FindListOrAppend(name_, KeyName(key));
}

bool RdmTable::FindGreaterAppend(const std::string& key) {
  return GetDesc(QEL_LOCATION)->FindGreaterAppend(name_, KeyName(key));
}

bool RdmTable::FindLessAppend(const std::string& key) {
  return GetDesc(QEL_LOCATION)->FindLessAppend(name_, KeyName(key));
}

bool RdmTable::GetAllRecAppend(const std::string& key) {
  return GetDesc(QEL_LOCATION)->GetAllRecAppend(name_, KeyName(key));
}

bool RdmTable::FindBetweenAppend(const std::string& key) {
  return GetDesc(QEL_LOCATION)->FindBetweenAppend(name_, KeyName(key));
}

bool RdmTable::FetchNext() { return GetDesc(QEL_LOCATION)->FetchNext(name_); }

// The sum comes back as text, so the caller does any conversion to a number. The column goes
// through ColumnName first, while the code is passed on untouched.
std::string RdmTable::SumField(const std::string& column, uint32_t code) {
  return GetDesc(QEL_LOCATION)->SumField(name_, ColumnName(column), code);
}

// --- Record writes -------------------------------------------------------------------------

bool RdmTable::NewRec() {
  // Whatever the description returns is dropped and the result is a fixed true. A caller therefore
  // learns of a failure only through an exception, unlike with ModRec and DelRec, whose results
  // are passed back.
  GetDesc(QEL_LOCATION)->NewRec(name_);
  return true;
}

bool RdmTable::ModRec(bool strict) { return GetDesc(QEL_LOCATION)->ModRec(name_, strict); }

bool RdmTable::DelRec(bool strict) { return GetDesc(QEL_LOCATION)->DelRec(name_, strict); }

void RdmTable::TruncateFile() { GetDesc(QEL_LOCATION)->TruncateFile(name_); }

// This table type has nothing to post: the call throws SrvErrNotSupported every time and never
// returns a value. Code that works with several table types must be ready for the exception
// instead of testing the result.
bool RdmTable::PostChanges() { throw DbDescError(SrvErrNotSupported, QEL_LOCATION, StrVector()); }

bool RdmTable::ReadCurrentRec(bool raise) { return GetDesc(QEL_LOCATION)->ReadCurrentRec(name_, raise); }

uint32_t RdmTable::GetCount() { return GetDesc(QEL_LOCATION)->GetCount(name_); }

// --- The record list ------------------------------------------------------------------------

bool RdmTable::UpdateListEntry(bool raise) { return GetDesc(QEL_LOCATION)->UpdateListEntry(name_, raise); }

bool RdmTable::RemoveCurrentFromList() { return GetDesc(QEL_LOCATION)->RemoveCurrentFromList(name_); }

int32_t RdmTable::GetListPos() { return GetDesc(QEL_LOCATION)->GetListPosition(name_); }

// GoToPos ends here too, so a change to how an index is handled affects both entry points.
bool RdmTable::SetListPos(int32_t index) { return GetDesc(QEL_LOCATION)->SetListPosition(name_, index); }

bool RdmTable::ClearRecord() { return GetDesc(QEL_LOCATION)->ClearRecordBuffer(name_); }

bool RdmTable::FreeList() { return GetDesc(QEL_LOCATION)->FreeRecordList(name_); }

int32_t RdmTable::RecordLength() { return GetDesc(QEL_LOCATION)->RecordDataLength(name_); }

// The field name goes to the description as given, without the ColumnName step that SortList and
// the list lookups use. The caller must already hold the name in the description's form.
int32_t RdmTable::FieldLength(const std::string& field, bool asText) {
  return GetDesc(QEL_LOCATION)->FieldLength(name_, field, asText);
}

int32_t RdmTable::GetListCount() { return GetDesc(QEL_LOCATION)->ListCount(name_); }

// Emptiness is derived from GetListCount instead of being asked for separately, so the two answers
// agree, and an override of GetListCount changes this result as well.
bool RdmTable::IsListEmpty() { return GetListCount() == 0; }

// The last argument is ignored; only the resolved column and the descending flag shape the sort.
void RdmTable::SortList(const std::string& column, bool descending, int32_t) {
  GetDesc(QEL_LOCATION)->SortList(name_, ColumnName(column), descending);
}

std::string RdmTable::GetSortText() { return GetDesc(QEL_LOCATION)->GetSortText(name_); }

// Names are resolved in the order given, with duplicates kept, so fields[i] belongs to columns[i].
// For columns {A, B, A} the description receives three names, the first and third equal. An empty
// request still reaches the description, with an empty list.
void RdmTable::GetFieldValues(const std::vector<std::string>& columns, StrVector& out) {
  std::vector<std::string> fields;
  fields.reserve(columns.size());
  for (const std::string& column : columns) fields.push_back(ColumnName(column));
  GetDesc(QEL_LOCATION)->GetFieldValues(name_, fields, out);
}

namespace {

// Builds a new list with the field names resolved and the values untouched, leaving the caller's
// pairs as they were. Order and repeated fields survive: (A, 1), (A, 2) gives two pairs under the
// resolved name of A. The resolver comes in as a callable because ColumnName belongs to the table
// and this function does not.
RdmTable::FieldValuePairs ResolvedPairs(const RdmTable::FieldValuePairs& pairs,
                                        const std::function<std::string(const std::string&)>& column) {
  RdmTable::FieldValuePairs resolved;
  resolved.reserve(pairs.size());
  for (const auto& [field, value] : pairs) resolved.emplace_back(column(field), value);
  return resolved;
}

}  // namespace

bool RdmTable::LocateInList(const FieldValuePairs& pairs, int32_t start) {
  // The lambda captures this, which is fine because ResolvedPairs calls it before returning and
  // does not keep it. Do not store it beyond the table's life.
  auto column = [this](const std::string& name) { return ColumnName(name); };
  return GetDesc(QEL_LOCATION)->LocateInList(name_, ResolvedPairs(pairs, column), start);
}

bool RdmTable::LocateInListByField(const std::string& column, const std::string& value, int32_t start) {
  return GetDesc(QEL_LOCATION)->LocateInListByField(name_, ColumnName(column), value, start);
}

// Takes the same pairs and start as LocateInList and resolves them alike, but passes back the
// description's int32_t answer where that one gives a bool.
int32_t RdmTable::FindInList(const FieldValuePairs& pairs, int32_t start) {
  auto column = [this](const std::string& name) { return ColumnName(name); };
  return GetDesc(QEL_LOCATION)->FindInList(name_, ResolvedPairs(pairs, column), start);
}

int32_t RdmTable::FindInListByField(const std::string& column, const std::string& value, int32_t start) {
  return GetDesc(QEL_LOCATION)->FindInListByField(name_, ColumnName(column), value, start);
}

bool RdmTable::RemoveListEntry(int32_t index) { return GetDesc(QEL_LOCATION)->RemoveListEntry(name_, index); }

int32_t RdmTable::RemoveFromListByField(const std::string& column, const std::string& value, int32_t start) {
  // Only the column name is translated; the value is handed over exactly as the caller wrote it,
  // as in the other ByField methods.
  return GetDesc(QEL_LOCATION)->RemoveFromListByField(name_, ColumnName(column), value, start);
}

int32_t RdmTable::RemoveAllFromListByField(const std::string& column, const std::string& value,
                                           int32_t start) {
  GetDesc(QEL_LOCATION)->RemoveAllFromListByField(name_, ColumnName(column), value, start);
  // The result is -1 whatever was removed, even if nothing matched. It carries no count and no
  // position; use GetListCount before and after the call to learn how many entries went.
  return -1;
}

bool RdmTable::GetListCopy(void** data, uint32_t* length) const {
  // The argument order is turned round here: the description wants the two output addresses first
  // and the table name last, while SetRecordList takes the name first.
  return GetDesc(QEL_LOCATION)->CopyRecordList(data, length, name_);
}

void RdmTable::SetList(const void* data, uint32_t length) {
  GetDesc(QEL_LOCATION)->SetRecordList(name_, data, length);
}

void RdmTable::AppendRecordToList() { GetDesc(QEL_LOCATION)->AppendRecordToList(name_); }

// As in FieldLength, the field name is passed on unresolved, and so are the map keys in
// AppendColumnsToList.
bool RdmTable::AppendValuesToList(const std::string& field, const std::vector<std::string>& values) {
  return GetDesc(QEL_LOCATION)->AppendValuesToList(name_, field, values);
}

bool RdmTable::AppendColumnsToList(const std::map<std::string, std::vector<std::string>>& columns) {
  return GetDesc(QEL_LOCATION)->AppendColumnsToList(name_, columns);
}

// --- Bookmarks and cursors ----------------------------------------------------------------

void RdmTable::CreateBookmark(const std::string& name) {
  // The name is tested before anything is created. Without this, emplace would silently keep the
  // old entry for a taken name and the new bookmark would never be reachable through the table.
  if (bookmarks_.count(name) != 0) throw DbDescError(DescErrBookmarkExists, QEL_LOCATION, StrVector(name));
  RdmBookmark bookmark;
  int32_t status = bookmark.Create(GetDesc(QEL_LOCATION), name_);
  // A failed Create throws before the entry is stored, so the name stays free and the caller can
  // try it again.
  if (status != 0) throw DbDescError(status, QEL_LOCATION, StrVector(name));
  bookmarks_.emplace(name, bookmark);
}

// Returns null for an unknown name instead of throwing, so a caller can test for existence. The
// pointer leads to the element inside bookmarks_, which keeps ownership: do not delete it, and do
// not use it after that element is gone.
RdmBookmark* RdmTable::FindBookmark(const std::string& name) {
  auto found = bookmarks_.find(name);
  return found != bookmarks_.end() ? &found->second : nullptr;
}

// Success is the only way to return, and the result is then true. An unknown name and a nonzero
// status from Set both throw with the bookmark's name, the first as DescErrNoBookmark, the second
// under its own status.
bool RdmTable::SetBookmark(const std::string& name) {
  RdmBookmark* bookmark = FindBookmark(name);
  if (bookmark == nullptr) throw DbDescError(DescErrNoBookmark, QEL_LOCATION, StrVector(name));
  int32_t status = bookmark->Set();
  if (status != 0) throw DbDescError(status, QEL_LOCATION, StrVector(name));
  return true;
}

// Follows the same contract as SetBookmark but calls GoTo on the stored bookmark. It never creates
// one, so CreateBookmark must have succeeded for this name earlier.
bool RdmTable::GoToBookmark(const std::string& name) {
  RdmBookmark* bookmark = FindBookmark(name);
  if (bookmark == nullptr) throw DbDescError(DescErrNoBookmark, QEL_LOCATION, StrVector(name));
  int32_t status = bookmark->GoTo();
  if (status != 0) throw DbDescError(status, QEL_LOCATION, StrVector(name));
  return true;
}

bool RdmTable::CreateCursor(const std::string& name, const std::string& key) {
  // Cursor names are kept in cursors_, apart from the bookmarks, so a cursor and a bookmark may
  // share a name. A second cursor under a used name is refused before Open is called.
  if (cursors_.count(name) != 0) throw DbDescError(DescErrCursorExists, QEL_LOCATION, StrVector(name));
  RdmCursor cursor;
  // The key is resolved and bound at opening. CursorOperation later passes only a direction, so
  // stepping along another key takes another cursor under a new name.
  int32_t status = cursor.Open(GetDesc(QEL_LOCATION), name_, KeyName(key));
  if (status != 0) throw DbDescError(status, QEL_LOCATION, StrVector(name));
  cursors_.emplace(name, cursor);
  return true;
}

// Works like FindBookmark: null when the name is unknown, otherwise a pointer to the element that
// cursors_ owns.
RdmCursor* RdmTable::FindCursor(const std::string& name) {
  auto found = cursors_.find(name);
  return found != cursors_.end() ? &found->second : nullptr;
}

bool RdmTable::CursorOperation(const std::string& name, int32_t direction, int32_t) {
  RdmCursor* cursor = FindCursor(name);
  if (cursor == nullptr) throw DbDescError(DescErrNoCursor, QEL_LOCATION, StrVector(name));
  int32_t status = cursor->Step(direction);
  if (status == 0) return true;
  // Running out of records is an ordinary outcome, so SrvErrNotFound becomes false and a loop can
  // step until then. Test it before the throw below, or every such loop would end in an exception.
  if (status == SrvErrNotFound) return false;
  // Any other status is a real failure and keeps its code in the exception. No cursor name is
  // attached here, unlike in the exception for an unknown cursor above.
  throw DbDescError(status, QEL_LOCATION, StrVector());
}
