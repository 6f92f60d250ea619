// Exports of key search and navigation. The reads ask the user's rights
// first, then hand their work to the user's engine.
#include <cstdlib>
#include <cstring>

#include "dictionary/DbDescError.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "server/core/Server.h"
#include "server/engine/DbEngine.h"
#include "server/engine/RecordSession.h"
#include "server/exports/RecordExportCall.h"

using namespace qel;

namespace {

using Search = uint32_t (DbEngine::*)(int32_t n, int32_t rt, uint32_t recLen, uint8_t* record);
using Move = uint32_t (DbEngine::*)(int32_t n, int32_t rt, uint32_t recLen, uint8_t** out);

// The operation code passed in is the one of the plain operation: the Ex exports ask with 4 to 8
// here while their frame carries 33 to 37, so both forms of a read are judged by the same code.
bool MayRead(uint32_t user, int16_t operationCode, const void* object, int32_t database, int32_t table) {
  return CheckUserRights(user, operationCode, object, database, table);
}

// A search by key value: the record found replaces the value in the caller's
// buffer.
uint32_t RunSearch(const char* name, int16_t operationCode, uint32_t user, int32_t database, int32_t table,
                   uint32_t length, void* record, Search search, bool objectIsRecord = true) {
  // RunRecordExport checks the user and the database slot before the lambda runs, so a slot that
  // is not open is reported ahead of a null record, and UserEngine is asked only for a user that
  // passed.
  return RunRecordExport(RecordCall(name, operationCode, user, database, table), [&]() -> uint32_t {
    // The exports turn a null handle and a null buffer behind it into the same null, so this one
    // test covers both.
    if (record == nullptr) return SrvErrBadPointer;
    // The buffer still holds the key value here, as the search has not run yet. With
    // objectIsRecord false the rights check gets a null object instead; SrvFindRecPrev is the one
    // search that asks for this.
    if (!MayRead(user, operationCode, objectIsRecord ? record : nullptr, database, table))
      return SrvErrNoRight;
    // One buffer carries the key in and the record out, so a caller that needs the key again must
    // keep its own copy.
    return (UserEngine(user).*search)(database, table, length, static_cast<uint8_t*>(record));
  });
}

// A move: the record reached comes back in a new block at *record.
uint32_t RunMove(const char* name, int16_t operationCode, uint32_t user, int32_t database, int32_t table,
                 uint32_t length, void** record, Move move) {
  // The caller supplies only the place for a pointer, not a record buffer as in RunSearch; the
  // engine fills that place.
  return RunRecordExport(RecordCall(name, operationCode, user, database, table), [&]() -> uint32_t {
    if (record == nullptr) return SrvErrBadPointer;
    // *record is read before the move, so the caller must set it on entry, to null if it has no
    // record. When the right is refused the pointer keeps the value it came with.
    if (!MayRead(user, operationCode, *record, database, table)) return SrvErrNoRight;
    return (UserEngine(user).*move)(database, table, length, reinterpret_cast<uint8_t**>(record));
  });
}

// The Ex variants: the plain operation into the caller's buffer, then the
// block of the records its relation group links to the one found.
template <class Plain>
uint32_t RunWithRelatedLists(const char* name, int16_t operationCode, uint32_t user, int32_t database,
                             int32_t table, void** block, uint32_t* size, Plain&& plain) {
  // Both outputs are cleared before the frame is entered, so a call refused for its user or
  // database still leaves a null block and a size of 0 rather than stale values.
  if (block != nullptr) *block = nullptr;
  if (size != nullptr) *size = 0;
  return RunRecordExport(RecordCall(name, operationCode, user, database, table), [&]() -> uint32_t {
    // Tested before plain() runs, so that a call which could not deliver its lists does not search
    // or move at all.
    if (block == nullptr || size == nullptr) return SrvErrBadPointer;
    // The lists belong to the record that plain() reaches, so it has to run first; when it fails,
    // the outputs stay empty and its status is the result.
    if (uint32_t status = plain()) return status;
    // A failure here comes after the record was delivered: the caller's buffer is already filled
    // and the move is not undone.
    return UserEngine(user).GetRelatedLists(database, table, size, reinterpret_cast<uint8_t**>(block));
  });
}

// A move of an Ex variant: the engine's new block is copied into the
// caller's buffer, which is where the Ex caller looks for the record.
uint32_t MoveInto(uint32_t user, int16_t operationCode, int32_t database, int32_t table, uint32_t length,
                  void* record, Move move) {
  // Runs inside the frame of RunWithRelatedLists, so the user and the database have been checked
  // by now.
  if (record == nullptr) return SrvErrBadPointer;
  if (!MayRead(user, operationCode, record, database, table)) return SrvErrNoRight;
  // Null from the start, so the free below does nothing if the move fails without having made a
  // block.
  uint8_t* found = nullptr;
  uint32_t status = (UserEngine(user).*move)(database, table, length, &found);
  // Copies exactly the length the caller gave, so both the caller's buffer and the engine's block
  // must hold that many bytes. With a length of 120, SrvNextRecEx gets 120 bytes in its own buffer
  // and the block is dropped.
  if (status == 0) std::memcpy(record, found, length);
  // Freed on success and on failure alike, because the Ex caller never sees this block.
  std::free(found);
  return status;
}

}  // namespace

QELDB_API uint32_t SrvFindRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                              void** record) {
  // The buffer is reached through one more pointer than the search needs; *record itself is not
  // replaced, only the bytes it points to.
  return RunSearch("SrvFindRec", 4, user, database, table, length, record ? *record : nullptr,
                   &DbEngine::FindRec);
}

QELDB_API uint32_t SrvFindRecNext(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                  void** record) {
  return RunSearch("SrvFindRecNext", 40, user, database, table, length, record ? *record : nullptr,
                   &DbEngine::FindRecNext);
}

QELDB_API uint32_t SrvFindRecPrev(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                  void** record) {
  return RunSearch("SrvFindRecPrev", 41, user, database, table, length, record ? *record : nullptr,
                   &DbEngine::FindRecPrev, false);
}

QELDB_API uint32_t SrvFirstRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                               void** record) {
  // The four plain moves share this shape and differ only in the name, the code (5 to 8) and the
  // engine method passed on.
  return RunMove("SrvFirstRec", 5, user, database, table, length, record, &DbEngine::First);
}

QELDB_API uint32_t SrvLastRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                              void** record) {
  return RunMove("SrvLastRec", 6, user, database, table, length, record, &DbEngine::Last);
}

QELDB_API uint32_t SrvNextRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                              void** record) {
  return RunMove("SrvNextRec", 7, user, database, table, length, record, &DbEngine::Next);
}

QELDB_API uint32_t SrvPrevRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                              void** record) {
  return RunMove("SrvPrevRec", 8, user, database, table, length, record, &DbEngine::Prev);
}

QELDB_API uint32_t SrvReadCurrentRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                     void** record) {
  // Written out instead of going through RunMove: it reads where the user already stands, and the
  // frame and the null test are the only steps before the engine.
  return RunRecordExport(RecordCall("SrvReadCurrentRec", 49, user, database, table), [&]() -> uint32_t {
    if (record == nullptr) return SrvErrBadPointer;
    return UserEngine(user).ReadCurrentRec(database, table, length, reinterpret_cast<uint8_t**>(record));
  });
}

// The key comes in its own read-only buffer and the record goes out through *record, so the key
// survives the call, unlike in SrvFindRec. The unnamed argument is ignored and only keeps its
// place in the signature.
QELDB_API uint32_t SrvFindByKey(uint32_t user, int32_t database, int32_t table, uintptr_t,
                                const void* keyValue, uint32_t length, void** record) {
  return RunRecordExport(RecordCall("SrvFindByKey", 43, user, database, table), [&]() -> uint32_t {
    if (record == nullptr) return SrvErrBadPointer;
    return UserEngine(user).FindByKey(database, table, static_cast<const uint8_t*>(keyValue), length,
                                      reinterpret_cast<uint8_t**>(record));
  });
}

// Takes a signed step and hands back no record, only the engine's status.
QELDB_API uint32_t SrvStepToRelative(uint32_t user, int32_t database, int32_t table, int32_t step) {
  return RunRecordExport(RecordCall("SrvStepToRelative", 48, user, database, table),
                         [&] { return UserEngine(user).StepToRelative(database, table, step); });
}

QELDB_API uint32_t SrvFindRecEx(uint32_t user, int32_t database, int32_t table, uint32_t length, void* record,
                                void** block, uint32_t* size) {
  // The frame is entered with 33 while the rights below are asked for 4, the code of SrvFindRec.
  // The same distance of 29 holds for the other Ex exports: 5 to 34, 6 to 35, 7 to 36 and 8 to 37.
  return RunWithRelatedLists("SrvFindRecEx", 33, user, database, table, block, size, [&]() -> uint32_t {
    if (record == nullptr) return SrvErrBadPointer;
    if (!MayRead(user, 4, record, database, table)) return SrvErrNoRight;
    // FindRec already works in the caller's buffer, so this variant needs no copy through
    // MoveInto.
    return UserEngine(user).FindRec(database, table, length, static_cast<uint8_t*>(record));
  });
}

QELDB_API uint32_t SrvFirstRecEx(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                 void* record, void** block, uint32_t* size) {
  // The record goes straight into the buffer at record, a plain pointer here, whereas SrvFirstRec
  // returns a new block through a pointer to a pointer.
  return RunWithRelatedLists("SrvFirstRecEx", 34, user, database, table, block, size, [&] {
    return MoveInto(user, 5, database, table, length, record, &DbEngine::First);
  });
}

QELDB_API uint32_t SrvNextRecEx(uint32_t user, int32_t database, int32_t table, uint32_t length, void* record,
                                void** block, uint32_t* size) {
  return RunWithRelatedLists("SrvNextRecEx", 36, user, database, table, block, size, [&] {
    return MoveInto(user, 7, database, table, length, record, &DbEngine::Next);
  });
}

QELDB_API uint32_t SrvPrevRecEx(uint32_t user, int32_t database, int32_t table, uint32_t length, void* record,
                                void** block, uint32_t* size) {
  return RunWithRelatedLists("SrvPrevRecEx", 37, user, database, table, block, size, [&] {
    return MoveInto(user, 8, database, table, length, record, &DbEngine::Prev);
  });
}

QELDB_API uint32_t SrvLastRecEx(uint32_t user, int32_t database, int32_t table, uint32_t length, void* record,
                                void** block, uint32_t* size) {
  // Codes follow first, last, next, previous, so this export has 35 although it stands last.
  return RunWithRelatedLists("SrvLastRecEx", 35, user, database, table, block, size, [&] {
    return MoveInto(user, 6, database, table, length, record, &DbEngine::Last);
  });
}
