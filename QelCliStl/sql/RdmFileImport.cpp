#include "QelCliStl/sql/RdmFileImport.h"

#include <cstring>
#include <new>

#include "QelCliStl/sql/RdmSqlExec.h"
#include "QelCliStl/store/RdmStoreTab.h"
#include "QelUtils/QelExcept.h"

RdmFileImport::RdmFileImport() = default;
RdmFileImport::~RdmFileImport() = default;

void RdmFileImport::UseDatabases(const DbDescMap& databases) {
  spareValid_ = false;
  DbDescMap::operator=(databases);
  connection_ = databases.GetHandle();
}

void RdmFileImport::SetCallback(void* argument, Callback callback) {
  callbackArgument_ = argument;
  callback_ = callback;
}

RdmFileImport::ScriptNesting::ScriptNesting(RdmFileImport& runner)
    : runner_(runner), entered_(runner.scriptDepth_ < kMaxScriptNesting) {
  if (entered_) {
    ++runner_.scriptDepth_;
  } else {
    runner_.nestingTooDeep_ = true;
  }
}

RdmFileImport::ScriptNesting::~ScriptNesting() {
  if (entered_ && --runner_.scriptDepth_ == 0) runner_.nestingTooDeep_ = false;
}

const std::shared_ptr<const SqlStatementList>& RdmFileImport::NoStatements() {
  static const std::shared_ptr<const SqlStatementList> none = std::make_shared<SqlStatementList>();
  return none;
}

void RdmFileImport::SetSqlText(const char* text) {
  statements_ = NoStatements();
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
  statements_ = NoStatements();
  status_.clear();
  // A text without statements runs nothing: the previous run's text must not
  // read as its result.
  resultText_.clear();
  try {
    auto parsed = std::make_shared<SqlStatementList>();
    parser.Parse(text_.get(), textLength_, *parsed);
    statements_ = std::move(parsed);
    status_ = "PARSER:SUCCESS:0";
  } catch (const QelExceptBase& e) {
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
  // The run holds the list it started with: a parse meanwhile replaces the
  // runner's list and leaves this one as it is.
  const std::shared_ptr<const SqlStatementList> statements = statements_;
  RdmSqlExec executor(this);
  if (spareValid_) executor.AdoptDatabases(spare_, *this);
  spareValid_ = false;
  for (const SqlStatement& statement : *statements) {
    executor.Execute(*this, statement);
    resultText_ = executor.GetResultText();
    status_ = executor.GetStatus();
    // A statement without a table of its own leaves the last one in place.
    if (RdmStoreTab* result = executor.GetResultTable()) {
      try {
        KeepResult(*result);
      } catch (const QelExceptBase&) {
      }
    }
    if (callback_ != nullptr) {
      try {
        callback_(callbackArgument_);
      } catch (...) {
      }
    }
  }
  spareValid_ = executor.ReturnDatabases(spare_, *this);
}

void RdmFileImport::ExecuteSql(const char* text) {
  PrepareSql(text);
  RunSql();
}

void RdmFileImport::KeepResult(RdmStoreTab& result) {
  // The executor's tables die with it: the result moves onto a description
  // of the runner's own, with a copy of its rows.
  const DbDesc& source = GetDescRef(result.GetDbName());
  const std::vector<std::string> fields = result.GetFieldList();
  std::vector<uint8_t> rows;
  const int32_t count = result.GetListCount();
  for (int32_t i = 0; i < count; ++i) {
    if (!result.SetListPos(i)) break;
    const std::vector<uint8_t>& record = result.GetDescPtr()->RecordBuffer(result.GetName());
    rows.insert(rows.end(), record.begin(), record.end());
  }
  // The kept table of the same table and fields serves again: it is only
  // read through copies, so it is as a new one would be, and its
  // description becomes a fresh copy of the runner's.
  if (resultDesc_ && resultTable_.GetDescPtr() == resultDesc_.get() &&
      std::strcmp(resultTable_.GetName(), result.GetName()) == 0 &&
      std::strcmp(resultDesc_->GetDbName(), source.GetDbName()) == 0 &&
      resultTable_.GetFieldList() == fields) {
    *resultDesc_ = source;
    resultDesc_->SetRecordList(result.GetName(), rows.data(), static_cast<uint32_t>(rows.size()));
    return;
  }
  auto desc = std::make_unique<DbDesc>(source);
  RdmTable table(desc.get(), result.GetName());
  table.SetFieldList(fields);
  desc->SetRecordList(result.GetName(), rows.data(), static_cast<uint32_t>(rows.size()));
  resultTable_ = RdmTable();
  resultDesc_ = std::move(desc);
  resultTable_ = table;
}
