// RdmFileImport: the SQL runner. It keeps one SQL text, cuts it into
// statements with a fresh tokenizer, runs them one after another with one
// executor, and keeps what the last statement left: the result text, the
// status text and the result table (the last one a statement produced).
//
// The base part is the map of databases the SQL may address, with the
// connection handle that every table call carries. The runner owns its text,
// statements and results; GetResultText and GetStatus stay valid until the
// runner next changes. No lock: one thread at a time (the server's worker
// while a run of SrvSqlOperation is going, the API mutex's holder otherwise).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "QelCliStl/sql/RdmSqlParser.h"
#include "QelCliStl/tables/DbDescMap.h"
#include "QelCliStl/tables/RdmTable.h"

class RdmStoreTab;

class RdmFileImport : public DbDescMap {
 public:
  using Callback = void (*)(void* argument);

  RdmFileImport();
  RdmFileImport(const RdmFileImport&) = delete;
  RdmFileImport& operator=(const RdmFileImport&) = delete;
  ~RdmFileImport();

  void UseDatabases(const DbDescMap& databases);
  // Called after every statement of a run; what it throws is dropped.
  void SetCallback(void* argument, Callback callback);

  // Replaces the text and empties the statement list; a null text, or one
  // that cannot be copied, leaves the runner without text.
  void SetSqlText(const char* text);
  // Failures of the tokenizer set "PARSER:ERROR:code" and the result text
  // to its message, leave the statement list empty and are thrown on.
  void ParseSql();
  void PrepareSql(const char* text);
  // Runs the statement list as it is when the run starts: a statement may
  // replace the runner's text and statements (a script file) without disturbing it.
  void RunSql();
  void ExecuteSql(const char* text);

  // The folder that script files are read from (with its final '/'); none
  // by default, and then no script file is read.
  void SetScriptFolder(const std::string& folder) { scriptFolder_ = folder; }
  const std::string& ScriptFolder() const { return scriptFolder_; }

  // One script file being run, for as long as it lives. Past the nesting
  // limit it is not entered; the runner then reports the limit as reached
  // until the outermost script file ends.
  class ScriptNesting {
   public:
    explicit ScriptNesting(RdmFileImport& runner);
    ScriptNesting(const ScriptNesting&) = delete;
    ScriptNesting& operator=(const ScriptNesting&) = delete;
    ~ScriptNesting();
    bool Entered() const { return entered_; }

   private:
    RdmFileImport& runner_;
    bool entered_;
  };
  static constexpr int32_t kMaxScriptNesting = 16;
  bool ScriptNestingTooDeep() const { return nestingTooDeep_; }

  // Whether the connection's transaction is one that this runner's SQL
  // opened and no statement has ended: it outlives the run, and a log-off
  // rolls it back. Read from the log-off while a run may still go on.
  bool HoldsSqlTransaction() const { return sqlTransaction_.load(); }
  void NoteSqlTransaction(bool open) { sqlTransaction_.store(open); }

  RdmTable GetResultTable() const { return resultTable_; }
  const RdmTable& ResultTable() const { return resultTable_; }
  const char* GetResultText() const { return resultText_.c_str(); }
  const char* GetStatus() const { return status_.c_str(); }
  uint32_t GetConnection() const { return connection_; }
  const SqlStatementList& Statements() const { return *statements_; }

 private:
  void KeepResult(RdmStoreTab& result);
  static const std::shared_ptr<const SqlStatementList>& NoStatements();

  uint32_t connection_ = DbDesc::kNoHandle;
  std::unique_ptr<char[]> text_;
  uint32_t textLength_ = 0;
  // Never changed once made: a run keeps the one it started with.
  std::shared_ptr<const SqlStatementList> statements_ = NoStatements();
  Callback callback_ = nullptr;
  void* callbackArgument_ = nullptr;
  // The result table's own description (the executor's go with it).
  std::unique_ptr<DbDesc> resultDesc_;
  // The copy of the databases that the last run's statements read, kept for
  // the next run while the databases stay as they are.
  DbDescMap spare_;
  bool spareValid_ = false;
  RdmTable resultTable_;
  std::string resultText_;
  std::string status_;
  std::string scriptFolder_;
  int32_t scriptDepth_ = 0;
  bool nestingTooDeep_ = false;
  std::atomic<bool> sqlTransaction_{false};
};
