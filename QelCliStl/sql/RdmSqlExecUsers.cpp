// The user and role statements, which keep SYSDB's DBUSER, and GRANT and
// REVOKE, which keep SYSPRIVILEGS (privileges of SYSPRIVILEGDICT) and
// USERLINK (role membership). Names and passwords are stored upper-cased and
// scrambled with the built-in key, so a name is found by its stored form.
#include "QelCliStl/sql/RdmSqlExec.h"
#include "QelCliStl/tables/SystemDb.h"
#include "QelUtils/DigitKeyScrambler.h"
#include "QelUtils/QelExcept.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

namespace {

constexpr const char* kUsers = "DBUSER";
constexpr const char* kUserLinks = "USERLINK";
constexpr const char* kPrivilegeDict = "SYSPRIVILEGDICT";
constexpr const char* kPrivileges = "SYSPRIVILEGS";

// Scrambles its own copy in place and keeps the length. Callers upper-case names first, when
// storing and when searching, so that bob and BOB lead to the same row.
std::string Scrambled(std::string text) {
  qel::DigitKeyScrambler().Scramble(static_cast<uint32_t>(text.size()),
                                    reinterpret_cast<uint8_t*>(text.data()));
  return text;
}

// Throws without a position. ExecRevoke calls it inside Wrapped, which adds one; in ExecGrant the
// error leaves the handler as it is.
[[noreturn]] void Raise(int32_t code, const std::string& text) {
  throw DbDescError(code, QEL_LOCATION, StrVector(text));
}

// The status of an insert, 0 when it worked.
int32_t Inserted(RdmTable& table) {
  // The failure is turned into its code so that ExecGrant can give a duplicate a message of its
  // own.
  try {
    table.NewRec();
    return 0;
  } catch (const QelExceptBase& e) {
    return e.GetCode();
  }
}

}  // namespace

// Users and roles are rows of the same table, told apart by TYPE, which is why one method serves
// both and FindUserId can find either.
void RdmSqlExec::CreateUserOrRole(SqlPosition& position, bool role) {
  DbDesc desc = databases_.GetDesc(qel::kSystemDbName);
  RdmTable users(&desc, kUsers);
  users.ClearRecord();
  // The counter must be named before GetNextId draws from it.
  users.SetCounterName("sysdb_dbuser");
  // Drawn first: a statement that fails later uses the number up.
  users.FieldByName("USERID").SetLong(static_cast<int32_t>(users.GetNextId()));
  users.FieldByName("TYPE").SetString(role ? "0x01" : "0x00");
  resultText_ = role ? "Cannot create role: " : "Cannot create user: ";
  // The closing ";" in place of a name means that none was given; without the check it would be
  // stored as the name.
  if (position->text == ";") Fail(DescErrBadKeyword, "Missing User or Role name!", position, QEL_LOCATION);
  resultText_ += position->text;
  std::string name = position->text;
  NextToken(position);
  std::string password;
  // An account is enabled unless ACCOUNT LOCK says otherwise; a role always gets this value.
  std::string enabled = "0x01";
  // Only users have these clauses. Each is tried once and in this order, so IDENTIFIED BY has to
  // stand before ACCOUNT.
  if (!role) {
    if (AcceptKeyword(position, "IDENTIFIED")) {
      if (!AcceptKeyword(position, "BY")) Fail(DescErrNoIdentifiedBy, "", position, QEL_LOCATION);
      password = position->text;
      NextToken(position);
    }
    if (AcceptKeyword(position, "ACCOUNT")) {
      if (AcceptKeyword(position, "LOCK")) {
        enabled = "0x00";
      } else if (!AcceptKeyword(position, "UNLOCK")) {
        Fail(DescErrBadKeyword, "Missing LOCK or UNLOCK keyword after the ACCOUNT!", position, QEL_LOCATION);
      }
    }
  }
  // Upper-cased only now: the failure text above shows the name as written, the success text as it
  // is stored.
  name = ToUpperCopy(name);
  users.FieldByName("NAME").SetString(Scrambled(name).c_str());
  users.FieldByName("PSW").SetString(Scrambled(ToUpperCopy(password)).c_str());
  users.FieldByName("ENABLED").SetString(enabled.c_str());
  users.NewRec();
  // Commits the new row at once, so a ROLLBACK later in the run does not take it back.
  users.EndTransaction(true);
  resultText_ = (role ? "Role " : "User ") + name + " created succesfuly!";
}

// The role flag only chooses the wording. The row is found through the NAME key by the scrambled
// name, so key and field are both set before DelRec.
void RdmSqlExec::DropUserOrRole(SqlPosition& position, bool role) {
  DbDesc desc = databases_.GetDesc(qel::kSystemDbName);
  resultText_ = role ? "Cannot drop role: " : "Cannot drop user: ";
  if (position->text == ";") Fail(DescErrBadKeyword, "", position, QEL_LOCATION);
  resultText_ += position->text;
  const std::string name = ToUpperCopy(position->text);
  NextToken(position);
  RdmTable users(&desc, kUsers);
  users.DefineKey("NAME");
  users.FieldByName("NAME").SetString(Scrambled(name).c_str());
  // The row's TYPE is not looked at, and a missing row is no failure.
  users.DelRec(false);
  users.EndTransaction(true);
  resultText_ = (role ? "Role " : "User ") + name + " dropped!";
}

// Serves two callers' needs: a grantee must exist, so a miss is an error, while an item of the
// list may be a privilege and not a role, so a miss is just -1.
int32_t RdmSqlExec::FindUserId(DbDesc& systemDb, const std::string& name, SqlPosition position,
                               bool mustExist) {
  RdmTable users(&systemDb, kUsers);
  // The name has to be shorter than the field: with a length of 14, 13 characters are looked up
  // and 14 are not. This is tested before the field is filled.
  if (static_cast<int32_t>(name.size()) >= users.FieldLength("NAME", true)) {
    if (mustExist) Fail(DescErrBadCondition, "Username to long: " + name, position, QEL_LOCATION);
    return -1;
  }
  users.FieldByName("NAME").SetString(Scrambled(ToUpperCopy(name)).c_str());
  if (users.FindRecByKey("NAME")) return users.FieldByName("USERID").AsInt();
  if (mustExist) Fail(DescErrBadCondition, "Missing username: " + name, position, QEL_LOCATION);
  return -1;
}

// Reads the whole statement before anything is granted or revoked. For A B, C ON T TO U; it gives
// the items "A B" and "C", the object T and the USERID of U. It works on copies of the position
// and leaves the caller's at the first item; the caller moves it to the end once its work is done.
RdmSqlExec::GrantStatement RdmSqlExec::ParseGrant(DbDesc& systemDb, SqlPosition& position, bool grant) {
  GrantStatement parsed;
  Wrapped(position, [&] {
    ImplicitCommit();
    status_ = grant ? "GRANT" : "REVOKE";
    const char* keyword = grant ? "TO" : "FROM";
    const SqlPosition target = FindKeywordToken(position, end_, keyword);
    if (target == end_) {
      Fail(DescErrBadKeyword, grant ? "TO keyword is missing!" : "FROM keyword is missing!", position,
           QEL_LOCATION);
    }
    SqlPosition at = target;
    NextToken(at);
    if (at->text == ";") Fail(DescErrBadKeyword, "Username not found!", at, QEL_LOCATION);
    parsed.grantee = FindUserId(systemDb, at->text, at, true);
    NextToken(at);
    // After the grantee only the ";" or the full WITH GRANT OPTION may stand.
    if (at->text != ";") {
      // Steps on only after a match, so it cannot run past the closing ";", which matches none of
      // the words.
      const auto expect = [&](const char* word, const char* missing) {
        if (!SqlEqualsNoCase(at->text, word)) Fail(DescErrBadKeyword, missing, at, QEL_LOCATION);
        ++at;
      };
      expect("WITH", "Missing ';' from end of command!");
      expect("GRANT", "Missing 'GRANT' after 'WITH'!");
      expect("OPTION", "Missing 'OPTION' after 'GRANT'!");
      if (at->text != ";") Fail(DescErrBadKeyword, "Missing ';' from end of command!", at, QEL_LOCATION);
      // REVOKE accepts the clause too, but its grantOption stays 0 and ExecRevoke does not use it.
      if (grant) parsed.grantOption = 1;
    }
    parsed.end = at;

    // ON can stand only before TO or FROM: nothing may follow the grantee.
    const SqlPosition on = FindKeywordToken(position, end_, "ON");
    if (on != end_) {
      const SqlPosition object = on + 1;
      // Either word right after ON means the object was left out, whichever of the two statements
      // this is.
      if (SqlEqualsNoCase(object->text, "TO") || SqlEqualsNoCase(object->text, "FROM")) {
        Fail(DescErrBadKeyword, "Object name not found after ON clausure.", object, QEL_LOCATION);
      }
      parsed.object = object->text;
      if (!IsKnownObject(systemDb, parsed.object, object)) {
        Fail(DescErrBadKeyword, "Unknown object.", object, QEL_LOCATION);
      }
    }

    // The items end at ON when it stands before the grantee's keyword, otherwise at that keyword.
    const SqlPosition itemsEnd = on != end_ && on < target ? on : target;
    std::string item;
    for (SqlPosition p = position; p != itemsEnd; ++p) {
      if (p->text == ",") {
        parsed.items.push_back(item);
        item.clear();
      } else {
        if (!item.empty()) item += ' ';
        item += p->text;
      }
    }
    // No comma follows the last item, so it is added here. The list therefore has at least one
    // entry.
    parsed.items.push_back(item);
  });
  return parsed;
}

// Tries a database, then a table, then a sequence, and stops at the first that fits. The lookups
// get a copy of the position, so the caller's error still points at the object's name.
bool RdmSqlExec::IsKnownObject(DbDesc& systemDb, const std::string& name, SqlPosition position) {
  std::string database;
  std::string table;
  SqlPosition at = position;
  // A failure of a lookup only means that the object is not of that kind.
  try {
    FindDatabase(name, database, at);
    return true;
  } catch (const QelExceptBase&) {
  }
  try {
    ResolveTable(name, database, table, at);
    return true;
  } catch (const QelExceptBase&) {
  }
  RdmTable sequences(&systemDb, "SEQUENCIES");
  sequences.FieldByName("SEQ_NAME").SetString(name.c_str());
  return sequences.FindRecByKey("SEQ_NAME");
}

// Each item is looked for among the privileges first and the roles second, so a name found in both
// is granted as a privilege. The handler's position moves only after the last item has worked.
void RdmSqlExec::ExecGrant(SqlPosition& position) {
  status_ = "GRANT";
  DbDesc desc = databases_.GetDesc(qel::kSystemDbName);
  RdmTable links(&desc, kUserLinks);
  RdmTable dictionary(&desc, kPrivilegeDict);
  RdmTable privileges(&desc, kPrivileges);
  const GrantStatement parsed = ParseGrant(desc, position, true);
  // Loads the dictionary rows that LocateInListByField then searches for each item.
  dictionary.FindList("", 0);
  // Each item is written at once: those before a failing one stay granted.
  for (const std::string& item : parsed.items) {
    const int32_t itemId = FindUserId(desc, item, position, false);
    if (dictionary.LocateInListByField("SPNAME", item, 0)) {
      // The buffer serves every item, so it is emptied before each one to keep values of the item
      // before out of the new row.
      privileges.ClearRecord();
      privileges.FieldByName("DBUSERID").SetLong(parsed.grantee);
      // LocateInListByField has made the matching row current, so this SPID belongs to the item.
      privileges.FieldByName("SPID").SetLong(dictionary.FieldByName("SPID").AsInt());
      privileges.FieldByName("SP_OBJECT").SetString(parsed.object.c_str());
      privileges.FieldByName("GRANTOPTION").SetShort(parsed.grantOption);
      const int32_t status = Inserted(privileges);
      if (status == SrvErrDuplicate) Raise(DescErrBadKeyword, "User alredy have privileg: " + item);
      // Any code but the duplicate's is passed on unchanged.
      if (status != 0) throw DbDescError(status, QEL_LOCATION);
    } else if (itemId != -1) {
      links.ClearRecord();
      links.FieldByName("USERID").SetLong(parsed.grantee);
      links.FieldByName("ROLEID").SetLong(itemId);
      links.FieldByName("GRANTOPTION").SetShort(parsed.grantOption);
      const int32_t status = Inserted(links);
      if (status == SrvErrDuplicate) Raise(DescErrBadKeyword, "User alredy have role: " + item);
      if (status != 0) throw DbDescError(status, QEL_LOCATION);
    } else {
      Raise(DescErrBadCondition, "Following system-privilege or role not found: " + item + "\n");
    }
  }
  position = parsed.end;
  resultText_ = "Role(s) granted.";
}

// Mirrors ExecGrant, with the same order of lookup, but deletes rows. Each goes as its item is
// reached, so a failing item comes after the deletions of those before it.
void RdmSqlExec::ExecRevoke(SqlPosition& position) {
  status_ = "REVOKE";
  DbDesc desc = databases_.GetDesc(qel::kSystemDbName);
  RdmTable links(&desc, kUserLinks);
  RdmTable dictionary(&desc, kPrivilegeDict);
  RdmTable privileges(&desc, kPrivileges);
  const GrantStatement parsed = ParseGrant(desc, position, false);
  Wrapped(position, [&] {
    dictionary.FindList("", 0);
    privileges.DefineKey("SPKEY");
    // A row that is not there counts as a failure: DelRec raises 10002.
    const auto deleted = [](RdmTable& table, const char* key, const std::string& failure) {
      // The caller has filled the fields of the row to delete; the key named here decides how
      // DelRec finds it.
      table.DefineKey(key);
      try {
        table.DelRec(true);
      } catch (const QelExceptBase& e) {
        // Keeps the code of the failure and replaces its message with one that names the item.
        Raise(e.GetCode(), failure);
      }
    };
    for (const std::string& item : parsed.items) {
      const int32_t itemId = FindUserId(desc, item, position, false);
      if (dictionary.LocateInListByField("SPNAME", item, 0)) {
        // All three fields are set anew for each item, as nothing clears the buffer between items.
        privileges.FieldByName("DBUSERID").SetLong(parsed.grantee);
        privileges.FieldByName("SPID").SetLong(dictionary.FieldByName("SPID").AsInt());
        privileges.FieldByName("SP_OBJECT").SetString(parsed.object.c_str());
        deleted(privileges, "UID_SP_OBJ", "User have not privileg: " + item + ". Can't revoke.\n");
      } else if (itemId != -1) {
        links.FieldByName("USERID").SetLong(parsed.grantee);
        links.FieldByName("ROLEID").SetLong(itemId);
        deleted(links, "USERLINKKEY", "User have not role: " + item + ". Can't revoke.\n");
      } else {
        Raise(DescErrBadCondition, "Following system-privilege or role not found: " + item + "\n");
      }
    }
  });
  position = parsed.end;
  resultText_ = "Role(s) revoked.";
}
