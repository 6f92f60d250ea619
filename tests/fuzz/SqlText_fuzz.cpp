// SQL text from outside (SrvSqlOperation, script files): tokenize any bytes
// and check the statement list it gives.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QelCliStl/RdmSqlParser.h"
#include "QelUtils/QelExceptBase.h"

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
  return 0;
}
