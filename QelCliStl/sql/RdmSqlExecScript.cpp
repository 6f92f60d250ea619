// "@" file: runs a file's SQL text nested inside the current run. The name
// comes from the SQL text, so it is read only from inside the runner's
// script folder; and the nesting is limited, since a file may run itself.
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "QelCliStl/sql/RdmFileImport.h"
#include "QelCliStl/sql/RdmSqlExec.h"
#include "QelUtils/File.h"
#include "QelUtils/QelExcept.h"
#include "dictionary/DbDescError.h"
#include "platform/PathName.h"

namespace {

constexpr const char* kTooDeep = "Script file nesting too deep.";

}  // namespace

void RdmSqlExec::ExecScriptFile(SqlPosition& position) {
  status_ = "@SQLFILE";
  const SqlPosition name = position;
  const size_t count = statement_.size();
  if (name - 1 != statement_.data() || (count != 2 && (count != 3 || statement_[2].text != ";"))) {
    Fail(DescErrBadKeyword, "Bad file processing command!", position, QEL_LOCATION);
  }
  if (owner_ == nullptr) Fail(SrvErrFileRead, "File cannot open!", position, QEL_LOCATION);
  RdmFileImport::ScriptNesting nesting(*owner_);
  if (!nesting.Entered()) Fail(DescErrBadKeyword, kTooDeep, position, QEL_LOCATION);

  std::optional<std::string> path;
  if (!owner_->ScriptFolder().empty())
    path = qel::PathName::ResolveInside(owner_->ScriptFolder(), name->text);
  File file;
  if (!path || !file.Open(path->c_str(), 'r', false) || file.IsOpen() == 0) {
    Fail(SrvErrFileRead, "File cannot open!", position, QEL_LOCATION);
  }
  const uint32_t size = file.GetSize(false);
  if (size == UINT32_MAX) Fail(SrvErrFileRead, "File read error!", position, QEL_LOCATION);
  std::unique_ptr<char[]> text(new (std::nothrow) char[size + 1]);
  if (!text) Fail(SrvErrNoMemory, "", position, QEL_LOCATION);
  const int32_t read = size == 0 ? 0 : file.ReadAt(text.get(), size, 0);
  if (read <= 0) Fail(SrvErrFileRead, "File read error!", position, QEL_LOCATION);
  text[static_cast<size_t>(read)] = '\0';
  file.Close(false);

  try {
    owner_->ExecuteSql(text.get());
  } catch (const QelExceptBase& e) {
    view_.reset();
    resultText_.clear();
    Fail(DescErrBadKeyword, e.what(), position, QEL_LOCATION);
  }
  // A file deeper down met the limit: every file above it fails too, so the
  // run that started them does not read as a success.
  if (owner_->ScriptNestingTooDeep()) Fail(DescErrBadKeyword, kTooDeep, position, QEL_LOCATION);
  ++position;
}
