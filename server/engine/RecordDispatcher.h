// The record-operation dispatcher: every insert, modify and delete of a
// client goes through DispatchRecordOp, which asks the user's service
// session for the right, runs the table's before, instead-of and after
// triggers around the engine's native write, and hands a successful write to
// the data link (or, for the system database, to the session's caches).
// Without a session the native write runs alone.
//
// Also here: the lock-request arrays of the transaction exports, and their
// rewriting for blob databases. Everything runs under the API mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "server/engine/LockRequest.h"
#include "server/engine/RecordSession.h"

namespace qel {

enum RecordOpMode : uint32_t {
  kRecordInsert = 1,
  kRecordDelete = 2,
  kRecordModify = 3,
};

// record is the caller's record buffer of length bytes. 2012 for an unknown
// mode, 10066 when the session refuses the right; otherwise the status of the
// write as the triggers and the data link leave it.
uint32_t DispatchRecordOp(uint32_t user, int32_t database, int32_t table, uint32_t length, void* record,
                          uint32_t mode);

// Makes the first entry of the given mode current: its index in triggers, or
// -1 when none is registered.
int32_t FindTriggerKind(uint8_t mode, const std::vector<TriggerEntry>& triggers);

// The lock requests of a blob store that cover all its record types in one
// mode; false when the database slot holds no blob store of the user.
using BlobLockSource = std::function<bool(uint32_t database, uint8_t mode, std::vector<LockRequest>& out)>;

// Replaces every request on a blob database by the store's own requests,
// which go to the end of the list; the others keep their place and order.
void ExpandBlobLocks(std::vector<LockRequest>& requests, const BlobLockSource& blobLocks);

// The blob stores of a user as ExpandBlobLocks asks for them.
BlobLockSource UserBlobLocks(uint32_t user);

class DbEngine;

// The check of the record exports: 10035 when the user is not in use, 10000
// while a job of the user runs on another thread, 10004 when its database
// slot is not open, else 0.
uint32_t CheckUserAndDb(uint32_t user, int32_t database);
// The engine of a user in use.
DbEngine& UserEngine(uint32_t user);

}  // namespace qel
