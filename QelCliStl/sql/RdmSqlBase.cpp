/*
 * Resolves the names and conditions of one SQL statement against the open databases and reports
 * failures with their place in the text. A position walks the tokens up to end_, moved by
 * AcceptKeyword and NextToken, and Fail takes row and column from it. Bare field names are looked
 * up through tableList_, so that list must be filled before ParseConditions, which reads a clause
 * operand by operand into three vectors.
 */
#include "QelCliStl/sql/RdmSqlBase.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "QelUtils/QelExcept.h"
#include "dictionary/DbDescError.h"

// The casts matter for bytes above 127: where char is signed they would be negative, and toupper
// is undefined for negative values other than EOF.
bool SqlEqualsNoCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

void ThrowTokenErrorText(int32_t code, const std::string& text, SqlPosition position, SqlPosition end,
                         const SourceLocation& where) {
  // The end is one past the last token and cannot be read, so the last token's place is reported;
  // the statement must have one.
  if (position == end && position != nullptr) --position;
  const int32_t row = position != nullptr ? position->row : 0;
  const int32_t column = position != nullptr ? position->column : 0;
  // The fixed text takes 30 characters and the two numbers at most 11 each, so 53 bytes with the
  // final zero are enough.
  char place[80];
  std::snprintf(place, sizeof place, "Error in the row %i., column %i.: ", row, column);
  throw DbDescError(code, where, StrVector(place + text));
}

void ThrowTokenError(int32_t code, const char* text, SqlPosition position, SqlPosition end,
                     const SourceLocation& where) {
  ThrowTokenErrorText(code, text != nullptr ? std::string(text) : std::string(), position, end, where);
}

RdmSqlBase::RdmSqlBase() = default;
RdmSqlBase::~RdmSqlBase() = default;

// A keyword that is the last token is passed although the answer is false. RdmSqlExec::Dispatch
// needs this to step over the closing ";".
bool RdmSqlBase::AcceptKeyword(SqlPosition& position, const std::string& keyword) {
  if (position == end_ || !SqlEqualsNoCase(position->text, keyword.c_str())) return false;
  ++position;
  return position != end_;
}

void RdmSqlBase::NextToken(SqlPosition& position) {
  if (position != end_) ++position;
  // Reaching the end fails too, so after a normal return the position points at a readable token.
  if (position == end_) Fail(DescErrStatementEnd, (end_ - 1)->text, end_, QEL_LOCATION);
}

void RdmSqlBase::SplitName(const std::string& name, std::vector<std::string>& parts) {
  DbDescMap::SplitName(name, parts);
}

void RdmSqlBase::ResolveTable(const std::string& name, std::string& database, std::string& table,
                              SqlPosition& position) {
  std::vector<std::string> parts;
  // The split comes before any output is written, because RdmSqlExec::OpenWhereView passes
  // mainTable_ as both name and table.
  SplitName(name, parts);
  if (parts.size() == 1) {
    table = parts[0];
    int matches = 0;
    for (int32_t i = 0; i < databases_.Count() && matches < 2; ++i) {
      DbDesc& desc = databases_.GetDescRefByIndex(i);
      if (desc.RecordTypeByName(table) == -1) continue;
      database = desc.GetDbName();
      ++matches;
    }
    if (matches == 0) Fail(DescErrNoTable, table, position, QEL_LOCATION);
    if (matches > 1) Fail(DescErrAmbiguousTable, table, position, QEL_LOCATION);
    return;
  }
  if (parts.size() == 2) {
    // A database that is not open raises the map's own 2000, unpositioned.
    DbDesc& desc = databases_.GetDescRef(parts[0]);
    if (desc.RecordTypeByName(parts[1]) == -1)
      Fail(DescErrNoTable, parts[0] + "." + parts[1], position, QEL_LOCATION);
    database = parts[0];
    table = parts[1];
    return;
  }
  Fail(DescErrEmptyFrom, "", position, QEL_LOCATION);
}

namespace {

int32_t Failed(std::string& failure, std::string text, int32_t code) {
  failure = std::move(text);
  return code;
}

}  // namespace

void RdmSqlBase::ResolveField(const std::string& name, std::string& database, std::string& table,
                              std::string& field, SqlPosition& position) {
  std::string failure;
  if (const int32_t code = FindField(name, database, table, field, failure))
    Fail(code, failure, position, QEL_LOCATION);
}

int32_t RdmSqlBase::FindField(const std::string& name, std::string& database, std::string& table,
                              std::string& field, std::string& failure) {
  std::vector<std::string> parts;
  SplitName(name, parts);
  int matches = 0;
  switch (parts.size()) {
    case 1:
      // A bare field is searched in the statement's tables: with A and B both having ID, the name
      // ID is ambiguous.
      field = parts[0];
      for (const SqlTablePair& pair : tableList_) {
        if (matches == 2) break;
        if (databases_.GetDescRef(pair.first).FieldNumberByName(pair.second, field) == -1) continue;
        database = pair.first;
        table = pair.second;
        ++matches;
      }
      if (matches == 0) return Failed(failure, field, DescErrNoField);
      if (matches > 1) return Failed(failure, field, DescErrAmbiguousField);
      return 0;
    case 2:
      // Here the open databases are searched, whether or not the table is in tableList_. The value
      // 1.5 comes here too, as table 1 and field 5.
      table = parts[0];
      field = parts[1];
      for (int32_t i = 0; i < databases_.Count() && matches < 2; ++i) {
        DbDesc& desc = databases_.GetDescRefByIndex(i);
        if (desc.FieldNumberByName(table, field) == -1) continue;
        database = desc.GetDbName();
        ++matches;
      }
      if (matches == 0) return Failed(failure, table + "." + field, DescErrNoField);
      if (matches > 1) return Failed(failure, field, DescErrAmbiguousField);
      return 0;
    case 3:
      database = parts[0];
      table = parts[1];
      field = parts[2];
      if (databases_.GetDescRef(database).FieldNumberByName(table, field) == -1) {
        return Failed(failure, database + "." + table + "." + field, DescErrNoField);
      }
      return 0;
    default:
      return Failed(failure, name, DescErrNoField);
  }
}

void RdmSqlBase::FindDatabase(const std::string& name, std::string& database, SqlPosition& position) {
  for (int32_t i = 0; i < databases_.Count(); ++i) {
    const char* dbName = databases_.GetDescRefByIndex(i).GetDbName();
    if (SqlEqualsNoCase(name, dbName)) {
      database = dbName;
      return;
    }
  }
  Fail(DescErrNoTablespace, name, position, QEL_LOCATION);
}

SqlPosition RdmSqlBase::FindKeywordToken(SqlPosition from, SqlPosition to, const char* keyword) {
  for (SqlPosition p = from; p < to; ++p) {
    if (SqlEqualsNoCase(p->text, keyword)) return p;
  }
  return to;
}

int32_t RdmSqlBase::ParseOperand(SqlPosition position, SqlOperand& operand) {
  // Most operands of a condition are values: they are told without a throw.
  std::string failure;
  int32_t code = 0;
  // A value such as 1.2.3 reads as database 1, table 2, field 3, and GetDescRef throws when that
  // database is not open. The catch makes it an ordinary value.
  try {
    code = FindField(position->text, operand.database, operand.table, operand.field, failure);
  } catch (const QelExceptBase&) {
    code = 1;
  }
  if (code == 0) {
    operand.isValue = false;
    return 0;
  }
  // Name parts from the failed search may remain in the other members, so readers go by isValue;
  // ParseConditions uses the leftover field in its error text.
  operand.value = position->text;
  operand.isValue = true;
  return 1;
}

// With ID a column, ID BETWEEN 1 AND 5 gives left ID, op BETWEEN, right 1 and upper 5. NextToken
// follows the operands, so a token must stand behind the last value, such as the ";".
void RdmSqlBase::ParseConditions(SqlPosition start, SqlPosition& clauseEnd) {
  conditions_.clear();
  linkConditions_.clear();
  valueConditions_.clear();
  SqlPosition position = start;
  while (position < clauseEnd) {
    SqlCondition condition;
    ParseOperand(position, condition.left);
    condition.left.position = position;
    NextToken(position);
    bool complete = false;
    if (position < clauseEnd) {
      ParseOperand(position, condition.op);
      condition.op.position = position;
      NextToken(position);
      if (position < clauseEnd) {
        ParseOperand(position, condition.right);
        condition.right.position = position;
        NextToken(position);
        complete = true;
      }
    }
    const auto text = [&condition] {
      return condition.left.field + condition.op.value + condition.right.field;
    };
    // A condition that the clause end cuts short is refused, never applied
    // with a missing operator or value.
    if (!complete) Fail(DescErrBadCondition, text(), position, QEL_LOCATION);
    if (condition.left.isValue) std::swap(condition.left, condition.right);
    // Two values name no column to search by, so 1 = 1 is refused unless a field is called 1.
    if (condition.left.isValue && condition.right.isValue) {
      Fail(DescErrBadCondition, text(), position, QEL_LOCATION);
    }
    // BETWEEN consumes its AND here; otherwise the connector step below would take it as the link
    // to the next condition.
    if (SqlEqualsNoCase(condition.op.value, "BETWEEN")) {
      if (!AcceptKeyword(position, "AND")) {
        Fail(DescErrBadCondition, "Missing AND keyword! " + text(), position, QEL_LOCATION);
      }
      if (position >= clauseEnd) {
        Fail(DescErrBadCondition, "Missing second value after the AND keyword! " + text(), position,
             QEL_LOCATION);
      }
      ParseOperand(position, condition.upper);
      condition.upper.position = position;
      NextToken(position);
    }
    condition.kind =
        !condition.left.isValue && !condition.right.isValue ? SqlCondition::kLink : SqlCondition::kValue;
    conditions_.push_back(condition);
    // The connector, whatever it says: every connector counts as AND.
    if (position < clauseEnd) ++position;
  }
  // Sorting waits for the whole clause, so after a refused condition the link and value vectors
  // are empty while conditions_ holds the earlier ones.
  for (const SqlCondition& condition : conditions_) {
    (condition.kind == SqlCondition::kLink ? linkConditions_ : valueConditions_).push_back(condition);
  }
}
