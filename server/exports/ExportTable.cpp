// The library's export table: one row per decorated name of the server-function
// list (plus the thread wait and close), holding the address of this library's
// export or null while that export is not built. Start-up binds the
// server-function table to it directly; another process finds it by
// QelGetExportTable.
#include <array>
#include <string_view>
#include <type_traits>

#include "QelCliStl/tables/ServerFunctionTable.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "platform/WorkerThread.h"

// The exports built so far, each named with the entry it serves. Add a line
// when an export lands; the check below keeps its signature equal to the
// entry's. The thread wait and close follow the list.
#define QEL_BUILT_EXPORTS(X)                             \
  X(pfFreePtr, SrvFreePtr)                               \
  X(pfArchiveDb, SrvArchiveDb)                           \
  X(pfRestoreArchive, SrvRestoreArchive)                 \
  X(pfReindex, SrvReindex)                               \
  X(pfCreateDatabase, SrvCreateDatabase)                 \
  X(pfDropDatabase, SrvDropDatabase)                     \
  X(pfCreateTablespace, SrvCreateTablespace)             \
  X(pfTruncateFile, SrvTruncateFile)                     \
  X(pfRestructure, SrvRestructure)                       \
  X(pfCreateDbHandler, SrvCreateDbHandler)               \
  X(pfInitUserEx, SrvInitUserEx)                         \
  X(pfSetCode, SrvSetCode)                               \
  X(pfFreeDbHandler, SrvFreeDbHandler)                   \
  X(pfConnect, SrvConnect)                               \
  X(pfGetServiceNames, SrvGetServiceNames)               \
  X(pfFindRecNext, SrvFindRecNext)                       \
  X(pfFindRecPrev, SrvFindRecPrev)                       \
  X(pfStepToRelative, SrvStepToRelative)                 \
  X(pfReadCurrentRec, SrvReadCurrentRec)                 \
  X(pfSetEventPtr, SrvSetEventPtr)                       \
  X(pfSetEventCookie, SrvSetEventCookie)                 \
  X(pfCloseDb, SrvCloseDb)                               \
  X(pfOpenDbEx, SrvOpenDbEx)                             \
  X(pfOpenDbExA, SrvOpenDbExA)                           \
  X(pfBeginTransaction, SrvBeginTransaction)             \
  X(pfAddToTransaction, SrvAddToTransaction)             \
  X(pfEndTransaction, SrvEndTransaction)                 \
  X(pfGetServerParam, SrvGetServerParam)                 \
  X(pfFindBlob, SrvFindBlob)                             \
  X(pfNewBlob, SrvNewBlob)                               \
  X(pfDelBlob, SrvDelBlob)                               \
  X(pfFirstRec, SrvFirstRec)                             \
  X(pfPrevRec, SrvPrevRec)                               \
  X(pfNextRec, SrvNextRec)                               \
  X(pfLastRec, SrvLastRec)                               \
  X(pfDefineKey, SrvDefineKey)                           \
  X(pfFindRec, SrvFindRec)                               \
  X(pfNewRec, SrvNewRec)                                 \
  X(pfModRec, SrvModRec)                                 \
  X(pfDelRec, SrvDelRec)                                 \
  X(pfLockRecord, SrvLockRecord)                         \
  X(pfUnlockRecord, SrvUnlockRecord)                     \
  X(pfWhoMadeLock, SrvWhoMadeLock)                       \
  X(pfGetServerTime, SrvGetServerTime)                   \
  X(pfGetStatuses, SrvGetStatuses)                       \
  X(pfRaimaStatistic, SrvRaimaStatistic)                 \
  X(pfKillUser, SrvKillUser)                             \
  X(pfGetQelVersion, SrvGetQelVersion)                   \
  X(pfGetDbDescription, SrvGetDbDescription)             \
  X(pfGetCompanyDataFile, SrvGetCompanyDataFile)         \
  X(pfGetV3FileInfo, SrvGetV3FileInfo)                   \
  X(pfGetAllBinaryDescriptor, SrvGetAllBinaryDescriptor) \
  X(pfCursorCreate, SrvCursorCreate)                     \
  X(pfCursorDrop, SrvCursorDrop)                         \
  X(pfCursorOperation, SrvCursorOperation)               \
  X(pfBookmarkCreate, SrvBookmarkCreate)                 \
  X(pfBookmarkDrop, SrvBookmarkDrop)                     \
  X(pfBookmarkOperation, SrvBookmarkOperation)           \
  X(pfSetServerParam, SrvSetServerParam)                 \
  X(pfLockRecords, SrvLockRecords)                       \
  X(pfServerLog, SrvServerLog)                           \
  X(pfFindListAsync, SrvFindList)                        \
  X(pfFindGreaterAsync, SrvFindGreater)                  \
  X(pfFindLessAsync, SrvFindLess)                        \
  X(pfFindBetweenAsync, SrvFindBetween)                  \
  X(pfGetAllRecAsync, SrvGetAllRec)                      \
  X(pfGetCountAsync, SrvGetCount)                        \
  X(pfGetConditionedCountAsync, SrvGetConditionedCount)  \
  X(pfSqlOperationAsync, SrvSqlOperation)                \
  X(pfSqlGetResult, SrvSqlGetResult)                     \
  X(pfSqlGetResultText, SrvSqlGetResultText)             \
  X(pfOpenExtPackage, SrvOpenExtPackage)                 \
  X(pfCloseExtPackage, SrvCloseExtPackage)               \
  X(pfCallExtFncAsync, SrvCallExtFnc)                    \
  X(pfGetNextId, SrvGetNextId)                           \
  X(pfGetLockList, SrvGetRecLocks)                       \
  X(pfFindData, SrvFindData)                             \
  X(pfWriteData, SrvWriteData)                           \
  X(pfRestoreTimestamps, SrvRestoreTimestamps)

namespace {

// Builds one table that maps decorated export names to function addresses and hands out a pointer
// to it. The server-function list is expanded once to count the rows and once to write them with
// null addresses; the list of built exports then fills in addresses by name. QelGetExportTable
// does this on its first call and returns the same rows afterwards. Both expansions must pick the
// same entries, or the array size and the rows written would disagree.
#define QEL_COUNT_ROW(entry, name, Ret, Params) +1
// Entries that the list passes to its second macro expand to nothing, so they neither count nor
// get a row.
#define QEL_NO_ROW(entry, wrapper, Ret, Params)
// The 2 stands for the thread wait and close rows, which are not in the list. With three counted
// entries the expression reads 2 +1 +1 +1, giving 5 rows.
constexpr size_t kRowCount = 2 QEL_SERVER_FUNCTIONS(QEL_COUNT_ROW, QEL_NO_ROW);
#undef QEL_COUNT_ROW

using Rows = std::array<qel::ExportEntry, kRowCount>;

// The names are compared by content, not by pointer. A name that matches no row changes nothing
// and raises no error, so such an export would be missing from the table without notice. The
// address is held as a plain void function pointer; a caller must cast it back to the real
// signature before calling it.
void SetAddress(Rows& rows, std::string_view name, void (*address)()) {
  for (qel::ExportEntry& row : rows) {
    if (name == row.decoratedName) row.address = address;
  }
}

// Rows come first and addresses second, because SetAddress can only fill a row whose name is
// already there. An entry with no built export just keeps its null.
Rows BuildRows() {
  Rows rows{};
  size_t next = 0;
// The index is not checked against the array's size. It stays in range because kRowCount comes
// from the same list; a further row added by hand below needs the 2 in kRowCount raised as well,
// or the write runs past the end.
#define QEL_NULL_ROW(entry, name, Ret, Params) rows[next++] = {name, nullptr};
  QEL_SERVER_FUNCTIONS(QEL_NULL_ROW, QEL_NO_ROW)
#undef QEL_NULL_ROW
  rows[next++] = {qel::kWaitThreadName, nullptr};
  rows[next++] = {qel::kCloseThreadName, nullptr};

// The cast would accept a function of any signature, so the static_assert is what stops a
// mismatch, at compile time. For example, X(pfFindBlob, SrvFindBlob) compares the type of
// SrvFindBlob with qel::signature::pfFindBlob, then stores its address in the row named by
// qel::decorated::pfFindBlob.
#define QEL_FILL_ROW(entry, function)                                      \
  static_assert(std::is_same_v<decltype(function), qel::signature::entry>, \
                #function " must have the signature of " #entry);          \
  SetAddress(rows, qel::decorated::entry, reinterpret_cast<void (*)()>(&function));
  // The entry decides the row and the function only supplies the address, so the two names may
  // differ: pfGetLockList is served by SrvGetRecLocks.
  QEL_BUILT_EXPORTS(QEL_FILL_ROW)
#undef QEL_FILL_ROW
  static_assert(std::is_same_v<decltype(QelWaitThread), qel::WaitThreadFunction>);
  // The thread functions are outside the list of built exports, so they need their own signature
  // checks before the casts below.
  static_assert(std::is_same_v<decltype(QelCloseThread), qel::CloseThreadFunction>);
  SetAddress(rows, qel::kWaitThreadName, reinterpret_cast<void (*)()>(&QelWaitThread));
  SetAddress(rows, qel::kCloseThreadName, reinterpret_cast<void (*)()>(&QelCloseThread));
  return rows;
}

#undef QEL_NO_ROW

}  // namespace

QELDB_API const qel::ExportEntry* QelGetExportTable(uint32_t* count) {
  // A static local is built once, even when several threads make the first call together. The rows
  // stay owned by the library, so the returned pointer remains usable after the call and must not
  // be freed.
  static const Rows rows = BuildRows();
  // The count may be left out by passing null. It includes rows whose address is still null, so a
  // reader has to test each address before using it.
  if (count != nullptr) *count = static_cast<uint32_t>(rows.size());
  return rows.data();
}
