// RdmView: defining the table tree, joining sub-views, and the lookups by
// alias, position and sub-view name.
#include "QelCliStl/views/RdmView.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

// --- Definition -------------------------------------------------------------------------------

RdmView& RdmView::AddTable(std::string alias, const std::string& dbName, const std::string& table,
                           const std::string& detailField, const std::string& masterAlias,
                           const std::string& masterField, std::string linkKey) {
  std::string db = dbName;
  // Only the first table may come without a master. That first call makes the root and does not
  // use masterAlias, masterField or the link fields.
  if (root_ && masterAlias.empty()) Raise(DescErrNoTable, QEL_LOCATION, StrVector(name_));
  // The defaults build on the other arguments: with an empty alias and linkKey, table "ORDERS" and
  // detailField "ID" give the alias "ORDERS" and the link key "ID".
  if (alias.empty()) alias = table;
  if (linkKey.empty()) linkKey = detailField;
  if (!db.empty()) db = ToUpperCopy(db);
  if (!root_) {
    root_ = std::make_unique<RdmStoreTab>(nullptr, GetDesc(db, QEL_LOCATION), table, alias, 1);
  } else {
    RdmStoreTab* master = root_->FindTableByAlias(masterAlias, "");
    if (master == nullptr) Raise(DescErrNoTable, QEL_LOCATION, StrVector(name_).Append(masterAlias));
    // Aliases must be unique within the tree, since the lookups find a table by alias alone. A
    // clash raises the same code as a missing master; the alias appended to the error tells which
    // one it was.
    if (root_->FindTableByAlias(alias, "") != nullptr) {
      Raise(DescErrNoTable, QEL_LOCATION, StrVector(name_).Append(alias));
    }
    // Owned by its master from here on.
    DbDesc* desc = DescForTable(db, table, GetDesc(db, QEL_LOCATION));
    // Created only after the checks and the descriptor lookup, so a failure in those leaves no
    // table behind.
    auto* detail = new RdmStoreTab(master, desc, table, alias, 0);
    detail->AddLinkPair(masterField, detailField, linkKey);
  }
  // Makes RefreshTableCaches drop its lists at the next lookup; without it GetTableByIndex and
  // AliasOfTable would go on answering from the tree as it was before.
  tableSetChanged_ = 1;
  return *this;
}

RdmView& RdmView::AddLinkedTable(std::string alias, const std::string& dbName, const std::string& table,
                                 const std::string& masterAlias, NamePairList linkPairs,
                                 const std::string& linkKey) {
  // Unlike AddTable, this cannot create the root: a view has to have its first table before a
  // linked one is added.
  if (!root_) Raise(DescErrNotInitialised, QEL_LOCATION, StrVector(name_));
  if (masterAlias.empty()) Raise(DescErrNoTable, QEL_LOCATION, StrVector(name_).Append(alias));
  if (linkPairs.empty()) Raise(DescErrNoField, QEL_LOCATION, StrVector(name_).Append(alias));
  if (linkKey.empty()) Raise(SrvErrNoKey, QEL_LOCATION, StrVector(name_).Append(alias));
  // Filled in after the argument checks, so their errors carry the alias as the caller gave it,
  // even when that is empty.
  if (alias.empty()) alias = table;
  std::string db = dbName.empty() ? dbName : ToUpperCopy(dbName);
  RdmStoreTab* master = root_->FindTableByAlias(masterAlias, "");
  if (master == nullptr) Raise(DescErrNoTable, QEL_LOCATION, StrVector(name_).Append(masterAlias));
  if (root_->FindTableByAlias(alias, "") != nullptr) {
    Raise(DescErrNoTable, QEL_LOCATION, StrVector(name_).Append(alias));
  }
  DbDesc* desc = DescForTable(db, table, &descs_.Get(db)->desc);
  auto* detail = new RdmStoreTab(master, desc, table, alias, 0);
  detail->SetLinkPairs(linkPairs, linkKey);
  tableSetChanged_ = 1;
  return *this;
}

// Puts a copy of other under master and keeps it in subViews_, which owns it; the returned pointer
// is valid as long as that entry stays. The callers must have checked that other has a root and
// that master is not null.
RdmView* RdmView::JoinCopy(const RdmView& other, const std::string& name, RdmStoreTab* master) {
  auto copy = std::make_unique<RdmView>(other);
  RdmView* joined = copy.get();
  // emplace inserts nothing when the name is already present, and joined would then not point to a
  // stored view. Both callers therefore test subViews_ for the name first.
  subViews_.emplace(name, std::move(copy));
  // A clash of aliases at the master (2017) leaves the copy unlinked.
  joined->root_->SetMaster(master);
  return joined;
}

bool RdmView::AddView(const RdmView& other, const std::string& detailField, const std::string& masterAlias,
                      const std::string& masterField, std::string linkKey, std::string name,
                      bool failWhenPresent) {
  // A name given by the caller is put in upper case because FindSubView converts what it looks for
  // in the same way.
  name = name.empty() ? other.name_ : ToUpperCopy(name);
  if (!root_) Raise(DescErrNotInitialised, QEL_LOCATION, StrVector(name_));
  if (!other.root_) Raise(DescErrBadView, QEL_LOCATION);
  if (!other.root_->HasField(detailField, false)) {
    Raise(DescErrNoField, QEL_LOCATION, StrVector(name_).Append(other.root_->GetAlias()).Append(detailField));
  }
  // A name already in use is tested before the master is looked up. Joining the same view a second
  // time therefore returns false and changes nothing, even when masterAlias is wrong.
  if (subViews_.count(name) != 0) {
    if (failWhenPresent) Raise(SrvErrDuplicate, QEL_LOCATION, StrVector(name_).Append(name));
    return false;
  }
  // An empty masterAlias is turned into a null master without a lookup, so that the test below
  // reports both cases.
  RdmStoreTab* master = masterAlias.empty() ? nullptr : root_->FindTableByAlias(masterAlias, "");
  if (master == nullptr) Raise(DescErrNoTable, QEL_LOCATION, StrVector(name_).Append(masterAlias));
  if (!master->HasField(masterField, false)) {
    Raise(DescErrNoField, QEL_LOCATION, StrVector(name_).Append(masterAlias).Append(masterField));
  }
  if (linkKey.empty()) linkKey = detailField;
  RdmView* joined = JoinCopy(other, name, master);
  // The link can be set only on the copy's own root, after JoinCopy has put it under the master;
  // other itself is const and is not touched.
  joined->root_->AddLinkPair(masterField, detailField, linkKey);
  if (!name.empty()) joined->SetAliasPrefix(name);
  tableSetChanged_ = 1;
  return true;
}

bool RdmView::AddLinkedView(const RdmView& other, const std::string& masterAlias, NamePairList linkPairs,
                            const std::string& linkKey, std::string name, bool failWhenPresent) {
  if (!root_ || masterAlias.empty())
    Raise(DescErrNoTable, QEL_LOCATION, StrVector(name_).Append(masterAlias));
  // Exactly one link pair is accepted here: none raises DescErrNoField and two or more raise
  // SrvErrNoKey, while AddLinkedTable also takes several.
  if (linkPairs.empty()) Raise(DescErrNoField, QEL_LOCATION, StrVector(name_));
  if (linkKey.empty()) Raise(SrvErrNoKey, QEL_LOCATION, StrVector(name_));
  if (!other.root_) Raise(DescErrBadView, QEL_LOCATION);
  if (linkPairs.size() > 1) Raise(SrvErrNoKey, QEL_LOCATION, StrVector(name_));
  // The first field of the pair is the master's, whichever table that is;
  // before the master is known to exist it is looked for in the root, so
  // that a missing field is reported (2003) before a missing master (2002).
  RdmStoreTab* master = root_->FindTableByAlias(masterAlias, "");
  // These names refer into linkPairs, which is this function's own copy, so they stay valid to the
  // end of the call.
  const auto& [masterField, detailField] = linkPairs.front();
  if (!(master != nullptr ? master : root_.get())->HasField(masterField, false)) {
    Raise(DescErrNoField, QEL_LOCATION, StrVector(name_).Append(masterField));
  }
  if (!other.root_->HasField(detailField, false)) {
    Raise(DescErrNoField, QEL_LOCATION, StrVector(name_).Append(detailField));
  }
  name = ToUpperCopy(name.empty() ? other.name_ : name);
  // As in AddView, a name in use is settled before the missing master is reported: a repeated join
  // with an unknown masterAlias returns false, provided that both link fields were found.
  if (subViews_.count(name) != 0) {
    if (failWhenPresent) Raise(SrvErrDuplicate, QEL_LOCATION, StrVector(name));
    return false;
  }
  // From here on master is not null, as JoinCopy needs.
  if (master == nullptr) Raise(DescErrNoTable, QEL_LOCATION, StrVector(masterAlias));
  RdmView* joined = JoinCopy(other, name, master);
  joined->root_->SetLinkPairs(linkPairs, linkKey);
  if (!name.empty()) joined->SetAliasPrefix(name);
  tableSetChanged_ = 1;
  return true;
}

// --- Lookups ----------------------------------------------------------------------------------

RdmStoreTab* RdmView::FindTableEntry(const std::string& alias, bool mustExist, SourceLocation where) {
  // A missing root raises even when mustExist is false; the flag covers only an unknown alias. The
  // location comes from the caller, so that the error names the method that was asked and not this
  // helper.
  if (!root_) Raise(DescErrNotInitialised, where, StrVector(name_));
  RdmStoreTab* table = root_->FindTableByAlias(alias, aliasPrefix_);
  if (table == nullptr && mustExist) Raise(DescErrNoTable, where, StrVector(name_).Append(alias));
  return table;
}

// Returns null for an unknown alias but still raises without a root; HasTable answers false in
// both cases.
RdmStoreTab* RdmView::FindTable(const std::string& alias) {
  return FindTableEntry(alias, false, QEL_LOCATION);
}

RdmStoreTab* RdmView::GetTable(const std::string& alias) { return FindTableEntry(alias, true, QEL_LOCATION); }

bool RdmView::HasTable(const std::string& alias) {
  return root_ && root_->FindTableByAlias(alias, aliasPrefix_) != nullptr;
}

// False covers three cases alike: no root, no such table and no such field.
bool RdmView::HasField(const std::string& alias, const std::string& field) {
  RdmStoreTab* table = root_ ? root_->FindTableByAlias(alias, aliasPrefix_) : nullptr;
  return table != nullptr && table->HasField(field, false);
}

// Hands out the root for use only, as root_ keeps the ownership. Callers may use the result
// without a null test.
RdmStoreTab* RdmView::CheckOpen(const SourceLocation& where) const {
  if (!root_) Raise(DescErrNotInitialised, where, StrVector(name_));
  return root_.get();
}

RdmStoreTab* RdmView::GetRootTable() const { return CheckOpen(QEL_LOCATION); }

// Compares the text as it is, without aliasPrefix_ and without changing case: "orders" does not
// match a root alias of "ORDERS".
bool RdmView::IsRootAlias(const std::string& text) const { return root_ && text == root_->GetAlias(); }

// Answers an empty text without a root, where GetRootTable raises.
std::string RdmView::GetRootAlias() const { return root_ ? root_->GetAlias() : ""; }

// Searches with an empty prefix instead of aliasPrefix_, which is how it differs from
// FindTableEntry.
RdmStoreTab* RdmView::OwnTable(const std::string& alias, const SourceLocation& where) const {
  RdmStoreTab* table = CheckOpen(where)->FindTableByAlias(alias, "");
  if (table == nullptr) Raise(DescErrNoTable, where, StrVector(name_).Append(alias));
  return table;
}

int32_t RdmView::GetTableCount() const {
  int32_t count = 0;
  CheckOpen(QEL_LOCATION)->CountTables(count);
  return count;
}

// Clears both caches together because they share the one flag. Each is filled again only when its
// own lookup next needs it, so a change to the tree costs nothing until then.
void RdmView::RefreshTableCaches() {
  if (tableSetChanged_ == 0) return;
  tablesCache_.clear();
  aliasCache_.clear();
  tableSetChanged_ = 0;
}

RdmStoreTab* RdmView::GetTableByIndex(uint32_t index) {
  RdmStoreTab* root = CheckOpen(QEL_LOCATION);
  RefreshTableCaches();
  // An empty list means that it has not been collected since the last change; a tree with a root
  // is collected once and then served from the cache.
  if (tablesCache_.empty()) root->CollectTables(tablesCache_);
  // Positions count from 0: with three tables 0 to 2 are valid, and 3 raises with "3" as the last
  // argument.
  if (index >= tablesCache_.size()) {
    Raise(DescErrNoTable, QEL_LOCATION, StrVector(name_).Append(std::to_string(index)));
  }
  return tablesCache_[index];
}

// Without a root the cache stays empty, so any name counts as not found: an empty text is
// returned, or DescErrBadAlias is raised when mustExist is set.
std::string RdmView::AliasOfTable(const std::string& table, bool mustExist) {
  RefreshTableCaches();
  if (root_ && aliasCache_.empty()) root_->CollectTableNames(aliasCache_);
  auto found = aliasCache_.find(table);
  if (found != aliasCache_.end()) return found->second;
  if (mustExist) Raise(DescErrBadAlias, QEL_LOCATION, StrVector(name_).Append(table));
  return "";
}

// The search ignores the case of the name given, since it is put in upper case first: "items"
// finds the entry "ITEMS".
RdmView* RdmView::FindSubView(const std::string& name) {
  auto found = subViews_.find(ToUpperCopy(name));
  return found != subViews_.end() ? found->second.get() : nullptr;
}

RdmView* RdmView::GetSubView(const std::string& name) {
  RdmView* view = FindSubView(name);
  if (view == nullptr) Raise(DescErrBadView, QEL_LOCATION, StrVector(name));
  return view;
}
