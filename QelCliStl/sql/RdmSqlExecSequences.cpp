// CREATE, ALTER and DROP: the object-kind dispatch and the sequence
// statements, which keep the rows of SYSDB's SEQUENCIES.
#include "QelCliStl/sql/RdmSqlExec.h"
#include "QelCliStl/tables/SystemDb.h"
#include "QelUtils/QelExcept.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

namespace {

// IsKnownObject in RdmSqlExecUsers.cpp spells out this table and key name itself, so a change here
// must be made there too.
constexpr const char* kSequences = "SEQUENCIES";
constexpr const char* kSequenceName = "SEQ_NAME";

}  // namespace

// CREATE, ALTER, DROP, GRANT and REVOKE call this before they check their own text. Data changes
// still pending are therefore committed even when the statement itself then fails.
void RdmSqlExec::ImplicitCommit() {
  // The server's answer is not read: a connection without a transaction
  // commits nothing.
  databases_.EndTransaction(true);
  TransactionEnded();
}

// The status grows with each keyword accepted, so a failure names the statement as far as it was
// understood. CREATE TABLE, for example, commits what is pending, matches no branch and fails
// under the plain status CREATE, with TABLE as the message.
void RdmSqlExec::ExecCreate(SqlPosition& position) {
  status_ = "CREATE";
  Wrapped(position, [&] {
    ImplicitCommit();
    if (AcceptKeyword(position, "SEQUENCE")) {
      status_ += " SEQUENCE";
      CreateSequence(position);
    } else if (AcceptKeyword(position, "ROLE")) {
      status_ += " ROLE";
      CreateUserOrRole(position, true);
    } else if (AcceptKeyword(position, "USER")) {
      status_ += " USER";
      CreateUserOrRole(position, false);
    } else {
      Fail(DescErrNotAllowed, position->text, position, QEL_LOCATION);
    }
  });
}

void RdmSqlExec::ExecAlter(SqlPosition& position) {
  status_ = "ALTER";
  Wrapped(position, [&] {
    ImplicitCommit();
    // Sequences are the one kind of object ALTER takes; any other word is refused after the
    // commit.
    if (!AcceptKeyword(position, "SEQUENCE")) Fail(DescErrNotAllowed, position->text, position, QEL_LOCATION);
    status_ += " SEQUENCE";
    AlterSequence(position);
  });
}

void RdmSqlExec::ExecDrop(SqlPosition& position) {
  status_ = "DROP";
  Wrapped(position, [&] {
    ImplicitCommit();
    if (AcceptKeyword(position, "SEQUENCE")) {
      status_ += " SEQUENCE";
      DropSequence(position);
    } else if (AcceptKeyword(position, "ROLE")) {
      status_ += " ROLE";
      DropUserOrRole(position, true);
    } else if (AcceptKeyword(position, "USER")) {
      status_ += " USER";
      DropUserOrRole(position, false);
    } else {
      Fail(DescErrNotAllowed, position->text, position, QEL_LOCATION);
    }
  });
}

// A position gives only read access, so the token is reached through its index. The position must
// point at a token of statement_, not at its end. Only the text is replaced, so positions held
// elsewhere stay valid.
std::string RdmSqlExec::UpperCaseToken(SqlPosition position) {
  SqlToken& token = statement_[static_cast<size_t>(position - statement_.data())];
  token.text = ToUpperCopy(token.text);
  return token.text;
}

void RdmSqlExec::CreateSequence(SqlPosition& position) {
  DbDesc desc = databases_.GetDesc(qel::kSystemDbName);
  // The failure text is set first and replaced at the end: an error on the way leaves through
  // Wrapped, which does not clear it. ALTER and DROP do the same.
  resultText_ = "Sequence creation failed: " + position->text;
  RdmTable table(&desc, kSequences);
  table.ClearRecord();
  // Defaults for options that are not given; they must be set before ParseSequenceOptions, which
  // overwrites them. START WITH 100 alone gives SEQ_ID 100 and leaves SEQ_STEP at 1.
  table.FieldByName("SEQ_STEP").SetLong(1);
  table.FieldByName("SEQ_ID").SetLong(1);
  table.FieldByName(kSequenceName).SetString(UpperCaseToken(position).c_str());
  NextToken(position);
  ParseSequenceOptions(position, table);
  table.NewRec();
  resultText_ = table.FieldByName(kSequenceName).GetString() + " sequence created.";
}

void RdmSqlExec::AlterSequence(SqlPosition& position) {
  DbDesc desc = databases_.GetDesc(qel::kSystemDbName);
  resultText_ = "Sequence alteration failed: " + position->text;
  RdmTable table(&desc, kSequences);
  const std::string name = UpperCaseToken(position);
  table.FieldByName(kSequenceName).SetString(name.c_str());
  NextToken(position);
  // Finding the row also loads it, so options the statement leaves out keep their stored values
  // when ModRec writes it back. A missing sequence is told in the result text and raises no error,
  // and its options are then not read.
  if (!table.FindRecByKey(kSequenceName)) {
    resultText_ = name + " sequence not found.";
    return;
  }
  ParseSequenceOptions(position, table);
  resultText_ = name + (table.ModRec(false) ? " sequence altered." : " sequence not found.");
}

void RdmSqlExec::DropSequence(SqlPosition& position) {
  DbDesc desc = databases_.GetDesc(qel::kSystemDbName);
  resultText_ = "Sequence drop failed: " + position->text;
  RdmTable table(&desc, kSequences);
  const std::string name = UpperCaseToken(position);
  table.FieldByName(kSequenceName).SetString(name.c_str());
  NextToken(position);
  AcceptKeyword(position, ";");
  table.DefineKey(kSequenceName);
  // With false, a missing row makes DelRec answer false, which becomes the text; ExecRevoke passes
  // true to have it raised.
  resultText_ = name + (table.DelRec(false) ? " sequence dropped." : " sequence not found.");
}

// Changes only the record buffer; the caller writes the row afterwards, so a bad option leaves the
// stored sequence as it was.
void RdmSqlExec::ParseSequenceOptions(SqlPosition& position, RdmTable& table) {
  table.EndTransaction(true);
  TransactionEnded();
  // The value after an option, then one token on.
  const auto take = [&](const char* field) {
    table.FieldByName(field).SetString(position->text.c_str());
    NextToken(position);
  };
  // Options may come in any order, and a repeated one overwrites the earlier value. MAXVALUE 10
  // START WITH 5 takes two passes: the first has gone by START when it takes MAXVALUE, the second
  // takes START.
  while (position != end_) {
    const SqlPosition before = position;
    AcceptKeyword(position, ";");
    if (AcceptKeyword(position, "INCREMENT_BY")) take("SEQ_STEP");
    if (AcceptKeyword(position, "START")) {
      if (!AcceptKeyword(position, "WITH")) {
        Fail(DescErrBadKeyword, "Missing WITH keyword after the START", position, QEL_LOCATION);
      }
      take("SEQ_ID");
    }
    if (AcceptKeyword(position, "MAXVALUE")) take("SEQ_MAX");
    if (AcceptKeyword(position, "NOMAXVALUE")) table.FieldByName("SEQ_MAX").SetLong(0);
    if (AcceptKeyword(position, "MINVALUE")) take("SEQ_MIN");
    if (AcceptKeyword(position, "NOMINVALUE")) table.FieldByName("SEQ_MIN").SetLong(0);
    if (AcceptKeyword(position, "CYCLE")) table.FieldByName("SEQ_RECYCLE").SetLong(1);
    if (AcceptKeyword(position, "NOCYCLE")) table.FieldByName("SEQ_RECYCLE").SetLong(0);
    if (AcceptKeyword(position, "CACHE")) take("SEQ_CHACE");
    if (AcceptKeyword(position, "NOCACHE")) table.FieldByName("SEQ_CHACE").SetLong(0);
    // A pass that moved nothing met a word that is no option; without this check the loop would
    // never end.
    if (position == before) Fail(DescErrUnknownToken, position->text, position, QEL_LOCATION);
  }
  // Checked after the loop, when both limits are known whatever their order. MAXVALUE 5 MINVALUE
  // 10 is refused; equal limits pass.
  if (table.FieldByName("SEQ_MAX") < table.FieldByName("SEQ_MIN")) {
    Fail(DescErrBadConditionValue, "MAXVALUE is less than the MINVALUE!", position, QEL_LOCATION);
  }
  // A step of 0 would hand out one value for ever.
  if (table.FieldByName("SEQ_STEP").AsLong() == 0) {
    Fail(DescErrBadConditionValue, "INCREMENT_BY cannot be 0!", position, QEL_LOCATION);
  }
}
