// SQL that converts or fails, as a host sees it through the loaded library
// over a database made by SrvCreateDatabase: values that do not convert,
// NULLs, dates, failed writes inside UPDATE and DELETE, the texts of failed
// statements and texts, the result a failed SELECT leaves, and the SQL
// transaction that outlives its run.
#include "SqlCreatedDatabase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "QelCliStl/sql/RdmSqlExec.h"
#include "QelCliStl/store/RdmStoreTab.h"
#include "QelCliStl/tables/DbDescMap.h"
#include "SqlFixture.h"

namespace qeltest {
namespace {

// The message of the code up to its first placeholder.
std::string MessageStart(int32_t code) {
  const std::string text = CodeMessage(code);
  return text.substr(0, text.find("%1"));
}

// Whether the text is the one a statement failing with `code` leaves: the
// text before the failure, then CR LF and the code's message.
::testing::AssertionResult FailedWith(const std::string& text, const std::string& before, int32_t code) {
  const std::string start = before + "\r\n" + MessageStart(code);
  if (text.compare(0, start.size(), start) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the text is \"" << text << "\", not one that starts with \"" << start << "\"";
}

TEST_F(CreatedDatabaseSql, ValuesOfTheFieldsTypeAreStored) {
  EXPECT_EQ(
      Run("INSERT INTO ITEM VALUES (1, 'a', -5, 2.5, 1.25, 4000000000, "
          "TO_DATE('2024-01-02 03:04:05', 'YYYY-MM-DD HH:MI:SS'), TO_DATE('1970-01-02', 'YYYY-MM-DD'));"),
      "1 record inserted.");
  EXPECT_EQ(Run("INSERT INTO ITEM (ID, QTY, PRICE, SEEN) VALUES (+2, 32767, -1e3, -2147483648);"),
            "1 record inserted.");
  const std::vector<ItemRow> rows = Rows<ItemRow>(kItem);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(+rows[0].qty, -5);
  EXPECT_EQ(+rows[0].price, 2.5);
  EXPECT_EQ(+rows[0].weight, 1.25f);
  EXPECT_EQ(+rows[0].stock, 4000000000u);
  EXPECT_EQ(+rows[0].when, 20240102030405.0);
  EXPECT_EQ(+rows[0].seen, 86400);
  EXPECT_EQ(+rows[1].id, 2);
  EXPECT_EQ(+rows[1].qty, 32767);
  EXPECT_EQ(+rows[1].price, -1000.0);
  EXPECT_EQ(+rows[1].seen, INT32_MIN);
}

TEST_F(CreatedDatabaseSql, AValueThatDoesNotConvertFailsTheStatementAndWritesNothing) {
  struct Case {
    const char* sql;
    int32_t code;
  } const cases[] = {
      {"INSERT INTO ITEM (ID, QTY) VALUES (1, 'abc');", DescErrBadFieldValue},
      {"INSERT INTO ITEM (ID, SEEN) VALUES (1, 99999999999);", DescErrBadFieldValue},
      {"INSERT INTO ITEM (ID, QTY) VALUES (1, 4.7);", DescErrBadFieldValue},
      {"INSERT INTO ITEM (ID, QTY) VALUES (1, '12abc');", DescErrBadFieldValue},
      {"INSERT INTO ITEM (ID, QTY) VALUES (1, 32768);", DescErrBadFieldValue},
      {"INSERT INTO ITEM (ID, STOCK) VALUES (1, -1);", DescErrBadFieldValue},
      {"INSERT INTO ITEM (ID, PRICE) VALUES (1, '1.5x');", DescErrBadFieldValue},
      {"INSERT INTO ITEM (ID, PRICE) VALUES (1, '');", DescErrBadFieldValue},
      {"INSERT INTO ITEM (ID, WEIGHT) VALUES (1, 1e39);", DescErrBadFieldValue},
      {"INSERT INTO ITEM VALUES ('1x', 'a', 1, 1, 1, 1, 1, 1);", DescErrBadFieldValue},
      // A date that does not fit its mask, a mask in another notation, three
      // arguments.
      {"INSERT INTO ITEM (ID, WHEN) VALUES (1, TO_DATE('garbage', 'YYYY-MM-DD'));", DescErrBadFieldOp},
      {"INSERT INTO ITEM (ID, WHEN) VALUES (1, TO_DATE('2024-01-02', 'yyyy-mm-dd'));", DescErrBadFieldOp},
      {"INSERT INTO ITEM (ID, SEEN) VALUES (1, TO_DATE('2024', 'YYYY-MM-DD'));", DescErrBadFieldOp},
      {"INSERT INTO ITEM (ID, SEEN) VALUES (1, TO_DATE('2024/01/02', 'YYYY-MM-DD'));", DescErrBadFieldOp},
      {"INSERT INTO ITEM (ID, SEEN) VALUES (1, TO_DATE('2024-01-02 junk', 'YYYY-MM-DD'));",
       DescErrBadFieldOp},
      {"INSERT INTO ITEM (ID, WHEN) VALUES (1, TO_DATE('2024-01-02', 'YYYY-MM-DD', 'x'));",
       DescErrBadFieldOp},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(FailedWith(Run(c.sql), "", c.code)) << c.sql;
  }
  EXPECT_TRUE(Rows<ItemRow>(kItem).empty());

  ASSERT_EQ(Run("INSERT INTO ITEM (ID, QTY) VALUES (1, 3);"), "1 record inserted.");
  EXPECT_TRUE(FailedWith(Run("UPDATE ITEM SET QTY = 'abc';"), "", DescErrBadFieldValue));
  EXPECT_TRUE(FailedWith(Run("UPDATE ITEM SET QTY = 7.5 WHERE ID = 1;"), "", DescErrBadFieldValue));
  const std::vector<ItemRow> rows = Rows<ItemRow>(kItem);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(+rows[0].qty, 3);
}

TEST_F(CreatedDatabaseSql, NullLeavesTheFieldClearedInBothForms) {
  EXPECT_EQ(Run("INSERT INTO ITEM (ID, NAME, QTY) VALUES (1, NULL, null);"), "1 record inserted.");
  EXPECT_EQ(Run("INSERT INTO ITEM VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"),
            "1 record inserted.");
  const std::vector<ItemRow> rows = Rows<ItemRow>(kItem);
  ASSERT_EQ(rows.size(), 2u);
  for (const ItemRow& row : rows) {
    EXPECT_STREQ(row.name, "") << +row.id;
    EXPECT_EQ(+row.qty, 0) << +row.id;
    EXPECT_EQ(+row.seen, 0) << +row.id;
  }
}

TEST_F(CreatedDatabaseSql, AFailedWriteFailsUpdateAndDeleteAndTheCountSaysWhatChanged) {
  ASSERT_EQ(Run("INSERT INTO ITEM (ID, NAME) VALUES (1, 'x'); INSERT INTO ITEM (ID, NAME) VALUES (2, 'x'); "
                "INSERT INTO ITEM (ID, NAME) VALUES (3, 'y'); COMMIT;"),
            "Transaction commited.");
  // The first record takes the key 7, the second cannot.
  EXPECT_TRUE(FailedWith(Run("UPDATE ITEM SET ID = 7;"), "1 record updated.", SrvErrDuplicate));
  EXPECT_TRUE(
      FailedWith(Run("UPDATE ITEM SET ID = 8 WHERE NAME = 'x';"), "1 record updated.", SrvErrDuplicate));
  ASSERT_EQ(Export<decltype(::SrvEndTransaction)>("SrvEndTransaction")(user_, 0), 0u);

  // Another client holds the table for reading: its records can be read, but no delete goes through.
  const uint32_t other = LogOn("SUPERVISOR", 2);
  ASSERT_EQ(Export<decltype(::SrvOpenDbExA)>("SrvOpenDbExA")(other, kShopDb, "SHOP", 0), 0u);
  const uint8_t lock[9] = {kShopDb, 0, 0, 0, kItem & 0xff, kItem >> 8, 0, 0, 'r'};
  ASSERT_EQ(Export<decltype(::SrvBeginTransaction)>("SrvBeginTransaction")(other, "HOLD", sizeof lock, lock),
            0u);
  const std::string deleted = Run("DELETE FROM ITEM;");
  EXPECT_EQ(deleted.find("0 record deleted.\r\n"), 0u) << deleted;
  EXPECT_EQ(Export<decltype(::SrvEndTransaction)>("SrvEndTransaction")(other, 0), 0u);
  Export<decltype(::SrvLogoffUser)>("SrvLogoffUser")(other);
  EXPECT_EQ(Rows<ItemRow>(kItem).size(), 3u);
}

TEST_F(CreatedDatabaseSql, DeleteWithoutWhereRemovesEveryRecord) {
  std::string inserts;
  for (int i = 1; i <= 300; ++i) inserts += "INSERT INTO ITEM (ID) VALUES (" + std::to_string(i) + ");";
  ASSERT_EQ(Run(inserts + "COMMIT;"), "Transaction commited.");
  EXPECT_EQ(Run("DELETE FROM ITEM;"), "300 record deleted.");
  EXPECT_TRUE(Rows<ItemRow>(kItem).empty());
  EXPECT_EQ(Run("DELETE FROM ITEM;"), "0 record deleted.");
}

// The debug log's trace of the record calls shows how DELETE walks.
class CreatedDatabaseSqlTraced : public CreatedDatabaseSql {
 protected:
  CreatedDatabaseSqlTraced() : CreatedDatabaseSql("debuglog=\"16\"") {}
  size_t Calls(const std::string& name) {
    const std::string log = ServerHost::ReadFile(folder_ + "debug.rdm");
    size_t count = 0;
    // The call lines: ": name" and blanks up to the names in brackets.
    const std::string call = ": " + name + " ";
    for (size_t at = log.find(call); at != std::string::npos; at = log.find(call, at + 1)) ++count;
    return count;
  }
};

TEST_F(CreatedDatabaseSqlTraced, DeleteWithoutWhereWalksTheTableOnce) {
  std::string inserts;
  for (int i = 1; i <= 50; ++i) inserts += "INSERT INTO ITEM (ID) VALUES (" + std::to_string(i) + ");";
  ASSERT_EQ(Run(inserts + "COMMIT;"), "Transaction commited.");
  const size_t firstBefore = Calls("SrvFirstRec");
  EXPECT_EQ(Run("DELETE FROM ITEM;"), "50 record deleted.");
  // One search from the first record, not one for every record deleted.
  EXPECT_EQ(Calls("SrvFirstRec") - firstBefore, 1u);
}

TEST_F(CreatedDatabaseSql, AFailedSelectLeavesItsMessageAndThePreviousRows) {
  ASSERT_EQ(Run("INSERT INTO ITEM (ID, NAME) VALUES (1, 'a'); INSERT INTO ITEM (ID, NAME) VALUES (2, 'b'); "
                "COMMIT;"),
            "Transaction commited.");
  ASSERT_EQ(Run("SELECT * FROM ITEM WHERE ID = 2;"), "1 row selected.");
  EXPECT_TRUE(FailedWith(Run("SELECT * FROM ITEM WHERE 1 = 1;"), "", DescErrBadCondition));
  EXPECT_EQ(ResultIds(), std::vector<int32_t>{2});
  EXPECT_TRUE(FailedWith(Run("SELECT NOPE FROM ITEM;"), "", DescErrNoField));
  EXPECT_EQ(ResultIds(), std::vector<int32_t>{2});
  // The text before the failure stays in front of it.
  EXPECT_TRUE(
      FailedWith(Run("PRINT 'so far' SELECT * FROM ITEM WHERE 1 = 1;"), "so far", DescErrBadCondition));

  // Names far beyond any the dictionary holds fail with their message too.
  const std::string longName(65536, 'N');
  for (const std::string& sql : {"SELECT " + longName + " FROM ITEM;", "SELECT * FROM " + longName + ";",
                                 "SELECT " + longName + " FROM " + longName + ";",
                                 "SELECT " + longName + "." + longName + " FROM " + longName + " WHERE " +
                                     longName + "." + longName + " = 1;"}) {
    const std::string text = Run(sql);
    EXPECT_EQ(text.find("\r\n"), 0u) << text.substr(0, 200);
    EXPECT_GT(text.size(), 2u);
  }
  EXPECT_EQ(ResultIds(), std::vector<int32_t>{2});
}

TEST_F(CreatedDatabaseSql, ATextThatDoesNotTokenizeIsAnExceptionOfTheExport) {
  ASSERT_EQ(Run("PRINT 'before';"), "before");
  const auto errorLines = [&] {
    const std::string log = GeneralLog();
    size_t lines = 0;
    for (size_t at = log.find("[E] "); at != std::string::npos; at = log.find("[E] ", at + 1)) ++lines;
    return lines;
  };
  const size_t linesBefore = errorLines();
  for (const uint32_t subOperation : {71u, 72u}) {
    EXPECT_EQ(Sql("PRINT 'open;", subOperation), static_cast<uint32_t>(SrvErrException)) << subOperation;
    const std::string text = ResultText();
    EXPECT_EQ(text.find(MessageStart(DescErrBadObjectName)), 0u) << text;
    EXPECT_NE(text.find("Error row: 1 col: 13."), std::string::npos) << text;
    EXPECT_EQ(Sql("INSERT INTO ITEM (ID, WHEN) VALUES (1, TO_DATE('2024');", subOperation),
              static_cast<uint32_t>(SrvErrException));
    EXPECT_NE(ResultText().find("Bad parameter count in to_date function."), std::string::npos);
  }
  // Each is one kind-E line of the general log.
  EXPECT_EQ(errorLines() - linesBefore, 4u) << GeneralLog();
  // Nothing was parsed: a run of the text held runs nothing.
  EXPECT_EQ(Sql(nullptr, 71), 0u);
  EXPECT_NE(ResultText().find("Bad parameter count in to_date function."), std::string::npos);
}

TEST_F(CreatedDatabaseSql, ATextWithoutStatementsLeavesAnEmptyResultText) {
  ASSERT_EQ(Run("PRINT 'before';"), "before");
  EXPECT_EQ(Run("PRINT 'no end'"), "");
  ASSERT_EQ(Run("PRINT 'before';"), "before");
  EXPECT_EQ(Run("PRINT 'x'; -- a comment without its line end"), "x");
  EXPECT_EQ(Run("-- only a comment"), "");
  ASSERT_EQ(Run("PRINT 'before';"), "before");
  EXPECT_EQ(Sql("PRINT 'parsed only'", 72), 0u);
  EXPECT_EQ(ResultText(), "");
}

TEST_F(CreatedDatabaseSql, AScriptFileMarkThatIsNotTheFirstTokenIsABadCommand) {
  const std::string text = Run("COMMIT @;");
  EXPECT_TRUE(FailedWith(text, "", DescErrBadKeyword));
  EXPECT_NE(text.find("Bad file processing command!"), std::string::npos) << text;
}

TEST_F(CreatedDatabaseSql, TheResultTableAnswersAnAlias) {
  ASSERT_EQ(Run("INSERT INTO ITEM (ID, NAME) VALUES (1, 'b'); INSERT INTO ITEM (ID, NAME) VALUES (2, 'c'); "
                "INSERT INTO ITEM (ID, NAME) VALUES (3, 'a'); COMMIT;"),
            "Transaction commited.");
  EXPECT_EQ(Run("SELECT NAME AS N, QTY FROM ITEM ORDER BY N DESC;"), "3 row selected.");
  EXPECT_EQ(ResultIds(), (std::vector<int32_t>{2, 1, 3}));
}

TEST_F(CreatedDatabaseSql, ADetailLinksOnTheKeyWithTheLongestRunOfItsConditions) {
  ASSERT_EQ(
      Run("INSERT INTO CUST VALUES (1, 'one'); INSERT INTO LINE VALUES (1, 1, 'A', 1, 'red'); "
          "INSERT INTO LINE VALUES (2, 1, 'A', 2, 'blue'); INSERT INTO LINE VALUES (3, 1, 'B', 1, 'red'); "
          "COMMIT;"),
      "Transaction commited.");
  // The executor itself, its server calls going to the loaded library, so
  // that the detail's key, preset key values and record filter can be seen.
  DbDescMap databases;
  databases.SetHandle(user_);
  ASSERT_TRUE(databases.OpenAllTablespaces());
  struct Case {
    const char* conditions;
    const char* key;                             // the detail's link key
    std::map<std::string, std::string> presets;  // its preset key values
    size_t filters;                              // and its record filter
    const char* text;
  } const cases[] = {
      // CK3 has more components than there are pairs: it is passed over,
      // and the link field links.
      {"LINE.KIND = 'A'", "CID", {}, 1, "2 row selected."},
      {"LINE.KIND = 'A' AND LINE.SEQ = 2", "CK3", {{"KIND", "A"}, {"SEQ", "2"}}, 0, "1 row selected."},
      // CKC holds the link field and COLOR, CK3 the link field alone before
      // KIND: the longer run wins, and KIND filters.
      {"LINE.COLOR = 'red' AND LINE.KIND = 'A'", "CKC", {{"COLOR", "red"}}, 1, "1 row selected."},
  };
  for (const Case& c : cases) {
    const std::string sql =
        std::string("SELECT * FROM CUST, LINE WHERE LINE.CID = CUST.CID AND ") + c.conditions + ";";
    RdmSqlExec exec(nullptr);
    const SqlStatementList statements = SqlStatements(sql);
    ASSERT_EQ(statements.size(), 1u);
    exec.Execute(databases, statements[0]);
    ASSERT_STREQ(exec.GetStatus(), "SELECT:SUCCESS:0") << sql << ": " << exec.GetResultText();
    EXPECT_EQ(std::string(exec.GetResultText()), c.text) << sql;
    RdmStoreTab* main = exec.GetResultTable();
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->GetDetails().size(), 1u);
    const RdmStoreTab& line = *main->GetDetails().begin()->second;
    EXPECT_EQ(line.GetLinkKey(), c.key) << sql;
    const std::map<std::string, std::string> presets(line.GetIndexedNames().begin(),
                                                     line.GetIndexedNames().end());
    EXPECT_EQ(presets, c.presets) << sql;
    EXPECT_EQ(line.GetNamePairs().size(), c.filters) << sql;
    // The same through the export.
    EXPECT_EQ(Run(sql), c.text) << sql;
  }
}

// The server keeps one navigation key per table for the whole connection, and
// the statements select the keys they need on it: the key the host chose is
// its own again when the run ends.
TEST_F(CreatedDatabaseSql, TheKeyTheHostChoseOutlivesARun) {
  ASSERT_EQ(
      Run("INSERT INTO LINE VALUES (1, 5, 'a', 1, 'red'); INSERT INTO LINE VALUES (2, 6, 'b', 1, 'red'); "
          "COMMIT;"),
      "Transaction commited.");
  constexpr int32_t kLineCustomer = 2001;
  const char* const statements[] = {
      "UPDATE LINE SET COLOR = 'blue' WHERE LID = 1;",  "DELETE FROM LINE WHERE LID = 2;",
      "INSERT INTO LINE VALUES (3, 5, 'c', 2, 'red');", "SELECT * FROM LINE WHERE LID = 1;",
      "UPDATE LINE SET LID = 9 WHERE LID = 99;",
  };
  auto defineKey = Export<decltype(::SrvDefineKey)>("SrvDefineKey");
  auto findRec = Export<decltype(::SrvFindRec)>("SrvFindRec");
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    ASSERT_EQ(defineKey(user_, kShopDb, kLine, kLineCustomer), 0u);
    Run(sql);
    LineRow row{};
    row.cust = 5;
    void* p = &row;
    EXPECT_EQ(findRec(user_, kShopDb, kLine, sizeof row, &p), 0u) << "found by the customer key";
  }
}

// SQL's transaction stays open on the connection after its run; a later
// run's COMMIT does not end it, the exports or an implicit commit do, and a
// log-off rolls it back with a warning in the user's log.
TEST_F(CreatedDatabaseSql, TheSqlTransactionOutlivesItsRun) {
  const auto reconnect = [&] {
    Export<decltype(::SrvLogoffUser)>("SrvLogoffUser")(user_);
    user_ = LogOn("SUPERVISOR", 1);
    ASSERT_EQ(Export<decltype(::SrvOpenDbExA)>("SrvOpenDbExA")(user_, kShopDb, "SHOP", 0), 0u);
  };
  const std::string warning = "rolls back the transaction that its SQL left open.";
  const auto warnings = [&] {
    const std::string log = UserLog();
    size_t count = 0;
    for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++count;
    return count;
  };

  EXPECT_EQ(Run("INSERT INTO ITEM (ID) VALUES (1);"), "1 record inserted.");
  EXPECT_EQ(Run("COMMIT;"), "");
  EXPECT_EQ(Run("INSERT INTO ITEM (ID) VALUES (2); ROLLBACK;"), "");
  reconnect();
  EXPECT_TRUE(Rows<ItemRow>(kItem).empty());
  EXPECT_EQ(warnings(), 1u) << UserLog();
  EXPECT_NE(UserLog().find("[W] "), std::string::npos);

  // Ended through the export: the log-off has nothing to roll back.
  EXPECT_EQ(Run("INSERT INTO ITEM (ID) VALUES (3);"), "1 record inserted.");
  EXPECT_EQ(Export<decltype(::SrvEndTransaction)>("SrvEndTransaction")(user_, 1), 0u);
  reconnect();
  EXPECT_EQ(Rows<ItemRow>(kItem).size(), 1u);
  // Ended by a later run's implicit commit.
  EXPECT_EQ(Run("INSERT INTO ITEM (ID) VALUES (4);"), "1 record inserted.");
  EXPECT_EQ(Run("CREATE SEQUENCE LATER;").find("LATER"), 0u);
  reconnect();
  EXPECT_EQ(Rows<ItemRow>(kItem).size(), 2u);
  // A transaction of the host's own is none of SQL's.
  const uint8_t none[1] = {};
  ASSERT_EQ(Export<decltype(::SrvBeginTransaction)>("SrvBeginTransaction")(user_, "HOST", 0, none), 0u);
  EXPECT_EQ(Run("INSERT INTO ITEM (ID) VALUES (5);"), "1 record inserted.");
  reconnect();
  EXPECT_EQ(Rows<ItemRow>(kItem).size(), 2u);
  EXPECT_EQ(warnings(), 1u) << UserLog();
}

}  // namespace
}  // namespace qeltest
