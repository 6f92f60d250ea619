// RdmView: lifecycle, copying and the description copies.
#include "QelCliStl/views/RdmView.h"

#include <algorithm>

#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

RdmView::RdmView() = default;

RdmView::RdmView(DbDescMap* registry, const std::string& name, const TableOptions& options) {
  Init(registry, name, options);
}

RdmView::RdmView(const RdmView& other) { *this = other; }

RdmView::~RdmView() {
  try {
    Close();
  } catch (...) {
    // A destructor that throws would end the program inside containers and
    // unwinding; the lock is the server's to drop at log-off.
  }
}

void RdmView::Raise(int32_t code, const SourceLocation& where, StrVector args) const {
  throw DbDescError(code, where, args);
}

// --- Lifecycle ------------------------------------------------------------------------------

bool RdmView::Init(DbDescMap* registry, const std::string& name, const TableOptions&) {
  if (initialised_ != 0) return false;
  // Tables that an assignment left here are freed, not leaked.
  ReleaseLock();
  DeleteTables();
  DeleteSubViews();
  DeleteDescs();
  walking_ = 0;
  name_ = ToUpperCopy(name);
  aliasPrefix_.clear();
  tableSetChanged_ = 1;
  registry_ = registry;
  initialised_ = 1;
  return true;
}

bool RdmView::Reinit(DbDescMap* registry, const std::string& name, const TableOptions& options) {
  if (initialised_ != 0) Close();
  return Init(registry, name, options);
}

void RdmView::Close() {
  ReleaseLock();
  DeleteTables();
  DeleteSubViews();
  DeleteDescs();
  savedEditOptions_.clear();
  editing_ = 0;
  initialised_ = 0;
}

void RdmView::ReleaseLock() {
  if (lockedRecordId_ == -1) return;
  int32_t id = lockedRecordId_;
  lockedRecordId_ = -1;
  if (root_) root_->UnlockRecord(static_cast<uint32_t>(id));
}

void RdmView::DeleteTables() {
  fieldIndex_.clear();
  fieldList_.clear();
  tablesCache_.clear();
  aliasCache_.clear();
  tableSetChanged_ = 1;
  root_.reset();
}

void RdmView::DeleteSubViews() {
  // Closed one by one first, so that an error leaves the map intact.
  for (auto& [name, view] : subViews_) view->Close();
  subViews_.clear();
}

void RdmView::DeleteDescs() {
  tableDescs_.clear();
  descs_.clear();
}

namespace {

std::unique_ptr<RdmView::OwnedDesc> CopyOf(const DbDesc& source) {
  auto copy = std::make_unique<RdmView::OwnedDesc>();
  copy->dict = *source.GetDbStruct();
  copy->desc = source;
  copy->desc.SetDbStruct(&copy->dict);
  return copy;
}

}  // namespace

DbDesc* RdmView::DescForTable(const std::string& dbName, const std::string& table, DbDesc* shared) {
  if (!root_) return shared;
  std::vector<RdmStoreTab*> tables;
  root_->CollectTables(tables);
  std::string name = ToUpperCopy(table);
  bool taken = std::any_of(tables.begin(), tables.end(), [&](RdmStoreTab* held) {
    return held->GetDescPtr() == shared && ToUpperCopy(held->GetName()) == name;
  });
  if (!taken) return shared;
  // Made from the registry's description, as the shared copy was, so that
  // the new table starts with the registry's settings, not the other's.
  const DbDesc& source =
      registry_ != nullptr && registry_->Contains(dbName) ? registry_->GetDescRef(dbName) : *shared;
  tableDescs_.push_back(CopyOf(source));
  return &tableDescs_.back()->desc;
}

// --- Copying --------------------------------------------------------------------------------

RdmView& RdmView::operator=(const RdmView& other) {
  if (this == &other) return *this;
  name_ = other.name_;
  registry_ = other.registry_;
  walking_ = other.walking_;
  // The target's own lock goes through its own root before that is freed;
  // a copy holds no lock of its source.
  ReleaseLock();
  DeleteTables();
  DeleteSubViews();
  DeleteDescs();
  savedEditOptions_.clear();
  aliasPrefix_ = other.aliasPrefix_;
  tableSetChanged_ = 1;

  std::map<std::string, DbDesc*> descs;
  for (const auto& [name, source] : other.descs_) {
    auto copy = CopyOf(source->desc);
    descs[name] = &copy->desc;
    descs_.emplace(name, std::move(copy));
  }
  std::map<const DbDesc*, DbDesc*> ownDescs;
  for (const auto& source : other.tableDescs_) {
    tableDescs_.push_back(CopyOf(source->desc));
    ownDescs[&source->desc] = &tableDescs_.back()->desc;
  }
  if (other.root_) {
    const RdmStoreTab& source = *other.root_;
    auto named = descs.find(source.GetDbName());
    if (named == descs.end()) throw QeMapExcept();
    root_ = std::make_unique<RdmStoreTab>(nullptr, named->second, source.GetName(), source.GetAlias(), 1);
    root_->CopyFields(source);
    root_->CopyState(source);
    // A new search on the copy finds what it finds on the source.
    root_->SetNamePairs(source.GetNamePairs());
    RdmStoreTab::CopyDetailTree(source, root_.get(), descs, ownDescs);
    root_->SetOptions(source.GetOptions());
  }
  for (const auto& [name, view] : other.subViews_) {
    auto copy = std::make_unique<RdmView>(*view);
    RdmStoreTab* sourceMaster = view->root_ ? view->root_->GetMaster() : nullptr;
    RdmStoreTab* master =
        sourceMaster != nullptr && root_ ? root_->FindTableByAlias(sourceMaster->GetAlias(), "") : nullptr;
    RdmView* joined = copy.get();
    subViews_.emplace(name, std::move(copy));
    if (master != nullptr && joined->root_) joined->root_->SetMaster(master);
  }
  return *this;
}

// --- Descriptions ---------------------------------------------------------------------------

DbDesc* RdmView::GetDesc(const std::string& dbName, const SourceLocation& where) {
  auto held = descs_.find(dbName);
  if (held != descs_.end()) return &held->second->desc;
  if (registry_ == nullptr || !registry_->Contains(dbName))
    Raise(DescErrNoTablespace, where, StrVector(dbName));
  auto copy = CopyOf(registry_->GetDescRef(dbName));
  DbDesc* desc = &copy->desc;
  descs_.emplace(dbName, std::move(copy));
  return desc;
}

std::string RdmView::DbNameOfNumber(int32_t number) const {
  for (const auto& [name, held] : descs_) {
    if (held->desc.GetDbNumber() == number) return name;
  }
  return "";
}

void RdmView::SetAliasPrefix(const std::string& prefix) {
  aliasPrefix_ = prefix;
  if (root_) root_->SetAlias(prefix + root_->GetAlias());
}
