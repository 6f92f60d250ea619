// RdmSqlExec: runs the statements of one SQL text, one statement per
// Execute. It dispatches on the statement's leading keyword(s), keeps the
// status text ("KEYWORD:SUCCESS:0" or "KEYWORD:ERROR:code") and the result
// text, turns failures of the program's family into that status (they never
// leave Execute), and owns the run's SQL transaction ("SQL"): opened by the
// first data statement, ended by COMMIT, ROLLBACK or an implicit commit, and
// left open on the connection when the run ends.
//
// Table calls go through the server-function table with the databases'
// handle. One run at a time, on the runner's thread; no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QelCliStl/sql/RdmSqlBase.h"
#include "QelUtils/QelExcept.h"

class RdmFileImport;

class RdmSqlExec : public RdmSqlBase {
 public:
  explicit RdmSqlExec(RdmFileImport* owner);
  ~RdmSqlExec() override;

  // Runs one statement, closed by its ";" token.
  void Execute(DbDescMap& databases, const SqlStatement& statement);
  const char* GetStatus() const { return status_.c_str(); }
  // The result text with its first "%i" replaced by the row count (by the
  // result's record count after a SELECT); nothing else in it is read.
  const char* GetResultText();
  // The statement's result (its main table with its fields and records),
  // null when it left none; valid until the next Execute.
  RdmStoreTab* GetResultTable() const { return ResultTable(); }

  bool HasSqlTransaction() const { return sqlTransaction_ != 0; }

  // A copy of `source` made by an earlier run comes in, and goes back out
  // (false when the databases are no copy of `source`), so that runs of an
  // unchanged map copy it once.
  void AdoptDatabases(DbDescMap& copy, const DbDescMap& source);
  bool ReturnDatabases(DbDescMap& into, const DbDescMap& source);

 private:
  using Handler = void (RdmSqlExec::*)(SqlPosition& position);

  void Dispatch(SqlPosition& position);
  void ExecCommit(SqlPosition& position);
  void ExecRollback(SqlPosition& position);
  void ExecDescribe(SqlPosition& position);
  void ExecSelect(SqlPosition& position);
  void ExecTruncate(SqlPosition& position);
  void ExecInsert(SqlPosition& position);
  void ExecDelete(SqlPosition& position);
  void ExecUpdate(SqlPosition& position);
  // The SET list onto the table's record buffer; leaves the position after it.
  bool ParseSetList(RdmTable* table, SqlPosition& position);
  bool ClearCurrentKey(RdmTable* table);
  // Opens the run's "SQL" transaction through the table, unless this run has
  // one already or the connection has one of its own (10023).
  void BeginSqlTransaction(RdmTable& target);
  // The value token (its value terms turned into text) into the field.
  void SetFieldFromToken(RdmTable& table, const std::string& field, SqlPosition& value);
  void ExecOrderBy(SqlPosition& position);
  // Resolves the main table name (set by the caller) and makes the result a
  // one-table result over it.
  void OpenWhereView(SqlPosition& position);
  void ExecCreate(SqlPosition& position);
  void ExecAlter(SqlPosition& position);
  void ExecDrop(SqlPosition& position);
  void CreateSequence(SqlPosition& position);
  void AlterSequence(SqlPosition& position);
  void DropSequence(SqlPosition& position);
  // The options into the record buffer of SEQUENCIES, up to the end.
  void ParseSequenceOptions(SqlPosition& position, RdmTable& table);
  void CreateUserOrRole(SqlPosition& position, bool role);
  void DropUserOrRole(SqlPosition& position, bool role);

  // What GRANT and REVOKE name: the grantee's USERID, the items as written
  // (a privilege or a role, several words joined by one blank), the object
  // after ON ("" without one), the grant option, and the statement's ";".
  struct GrantStatement {
    int32_t grantee = -1;
    std::vector<std::string> items;
    std::string object;
    int16_t grantOption = 0;
    SqlPosition end = nullptr;
  };
  void ExecGrant(SqlPosition& position);
  void ExecRevoke(SqlPosition& position);
  GrantStatement ParseGrant(DbDesc& systemDb, SqlPosition& position, bool grant);
  // An open database, a table of one, or a sequence of SYSDB.
  bool IsKnownObject(DbDesc& systemDb, const std::string& name, SqlPosition position);
  // The USERID of the DBUSER row of the name; -1 when it is missing or has
  // 14 characters or more, unless it must exist (2021 then).
  int32_t FindUserId(DbDesc& systemDb, const std::string& name, SqlPosition position, bool mustExist);
  // Ends the connection's transaction with commit (its answer not read).
  void ImplicitCommit();
  // Upper-cases the token in the statement copy; its new text.
  std::string UpperCaseToken(SqlPosition position);
  void ExecPrint(SqlPosition& position);
  // "@" file: the file's text, from the owner's script folder, run through
  // the owner nested inside this run.
  void ExecScriptFile(SqlPosition& position);
  void EndSqlTransaction(bool commit, const char* keyword, const char* text, SqlPosition position);
  // The connection's transaction was ended here (a COMMIT, a ROLLBACK or an
  // implicit commit): no SQL transaction is open any more.
  void TransactionEnded();

  // Runs `work`; a failure of the program's family becomes a positioned
  // error with its code and its message, placed at `position` as it then is.
  template <class Work>
  void Wrapped(SqlPosition& position, Work&& work) {
    try {
      work();
    } catch (const QelExceptBase& e) {
      Fail(e.GetCode(), e.what(), position, QEL_LOCATION);
    }
  }

  // As Wrapped, after emptying the result and the result text.
  template <class Work>
  void WrappedData(SqlPosition& position, Work&& work);

  RdmFileImport* owner_;
  // The map the databases were copied from. A run's map does not change
  // while it runs and the statements only read their copy (their views and
  // tables copy what they change), so one copy serves every statement.
  const DbDescMap* copiedFrom_ = nullptr;
  SqlStatement statement_;
  uint8_t sqlTransaction_ = 0;
  // Set once a data statement has begun writing records: a failure then
  // keeps the count of those changed in the result text.
  bool countStands_ = false;
};
