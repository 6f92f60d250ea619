/*
 * Executes tokenised SQL statements one at a time on its own copy of the databases. Execute clears
 * what the previous statement left, then Dispatch picks handlers by keyword until the shared
 * position reaches end_; a SELECT with ORDER BY takes two handlers, the second sorting the view of
 * the first. Outcomes are left in status_, resultText_ and view_. AdoptDatabases belongs before
 * the first Execute, ReturnDatabases after the results have been read.
 */
#include "QelCliStl/sql/RdmSqlExec.h"

#include <cstdio>
#include <new>

#include "QelCliStl/sql/RdmFileImport.h"
#include "QelCliStl/store/RdmStoreTab.h"
#include "QelUtils/QelExcept.h"
#include "dictionary/DbDescError.h"

namespace {

constexpr const char* kSuccess = ":SUCCESS:0";
constexpr const char* kCountMark = "%i";

}  // namespace

RdmSqlExec::RdmSqlExec(RdmFileImport* owner) : owner_(owner) {}

RdmSqlExec::~RdmSqlExec() = default;

void RdmSqlExec::Execute(DbDescMap& databases, const SqlStatement& statement) {
  rowCount_ = 0;
  resultText_.clear();
  status_.clear();
  // The view reads databases_, so it goes before that map can be replaced below.
  view_.reset();
  statement_ = statement;
  end_ = statement_.data() + statement_.size();
  try {
    // The test compares addresses, so a change inside the same map does not by itself cause a new
    // copy. If the copy throws, copiedFrom_ stays null and the next Execute copies again.
    if (copiedFrom_ != &databases) {
      copiedFrom_ = nullptr;
      databases_ = databases;
      copiedFrom_ = &databases;
    }
    if (databases_.Count() == 0) throw DbDescError(DescErrMissingElement, QEL_LOCATION);
    SqlPosition position = statement_.data();
    while (position != end_) {
      const SqlPosition before = position;
      Dispatch(position);
      // A pass that consumes nothing would repeat forever, so the token is refused.
      if (position == before) Fail(DescErrUnknownToken, position->text, position, QEL_LOCATION);
    }
    status_ += kSuccess;
  } catch (const QelExceptBase& e) {
    // Text set before the failure stays in front of the message. PRINT x with no token behind it
    // ends with the status PRINT:ERROR:2020.
    resultText_ = resultText_ + "\r\n" + e.what();
    status_ += ":ERROR:" + std::to_string(e.GetCode());
  }
}

// The caller vouches that copy still equals source, since the next Execute for source then skips
// copying. RdmFileImport tracks this in spareValid_.
void RdmSqlExec::AdoptDatabases(DbDescMap& copy, const DbDescMap& source) {
  databases_.Swap(copy);
  copiedFrom_ = &source;
}

bool RdmSqlExec::ReturnDatabases(DbDescMap& into, const DbDescMap& source) {
  if (copiedFrom_ != &source) return false;
  // The view goes first, as the databases it reads leave with the swap.
  view_.reset();
  databases_.Swap(into);
  copiedFrom_ = nullptr;
  return true;
}

// A handler starts with the position on the token after its keywords, and AcceptKeyword answers
// true only when there is one, so handlers can read position->text at once.
void RdmSqlExec::Dispatch(SqlPosition& position) {
  // A candidate whose first keyword matches and whose second does not keeps
  // the first consumed; the later candidates are tried at the next token.
  struct Candidate {
    const char* first;
    const char* second;
    Handler handler;
  };
  static const Candidate kCandidates[] = {
      {"INSERT", "INTO", &RdmSqlExec::ExecInsert},      {"DELETE", "FROM", &RdmSqlExec::ExecDelete},
      {"UPDATE", nullptr, &RdmSqlExec::ExecUpdate},     {"COMMIT", nullptr, &RdmSqlExec::ExecCommit},
      {"ROLLBACK", nullptr, &RdmSqlExec::ExecRollback}, {"SELECT", nullptr, &RdmSqlExec::ExecSelect},
      {"ORDER", "BY", &RdmSqlExec::ExecOrderBy},        {"CREATE", nullptr, &RdmSqlExec::ExecCreate},
      {"ALTER", nullptr, &RdmSqlExec::ExecAlter},       {"DROP", nullptr, &RdmSqlExec::ExecDrop},
      {"DESCRIBE", nullptr, &RdmSqlExec::ExecDescribe}, {"DESC", nullptr, &RdmSqlExec::ExecDescribe},
      {"GRANT", nullptr, &RdmSqlExec::ExecGrant},       {"REVOKE", nullptr, &RdmSqlExec::ExecRevoke},
      {"@", nullptr, &RdmSqlExec::ExecScriptFile},      {"PRINT", nullptr, &RdmSqlExec::ExecPrint},
      {"TRUNCATE", "TABLE", &RdmSqlExec::ExecTruncate},
  };
  for (const Candidate& c : kCandidates) {
    if (AcceptKeyword(position, c.first) && (c.second == nullptr || AcceptKeyword(position, c.second))) {
      (this->*c.handler)(position);
      return;
    }
  }
  // The answer is ignored: for a final ";" it is false, but the position has moved to end_, which
  // ends the loop in Execute.
  AcceptKeyword(position, ";");
}

// COMMIT and ROLLBACK move nothing: the statement loop meets what follows.
void RdmSqlExec::ExecCommit(SqlPosition& position) {
  EndSqlTransaction(true, "COMMIT", "Transaction commited.", position);
}

void RdmSqlExec::ExecRollback(SqlPosition& position) {
  EndSqlTransaction(false, "ROLLBACK", "Transaction aborted.", position);
}

// Without a transaction of this executor the texts stay untouched, so a lone COMMIT; ends as
// ":SUCCESS:0" with no keyword in front.
void RdmSqlExec::EndSqlTransaction(bool commit, const char* keyword, const char* text, SqlPosition position) {
  // Only a transaction this run opened is ended here; one that the
  // connection opened elsewhere stays in force.
  if (sqlTransaction_ == 0) return;
  status_ = keyword;
  try {
    // The server's answer is not read: a connection without a transaction
    // commits nothing.
    databases_.EndTransaction(commit);
    resultText_ = text;
    TransactionEnded();
  } catch (const QelExceptBase& e) {
    // The flags are cleared before Fail throws; otherwise the owner would still report an open
    // transaction.
    TransactionEnded();
    Fail(e.GetCode(), e.what(), position, QEL_LOCATION);
  }
}

void RdmSqlExec::TransactionEnded() {
  sqlTransaction_ = 0;
  if (owner_ != nullptr) owner_->NoteSqlTransaction(false);
}

// One token is printed; a further word is dispatched as the next command. PRINT ; leaves the ";"
// for Dispatch.
void RdmSqlExec::ExecPrint(SqlPosition& position) {
  status_ = "PRINT";
  if (position->text == ";") {
    resultText_.clear();
    return;
  }
  resultText_ = position->text;
  NextToken(position);
}

// TRUNCATE TABLE neither opens the SQL transaction nor commits.
void RdmSqlExec::ExecTruncate(SqlPosition& position) {
  status_ = "TRUNCATE";
  resultText_ = "Invalid object name";
  Wrapped(position, [&] {
    mainTable_ = position->text;
    // This fails when nothing follows the table name, before any row is touched.
    NextToken(position);
    OpenWhereView(position);
    RdmTable table(MainTable());
    table.TruncateFile();
    resultText_ = "Table " + mainTable_ + "truncated.";
  });
}

void RdmSqlExec::ExecDescribe(SqlPosition& position) {
  status_ = "DESCRIBE";
  resultText_ = "Invalid object name";
  Wrapped(position, [&] {
    mainTable_ = position->text;
    OpenWhereView(position);
    DbDesc& desc = *MainTable().GetDescPtr();
    NextToken(position);

    // Each name with its own entry: the entry list also holds groups and
    // compound keys, which the name list leaves out.
    const std::vector<std::string> names = MainTable().GetFieldList();
    std::string text = "create table " + mainTable_ + "(\r\n";
    for (size_t i = 0; i < names.size(); ++i) {
      const DbFieldEntry entry = desc.FieldEntryByName(mainTable_, names[i]);
      text += "  " + names[i] + " ";
      switch (entry.type) {
        case 'F':
          text += " NUMBER(20,10)";
          break;
        case 'f':
          text += " NUMBER(10,5)";
          break;
        case 'c':
          text += " VARCHAR2(" + std::to_string(entry.length) + ")";
          break;
        case 'i':
        case 'l':
          text += " NUMBER(10)";
          break;
        case 's':
          text += " NUMBER(5)";
          break;
        case 'g':
        case 'k':
          break;
        default:
          text += "invalid field";
      }
      // A field A of type l and a last field B of type s give "A  NUMBER(10)," and "B
      // NUMBER(5));" on separate lines.
      text += i + 1 == names.size() ? ");\r\n" : ",\r\n";
    }
    resultText_ = text;
  });
}

// The mark is replaced in resultText_ itself, so a repeated call finds the number in place. With
// three rows "%i row selected." becomes "3 row selected."; PRINT %i gives 0, the count Execute has
// reset.
const char* RdmSqlExec::GetResultText() {
  const size_t mark = resultText_.find(kCountMark);
  if (mark == std::string::npos) return resultText_.c_str();
  if (resultText_.find("row selected") != std::string::npos) rowCount_ = ResultRowCount();
  // The text may be the user's own (PRINT): only the first "%i" is filled in,
  // and the text is never handed to a printf-style function.
  std::string filled;
  try {
    filled.reserve(resultText_.size() + 100);
  } catch (const std::bad_alloc&) {
    throw DbDescError(SrvErrNoMemory, QEL_LOCATION);
  }
  filled.append(resultText_, 0, mark);
  filled += std::to_string(rowCount_);
  filled.append(resultText_, mark + 2, std::string::npos);
  resultText_ = std::move(filled);
  return resultText_.c_str();
}

void RdmSqlExec::OpenWhereView(SqlPosition& position) {
  view_.reset();
  tableList_.clear();
  // Keeps the name as written, such as DB.T; ResolveTable then reduces mainTable_ to T.
  tableNames_.assign(1, mainTable_);
  ResolveTable(mainTable_, mainDatabase_, mainTable_, position);
  tableList_.emplace_back(mainDatabase_, mainTable_);
  NewTarget(mainDatabase_, mainTable_);
}

void RdmSqlExec::ExecSelect(SqlPosition& position) {
  status_ = "SELECT";
  view_.reset();
  try {
    ExecuteSelect(position, end_);
  } catch (const QelExceptBase&) {
    // A failed SELECT leaves no result: the runner keeps the rows it has.
    view_.reset();
    throw;
  }
}

// Needs the view of a SELECT earlier in the same statement, since Execute drops older ones;
// without it MainTable raises 2011.
void RdmSqlExec::ExecOrderBy(SqlPosition& position) {
  try {
    const std::string field = position->text;
    NextToken(position);
    bool descending = false;
    // No direction means ascending, and the ";" is left for Dispatch.
    if (position->text == ";") {
    } else if (SqlEqualsNoCase(position->text, "ASCENDING") || SqlEqualsNoCase(position->text, "ASC")) {
      NextToken(position);
    } else if (SqlEqualsNoCase(position->text, "DESCENDING") || SqlEqualsNoCase(position->text, "DESC")) {
      descending = true;
      NextToken(position);
    } else {
      Fail(DescErrBadKeyword, "Following keywords required after the field name: ASCENDING, DESCENDING",
           position, QEL_LOCATION);
    }
    MainTable().SortList(field, descending, 1);
  } catch (const QelExceptBase& e) {
    // Without the view the runner keeps its former table, and clearing the text removes the
    // SELECT's row message.
    view_.reset();
    resultText_.clear();
    Fail(e.GetCode(), e.what(), position, QEL_LOCATION);
  }
}
