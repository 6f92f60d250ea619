// The session's data link: the DATABASELINK rows of its SYSDB handed to the
// data-link library under the internal connection's handle, every write of
// a user into another database of the folder, and the users' transactions.
// A session whose link never started answers 0 to all of it, as a database
// without links.
#include <string>
#include <vector>

#include "QelCliStl/tables/RdmTable.h"
#include "QelUtils/QelExceptBase.h"
#include "dictionary/ErrorCodes.h"
#include "include/qeldb.h"
#include "server/core/Server.h"
#include "server/core/ServerText.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "server/services/ServiceSession.h"

namespace qel {

namespace {

// The links of the SYSDB open for `user`, in row order (disabled ones too):
// 0, or the status of the step that failed. `rowName` is the name of the
// row being read, `readingRows` whether the reading began: a failure from
// there on is worth a log line.
uint32_t ReadLinks(uint32_t user, std::vector<DbLink>& links, std::string& rowName, bool& readingRows) {
  const Connection* connection = FindConnection(user);
  if (connection == nullptr) return SrvErrNoTask;
  const int32_t number = connection->engine->FindSlotByName("sysdb");
  if (number < 0) return SrvErrDbClosed;
  DbDesc systemDb;
  if (uint32_t status = connection->engine->GetDbDesc(number, &systemDb)) return status;
  systemDb.SetHandle(user);
  RdmTable rows(&systemDb, "DatabaseLink");
  // Not read, but a SYSDB without it holds no links.
  RdmTable tables(&systemDb, "TableDataLink");
  readingRows = true;
  if (!rows.FindList("", DbDesc::kBeforeFirst)) return 0;
  while (rows.FetchNext()) {
    rowName = rows.FieldByName("dbl_name").AsString();
    DbLink link;
    link.id = rows.FieldByName("dbl_id").AsLong();
    link.name = rowName;
    link.service = rows.FieldByName("dbl_service").AsString();
    link.user = rows.FieldByName("dbl_user").AsString();
    link.password = rows.FieldByName("dbl_psw").AsString();
    link.enabled = static_cast<uint16_t>(rows.FieldByName("dbl_enabled").AsShort());
    links.push_back(std::move(link));
  }
  return 0;
}

}  // namespace

void ServiceSession::InitDataLink() {
  std::vector<DbLink> links;
  std::string rowName;
  bool readingRows = false;
  try {
    if (ReadLinks(internalUser_, links, rowName, readingRows) != 0) return;
    link_.Init(static_cast<int32_t>(internalUser_), links, &LogForUserUnframed);
  } catch (const QelExceptBase& e) {
    if (!readingRows) return;
    LogForUserUnframed(internalUser_, FormatString("Cannot create datalink %s (%i - %s)\n", rowName.c_str(),
                                                   e.GetCode(), e.what())
                                          .c_str());
  }
}

void ServiceSession::CloseDataLink() {
  if (link_.LinkNumber() >= 0) link_.Destroy();
}

uint32_t ServiceSession::AddLinkElem(uint32_t mode, uint32_t user, int32_t database, int32_t table,
                                     uint32_t length, const void* record) {
  if (link_.LinkNumber() < 0) return 0;
  const Connection* connection = FindConnection(user);
  const int32_t state =
      connection != nullptr ? static_cast<int32_t>(connection->engine->TransactionState()) : -1;
  return static_cast<uint32_t>(
      link_.AddElem(static_cast<uint16_t>(mode), user, database, table, length, record, state));
}

uint32_t ServiceSession::BeginLinkTransaction(uint32_t user, const char* name) {
  if (link_.LinkNumber() < 0) return 0;
  return static_cast<uint32_t>(link_.BeginTransaction(user, name));
}

uint32_t ServiceSession::EndLinkTransaction(uint32_t user, bool commit) {
  if (link_.LinkNumber() < 0) return 0;
  return static_cast<uint32_t>(link_.FinishTransaction(user, commit, [&](const TransactionElem& elem) {
    ApplySysDbChange(user, elem.recordType, reinterpret_cast<const void*>(static_cast<uintptr_t>(elem.data)),
                     static_cast<uint32_t>(elem.operation));
  }));
}

}  // namespace qel
