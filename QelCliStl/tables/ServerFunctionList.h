// The one list of the server functions that the table classes call, in table
// order: the entry name, the decorated export name it binds to, and its
// signature. The loader's table, the library's own export table and the
// compile-time checks against the export declarations are all generated from
// it, so names and signatures cannot drift apart.
//
// QEL_SERVER_FUNCTIONS(BY_NAME, WRAPPED) expands
//   BY_NAME(entry, "decorated name", ReturnType, (parameters))
// for an entry bound to the export of that decorated name, and
//   WRAPPED(entry, Wrapper, ReturnType, (parameters))
// for an entry that receives a blocking wrapper around a threaded export.
//
// Statuses are 0 or a server status code. An argument that holds an address is
// a pointer; "out" pointers receive a block that the caller frees with
// pfFreePtr. Thread handles of the threaded exports are opaque pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/qeldb.h"

namespace qel {

// One row of a module's export table.
using ExportEntry = QeldbExportEntry;

// Every bindable module exports one function of this type under the name
// kExportTableSymbol; it returns its table and stores the row count.
using ExportTableFunction = const ExportEntry* (*)(uint32_t* count);
// The loader looks this symbol up by its exact text right after loading a module. If the lookup
// gives null, LoadModule unloads the module and returns false, and the table stays cleared. The
// exporting module and the loader must therefore change the string together. When found, the
// function is called once with the address of a count that starts at 0, and the rows it returns
// are searched by decorated name for each BY_NAME entry.
inline constexpr const char kExportTableSymbol[] = "QelGetExportTable";

// Thread wait and close of the module, used by the blocking wrappers. They are
// rows of the export table but not entries of the server-function table.
inline constexpr const char kWaitThreadName[] = "_QelWaitThread@8";
// FindAddress compares the whole decorated text, so the underscore and the suffix count too. In
// the 32-bit stdcall convention the number after the sign is the size of the arguments in bytes: 4
// for the one handle here, 8 for the handle and the milliseconds of the wait function. A changed
// signature therefore needs a changed name. If either row is absent its pointer is null, and
// RunJob returns kStatusNotSupported before it starts a worker. Otherwise it closes a non-null
// handle last, after the job block has been read and freed.
inline constexpr const char kCloseThreadName[] = "_QelCloseThread@4";
using WaitThreadFunction = uint32_t(QelThread* thread, uint32_t milliseconds);
using CloseThreadFunction = int32_t(QelThread* thread);
// All 32 bits set, the value Windows uses for a wait without a time limit; it is not a count of
// 4294967295 milliseconds. RunJob depends on that: it takes a nonzero wait result as a broken
// handle, returns kStatusTimeout and leaves both the job block and the handle alone. With a finite
// value a slow but healthy worker would end up on the same path, its result would be lost and its
// block never freed. The cost is that a blocking wrapper holds its caller for as long as the
// worker runs.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

}  // namespace qel

// clang-format off
#define QEL_SERVER_FUNCTIONS(BY_NAME, WRAPPED) \
  BY_NAME(pfFreePtr, "_SrvFreePtr@4", uint32_t, (void* block)) \
  BY_NAME(pfCreateDbHandler, "_SrvCreateDbHandler@4", uint32_t, (uint32_t* user)) \
  BY_NAME(pfInitUserEx, "_SrvInitUserEx@8", uint32_t, (uint32_t user, const void* logonRecord)) \
  BY_NAME(pfSetCode, "_SrvSetCode@12", uint32_t, (uint32_t user, uint32_t length, const char* digits)) \
  BY_NAME(pfFreeDbHandler, "_SrvFreeDbHandler@4", uint32_t, (uint32_t user)) \
  BY_NAME(pfArchiveDb, "_SrvArchiveDb@4", uint32_t, (uint32_t user)) \
  BY_NAME(pfRestoreArchive, "_SrvRestoreArchive@8", uint32_t, (uint32_t user, const char* archiveName)) \
  BY_NAME(pfCreateDatabase, "_SrvCreateDatabase@16", uint32_t, (uint32_t unused, const char* text1, const char* text2, const char* text3)) \
  BY_NAME(pfConnect, "_SrvConnect@8", uint32_t, (uintptr_t word1, uintptr_t word2)) \
  BY_NAME(pfDropDatabase, "_SrvDropDatabase@8", uint32_t, (uint32_t user, const char* databaseName)) \
  BY_NAME(pfCreateTablespace, "_SrvCreateTablespace@8", uint32_t, (uint32_t user, const char* name)) \
  BY_NAME(pfReindex, "_SrvReindex@8", uint32_t, (uint32_t user, uint32_t database)) \
  BY_NAME(pfReindexOneArg, "_SrvReindex@4", uint32_t, (uint32_t user)) \
  BY_NAME(pfGetServiceNames, "_SrvGetServiceNames@16", uint32_t, (uint32_t user, char** names, uint32_t* size, uint32_t* count)) \
  BY_NAME(pfFindRecNext, "_SrvFindRecNext@20", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t length, void** record)) \
  BY_NAME(pfFindRecPrev, "_SrvFindRecPrev@20", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t length, void** record)) \
  BY_NAME(pfStepToRelative, "_SrvStepToRelative@16", uint32_t, (uint32_t user, int32_t database, int32_t table, int32_t step)) \
  BY_NAME(pfReadCurrentRec, "_SrvReadCurrentRec@20", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t length, void** record)) \
  BY_NAME(pfSetEventPtr, "_SrvSetEventPtr@8", uint32_t, (uintptr_t word1, uintptr_t word2)) \
  BY_NAME(pfSetEventCookie, "_SrvSetEventCookie@8", uint32_t, (uintptr_t word1, uintptr_t word2)) \
  BY_NAME(pfSqlGetResult, "_SrvSqlGetResult@24", uint32_t, (uint32_t user, int32_t* database, int32_t* table, void** block, uint32_t* size, char** fieldList)) \
  BY_NAME(pfSqlGetResultText, "_SrvSqlGetResultText@8", uint32_t, (uint32_t user, char** text)) \
  BY_NAME(pfOpenExtPackage, "_SrvOpenExtPackage@8", uint32_t, (uint32_t user, const char* libraryName)) \
  BY_NAME(pfCloseExtPackage, "_SrvCloseExtPackage@8", uint32_t, (uint32_t user, const char* libraryName)) \
  WRAPPED(pfCallExtFnc, SyncCallExtFnc, uint32_t, (uint32_t user, const char* libraryName, const char* functionName, const void* input, void** output, uint32_t* length)) \
  BY_NAME(pfCloseDb, "_SrvCloseDb@8", uint32_t, (uint32_t user, int32_t database)) \
  BY_NAME(pfOpenDbEx, "_SrvOpenDbEx@12", uint32_t, (uint32_t user, int32_t database, const char* databaseName)) \
  BY_NAME(pfOpenDbExA, "_SrvOpenDbExA@16", uint32_t, (uint32_t user, int32_t database, const char* databaseName, uint32_t openFlag)) \
  BY_NAME(pfGetQelVersion, "_SrvGetQelVersion@12", uint32_t, (uint32_t* flag, uint32_t size, void* buffer)) \
  BY_NAME(pfGetDbDescription, "_SrvGetDbDescription@16", uint32_t, (uint32_t user, int32_t database, void** image, uint32_t* length)) \
  BY_NAME(pfBeginTransaction, "_SrvBeginTransaction@16", uint32_t, (uint32_t user, const char* name, uint32_t byteCount, const void* requests)) \
  BY_NAME(pfAddToTransaction, "_SrvAddToTransaction@12", uint32_t, (uint32_t user, uint32_t byteCount, const void* requests)) \
  BY_NAME(pfEndTransaction, "_SrvEndTransaction@8", uint32_t, (uint32_t user, uint32_t commit)) \
  BY_NAME(pfGetServerParam, "_SrvGetServerParam@12", uint32_t, (uint32_t user, const char* name, char** value)) \
  BY_NAME(pfFindBlob, "_SrvFindBlob@16", uint32_t, (uint32_t user, int32_t blobId, uint32_t* length, void** data)) \
  BY_NAME(pfNewBlob, "_SrvNewBlob@16", uint32_t, (uint32_t user, int32_t* blobId, uint32_t length, const void* data)) \
  BY_NAME(pfDelBlob, "_SrvDelBlob@8", uint32_t, (uint32_t user, int32_t blobId)) \
  BY_NAME(pfFirstRec, "_SrvFirstRec@20", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t length, void** record)) \
  BY_NAME(pfPrevRec, "_SrvPrevRec@20", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t length, void** record)) \
  BY_NAME(pfNextRec, "_SrvNextRec@20", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t length, void** record)) \
  BY_NAME(pfLastRec, "_SrvLastRec@20", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t length, void** record)) \
  BY_NAME(pfDefineKey, "_SrvDefineKey@16", uint32_t, (uint32_t user, int32_t database, int32_t table, int32_t keyField)) \
  BY_NAME(pfFindRec, "_SrvFindRec@20", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t length, void** record)) \
  BY_NAME(pfNewRec, "_SrvNewRec@20", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t length, void** record)) \
  BY_NAME(pfModRec, "_SrvModRec@20", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t length, void** record)) \
  BY_NAME(pfDelRec, "_SrvDelRec@20", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t length, void** record)) \
  BY_NAME(pfFindData, "_SrvFindData@28", uint32_t, (uint32_t user, uint32_t* size, void** data, uint32_t length, uint32_t position, int32_t blobNumber, uint32_t kind)) \
  BY_NAME(pfWriteData, "_SrvWriteData@24", uint32_t, (uint32_t user, uint32_t length, const void* const* data, uint32_t* position, int32_t blobNumber, uint32_t kind)) \
  BY_NAME(pfLockRecord, "_SrvLockRecord@16", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t recordId)) \
  BY_NAME(pfUnlockRecord, "_SrvUnlockRecord@16", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t recordId)) \
  BY_NAME(pfWhoMadeLock, "_SrvWhoMadeLock@20", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t recordId, char* holder)) \
  BY_NAME(pfGetNextId, "_SrvGetNextId@12", uint32_t, (uint32_t user, const char* sequenceName, uint32_t* value)) \
  BY_NAME(pfGetServerTime, "_SrvGetServerTime@8", uint32_t, (uint32_t user, int64_t* calendarTime)) \
  BY_NAME(pfGetStatuses, "_SrvGetStatuses@12", uint32_t, (uintptr_t word1, uintptr_t word2, uintptr_t word3)) \
  BY_NAME(pfRaimaStatistic, "_SrvRaimaStatistic@16", uint32_t, (uint32_t requestingUser, uint32_t user, uint32_t size, void* buffer)) \
  BY_NAME(pfKillUser, "_SrvKillUser@8", uint32_t, (uint32_t user, const void* killRequest)) \
  BY_NAME(pfGetCompanyDataFile, "_SrvGetCompanyDataFile@12", uint32_t, (uint32_t user, void** data, uint32_t* size)) \
  BY_NAME(pfCursorCreate, "_SrvCursorCreate@20", uint32_t, (uint32_t user, int32_t database, int32_t table, int32_t keyField, uint32_t* id)) \
  BY_NAME(pfCursorDrop, "_SrvCursorDrop@8", uint32_t, (uint32_t user, uint32_t id)) \
  BY_NAME(pfCursorOperation, "_SrvCursorOperation@20", uint32_t, (uint32_t user, uint32_t id, uint32_t operation, uint32_t length, void** record)) \
  BY_NAME(pfBookmarkCreate, "_SrvBookmarkCreate@16", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t* id)) \
  BY_NAME(pfBookmarkDrop, "_SrvBookmarkDrop@8", uint32_t, (uint32_t user, uint32_t id)) \
  BY_NAME(pfBookmarkOperation, "_SrvBookmarkOperation@12", uint32_t, (uint32_t user, uint32_t id, uint32_t operation)) \
  WRAPPED(pfGetCount, SyncGetCount, uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t* count)) \
  WRAPPED(pfGetConditionedCount, SyncGetConditionedCount, uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t* count, uint32_t recordLength, const void* low, const void* high, uint32_t mode)) \
  WRAPPED(pfFindList, SyncFindList, uint32_t, (uint32_t user, uint32_t* length, void** keys, void** result, int32_t database, int32_t table, int32_t keyField)) \
  WRAPPED(pfFindGreater, SyncFindGreater, uint32_t, (uint32_t user, uint32_t* length, void** keys, void** result, int32_t database, int32_t table, int32_t keyField)) \
  WRAPPED(pfFindLess, SyncFindLess, uint32_t, (uint32_t user, uint32_t* length, void** keys, void** result, int32_t database, int32_t table, int32_t keyField)) \
  WRAPPED(pfGetAllRec, SyncGetAllRec, uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t* length, void** result)) \
  WRAPPED(pfSqlOperation, SyncSqlOperation, uint32_t, (uint32_t user, const char* sql, uint32_t subOperation)) \
  WRAPPED(pfFindListOr, SyncFindList, uint32_t, (uint32_t user, uint32_t* length, void** keys, void** result, int32_t database, int32_t table, int32_t keyField)) \
  BY_NAME(pfGetLockList, "_SrvGetRecLocks@12", uint32_t, (uint32_t user, uint32_t* byteLength, void** block)) \
  BY_NAME(pfRestoreTimestamps, "_SrvRestoreTimestamps@16", uint32_t, (uint32_t user, const char* databaseName, const char* userText, uint32_t reserved)) \
  BY_NAME(pfGetV3FileInfo, "_SrvGetV3FileInfo@24", uint32_t, (uint32_t unused, const char* databaseName, const char* fileName, uint32_t* startMarker, uint32_t* fileSize, uint32_t* stamp)) \
  BY_NAME(pfGetAllBinaryDescriptor, "_SrvGetAllBinaryDescriptor@16", uint32_t, (uint32_t unused, const char* databaseName, void** block, uint32_t* size)) \
  BY_NAME(pfRestructure, "_SrvRestructure@16", uint32_t, (uint32_t user, const char* name, const void* buffer, uint32_t length)) \
  BY_NAME(pfSetServerParam, "_SrvSetServerParam@12", uint32_t, (uint32_t user, const char* name, const char* value)) \
  BY_NAME(pfLockRecords, "_SrvLockRecords@12", uint32_t, (uint32_t user, uint32_t byteCount, const void* requests)) \
  BY_NAME(pfSetUserInfo, "_SrvSetUserInfo@8", uint32_t, (uint32_t user, const void* info)) \
  WRAPPED(pfFindBetween, SyncFindBetween, uint32_t, (uint32_t user, int32_t database, int32_t table, const void* low, const void* high, void** result, int32_t keyField, uint32_t* length)) \
  BY_NAME(pfTruncateFile, "_SrvTruncateFile@12", uint32_t, (uint32_t user, int32_t database, int32_t table)) \
  BY_NAME(pfServerLog, "_SrvServerLog@8", uint32_t, (const char* text, uint32_t length)) \
  BY_NAME(pfFindListAsync, "_SrvFindList@36", uint32_t, (uint32_t user, uint32_t* length, void** keys, void** jobBlock, int32_t database, int32_t table, int32_t keyField, QelThread** thread, uint32_t* request)) \
  BY_NAME(pfFindGreaterAsync, "_SrvFindGreater@36", uint32_t, (uint32_t user, uint32_t* length, void** keys, void** jobBlock, int32_t database, int32_t table, int32_t keyField, QelThread** thread, uint32_t* request)) \
  BY_NAME(pfFindLessAsync, "_SrvFindLess@36", uint32_t, (uint32_t user, uint32_t* length, void** keys, void** jobBlock, int32_t database, int32_t table, int32_t keyField, QelThread** thread, uint32_t* request)) \
  BY_NAME(pfFindBetweenAsync, "_SrvFindBetween@40", uint32_t, (uint32_t user, int32_t database, int32_t table, const void* low, const void* high, void** jobBlock, int32_t keyField, uint32_t* length, QelThread** thread, uint32_t* request)) \
  BY_NAME(pfGetAllRecAsync, "_SrvGetAllRec@28", uint32_t, (uint32_t user, int32_t database, int32_t table, uint32_t* length, void** jobBlock, QelThread** thread, uint32_t* request)) \
  BY_NAME(pfGetCountAsync, "_SrvGetCount@24", uint32_t, (uint32_t user, int32_t database, int32_t table, void** jobBlock, QelThread** thread, uint32_t* request)) \
  BY_NAME(pfGetConditionedCountAsync, "_SrvGetConditionedCount@40", uint32_t, (uint32_t user, int32_t database, int32_t table, void** jobBlock, uint32_t recordLength, const void* low, const void* high, uint32_t mode, QelThread** thread, uint32_t* request)) \
  BY_NAME(pfSqlOperationAsync, "_SrvSqlOperation@24", uint32_t, (uint32_t user, const char* sql, uint32_t subOperation, QelThread** thread, uint32_t* request, void** jobBlock)) \
  BY_NAME(pfCallExtFncAsync, "_SrvCallExtFnc@32", uint32_t, (uint32_t user, const char* libraryName, const char* functionName, const void* input, void** jobBlock, uint32_t* length, QelThread** thread, uint32_t* request))
// clang-format on
