// Exports of record writes, keys, increments, relation groups, transactions
// and record locks. Writes go through the record-operation dispatcher; the
// rest hand their work to the user's engine or service session.
#include <cstring>

#include "dictionary/DbDescError.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "server/core/ExportFrame.h"
#include "server/core/Server.h"
#include "server/engine/DbEngine.h"
#include "server/engine/RecordDispatcher.h"
#include "server/exports/RecordExportCall.h"

using namespace qel;

namespace {

// The code serves the frame, and mode alone tells the dispatcher which write to do, so each export
// must pass a pair that matches: 1 with insert, 3 with modify, 2 with delete.
uint32_t Dispatch(const char* name, int16_t operationCode, uint32_t user, int32_t database, int32_t table,
                  uint32_t length, void** record, uint32_t mode) {
  return RunRecordExport(RecordCall(name, operationCode, user, database, table), [&]() -> uint32_t {
    // The handle and the buffer behind it are both needed, since the dispatcher is given the
    // buffer itself.
    if (record == nullptr || *record == nullptr) return SrvErrBadPointer;
    return DispatchRecordOp(user, database, table, length, *record, mode);
  });
}

// Runs a transaction or lock export: the user slot check, the requests read
// and rewritten for blob databases, then the work on them.
template <class Work>
uint32_t RunLockExport(ExportCall& call, uint32_t byteCount, const void* requests, Work&& work) {
  // Sets the check on the caller's own call object, which is why it comes by non-const reference.
  // No database slot is checked in this frame: the call names only a user.
  call.check = FrameCheck::kUserSlot;
  return RunExport(call, [&]() -> uint32_t {
    // The list must be read before it is expanded, and the engine has to see the expanded one, so
    // the same vector is rewritten in place and then passed on.
    std::vector<LockRequest> locks = ReadLockRequests(byteCount, requests);
    ExpandBlobLocks(locks, UserBlobLocks(call.user));
    return work(UserEngine(call.user), locks);
  });
}

}  // namespace

// On success or failure the caller keeps its own buffer; the pointer at *record is not changed
// here.
QELDB_API uint32_t SrvNewRec(uint32_t user, int32_t database, int32_t table, uint32_t length, void** record) {
  return Dispatch("SrvNewRec", 1, user, database, table, length, record, kRecordInsert);
}

QELDB_API uint32_t SrvModRec(uint32_t user, int32_t database, int32_t table, uint32_t length, void** record) {
  return Dispatch("SrvModRec", 3, user, database, table, length, record, kRecordModify);
}

QELDB_API uint32_t SrvDelRec(uint32_t user, int32_t database, int32_t table, uint32_t length, void** record) {
  return Dispatch("SrvDelRec", 2, user, database, table, length, record, kRecordDelete);
}

// Same work as SrvNewRec, with the length behind a pointer and two ignored arguments that keep
// their place in the signature.
QELDB_API uint32_t SrvNew(uint32_t user, int32_t database, int32_t table, const uint32_t* length,
                          void** record, uintptr_t, uintptr_t) {
  // Returns before any frame is entered. Every other outcome runs under the name and code of
  // SrvNewRec.
  if (length == nullptr) return SrvErrBadPointer;
  return SrvNewRec(user, database, table, *length, record);
}

QELDB_API uint32_t SrvModify(uint32_t user, int32_t database, int32_t table, const uint32_t* length,
                             void** record, uintptr_t, uintptr_t) {
  // The length is read through the pointer below, so null has to be turned away first.
  if (length == nullptr) return SrvErrBadPointer;
  return SrvModRec(user, database, table, *length, record);
}

QELDB_API uint32_t SrvDelete(uint32_t user, int32_t database, int32_t table, const uint32_t* length,
                             void** record, uintptr_t, uintptr_t) {
  if (length == nullptr) return SrvErrBadPointer;
  // From here on the call runs as SrvDelRec with code 2.
  return SrvDelRec(user, database, table, *length, record);
}

QELDB_API uint32_t SrvDefineKey(uint32_t user, int32_t database, int32_t table, int32_t keyField) {
  ExportCall call = RecordCall("SrvDefineKey", 12, user, database, table);
  // The signed field number is carried over bit by bit: -1 becomes 4294967295, both in the call's
  // field and for the engine.
  call.field = static_cast<uint32_t>(keyField);
  return RunRecordExport(
      call, [&] { return UserEngine(user).DefineKey(database, table, static_cast<uint32_t>(keyField)); });
}

QELDB_API uint32_t SrvGetRecSize(uint32_t user, int32_t database, int32_t table, uint32_t* size) {
  return RunRecordExport(RecordCall("SrvGetRecSize", 51, user, database, table),
                         [&] { return UserEngine(user).GetRecSize(database, table, size); });
}

// Needs no record buffer, unlike SrvIncFld: the engine gets the field number and the place for the
// value.
QELDB_API uint32_t SrvIncSysFld(uint32_t user, int32_t database, int32_t table, uint32_t field,
                                uint32_t* value) {
  ExportCall call = RecordCall("SrvIncSysFld", 50, user, database, table);
  call.field = field;
  return RunRecordExport(call, [&] { return UserEngine(user).IncSysFld(database, table, field, value); });
}

QELDB_API uint32_t SrvIncFld(uint32_t user, int32_t database, int32_t table, uint32_t field, uint32_t length,
                             void** record) {
  ExportCall call = RecordCall("SrvIncFld", 26, user, database, table);
  call.field = field;
  return RunRecordExport(call, [&]() -> uint32_t {
    if (record == nullptr) return SrvErrBadPointer;
    // The engine works on the caller's buffer, one step behind the handle that was just tested.
    return UserEngine(user).IncFld(database, table, field, length, static_cast<uint8_t*>(*record));
  });
}

// ---- Relation groups

QELDB_API uint32_t SrvNewRelationGroup(uint32_t user, int32_t database, int32_t table) {
  return RunRecordExport(RecordCall("SrvNewRelationGroup", 19, user, database, table),
                         [&] { return UserEngine(user).NewRelationGroup(database, table); });
}

QELDB_API uint32_t SrvAddRelationGroup(uint32_t user, int32_t database, int32_t table) {
  return RunRecordExport(RecordCall("SrvAddRelationGroup", 20, user, database, table),
                         [&] { return UserEngine(user).AddRelationGroup(database, table); });
}

// Links a field of this table to a field of an owner table. The frame checks only the slot in
// database; ownerDatabase goes to the engine as it came.
QELDB_API uint32_t SrvAddParent(uint32_t user, int32_t database, int32_t table, uint32_t linkField,
                                int32_t ownerDatabase, int32_t ownerTable, uint32_t ownerField,
                                uint32_t traceField) {
  ExportCall call = RecordCall("SrvAddParent", 21, user, database, table);
  // traceField ends here, in the call's field; the engine is never given it.
  call.field = traceField;
  return RunRecordExport(call, [&] {
    return UserEngine(user).AddParent(static_cast<uint32_t>(database), static_cast<uint32_t>(table),
                                      linkField, ownerDatabase, ownerTable, ownerField);
  });
}

// Mirrors SrvAddParent argument for argument, down to traceField going only into the call, so a
// change to one signature usually concerns the other.
QELDB_API uint32_t SrvAddChild(uint32_t user, int32_t database, int32_t table, uint32_t linkField,
                               int32_t ownerDatabase, int32_t ownerTable, uint32_t ownerField,
                               uint32_t traceField) {
  ExportCall call = RecordCall("SrvAddChild", 22, user, database, table);
  call.field = traceField;
  return RunRecordExport(call, [&] {
    return UserEngine(user).AddChild(static_cast<uint32_t>(database), static_cast<uint32_t>(table), linkField,
                                     ownerDatabase, ownerTable, ownerField);
  });
}

QELDB_API uint32_t SrvSetRelationGroup(uint32_t user, int32_t database, int32_t table, uint32_t group) {
  ExportCall call = RecordCall("SrvSetRelationGroup", 23, user, database, table);
  // The call keeps all 32 bits of the number, although the engine gets only the low 16.
  call.field = group;
  return RunRecordExport(call, [&] {
    // Only the low 16 bits survive, read as signed: 65537 selects group 1, and 40000 arrives as
    // -25536.
    return UserEngine(user).SetRelationGroup(database, table, static_cast<int16_t>(group & 0xFFFF));
  });
}

QELDB_API uint32_t SrvGetList(uint32_t user, int32_t database, int32_t table, uint32_t* length,
                              void** block) {
  return RunRecordExport(RecordCall("SrvGetList", 31, user, database, table), [&] {
    // The engine takes the block before the length, the reverse of this export's own order.
    return UserEngine(user).GetList(database, table, reinterpret_cast<uint8_t**>(block), length);
  });
}

// ---- Transactions and locks

QELDB_API uint32_t SrvBeginTransaction(uint32_t user, const char* name, uint32_t byteCount,
                                       const void* requests) {
  ExportCall call("SrvBeginTransaction", 24, FrameCheck::kUserSlot, user);
  // Null becomes an empty text for the call only; the engine and the link receive the name pointer
  // unchanged.
  call.extraText = name != nullptr ? name : "";
  return RunLockExport(call, byteCount, requests, [&](DbEngine& engine, std::vector<LockRequest>& locks) {
    // Looked up before the engine begins, so a user without a session leaves no engine transaction
    // open.
    RecordSession* session = FindRecordSession(user);
    // The lambda states no return type, so every return must have exactly the type uint32_t; hence
    // the cast.
    if (session == nullptr) return static_cast<uint32_t>(SrvErrNoService);
    if (uint32_t status = engine.BeginTransaction(name, locks)) return status;
    if (session == nullptr) return 0u;
    // The link's status is what the caller gets if it fails; the status of the engine's rollback
    // is dropped.
    uint32_t status = session->BeginLinkTransaction(user, name);
    // The caller sees the transaction failed: no write may join it.
    if (status != 0) engine.EndTransaction(false);
    return status;
  });
}

QELDB_API uint32_t SrvAddToTransaction(uint32_t user, uint32_t byteCount, const void* requests) {
  ExportCall call("SrvAddToTransaction", 52, FrameCheck::kUserSlot, user);
  // Extends the engine's transaction only; the session's link is not involved, so no session is
  // looked up.
  return RunLockExport(call, byteCount, requests, [](DbEngine& engine, std::vector<LockRequest>& locks) {
    return engine.AddToTransaction(locks);
  });
}

// Any non-zero flag commits: 2 counts as true just as 1 does, and 0 rolls back.
QELDB_API uint32_t SrvEndTransaction(uint32_t user, uint32_t commitFlag) {
  // One reading of the flag for the engine, the data link and the trace.
  const bool commit = commitFlag != 0;
  ExportCall call("SrvEndTransaction", 25, FrameCheck::kUserSlot, user);
  call.extraText = commit ? "true" : "false";
  // There are no lock requests to read here, so it uses the common frame directly instead of
  // RunLockExport.
  return RunExport(call, [&]() -> uint32_t {
    RecordSession* session = FindRecordSession(user);
    if (session == nullptr) return SrvErrNoService;
    // The engine ends first. If it fails, the link is not told to end; if the link fails
    // afterwards, what the engine did stands and the caller sees the link's status.
    if (uint32_t status = UserEngine(user).EndTransaction(commit)) return status;
    return session != nullptr ? session->EndLinkTransaction(user, commit) : 0;
  });
}

// Locks a whole list through the engine, with blob databases expanded as for a transaction.
// SrvLockRecord takes the other way, one record through the session.
QELDB_API uint32_t SrvLockRecords(uint32_t user, uint32_t byteCount, const void* requests) {
  ExportCall call("SrvLockRecords", 62, FrameCheck::kUserSlot, user);
  return RunLockExport(call, byteCount, requests, [](DbEngine& engine, std::vector<LockRequest>& locks) {
    return engine.LockRecords(locks);
  });
}

// Takes no list: the engine is given nothing that would narrow down which locks to release.
QELDB_API uint32_t SrvUnlockRecords(uint32_t user) {
  ExportCall call("SrvUnlockRecords", 63, FrameCheck::kUserSlot, user);
  return RunExport(call, [&] { return UserEngine(user).UnlockRecords(); });
}

QELDB_API uint32_t SrvLockRecord(uint32_t user, int32_t database, int32_t table, uint32_t recordId) {
  ExportCall call = RecordCall("SrvLockRecord", 27, user, database, table);
  // The call has no place of its own for a record number, so it travels in field; the unlock and
  // the lock query do the same.
  call.field = recordId;
  return RunRecordExport(call, [&]() -> uint32_t {
    // A user can pass the frame's check and still have no session, so the pointer is tested before
    // use.
    RecordSession* session = FindRecordSession(user);
    return session != nullptr ? session->LockRecord(user, database, table, recordId)
                              : static_cast<uint32_t>(SrvErrDbClosed);
  });
}

QELDB_API uint32_t SrvUnlockRecord(uint32_t user, int32_t database, int32_t table, uint32_t recordId) {
  ExportCall call = RecordCall("SrvUnlockRecord", 28, user, database, table);
  call.field = recordId;
  return RunRecordExport(call, [&]() -> uint32_t {
    RecordSession* session = FindRecordSession(user);
    return session != nullptr ? session->UnlockRecord(database, table, recordId)
                              : static_cast<uint32_t>(SrvErrDbClosed);
  });
}

// Asks for the holder of a lock and writes the answer into holder. No size goes with that buffer,
// so the caller must provide one large enough for what the session writes.
QELDB_API uint32_t SrvWhoMadeLock(uint32_t user, int32_t database, int32_t table, uint32_t recordId,
                                  char* holder) {
  ExportCall call = RecordCall("SrvWhoMadeLock", 29, user, database, table);
  call.field = recordId;
  return RunRecordExport(call, [&]() -> uint32_t {
    // Tested before the session is looked up, so a null holder is reported even when there is no
    // session.
    if (holder == nullptr) return SrvErrBadPointer;
    RecordSession* session = FindRecordSession(user);
    return session != nullptr ? session->WhoMadeLock(database, table, recordId, holder)
                              : static_cast<uint32_t>(SrvErrDbClosed);
  });
}
