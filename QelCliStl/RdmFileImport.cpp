/*
 * Takes a script of SQL statements, parses it whole, then runs its statements in order over this
 * object's own databases. SetSqlText copies the script, ParseSql turns the copy into statements_,
 * and RunSql executes them, so nothing runs until both earlier steps are done. The outcome of the
 * latest step stands in status_ and resultText_.
 */
#include "QelCliStl/RdmFileImport.h"

#include <cstring>
#include <new>

#include "QelCliStl/RdmSqlExec.h"
#include "QelUtils/QelExcept.h"

RdmFileImport::RdmFileImport() = default;
RdmFileImport::~RdmFileImport() = default;

void RdmFileImport::UseDatabases(const DbDescMap& databases) {
  DbDescMap::operator=(databases);
  connection_ = databases.GetHandle();
}

void RdmFileImport::SetCallback(void* argument, Callback callback) {
  callbackArgument_ = argument;
  callback_ = callback;
}

void RdmFileImport::SetSqlText(const char* text) {
  statements_.clear();
  text_.reset();
  textLength_ = 0;
  if (text == nullptr) return;
  const size_t length = std::strlen(text);
  text_.reset(new (std::nothrow) char[length + 1]);
  if (!text_) return;
  std::memcpy(text_.get(), text, length + 1);
  textLength_ = static_cast<uint32_t>(length);
}

void RdmFileImport::ParseSql() {
  RdmSqlParser parser;
  statements_.clear();
  status_.clear();
  try {
    parser.Parse(text_.get(), textLength_, statements_);
    status_ = "PARSER:SUCCESS:0";
  } catch (const QelExceptBase& e) {
    // With code 2020 the status reads "PARSER:ERROR:2020"; the rethrow keeps ExecuteSql from going
    // on to RunSql.
    status_ = "PARSER:ERROR:" + std::to_string(e.GetCode());
    resultText_ = e.what();
    throw;
  }
}

void RdmFileImport::PrepareSql(const char* text) {
  SetSqlText(text);
  ParseSql();
}

void RdmFileImport::RunSql() {
  // The loop walks a copy, because a callback may call SetSqlText, which clears statements_.
  const SqlStatementList statements = statements_;
  RdmSqlExec executor(this);
  for (const SqlStatement& statement : statements) {
    executor.Execute(*this, statement);
    resultText_ = executor.GetResultText();
    status_ = executor.GetStatus();
    // A statement without a table of its own leaves the last one in place.
    try {
      resultTable_ = executor.GetResultTable();
    } catch (const QelExceptBase&) {
    }
    // An exception from the callback is dropped so that the remaining statements still run.
    if (callback_ != nullptr) {
      try {
        callback_(callbackArgument_);
      } catch (...) {
      }
    }
  }
}

void RdmFileImport::ExecuteSql(const char* text) {
  PrepareSql(text);
  RunSql();
}
