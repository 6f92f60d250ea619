// RdmView: searches forwarded to the root, the row walk, the field index,
// bookmarks and cursors.
#include <utility>

#include "QelCliStl/views/RdmView.h"
#include "dictionary/DbDescError.h"

namespace {

// Every table of a tree with its navigation state, in pre-order, so that
// masters are placed before their details when it is put back.
using TreePositions = std::vector<std::pair<RdmStoreTab*, StorePositions>>;

// Pairs each table with its own saved state; the pointers are not owned, so the result is usable
// only while no table of the tree is freed.
TreePositions SaveTree(RdmStoreTab& root) {
  std::vector<RdmStoreTab*> tables;
  root.CollectTables(tables);
  TreePositions saved;
  for (RdmStoreTab* table : tables) saved.emplace_back(table, table->SavePositions());
  return saved;
}

// Goes through the pairs in the order SaveTree stored them; restoring a detail ahead of its master
// would break the order that the pre-order list is there to keep.
void RestoreTree(const TreePositions& saved) {
  for (const auto& [table, positions] : saved) table->RestorePositions(positions);
}

}  // namespace

// --- Searches ----------------------------------------------------------------------------------

RdmStoreTab* RdmView::SearchRoot() const {
  // Raise does not return, so callers can use the result without a null test.
  if (!root_) Raise(DescErrMissingElement, QEL_LOCATION, StrVector(name_));
  return root_.get();
}

// Each use defines two methods, the plain find and its ByKey form. The root is fetched before
// walking_ is cleared, so a view without tables raises with its flag unchanged. Clearing the flag
// drops an open walk: the find moves the root, and the next NextRow starts again from before the
// first row.
#define QEL_VIEW_RECORD_FIND(Name)                                        \
  bool RdmView::Name(int32_t detailMove) {                                \
    RdmStoreTab* root = SearchRoot();                                     \
    walking_ = 0;                                                         \
    return root->Name(detailMove);                                        \
  }                                                                       \
  bool RdmView::Name##ByKey(const std::string& key, int32_t detailMove) { \
    RdmStoreTab* root = SearchRoot();                                     \
    walking_ = 0;                                                         \
    return root->Name##ByKey(key, detailMove);                            \
  }

QEL_VIEW_RECORD_FIND(FindRec)
QEL_VIEW_RECORD_FIND(FindRecNext)
QEL_VIEW_RECORD_FIND(FindRecPrev)
#undef QEL_VIEW_RECORD_FIND

bool RdmView::Move(int32_t direction, int32_t detailMove) {
  RdmStoreTab* root = SearchRoot();
  walking_ = 0;
  return root->Move(direction, detailMove);
}

// Unlike the record finds above, the list and append searches leave walking_ as it is.
#define QEL_VIEW_LIST_SEARCH(Name) \
  bool RdmView::Name(const std::string& key, int32_t direction) { return SearchRoot()->Name(key, direction); }
#define QEL_VIEW_APPEND_SEARCH(Name) \
  bool RdmView::Name(const std::string& key) { return SearchRoot()->Name(key); }

QEL_VIEW_LIST_SEARCH(FindList)
QEL_VIEW_LIST_SEARCH(FindListOr)
QEL_VIEW_LIST_SEARCH(FindGreater)
QEL_VIEW_LIST_SEARCH(FindLess)
QEL_VIEW_LIST_SEARCH(GetAllRec)
QEL_VIEW_LIST_SEARCH(FindBetween)
QEL_VIEW_APPEND_SEARCH(FindListAppend)
QEL_VIEW_APPEND_SEARCH(FindListOrAppend)
QEL_VIEW_APPEND_SEARCH(FindGreaterAppend)
QEL_VIEW_APPEND_SEARCH(GetAllRecAppend)
QEL_VIEW_APPEND_SEARCH(FindBetweenAppend)
#undef QEL_VIEW_LIST_SEARCH
#undef QEL_VIEW_APPEND_SEARCH

// --- Row walk -----------------------------------------------------------------------------------

void RdmView::BeginWalk() {
  // A second call during a walk does nothing, so it cannot throw the walk back to its start.
  if (walking_ != 0 || !root_) return;
  walking_ = 1;
  SetDetailModeAll(true);
  // Must come after SetDetailModeAll, which leaves the root on its first row; the walk has to
  // start before that row so that the first advance arrives on it.
  root_->MoveInList(DbDesc::kBeforeFirst, RdmStoreTab::kDetailsBefore);
}

bool RdmView::NextRow() {
  if (!root_) return false;
  // Callers may loop on NextRow without calling BeginWalk. The flag stays set once the rows run
  // out, so a further call does not start over; EndWalk or a record find is needed first.
  if (walking_ == 0) BeginWalk();
  bool found = false;
  root_->AdvanceTreeRow(RdmStoreTab::kNoMaster, found);
  return found;
}

// Puts the root back before its first row, but leaves the detail mode that BeginWalk switched on
// for the tables.
void RdmView::EndWalk() {
  if (walking_ == 0 || !root_) return;
  walking_ = 0;
  root_->MoveInList(DbDesc::kBeforeFirst, RdmStoreTab::kDetailsBefore);
}

int32_t RdmView::GetRecordCount() {
  RdmStoreTab* root = CheckOpen(QEL_LOCATION);
  uint8_t wasWalking = walking_;
  TreePositions saved = SaveTree(*root);
  // Makes the first NextRow begin a fresh walk, so the count covers all rows even in mid-walk:
  // called after row 3 of 5 it gives 5, and the caller's walk then goes on with row 4.
  walking_ = 0;
  int32_t count = 0;
  try {
    while (NextRow()) ++count;
  } catch (...) {
    // The caller's positions and walk flag are put back before the error goes on, just as after a
    // full count.
    RestoreTree(saved);
    walking_ = wasWalking;
    throw;
  }
  RestoreTree(saved);
  walking_ = wasWalking;
  return count;
}

bool RdmView::GetDetailMode(const std::string& alias) {
  return OwnTable(alias, QEL_LOCATION)->GetDetailMode() != 0;
}

void RdmView::SetDetailMode(const std::string& alias, bool on) {
  OwnTable(alias, QEL_LOCATION)->SetDetailMode(on ? 1 : 0);
}

void RdmView::SetDetailModeAll(bool on) {
  RdmStoreTab* root = CheckOpen(QEL_LOCATION);
  root->SetDetailModeTree(on ? 1 : 0);
  // Changing the mode also moves the root to its first row, so a caller loses its current
  // position.
  root->MoveInList(DbDesc::kFirst, RdmStoreTab::kDetailsFirst);
}

// --- Fields -------------------------------------------------------------------------------------

void RdmView::RefreshFieldIndex() {
  // Callers run CheckOpen first, since root_ is used here without a test. Pointers taken from the
  // index are good only until the tables' fields change.
  if (!root_->AnyFieldsChanged()) return;
  fieldIndex_.clear();
  fieldList_.clear();
  // Cleared ahead of the collecting, so that the handler below can set the root's flag again and
  // have it last.
  root_->SetFieldsChangedTree(false);
  try {
    root_->CollectColumns(fieldIndex_);
    root_->CollectFieldObjects(fieldList_);
  } catch (...) {
    // Built again at the next use, and raising again.
    root_->SetFieldsChanged(true);
    throw;
  }
}

RdmFld* RdmView::FieldByName(const std::string& alias) {
  CheckOpen(QEL_LOCATION);
  RefreshFieldIndex();
  // The comparison is case-sensitive, so an alias in lower case is not found.
  auto found = fieldIndex_.find(alias);
  if (found == fieldIndex_.end()) Raise(DescErrNoField, QEL_LOCATION, StrVector(name_).Append(alias));
  return found->second;
}

RdmFld* RdmView::FieldByIndex(uint32_t position) {
  CheckOpen(QEL_LOCATION);
  RefreshFieldIndex();
  // Positions count from 0: with 3 fields, 2 is the last valid one and 3 raises. A negative int
  // passed in converts to a huge value and raises too.
  if (position >= fieldList_.size()) {
    Raise(DescErrNoField, QEL_LOCATION, StrVector(name_).Append(std::to_string(position)));
  }
  return fieldList_[position];
}

void RdmView::GetFieldList(std::vector<std::string>& out) {
  RdmStoreTab* root = SearchRoot();
  walking_ = 0;
  std::vector<std::vector<std::string>> lists;
  root->CollectFieldLists(lists);
  // Appends table by table and keeps what out already held; a caller wanting only this view's
  // fields passes an empty vector.
  for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
}

void RdmView::GetFieldNames(std::vector<DbFieldEntry>& out) {
  RdmStoreTab* root = SearchRoot();
  walking_ = 0;
  root->CollectFieldNames(out);
}

int32_t RdmView::GetFieldCount() const {
  int32_t count = 0;
  // CountFields adds to the count it is given, hence the start at 0. Unlike the two list methods
  // above, this leaves a walk open.
  SearchRoot()->CountFields(count);
  return count;
}

// --- Bookmarks, cursors, emptying ---------------------------------------------------------------

void RdmView::CreateBookmark(const std::string& name) { CheckOpen(QEL_LOCATION)->CreateBookmark(name); }

RdmBookmark* RdmView::FindBookmark(const std::string& name) {
  return CheckOpen(QEL_LOCATION)->FindBookmark(name);
}

// Bookmark and cursor moves go straight to the root and do not touch walking_.
bool RdmView::GoToBookmark(const std::string& name, int32_t detailMove) {
  return CheckOpen(QEL_LOCATION)->GoToBookmark(name, detailMove);
}

bool RdmView::JumpToBookmark(const std::string& name, int32_t detailMove) {
  return CheckOpen(QEL_LOCATION)->JumpToBookmark(name, detailMove);
}

bool RdmView::CreateCursor(const std::string& name, const std::string& key) {
  return CheckOpen(QEL_LOCATION)->CreateCursor(name, key);
}

RdmCursor* RdmView::FindCursor(const std::string& name) { return CheckOpen(QEL_LOCATION)->FindCursor(name); }

bool RdmView::CursorOperation(const std::string& name, int32_t step, int32_t detailMove) {
  return CheckOpen(QEL_LOCATION)->CursorOperation(name, step, detailMove);
}

void RdmView::ClearData() {
  // A view without tables is simply left alone here, where the searches would raise. The root
  // itself stays in place.
  if (root_) root_->FreeListTree();
}
