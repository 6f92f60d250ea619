/*
 * Runs each record write as one fixed sequence: right, before trigger, instead-of trigger or
 * native write, after trigger, hand-off. The mode selects a table row with the engine method and
 * its three trigger modes, so the sequence exists once for all operations. One input block serves
 * the trigger calls and carries the write's status to the after trigger. The lock functions reach
 * the blob stores only through a callback, which keeps the list rewriting apart from the
 * connection's state.
 */
#include "server/engine/RecordDispatcher.h"

#include "QelCliStl/tables/SystemDb.h"
#include "dictionary/DbDescError.h"
#include "dictionary/ErrorCodes.h"
#include "server/core/Server.h"
#include "server/engine/BlobStore.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"

namespace qel {

namespace {

constexpr uint32_t kErrUnknownMode = 2012;

// One row per operation. The trigger modes are listed, not computed, because the two numberings
// differ in order: delete is mode 2 with triggers 6 to 8, modify is mode 3 with triggers 3 to 5.
struct NativeOp {
  uint32_t (DbEngine::*write)(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record);
  uint8_t before, instead, after;
};

const NativeOp* NativeOpOf(uint32_t mode) {
  static const NativeOp kInsert{&DbEngine::NewRec, kTriggerBeforeInsert, kTriggerInsteadOfInsert,
                                kTriggerAfterInsert};
  static const NativeOp kDelete{&DbEngine::DelRec, kTriggerBeforeDelete, kTriggerInsteadOfDelete,
                                kTriggerAfterDelete};
  static const NativeOp kModify{&DbEngine::ModRec, kTriggerBeforeModify, kTriggerInsteadOfModify,
                                kTriggerAfterModify};
  switch (mode) {
    case kRecordInsert:
      return &kInsert;
    case kRecordDelete:
      return &kDelete;
    case kRecordModify:
      return &kModify;
    default:
      return nullptr;
  }
}

// Resets the length to 29 and the output to null for each call, as a plug-in function expects on
// entry. Both are locals, so only the status reaches the dispatcher.
uint32_t CallTrigger(RecordSession& session, const TriggerEntry& trigger, TriggerInput& input, uint8_t mode) {
  input.mode = mode;
  uint32_t length = sizeof(TriggerInput);
  void* output = nullptr;
  return session.CallTrigger(trigger.libraryId, trigger.functionId, input, &output, &length);
}

}  // namespace

uint32_t CheckUserAndDb(uint32_t user, int32_t database) {
  Server* server = Server::Get();
  if (server == nullptr) return SrvErrNoTask;
  // Only the lock status passes through; any other refusal becomes SrvErrNoTask. This test must
  // come first, since UserEngine dereferences the connection without checking it.
  if (uint32_t status = server->Users().CheckUserIdle(user)) {
    return status == SrvErrLock ? status : static_cast<uint32_t>(SrvErrNoTask);
  }
  return UserEngine(user).IsSlotFree(database) ? SrvErrDbClosed : 0;
}

DbEngine& UserEngine(uint32_t user) { return *FindConnection(user)->engine; }

// The first match wins: with modes 2, 0, 0 a search for 0 gives index 1, and the second entry of
// mode 0 is not reached.
int32_t FindTriggerKind(uint8_t mode, const std::vector<TriggerEntry>& triggers) {
  for (size_t i = 0; i < triggers.size(); ++i) {
    if (triggers[i].mode == mode) return static_cast<int32_t>(i);
  }
  return -1;
}

uint32_t DispatchRecordOp(uint32_t user, int32_t database, int32_t table, uint32_t length, void* record,
                          uint32_t mode) {
  const NativeOp* op = NativeOpOf(mode);
  if (op == nullptr) return kErrUnknownMode;

  TriggerInput input{user,   static_cast<uint32_t>(database),     static_cast<uint32_t>(table),
                     length, reinterpret_cast<uintptr_t>(record), 0,
                     0};
  // Without a session the trigger list stays empty, so the lookups below give -1 and the null
  // session is not dereferenced.
  RecordSession* session = FindRecordSession(user);
  std::vector<TriggerEntry> triggers;
  if (session != nullptr) {
    if (!session->CheckRights(user, static_cast<int32_t>(mode), record, database, table))
      return static_cast<uint32_t>(SrvErrNoRight);
    session->FireTriggers(database, table, triggers);
  }

  if (int32_t before = FindTriggerKind(op->before, triggers); before >= 0) {
    CallTrigger(*session, triggers[before], input, op->before);  // its status stops nothing
  }
  uint32_t result;
  // The trigger's status stands in for the write's: 0 counts as a successful write below, although
  // the engine was not called.
  if (int32_t instead = FindTriggerKind(op->instead, triggers); instead >= 0) {
    result = CallTrigger(*session, triggers[instead], input, op->instead);
  } else {
    result = (UserEngine(user).*op->write)(database, table, length, static_cast<uint8_t*>(record));
  }
  // Example: write 0 and trigger 7 give 7, and the hand-off is skipped; write 5 and trigger 0 stay
  // 5.
  if (int32_t after = FindTriggerKind(op->after, triggers); after >= 0) {
    input.result = result;
    // It may refuse a write that was done, but not make a failed one good:
    // nothing was written, and the data link must not hear of it.
    const uint32_t afterStatus = CallTrigger(*session, triggers[after], input, op->after);
    if (result == 0u) result = afterStatus;
  }

  if (session != nullptr && result == 0u) {
    if (database != kSystemDbNumber) {
      // The link's status becomes the caller's, so a nonzero result can follow a write that the
      // engine has done.
      result = session->AddLinkElem(mode, user, database, table, length, record);
    } else {
      session->ApplySysDbChange(user, table, record, mode);
    }
  }
  return result;
}

// Example: requests A, B, C where B is a blob database with locks x and y become A, C, x, y. An
// empty callback keeps the list as it is. Repeated requests are not merged.
void ExpandBlobLocks(std::vector<LockRequest>& requests, const BlobLockSource& blobLocks) {
  std::vector<LockRequest> kept;
  std::vector<LockRequest> storeLocks;
  for (const LockRequest& request : requests) {
    if (blobLocks && blobLocks(request.database, request.mode, storeLocks)) continue;
    kept.push_back(request);
  }
  kept.insert(kept.end(), storeLocks.begin(), storeLocks.end());
  requests = std::move(kept);
}

BlobLockSource UserBlobLocks(uint32_t user) {
  // A request naming one of the connection's blob databases stands for all of
  // that store's record types.
  return [user](uint32_t db, uint8_t mode, std::vector<LockRequest>& out) {
    return UserBlobStoreLocks(user, db, mode, out);
  };
}

}  // namespace qel
