// SELECT in the statement base: the FROM list, the key search of the main
// table, the select list and the body of the statement.
//
// The result is a view: the main table is its root, and every table that a
// link condition ties to it becomes a detail.
#include <map>

#include "QelCliStl/sql/RdmSqlBase.h"
#include "QelCliStl/store/RdmStoreTab.h"
#include "QelUtils/QelExcept.h"
#include "dictionary/DbDescError.h"

void RdmSqlBase::NewTarget(const std::string& database, const std::string& table) {
  // The old view goes before the new one is built, so the two never exist together. If building
  // throws, view_ stays empty, which MainTable and ResultRowCount both check for.
  view_.reset();
  view_ = std::make_unique<RdmView>(&databases_, "SQLEXEC", DbDesc::DefaultTableOptions());
  // The empty link arguments make this table the root; ResolveLinks fills them in for a detail.
  view_->AddTable("", database, table, "", "", "", "");
}

// The lookup uses mainTable_ without its database, and NewTarget must have run for that table
// first.
RdmStoreTab& RdmSqlBase::MainTable() const {
  if (!view_) throw DbDescError(DescErrNotInitialised, QEL_LOCATION);
  return *view_->GetTable(mainTable_);
}

int32_t RdmSqlBase::ResultRowCount() const { return view_ ? view_->GetRecordCount() : 0; }

// Loads the values of the main table's conditions into its fields, then starts one search on the
// view by a key. NewTarget must have built the view before. Value conditions on other tables are
// passed over here, since ResolveLinks hands them to the details.
void RdmSqlBase::ApplyConditions(SqlPosition& clauseStart) {
  try {
    // These point into valueConditions_, which must not change until the search has been started.
    std::vector<const SqlCondition*> main;
    for (const SqlCondition& condition : valueConditions_) {
      if (condition.left.database == mainDatabase_ && condition.left.table == mainTable_)
        main.push_back(&condition);
    }
    RdmStoreTab& table = MainTable();
    RdmView& view = *view_;
    if (main.empty()) {
      view.FindList("", DbDesc::kBeforeFirst);
      return;
    }
    // Every connector counts as AND, and the first operator serves them all.
    const SqlCondition& first = *main.front();
    // With a single condition the field's own name serves as the key; several conditions replace
    // it below.
    std::string key = first.left.field;
    for (const SqlCondition* condition : main) {
      table.FieldByName(condition->left.field).SetString(condition->right.value.c_str());
    }
    if (main.size() > 1) {
      StrVector fields;
      for (const SqlCondition* condition : main) fields.Append(condition->left.field.c_str());
      // Several conditions need one compound key for their fields together. An empty name means
      // there is none, and the error then lists the columns.
      key = databases_.GetDescRef(mainDatabase_).FindCompoundKey(mainTable_, fields);
      if (key.empty()) {
        std::string text = "Missing link index for the following columns: ";
        for (const SqlCondition* condition : main) text += condition->left.field + ", ";
        text += "in the " + mainDatabase_ + "." + mainTable_ + " table!";
        throw DbDescError(DescErrBadObjectName, QEL_LOCATION, StrVector(text));
      }
    }
    const std::string& op = first.op.value;
    if (op == "=") {
      view.FindList(key, DbDesc::kBeforeFirst);
    } else if (op == "LIKE" || op == ">=") {
      view.FindGreater(key, DbDesc::kBeforeFirst);
    } else if (op == "<=") {
      view.FindLess(key, DbDesc::kBeforeFirst);
    } else if (op == "<>") {
      view.GetAllRec(key, DbDesc::kBeforeFirst);
    } else if (op == "BETWEEN") {
      // The fields still hold the right-hand values from the loop above, so this record is the
      // first bound. The upper values then overwrite the fields and make the second record: ID
      // BETWEEN 5 AND 9 lists 5, then 9. Setting the upper values earlier would lose the 5.
      table.AppendRecordToList();
      for (const SqlCondition* condition : main) {
        table.FieldByName(condition->left.field).SetString(condition->upper.value.c_str());
      }
      table.AppendRecordToList();
      view.FindBetween(key, DbDesc::kBeforeFirst);
    } else {
      Fail(DescErrUnknownOperator, op, first.op.position, QEL_LOCATION);
    }
  } catch (const QelExceptBase& e) {
    // Keeps the code of the caught error but reports it at the start of the clause, because errors
    // thrown directly as DbDescError above carry no token position.
    Fail(e.GetCode(), e.what(), clauseStart, QEL_LOCATION);
  }
}

// The main table is the one that is on the left of no link condition. For FROM ORDERS, ITEMS,
// PARTS with ITEMS.X = ORDERS.X and PARTS.Y = ITEMS.Y, ITEMS and PARTS are struck and ORDERS
// remains. A ring of links leaves none and an unlinked table leaves two; both fail. On success the
// main table is also taken out of `work`, so that ResolveLinks gets the remaining tables.
void RdmSqlBase::FindMainTable(std::vector<SqlTablePair>& work, SqlPosition& position) {
  std::vector<SqlTablePair> candidates = work;
  for (const SqlCondition& link : linkConditions_) {
    for (auto it = candidates.begin(); it != candidates.end(); ++it) {
      if (it->first == link.left.database && it->second == link.left.table) {
        candidates.erase(it);
        // The erase has invalidated the iterator, so the loop must end here.
        break;
      }
    }
  }
  if (candidates.size() != 1) Fail(DescErrNoMainTable, "", position, QEL_LOCATION);
  mainDatabase_ = candidates[0].first;
  mainTable_ = candidates[0].second;
  for (auto it = work.begin(); it != work.end(); ++it) {
    if (*it == candidates[0]) {
      work.erase(it);
      break;
    }
  }
}

// Collects the tables, settles the main one, builds the view and starts the search. With several
// tables the order is fixed: FindMainTable reads the link conditions, ResolveLinks adds to the
// view that NewTarget makes, and ApplyConditions searches after the details are attached. An empty
// table list gets no further than FindMainTable, which finds no candidate.
void RdmSqlBase::ParseFrom(SqlPosition& position, SqlPosition& fromEnd, SqlPosition& conditionStart,
                           SqlPosition& clauseEnd) {
  tableList_.clear();
  tableNames_.clear();
  while (position < fromEnd) {
    std::string database, table;
    ResolveTable(position->text, database, table, position);
    tableList_.emplace_back(database, table);
    tableNames_.push_back(position->text);
    ++position;
    // Commas between the tables are optional.
    if (position < fromEnd && position->text == ",") ++position;
  }
  // Equal positions mean that there is no condition text, so nothing could tie two tables
  // together.
  if (tableList_.size() >= 2 && conditionStart == clauseEnd)
    Fail(DescErrNoCondition, "", conditionStart, QEL_LOCATION);
  if (tableList_.size() == 1) {
    mainDatabase_ = tableList_[0].first;
    mainTable_ = tableList_[0].second;
    NewTarget(mainDatabase_, mainTable_);
    ParseConditions(conditionStart, clauseEnd);
    ApplyConditions(conditionStart);
    return;
  }
  ParseConditions(conditionStart, clauseEnd);
  // A copy, because `work` shrinks as tables are placed while tableList_ keeps the full list.
  std::vector<SqlTablePair> work = tableList_;
  FindMainTable(work, conditionStart);
  NewTarget(mainDatabase_, mainTable_);
  ResolveLinks(mainDatabase_, mainTable_, work);
  ApplyConditions(conditionStart);
}

// Attaches the details depth first: it takes a link whose right side is the master, adds the table
// on its left, then calls itself with that table as master. ORDERS thus brings in ITEMS, and ITEMS
// brings in PARTS before the next link of ORDERS is looked at. A master without links left returns
// to the loop above it. Used links are erased, so the recursion ends.
void RdmSqlBase::ResolveLinks(std::string masterDatabase, std::string masterTable,
                              std::vector<SqlTablePair>& work) {
  while (!work.empty()) {
    auto found = linkConditions_.begin();
    while (found != linkConditions_.end() &&
           !(found->right.database == masterDatabase && found->right.table == masterTable)) {
      ++found;
    }
    if (found == linkConditions_.end()) return;
    // Copied because the link is erased from linkConditions_ below, while `detail` is still needed
    // for the recursive call.
    const SqlCondition link = *found;
    const SqlOperand& detail = link.left;
    // The detail's value conditions act as equalities, whatever their operator.
    NamePairList pairs{{detail.field, ""}};
    for (const SqlCondition& condition : conditions_) {
      if (condition.kind == SqlCondition::kValue && condition.left.database == detail.database &&
          condition.left.table == detail.table) {
        pairs.emplace_back(condition.left.field, condition.right.value);
      }
    }
    if (pairs.size() > 1) {
      const std::string key =
          FindDetailKey(detail.database, detail.table, detail.field, pairs, detail.position);
      // The table must be in the view before SetDetailKeyValues, which fetches it from there.
      view_->AddTable("", detail.database, detail.table, detail.field, masterTable, link.right.field, key);
      SetDetailKeyValues(detail.table, key, detail.field, pairs, detail.position);
    } else {
      view_->AddTable("", detail.database, detail.table, detail.field, masterTable, link.right.field, "");
    }
    linkConditions_.erase(found);
    for (auto it = work.begin(); it != work.end(); ++it) {
      if (it->first == detail.database && it->second == detail.table) {
        work.erase(it);
        break;
      }
    }
    ResolveLinks(detail.database, detail.table, work);
  }
}

// Chooses the key that covers the most pairs, counted from the front. With pairs (LINK, KIND, DAY)
// and a key K1 over LINK and KIND, K1 is recorded under 2 and beats single fields, recorded under
// 1. The returned pointer leads into keyName_, which the next call overwrites, so the caller
// copies it.
const char* RdmSqlBase::FindDetailKey(std::string database, std::string table, std::string linkField,
                                      NamePairList& pairs, SqlPosition position) {
  keyName_.clear();
  std::map<size_t, std::string> candidates;  // a count keeps its first key
  DbDesc& desc = databases_.GetDescRef(database);
  std::vector<DbFieldEntry> entries;
  StrVector names;
  desc.FieldEntriesByName(table, entries, true);
  desc.FieldNamesByName(table, names, true);
  const auto isPairField = [&](const std::string& name) {
    for (const auto& pair : pairs) {
      if (SqlEqualsNoCase(pair.first, name.c_str())) return true;
    }
    return false;
  };
  for (size_t i = 0; i < entries.size() && i < names.size(); ++i) {
    const std::string name = names[i];
    if (entries[i].type != 'k' || entries[i].keyKind == 'n') {
      if (isPairField(name)) candidates.emplace(1, name);
      continue;
    }
    StrVector components;
    desc.CompoundKeyFieldNames(table, name, components);
    // Such a key has components for which there would be no value.
    if (components.size() > pairs.size()) continue;
    size_t count = 0;
    for (const auto& pair : pairs) {
      bool component = false;
      for (const std::string& c : components) component = component || SqlEqualsNoCase(pair.first, c.c_str());
      // Counting stops at the first pair outside the key. As the link field comes first, a key
      // without it counts 0 and is dropped.
      if (!component) break;
      ++count;
    }
    if (count == 0) continue;
    // The key covers exactly the pairs, so no better one can follow and the search ends.
    if (count == components.size() && count == pairs.size()) {
      keyName_ = name;
      return keyName_.c_str();
    }
    candidates.emplace(count, name);
  }
  if (candidates.empty()) {
    std::string text = "Missing link index for the following columns: ";
    for (const auto& pair : pairs) text += pair.first + " ";
    Fail(DescErrNoMainTable, text, position, QEL_LOCATION);
  }
  // The map is sorted by count, so its last entry is the best. A count of 1 yields the link field
  // itself, whichever name was recorded. This relies on Fail not returning above, since an empty
  // map has no last entry.
  const auto& best = *candidates.rbegin();
  keyName_ = best.first == 1 ? linkField : best.second;
  return keyName_.c_str();
}

// Shares the pairs out between the chosen key and the rest, emptying the caller's list of the
// key's part. With K1 over LINK and KIND, LINK is removed without a value, KIND is set as a key
// component, and DAY is left over for SetNamePairs.
void RdmSqlBase::SetDetailKeyValues(std::string table, std::string key, std::string linkField,
                                    NamePairList& pairs, SqlPosition position) {
  RdmStoreTab& detail = *view_->GetTable(table);
  DbDesc& desc = *detail.GetDescPtr();
  // A plain field is its own single component; an entry of type 'k' is replaced by its parts.
  std::vector<std::string> components{key};
  if (desc.FieldEntryByName(table, key).type == 'k') {
    StrVector parts;
    detail.GetKeyComponents(key, parts);
    components.assign(parts.begin(), parts.end());
  }
  // A one-byte character field takes a longer value as hexadecimal text.
  const auto valueFor = [&](const std::string& field, const std::string& value) {
    const DbFieldEntry entry = desc.FieldEntryByName(table, field);
    // For such a field "1F" is converted to a single character, while "7" is kept as the character
    // 7.
    if (entry.type == 'c' && entry.length == 1 && value.size() > 1) {
      return std::string(1, static_cast<char>(DbDesc::HexToBytes(value)));
    }
    return value;
  };
  for (const std::string& component : components) {
    auto pair = pairs.begin();
    while (pair != pairs.end() && !SqlEqualsNoCase(pair->first, component.c_str())) ++pair;
    if (pair == pairs.end()) Fail(DescErrBadCondition, component, position, QEL_LOCATION);
    // The link field has only the empty placeholder from ResolveLinks, which must not be set as a
    // search value.
    if (!SqlEqualsNoCase(component, linkField.c_str())) {
      detail.SetIndexedName(component, valueFor(pair->first, pair->second));
    }
    pairs.erase(pair);
  }
  for (auto& pair : pairs) pair.second = valueFor(pair.first, pair.second);
  detail.SetNamePairs(pairs);
}

void RdmSqlBase::ParseSelectList(SqlPosition& position, SqlPosition& fromPosition) {
  // A lone * returns before the field lists are touched, so the tables keep the ones they have.
  if (AcceptKeyword(position, "*") && position == fromPosition) return;
  struct Entry {
    std::string field;
    std::string alias;
  };
  // Grouped because field lists are set per table: ORDERS.ID AS NR, ITEMS.QTY, ORDERS.DAY gives
  // ORDERS the fields ID and DAY, in that order, and ITEMS the field QTY.
  std::map<std::string, std::vector<Entry>> byTable;
  while (position < fromPosition) {
    if (position->text == ",") {
      ++position;
      continue;
    }
    std::string database, table;
    Entry entry;
    ResolveField(position->text, database, table, entry.field, position);
    ++position;
    if (position < fromPosition && SqlEqualsNoCase(position->text, "AS")) {
      ++position;
      if (position >= fromPosition || position->text == ",") {
        Fail(DescErrStatementEnd, "Missing alias after the AS keyword!", position, QEL_LOCATION);
      }
      entry.alias = position->text;
      ++position;
    }
    byTable[table].push_back(entry);
  }
  if (!view_) return;
  // Each list is emptied first, so a table that the select list does not name ends up with an
  // empty one.
  for (int32_t i = 0; i < view_->GetTableCount(); ++i)
    view_->GetTableByIndex(static_cast<uint32_t>(i))->SetFieldList({});
  for (const auto& [table, entries] : byTable) {
    RdmStoreTab& target = *view_->GetTable(table);
    std::vector<std::string> fields;
    for (const Entry& entry : entries) fields.push_back(entry.field);
    target.SetFieldList(fields);
    for (const Entry& entry : entries) {
      if (!entry.alias.empty()) target.AddAlias(entry.alias, entry.field);
    }
  }
}

// Splits the statement at its keywords and handles the FROM part before the select list, although
// it stands behind it: ParseSelectList sets field lists on the view that ParseFrom builds. On
// return `position` is at ORDER or, without one, at the ";".
void RdmSqlBase::ExecuteSelect(SqlPosition& position, SqlPosition& statementEnd) {
  SqlPosition start = position;
  end_ = statementEnd;
  SqlPosition stop = FindKeywordToken(position, statementEnd, "ORDER");
  if (stop == statementEnd) stop = FindKeywordToken(position, statementEnd, ";");
  if (stop == statementEnd)
    Fail(DescErrStatementEnd, "Syntax error, token not found!", position, QEL_LOCATION);
  SqlPosition from = FindKeywordToken(position, stop, "FROM");
  SqlPosition walk = from;
  if (!AcceptKeyword(walk, "FROM"))
    Fail(DescErrStatementEnd, "There are not any FROM keyword!", walk, QEL_LOCATION);
  SqlPosition where = FindKeywordToken(walk, stop, "WHERE");
  // Without a WHERE this equals `stop`, which ParseFrom takes as the sign that there are no
  // conditions.
  SqlPosition conditionStart = where == stop ? stop : where + 1;
  ParseFrom(walk, where, conditionStart, stop);
  ParseSelectList(start, from);
  position = stop;
  resultText_ = "%i row selected.";
}
