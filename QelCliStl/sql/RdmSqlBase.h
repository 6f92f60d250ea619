// RdmSqlBase: what one SQL statement needs while it runs, shared by the
// statement executors: the statement's tokens walked through a position, a
// copy of the connection's open databases, the tables and conditions the
// statement names, and the result and status texts.
//
// A position points at a token of the statement being run; the end is one
// past its last token (its ";"). Every error is a DbDescError; the positioned
// ones carry "Error in the row r., column c.: text" with the place the
// tokenizer recorded for the token (the last token for the end). Names come
// out upper case. One statement at a time, on the run's own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QelCliStl/sql/RdmSqlParser.h"
#include "QelCliStl/store/RdmStoreTab.h"
#include "QelCliStl/tables/DbDescMap.h"
#include "QelCliStl/tables/RdmTable.h"
#include "QelCliStl/views/RdmView.h"

class RdmFld;
namespace qelDate {
class QelDateTime;
}

using SqlPosition = const SqlToken*;

struct SqlOperand {
  std::string database;
  std::string table;
  std::string field;
  std::string value;  // the token's text when the operand is no column
  SqlPosition position = nullptr;
  bool isValue = false;
};

struct SqlCondition {
  static constexpr int32_t kLink = 2;   // column and column
  static constexpr int32_t kValue = 3;  // column and value

  int32_t kind = 0;
  SqlOperand left;
  SqlOperand op;  // its text is in value
  SqlOperand right;
  SqlOperand upper;  // BETWEEN's second value
};

using SqlTablePair = std::pair<std::string, std::string>;  // database, table

// Raises a positioned DbDescError: `end` stands for the statement's last
// token. The text is joined as it is, never used as a format.
[[noreturn]] void ThrowTokenError(int32_t code, const char* text, SqlPosition position, SqlPosition end,
                                  const SourceLocation& where);
[[noreturn]] void ThrowTokenErrorText(int32_t code, const std::string& text, SqlPosition position,
                                      SqlPosition end, const SourceLocation& where);

class RdmSqlBase {
 public:
  RdmSqlBase();
  RdmSqlBase(const RdmSqlBase&) = delete;
  RdmSqlBase& operator=(const RdmSqlBase&) = delete;
  virtual ~RdmSqlBase();

  // When the position is at a token equal to the keyword (case ignored) it
  // moves past it and answers whether a token follows; else false, unmoved.
  virtual bool AcceptKeyword(SqlPosition& position, const std::string& keyword);
  // One token on; 2020 at the last token when it is at or reaches the end.
  virtual void NextToken(SqlPosition& position);
  // The upper-cased parts between dots; empty parts are skipped.
  virtual void SplitName(const std::string& name, std::vector<std::string>& parts);
  // "TABLE" (known to exactly one open database) or "DATABASE.TABLE".
  virtual void ResolveTable(const std::string& name, std::string& database, std::string& table,
                            SqlPosition& position);
  // "FIELD" (of exactly one table of the table list), "TABLE.FIELD" (of
  // exactly one open database) or "DATABASE.TABLE.FIELD". The outputs are
  // set as soon as the parts are known, also when the search then fails.
  virtual void ResolveField(const std::string& name, std::string& database, std::string& table,
                            std::string& field, SqlPosition& position);

  // ResolveField without the throw of a name that is no column: 0, or the
  // code with the text that ResolveField raises it with. A database that is
  // not open still throws (2000).
  int32_t FindField(const std::string& name, std::string& database, std::string& table, std::string& field,
                    std::string& failure);
  // The first open database of that name (case ignored); 2000 when none.
  void FindDatabase(const std::string& name, std::string& database, SqlPosition& position);
  // The first token in [from, to) equal to the keyword (case ignored), else to.
  static SqlPosition FindKeywordToken(SqlPosition from, SqlPosition to, const char* keyword);

  // 0 and the column in the operand; 1 when the token is no column (its
  // text becomes the value; failures of resolution are dropped).
  int32_t ParseOperand(SqlPosition position, SqlOperand& operand);
  // The conditions of [start, clauseEnd) into the three condition vectors.
  void ParseConditions(SqlPosition start, SqlPosition& clauseEnd);

  // Runs the key search of the main table with the value conditions on it
  // (the first one's operator counts); failures come positioned at the
  // clause start.
  void ApplyConditions(SqlPosition& clauseStart);
  // The FROM list [position, fromEnd) and the conditions [conditionStart,
  // clauseEnd): the main table becomes the result's root, searched.
  void ParseFrom(SqlPosition& position, SqlPosition& fromEnd, SqlPosition& conditionStart,
                 SqlPosition& clauseEnd);
  // The select list [position, fromPosition): the result's fields and
  // aliases. After ParseFrom.
  void ParseSelectList(SqlPosition& position, SqlPosition& fromPosition);
  // The body of a SELECT from the token after SELECT: leaves the position at
  // ORDER or at the ";", the result text "%i row selected."; a failure
  // leaves the result text as it was.
  void ExecuteSelect(SqlPosition& position, SqlPosition& statementEnd);

  // The result's main table, null when the statement has none.
  RdmStoreTab* ResultTable() const {
    return view_ && view_->HasTable(mainTable_) ? view_->FindTable(mainTable_) : nullptr;
  }
  // The same; 2011 when the statement has no result view.
  RdmStoreTab& MainTable() const;
  // The number of rows of the result (0 without one).
  int32_t ResultRowCount() const;

  // Value terms before a value goes into the field: SYSDATE and TO_DATE
  // (for a double field YYYYMMDDHHMMSS, for a long one seconds since 1970)
  // and NAME.nextval (the sequence's next value); other values stay.
  void ParseValue(std::string& value, RdmFld& field, SqlPosition& position);
  // A value for a number field must be a number of the field's type and
  // range: 2004 with the table, the field and the value otherwise. (The
  // field classes convert leniently: 'abc' would store 0, '12x' 12.)
  static void CheckNumber(const std::string& value, const RdmFld& field);
  // "NAME.nextval" (case ignored) becomes "NAME": true; else false, unchanged.
  static bool SplitNextval(std::string& value);
  // A TO_DATE token: its two quoted parameters read as text and mask.
  void ParseFunctionArgs(std::string text, qelDate::QelDateTime& when, SqlPosition& position);
  // Quoted parameters separated by one comma each.
  void ParseParameterList(const char* text, std::vector<std::string>& parameters, SqlPosition& position);

  const std::string& GetStatusText() const { return status_; }
  const std::vector<SqlCondition>& Conditions() const { return conditions_; }
  const std::vector<SqlCondition>& LinkConditions() const { return linkConditions_; }
  const std::vector<SqlCondition>& ValueConditions() const { return valueConditions_; }
  const std::vector<SqlTablePair>& TableList() const { return tableList_; }

 protected:
  [[noreturn]] void Fail(int32_t code, const std::string& text, SqlPosition position,
                         const SourceLocation& where) const {
    ThrowTokenErrorText(code, text, position, end_, where);
  }

  // The result view "SQLEXEC" over the statement's databases with the table
  // as its root.
  void NewTarget(const std::string& database, const std::string& table);
  void FindMainTable(std::vector<SqlTablePair>& work, SqlPosition& position);
  // Adds the tables that link conditions tie to the master, recursively.
  void ResolveLinks(std::string masterDatabase, std::string masterTable, std::vector<SqlTablePair>& work);
  // The key that links the detail: a compound key that holds the link field
  // and the detail's condition fields, else the link field.
  const char* FindDetailKey(std::string database, std::string table, std::string linkField,
                            NamePairList& pairs, SqlPosition position);
  // Key components become preset key values, other pairs the record filter.
  void SetDetailKeyValues(std::string table, std::string key, std::string linkField, NamePairList& pairs,
                          SqlPosition position);

  SqlPosition end_ = nullptr;
  DbDescMap databases_;
  // Declared after the databases it reads, so it goes first.
  std::unique_ptr<RdmView> view_;
  std::vector<SqlTablePair> tableList_;
  std::vector<SqlCondition> conditions_;
  std::vector<SqlCondition> linkConditions_;
  std::vector<SqlCondition> valueConditions_;
  std::string resultText_;
  std::string mainTable_;
  std::string mainDatabase_;
  int32_t rowCount_ = 0;
  std::vector<std::string> tableNames_;
  RdmTable resultTable_;
  std::string keyName_;
  std::string status_;
};

// Text comparison without regard to letter case (single-byte).
bool SqlEqualsNoCase(const std::string& a, const char* b);
