// RdmTable: construction, columns, aliases, key queries, the counter,
// options, transactions and locks.
#include "QelCliStl/tables/RdmTable.h"

#include <algorithm>
#include <iterator>

#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

RdmTable::RdmTable() = default;

// Nothing is bound until the description knows the table. desc_ and name_ must be set before the
// BindColumn loop, which passes both to each RdmFld. For database SALES and table Orders, the
// counter becomes SALES_Orders_NextID while name_ becomes ORDERS.
RdmTable::RdmTable(DbDesc* desc, const std::string& table) {
  if (desc == nullptr) throw DbDescError(DescErrNotInitialised, QEL_LOCATION, StrVector());
  recordType_ = desc->RecordTypeByName(table);
  if (recordType_ == -1) {
    throw DbDescError(DescErrNoTable, QEL_LOCATION, StrVector(desc->GetDbName()).Append(table));
  }
  desc_ = desc;
  // The counter keeps the caller's spelling of the table.
  counterName_ = std::string(desc->GetDbName()) + "_" + table + "_NextID";
  name_ = ToUpperCopy(table);
  recordEntry_ = desc->RecordEntryByType(recordType_);
  StrVector names;
  desc->FieldNames(recordType_, names, false);
  fieldList_.assign(names.begin(), names.end());
  for (const std::string& field : fieldList_) BindColumn(field);
  fieldsChanged_ = true;
}

RdmTable::RdmTable(const RdmTable& other) { CopyFrom(other); }

RdmTable& RdmTable::operator=(const RdmTable& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

RdmTable::~RdmTable() = default;

// The copy uses the same description and the same counter name, so both tables draw ids from one
// counter. Replacing the bookmark and cursor maps lets go of the handles this table held before.
void RdmTable::CopyFrom(const RdmTable& other) {
  recordType_ = other.recordType_;
  name_ = other.name_;
  desc_ = other.desc_;
  fields_ = other.fields_;
  fieldList_ = other.fieldList_;
  recordEntry_ = other.recordEntry_;
  counterName_ = other.counterName_;
  aliases_ = other.aliases_;
  bookmarks_ = other.bookmarks_;
  cursors_ = other.cursors_;
  fieldsChanged_ = false;
}

// Enters the column under its own name in both maps. The name is stored as given while lookups
// fold to upper case, so callers must pass it in upper case.
void RdmTable::BindColumn(const std::string& field) {
  fields_.insert_or_assign(field, RdmFld(desc_, name_, field, false));
  aliases_[field] = field;
}

void RdmTable::NoSuchField(const std::string& name) const {
  throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(name_).Append(name));
}

// --- Names and binding ---------------------------------------------------------------

const char* RdmTable::GetDbName() const { return GetDesc(QEL_LOCATION)->GetDbName(); }

std::string RdmTable::GetFullName() const { return std::string(GetDbName()) + "." + name_; }

DbDesc* RdmTable::GetDesc(SourceSite where) const {
  if (desc_ == nullptr) throw DbDescError(DescErrNotInitialised, where, StrVector());
  return desc_;
}

// --- Columns ----------------------------------------------------------------------------

const RdmFld& RdmTable::FieldByName(const std::string& name) const {
  // Lookup takes two steps: alias to field name, then field name to column. With NR standing for
  // CUSTNO, "nr" folds to NR, gives CUSTNO and finds that column, while "custno" raises because
  // its own entry has left the alias map.
  std::string upper = ToUpperCopy(name);
  auto alias = aliases_.find(upper);
  if (alias == aliases_.end()) NoSuchField(upper);
  auto field = fields_.find(alias->second);
  if (field == fields_.end()) NoSuchField(upper);
  return field->second;
}

RdmFld& RdmTable::FieldByName(const std::string& name) {
  return const_cast<RdmFld&>(static_cast<const RdmTable&>(*this).FieldByName(name));
}

const RdmFld& RdmTable::FieldByIndex(int16_t index) const {
  // The index counts in fieldList_ order. Negative values are refused before the cast to size_t
  // would turn them into huge ones.
  if (index < 0 || static_cast<size_t>(index) >= fieldList_.size()) NoSuchField(std::to_string(index));
  auto field = fields_.find(fieldList_[static_cast<size_t>(index)]);
  if (field == fields_.end()) NoSuchField(std::to_string(index));
  return field->second;
}

RdmFld& RdmTable::FieldByIndex(int16_t index) {
  return const_cast<RdmFld&>(static_cast<const RdmTable&>(*this).FieldByIndex(index));
}

void RdmTable::GetFieldEntries(std::vector<DbFieldEntry>& out) const {
  GetDesc(QEL_LOCATION)->FieldEntriesByName(name_, out, true);
}

// The two maps differ once a column is renamed: with NR for CUSTNO, CUSTNO is found only with
// inFields true and NR only with it false.
bool RdmTable::HasField(const std::string& name, bool inFields) const {
  std::string upper = ToUpperCopy(name);
  return inFields ? fields_.count(upper) != 0 : aliases_.count(upper) != 0;
}

// Starts over from the given names, so earlier aliases are lost and each column answers to its own
// name again.
void RdmTable::SetFieldList(const std::vector<std::string>& names) {
  fieldList_ = names;
  fields_.clear();
  aliases_.clear();
  for (const std::string& field : fieldList_) BindColumn(field);
  fieldsChanged_ = true;
}

void RdmTable::CopyFields(const RdmTable& other) {
  fields_.clear();
  aliases_.clear();
  fieldList_ = other.fieldList_;
  aliases_ = other.aliases_;
  for (size_t i = 0; i < fieldList_.size(); ++i) {
    const RdmFld& column = other.FieldByIndex(static_cast<int16_t>(i));
    // A detached column is rebuilt from its type, length and unsigned flag. Any other is bound
    // anew to this table's description and name, not to those of the source table.
    if (column.IsDetached()) {
      DbFieldEntry entry = column.GetFieldEntry();
      fields_.insert_or_assign(fieldList_[i], RdmFld(name_, column.GetName(), entry.type, entry.length,
                                                     entry.flags == kFieldUnsigned));
    } else {
      fields_.insert_or_assign(fieldList_[i], RdmFld(desc_, name_, column.GetName(), false));
    }
  }
  fieldsChanged_ = true;
}

void RdmTable::AddField(const RdmFld& field) {
  const std::string& name = field.GetName();
  // The check covers aliases as well as column names, and runs before anything changes, so a
  // refused field leaves the table as it was.
  if (aliases_.count(name) != 0) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(name));
  fields_.insert_or_assign(name, field);
  fieldList_.push_back(name);
  aliases_[name] = name;
  fieldsChanged_ = true;
}

// Do not pass the result to FieldByIndex. For columns listed as NAME, ID, this gives 1 for NAME,
// while FieldByIndex(1) is ID.
int16_t RdmTable::FieldIndex(const std::string& name) {
  auto alias = aliases_.find(ToUpperCopy(name));
  if (alias == aliases_.end()) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(name));
  auto field = fields_.find(alias->second);
  if (field == fields_.end()) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(name));
  return static_cast<int16_t>(std::distance(fields_.begin(), field));
}

std::string RdmTable::FindCompoundKeyOf(const StrVector& fields) const {
  return GetDesc(QEL_LOCATION)->FindCompoundKey(name_, fields);
}

// --- Name resolution --------------------------------------------------------------------

std::string RdmTable::KeyName(const std::string& name) const {
  // A name that is not in the map comes back in the caller's spelling, not in upper case, and
  // raises nothing; ColumnName raises instead.
  auto alias = aliases_.find(ToUpperCopy(name));
  return alias != aliases_.end() ? alias->second : name;
}

std::string RdmTable::ColumnName(const std::string& name) const { return FieldByName(name).GetName(); }

// --- Aliases -------------------------------------------------------------------------------

bool RdmTable::AddAlias(const std::string& alias, const std::string& field) {
  // Renames a column by moving its map entry; fields_ is not touched. AddAlias("nr", "custno")
  // replaces CUSTNO -> CUSTNO with NR -> CUSTNO. The field may itself be a current alias, so a
  // later AddAlias("no", "nr") leaves NO -> CUSTNO. Equal names return true before any lookup,
  // even when no such column exists.
  std::string upperAlias = ToUpperCopy(alias);
  std::string upperField = ToUpperCopy(field);
  if (upperAlias == upperField) return true;
  auto existing = aliases_.find(upperAlias);
  if (existing != aliases_.end()) {
    if (existing->second == upperField) return true;
    throw DbDescError(DescErrBadAlias, QEL_LOCATION, StrVector(upperAlias));
  }
  auto identity = aliases_.find(upperField);
  if (identity == aliases_.end()) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(upperField));
  // Copied out because the erase ends the iterator. Both checks that can raise come before the
  // erase, so a refused alias leaves the map unchanged.
  std::string target = identity->second;
  aliases_.erase(identity);
  fieldsChanged_ = true;
  return aliases_.emplace(upperAlias, target).second;
}

bool RdmTable::AddAliases(const FieldValuePairs& aliasFieldPairs) {
  // Pairs apply in order, and those before a failing one stay in force. To give a column the name
  // of another, rename that other one first, or AddAlias raises DescErrBadAlias.
  for (const auto& [alias, field] : aliasFieldPairs) {
    if (!AddAlias(alias, field)) return false;
  }
  return true;
}

std::string RdmTable::AliasOfField(const std::string& field, bool raise) {
  std::string upper = ToUpperCopy(field);
  // Searches the map backwards, from field to alias, by walking it; the first match in alias order
  // wins.
  for (const auto& [alias, name] : aliases_) {
    if (name == upper) return alias;
  }
  if (raise) NoSuchField(upper);
  return "";
}

// Columns without an alias are included too, mapped to their own name.
void RdmTable::GetAliases(std::map<std::string, std::string>& out) {
  for (const auto& [alias, field] : aliases_) out.emplace(field, alias);
}

// --- Keys -----------------------------------------------------------------------------------

void RdmTable::DefineKey(const std::string& key) { GetDesc(QEL_LOCATION)->DefineKey(name_, KeyName(key)); }

std::string RdmTable::GetKeyName() {
  std::string key = GetDesc(QEL_LOCATION)->CurrentKeyName(name_);
  // Reverses the resolution made by DefineKey, so the result can be passed back to it. Compound
  // key names are no columns and come back unchanged.
  if (!key.empty() && HasField(key, true)) return AliasOfField(key, false);
  return key;
}

std::string RdmTable::GetUniqueKeyName() { return GetDesc(QEL_LOCATION)->GetUniqueKeyName(name_); }

bool RdmTable::DefineUniqueKey() { return GetDesc(QEL_LOCATION)->DefineUniqueKey(name_); }

bool RdmTable::IsUniqueKeyField(const std::string& column) {
  // ColumnName raises for an unknown column, whereas the key queries using KeyName pass an unknown
  // name on to the description.
  return GetDesc(QEL_LOCATION)->IsInUniqueKey(name_, ColumnName(column));
}

bool RdmTable::IsUniqueKey(const std::string& key) {
  return GetDesc(QEL_LOCATION)->IsUniqueKey(name_, KeyName(key));
}

void RdmTable::GetKeyComponents(const std::string& key, StrVector& out) {
  GetDesc(QEL_LOCATION)->CompoundKeyFieldNames(name_, KeyName(key), out);
  // Raises at the first component that no alias leads to; names before it in out are already
  // translated by then.
  for (std::string& name : out) name = AliasOfField(name, true);
}

bool RdmTable::IsCompoundKey(const std::string& key) {
  return GetDesc(QEL_LOCATION)->IsCompoundKey(name_, KeyName(key));
}

bool RdmTable::IsKeyComponent(const std::string& key, const std::string& field) {
  // Only the key goes through the alias map; field is passed on as given.
  return GetDesc(QEL_LOCATION)->IsKeyComponent(name_, KeyName(key), field);
}

void RdmTable::GetKeyFields(const std::string& key, StrVector& out) {
  GetDesc(QEL_LOCATION)->GetKeyFields(name_, KeyName(key), out);
  for (std::string& name : out) name = AliasOfField(name, true);
}

// --- Counter ------------------------------------------------------------------------------

std::string& RdmTable::GetCounterName() { return counterName_; }

void RdmTable::SetCounterName(const std::string& name) { counterName_ = name; }

// Tables given the same counter name on one description ask for the same counter.
uint32_t RdmTable::GetNextId() { return GetDesc(QEL_LOCATION)->GetNextId(counterName_); }

// --- Options, transactions and locks --------------------------------------------------------

void RdmTable::SetOptions(const TableOptions& options) {
  GetDesc(QEL_LOCATION)->SetTableOptions(name_, options);
}

TableOptions RdmTable::GetOptions() const { return GetDesc(QEL_LOCATION)->GetTableOptions(name_); }

void RdmTable::SetOption(int32_t code) { GetDesc(QEL_LOCATION)->AddTableOption(name_, code); }

void RdmTable::ClearOption(int32_t code) { GetDesc(QEL_LOCATION)->RemoveTableOption(name_, code); }

bool RdmTable::BeginTransaction(const std::string& name, bool raiseWhenActive) {
  // No table name goes along: the transaction is asked of the description, not of this table
  // alone.
  return GetDesc(QEL_LOCATION)->BeginTransaction(name, raiseWhenActive);
}

void RdmTable::EndTransaction(bool commit) { GetDesc(QEL_LOCATION)->EndTransaction(commit); }

bool RdmTable::LockRecord(uint32_t recordId, std::string& holder) {
  // The record is named by its id, so the table's current record plays no part in the call.
  return GetDesc(QEL_LOCATION)->LockRecord(name_, recordId, &holder);
}

bool RdmTable::UnlockRecord(uint32_t recordId) {
  return GetDesc(QEL_LOCATION)->UnlockRecord(name_, recordId);
}

bool RdmTable::WhoMadeLock(uint32_t recordId, std::string& holder) {
  return GetDesc(QEL_LOCATION)->WhoMadeLock(name_, recordId, holder);
}
