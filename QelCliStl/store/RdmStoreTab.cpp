// RdmStoreTab: construction, copying, the master-detail registry, link
// pairs, indexed names, the record filter and the tree-wide services.
#include "QelCliStl/store/RdmStoreTab.h"

#include <algorithm>

#include "QelUtils/QeMap.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

// Maintains a tree of tables through raw pointers: a master lists its details by alias in
// details_, and a detail points back through master_. Both sides have to change together, so a
// detail is registered first and master_ is set once that has succeeded. Assignment carries
// records, positions and links but leaves the tree pointers alone; CopyDetailTree builds matching
// details anew. Tree walks handle the table itself, then recurse through details_. Walks that
// gather field lists, field names, field counts, table names or aliases skip flagged details,
// while the option, mode and position walks reach them too.
RdmStoreTab::RdmStoreTab() = default;

// Needs a non-null desc, which is used at once to look up the record length. Registration comes
// last because it can throw: a constructor that throws runs no destructor, so nothing after it
// could take the entry out of the master's map again.
RdmStoreTab::RdmStoreTab(RdmStoreTab* master, DbDesc* desc, const std::string& table,
                         const std::string& alias, uint8_t createFlag)
    : RdmTable(desc, table), alias_(ToUpperCopy(alias)), createFlag_(createFlag) {
  DbRecordEntry entry = desc->RecordEntryByName(table);
  recordSize_ = static_cast<uint32_t>(entry.DataLength());
  store_.SetRecordLength(recordSize_);
  writeCache_.SetRecordLength(recordSize_);
  if (master != nullptr) {
    master->RegisterDetail(this, "");
    master_ = master;
  }
}

// Assigns onto freshly initialised members, so the new table has no master and no details, and its
// name pairs start empty because the assignment does not carry them.
RdmStoreTab::RdmStoreTab(const RdmStoreTab& other) : RdmTable(other) { *this = other; }

RdmStoreTab& RdmStoreTab::operator=(const RdmStoreTab& other) {
  // Without this check, ClearStore would empty the source before CopyState reads it.
  if (this == &other) return *this;
  RdmTable::operator=(other);
  alias_ = other.alias_;
  ClearStore();
  // CopyState does not carry the record size. Here it comes from the source; in CopyDetailTree the
  // constructor has already taken it from the description.
  recordSize_ = other.recordSize_;
  CopyState(other);
  return *this;
}

RdmStoreTab::~RdmStoreTab() {
  ClearStore();
  DeleteOwnedDetails();
  // A master never keeps an entry for a destroyed detail.
  if (master_ != nullptr) {
    DetailMap& siblings = master_->details_;
    // Searches by pointer rather than by alias_, so the entry is found whatever key it is stored
    // under.
    for (auto entry = siblings.begin(); entry != siblings.end(); ++entry) {
      if (entry->second == this) {
        siblings.erase(entry);
        break;
      }
    }
  }
}

void RdmStoreTab::DeleteOwnedDetails() {
  DetailMap details;
  // Emptying details_ before the loop keeps the map being walked out of reach of the destructors
  // that run inside it.
  details.swap(details_);
  for (auto& [alias, detail] : details) {
    // Each detail's destructor would erase itself from our (now empty) map.
    detail->master_ = nullptr;
    // A detail with flag 0 that is still registered here must have been created with new. A
    // flagged one lives on without a master, and its owner has to delete it.
    if (detail->createFlag_ == 0) delete detail;
  }
}

void RdmStoreTab::Raise(int32_t code) const { throw DbDescError(code, QEL_LOCATION, StrVector(alias_)); }

// --- Copying ------------------------------------------------------------------------------

void RdmStoreTab::CopyState(const RdmStoreTab& other) {
  store_ = other.store_;
  snapshot_ = other.snapshot_;
  writeCache_ = other.writeCache_;
  // Positions are indexes into the store, so they are copied together with it and keep naming the
  // same records.
  wholePos_ = other.wholePos_;
  detailPos_ = other.detailPos_;
  sortText_ = other.sortText_;
  masterKey_ = other.masterKey_;
  linkPairs_ = other.linkPairs_;
  linkKey_ = other.linkKey_;
  indexedNames_ = other.indexedNames_;
  writeCacheMode_ = other.writeCacheMode_;
  pending_ = other.pending_;
  detailMode_ = other.detailMode_;
  // This flag decides whether a master deletes the table, so ownership follows the source's
  // setting.
  createFlag_ = other.createFlag_;
  if (GetDescPtr() != nullptr && other.GetDescPtr() != nullptr) {
    SetOptions(other.GetOptions());
    SetCounterName(const_cast<RdmStoreTab&>(other).GetCounterName());
  }
}

void RdmStoreTab::CopyDetailTree(const RdmStoreTab& source, RdmStoreTab* newMaster,
                                 const std::map<std::string, DbDesc*>& descs,
                                 const std::map<const DbDesc*, DbDesc*>& ownDescs) {
  for (const auto& [alias, detail] : source.details_) {
    // A flagged detail is not part of the source's tree, so neither it nor the tables below it are
    // copied.
    if (detail->createFlag_ != 0) continue;
    DbDesc* desc = nullptr;
    auto own = ownDescs.find(detail->GetDescPtr());
    if (own != ownDescs.end()) {
      desc = own->second;
    } else {
      auto named = descs.find(detail->GetDbName());
      // Details copied before this throw stay registered under newMaster, which deletes them in
      // its destructor.
      if (named == descs.end()) throw QeMapExcept();
      desc = named->second;
    }
    // The constructor registers the copy, so newMaster already owns it if one of the following
    // steps throws.
    auto* copy = new RdmStoreTab(newMaster, desc, detail->GetName(), detail->alias_, 0);
    copy->CopyState(*detail);
    copy->CopyFields(*detail);
    // The copy finds the same records again on a new search.
    copy->namePairs_ = detail->namePairs_;
    CopyDetailTree(*detail, copy, descs, ownDescs);
  }
}

// --- Registry ----------------------------------------------------------------------------

void RdmStoreTab::SetMaster(RdmStoreTab* master) {
  // Leaves the old master first and clears master_ before registering again. If the new master
  // refuses the alias, the table ends up without a master instead of pointing to one that does not
  // list it.
  if (master_ != nullptr) master_->UnregisterDetail(alias_);
  master_ = nullptr;
  if (master != nullptr) {
    master->RegisterDetail(this, "");
    master_ = master;
  }
}

void RdmStoreTab::RegisterDetail(RdmStoreTab* detail, const std::string& name) {
  const std::string& key = name.empty() ? detail->alias_ : name;
  // Thrown before the map changes, so a refused detail leaves the master's registry as it was.
  if (details_.count(key) != 0) throw DbDescError(DescErrDuplicateField, QEL_LOCATION, StrVector(key));
  details_.emplace(detail->alias_, detail);
}

void RdmStoreTab::UnregisterDetail(const std::string& alias) {
  if (details_.erase(alias) == 0) throw DbDescError(DescErrBadAlias, QEL_LOCATION, StrVector(alias));
}

// Changes the map key only; SetAlias stores the new alias on the detail itself. Both checks run
// before the map is touched. Renaming to the current alias also raises the duplicate error,
// because the entry finds itself.
void RdmStoreTab::RenameDetail(const std::string& oldAlias, const std::string& newAlias) {
  auto old = details_.find(oldAlias);
  if (old == details_.end()) throw DbDescError(DescErrBadAlias, QEL_LOCATION, StrVector(oldAlias));
  if (details_.count(newAlias) != 0)
    throw DbDescError(DescErrDuplicateField, QEL_LOCATION, StrVector(newAlias));
  RdmStoreTab* detail = old->second;
  details_.erase(old);
  details_.emplace(newAlias, detail);
}

void RdmStoreTab::SetAlias(const std::string& alias) {
  // The master goes first because it can throw; alias_ then still matches the registered key.
  if (master_ != nullptr) master_->RenameDetail(alias_, alias);
  alias_ = alias;
}

// Works on this table alone; FreeListTree is the call that goes down to the details. Link pairs,
// indexed names, name pairs and the snapshot are kept.
void RdmStoreTab::ClearStore() {
  store_.Clear();
  writeCache_.Clear();
  pending_ = 0;
  wholePos_ = -1;
  detailPos_ = -1;
  masterKey_ = kNoMaster;
  sortText_.clear();
}

// --- Links, indexed names and the record filter ---------------------------------------------

void RdmStoreTab::AddLinkPair(const std::string& masterField, const std::string& detailField,
                              const std::string& linkKey) {
  linkPairs_.emplace_back(masterField, detailField);
  // Each call replaces the link key, so after two calls with K1 and then K2 the table has two
  // pairs and the key K2.
  linkKey_ = linkKey;
}

void RdmStoreTab::SetLinkPairs(const NamePairList& pairs, const std::string& linkKey) {
  linkPairs_ = pairs;
  linkKey_ = linkKey;
}

// Touches the master's side of each pair only, since it is the master's column that got a new
// name.
void RdmStoreTab::RenameLinkField(const std::string& oldName, const std::string& newName) {
  for (auto& pair : linkPairs_) {
    if (pair.first == oldName) pair.first = newName;
  }
}

bool RdmStoreTab::IsLinkField(const std::string& field, bool own) const {
  // Walks up to the root (which has no master), asking each table's own
  // pairs.
  for (const RdmStoreTab* table = this; table != nullptr; table = own ? nullptr : table->master_) {
    for (const auto& [masterField, detailField] : table->linkPairs_) {
      // A match on either side counts, and names are compared exactly, without regard to which
      // table in the chain the field belongs to.
      if (masterField == field || detailField == field) return true;
    }
  }
  return false;
}

void RdmStoreTab::SetIndexedName(const std::string& field, const std::string& value) {
  indexedNames_[field] = value;
}

void RdmStoreTab::RemoveIndexedName(const std::string& field) { indexedNames_.erase(field); }

// Does not recurse: values set two or more levels down stay in place.
void RdmStoreTab::ClearIndexedNamesTree() {
  ClearIndexedNames();
  for (auto& [alias, detail] : details_) detail->ClearIndexedNames();
}

NamePairList::const_iterator RdmStoreTab::FindNamePair(const std::string& field) const {
  return std::find_if(namePairs_.begin(), namePairs_.end(),
                      [&](const auto& pair) { return pair.first == field; });
}

// An empty result means either that the field has no pair or that its stored value is empty.
std::string RdmStoreTab::GetNamePairValue(const std::string& field) const {
  auto pair = FindNamePair(field);
  return pair != namePairs_.end() ? pair->second : std::string();
}

// Updates the first pair for the field and appends one if there is none. Lists given to
// SetNamePairs are not checked for duplicates, so a later pair for the same field would keep its
// value.
void RdmStoreTab::SetNamePairValue(const std::string& field, const std::string& value) {
  for (auto& pair : namePairs_) {
    if (pair.first == field) {
      pair.second = value;
      return;
    }
  }
  namePairs_.emplace_back(field, value);
}

void RdmStoreTab::RemoveNamePair(const std::string& field) {
  auto pair = FindNamePair(field);
  if (pair != namePairs_.end()) namePairs_.erase(pair);
}

// --- Tree-wide services -----------------------------------------------------------------------

RdmStoreTab* RdmStoreTab::FindTableByAlias(const std::string& alias, const std::string& prefix) {
  std::string name = ToUpperCopy(alias);
  std::string upperPrefix = ToUpperCopy(prefix);
  // With alias "ord" and prefix "v_", both V_ORD and ORD match. The arguments are upper-cased, but
  // alias_ is compared as stored.
  if (alias_ == upperPrefix + name || alias_ == name) return this;
  for (auto& [key, detail] : details_) {
    if (detail->createFlag_ != 0) continue;
    // The prefix applies to the starting table only. Aliases are unique among siblings, not across
    // branches, so the first match in depth-first order wins.
    if (RdmStoreTab* found = detail->FindTableByAlias(name, "")) return found;
  }
  return nullptr;
}

// Adds to the caller's value, so count has to start at zero for a plain total. Flagged details are
// counted as well.
void RdmStoreTab::CountTables(int32_t& count) const {
  ++count;
  for (const auto& [alias, detail] : details_) detail->CountTables(count);
}

void RdmStoreTab::CollectTables(std::vector<RdmStoreTab*>& out) {
  out.push_back(this);
  for (auto& [alias, detail] : details_) detail->CollectTables(out);
}

void RdmStoreTab::SetOptionTree(int32_t code) {
  SetOption(code);
  for (auto& [alias, detail] : details_) detail->SetOptionTree(code);
}

void RdmStoreTab::ClearOptionTree(int32_t code) {
  ClearOption(code);
  for (auto& [alias, detail] : details_) detail->ClearOptionTree(code);
}

void RdmStoreTab::SetOptionsTree(const TableOptions& options) {
  SetOptions(options);
  for (auto& [alias, detail] : details_) detail->SetOptionsTree(options);
}

void RdmStoreTab::SaveOptionsTree(OptionsMap& out) const {
  // The map is keyed by alias alone, so saving and restoring relies on aliases that are unique in
  // the whole tree.
  out[alias_] = GetOptions();
  for (const auto& [alias, detail] : details_) detail->SaveOptionsTree(out);
}

void RdmStoreTab::RestoreOptionsTree(const OptionsMap& saved) {
  auto options = saved.find(alias_);
  // A table without a saved entry, such as one attached after the save, keeps its present options.
  if (options != saved.end()) SetOptions(options->second);
  for (auto& [alias, detail] : details_) detail->RestoreOptionsTree(saved);
}

void RdmStoreTab::SetDetailModeTree(uint8_t mode) {
  SetDetailMode(mode);
  for (auto& [alias, detail] : details_) detail->SetDetailModeTree(mode);
}

void RdmStoreTab::SavePositionsTree(PositionsMap& out) const {
  out[alias_] = SavePositions();
  for (const auto& [alias, detail] : details_) detail->SavePositionsTree(out);
}

void RdmStoreTab::RestorePositionsTree(const PositionsMap& saved) {
  auto positions = saved.find(alias_);
  if (positions != saved.end()) RestorePositions(positions->second);
  for (auto& [alias, detail] : details_) detail->RestorePositionsTree(saved);
}

void RdmStoreTab::SetFieldsChangedTree(bool changed) {
  SetFieldsChanged(changed);
  for (auto& [alias, detail] : details_) detail->SetFieldsChangedTree(changed);
}

bool RdmStoreTab::AnyFieldsChanged() const {
  if (IsFieldsChanged()) return true;
  for (const auto& [alias, detail] : details_) {
    if (detail->AnyFieldsChanged()) return true;
  }
  return false;
}

void RdmStoreTab::CollectColumns(std::map<std::string, RdmFld*>& out) {
  for (const auto& [alias, field] : Aliases()) {
    auto taken = out.find(alias);
    // The map is shared by the whole walk, so a column name may occur once in the entire tree. If
    // ORD and its detail POS both have ID, the error names ORD's table, then POS, then ID.
    if (taken != out.end()) {
      throw DbDescError(DescErrDuplicateField, QEL_LOCATION,
                        StrVector(taken->second->GetTableName()).Append(alias_).Append(alias));
    }
    // The pointer refers to a field that still belongs to its table, so the map must not outlive
    // it.
    out.emplace(alias, &FieldByName(alias));
  }
  for (auto& [alias, detail] : details_) detail->CollectColumns(out);
}

// Unlike CollectColumns, accepts the same column name from several tables.
void RdmStoreTab::CollectFieldObjects(std::vector<RdmFld*>& out) {
  for (const auto& [alias, field] : Aliases()) out.push_back(&FieldByName(alias));
  for (auto& [alias, detail] : details_) detail->CollectFieldObjects(out);
}

void RdmStoreTab::CollectFieldLists(std::vector<std::vector<std::string>>& out) const {
  out.push_back(GetFieldList());
  for (const auto& [alias, detail] : details_) {
    if (detail->createFlag_ == 0) detail->CollectFieldLists(out);
  }
}

void RdmStoreTab::CollectFieldNames(std::vector<DbFieldEntry>& out) const {
  // Collecting into a separate vector protects the entries already in out, whatever
  // GetFieldEntries does with its argument.
  std::vector<DbFieldEntry> own;
  GetFieldEntries(own);
  out.insert(out.end(), own.begin(), own.end());
  for (const auto& [alias, detail] : details_) {
    if (detail->createFlag_ == 0) detail->CollectFieldNames(out);
  }
}

void RdmStoreTab::CountFields(int32_t& count) const {
  count += FieldCount();
  for (const auto& [alias, detail] : details_) {
    if (detail->createFlag_ == 0) detail->CountFields(count);
  }
}

void RdmStoreTab::CollectTableNames(std::map<std::string, std::string>& out) const {
  // emplace keeps an existing entry, so when a table occurs twice in the tree, the alias visited
  // first stays.
  out.emplace(GetName(), alias_);
  for (const auto& [alias, detail] : details_) {
    if (detail->createFlag_ == 0) detail->CollectTableNames(out);
  }
}

void RdmStoreTab::CollectAliases(std::map<std::string, std::string>& out) {
  GetAliases(out);
  for (auto& [alias, detail] : details_) {
    if (detail->createFlag_ == 0) detail->CollectAliases(out);
  }
}

void RdmStoreTab::FreeListTree() {
  ClearStore();
  // The qualified call runs the base class's step and bypasses this class's own FreeList override.
  RdmTable::FreeList();
  for (auto& [alias, detail] : details_) detail->FreeListTree();
}

void RdmStoreTab::SetWriteCacheMode(bool on) {
  writeCacheMode_ = on ? 1 : 0;
  for (auto& [alias, detail] : details_) detail->SetWriteCacheMode(on);
}

bool RdmStoreTab::AddAlias(const std::string& alias, const std::string& field) {
  if (!RdmTable::AddAlias(alias, field)) return false;
  // Direct details are enough, as their pairs name this table's columns. With the pair (CUSTNO,
  // ORDCUST), adding alias KDNR for CUSTNO gives (KDNR, ORDCUST). When the base class refuses the
  // alias, no pair changes.
  for (auto& [key, detail] : details_) detail->RenameLinkField(field, alias);
  return true;
}

void RdmStoreTab::AddDetachedField(const std::string& name, char type, int16_t length, bool isUnsigned) {
  // There is no check here for a taken name; that error comes out of AddField.
  AddField(RdmFld(GetName(), name, type, length, isUnsigned));
}
