// SQL text from outside (SrvSqlOperation, script files): tokenize any bytes,
// check the statement list it gives, and run its statements with the
// executor over descriptions without a server (every server call fails):
// dispatch, name resolution and conditions must end in a status, never in
// a crash. SYSDB is described too, so that the user, role and grant
// statements get as far as their first server call; the executor belongs to
// a runner without a script folder, so "@" files are refused, never read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QelCliStl/sql/RdmFileImport.h"
#include "QelCliStl/sql/RdmSqlExec.h"
#include "QelCliStl/sql/RdmSqlParser.h"
#include "QelUtils/QelExceptBase.h"
#include "platform/EmbeddedResource.h"
#include "tests/QelCliStl/sql/SqlFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RdmSqlParser parser;
  SqlStatementList statements;
  try {
    parser.Parse(text.data(), static_cast<uint32_t>(text.size()), statements);
  } catch (const QelExceptBase&) {
    if (!statements.empty()) std::abort();  // a failed parse appends nothing
    return 0;
  }
  size_t tokens = 0;
  for (const SqlStatement& statement : statements) {
    if (statement.empty() || statement.back().text != ";") std::abort();
    for (const SqlToken& token : statement) {
      if (token.row < 1 || token.column < 1) std::abort();
    }
    tokens += statement.size();
  }
  if (tokens > parser.Tokens().size()) std::abort();

  static DbDescMap databases = [] {
    DbDescMap map = SqlDatabases();
    const qel::EmbeddedResource* sysdb = qel::FindEmbeddedResource("sysdb.dbd");
    if (sysdb == nullptr) std::abort();
    map.Register(sysdb->data, static_cast<uint32_t>(sysdb->size), "SYSDB", 19);
    return map;
  }();
  RdmFileImport runner;
  runner.UseDatabases(databases);
  RdmSqlExec exec(&runner);
  for (const SqlStatement& statement : statements) {
    exec.Execute(databases, statement);
    const std::string status = exec.GetStatus();
    if (status.find(":SUCCESS:0") == std::string::npos && status.find(":ERROR:") == std::string::npos)
      std::abort();
    (void)exec.GetResultText();
  }
  return 0;
}
