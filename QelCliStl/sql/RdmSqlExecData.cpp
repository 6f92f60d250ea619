// The data statements INSERT, UPDATE and DELETE, inside the run's SQL
// transaction.
#include "QelCliStl/sql/RdmFileImport.h"
#include "QelCliStl/sql/RdmSqlExec.h"
#include "QelCliStl/store/RdmStoreTab.h"
#include "dictionary/DbDescError.h"

namespace {

constexpr int32_t kDetailsBefore = RdmStoreTab::kDetailsBefore;
// The two directions that Move is given here: a walk asks for kFirst once and for kNext from then
// on.
constexpr int32_t kFirst = 0;
constexpr int32_t kNext = 2;

// Tests the token's text without regard to case. INSERT applies it to names in its field list as
// well as to values.
bool IsNull(SqlPosition position) { return SqlEqualsNoCase(position->text, "NULL"); }

}  // namespace

// The body stands in this source file, so only handlers defined here can use it as it is. The
// position is held by reference: a failure is reported at the token the handler had reached, not
// at the one it started from.
template <class Work>
void RdmSqlExec::WrappedData(SqlPosition& position, Work&& work) {
  // Cleared for every statement, so that a count begun by an earlier one cannot keep the text of
  // this one alive.
  countStands_ = false;
  try {
    work();
  } catch (const QelExceptBase& e) {
    view_.reset();
    // Once records are being written, the count says how many were.
    if (!countStands_) resultText_.clear();
    Fail(e.GetCode(), e.what(), position, QEL_LOCATION);
  }
}

// Called by the three data statements before they touch a record. The flag is set, and the owner
// told, only when BeginTransaction answers true, so a transaction this run did not open is not
// taken for its own.
void RdmSqlExec::BeginSqlTransaction(RdmTable& target) {
  if (sqlTransaction_ != 0) return;
  try {
    if (target.BeginTransaction("SQL", true)) {
      sqlTransaction_ = 1;
      if (owner_ != nullptr) owner_->NoteSqlTransaction(true);
    }
  } catch (const QelExceptBase& e) {
    sqlTransaction_ = 0;
    // A transaction of the connection is open already: the change runs in
    // it, and this run does not end it.
    if (e.GetCode() == SrvErrTransActive) return;
    // Other codes go on to WrappedData, which gives them a position.
    throw;
  }
}

// Works on a copy of the token's text, so the statement keeps what was written; UPDATE needs that,
// as it reads the same SET list again for each record. SetString comes last: a value that fails in
// ParseValue or CheckNumber does not get that far.
void RdmSqlExec::SetFieldFromToken(RdmTable& table, const std::string& field, SqlPosition& value) {
  std::string text = value->text;
  RdmFld& target = table.FieldByName(field);
  ParseValue(text, target, value);
  CheckNumber(text, target);
  target.SetString(text.c_str());
}

// Takes two forms: values alone, given to the fields in table order, or a field list paired with a
// value list. Both fill the record buffer of a local table, and NewRec at the end writes the row,
// so a failure while parsing inserts nothing.
void RdmSqlExec::ExecInsert(SqlPosition& position) {
  status_ = "INSERT";
  WrappedData(position, [&] {
    mainTable_ = position->text;
    OpenWhereView(position);
    RdmTable table(MainTable());
    BeginSqlTransaction(table);
    table.ClearRecord();
    resultText_ = "%i record inserted.";
    // Set before the row exists, which does no harm: countStands_ stays false in an INSERT, so a
    // failure clears the text that would show the count.
    rowCount_ = 1;
    NextToken(position);
    if (position->text == "VALUES") {
      NextToken(position);
      NextToken(position);  // the opening parenthesis, whatever it says
      std::vector<DbFieldEntry> entries;
      table.GetFieldEntries(entries);
      const std::vector<std::string> names = table.GetFieldList();
      size_t field = 0;
      // True while the next entry is a plain field. The first entry of type 'g' or 'k' ends the
      // run of fields that take a value, and the shorter of the two lists bounds the index.
      const auto plainFieldLeft = [&] {
        return field < entries.size() && field < names.size() && entries[field].type != 'g' &&
               entries[field].type != 'k';
      };
      while (position != end_ && position->text != ")" && plainFieldLeft()) {
        // A comma is skipped wherever it stands; NULL leaves its field zero.
        if (position->text != ",") {
          if (!IsNull(position)) SetFieldFromToken(table, names[field], position);
          ++field;
        }
        NextToken(position);
      }
      // With three plain fields, (5, NULL, 7) sets the first and third and arrives here at ")"
      // with none left. Two values leave a field over; four stop the loop at the third comma. Both
      // are refused.
      if (position == end_ || position->text != ")" || plainFieldLeft()) {
        Fail(DescErrValueCount, "", position, QEL_LOCATION);
      }
      NextToken(position);
      table.NewRec();
      return;
    }
    if (!AcceptKeyword(position, "(")) Fail(DescErrNoInsertValues, "", position, QEL_LOCATION);
    const SqlPosition values = FindKeywordToken(position, end_, "VALUES");
    // The walk below starts at values + 2, past the parenthesis, so both tokens after VALUES must
    // exist before they are used.
    if (values == end_ || values + 1 == end_ || values + 2 == end_) {
      Fail(DescErrNoInsertValues, "", position, QEL_LOCATION);
    }
    const SqlPosition valuesClose = FindKeywordToken(values, end_, ")");
    const SqlPosition fieldsClose = FindKeywordToken(position, end_, ")");
    if (valuesClose == end_ || fieldsClose == end_) Fail(DescErrNoInsertValues, "", position, QEL_LOCATION);
    SqlPosition name = position;
    SqlPosition value = values + 2;
    // Field names and values are matched by place, commas included; a NULL
    // value leaves its field cleared.
    while (name != fieldsClose && value != valuesClose) {
      // For (A, B) VALUES (1, 2) the pairs are A and 1, the two commas, then B and 2, and both
      // sides reach their ")" together. With (1) alone the value side ends first and the check
      // below refuses it.
      if (!IsNull(name) && !IsNull(value) && name->text != ",") SetFieldFromToken(table, name->text, value);
      ++name;
      ++value;
    }
    if (name != fieldsClose || value != valuesClose) Fail(DescErrValueCount, "", position, QEL_LOCATION);
    table.NewRec();
    position = valuesClose + 1;
  });
}

// With WHERE it deletes the records of the filtered result; without it, it walks the whole table.
// When nothing matches, no loop pass runs and the statement still succeeds.
void RdmSqlExec::ExecDelete(SqlPosition& position) {
  status_ = "DELETE";
  WrappedData(position, [&] {
    mainTable_ = position->text;
    NextToken(position);
    OpenWhereView(position);
    RdmStoreTab& target = MainTable();
    BeginSqlTransaction(target);
    resultText_ = "%i record deleted.";
    // A search that finds nothing gives back its limit, so end is the ";" or end_, and where
    // equals end when there is no WHERE.
    SqlPosition end = FindKeywordToken(position, end_, ";");
    const SqlPosition where = FindKeywordToken(position, end, "WHERE");
    if (where != end) {
      SqlPosition start = where;
      NextToken(start);
      ParseConditions(start, end);
      ApplyConditions(start);
      target.DefineKey(target.GetUniqueKeyName());
      // Position 0 is asked for on every pass, since each deletion brings the next match there:
      // three matches take three passes, and the fourth call ends the loop.
      while (target.GoToPos(0, kDetailsBefore)) {
        countStands_ = true;
        target.DelRec(true);
        ++rowCount_;
      }
    } else {
      // One walk forward: a search from the first record for every row would
      // pass over all the deleted ones again.
      target.DefineKey("");
      for (bool found = target.Move(kFirst, kDetailsBefore); found;
           found = target.Move(kNext, kDetailsBefore)) {
        // Set before the deletion, while rowCount_ grows only after it: if the third DelRec fails,
        // the text stays and counts the two that worked.
        countStands_ = true;
        target.DelRec(true);
        ++rowCount_;
      }
    }
    position = end;
  });
}

// Without WHERE the table itself is walked and changed. With WHERE the matches are fetched one by
// one, and a second table object looks each up by its unique key before the change.
void RdmSqlExec::ExecUpdate(SqlPosition& position) {
  status_ = "UPDATE";
  WrappedData(position, [&] {
    mainTable_ = position->text;
    OpenWhereView(position);
    RdmStoreTab& target = MainTable();
    BeginSqlTransaction(target);
    NextToken(position);
    if (!AcceptKeyword(position, "SET")) Fail(DescErrNoSet, "", position, QEL_LOCATION);
    resultText_ = "%i record updated.";
    // Kept as the start of the list, which is parsed anew for each record from a copy, because
    // ParseSetList moves the position it is given.
    const SqlPosition setList = position;
    SqlPosition end = FindKeywordToken(position, end_, ";");
    const SqlPosition where = FindKeywordToken(position, end, "WHERE");
    if (where == end) {
      ClearCurrentKey(&target);
      int32_t direction = kFirst;
      while (target.Move(direction, kDetailsBefore)) {
        SqlPosition set = setList;
        ParseSetList(&target, set);
        countStands_ = true;
        target.ModRec(true);
        direction = kNext;
        ++rowCount_;
      }
      position = end;
      return;
    }
    // The descriptor must live as long as finder, which is given its address.
    DbDesc finderDesc = databases_.GetDesc(mainDatabase_);
    RdmTable finder(&finderDesc, mainTable_);
    SqlPosition start = where;
    NextToken(start);
    ParseConditions(start, end);
    ApplyConditions(start);
    const std::string key = target.GetUniqueKeyName();
    if (key.empty())
      Fail(SrvErrNotSupported, "Cannot modify without proimary index!", position, QEL_LOCATION);
    std::vector<std::string> keyFields{key};
    // An entry of type 'k' is a key made of several fields: for a key K over A and B the lookup
    // needs A and B filled, while a plain key field stands for itself.
    if (finderDesc.FieldEntryByName(mainTable_, key).type == 'k') {
      StrVector components;
      target.GetKeyComponents(key, components);
      keyFields.assign(components.begin(), components.end());
    }
    while (target.FetchNext()) {
      // Copied before the SET list is applied, so the lookup uses the key as fetched even when the
      // list changes a key field.
      for (const std::string& field : keyFields) {
        finder.FieldByName(field).SetString(target.FieldByName(field).AsString());
      }
      if (!finder.FindRecByKey(key))
        Fail(SrvErrNotFound, "Modified record is missing.", position, QEL_LOCATION);
      SqlPosition set = setList;
      ParseSetList(&target, set);
      ClearCurrentKey(&target);
      countStands_ = true;
      if (!target.ModRec(true)) Fail(SrvErrNotFound, "Modified record is missing.", position, QEL_LOCATION);
      ++rowCount_;
    }
    position = end;
  });
}

// Reads field, "=" and value, and goes on while a comma follows. For A = 1, B = 2 WHERE it sets
// both and stops at WHERE. Errors are raised, so the answer is true whenever it returns.
bool RdmSqlExec::ParseSetList(RdmTable* table, SqlPosition& position) {
  do {
    const std::string field = position->text;
    NextToken(position);
    if (!AcceptKeyword(position, "=")) Fail(DescErrNotSettable, "", position, QEL_LOCATION);
    SetFieldFromToken(*table, field, position);
    NextToken(position);
  } while (AcceptKeyword(position, ","));
  return true;
}

bool RdmSqlExec::ClearCurrentKey(RdmTable* table) {
  table->DefineKey("");
  return true;
}
