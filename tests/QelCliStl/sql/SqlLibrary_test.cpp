// SQL through the loaded library: the exports SrvSqlOperation (71, 72, 73),
// SrvSqlGetResult and SrvSqlGetResultText over the ROAD database listed in
// SYSDB's TABLESPACE, and a log-off while a run goes on in its worker.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>

#include "QelCliStl/tables/RdmTable.h"
#include "QelCliStl/tables/ServerFunctionTable.h"
#include "QelUtils/DigitKeyScrambler.h"
#include "include/qeldb.h"
#include "platform/WorkerThread.h"
#include "support/LibraryHost.h"
#include "support/OutsideClient.h"

namespace {

using qel::ServerFunctionTable;

// Fixture for SQL sent through the exports as the client user_. It lists SYSDB and ROAD with their
// numbers in TABLESPACE, so that a statement can name a database; the derived fixtures add rows of
// their own on top. A test sends text with Sql and then reads the outcome with ResultText, because
// the status of a call says little about the statements in it.
class SqlLibrary : public qeltest::LibraryHost {
 protected:
  void SetUp() override {
    LibraryHost::SetUp();
    DbDescMap writer;
    writer.SetHandle(user_);
    ASSERT_TRUE(writer.OpenDb("SYSDB", qeltest::kSystemDb, 0, false));
    RdmTable tablespaces(&writer.GetDescRef("sysdb"), "tablespace");
    const std::pair<const char*, int32_t> rows[] = {{"SYSDB", qeltest::kSystemDb}, {"ROAD", qeltest::kDb}};
    for (const auto& [name, number] : rows) {
      // Both rounds fill the same record, so it is cleared first and nothing of the SYSDB row can
      // carry over into the ROAD row.
      tablespaces.ClearRecord();
      tablespaces.FieldByName("name").SetString(name);
      tablespaces.FieldByName("dbid").SetLong(number);
      tablespaces.NewRec();
    }
  }

  // The value returned is the export's own status. A run whose statement fails still gives 0 here,
  // so a test that expects a statement to work has to look at ResultText as well. A null text
  // makes 71 and 72 work on what the runner already holds.
  uint32_t Sql(const char* text, uint32_t subOperation) {
    return ServerFunctionTable.pfSqlOperation(user_, text, subOperation);
  }
  // The library allocates the text and its own pfFreePtr has to release it, so the characters are
  // copied out first. A null text comes back as an empty string. The status is expected to be 0,
  // so a call before the client has run, parsed or set anything fails the test: the export then
  // answers 10060.
  std::string ResultText() {
    char* text = nullptr;
    EXPECT_EQ(ServerFunctionTable.pfSqlGetResultText(user_, &text), 0u);
    std::string out = text != nullptr ? text : "";
    ServerFunctionTable.pfFreePtr(text);
    return out;
  }
};

// Compared as a whole, so the spacing, the CRLF line ends and the closing semicolon all count.
const char* const kDescribed =
    "create table CUSTOMER(\r\n  ID  NUMBER(10),\r\n  NAME  VARCHAR2(21),\r\n  AGE  NUMBER(5));\r\n";

TEST_F(SqlLibrary, RunsAndReportsTheLastStatement) {
  EXPECT_EQ(Sql("DESCRIBE ROAD.CUSTOMER;", 71), 0u);
  EXPECT_EQ(ResultText(), kDescribed);
  // Two statements in one text leave only the second one's result: the description of CUSTOMER is
  // gone and %i has come out as 0. The lower-case name without a database finds the same table as
  // ROAD.CUSTOMER does above.
  EXPECT_EQ(Sql("desc customer; PRINT 'done %i';", 71), 0u);
  EXPECT_EQ(ResultText(), "done 0");
  // A failing statement does not stop the run; its text is the result.
  EXPECT_EQ(Sql("PRINT 'a'; DESCRIBE NOSUCH;", 71), 0u);
  // Only the start is pinned down; position 0 also shows that the 'a' printed before it has been
  // replaced.
  EXPECT_EQ(ResultText().find("Invalid object name\r\n"), 0u);
}

TEST_F(SqlLibrary, ParseAndSetTextAreSeparateSteps) {
  // 73 sets the text only: a run without a parse runs nothing.
  EXPECT_EQ(Sql("PRINT 'one';", 72), 0u);
  // Setting a new text also drops the list parsed from the old one. The run that follows therefore
  // prints neither 'one' nor 'two', and its result is empty.
  EXPECT_EQ(Sql("PRINT 'two';", 73), 0u);
  EXPECT_EQ(Sql(nullptr, 71), 0u);
  EXPECT_EQ(ResultText(), "");
  // 72 without a text parses the text held; 71 without one runs it.
  EXPECT_EQ(Sql(nullptr, 72), 0u);
  EXPECT_EQ(Sql(nullptr, 71), 0u);
  EXPECT_EQ(ResultText(), "two");

  // 73 has no held text to fall back on, so a null is refused, unlike with 71 and 72. A
  // sub-operation past 73 gets a status of its own even when a text comes with it.
  EXPECT_EQ(Sql(nullptr, 73), 10050u);
  EXPECT_EQ(Sql("x;", 74), 10027u);
}

TEST_F(SqlLibrary, ATextThatDoesNotTokenizeGivesTheTokenizersMessage) {
  // The tokenizer's exception stops at the export's frame.
  EXPECT_EQ(Sql("PRINT 'open;", 72), 10064u);
  // The text has 12 characters and the open quote swallows the semicolon, so the error is noticed
  // one past the end, at column 13.
  EXPECT_NE(ResultText().find("Error row: 1 col: 13."), std::string::npos);
  EXPECT_EQ(Sql(nullptr, 71), 0u);  // the list stayed empty
}

TEST_F(SqlLibrary, ResultsWithoutATableOrARunner) {
  int32_t database = -1, table = -1;
  // The pointers start as 1 instead of null, so the null checks at the end prove that the export
  // cleared them itself on failure.
  void* block = reinterpret_cast<void*>(1);
  uint32_t size = 0;
  char* fields = reinterpret_cast<char*>(1);
  char* text = nullptr;
  // Nothing has been sent for this client yet, so neither a text nor a table can be had. After the
  // PRINT below a text exists, but pfSqlGetResult still answers 10060, since no SELECT has
  // produced a table.
  EXPECT_EQ(ServerFunctionTable.pfSqlGetResultText(user_, &text), 10060u);
  EXPECT_EQ(ServerFunctionTable.pfSqlGetResult(user_, &database, &table, &block, &size, &fields), 10060u);
  EXPECT_EQ(Sql("PRINT 'x';", 71), 0u);
  EXPECT_EQ(ServerFunctionTable.pfSqlGetResult(user_, &database, &table, &block, &size, &fields), 10060u);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(fields, nullptr);
  // Client 99 is never logged on here. It gets a different status from a logged-on client that
  // merely has no result.
  EXPECT_EQ(ServerFunctionTable.pfSqlGetResultText(99, &text), 10014u);
}

// The log-off comes either at once (often before the worker has looked at
// the slot) or once the run's first statement is seen committed, while its
// later statements still reach the server.
class SqlLogOff : public SqlLibrary, public ::testing::WithParamInterface<bool> {
 protected:
  // Whether the watcher sees the customer that the run's first statement
  // commits.
  bool RunHasStarted(uint32_t watcher) {
    // The record starts zeroed, so a move that delivers nothing cannot match the name. The check
    // reads the first record only and relies on 'Started' being the first customer in the table.
    qeltest::Customer c{};
    return road_.MoveTo(road_.SrvFirstRec, watcher, c) == 0 && std::string(c.name) == "Started";
  }
};

TEST_P(SqlLogOff, WhileARunGoesOnEndsItSafely) {
  const bool waitForTheRun = GetParam();
  // Kept apart because user_ is replaced at the end, while the slot the run used is still needed
  // for the comparisons.
  const uint32_t ranAs = user_;
  // A second client does the watching: it stays logged on when the first one is logged off, and it
  // sees the new customer only once that is committed.
  const uint32_t watcher = road_.Client("WATCH");
  std::string text = "INSERT INTO CUSTOMER (NAME, AGE) VALUES ('Started', 1); COMMIT;\r\n";
  // A thousand rounds of three statements give 3000 statements after the COMMIT, so that the run
  // is long enough for the log-off to fall inside it.
  for (int i = 0; i < 1000; ++i) text += "SELECT * FROM CUSTOMER; DESCRIBE ROAD.CUSTOMER; PRINT 'x';\r\n";
  QelThread* thread = nullptr;
  uint32_t request = 0;
  void* block = nullptr;
  ASSERT_EQ(ServerFunctionTable.pfSqlOperationAsync(user_, text.c_str(), 71, &thread, &request, &block), 0u);
  ASSERT_NE(thread, nullptr);
  auto* wait = ServerFunctionTable.WaitThread();
  auto* close = ServerFunctionTable.CloseThread();
  // Polls until the first commit shows. The zero-timeout wait also ends the loop when the worker
  // has finished, so a run that ends without the customer does not keep it spinning; the deadline
  // turns a hang into a failure after 60 seconds.
  if (waitForTheRun) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!RunHasStarted(watcher) && wait(thread, 0) == qel::WorkerThread::kTimedOut) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::yield();
    }
  }
  // Has to succeed at either moment, although the worker may be in the middle of a statement for
  // this very client.
  EXPECT_EQ(road_.SrvLogoffUser(ranAs), 0u);

  // A log-on while the run holds the slot gets another one. Whether the run
  // still held it is known afterwards: its lease goes before its end shows.
  const uint32_t next = road_.Client("NEXT");
  if (wait(thread, 0) == qel::WorkerThread::kTimedOut) {
    EXPECT_NE(next, ranAs);
  }

  // The block is read only after this wait, when the worker can no longer write to it. The thread
  // handle is closed here and the block is freed further down with pfFreePtr; both were handed
  // over by the asynchronous call.
  EXPECT_EQ(wait(thread, qel::WorkerThread::kInfinite), 0u);
  close(thread);
  // The block is read as an array of pointer-sized words, and word 4 holds the status of the run.
  const auto* words = static_cast<const uintptr_t*>(block);
  if (waitForTheRun) {
    // A run that has begun goes on to its end; its SELECTs after the log-off
    // fail one by one inside it.
    EXPECT_EQ(words[4], 0u);
  } else {
    // Either side can win this race. If the log-off comes before the worker has looked at the
    // slot, the run ends with 10035; if the worker was first, the run goes through and gives 0.
    EXPECT_TRUE(words[4] == 0 || words[4] == 10035) << words[4];
  }
  ServerFunctionTable.pfFreePtr(block);

  // Once the run has ended its slot is free again (the lowest free slot is
  // handed out first).
  user_ = road_.Client("TABLES");
  // If NEXT was given the old slot, it still holds it and TABLES must get another, so equality is
  // expected only when NEXT went elsewhere. user_ now names a logged-on client again.
  if (next != ranAs) {
    EXPECT_EQ(user_, ranAs);
  }
  // These two leave only after TABLES has logged on. Done earlier, a slot freed here could be the
  // one handed out, and the comparison above would mean nothing.
  road_.SrvLogoffUser(next);
  road_.SrvLogoffUser(watcher);
}

// Bool() yields false and true, so the test runs twice, as AtOnce and as OnceTheRunGoesOn. The
// names have to stay distinct and free of punctuation for gtest to accept them.
INSTANTIATE_TEST_SUITE_P(Moments, SqlLogOff, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OnceTheRunGoesOn" : "AtOnce";
                         });

}  // namespace

namespace {

// One SEQUENCIES row, in the order in which Row fills it and the tests write it down; moving a
// member changes the meaning of every braced list. {2, 5, 90, 3, 20, 1} reads as step 2, start 5,
// maximum 90, minimum 3, cache 20, cycling on.
struct SequenceRow {
  int32_t step, id, max, min, cache, recycle;
  bool operator==(const SequenceRow&) const = default;
};

class SqlSequences : public SqlLibrary {
 protected:
  std::string Status() {
    // The status of the last statement ends the result text only on failure;
    // the row itself is read through a table of our own.
    return ResultText();
  }
  // Looks a sequence up through a description opened afresh for each call. The key field must be
  // set before FindRecByKey, which searches by it. The name has to be given in upper case, as the
  // statements store it: 'orders' is found as ORDERS. When there is no such row, the result is
  // false and row keeps its old content.
  bool Row(const char* name, SequenceRow& row) {
    DbDescMap reader;
    reader.SetHandle(user_);
    EXPECT_TRUE(reader.OpenDb("SYSDB", qeltest::kSystemDb, 0, false));
    RdmTable table(&reader.GetDescRef("SYSDB"), "SEQUENCIES");
    table.FieldByName("SEQ_NAME").SetString(name);
    if (!table.FindRecByKey("SEQ_NAME")) return false;
    row = {table.FieldByName("SEQ_STEP").AsInt(),  table.FieldByName("SEQ_ID").AsInt(),
           table.FieldByName("SEQ_MAX").AsInt(),   table.FieldByName("SEQ_MIN").AsInt(),
           table.FieldByName("SEQ_CHACE").AsInt(), table.FieldByName("SEQ_RECYCLE").AsInt()};
    return true;
  }
};

TEST_F(SqlSequences, CreateAlterAndDrop) {
  SequenceRow row{};
  EXPECT_EQ(Sql("CREATE SEQUENCE s;", 71), 0u);
  EXPECT_EQ(ResultText(), "S sequence created.");
  ASSERT_TRUE(Row("S", row));
  // The defaults of a bare CREATE: step 1, start 1, and 0 for no maximum, no minimum, no cache and
  // no cycling.
  EXPECT_EQ(row, (SequenceRow{1, 1, 0, 0, 0, 0}));

  EXPECT_EQ(
      Sql("CREATE SEQUENCE orders CYCLE CACHE 20 START WITH 5 INCREMENT_BY 2 MAXVALUE 90 MINVALUE 3;", 71),
      0u);
  EXPECT_EQ(ResultText(), "ORDERS sequence created.");
  ASSERT_TRUE(Row("ORDERS", row));
  EXPECT_EQ(row, (SequenceRow{2, 5, 90, 3, 20, 1}));

  // ALTER touches only the options it names. Step 2, start 5 and maximum 90 stay, while the
  // minimum goes from 3 to 0, the cache from 20 to 0 and cycling from 1 to 0.
  EXPECT_EQ(Sql("ALTER SEQUENCE Orders NOCACHE NOCYCLE NOMINVALUE;", 71), 0u);
  EXPECT_EQ(ResultText(), "ORDERS sequence altered.");
  ASSERT_TRUE(Row("ORDERS", row));
  EXPECT_EQ(row, (SequenceRow{2, 5, 90, 0, 0, 0}));

  EXPECT_EQ(Sql("ALTER SEQUENCE nosuch;", 71), 0u);
  EXPECT_EQ(ResultText(), "NOSUCH sequence not found.");
  EXPECT_EQ(Sql("drop sequence orders;", 71), 0u);
  EXPECT_EQ(ResultText(), "ORDERS sequence dropped.");
  EXPECT_FALSE(Row("ORDERS", row));
  EXPECT_EQ(Sql("DROP SEQUENCE orders;", 71), 0u);
  EXPECT_EQ(ResultText(), "ORDERS sequence not found.");
}

TEST_F(SqlSequences, Failures) {
  // The limits are compared as stored, and NOMAXVALUE is stored as 0. MINVALUE 5 without a maximum
  // therefore fails, since 0 is less than 5, just as 10 is less than 20 in the case before it.
  // With neither limit given, 0 against 0 passes.
  struct Case {
    const char* sql;
    const char* text;  // found in the result text
  } const cases[] = {
      {"CREATE SEQUENCE a START 5;", "Missing WITH keyword after the START"},
      {"CREATE SEQUENCE b MAXVALUE 10 MINVALUE 20;", "MAXVALUE is less than the MINVALUE!"},
      {"CREATE SEQUENCE c NOMAXVALUE MINVALUE 5;", "MAXVALUE is less than the MINVALUE!"},
      {"CREATE SEQUENCE e INCREMENT_BY 0;", "INCREMENT_BY cannot be 0!"},
      {"ALTER SEQUENCE s INCREMENT_BY 0;", "INCREMENT_BY cannot be 0!"},
      {"CREATE SEQUENCE d CACHES 5;", "CACHES"},
      {"CREATE SEQUENCE d MAXVALUE;", "Az utas"},  // 2020: the value is missing
      {"CREATE TABLE t;", "TABLE"},
      {"CREATE DATABASE t;", "DATABASE"},
      {"ALTER USER u;", "USER"},
      {"ALTER SEQUENCE nosuch INCREMENT_BY 3;",
       "NOSUCH sequence not found.\r\nIsmeretlen token: "},  // not found: the option meets the statement loop
  };
  // The sequence has to exist before the loop, because an ALTER on an unknown name stops at 'not
  // found' and would never reach the check of INCREMENT_BY.
  EXPECT_EQ(Sql("CREATE SEQUENCE s;", 71), 0u);
  for (const Case& c : cases) {
    EXPECT_EQ(Sql(c.sql, 71), 0u) << c.sql;
    const std::string text = ResultText();
    EXPECT_NE(text.find(c.text), std::string::npos) << c.sql << " gave " << text;
  }
  // A second CREATE of the same name fails. This message repeats the name as typed, while the
  // success messages show it in upper case.
  EXPECT_EQ(Sql("CREATE SEQUENCE s;", 71), 0u);
  EXPECT_EQ(ResultText().find("Sequence creation failed: s\r\n"), 0u);
  SequenceRow row{};
  EXPECT_FALSE(Row("A", row));
  EXPECT_FALSE(Row("B", row));
  EXPECT_FALSE(Row("E", row));
  ASSERT_TRUE(Row("S", row));
  // Still the step from the first CREATE: neither the refused ALTER with 0 nor the duplicate
  // CREATE has changed the row.
  EXPECT_EQ(row.step, 1);
}

}  // namespace

namespace {

// Adds three customers to ROAD for the queries and reads result tables back as customer records.
class SqlSelect : public SqlLibrary {
 protected:
  void SetUp() override {
    SqlLibrary::SetUp();
    DbDescMap writer;
    writer.SetHandle(user_);
    ASSERT_TRUE(writer.OpenDb("ROAD", qeltest::kDb, 0, false));
    RdmTable customers(&writer.GetDescRef("ROAD"), "CUSTOMER");
    // The order of insertion differs from the order by name (Anna, Bob, Cecil) and from the order
    // by falling age (Anna, Cecil, Bob), so an ORDER BY that did nothing would show.
    const std::pair<const char*, int16_t> rows[] = {{"Cecil", 30}, {"Anna", 50}, {"Bob", 20}};
    for (const auto& [name, age] : rows) {
      customers.ClearRecord();
      customers.FieldByName("NAME").SetString(name);
      customers.FieldByName("AGE").SetShort(age);
      customers.NewRec();
    }
  }

  // A copy of what the export hands out, so that no library memory is held once Rows has returned.
  // With a non-zero status the rows and the field list stay empty.
  struct Result {
    uint32_t status = 0;
    int32_t database = -1, table = -1;
    std::vector<qeltest::Customer> rows;
    std::string fields;
  };
  // Fits only queries whose main table is CUSTOMER, because the byte size is divided by the size
  // of a customer record to get the row count. Both buffers are released whatever the status, null
  // ones included.
  Result Rows() {
    Result r;
    void* block = nullptr;
    uint32_t size = 0;
    char* fields = nullptr;
    r.status = ServerFunctionTable.pfSqlGetResult(user_, &r.database, &r.table, &block, &size, &fields);
    if (r.status == 0) {
      const auto* rows = static_cast<const qeltest::Customer*>(block);
      r.rows.assign(rows, rows + size / qeltest::kCustomerSize);
      r.fields = fields;
    }
    ServerFunctionTable.pfFreePtr(block);
    ServerFunctionTable.pfFreePtr(fields);
    return r;
  }
  std::vector<std::string> RowNames() {
    std::vector<std::string> out;
    // The loop refers to a member of the temporary Result, which keeps the whole temporary alive
    // until the loop ends. Going through a function that returns a reference to the rows would not
    // reliably do so.
    for (const qeltest::Customer& c : Rows().rows) out.push_back(c.name);
    return out;
  }
};

using NameList = std::vector<std::string>;

TEST_F(SqlSelect, WholeTableAndItsResult) {
  ASSERT_EQ(Sql("select * from customer;", 71), 0u);
  EXPECT_EQ(ResultText(), "3 row selected.");
  const Result r = Rows();
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.database, qeltest::kDb);
  EXPECT_EQ(r.table, qeltest::kCustomer);
  // Each field name is followed by a tab, the last one too.
  EXPECT_EQ(r.fields, "ID\tNAME\tAGE\t");
  EXPECT_EQ(r.rows.size(), 3u);
}

TEST_F(SqlSelect, ConditionsAndOrder) {
  // The names are compared in order, and without ORDER BY they come as inserted, Cecil before
  // Anna. Matching by prefix means that NAME >= 'B' gives Bob alone, although Cecil sorts after B.
  // 30 >= AGE gives the ages 30 and 50 and leaves out Bob's 20. The case that selects NAME and AGE
  // is still read as customer records: the block carries whole records, and the field list tells
  // which columns were asked for.
  struct Case {
    const char* sql;
    NameList names;
  } const cases[] = {
      {"SELECT * FROM CUSTOMER WHERE NAME = 'Bob';", {"Bob"}},
      {"SELECT * FROM CUSTOMER WHERE 'Bob' = NAME;", {"Bob"}},
      // The server's searches take a text as a prefix.
      {"SELECT * FROM CUSTOMER WHERE NAME >= 'B';", {"Bob"}},
      {"SELECT * FROM CUSTOMER WHERE NAME LIKE 'C';", {"Cecil"}},
      {"SELECT * FROM CUSTOMER WHERE NAME <= 'B';", {"Bob"}},
      {"SELECT * FROM CUSTOMER WHERE AGE >= 30;", {"Cecil", "Anna"}},
      {"SELECT * FROM CUSTOMER WHERE 30 >= AGE;", {"Cecil", "Anna"}},  // as written: AGE from 30 on
      {"SELECT * FROM CUSTOMER WHERE NAME <> 'Bob';", {"Cecil", "Anna"}},
      {"SELECT * FROM CUSTOMER WHERE AGE BETWEEN 25 AND 60;", {"Cecil", "Anna"}},
      {"SELECT * FROM CUSTOMER ORDER BY AGE DESC;", {"Anna", "Cecil", "Bob"}},
      {"SELECT * FROM CUSTOMER ORDER BY NAME;", {"Anna", "Bob", "Cecil"}},
      {"SELECT NAME, AGE FROM ROAD.CUSTOMER WHERE AGE >= 25 ORDER BY AGE ASC;", {"Cecil", "Anna"}},
      {"SELECT * FROM CUSTOMER WHERE NAME = 'Bob' ORDER BY AGE DESCENDING;", {"Bob"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Sql(c.sql, 71), 0u) << c.sql;
    EXPECT_EQ(RowNames(), c.names) << c.sql << " gave " << ResultText();
  }
  // The field list gives the names of the fields, not the alias N.
  ASSERT_EQ(Sql("SELECT NAME AS N, AGE FROM CUSTOMER;", 71), 0u);
  EXPECT_EQ(Rows().fields, "NAME\tAGE\t");
}

TEST_F(SqlSelect, AFollowingStatementKeepsTheRows) {
  ASSERT_EQ(Sql("SELECT * FROM CUSTOMER WHERE NAME = 'Anna'; COMMIT; PRINT 'x';", 71), 0u);
  // The text belongs to the last statement while the table is still that of the SELECT: the two
  // results are kept separately, and only the text is replaced.
  EXPECT_EQ(ResultText(), "x");
  EXPECT_EQ(RowNames(), (NameList{"Anna"}));
}

TEST_F(SqlSelect, Failures) {
  // Each run still returns 0, and the failure is recognised by a piece of the result text,
  // sometimes just the offending word. CUSTOMER and ORDERS together fail here without a WHERE; the
  // SqlLinks tests use the same pair with a condition that links them.
  struct Case {
    const char* sql;
    const char* text;
  } const cases[] = {
      {"SELECT * CUSTOMER;", "There are not any FROM keyword!"},
      {"SELECT ORDER FROM CUSTOMER;", "There are not any FROM keyword!"},
      {"SELECT NOPE FROM CUSTOMER;", "NOPE"},
      {"SELECT * FROM CUSTOMER, ORDERS;", "Hi"},  // 2023
      {"SELECT * FROM CUSTOMER WHERE NAME = 'a' OR AGE = 2;",
       "Missing link index for the following columns: NAME, AGE"},
      {"SELECT * FROM CUSTOMER WHERE NAME LIKES 'a';", "LIKES"},
      {"SELECT * FROM CUSTOMER WHERE 1 = 1;", "1=1"},
      {"SELECT * FROM CUSTOMER ORDER BY NAME, AGE;", "Following keywords required after the field name"},
      {"SELECT * FROM NOSUCH;", "NOSUCH"},
      {"SELECT NAME AS FROM CUSTOMER;", "Missing alias after the AS keyword!"},
      {"ORDER BY NAME;", "Az objektum nincs"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Sql(c.sql, 71), 0u) << c.sql;
    const std::string text = ResultText();
    EXPECT_NE(text.find(c.text), std::string::npos) << c.sql << " gave " << text;
  }
}

}  // namespace

namespace {

// Fixture for statements that change data, watched through the ORDERS table. Orders runs a SELECT
// of its own and so replaces the result text; the text of a statement has to be taken, as Run
// does, before the rows are looked at.
class SqlData : public SqlLibrary {
 protected:
  // OID, CUSTID, AMOUNT of every order, in OID order.
  std::vector<std::array<int32_t, 3>> Orders() {
    // Sorted by OID so that the lists compared do not depend on the order in which rows were
    // inserted or stored.
    EXPECT_EQ(Sql("SELECT * FROM ORDERS ORDER BY OID;", 71), 0u);
    std::vector<std::array<int32_t, 3>> out;
    int32_t database = -1, table = -1;
    void* block = nullptr;
    uint32_t size = 0;
    char* fields = nullptr;
    // A status other than 0 leaves the list empty, the same as a table without rows.
    if (ServerFunctionTable.pfSqlGetResult(user_, &database, &table, &block, &size, &fields) == 0) {
      const auto* rows = static_cast<const qeltest::Order*>(block);
      for (uint32_t i = 0; i < size / qeltest::kOrderSize; ++i) {
        out.push_back({rows[i].id, rows[i].customer, rows[i].amount});
      }
    }
    ServerFunctionTable.pfFreePtr(block);
    ServerFunctionTable.pfFreePtr(fields);
    return out;
  }
  std::string Run(const char* sql) {
    EXPECT_EQ(Sql(sql, 71), 0u) << sql;
    return ResultText();
  }
};

using Rows = std::vector<std::array<int32_t, 3>>;

TEST_F(SqlData, InsertUpdateDelete) {
  // Values without a field list go in record order: OID, CUSTID, AMOUNT.
  EXPECT_EQ(Run("INSERT INTO ORDERS VALUES (1, 7, 100);"), "1 record inserted.");
  EXPECT_EQ(Run("INSERT INTO road.orders (AMOUNT, OID) VALUES (5, 2);"), "1 record inserted.");
  EXPECT_EQ(Run("insert into ORDERS values (3 8 NULL);"), "1 record inserted.");
  // The transaction of the first run is still open: a later run's COMMIT
  // does not end it.
  EXPECT_EQ(Run("COMMIT;"), "");
  // The second row shows that a field not named in the list becomes 0, here CUSTID. The third
  // shows that the commas between values may be left out and that NULL is stored as 0.
  EXPECT_EQ(Orders(), (Rows{{1, 7, 100}, {2, 0, 5}, {3, 8, 0}}));

  EXPECT_EQ(Run("UPDATE ORDERS SET AMOUNT = 9, CUSTID = 4 WHERE OID = 2;"), "1 record updated.");
  EXPECT_EQ(Orders(), (Rows{{1, 7, 100}, {2, 4, 9}, {3, 8, 0}}));
  EXPECT_EQ(Run("UPDATE ORDERS SET AMOUNT = 1;"), "3 record updated.");
  EXPECT_EQ(Orders(), (Rows{{1, 7, 1}, {2, 4, 1}, {3, 8, 1}}));
  EXPECT_EQ(Run("DELETE FROM ORDERS WHERE OID = 1;"), "1 record deleted.");
  // Matching no row is not an error; it is reported as a count of 0.
  EXPECT_EQ(Run("DELETE FROM ORDERS WHERE OID = 77;"), "0 record deleted.");
  EXPECT_EQ(Run("DELETE FROM ORDERS;"), "2 record deleted.");
  EXPECT_TRUE(Orders().empty());
}

TEST_F(SqlData, TruncateTable) {
  EXPECT_EQ(Run("INSERT INTO ORDERS VALUES (1, 1, 1); INSERT INTO ORDERS VALUES (2, 2, 2); COMMIT;"),
            "Transaction commited.");
  // A row in a second table, so that the check after the TRUNCATE can tell emptying ORDERS from
  // emptying the database.
  EXPECT_EQ(Run("INSERT INTO CUSTOMER (NAME, AGE) VALUES ('Anna', 5); COMMIT;"), "Transaction commited.");
  EXPECT_EQ(Run("TRUNCATE TABLE orders;"), "Table ORDERStruncated.");
  EXPECT_TRUE(Orders().empty());
  // Only the table named is emptied.
  EXPECT_EQ(Run("SELECT * FROM CUSTOMER;"), "1 row selected.");
  EXPECT_EQ(Run("TRUNCATE TABLE nosuch;").find("Invalid object name\r\n"), 0u);
  // Without TABLE the table name meets the statement loop.
  EXPECT_NE(Run("TRUNCATE orders;").find("Ismeretlen token: "), std::string::npos);
}

// A transaction is ended by a COMMIT or ROLLBACK in the run that opened it, so each case here puts
// its inserts and their ending into one text.
TEST_F(SqlData, TheRunsTransaction) {
  EXPECT_EQ(Run("INSERT INTO ORDERS VALUES (1, 1, 1); ROLLBACK;"), "Transaction aborted.");
  EXPECT_TRUE(Orders().empty());
  // CREATE commits the first insert; ROLLBACK undoes the second only.
  EXPECT_EQ(
      Run("INSERT INTO ORDERS VALUES (1, 1, 1); CREATE SEQUENCE q; INSERT INTO ORDERS VALUES (2, 2, 2); "
          "ROLLBACK;"),
      "Transaction aborted.");
  EXPECT_EQ(Orders(), (Rows{{1, 1, 1}}));
}

TEST_F(SqlData, ScriptFilesComeFromTheDatabaseFolder) {
  // The stream is a temporary, so the file is flushed and closed by the end of the statement,
  // before a run opens it.
  const auto write = [](const std::string& path, const char* text) { std::ofstream(path) << text; };
  write(road_.Folder() + "fill.sql",
        "INSERT INTO ORDERS VALUES (1, 7, 100);\nINSERT INTO ORDERS VALUES (2, 7, 5); COMMIT;");
  // Calls itself without end, so only the limit on nesting can stop it.
  write(road_.Folder() + "self.sql", "PRINT 'again'; @ self.sql;");
  // Holds a DELETE so that running it would show: the orders compared after the refused attempts
  // would be gone.
  write(road_.Folder() + "../outside.sql", "DELETE FROM ORDERS;");
  // The text 'done' shows that the calling text goes on after the script has ended.
  EXPECT_EQ(Run("@ fill.sql; PRINT 'done';"), "done");
  EXPECT_EQ(Orders(), (Rows{{1, 7, 100}, {2, 7, 5}}));
  EXPECT_NE(Run("@ '..\\\\outside.sql';").find("File cannot open!"), std::string::npos);
  // This file exists and lies in the database folder, yet it is refused because it is named by its
  // full path.
  EXPECT_NE(Run(("@ '" + road_.Folder() + "fill.sql';").c_str()).find("File cannot open!"),
            std::string::npos);
  EXPECT_EQ(Orders(), (Rows{{1, 7, 100}, {2, 7, 5}}));
  EXPECT_NE(Run("@ self.sql;").find("Script file nesting too deep."), std::string::npos);
}

TEST_F(SqlData, Failures) {
  // Committed first, so that the later insert with OID 1 meets an existing key and the failing
  // statements have a row to leave untouched.
  EXPECT_EQ(Run("INSERT INTO ORDERS VALUES (1, 1, 1); COMMIT;"), "Transaction commited.");
  // ORDERS has three fields, so two values are too few and four too many; with a field list the
  // count must match the list instead, so one value for OID and AMOUNT fails too. The texts are
  // expected at position 0, with the line break that opens them.
  struct Case {
    const char* sql;
    const char* text;
  } const cases[] = {
      {"INSERT INTO ORDERS VALUES (5, 1);", "\r\nA mez"},             // 2028
      {"INSERT INTO ORDERS VALUES (5, 1, 2, 3);", "\r\nA mez"},       // 2028
      {"INSERT INTO ORDERS (OID, AMOUNT) VALUES (9);", "\r\nA mez"},  // 2028
      {"INSERT INTO ORDERS OID VALUES (9);", "\r\nNincsenek megadva"},
      {"INSERT INTO ORDERS (OID) (9);", "\r\nNincsenek megadva"},
      {"INSERT INTO ORDERS VALUES (1, 1, 1);", "\r\nAz egyedi azonos"},  // 10005
      {"INSERT INTO NOSUCH VALUES (1);", "\r\nT"},                       // 2002
      {"UPDATE ORDERS AMOUNT = 1;", "\r\nAz UPDATE-ben a SET"},
      {"UPDATE ORDERS SET AMOUNT 1;", "\r\nA mez"},  // 2031
  };
  for (const Case& c : cases) {
    const std::string text = Run(c.sql);
    EXPECT_EQ(text.find(c.text), 0u) << c.sql << " gave " << text;
  }
  EXPECT_EQ(Orders(), (Rows{{1, 1, 1}}));
}

}  // namespace

namespace {

// CUSTOMER joined with ORDERS: the main table is the one no link names as
// its detail side.
class SqlLinks : public SqlSelect {
 protected:
  void SetUp() override {
    SqlSelect::SetUp();
    // The customers' IDs are not known in advance, so they are read back. Sorted by name, row 0 is
    // Anna, row 1 Bob and row 2 Cecil. Orders 1 and 2, of 5 and 7, then go to Anna and order 3, of
    // 5, to Bob; Cecil gets none.
    ASSERT_EQ(Sql("SELECT * FROM CUSTOMER ORDER BY NAME;", 71), 0u);
    const Result r = Rows();
    ASSERT_EQ(r.rows.size(), 3u);
    anna_ = r.rows[0].id;
    bob_ = r.rows[1].id;
    const std::string sql = "INSERT INTO ORDERS VALUES (1, " + std::to_string(anna_) +
                            ", 5); INSERT INTO ORDERS VALUES (2, " + std::to_string(anna_) +
                            ", 7); INSERT INTO ORDERS VALUES (3, " + std::to_string(bob_) + ", 5);";
    ASSERT_EQ(Sql(sql.c_str(), 71), 0u);
    ASSERT_EQ(ResultText(), "1 record inserted.");
  }
  int32_t anna_ = 0, bob_ = 0;
};

TEST_F(SqlLinks, DetailsFollowTheirMaster) {
  // rows counts the records of the main table, while the number in text counts the joined rows.
  // The left side of a link names the detail. With ORDERS.CUSTID = CUSTOMER.ID the main table is
  // CUSTOMER: 3 records, and 2 + 1 + 1 = 4 joined rows. Turned round, ORDERS is the main table and
  // each of its 3 orders has one customer, so both numbers are 3.
  struct Case {
    const char* sql;
    int32_t table;  // the record type of the result table
    size_t rows;    // of the result table
    const char* text;
  } const cases[] = {
      // Anna's two orders, Bob's one, and Cecil without any: four rows.
      {"SELECT * FROM CUSTOMER, ORDERS WHERE ORDERS.CUSTID = CUSTOMER.ID;", qeltest::kCustomer, 3,
       "4 row selected."},
      {"SELECT * FROM CUSTOMER ORDERS WHERE ORDERS.CUSTID = CUSTOMER.ID;", qeltest::kCustomer, 3,
       "4 row selected."},
      {"SELECT * FROM ORDERS, CUSTOMER WHERE CUSTOMER.ID = ORDERS.CUSTID;", qeltest::kOrders, 3,
       "3 row selected."},
      // A detail's condition acts as an equality: Anna's order of amount 5.
      {"SELECT NAME, OID FROM CUSTOMER, ORDERS WHERE ORDERS.CUSTID = CUSTOMER.ID AND ORDERS.AMOUNT > 5 AND "
       "CUSTOMER.NAME = 'Anna';",
       qeltest::kCustomer, 1, "1 row selected."},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Sql(c.sql, 71), 0u) << c.sql;
    const std::string text = ResultText();
    int32_t database = -1, table = -1;
    void* block = nullptr;
    uint32_t size = 0;
    char* fields = nullptr;
    ASSERT_EQ(ServerFunctionTable.pfSqlGetResult(user_, &database, &table, &block, &size, &fields), 0u)
        << c.sql << " gave " << text;
    EXPECT_EQ(table, c.table) << c.sql;
    // The export gives a size in bytes, so the row count depends on which table came back.
    const uint32_t recordSize = table == qeltest::kCustomer ? qeltest::kCustomerSize : qeltest::kOrderSize;
    EXPECT_EQ(size / recordSize, c.rows) << c.sql << " gave " << text;
    ServerFunctionTable.pfFreePtr(block);
    ServerFunctionTable.pfFreePtr(fields);
    EXPECT_EQ(text, c.text) << c.sql;
  }
}

TEST_F(SqlLinks, Failures) {
  // The first case makes each table the detail of the other; the second has a condition but no
  // link between the tables.
  struct Case {
    const char* sql;
    const char* text;
  } const cases[] = {
      {"SELECT * FROM CUSTOMER, ORDERS WHERE ORDERS.CUSTID = CUSTOMER.ID AND CUSTOMER.ID = ORDERS.CUSTID;",
       "A lek"},  // 2025: no table is free of being a detail
      {"SELECT * FROM CUSTOMER, ORDERS WHERE CUSTOMER.NAME = 'x';", "A lek"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Sql(c.sql, 71), 0u) << c.sql;
    const std::string text = ResultText();
    EXPECT_NE(text.find(c.text), std::string::npos) << c.sql << " gave " << text;
  }
}

}  // namespace

namespace {

// DBUSER, USERLINK and SYSPRIVILEGS as the statements leave them, read
// through tables of our own.
class SqlUsers : public SqlData {
 protected:
  void SetUp() override {
    SqlData::SetUp();
    reader_.SetHandle(user_);
    ASSERT_TRUE(reader_.OpenDb("SYSDB", qeltest::kSystemDb, 0, false));
    std::string dictionary = "CREATE SEQUENCE SYSDB_DBUSER;";
    // The position in this list plus one becomes the SPID, and the tests below count on those
    // numbers: INSERT is 2, UPDATE 3, SELECT 4, USAGE 6 and ALL 7. Inserting or moving a name
    // shifts them.
    const char* const names[] = {
        "REGISTER_DATABASE", "INSERT",     "UPDATE",        "SELECT",         "DELETE", "USAGE", "ALL",
        "ALTER_DATABASE",    "ALTER_USER", "ALTER_SESSION", "CONTROL_DATABSE"};
    for (size_t i = 0; i < std::size(names); ++i) {
      dictionary += "INSERT INTO SYSPRIVILEGDICT (SPID, SPNAME) VALUES (" + std::to_string(i + 1) + ", '" +
                    names[i] + "');";
    }
    // The commit matters because the tests go on as another client, which has to find these rows.
    ASSERT_EQ(Run((dictionary + "COMMIT;").c_str()), "Transaction commited.");
    // The statements run for an outside client, whose database's service
    // session draws the user numbers.
    RdmTable users(&reader_.GetDescRef("SYSDB"), "DBUSER");
    users.ClearRecord();
    users.FieldByName("USERID").SetLong(1000);
    // Name and password are stored scrambled and in upper case, while the log-on below passes them
    // in lower case and still succeeds.
    users.FieldByName("NAME").SetString(Scrambled("CLERK").c_str());
    users.FieldByName("PSW").SetString(Scrambled("PW").c_str());
    users.FieldByName("ENABLED").SetString("0x01");
    users.NewRec();
    // From here on user_ is the outside client, so Run and Sql act for it. The handle from the
    // base fixture is kept only so that TearDown can log it off.
    inside_ = user_;
    ASSERT_EQ(qeltest::LogOnOutside(road_.Server(), {"ROAD", "clerk", "pw"}, user_), 0u);
    // The reader was opened for the earlier client, so it is given the new handle and opened
    // again.
    reader_.SetHandle(user_);
    ASSERT_TRUE(reader_.OpenDb("SYSDB", qeltest::kSystemDb, 0, false));
  }
  void TearDown() override {
    road_.SrvLogoffUser(inside_);
    SqlData::TearDown();
  }
  // The values of -1 stay when no row is found. For a row that is found, type is 0 for a user and
  // 1 for a role, and enabled is 0 when the account is locked.
  struct User {
    int32_t id = -1;
    std::string password;  // as stored
    int type = -1, enabled = -1;
  };
  // Works on its own copy of the text and keeps the length. The same text always scrambles to the
  // same bytes, which is why the result can serve as a search key in FindUser and be compared with
  // a stored password.
  static std::string Scrambled(std::string text) {
    qel::DigitKeyScrambler().Scramble(static_cast<uint32_t>(text.size()),
                                      reinterpret_cast<uint8_t*>(text.data()));
    return text;
  }
  // By the plain name; id -1 when there is no row.
  User FindUser(const std::string& name) {
    RdmTable users(&reader_.GetDescRef("SYSDB"), "DBUSER");
    // The stored name is the scrambled form of the upper-case name, so a user created as anna is
    // found only as ANNA.
    users.FieldByName("NAME").SetString(Scrambled(name).c_str());
    User u;
    if (!users.FindRecByKey("NAME")) return u;
    u.id = users.FieldByName("USERID").AsInt();
    u.password = users.FieldByName("PSW").AsString();
    // The two flags are taken as raw bytes from the record that FindRecByKey has just loaded. The
    // offsets 34 and 35 follow the layout of DBUSER and have to change with it.
    const std::vector<uint8_t>& record = reader_.GetDescRef("SYSDB").RecordBuffer("DBUSER");
    u.type = record[34];
    u.enabled = record[35];
    return u;
  }
  // (DBUSERID, SPID, SP_OBJECT, GRANTOPTION) of every privilege row.
  std::vector<std::tuple<int32_t, int32_t, std::string, int>> Privileges() {
    RdmTable rows(&reader_.GetDescRef("SYSDB"), "SYSPRIVILEGS");
    std::vector<std::tuple<int32_t, int32_t, std::string, int>> out;
    // Move(0) goes to the first row and Move(2) to the next, until there is none. New rows come
    // last, so the tests take back() for the latest grant.
    for (bool more = rows.Move(0); more; more = rows.Move(2)) {
      out.emplace_back(rows.FieldByName("DBUSERID").AsInt(), rows.FieldByName("SPID").AsInt(),
                       rows.FieldByName("SP_OBJECT").AsString(), rows.FieldByName("GRANTOPTION").AsInt());
    }
    return out;
  }
  // (USERID, ROLEID, GRANTOPTION) of every role membership.
  std::vector<std::tuple<int32_t, int32_t, int>> Links() {
    RdmTable rows(&reader_.GetDescRef("SYSDB"), "USERLINK");
    std::vector<std::tuple<int32_t, int32_t, int>> out;
    for (bool more = rows.Move(0); more; more = rows.Move(2)) {
      out.emplace_back(rows.FieldByName("USERID").AsInt(), rows.FieldByName("ROLEID").AsInt(),
                       rows.FieldByName("GRANTOPTION").AsInt());
    }
    return out;
  }
  std::string LastStatus() {
    // The runner's status is not exported: a failure shows in the text.
    return ResultText();
  }

  DbDescMap reader_;
  uint32_t inside_ = 0;
};

TEST_F(SqlUsers, CreateAndDropUsersAndRoles) {
  EXPECT_EQ(Run("CREATE USER anna IDENTIFIED BY secret;"), "User ANNA created succesfuly!");
  User anna = FindUser("ANNA");
  ASSERT_NE(anna.id, -1);
  // The password is turned to upper case before it is scrambled: 'secret' is stored as the
  // scrambled form of SECRET.
  EXPECT_EQ(anna.password, Scrambled("SECRET"));
  EXPECT_NE(anna.password, "SECRET");
  EXPECT_EQ(anna.type, 0);
  EXPECT_EQ(anna.enabled, 1);

  EXPECT_EQ(Run("CREATE USER bob ACCOUNT LOCK;"), "User BOB created succesfuly!");
  const User bob = FindUser("BOB");
  // User numbers are drawn one after the other, so the next user created has the next number.
  EXPECT_EQ(bob.id, anna.id + 1);
  EXPECT_EQ(bob.password, "");
  EXPECT_EQ(bob.enabled, 0);
  EXPECT_EQ(Run("CREATE USER cecil IDENTIFIED BY x ACCOUNT UNLOCK;"), "User CECIL created succesfuly!");
  EXPECT_EQ(FindUser("CECIL").enabled, 1);

  EXPECT_EQ(Run("CREATE ROLE clerks;"), "Role CLERKS created succesfuly!");
  EXPECT_EQ(FindUser("CLERKS").type, 1);
  EXPECT_EQ(FindUser("CLERKS").enabled, 1);
  // The role is made and committed; IDENTIFIED then meets the statement loop.
  EXPECT_NE(Run("CREATE ROLE keepers IDENTIFIED BY x;").find("Ismeretlen token: "), std::string::npos);
  EXPECT_NE(FindUser("KEEPERS").id, -1);

  EXPECT_EQ(Run("DROP USER anna;"), "User ANNA dropped!");
  EXPECT_EQ(FindUser("ANNA").id, -1);
  EXPECT_EQ(Run("DROP ROLE bob;"), "Role BOB dropped!");  // the row's kind is not looked at
  EXPECT_EQ(FindUser("BOB").id, -1);
  // An unknown name is reported as dropped too, unlike DROP SEQUENCE, which says that it was not
  // found.
  EXPECT_EQ(Run("DROP USER nobody;"), "User NOBODY dropped!");
}

TEST_F(SqlUsers, ACreatedUserLogsOnUnlessLocked) {
  ASSERT_EQ(Run("CREATE USER carl IDENTIFIED BY Pw2;"), "User CARL created succesfuly!");
  ASSERT_EQ(Run("CREATE USER dora IDENTIFIED BY pw3 ACCOUNT LOCK;"), "User DORA created succesfuly!");
  // Neither the name nor the password depends on case: a password created as Pw2 is accepted as
  // pw2 and as PW2. Dora's password is right, so her refusal comes from the lock alone.
  const struct {
    const char* name;
    const char* password;
    bool logsOn;
  } cases[] = {{"carl", "pw2", true}, {"CARL", "PW2", true}, {"carl", "pw3", false}, {"dora", "pw3", false}};
  // Each log-on gets an offset of its own, 2 to 5 over the four cases.
  uint32_t offset = 2;
  for (const auto& c : cases) {
    uint32_t client = 0;
    const uint32_t status =
        qeltest::LogOnOutside(road_.Server(), {"ROAD", c.name, c.password, offset++}, client);
    EXPECT_EQ(status == 0, c.logsOn) << c.name << "/" << c.password << ": " << status;
    if (status == 0) {
      EXPECT_EQ(road_.SrvLogoffUser(client), 0u);
    }
  }
}

TEST_F(SqlUsers, UserAndRoleFailures) {
  EXPECT_EQ(Run("CREATE USER anna;"), "User ANNA created succesfuly!");
  // The text starts with what failed and the name as typed, then gives the reason on the next
  // line. The accented letters are written as single bytes; a hex escape takes in every hex digit
  // after it, so a letter from a to f right behind one would need the literal split.
  struct Case {
    const char* sql;
    const char* text;  // the start of the result text
  } const cases[] = {
      {"CREATE USER anna;", "Cannot create user: anna\r\nAz egyedi azonos"},  // 10005
      {"CREATE USER ;", "Cannot create user: \r\nHib\xE1s kulcssz\xF3: "},
      {"CREATE ROLE ;", "Cannot create role: \r\nHib\xE1s kulcssz\xF3: "},
      {"CREATE USER b IDENTIFIED secret;", "Cannot create user: b\r\nAz IDENTIFIED BY hi\xE1nyzik!"},
      {"CREATE USER b IDENTIFIED BY ;", "Cannot create user: b\r\nAz utas"},  // 2020
      {"CREATE USER b ACCOUNT OPEN;", "Cannot create user: b\r\nHib\xE1s kulcssz\xF3: "},
      {"CREATE USER fifteen_letters;", "Cannot create user: fifteen_letters\r\nHib\xE1s mez\xF5m\xE9ret!"},
      {"CREATE USER b IDENTIFIED BY fifteen_letters;", "Cannot create user: b\r\nHib\xE1s mez\xF5m\xE9ret!"},
      {"DROP USER ;", "Cannot drop user: \r\nHib\xE1s kulcssz\xF3: "},
      {"DROP ROLE ;", "Cannot drop role: \r\nHib\xE1s kulcssz\xF3: "},
  };
  for (const Case& c : cases) {
    const std::string text = Run(c.sql);
    EXPECT_EQ(text.find(c.text), 0u) << c.sql << " gave " << text;
    // A password never shows in a result.
    EXPECT_EQ(text.find("fifteen_letters", 30), std::string::npos) << text;
  }
  // The table above pins down only the start of the text; these two look for the explanation that
  // comes later in it.
  EXPECT_NE(Run("CREATE USER ;").find("Missing User or Role name!"), std::string::npos);
  EXPECT_NE(Run("CREATE USER b ACCOUNT OPEN;").find("Missing LOCK or UNLOCK keyword after the ACCOUNT!"),
            std::string::npos);
  EXPECT_EQ(FindUser("B").id, -1);
}

TEST_F(SqlUsers, GrantAndRevoke) {
  ASSERT_EQ(Run("CREATE ROLE dba; CREATE ROLE resource; CREATE USER super IDENTIFIED BY pw;"),
            "User SUPER created succesfuly!");
  const int32_t dba = FindUser("DBA").id, resource = FindUser("RESOURCE").id, super = FindUser("SUPER").id;
  using P = std::tuple<int32_t, int32_t, std::string, int>;
  using L = std::tuple<int32_t, int32_t, int>;

  EXPECT_EQ(Run("GRANT ALL TO dba WITH GRANT OPTION;"), "Role(s) granted.");
  // 7 is the number of ALL in the dictionary, the empty text means that no object was named with
  // ON, and 1 stands for WITH GRANT OPTION.
  EXPECT_EQ(Privileges(), (std::vector<P>{{dba, 7, "", 1}}));
  EXPECT_EQ(Run("GRANT ALL ON sysdb TO resource WITH GRANT OPTION;"), "Role(s) granted.");
  EXPECT_EQ(Run("GRANT SELECT ON customer TO resource;"), "Role(s) granted.");
  EXPECT_EQ(Run("CREATE SEQUENCE ORDERNO; GRANT USAGE ON ORDERNO TO resource;"), "Role(s) granted.");
  // The object is stored as typed after ON, without a change of case.
  EXPECT_EQ(Privileges(), (std::vector<P>{{dba, 7, "", 1},
                                          {resource, 7, "sysdb", 1},
                                          {resource, 4, "customer", 0},
                                          {resource, 6, "ORDERNO", 0}}));
  // A privilege and a role in one statement.
  EXPECT_EQ(Run("GRANT INSERT, dba TO super;"), "Role(s) granted.");
  // The role goes to USERLINK as a membership and the privilege INSERT, number 2, to SYSPRIVILEGS,
  // so one GRANT writes to both tables.
  EXPECT_EQ(Links(), (std::vector<L>{{super, dba, 0}}));
  EXPECT_EQ(std::get<1>(Privileges().back()), 2);

  EXPECT_NE(Run("GRANT dba TO super;").find("User alredy have role: dba"), std::string::npos);
  EXPECT_NE(Run("GRANT ALL TO dba;").find("User alredy have privileg: ALL"), std::string::npos);
  // The items before a failing one stay granted.
  const std::string missing = Run("GRANT UPDATE, nosuch TO super;");
  EXPECT_NE(missing.find("Following system-privilege or role not found: nosuch\n"), std::string::npos)
      << missing;
  // UPDATE, number 3, was granted before nosuch stopped the statement.
  EXPECT_EQ(std::get<1>(Privileges().back()), 3);

  EXPECT_EQ(Run("REVOKE ALL FROM resource;").find("\r\n"), 0u);  // only the row ON sysdb is there
  EXPECT_EQ(Run("REVOKE ALL ON sysdb FROM resource;"), "Role(s) revoked.");
  // REVOKE also takes several items at once and accepts the closing WITH GRANT OPTION.
  EXPECT_EQ(Run("REVOKE dba, INSERT FROM super WITH GRANT OPTION;"), "Role(s) revoked.");
  EXPECT_TRUE(Links().empty());
  const std::string notHeld = Run("REVOKE dba FROM super;");
  EXPECT_NE(notHeld.find("User have not role: dba. Can't revoke.\n"), std::string::npos) << notHeld;
  EXPECT_NE(Run("REVOKE DELETE FROM super;").find("User have not privileg: DELETE. Can't revoke.\n"),
            std::string::npos);
  EXPECT_EQ(
      Privileges(),
      (std::vector<P>{
          {dba, 7, "", 1}, {resource, 4, "customer", 0}, {resource, 6, "ORDERNO", 0}, {super, 3, "", 0}}));
}

TEST_F(SqlUsers, GrantAndRevokeFailures) {
  ASSERT_EQ(Run("CREATE ROLE dba;"), "Role DBA created succesfuly!");
  // The order matters. The plain GRANT ALL TO dba near the end can succeed only if none of the
  // failing grants before it has left a row; otherwise it would report that the privilege is
  // already held. That one grant is also the single privilege counted after the loop.
  struct Case {
    const char* sql;
    const char* text;  // found in the result text
  } const cases[] = {
      {"GRANT ALL dba;", "TO keyword is missing!"},
      {"REVOKE ALL TO dba;", "FROM keyword is missing!"},
      {"GRANT ALL TO ;", "Username not found!"},
      {"GRANT ALL TO nobody;", "Missing username: nobody"},
      {"GRANT ALL TO fourteen_chars;", "Username to long: fourteen_chars"},
      {"GRANT ALL TO dba WITH GRANT;", "Missing 'OPTION' after 'GRANT'!"},
      {"GRANT ALL TO dba WITH OPTION;", "Missing 'GRANT' after 'WITH'!"},
      {"GRANT ALL TO dba NOW;", "Missing ';' from end of command!"},
      {"GRANT ALL TO dba WITH GRANT OPTION NOW;", "Missing ';' from end of command!"},
      {"GRANT ALL ON TO dba;", "Object name not found after ON clausure."},
      {"GRANT ALL ON nowhere TO dba;", "Unknown object."},
      {"GRANT nothing TO dba;", "Following system-privilege or role not found: nothing\n"},
      {"GRANT ALL TO dba;", "Role(s) granted."},
      {"REVOKE SELECT FROM dba;", "User have not privileg: SELECT. Can't revoke.\n"},
  };
  for (const Case& c : cases) {
    const std::string text = Run(c.sql);
    EXPECT_NE(text.find(c.text), std::string::npos) << c.sql << " gave " << text;
  }
  EXPECT_EQ(Links().size(), 0u);
  EXPECT_EQ(Privileges().size(), 1u);
}

}  // namespace
