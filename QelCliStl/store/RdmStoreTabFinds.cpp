// RdmStoreTab: server finds, list searches, moves, bookmark and cursor
// steps, and the loading of the store and of the details' stores.
#include "QelCliStl/store/RdmStoreTab.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

// --- Guard ---------------------------------------------------------------------------------

bool RdmStoreTab::HasPendingTree() const {
  // A table counts as pending from BeginPendingPeriod until EndChanges, or while its queue holds
  // entries. The recursion makes one changed detail at any depth count for every table above it.
  if (pending_ != 0 || !writeCache_.IsEmpty()) return true;
  for (const auto& [alias, detail] : details_) {
    if (detail->HasPendingTree()) return true;
  }
  return false;
}

// Decides who answers a find or move. A created detail returns true and its caller stays inside
// the loaded store; a root table without pending changes returns false and its caller goes to the
// server; anything else raises.
bool RdmStoreTab::AnswersFromStore() {
  if (master_ != nullptr && createFlag_ != 0) return true;
  // A reload would drop changes recorded anywhere in the tree.
  if (master_ != nullptr || HasPendingTree()) Raise(DescErrNotAllowed);
  return false;
}

// --- Record finds ---------------------------------------------------------------------------

bool RdmStoreTab::FindRecord(ServerFind step, int32_t detailMove, bool cascade) {
  // For a detail this only reports whether the current list has records; neither the position nor
  // the details below it move.
  if (AnswersFromStore()) return GetListCount() > 0;
  ApplyIndexedNames();
  if (!step(*this)) return false;
  if (cascade) ClearDetailStores(true);
  // ReloadCurrent has to run while the buffer still holds the record the step read, because
  // LoadDetails walks the store through that same buffer. SetListPos then brings the record back,
  // and MoveInList places the details.
  ReloadCurrent();
  LoadDetails();
  SetListPos(0);
  return MoveInList(DbDesc::kFirst, detailMove);
}

bool RdmStoreTab::FindRecEx(int32_t detailMove, bool cascade) {
  // The call must name RdmTable: the class's own FindRec leads back here through FindRecEx and
  // would recurse without end. The next and previous variants depend on the same qualification.
  return FindRecord([](RdmStoreTab& t) { return t.RdmTable::FindRec(0); }, detailMove, cascade);
}

bool RdmStoreTab::FindRecNextEx(int32_t detailMove, bool cascade) {
  return FindRecord([](RdmStoreTab& t) { return t.RdmTable::FindRecNext(0); }, detailMove, cascade);
}

bool RdmStoreTab::FindRecPrevEx(int32_t detailMove, bool cascade) {
  return FindRecord([](RdmStoreTab& t) { return t.RdmTable::FindRecPrev(0); }, detailMove, cascade);
}

bool RdmStoreTab::FindRec(int32_t detailMove) { return FindRecEx(detailMove, true); }

bool RdmStoreTab::FindRecByKey(const std::string& key, int32_t detailMove) {
  // The key is selected before the find, and nothing here puts the earlier one back, so later
  // finds on this table start from it too.
  DefineKey(key);
  return FindRecEx(detailMove, true);
}

bool RdmStoreTab::FindRecNext(int32_t detailMove) { return FindRecNextEx(detailMove, true); }

bool RdmStoreTab::FindRecNextByKey(const std::string& key, int32_t detailMove) {
  DefineKey(key);
  return FindRecNextEx(detailMove, true);
}

bool RdmStoreTab::FindRecPrev(int32_t detailMove) { return FindRecPrevEx(detailMove, true); }

bool RdmStoreTab::FindRecPrevByKey(const std::string& key, int32_t detailMove) {
  DefineKey(key);
  return FindRecPrevEx(detailMove, true);
}

// Without the cascade only the clearing pass at the start is left out. ReloadCurrent still
// replaces this table's store, and LoadDetails still empties and refills each detail.
bool RdmStoreTab::FindRecNoCascade(int32_t detailMove) { return FindRecEx(detailMove, false); }

bool RdmStoreTab::FindRecByKeyNoCascade(const std::string& key, int32_t detailMove) {
  DefineKey(key);
  return FindRecEx(detailMove, false);
}

bool RdmStoreTab::FindRecNextNoCascade(int32_t detailMove) { return FindRecNextEx(detailMove, false); }

bool RdmStoreTab::FindRecNextByKeyNoCascade(const std::string& key, int32_t detailMove) {
  DefineKey(key);
  return FindRecNextEx(detailMove, false);
}

bool RdmStoreTab::FindRecPrevNoCascade(int32_t detailMove) { return FindRecPrevEx(detailMove, false); }

bool RdmStoreTab::FindRecPrevByKeyNoCascade(const std::string& key, int32_t detailMove) {
  DefineKey(key);
  return FindRecPrevEx(detailMove, false);
}

// --- List searches --------------------------------------------------------------------------

bool RdmStoreTab::SearchList(ServerListSearch step, const std::string& key, int32_t direction, bool replace) {
  if (AnswersFromStore()) return GetListCount() > 0;
  ApplyIndexedNames();
  // The step leaves the server before its first record, so the fetch loop in LoadAll picks that
  // record up as well.
  if (!step(*this, key)) return false;
  // LoadAll only adds, so a replacing search empties the tree first. An appending search keeps the
  // stored records, and LoadDetails then reads the details again for old and new records alike.
  if (replace) ClearDetailStores(true);
  LoadAll();
  LoadDetails();
  // Loading the details walked this table's records through its buffer.
  if (!replace) ReloadBufferAtPosition();
  if (replace) {
    // Position 0 is the base for relative directions: with three records kNext ends at 1, while
    // kPrevious finds nothing before 0 and stays there. The move's result is dropped, so the
    // search still reports success.
    SetListPos(0);
    // The direction places the table; the details follow onto their first
    // record, or stand before it when the table does.
    MoveInList(direction, direction == DbDesc::kBeforeFirst ? kDetailsBefore : kDetailsFirst);
  }
  return true;
}

// One use defines three methods: the Ex form with every choice open, the plain form that replaces
// the store, and the Append form that adds to it and leaves the table before its first record.
#define QEL_STORE_LIST_SEARCH(Name)                                                                          \
  bool RdmStoreTab::Name##Ex(const std::string& key, int32_t direction, bool replace) {                      \
    return SearchList(                                                                                       \
        [](RdmStoreTab& t, const std::string& k) { return t.RdmTable::Name(k, DbDesc::kBeforeFirst); }, key, \
        direction, replace);                                                                                 \
  }                                                                                                          \
  bool RdmStoreTab::Name(const std::string& key, int32_t direction) {                                        \
    return Name##Ex(key, direction, true);                                                                   \
  }                                                                                                          \
  bool RdmStoreTab::Name##Append(const std::string& key) {                                                   \
    return Name##Ex(key, DbDesc::kBeforeFirst, false);                                                       \
  }

QEL_STORE_LIST_SEARCH(FindList)
QEL_STORE_LIST_SEARCH(FindListOr)
QEL_STORE_LIST_SEARCH(FindGreater)
QEL_STORE_LIST_SEARCH(FindLess)
QEL_STORE_LIST_SEARCH(GetAllRec)
QEL_STORE_LIST_SEARCH(FindBetween)

#undef QEL_STORE_LIST_SEARCH

// --- Server moves ---------------------------------------------------------------------------

bool RdmStoreTab::AfterServerStep(int32_t detailMove) {
  // Expects the record just read by the server step in the buffer. It becomes the only record of
  // the store, and the details are loaded for it alone.
  ClearDetailStores(true);
  ReloadCurrent();
  LoadDetails();
  SetListPos(0);
  return MoveInList(DbDesc::kFirst, detailMove);
}

bool RdmStoreTab::Move(int32_t direction, int32_t detailMove) {
  if (AnswersFromStore()) return MoveInList(direction, detailMove);
  // On a root table the server does the stepping, so a list loaded by an earlier search gives way
  // to the single record stepped to.
  if (!RdmTable::Move(direction, DbDesc::kBeforeFirst)) return false;
  return AfterServerStep(detailMove);
}

bool RdmStoreTab::GoToBookmark(const std::string& name, int32_t detailMove) {
  if (!RdmTable::GoToBookmark(name)) return false;
  // The bookmark step moves the server only: the record comes after it.
  if (!RdmTable::ReadCurrentRec(true)) return false;
  return AfterServerStep(detailMove);
}

bool RdmStoreTab::JumpToBookmark(const std::string& name, int32_t detailMove) {
  return GoToBookmark(name, detailMove);
}

bool RdmStoreTab::CursorOperation(const std::string& name, int32_t step, int32_t detailMove) {
  // Stricter than AnswersFromStore: a detail is refused even where Move would answer from its
  // store.
  if (master_ != nullptr || HasPendingTree()) Raise(DescErrNotAllowed);
  if (!RdmTable::CursorOperation(name, step, DbDesc::kBeforeFirst)) return false;
  return AfterServerStep(detailMove);
}

// --- Loading --------------------------------------------------------------------------------

void RdmStoreTab::ApplyIndexedNames() {
  for (const auto& [field, value] : indexedNames_) {
    // A preset gives way when the master has a field of that name; a root table takes all its
    // presets.
    if (master_ != nullptr && (master_->HasField(field, true) || master_->HasField(field, false))) continue;
    FieldByName(field) = value;
  }
}

void RdmStoreTab::LoadAll() {
  while (RdmTable::FetchNext()) store_.Add(kNoMaster, BufferData());
  // These records belong to no master. The position is reset only after the loop, which also
  // clears the last fetched record from the buffer.
  masterKey_ = kNoMaster;
  SetListPos(-1);
}

void RdmStoreTab::ReloadCurrent() {
  // Copied out so that the record outlasts the clearing of the store and of the buffer;
  // SetListPos(-1) below blanks the latter.
  std::vector<uint8_t> record(BufferData(), BufferData() + recordSize_);
  ClearStore();
  store_.Add(kNoMaster, record.data());
  masterKey_ = kNoMaster;
  // SetListPos changes only the position of the view in use, so both are reset by hand.
  wholePos_ = detailPos_ = -1;
  SetListPos(-1);
}

void RdmStoreTab::LoadDetails() {
  // Top-down order is required: a detail is filled from its master's store, which must be complete
  // before the next level reads it.
  if (master_ != nullptr) LoadDetailRecords();
  for (auto& [alias, detail] : details_) detail->LoadDetails();
}

void RdmStoreTab::LoadDetailRecords() {
  ClearStore();
  // Without link pairs nothing links a record to the master's records.
  if (master_ == nullptr || linkPairs_.empty()) {
    RdmTable::ClearRecord();
    return;
  }
  // The link values of each master record, in link-pair order.
  std::vector<uint32_t> masterIds;
  std::vector<std::vector<std::string>> linkTexts;
  for (const CachedRecord* record : master_->store_.Records()) {
    // Field values can only be read through the buffer, so the master's buffer ends on its last
    // record. Callers of LoadDetails put the right one back.
    master_->PutIntoBuffer(record);
    std::vector<std::string> texts;
    texts.reserve(linkPairs_.size());
    for (const auto& [masterField, detailField] : linkPairs_) {
      texts.push_back(master_->FieldByName(masterField).GetString());
    }
    masterIds.push_back(record->id);
    linkTexts.push_back(std::move(texts));
  }
  for (size_t i = 0; i < masterIds.size(); ++i) {
    for (size_t p = 0; p < linkPairs_.size(); ++p) FieldByName(linkPairs_[p].second) = linkTexts[i][p];
    // A field that is a link field takes the master's value, not the preset.
    for (const auto& [field, value] : indexedNames_) {
      if (!IsLinkField(field, true)) FieldByName(field) = value;
    }
    // A master record without matches simply adds nothing to the store.
    if (!RdmTable::FindList(linkKey_, DbDesc::kBeforeFirst)) continue;
    while (RdmTable::FetchNext()) {
      bool keep = true;
      // All pairs must match, ignoring case: a field holding "abc" passes for "ABC". The filter
      // runs on fetched records, and without pairs each one is kept.
      for (const auto& [field, text] : namePairs_) {
        if (ToUpperCopy(FieldByName(field).GetString()) != ToUpperCopy(text)) {
          keep = false;
          break;
        }
      }
      // Records are filed by master, so with masters 1 and 2 sharing a link value the same server
      // record is added once under each.
      if (keep) store_.Add(masterIds[i], BufferData());
    }
  }
  RdmTable::ClearRecord();
}

void RdmStoreTab::ClearDetailStores(bool includeSelf) {
  // The flag spares only this table's own store; everything below it is cleared in either case.
  if (includeSelf) ClearStore();
  for (auto& [alias, detail] : details_) detail->ClearDetailStores(true);
}

void RdmStoreTab::ClearDetailRecords() {
  // Blanks the buffers of this table and of the tree below it; stores and positions stay as they
  // are.
  RdmTable::ClearRecord();
  for (auto& [alias, detail] : details_) detail->ClearDetailRecords();
}
