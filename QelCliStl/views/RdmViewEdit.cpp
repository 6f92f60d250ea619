// RdmView: the edit cycle (lock, write cache, post or cancel) and the
// settings that the view passes on to its tables.
#include <vector>

#include "QelCliStl/views/RdmView.h"
#include "dictionary/DbDescError.h"

namespace {

// CollectTables fills a vector passed by reference; returning it by value lets callers loop over
// the result directly, as EndEdit does.
std::vector<RdmStoreTab*> TablesOf(RdmStoreTab& root) {
  std::vector<RdmStoreTab*> tables;
  root.CollectTables(tables);
  return tables;
}

}  // namespace

// --- Edit cycle ---------------------------------------------------------------------------------

bool RdmView::BeginEdit(int32_t recordId, int32_t, const TableOptions& editOptions) {
  if (!root_) return false;
  bool lockedNow = false;
  // -1 means that there is no record to lock. A record that this view already holds is not locked
  // again: with 7 held, BeginEdit(7) takes no lock, while BeginEdit(9) locks 9.
  if (recordId != -1 && recordId != lockedRecordId_) {
    std::string holder;
    // Nothing has been changed yet at this point, so a refused lock can simply return false and an
    // edit already under way goes on.
    if (!root_->LockRecord(static_cast<uint32_t>(recordId), holder)) return false;
    lockedNow = true;
  }
  std::vector<RdmStoreTab*> tables = TablesOf(*root_);
  std::map<const RdmStoreTab*, TableOptions> before;
  // The snapshot has to be taken before SetOptionsTree overwrites the options; both the catch
  // block and EndEdit restore from it.
  for (RdmStoreTab* table : tables) before[table] = table->GetOptions();
  bool result = false;
  try {
    root_->SetOptionsTree(editOptions);
    result = root_->ReadCurrentRec(false);
  } catch (...) {
    // Nothing of this call stays: its lock and the options it replaced.
    for (RdmStoreTab* table : tables) table->SetOptions(before[table]);
    // Only a lock taken by this very call is given back; one held from an earlier call stays with
    // lockedRecordId_.
    if (lockedNow) root_->UnlockRecord(static_cast<uint32_t>(recordId));
    throw;
  }
  // A second call keeps the options saved by the first.
  if (editing_ == 0) savedEditOptions_ = before;
  // The earlier lock is given up only after the read has gone through, so an exception above
  // leaves the earlier edit still holding its record.
  if (lockedNow) {
    if (lockedRecordId_ != -1) root_->UnlockRecord(static_cast<uint32_t>(lockedRecordId_));
    lockedRecordId_ = recordId;
  }
  root_->SetWriteCacheMode(true);
  editing_ = 1;
  return result;
}

// Closes the edit for both outcomes, with keep telling a post from a cancel. It uses root_
// unchecked, so a caller must test it first, as PostEdit and CancelEdit do. The lock is released
// only after EndChanges, so that the record stays locked while its changes are being settled.
void RdmView::EndEdit(bool keep) {
  root_->EndChanges(keep);
  root_->SetWriteCacheMode(false);
  ReleaseLock();
  for (RdmStoreTab* table : TablesOf(*root_)) {
    // A table that has no entry in the snapshot, such as one added during the edit, keeps the
    // options it has.
    auto saved = savedEditOptions_.find(table);
    if (saved != savedEditOptions_.end()) table->SetOptions(saved->second);
  }
  savedEditOptions_.clear();
  editing_ = 0;
}

// When the post returns false the edit stays open, with its lock, write cache and edit options, so
// the caller can post again or call CancelEdit.
bool RdmView::PostEdit() {
  if (!root_) return false;
  if (editing_ == 0) Raise(DescErrNotAllowed, QEL_LOCATION, StrVector(name_));
  bool byUniqueKey = root_->GetOptions().count(RdmStoreTab::kOptionPostByUniqueKey) != 0;
  // Read before DefineUniqueKey, so that DefineKey can set the former key again after the post,
  // whether that returned true or false.
  std::string savedKey = root_->GetKeyName();
  if (byUniqueKey && !root_->DefineUniqueKey()) {
    Raise(SrvErrNoUniqueKey, QEL_LOCATION, StrVector(name_).Append(root_->GetAlias()));
  }
  bool result = root_->PostChangesOrRestore(RdmStoreTab::kNoMaster);
  if (byUniqueKey) root_->DefineKey(savedKey);
  if (result) EndEdit(true);
  return result;
}

// True means that there was no edit to end; false is returned after an edit has been discarded.
bool RdmView::CancelEdit() {
  if (editing_ == 0 || !root_) return true;
  EndEdit(false);
  return false;
}

// --- Options --------------------------------------------------------------------------------------

void RdmView::SetOption(const int32_t& code) { CheckOpen(QEL_LOCATION)->SetOptionTree(code); }

void RdmView::ClearOption(const int32_t& code) { CheckOpen(QEL_LOCATION)->ClearOptionTree(code); }

// Does nothing without a root, whereas ClearOption raises through CheckOpen. Options set here
// during an edit last only until EndEdit sets the saved ones again.
void RdmView::SetTableOptions(const TableOptions& options) {
  if (root_) root_->SetOptionsTree(options);
}

// Without a root, out is left as the caller passed it.
void RdmView::SaveTableOptions(TableOptionsMap& out) const {
  if (root_) root_->SaveOptionsTree(out);
}

void RdmView::RestoreTableOptions(const TableOptionsMap& saved) {
  if (root_) root_->RestoreOptionsTree(saved);
}

// --- Per-table settings -----------------------------------------------------------------------------

void RdmView::AddField(const std::string& alias, const std::string& field, char type, int16_t length,
                       bool isUnsigned) {
  // Tested here although OwnTable tests it too, because OwnTable would raise DescErrNotInitialised
  // instead of this code.
  if (!root_) Raise(DescErrMissingElement, QEL_LOCATION, StrVector(name_));
  OwnTable(alias, QEL_LOCATION)->AddDetachedField(field, type, length, isUnsigned);
}

void RdmView::SetIndexedName(const std::string& alias, const std::string& field, const std::string& value) {
  // With mustExist true a missing table raises, so the result is used without a null test here and
  // in the similar calls below.
  FindTableEntry(alias, true, QEL_LOCATION)->SetIndexedName(field, value);
}

void RdmView::RemoveIndexedName(const std::string& alias, const std::string& field) {
  FindTableEntry(alias, true, QEL_LOCATION)->RemoveIndexedName(field);
}

void RdmView::ClearIndexedNames(const std::string& alias) {
  FindTableEntry(alias, true, QEL_LOCATION)->ClearIndexedNames();
}

void RdmView::ClearIndexedNamesTree() { CheckOpen(QEL_LOCATION)->ClearIndexedNamesTree(); }

void RdmView::SetNamePairs(const std::string& alias, const NamePairList& pairs) {
  FindTableEntry(alias, true, QEL_LOCATION)->SetNamePairs(pairs);
}

const NamePairList& RdmView::GetNamePairs(const std::string& alias) {
  return FindTableEntry(alias, true, QEL_LOCATION)->GetNamePairs();
}

void RdmView::SetNamePairValue(const std::string& alias, const std::string& field, const std::string& value) {
  FindTableEntry(alias, true, QEL_LOCATION)->SetNamePairValue(field, value);
}

std::string RdmView::GetNamePairValue(const std::string& alias, const std::string& field) {
  return FindTableEntry(alias, true, QEL_LOCATION)->GetNamePairValue(field);
}

void RdmView::RemoveNamePair(const std::string& alias, const std::string& field) {
  FindTableEntry(alias, true, QEL_LOCATION)->RemoveNamePair(field);
}

void RdmView::ClearNamePairs(const std::string& alias) {
  FindTableEntry(alias, true, QEL_LOCATION)->ClearNamePairs();
}

bool RdmView::IsLinkField(const std::string& alias, const std::string& field, bool own) {
  return FindTableEntry(alias, true, QEL_LOCATION)->IsLinkField(field, own);
}
