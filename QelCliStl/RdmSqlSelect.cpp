// SELECT in the statement base: the FROM list, the key search of the main
// table, the select list and the body of the statement.
//
// The result is the main table as a stored table over the statement's
// databases. Joining detail tables into it needs the multi-table view; until
// that is built a link from the main table to another table of the FROM list
// is refused with 10038.
#include <map>

#include "QelCliStl/RdmSqlBase.h"
#include "QelCliStl/RdmStoreTab.h"
#include "QelUtils/QelExcept.h"
#include "dictionary/DbDescError.h"

namespace {

constexpr int32_t kBeforeFirst = 5;  // list searches leave the position before the first entry

}  // namespace

// The old target goes first, so when the database lookup or the constructor throws, target_ is
// null and not the table of an earlier statement.
void RdmSqlBase::NewTarget(const std::string& database, const std::string& table) {
  target_.reset();
  target_ = std::make_unique<RdmStoreTab>(nullptr, &databases_.GetDescRef(database), table, "", 0);
}

int32_t RdmSqlBase::ResultRowCount() const { return target_ ? target_->GetListCount() : 0; }

// Fills the target's list with one search by one key: the condition values are put into the
// target's fields first, then the operator picks the search. NewTarget must have run before,
// otherwise 2011 is reported. The pointers in main refer into valueConditions_, which must not
// change meanwhile.
void RdmSqlBase::ApplyConditions(SqlPosition& clauseStart) {
  try {
    std::vector<const SqlCondition*> main;
    for (const SqlCondition& condition : valueConditions_) {
      if (condition.left.database == mainDatabase_ && condition.left.table == mainTable_)
        main.push_back(&condition);
    }
    if (!target_) throw DbDescError(DescErrNotInitialised, QEL_LOCATION);
    RdmStoreTab& table = *target_;
    if (main.empty()) {
      table.FindList("", kBeforeFirst);
      return;
    }
    // Every connector counts as AND, and the first operator serves them all.
    const SqlCondition& first = *main.front();
    std::string key = first.left.field;
    for (const SqlCondition* condition : main) {
      table.FieldByName(condition->left.field).SetString(condition->right.value.c_str());
    }
    // One condition searches by its own field, but several need one compound key found for all
    // their columns. For columns A and B of table T in database D without such a key, the error
    // 2019 reads "Missing link index for the following columns: A, B, in the D.T table!".
    if (main.size() > 1) {
      StrVector fields;
      for (const SqlCondition* condition : main) fields.Append(condition->left.field.c_str());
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
      table.FindList(key, kBeforeFirst);
    } else if (op == "LIKE" || op == ">=") {
      table.FindGreater(key, kBeforeFirst);
    } else if (op == "<=") {
      table.FindLess(key, kBeforeFirst);
    } else if (op == "<>") {
      table.GetAllRec(key, kBeforeFirst);
    } else if (op == "BETWEEN") {
      // The bounds are handed over as two list records, lower first. For BETWEEN 5 AND 9 the field
      // already holds 5 and is appended, then 9 overwrites it and is appended too, so the appends
      // and the SetString calls must keep this order.
      table.AppendRecordToList();
      for (const SqlCondition* condition : main) {
        table.FieldByName(condition->left.field).SetString(condition->upper.value.c_str());
      }
      table.AppendRecordToList();
      table.FindBetween(key, kBeforeFirst);
    } else {
      Fail(DescErrUnknownOperator, op, first.op.position, QEL_LOCATION);
    }
  } catch (const QelExceptBase& e) {
    // Errors of the table classes know no place in the statement, so they are reported again with
    // the start of the condition clause.
    Fail(e.GetCode(), e.what(), clauseStart, QEL_LOCATION);
  }
}

// The main table is the one that stands on the left of no link. With FROM A, B and the link A.x =
// B.y, A is struck out and B remains. Links that strike out every table, or a second table without
// a link, leave no single candidate and give 2025. On return work holds the other tables.
void RdmSqlBase::FindMainTable(std::vector<SqlTablePair>& work, SqlPosition& position) {
  std::vector<SqlTablePair> candidates = work;
  for (const SqlCondition& link : linkConditions_) {
    for (auto it = candidates.begin(); it != candidates.end(); ++it) {
      if (it->first == link.left.database && it->second == link.left.table) {
        // The erase invalidates the iterator, so the loop must be left at once; one link strikes
        // out one entry at most.
        candidates.erase(it);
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
  // Several tables need a condition to link them; equal positions mean that the condition range is
  // empty.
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
  std::vector<SqlTablePair> work = tableList_;
  FindMainTable(work, conditionStart);
  NewTarget(mainDatabase_, mainTable_);
  // Checked before the search, so a refused join fetches nothing. With A.x = B.y the main table is
  // B, the right side matches it, and 10038 is reported at the position of A.x.
  for (const SqlCondition& link : linkConditions_) {
    if (link.right.database == mainDatabase_ && link.right.table == mainTable_) {
      Fail(SrvErrNotSupported, link.left.table, link.left.position, QEL_LOCATION);
    }
  }
  ApplyConditions(conditionStart);
}

void RdmSqlBase::ParseSelectList(SqlPosition& position, SqlPosition& fromPosition) {
  // Returns early only when * is the whole select list; the target's field list is then left as it
  // was built.
  if (AcceptKeyword(position, "*") && position == fromPosition) return;
  struct Entry {
    std::string field;
    std::string alias;
  };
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
      // An alias must follow before the next comma or FROM, so "A AS , B" and "A AS FROM T" both
      // fail with 2020.
      if (position >= fromPosition || position->text == ",") {
        Fail(DescErrStatementEnd, "Missing alias after the AS keyword!", position, QEL_LOCATION);
      }
      entry.alias = position->text;
      ++position;
    }
    byTable[table].push_back(entry);
  }
  if (!target_) return;
  // The field list is emptied first, then set from the target's own group in statement order.
  // Fields of other tables were resolved above but are not applied.
  target_->SetFieldList({});
  for (const auto& [table, entries] : byTable) {
    if (table != target_->GetName()) continue;
    std::vector<std::string> fields;
    for (const Entry& entry : entries) fields.push_back(entry.field);
    target_->SetFieldList(fields);
    for (const Entry& entry : entries) {
      if (!entry.alias.empty()) target_->AddAlias(entry.alias, entry.field);
    }
  }
}

void RdmSqlBase::ExecuteSelect(SqlPosition& position, SqlPosition& statementEnd) {
  // Stays in place when any later step throws; the success text replaces it only on the last line.
  resultText_ = "SELECT FAILED";
  SqlPosition start = position;
  end_ = statementEnd;
  // The statement body ends at ORDER or, without one, at the semicolon; a search that finds
  // nothing returns its end position.
  SqlPosition stop = FindKeywordToken(position, statementEnd, "ORDER");
  if (stop == statementEnd) stop = FindKeywordToken(position, statementEnd, ";");
  if (stop == statementEnd)
    Fail(DescErrStatementEnd, "Syntax error, token not found!", position, QEL_LOCATION);
  SqlPosition from = FindKeywordToken(position, stop, "FROM");
  SqlPosition walk = from;
  if (!AcceptKeyword(walk, "FROM"))
    Fail(DescErrStatementEnd, "There are not any FROM keyword!", walk, QEL_LOCATION);
  SqlPosition where = FindKeywordToken(walk, stop, "WHERE");
  // Without WHERE the condition range must be empty, and stop + 1 would pass the end. For the
  // tokens A FROM T ; numbered from 0, stop, where and conditionStart are all 3, and the FROM list
  // is token 2 alone.
  SqlPosition conditionStart = where == stop ? stop : where + 1;
  // FROM is handled before the select list, although it stands after it, because ParseSelectList
  // applies fields and aliases to the target created here.
  ParseFrom(walk, where, conditionStart, stop);
  ParseSelectList(start, from);
  position = stop;
  resultText_ = "%i row selected.";
}
