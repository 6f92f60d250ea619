// The statement executor and the statement base over descriptions alone:
// dispatch, status and result texts, DESCRIBE, PRINT, name resolution and
// the condition parser.
#include "QelCliStl/sql/RdmSqlExec.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "QelCliStl/tables/RdmFld.h"
#include "SqlFixture.h"
#include "dictionary/DbDescError.h"

namespace {

struct Outcome {
  std::string status;
  std::string text;
};

// One executor runs the statements in order and each overwrites the outcome, so the result is that
// of the last one. Text without a ";" yields no statement, and both strings stay empty.
Outcome RunSql(const std::string& sql, DbDescMap databases = SqlDatabases()) {
  RdmSqlExec exec(nullptr);
  Outcome out;
  for (const SqlStatement& statement : SqlStatements(sql)) {
    exec.Execute(databases, statement);
    out.status = exec.GetStatus();
    out.text = exec.GetResultText();
  }
  return out;
}

// The rows also fix how the count is filled in: only the first %i of a PRINT text becomes 0, while
// a second %i, %s and %n stay as written.
TEST(RdmSqlExecTest, StatusAndResultTexts) {
  struct Case {
    const char* sql;
    const char* status;
    const char* text;  // the start of the result text
  } const cases[] = {
      {";", ":SUCCESS:0", ""},
      {"INSERT;", ":SUCCESS:0", ""},
      {"COMMIT;", ":SUCCESS:0", ""},
      {"ROLLBACK;", ":SUCCESS:0", ""},
      {"FOO;", ":ERROR:2027", "\r\nIsmeretlen token: Error in the row 1., column 4.: FOO"},
      {"PRINT 'two words';", "PRINT:SUCCESS:0", "two words"},
      {"PRINT;", "PRINT:SUCCESS:0", ""},
      {"PRINT 'x' y;", "PRINT:ERROR:2027", "x\r\n"},
      {"PRINT 'a %i b %s %i';", "PRINT:SUCCESS:0", "a 0 b %s %i"},
      {"PRINT '%1 %s %n';", "PRINT:SUCCESS:0", "%1 %s %n"},
      {"SELECT * FROM CUSTOMER;", "SELECT:ERROR:2042", "\r\n"},
      {"SELECT * FROM SHOP.CUSTOMER;", "SELECT:ERROR:10038", "\r\n"},  // no server here
      {"DESCRIBE NOSUCH;", "DESCRIBE:ERROR:2002", "Invalid object name\r\n"},
      {"DESCRIBE CUSTOMER;", "DESCRIBE:ERROR:2042", "Invalid object name\r\n"},
      {"DESCRIBE", "", ""},  // no statement without its ";"
  };
  for (const Case& c : cases) {
    const Outcome out = RunSql(c.sql);
    EXPECT_EQ(out.status, c.status) << c.sql;
    // Position 0 means the result starts with the expected text. An empty expected text matches
    // any result, so those rows test the status alone.
    EXPECT_EQ(out.text.find(c.text), 0u) << c.sql << " gave " << out.text;
  }
}

// The status has no "PRINT" before the colon, unlike a PRINT that fails on its own syntax: the
// empty map is refused before the statement's keyword is recorded.
TEST(RdmSqlExecTest, AnEmptyMapFailsEveryStatement) {
  EXPECT_EQ(RunSql("PRINT 'x';", DbDescMap()).status, ":ERROR:2008");
}

// The first call puts the count 0 in place of %i; a second call must return the same text, so
// reading the result does not alter it.
TEST(RdmSqlExecTest, ResultTextIsFilledOnceAndStaysFilled) {
  RdmSqlExec exec(nullptr);
  DbDescMap databases = SqlDatabases();
  exec.Execute(databases, SqlStatements("PRINT '%i record deleted.';")[0]);
  EXPECT_STREQ(exec.GetResultText(), "0 record deleted.");
  EXPECT_STREQ(exec.GetResultText(), "0 record deleted.");
}

// The keyword may be shortened to "desc" and names may be in lower case. NOTE needs no database
// part, whereas a bare CUSTOMER, which both SHOP and OTHER have, fails with 2042.
TEST(RdmSqlExecTest, DescribeWritesTheTableDefinition) {
  const std::string customer =
      "create table CUSTOMER(\r\n  ID  NUMBER(10),\r\n  NAME  VARCHAR2(33),\r\n  CITY  VARCHAR2(21),\r\n"
      "  AGE  NUMBER(5),\r\n  CODE  VARCHAR2(8));\r\n";
  EXPECT_EQ(RunSql("DESCRIBE SHOP.CUSTOMER;").text, customer);
  EXPECT_EQ(RunSql("desc shop.customer;").text, customer);
  EXPECT_EQ(RunSql("DESCRIBE SHOP.CUSTOMER;").status, "DESCRIBE:SUCCESS:0");
  EXPECT_EQ(
      RunSql("DESCRIBE NOTE;").text,
      "create table NOTE(\r\n  TEXT  VARCHAR2(41),\r\n  WHEN  NUMBER(20,10),\r\n  SEEN  NUMBER(10));\r\n");
  // A group's members keep their own types.
  const std::string orders = RunSql("DESCRIBE ORDERS;").text;
  EXPECT_NE(orders.find("  NET  NUMBER(20,10),\r\n  TAX  NUMBER(20,10)"), std::string::npos) << orders;
}

// The unknown token ends only its own statement. The second one runs on the same executor, and
// neither the error status nor the error text of the first shows in its result.
TEST(RdmSqlExecTest, AStatementStopsAtItsFirstFailureAndTheNextRuns) {
  const Outcome out = RunSql("FOO; PRINT 'after';");
  EXPECT_EQ(out.status, "PRINT:SUCCESS:0");
  EXPECT_EQ(out.text, "after");
}

// The statement base with its members reachable.
class Probe : public RdmSqlBase {
 public:
  // Appends the ";" that SqlStatements needs to yield a statement, then takes the first one, so
  // sql must hold a single statement.
  explicit Probe(const std::string& sql, std::vector<SqlTablePair> tables = {})
      : statement_(SqlStatements(sql + ";")[0]) {
    databases_ = SqlDatabases();
    tableList_ = std::move(tables);
    // Points into this object's own statement_, so a copied Probe would keep an end inside the
    // source's tokens.
    end_ = statement_.data() + statement_.size();
  }
  SqlPosition Begin() const { return statement_.data(); }
  // The closing ";", which the condition tests pass as the end so that it is not parsed as part of
  // a condition.
  SqlPosition Last() const { return end_ - 1; }
  SqlPosition End() const { return end_; }

 private:
  SqlStatement statement_;
};

// Gives the code and first argument of a DbDescError, or 0 and an empty text when nothing was
// thrown. The callers expect nonzero codes, so a missing exception fails the comparison. Other
// exception types pass through to the test framework.
std::pair<int32_t, std::string> Caught(const std::function<void()>& work) {
  try {
    work();
  } catch (const DbDescError& e) {
    return {e.GetCode(), e.GetArgs().empty() ? std::string() : std::string(e.GetArgs()[0])};
  }
  return {0, ""};
}

TEST(RdmSqlBaseTest, TokenWalking) {
  Probe p("A B");
  SqlPosition at = p.Begin();
  EXPECT_TRUE(p.AcceptKeyword(at, "a"));
  // A match ignores case and moves the position by one token; a mismatch, as with "C" below,
  // leaves it where it was.
  EXPECT_EQ(at, p.Begin() + 1);
  EXPECT_FALSE(p.AcceptKeyword(at, "C"));
  EXPECT_EQ(at, p.Begin() + 1);
  SqlPosition last = p.Last();
  EXPECT_EQ(Caught([&] { p.NextToken(last); }),
            std::make_pair(2020, std::string("Error in the row 1., column 4.: ;")));
  // The token does match, but accepting it would move past the end of the statement, so the answer
  // is false.
  EXPECT_FALSE(p.AcceptKeyword(last, ";"));  // nothing follows the ";"

  // SplitName appends to the vector without clearing it, turns parts to upper case and skips empty
  // ones: "a..b" adds A and B, ".c" adds C, and "..." adds nothing.
  std::vector<std::string> parts;
  p.SplitName("a..b", parts);
  p.SplitName(".c", parts);
  p.SplitName("...", parts);
  EXPECT_EQ(parts, (std::vector<std::string>{"A", "B", "C"}));
}

TEST(RdmSqlBaseTest, ResolvingTablesAndFields) {
  // The table list holds two SHOP tables, yet a bare CUSTOMER is still ambiguous below:
  // ResolveTable searches all the databases, not just the list. A bare field name is looked up in
  // the list, so NAME fails with 2043 here but resolves in ParsingConditions, where CUSTOMER is
  // listed alone.
  Probe p("x", {{"SHOP", "CUSTOMER"}, {"SHOP", "ORDERS"}});
  SqlPosition at = p.Begin();
  std::string db, table, field;
  p.ResolveTable("orders", db, table, at);
  EXPECT_EQ(db + "." + table, "SHOP.ORDERS");
  p.ResolveTable("other.customer", db, table, at);
  EXPECT_EQ(db + "." + table, "OTHER.CUSTOMER");

  struct Case {
    std::function<void()> work;
    int32_t code;
    const char* text;
  } const cases[] = {
      {[&] { p.ResolveTable("CUSTOMER", db, table, at); }, 2042, "CUSTOMER"},
      {[&] { p.ResolveTable("NONE", db, table, at); }, 2002, "NONE"},
      {[&] { p.ResolveTable("SHOP.NOTE", db, table, at); }, 2002, "SHOP.NOTE"},
      {[&] { p.ResolveTable("...", db, table, at); }, 2045, ""},
      {[&] { p.ResolveTable("A.B.C", db, table, at); }, 2045, ""},
      {[&] { p.ResolveField("NAME", db, table, field, at); }, 2043, "NAME"},
      {[&] { p.ResolveField("LABEL", db, table, field, at); }, 2003, "LABEL"},
      {[&] { p.ResolveField("CUSTOMER.NONE", db, table, field, at); }, 2003, "CUSTOMER.NONE"},
      {[&] { p.ResolveField("SHOP.ORDERS.NONE", db, table, field, at); }, 2003, "SHOP.ORDERS.NONE"},
      {[&] { p.ResolveField("a.b.c.d", db, table, field, at); }, 2003, "a.b.c.d"},
  };
  // The position stays on the first token, "x", so every message names column 2, the one after it.
  for (const Case& c : cases) {
    const auto [code, arg] = Caught(c.work);
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(arg, std::string("Error in the row 1., column 2.: ") + c.text);
  }
  // A database part that names no open database: the map's own 2000.
  EXPECT_EQ(Caught([&] { p.ResolveTable("NODB.T", db, table, at); }).first, 2000);

  // With only the field given, the database and table are filled in from the table list.
  p.ResolveField("ORDERID", db, table, field, at);
  EXPECT_EQ(db + "." + table + "." + field, "SHOP.ORDERS.ORDERID");
  // TABLE.FIELD is found also for a table outside the table list.
  p.ResolveField("note.seen", db, table, field, at);
  EXPECT_EQ(db + "." + table + "." + field, "OTHER.NOTE.SEEN");
  p.ResolveField("SHOP.CUSTOMER.NAME", db, table, field, at);
  EXPECT_EQ(db + "." + table + "." + field, "SHOP.CUSTOMER.NAME");
}

TEST(RdmSqlBaseTest, ParsingConditions) {
  const std::vector<SqlTablePair> tables = {{"SHOP", "CUSTOMER"}, {"SHOP", "ORDERS"}};
  {
    // The first AND belongs to BETWEEN and the second joins conditions, so the text holds three
    // conditions, not four.
    Probe p("5 = ID OR CITY BETWEEN 'A' AND 'B' AND ORDERS.CUSTID = CUSTOMER.ID", tables);
    SqlPosition end = p.Last();
    p.ParseConditions(p.Begin(), end);
    // ASSERT rather than EXPECT, because the lines below index into the vector and must not run
    // when it is too short.
    ASSERT_EQ(p.Conditions().size(), 3u);
    const SqlCondition& first = p.Conditions()[0];
    // A value written first is swapped with the field: "5 = ID" is stored with ID on the left and
    // 5 on the right.
    EXPECT_EQ(first.left.field, "ID");
    EXPECT_EQ(first.op.value, "=");
    EXPECT_EQ(first.right.value, "5");
    EXPECT_EQ(first.kind, SqlCondition::kValue);
    EXPECT_EQ(p.Conditions()[1].upper.value, "B");
    // A comparison of two fields goes to the link conditions and one with a value to the value
    // conditions, so the three split into one and two.
    ASSERT_EQ(p.LinkConditions().size(), 1u);
    EXPECT_EQ(p.LinkConditions()[0].left.table, "ORDERS");
    EXPECT_EQ(p.LinkConditions()[0].right.table, "CUSTOMER");
    EXPECT_EQ(p.ValueConditions().size(), 2u);
  }
  {
    // A literal that names a column is that column.
    Probe p("NAME = 'CITY'", {{"SHOP", "CUSTOMER"}});
    SqlPosition end = p.Last();
    p.ParseConditions(p.Begin(), end);
    EXPECT_EQ(p.LinkConditions().size(), 1u);
  }
  // Each expected column is the length of the text plus one, where the ";" stands: "ID BETWEEN 1
  // 5" has 14 characters and reports 15. The messages repeat the tokens read so far without
  // spaces, hence "IDBETWEEN1".
  struct Case {
    const char* where;
    const char* text;
  } const cases[] = {
      {"1 = 1", "Error in the row 1., column 6.: 1=1"},
      {"ID BETWEEN 1 5", "Error in the row 1., column 15.: Missing AND keyword! IDBETWEEN1"},
      {"ID BETWEEN 1 AND",
       "Error in the row 1., column 17.: Missing second value after the AND keyword! IDBETWEEN1"},
      {"ID =", "Error in the row 1., column 5.: ID="},
      {"ID", "Error in the row 1., column 3.: ID"},
  };
  for (const Case& c : cases) {
    // Parsed conditions collect in the Probe, so each case starts with a new one.
    Probe p(c.where, {{"SHOP", "CUSTOMER"}});
    SqlPosition end = p.Last();
    const auto [code, arg] = Caught([&] { p.ParseConditions(p.Begin(), end); });
    EXPECT_EQ(code, 2021) << c.where;
    EXPECT_EQ(arg, c.text) << c.where;
  }
}

}  // namespace

namespace {

class ValueProbe : public Probe {
 public:
  // The statement "x" only supplies a position for error messages; the value to parse is passed to
  // Value separately.
  ValueProbe() : Probe("x") {}
  // The value as the field of OTHER.NOTE would take it.
  std::string Value(std::string value, const char* field) {
    RdmFld target(&databases_.GetDescRef("OTHER"), "NOTE", field, false);
    SqlPosition at = Begin();
    // ParseValue replaces the value in place, and the target field decides the form of the result.
    ParseValue(value, target, at);
    return value;
  }
};

TEST(RdmSqlValuesTest, ValueTerms) {
  ValueProbe p;
  EXPECT_EQ(p.Value("12.5", "WHEN"), "12.5");
  EXPECT_EQ(p.Value("abc", "TEXT"), "abc");
  // The target field picks the form of a date: WHEN takes it as the digits of year to second,
  // while SEEN takes seconds since 1970.01.01, so one day later is 86400. TEXT refuses TO_DATE
  // altogether, as a case below shows.
  EXPECT_EQ(p.Value("TO_DATE('2020.01.02 10:11:12', 'YYYY.MM.DD HH:MI:SS')", "WHEN"), "20200102101112");
  EXPECT_EQ(p.Value("TO_DATE('1970.01.02', '%Y.%m.%d')", "SEEN"), "86400");
  std::vector<std::string> parameters;
  SqlPosition at = p.Begin();
  // The backslash keeps the quote after it inside the string, and blanks around commas are
  // skipped. The last string has no closing quote and is left out of the list without an error.
  p.ParseParameterList("'a\\'b' , 'c' ,'unclosed", parameters, at);
  EXPECT_EQ(parameters, (std::vector<std::string>{"a'b", "c"}));

  // A variable is needed because SplitNextval cuts the suffix off its argument. With two name
  // parts before NEXTVAL it returns false and leaves the text unchanged.
  std::string name = "ORDERS.nextval";
  EXPECT_TRUE(RdmSqlBase::SplitNextval(name));
  EXPECT_EQ(name, "ORDERS");
  name = "A.B.NEXTVAL";
  EXPECT_FALSE(RdmSqlBase::SplitNextval(name));
  EXPECT_EQ(name, "A.B.NEXTVAL");

  struct Case {
    const char* value;
    const char* field;
    int32_t code;
    const char* text;
  } const cases[] = {
      {"TO_DATE('2020')", "WHEN", 2006,
       "Error in the row 1., column 2.: Cannot convert field value - parameter number is invalid: "
       "TO_DATE('2020')"},
      {"TO_DATE('2020',, 'YYYY')", "WHEN", 2006, "Error in the row 1., column 2.: Wrong paremeter list."},
      {"TO_DATE('2020' 'YYYY')", "WHEN", 2006, "Error in the row 1., column 2.: Wrong paremeter list."},
      {"TO_DATE '2020', 'YYYY')", "WHEN", 2006, "Error in the row 1., column 2.: Missing open parentheses: "},
      {"TO_DATE('2020', 'YYYY'", "WHEN", 2006, "Error in the row 1., column 2.: Missing close parentheses: "},
      {"TO_DATE(2020, 'YYYY')", "WHEN", 2006,
       "Error in the row 1., column 2.: Missing string begin delimeter."},
      {"TO_DATE('2020', 'YYYY\\)", "WHEN", 2006,
       "Error in the row 1., column 2.: Missing string end delimeter."},
      {"TO_DATE('2020.01.01', 'YYYY.MM.DD')", "TEXT", 2006, "Error in the row 1., column 2.: TEXT TO_DATE"},
      {"SYSDATE", "TEXT", 2006, "Error in the row 1., column 2.: TEXT SYSDATE"},
      {"SYSDATE", "SEEN", 10038, "pfGetServerTime"},  // no server in this test
      {"S.nextval", "SEEN", 10038, "pfGetNextId"},
  };
  for (const Case& c : cases) {
    const auto [code, arg] = Caught([&] { p.Value(c.value, c.field); });
    EXPECT_EQ(code, c.code) << c.value;
    // Only the start is compared, so an expected text may stop at the colon where the message goes
    // on to quote its input.
    EXPECT_EQ(arg.find(c.text), 0u) << c.value << " gave " << arg;
  }
}

}  // namespace
