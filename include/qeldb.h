/* qeldb.h: the interface of libqeldb.so, for hosts written in C or C++.
 *
 * A host loads the library (links it, or dlopen), logs a client on to a user
 * slot with a log-on record, opens databases of that user's folder into
 * database slots, and calls the functions below. Each returns 0 or a status
 * code (SrvErr*, QeldbStatusText gives a short text).
 *
 * Threads and processes: every framed call is serialised with all others of
 * every process that loaded the library by one named recursive mutex; a call
 * that cannot get it within the parameter synctimeout returns 10054 and does
 * nothing. The log functions, SrvGetServerTime, SrvGetMaxuserLimit and
 * SrvFreePtr take no mutex and may be called from any thread.
 *
 * Memory handed to the caller is malloc'ed and belongs to the caller, who
 * releases it with SrvFreePtr. No call lets an exception escape: an
 * unexpected failure inside one gives 10064 and a line in the server log.
 *
 * Plain C99; it needs nothing but <stdint.h> and <stddef.h>.
 */
#ifndef QELDB_H
#define QELDB_H

#include <stddef.h>
#include <stdint.h>

// ---- Version ----------------------------------------------------------------
//
// The version of this header, which is the library's: SrvGetQelVersion
// reports the same numbers at run time. The build takes its version from
// these lines. The soname (libqeldb.so.MAJOR) changes only with MAJOR: a
// host built against this header runs with every library of the same MAJOR
// and a MINOR.PATCH at least as high, since within one MAJOR no export, block
// layout or status code changes its meaning (new ones may be added).
#define QELDB_VERSION_MAJOR 0
#define QELDB_VERSION_MINOR 1
#define QELDB_VERSION_PATCH 0
// MAJOR * 1000000 + MINOR * 1000 + PATCH, for comparing in #if.
#define QELDB_VERSION_NUMBER \
  (QELDB_VERSION_MAJOR * 1000000 + QELDB_VERSION_MINOR * 1000 + QELDB_VERSION_PATCH)

#if defined(__GNUC__)
#define QELDB_PUBLIC __attribute__((visibility("default")))
#else
#define QELDB_PUBLIC
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- Status codes -------------------------------------------------------------
//
// X(name, code, text) for every status code of the exported functions. Hosts
// store them and logs show them: never renumber. A call can also pass on a
// code of the lists below it.
#define QELDB_STATUSES(X)                                                      \
  X(SrvErrLock, 10000, "lock refused")                                         \
  X(SrvErrTransBegin, 10001, "transaction cannot begin")                       \
  X(SrvErrNotFound, 10002, "not found")                                        \
  X(SrvErrNoDbName, 10003, "no such database")                                 \
  X(SrvErrDbClosed, 10004, "database closed")                                  \
  X(SrvErrDuplicate, 10005, "unique key exists already")                       \
  X(SrvErrFileWrite, 10006, "file write failed")                               \
  X(SrvErrTaskCreate, 10007, "engine cannot start")                            \
  X(SrvErrTooManyUsers, 10008, "too many users")                               \
  X(SrvErrSave, 10009, "save failed")                                          \
  X(SrvErrList, 10010, "list error")                                           \
  X(SrvErrFileRead, 10011, "file read failed")                                 \
  X(SrvErrBadTable, 10012, "bad table")                                        \
  X(SrvErrBadKey, 10013, "bad key")                                            \
  X(SrvErrNoUser, 10014, "no such user")                                       \
  X(SrvErrBadLink, 10015, "bad link")                                          \
  X(SrvErrNoMemory, 10016, "out of memory")                                    \
  X(SrvErrBadDbId, 10017, "bad database id")                                   \
  X(SrvErrDelete, 10018, "delete failed")                                      \
  X(SrvErrDbAlreadyClosed, 10019, "database already closed")                   \
  X(SrvErrDbAlreadyOpen, 10020, "database already open")                       \
  X(SrvErrNoKey, 10021, "no key given")                                        \
  X(SrvErrBadRelation, 10022, "bad relation")                                  \
  X(SrvErrTransActive, 10023, "transaction active")                            \
  X(SrvErrLockActive, 10024, "lock active")                                    \
  X(SrvErrSystemRecord, 10025, "system record")                                \
  X(SrvErrTransNoLock, 10026, "lock missing in the transaction")               \
  X(SrvErrBadQuery, 10027, "bad query")                                        \
  X(SrvErrNoUniqueKey, 10028, "no unique key")                                 \
  X(SrvErrBadDirection, 10029, "bad direction")                                \
  X(SrvErrBadFieldType, 10030, "bad field type")                               \
  X(SrvErrDboRecSize, 10031, "dbo record size differs")                        \
  X(SrvErrDboTableCount, 10032, "dbo table count differs")                     \
  X(SrvErrDboVersion, 10033, "dbo version differs")                            \
  X(SrvErrDboMissing, 10034, "dbo missing")                                    \
  X(SrvErrNoTask, 10035, "user not in use")                                    \
  X(SrvErrBadRecSize, 10036, "bad record size")                                \
  X(SrvErrBadOpenMode, 10037, "bad open mode")                                 \
  X(SrvErrNotSupported, 10038, "function cannot be used")                      \
  X(SrvErrNoService, 10039, "no such service")                                 \
  X(SrvErrLockType, 10040, "lock type cannot change")                          \
  X(SrvErrTableLocked, 10041, "table locked already")                          \
  X(SrvErrVersion, 10043, "version differs")                                   \
  X(SrvErrUnknown, 10044, "unknown error code")                                \
  X(SrvErrNameTooLong, 10049, "name too long")                                 \
  X(SrvErrBadPointer, 10050, "bad pointer")                                    \
  X(SrvErrTransTables, 10051, "several transaction tables in one database")    \
  X(SrvErrTransTableClash, 10052, "transaction table name clash")              \
  X(SrvErrUserClash, 10053, "user name clash")                                 \
  X(SrvErrTimeout, 10054, "timed out")                                         \
  X(SrvErrNeedTransaction, 10055, "a write needs a transaction")               \
  X(SrvErrServerWarning, 10056, "server warning")                              \
  X(SrvErrServerError, 10057, "server error")                                  \
  X(SrvErrNoFolder, 10058, "folder missing or read-only")                      \
  X(SrvErrNoParam, 10059, "start parameter missing")                           \
  X(SrvErrNotInitialised, 10060, "object not initialised")                     \
  X(SrvErrIdGeneration, 10061, "unique id cannot be generated")                \
  X(SrvErrNoSelectedRecord, 10062, "selected record not found")                \
  X(SrvErrRecordChanged, 10063, "record changed or deleted by another client") \
  X(SrvErrException, 10064, "unhandled exception in the server")               \
  X(SrvErrDbDamaged, 10065, "database damaged")                                \
  X(SrvErrNoRight, 10066, "no right")                                          \
  X(SrvErrUserDisabled, 10067, "user disabled")                                \
  X(SrvErrBadPassword, 10068, "wrong password")                                \
  X(SrvErrParamReadOnly, 10069, "parameter cannot be changed")                 \
  X(SrvErrDbStructure, 10070, "database structure damaged or incomplete")      \
  X(SrvErrRestructSyntax, 10071, "restructure: syntax error")                  \
  X(SrvErrRestructData, 10072, "restructure: data do not fit the new structure")

#define QELDB_STATUS_ENUMERATOR(name, code, text) name = code,
enum SrvErrorCode { SrvOk = 0, QELDB_STATUSES(QELDB_STATUS_ENUMERATOR) };
#undef QELDB_STATUS_ENUMERATOR

// The codes of the table classes and the SQL engine (2000-2045): SQL
// results, and the calls that work through tables (SrvFindData,
// SrvTruncateFile, the cursors and bookmarks, SrvRestructure).
#define QELDB_TABLE_STATUSES(X)                                           \
  X(DescErrNoTablespace, 2000, "tablespace not available")                \
  X(DescErrNoDataFile, 2001, "data file not available")                   \
  X(DescErrNoTable, 2002, "table not available")                          \
  X(DescErrNoField, 2003, "field not available")                          \
  X(DescErrBadFieldValue, 2004, "bad field value")                        \
  X(DescErrBadDirection, 2005, "bad move direction")                      \
  X(DescErrBadFieldOp, 2006, "operation not possible for the field type") \
  X(DescErrNoSummableField, 2007, "no field that can be summed")          \
  X(DescErrMissingElement, 2008, "missing element")                       \
  X(DescErrNotIndex, 2009, "the field is not a key")                      \
  X(DescErrNotSavable, 2010, "the content cannot be stored")              \
  X(DescErrNotInitialised, 2011, "object not initialised")                \
  X(DescErrNotAllowed, 2012, "operation not allowed here")                \
  X(DescErrNoMaster, 2013, "master table not given")                      \
  X(DescErrWriteCacheNotEmpty, 2014, "write cache not empty")             \
  X(DescErrBadAlias, 2015, "invalid alias")                               \
  X(DescErrBadView, 2016, "invalid view")                                 \
  X(DescErrDuplicateField, 2017, "duplicate field name")                  \
  X(DescErrBadKeyword, 2018, "bad keyword")                               \
  X(DescErrBadObjectName, 2019, "improper object name")                   \
  X(DescErrStatementEnd, 2020, "statement did not end properly")          \
  X(DescErrBadCondition, 2021, "bad condition")                           \
  X(DescErrBadConditionValue, 2022, "bad value in the condition")         \
  X(DescErrNoCondition, 2023, "condition missing")                        \
  X(DescErrUnknownOperator, 2024, "unknown operator")                     \
  X(DescErrNoMainTable, 2025, "main table of the query not identified")   \
  X(DescErrNoFrom, 2026, "FROM missing")                                  \
  X(DescErrUnknownToken, 2027, "unknown token")                           \
  X(DescErrValueCount, 2028, "numbers of fields and values differ")       \
  X(DescErrNoInsertValues, 2029, "no values to insert")                   \
  X(DescErrNoSet, 2030, "SET missing in UPDATE")                          \
  X(DescErrNotSettable, 2031, "field value cannot be set")                \
  X(DescErrNoIdentifiedBy, 2032, "IDENTIFIED BY missing")                 \
  X(DescErrBadSql, 2033, "bad SQL statement")                             \
  X(DescErrNoBookmark, 2034, "bookmark not available")                    \
  X(DescErrBadBookmarkOp, 2035, "bad bookmark operation")                 \
  X(DescErrBookmarkExists, 2036, "bookmark exists already")               \
  X(DescErrNoCursor, 2037, "cursor not available")                        \
  X(DescErrCursorExists, 2038, "cursor exists already")                   \
  X(DescErrNoFieldValue, 2039, "field value missing")                     \
  X(DescErrBadFieldSize, 2040, "bad field size")                          \
  X(DescErrBadConnectParams, 2041, "improper connection parameters")      \
  X(DescErrAmbiguousTable, 2042, "ambiguous table name")                  \
  X(DescErrAmbiguousField, 2043, "ambiguous field name")                  \
  X(DescErrBadCompression, 2044, "bad compression mode")                  \
  X(DescErrEmptyFrom, 2045, "empty FROM")

// The codes of the library's utilities, which reach a host where a call
// passes an internal failure's code on (an SQL run's status, the
// administration calls): general 1-20 and 250, dates 650-663, files
// 700-714, compression 850-857.
#define QELDB_UTILITY_STATUSES(X)                            \
  X(BaseUnknownError, 1, "unknown error")                    \
  X(BaseOutOfMemory, 2, "out of memory")                     \
  X(BaseBadDataSize, 3, "bad data size")                     \
  X(BaseNotAllowed, 4, "operation not allowed")              \
  X(BaseNotImplemented, 5, "not implemented")                \
  X(BaseModuleLoadFailed, 6, "module cannot be loaded")      \
  X(BaseModuleUnloadFailed, 7, "module cannot be unloaded")  \
  X(BaseMissingObject, 8, "missing object")                  \
  X(BaseInvalidObject, 9, "invalid object")                  \
  X(BaseValueTooLarge, 10, "value too large")                \
  X(BaseValueTooSmall, 11, "value too small")                \
  X(BaseValueNotAllowed, 12, "value not allowed")            \
  X(BaseInvalidParameter, 13, "invalid parameter")           \
  X(BaseBadConversion, 14, "conversion not allowed")         \
  X(BaseObjectExists, 15, "object exists already")           \
  X(BaseDataExists, 16, "data exist already")                \
  X(BaseDataNotFound, 17, "data not found")                  \
  X(BaseInvalidData, 18, "invalid data")                     \
  X(BaseTypeConflict, 19, "data type conflict")              \
  X(BaseRunFailed, 20, "program run failed")                 \
  X(BaseInitAborted, 250, "initialisation aborted")          \
  X(DateTimeInvalidDateTime, 650, "invalid date or time")    \
  X(DateTimeInvalidDate, 651, "invalid date")                \
  X(DateTimeInvalidTime, 652, "invalid time")                \
  X(DateTimeInvalidYear, 653, "invalid year")                \
  X(DateTimeInvalidMonth, 654, "invalid month")              \
  X(DateTimeInvalidDay, 655, "invalid day")                  \
  X(DateTimeInvalidHour, 656, "invalid hour")                \
  X(DateTimeInvalidMinute, 657, "invalid minute")            \
  X(DateTimeInvalidSecond, 658, "invalid second")            \
  X(DateTimeInvalidMask, 659, "invalid date mask")           \
  X(DateTimeMaskAlignment, 660, "date mask alignment error") \
  X(DateTimeMaskTooLong, 661, "date mask too long")          \
  X(DateTimeStoreReadError, 662, "date store read error")    \
  X(DateTimeStoreWriteError, 663, "date store write error")  \
  X(FileOpenFailed, 700, "file cannot be opened")            \
  X(FileReadFailed, 701, "file read failed")                 \
  X(FileWriteFailed, 702, "file write failed")               \
  X(FileModifyFailed, 703, "file change failed")             \
  X(FileExists, 704, "file exists already")                  \
  X(FileMissing, 705, "file or folder missing")              \
  X(FileNoSpace, 706, "not enough disk space")               \
  X(FileNotWritable, 707, "path not writable")               \
  X(FileNotDeletable, 708, "file cannot be deleted")         \
  X(FolderNotCreated, 709, "folder cannot be created")       \
  X(FolderNotRemoved, 710, "folder cannot be removed")       \
  X(FileNotAFolder, 711, "not a folder")                     \
  X(FileNotAFile, 712, "not a file")                         \
  X(FileNotAFileName, 713, "not a file name")                \
  X(FileNotAFolderName, 714, "not a folder name")            \
  X(ZLibTooLarge, 850, "data too large to compress")         \
  X(ZLibNoMemory, 851, "no memory for compression")          \
  X(ZLibInitFailed, 852, "compressor cannot start")          \
  X(ZLibCompressFailed, 853, "compression failed")           \
  X(ZLibEndFailed, 854, "compressed block cannot be closed") \
  X(ZLibDamaged, 855, "compressed data damaged")             \
  X(ZLibUncompressFailed, 856, "expanding failed")           \
  X(ZLibOperationFailed, 857, "compression operation failed")

// What QelWaitThread answers beside 0.
#define QELDB_WAIT_TIMEOUT 258u
#define QELDB_WAIT_NO_THREAD 0xFFFFFFFFu

// A short English text of a status ("not found"): "ok" for 0, a text for
// every code above and for QelWaitThread's answers, "unknown status" for any
// other value. Never null; static storage.
static inline const char* QeldbStatusText(uint32_t status) {
  switch (status) {
    case 0:
      return "ok";
#define QELDB_STATUS_CASE(name, code, text) \
  case code:                                \
    return text;
      QELDB_STATUSES(QELDB_STATUS_CASE)
      QELDB_TABLE_STATUSES(QELDB_STATUS_CASE)
      QELDB_UTILITY_STATUSES(QELDB_STATUS_CASE)
#undef QELDB_STATUS_CASE
    case QELDB_WAIT_TIMEOUT:
      return "the thread has not ended yet";
    case QELDB_WAIT_NO_THREAD:
      return "no thread";
    default:
      return "unknown status";
  }
}

// ---- The log-on record --------------------------------------------------------
//
// What SrvInitUserEx reads: QELDB_LOGON_RECORD_SIZE bytes, packed,
// little-endian, so the 32-bit fields from processId on are unaligned. Texts
// are zero-terminated inside their field; user name, computer and rotation
// code hold up to 15 characters, the open mode one. processId and computer
// name whose process the client is: another process or computer than the
// library's is an outside client, whom only a service session serves.
#define QELDB_LOGON_RECORD_SIZE 251
#define QELDB_LOGON_TEXT_SIZE 32

#pragma pack(push, 1)
typedef struct QeldbLogonRecord {
  uint32_t recordSize;                       // 0: QELDB_LOGON_RECORD_SIZE
  uint32_t clientLevel;                      // 4: 1 for a host
  char userName[QELDB_LOGON_TEXT_SIZE];      // 8
  char computer[QELDB_LOGON_TEXT_SIZE];      // 40: the client's host name
  char secondName[QELDB_LOGON_TEXT_SIZE];    // 72: not read
  char databaseName[QELDB_LOGON_TEXT_SIZE];  // 104: an element of qelsrv.xml
  char rotationCode[QELDB_LOGON_TEXT_SIZE];  // 136: digits
  char openMode[QELDB_LOGON_TEXT_SIZE];      // 168
  uint8_t openBlobDb;                        // 200: 1 opens "BLOBDB" into slot 13
  uint8_t flagA;                             // 201
  uint8_t flagC;                             // 202
  uint32_t processId;                        // 203: the client's process id
  uint32_t taskSetting;                      // 207
  char password[QELDB_LOGON_TEXT_SIZE];      // 211
  uint32_t dbPages;                          // 243: database page count
  uint32_t overflowPages;                    // 247: overflow page count
} QeldbLogonRecord;
#pragma pack(pop)

// C99 has no static assertion: an array of negative size fails to compile
// where the packing pragma was not obeyed.
typedef char QeldbLogonRecordSizeCheck[sizeof(QeldbLogonRecord) == QELDB_LOGON_RECORD_SIZE ? 1 : -1];

// ---- The job block of the threaded exports ------------------------------------
//
// An array of machine words (uintptr_t). Word indices:
//   word  list searches   between        all records   count / conditioned
//   0     user            user           user          user
//   1     database        database       database      database
//   2     record type     record type    record type   record type
//   3     key field       key field      -             -
//   4     request number on return from the export, then the worker's status
//   5     length in, result byte length out (count: the count)
//   6     value address   low address    -             conditioned: record length
//   7     result address  high address   result        conditioned: low address
//   8     -               result address -             conditioned: high address
//   9     -               -              -             conditioned: mode
// SrvCallExtFnc: word 0 user, 4 request number then status, 6..9 library
// name and 14..17 function name (32 bytes each, zero-terminated), 22 input
// length in and output length out, 23 input address, 24 output address (a
// block the caller frees with SrvFreePtr).
enum QeldbJobWord {
  QELDB_JOB_USER = 0,
  QELDB_JOB_DATABASE = 1,
  QELDB_JOB_TABLE = 2,
  QELDB_JOB_KEY_FIELD = 3,
  QELDB_JOB_STATUS = 4,
  QELDB_JOB_LENGTH = 5,
  QELDB_JOB_COUNT = 5,
  QELDB_JOB_VALUES = 6,
  QELDB_JOB_LIST_RESULT = 7,
  QELDB_JOB_ALL_RESULT = 7,
  QELDB_JOB_LOW = 6,
  QELDB_JOB_HIGH = 7,
  QELDB_JOB_BETWEEN_RESULT = 8,
  QELDB_JOB_CONDITIONED_RECORD_LENGTH = 6,
  QELDB_JOB_CONDITIONED_LOW = 7,
  QELDB_JOB_CONDITIONED_HIGH = 8,
  QELDB_JOB_CONDITIONED_MODE = 9,
  QELDB_JOB_EXT_LIBRARY = 6,
  QELDB_JOB_EXT_FUNCTION = 14,
  QELDB_JOB_EXT_LENGTH = 22,
  QELDB_JOB_EXT_INPUT = 23,
  QELDB_JOB_EXT_OUTPUT = 24
};

// A worker thread of the library, opaque.
typedef struct QelThread QelThread;

// One row of the library's export table: a decorated export name and its
// address, null where the function is not built.
typedef struct QeldbExportEntry {
  const char* decoratedName;
  void (*address)(void);
} QeldbExportEntry;

// ---- Users and connections ------------------------------------------------

// Reserves the lowest free user slot and writes its number to `user`: 0, or
// 10008 (also written to `user`) when all 32 are taken.
QELDB_PUBLIC uint32_t SrvCreateDbHandler(uint32_t* user);

// Allocates the user table when it is missing: 0, 10008 for a count above 32,
// 10016 without memory.
QELDB_PUBLIC uint32_t SrvInitUserTable(uint32_t count);

// The number of user slots: 32. Takes no mutex.
QELDB_PUBLIC uint32_t SrvGetMaxuserLimit(void);

// Releases a block handed out by the library (null is allowed): 0.
QELDB_PUBLIC uint32_t SrvFreePtr(void* block);

// Always 0.
QELDB_PUBLIC uint32_t SrvisFalse(uint32_t user);

// Logs a client on to a reserved slot with the 251-byte log-on record (QeldbLogonRecord
// below) and the database's element of "qelsrv.xml".
// 0 and the slot is in use; else the slot is free again, except for these,
// which leave it reserved: 10050 null record, 10036 a record of another
// size, 10039 no regdbpath for the database, 10052 no reglmgrname. Other
// failures: 10008 a handle beyond the table; 10049 a text too long for its
// field (user name, computer and rotation code up to 15 characters, open mode
// 1); 10051/10052/10053 a clash with another slot; 10007 the engine cannot
// start; 10017 a client of another process or computer (no service session
// serves it).
QELDB_PUBLIC uint32_t SrvInitUserEx(uint32_t user, const void* logonRecord);

// Logs the user off and frees the slot (also a slot only reserved): 0, or
// 10014 for a handle outside 0..31. Jobs still running for the user stop at
// their next record; the slot is handed out again once they ended.
QELDB_PUBLIC uint32_t SrvLogoffUser(uint32_t user);
// The same, for the slot reserved by SrvCreateDbHandler.
QELDB_PUBLIC uint32_t SrvFreeDbHandler(uint32_t user);

// Throws a user out on request of another: `killRequest` holds the killing
// user's name (bytes 0..31), computer (32..63) and handle (u32 at 96). The
// line goes to the thrown-out user's server log. The log-off's status;
// 10066 for an internal user or a killer not in use or without the right;
// 10014/10035 for a user not in use.
QELDB_PUBLIC uint32_t SrvKillUser(uint32_t user, const void* killRequest);

// Fills 98 bytes: user name, computer and database name (32 bytes each, zero
// filled), then 1 when the slot is in use, then its internal flag. 0; 10014
// for a handle outside 0..31; 10050 for a null block.
QELDB_PUBLIC uint32_t SrvGetUserInfo(uint32_t user, void* info);

// The number of slots in use by clients that are not internal (10054 when
// the mutex times out).
QELDB_PUBLIC uint32_t SrvGetUserCount();

// The lock-manager status of `value` as the user's engine reports it.
QELDB_PUBLIC uint32_t SrvGetUserStatus(uint32_t user, uint32_t value);

// An opaque nonzero value naming the user's engine (no address): 0, or
// 10014/10035.
QELDB_PUBLIC uint32_t SrvGetCookie(uint32_t user, uint32_t* cookie);

// Rekeys the user's scrambler with the first `length` digits: 0, 10016.
QELDB_PUBLIC uint32_t SrvSetCode(uint32_t user, uint32_t length, const char* digits);

// ---- Tablespaces ------------------------------------------------------------

// Opens the database `databaseName` of the user's folder into slot
// `database` (0..99); openFlag nonzero checks its .dbo file. 0 (also when the
// slot is already open); 10003 a slot outside 0..99; 10011 no such
// dictionary (or a name that is not a plain file name); 10004 the storage or
// the .dbo refuses; 10049 a path too long; 10050 a null name.
QELDB_PUBLIC uint32_t SrvOpenDbExA(uint32_t user, int32_t database, const char* databaseName,
                                   uint32_t openFlag);
// SrvOpenDbExA with the .dbo check.
QELDB_PUBLIC uint32_t SrvOpenDbEx(uint32_t user, int32_t database, const char* databaseName);
// Opens built-in database `index` (0..15; 13 is "BLOBDB") into slot `index`;
// 10003 for another index.
QELDB_PUBLIC uint32_t SrvOpenDb(uint32_t user, int32_t index);
// 0; 10003 a slot outside 0..99; 10019 a slot not open.
QELDB_PUBLIC uint32_t SrvCloseDb(uint32_t user, int32_t database);

// The storage statistics of `user`'s engine into `buffer` (264 bytes: u32
// page reads, record reads, record writes, key searches, lock requests, lock
// time-outs, commits, aborts, checkpoints, recoveries, then zeros). The
// storage status; 10066 when `requestingUser` is refused; 10036 for a
// buffer of fewer than 264 bytes; 10050 for a null buffer.
QELDB_PUBLIC uint32_t SrvRaimaStatistic(uint32_t requestingUser, uint32_t user, uint32_t size, void* buffer);

// ---- Records, keys and navigation ------------------------------------------
//
// `database` is a slot 0..99 of the user's open databases, `table` a record
// type (10000 + its index in the dictionary), `length` the record-buffer size
// (the record's data without its header: 10036 for another size). A record
// buffer holds a search value at its key field's place. Every call first
// answers 10035 for a user not in use and 10004 for a database slot not
// open, 10012 for a table the database does not have, 10025 for a system
// record; the read calls answer 10066 when the user's session refuses the
// right. 10050 for a null pointer the call needs.
//
// Each table keeps its own position (the record last reached), which the
// moves continue from; with a relation group active, every move refreshes
// the linked tables' lists.

// Writes `*record` as a new record; an automatic identifier is filled into
// the buffer. 10005 when a unique key exists already.
QELDB_PUBLIC uint32_t SrvNewRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                void** record);
// Writes `*record` over the record it designates: the one with its key value
// when a key is defined, else the table's position. 10002 when there is
// none; 10063 when another client changed or deleted it since this one read
// it.
QELDB_PUBLIC uint32_t SrvModRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                void** record);
// Deletes the record `*record` designates, as SrvModRec.
QELDB_PUBLIC uint32_t SrvDelRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                void** record);
// The same with the length read from `*length`; the last two words are not
// used.
QELDB_PUBLIC uint32_t SrvNew(uint32_t user, int32_t database, int32_t table, const uint32_t* length,
                             void** record, uintptr_t unused1, uintptr_t unused2);
QELDB_PUBLIC uint32_t SrvModify(uint32_t user, int32_t database, int32_t table, const uint32_t* length,
                                void** record, uintptr_t unused1, uintptr_t unused2);
QELDB_PUBLIC uint32_t SrvDelete(uint32_t user, int32_t database, int32_t table, const uint32_t* length,
                                void** record, uintptr_t unused1, uintptr_t unused2);

// The key the table is walked and searched by: a key field of the table, or
// 1 for natural order (10013 for anything else).
QELDB_PUBLIC uint32_t SrvDefineKey(uint32_t user, int32_t database, int32_t table, int32_t keyField);
// The table's record-buffer size.
QELDB_PUBLIC uint32_t SrvGetRecSize(uint32_t user, int32_t database, int32_t table, uint32_t* size);

// Moves in key order (natural order without a key) and writes a new block
// holding the record to `*record`: 0; 10002 when there is no record in that
// direction (the position stays, `*record` is null).
QELDB_PUBLIC uint32_t SrvFirstRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                  void** record);
QELDB_PUBLIC uint32_t SrvLastRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                 void** record);
QELDB_PUBLIC uint32_t SrvNextRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                 void** record);
QELDB_PUBLIC uint32_t SrvPrevRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                 void** record);
// The record at the table's position, in a new block: 10002 when there is
// none.
QELDB_PUBLIC uint32_t SrvReadCurrentRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                        void** record);
// Searches by the key value in the buffer `*record` and reads the record
// found into it: 10013 without a defined key; 10002 when nothing is found.
// SrvFindRecNext and SrvFindRecPrev answer, for a value that is missing, the
// nearest record after (before) it in key order.
QELDB_PUBLIC uint32_t SrvFindRec(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                 void** record);
QELDB_PUBLIC uint32_t SrvFindRecNext(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                     void** record);
QELDB_PUBLIC uint32_t SrvFindRecPrev(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                     void** record);
// Searches by a value already in key format (`keyValue`, the key's length)
// and writes a new block holding the record to `*record`.
QELDB_PUBLIC uint32_t SrvFindByKey(uint32_t user, int32_t database, int32_t table, uintptr_t unused,
                                   const void* keyValue, uint32_t length, void** record);
// Moves `step` records forward (or back) from the position without reading:
// 10002 (the position stays) when the walk ends first.
QELDB_PUBLIC uint32_t SrvStepToRelative(uint32_t user, int32_t database, int32_t table, int32_t step);

// The moves above reading into the caller's buffer `record`, which then
// also receive in a new block at `*block` (`*size` bytes) the records that
// the table's active relation group links to the one found: per link
// (parents first) u16 database slot, u16 record type, u32 length L, then L
// bytes of records. Null and 0 without an active group.
QELDB_PUBLIC uint32_t SrvFindRecEx(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                   void* record, void** block, uint32_t* size);
QELDB_PUBLIC uint32_t SrvFirstRecEx(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                    void* record, void** block, uint32_t* size);
QELDB_PUBLIC uint32_t SrvNextRecEx(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                   void* record, void** block, uint32_t* size);
QELDB_PUBLIC uint32_t SrvPrevRecEx(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                   void* record, void** block, uint32_t* size);
QELDB_PUBLIC uint32_t SrvLastRecEx(uint32_t user, int32_t database, int32_t table, uint32_t length,
                                   void* record, void** block, uint32_t* size);

// Adds one to the 4-byte integer `field` of the table's first record;
// `*value` receives the value before. 10030 for another field.
QELDB_PUBLIC uint32_t SrvIncSysFld(uint32_t user, int32_t database, int32_t table, uint32_t field,
                                   uint32_t* value);
// Adds one to the integer `field` of the record with the key value of
// `*record` and reads it back into `*record`: 10013 without a defined key,
// 10030 for a field that is not a 16- or 32-bit integer of the table.
QELDB_PUBLIC uint32_t SrvIncFld(uint32_t user, int32_t database, int32_t table, uint32_t field,
                                uint32_t length, void** record);

// ---- Relation groups --------------------------------------------------------

// Adds an empty group to the table.
QELDB_PUBLIC uint32_t SrvNewRelationGroup(uint32_t user, int32_t database, int32_t table);
// Makes the table's last group active and answers the number of its groups.
QELDB_PUBLIC uint32_t SrvAddRelationGroup(uint32_t user, int32_t database, int32_t table);
// Links the last group of table `ownerTable` of `ownerDatabase` to table
// `table` of `database`: the records of `table` whose `linkField` equals the
// found record's `ownerField`. 10010 without a group; 10003/10004/10012 for
// the owner's slot and table; 10013 for a field of another table.
// `traceField` is only shown in the trace.
QELDB_PUBLIC uint32_t SrvAddParent(uint32_t user, int32_t database, int32_t table, uint32_t linkField,
                                   int32_t ownerDatabase, int32_t ownerTable, uint32_t ownerField,
                                   uint32_t traceField);
QELDB_PUBLIC uint32_t SrvAddChild(uint32_t user, int32_t database, int32_t table, uint32_t linkField,
                                  int32_t ownerDatabase, int32_t ownerTable, uint32_t ownerField,
                                  uint32_t traceField);
// Makes group `group` (low 16 bits; 0 none) active; each group keeps the
// record that was current when it was left.
QELDB_PUBLIC uint32_t SrvSetRelationGroup(uint32_t user, int32_t database, int32_t table, uint32_t group);
// The records the last move found for this (linked) table, in a new block:
// 10002 when there are none.
QELDB_PUBLIC uint32_t SrvGetList(uint32_t user, int32_t database, int32_t table, uint32_t* length,
                                 void** block);

// ---- Transactions and locks --------------------------------------------------
//
// Lock requests are 9-byte records {u32 database slot, u32 record type, u8
// 'r' or 'w'}, `byteCount` bytes of them. Outside a transaction every write
// runs in one of its own.

// 10023 when a transaction is active; 10001 when none can begin; 10000 when
// a lock is refused (nothing stays locked or open); 10039 without a service
// session.
QELDB_PUBLIC uint32_t SrvBeginTransaction(uint32_t user, const char* name, uint32_t byteCount,
                                          const void* requests);
// Locks more record types for the transaction: 10054 when a lock times out.
QELDB_PUBLIC uint32_t SrvAddToTransaction(uint32_t user, uint32_t byteCount, const void* requests);
// Commits (`commit` nonzero) or aborts: 0 also without a transaction; 10039
// without a service session.
QELDB_PUBLIC uint32_t SrvEndTransaction(uint32_t user, uint32_t commit);
// Locks record types outside a transaction (reading only, in shared mode:
// 10055 for 'w'); 10054 when a lock times out.
QELDB_PUBLIC uint32_t SrvLockRecords(uint32_t user, uint32_t byteCount, const void* requests);
// Frees every lock: 10023 inside a transaction.
QELDB_PUBLIC uint32_t SrvUnlockRecords(uint32_t user);
// The server's own record locks, kept by the service session: 10004 without
// one; 10005 when another holder has the record; 10002 when it is not locked.
QELDB_PUBLIC uint32_t SrvLockRecord(uint32_t user, int32_t database, int32_t table, uint32_t recordId);
QELDB_PUBLIC uint32_t SrvUnlockRecord(uint32_t user, int32_t database, int32_t table, uint32_t recordId);
// Copies the holder's user name (16 bytes) into `holder`.
QELDB_PUBLIC uint32_t SrvWhoMadeLock(uint32_t user, int32_t database, int32_t table, uint32_t recordId,
                                     char* holder);

// ---- Server parameters ----------------------------------------------------

// The value of a parameter of "qelsrv.xml" (server-wide, or of the user's
// database element) in a new zero-terminated block at *value: 0; 10014 or
// 10035 for a user not in use; 10066 when refused; 10059 for an unknown name
// or a missing value (nothing is allocated on failure).
QELDB_PUBLIC uint32_t SrvGetServerParam(uint32_t user, const char* name, char** value);

// Writes a parameter and saves the file: 0; 10014/10035; 10066; 10069 for a
// parameter that cannot be changed; 10059 for an unknown name; 10006 when
// the file cannot be saved. debuglog, synctimeout and allowsameuid take effect
// at the next call.
QELDB_PUBLIC uint32_t SrvSetServerParam(uint32_t user, const char* name, const char* value);

// The names of the served databases, upper case, each followed by a zero
// byte, in a new block at *names of *size bytes; *count names. A handle
// outside 0..31 (conventionally 10014) asks for no right. 10059 when the
// parameter file cannot be read; 10066 when refused.
QELDB_PUBLIC uint32_t SrvGetServiceNames(uint32_t user, char** names, uint32_t* size, uint32_t* count);

// Writes "Init database: <name>" to the general server log for every
// database that qelsrv.xml serves (or says that there are none, or that the
// file cannot be read): 0.
QELDB_PUBLIC uint32_t SrvInitSessions(void);

// Starts the data links of every started service session (the DATABASELINK
// rows of each SYSDB go to the data-link library QelDbLink): once, later
// calls do nothing until the links are closed. A start failure is logged,
// not returned: 0, 10054 when a mutex times out.
QELDB_PUBLIC uint32_t SrvInitDataLinks(void);

// Closes the data links of every session, but only while no client is
// connected (the last log-off and the unload close them too): 0, 10054.
QELDB_PUBLIC uint32_t SrvCloseDataLinks(void);

// ---- Logs and time (no mutex) ----------------------------------------------

// Appends the zero-terminated text, stamped as a message, to the server log
// of the calling thread's current user (its database folder), else to the
// general server log in the home folder. `length` is not used. 0, 10006 when
// the append fails, 10016 on an unexpected failure.
QELDB_PUBLIC uint32_t SrvServerLog(const char* text, uint32_t length);

// The same to the server log of `user` (10014 for the general log).
QELDB_PUBLIC uint32_t SrvServerLogA(uint32_t user, const char* text);

// Appends the text exactly as given (no stamp, no line end) to the general
// server log.
QELDB_PUBLIC uint32_t SrvServerLogGen(const char* text);

// Writes the calendar time (seconds since 1970, 64 bits) to `calendarTime`: 0.
QELDB_PUBLIC uint32_t SrvGetServerTime(uint32_t user, int64_t* calendarTime);

// ---- Lists and counts on worker threads -------------------------------------
// Each checks the user and the database slot (10035, 10004) and the right,
// then starts a worker and returns at once: 0 with the job block at
// *jobBlock (QELDB_JOB_* for its words), the thread handle at
// *thread and the request number at *request. The host waits with
// QelWaitThread, reads word 4 (the worker's status) and, when it is 0, the
// outputs; then frees the block (and the result block it names) with
// SrvFreePtr and closes the handle with QelCloseThread. Value records are
// copied before the export returns. Without a block nothing was started:
// 10066 refused, 10050 a null argument or no thread, 10016 no memory.
// The worker's status: 0; 10002 nothing found; 10014/10035 the user was
// released; 10016; a storage failure met during the walk; 10064 an
// unexpected failure.

// Records whose keyField equals that of any of the *length bytes of value
// records at *keys. Result length in word 5, result block in word 7.
QELDB_PUBLIC uint32_t SrvFindList(uint32_t user, uint32_t* length, void** keys, void** jobBlock,
                                  int32_t database, int32_t table, int32_t keyField, QelThread** thread,
                                  uint32_t* request);
QELDB_PUBLIC uint32_t SrvFindListOr(uint32_t user, uint32_t* length, void** keys, void** jobBlock,
                                    int32_t database, int32_t table, int32_t keyField, QelThread** thread,
                                    uint32_t* request);
// SrvFindList that returns when its worker has ended (the block is complete).
QELDB_PUBLIC uint32_t SrvFind(uint32_t user, uint32_t* length, void** keys, void** jobBlock, int32_t database,
                              int32_t table, int32_t keyField);
// Records whose keyField is at least (at most, descending) that of the
// value record at *keys; *length is the record size.
QELDB_PUBLIC uint32_t SrvFindGreater(uint32_t user, uint32_t* length, void** keys, void** jobBlock,
                                     int32_t database, int32_t table, int32_t keyField, QelThread** thread,
                                     uint32_t* request);
QELDB_PUBLIC uint32_t SrvFindLess(uint32_t user, uint32_t* length, void** keys, void** jobBlock,
                                  int32_t database, int32_t table, int32_t keyField, QelThread** thread,
                                  uint32_t* request);
// Records from low on while keyField is at most high's; *length is the
// record size. Result block in word 8.
QELDB_PUBLIC uint32_t SrvFindBetween(uint32_t user, int32_t database, int32_t table, const void* low,
                                     const void* high, void** jobBlock, int32_t keyField, uint32_t* length,
                                     QelThread** thread, uint32_t* request);
// Every record in natural order; result length in word 5, block in word 7.
QELDB_PUBLIC uint32_t SrvGetAllRec(uint32_t user, int32_t database, int32_t table, uint32_t* length,
                                   void** jobBlock, QelThread** thread, uint32_t* request);
// The number of records, in word 5.
QELDB_PUBLIC uint32_t SrvGetCount(uint32_t user, int32_t database, int32_t table, void** jobBlock,
                                  QelThread** thread, uint32_t* request);
// The number of records along the table's defined key: mode 0 from the
// first record equal to low's key (none: 10002) up to high, 1 from low up to
// high, 2 from low down to high (records of recordLength bytes); in word 5.
QELDB_PUBLIC uint32_t SrvGetConditionedCount(uint32_t user, int32_t database, int32_t table, void** jobBlock,
                                             uint32_t recordLength, const void* low, const void* high,
                                             uint32_t mode, QelThread** thread, uint32_t* request);

// ---- SQL ----------------------------------------------------------------------
//
// Each user has one SQL runner, made on the first call of SrvSqlOperation
// over the databases that SYSDB's TABLESPACE lists (when they cannot be
// opened, the call ends in 10064); it lives until the user logs off.
//
// A run goes through its statements in order; a statement that fails does
// not stop it. The result text is the last statement's: a count ("3 record
// deleted.", "2 row selected."), a text of its own, or, after a failure,
// what the statement had written so far, CR LF and the failure's message
// with the row and column of the token where it met it. A value that is not
// a number of its field's type and range fails INSERT and UPDATE with 2004,
// a date that does not fit its TO_DATE mask with 2006; NULL leaves a field
// cleared. An UPDATE or DELETE whose write fails keeps the count of the
// records it changed before the failure. The result table is the last
// successful SELECT's: a failed SELECT, and a statement without a table of
// its own, leave the rows that were there.
//
// Transactions: the first INSERT, UPDATE or DELETE of a run opens a
// transaction named "SQL" on the connection, unless the connection has one
// open already (the statements then work inside that one). COMMIT and
// ROLLBACK end only a transaction that the same run opened. A transaction
// still open when a run ends stays open on the connection: the COMMIT or
// ROLLBACK of a later run does not end it. End it with SrvEndTransaction, or
// with a statement that commits implicitly (CREATE, ALTER, DROP, GRANT,
// REVOKE); a log-off rolls it back and writes a kind-W line to the user's
// server log.

// Sub-operation 71: sets and parses `sql` when given, then runs the parsed
// statements on a worker thread (thread, request and a 5-word job block as
// the threaded exports give them; the worker's status in word 4). 72: sets
// and parses `sql`, or parses the text held; 73: sets `sql` (10050 without
// one) without parsing it. Others: 10027. A text that does not tokenize
// (71 or 72) ends the call in 10064 with a kind-E line in the general server
// log and starts no run; the result text is the tokenizer's message and no
// statement is held, so a run of the text held runs nothing. Parsing empties
// the result text first: a text without a ";" leaves it empty.
QELDB_PUBLIC uint32_t SrvSqlOperation(uint32_t user, const char* sql, uint32_t subOperation,
                                      QelThread** thread, uint32_t* request, void** jobBlock);
// The last result table of the runner: its database number, record type, a
// new block of its records and its size, and its field names each followed
// by a tab (both blocks freed with SrvFreePtr). 10002 when it holds no
// records; 10060 without a runner or a table.
QELDB_PUBLIC uint32_t SrvSqlGetResult(uint32_t user, int32_t* database, int32_t* table, void** block,
                                      uint32_t* size, char** fieldList);
// A new copy of the runner's result text (freed with SrvFreePtr); 10060
// without a runner.
QELDB_PUBLIC uint32_t SrvSqlGetResultText(uint32_t user, char** text);

// ---- Plug-in libraries ----------------------------------------------------------

// Opens a library that SYSDB's EXTDLL registers, from the home folder or a
// folder below it, in the user's own plug-in manager: 0; 10002 not
// registered or not loadable, 10020 open already, 10043 another version than
// registered, 10004 no SYSDB, InitDll's own error.
QELDB_PUBLIC uint32_t SrvOpenExtPackage(uint32_t user, const char* libraryName);
// Closes it: 0; 10002 not open; 10024 while a call of it runs.
QELDB_PUBLIC uint32_t SrvCloseExtPackage(uint32_t user, const char* libraryName);
// Starts a function of an open library on a worker (job block:
// QELDB_JOB_EXT_*). `length` holds the input's length. The worker's status
// is 10002 for an unknown library or function, 10049 for a name of 32
// characters or more, else the function's.
QELDB_PUBLIC uint32_t SrvCallExtFnc(uint32_t user, const char* libraryName, const char* functionName,
                                    const void* input, void** jobBlock, uint32_t* length, QelThread** thread,
                                    uint32_t* request);

// ---- Services of a database's service session ---------------------------------

// The next value of a sequence of SYSDB: 0; 10002 no such sequence (or no
// service session), 10061 run out, 10066 refused.
QELDB_PUBLIC uint32_t SrvGetNextId(uint32_t user, const char* sequenceName, uint32_t* value);
// The record locks of the user's database: 28-byte entries (database,
// record type, record address as u32; the holder's first 12 name characters,
// a space and its slot number, zero-filled to 16 bytes), malloc'ed; null and
// 0 for none. 10039 without a service session.
QELDB_PUBLIC uint32_t SrvGetRecLocks(uint32_t user, uint32_t* byteLength, void** block);
// Reads `length` bytes of a file blob at `position` (blobNumber: the kind
// 0..6 for variants 0 and 1, else the FILEBLOBS id; kind: the variant),
// unscrambled with the caller's code: 0 and a malloc'ed block; 2001 unknown
// file, 10011 unreadable.
QELDB_PUBLIC uint32_t SrvFindData(uint32_t user, uint32_t* size, void** data, uint32_t length,
                                  uint32_t position, int32_t blobNumber, uint32_t kind);
// Appends a file blob, scrambled with the caller's code: 0 and its position.
// The caller's buffer is left as it was.
QELDB_PUBLIC uint32_t SrvWriteData(uint32_t user, uint32_t length, const void* const* data,
                                   uint32_t* position, int32_t blobNumber, uint32_t kind);

// Writes a new start stamp (dbstart) into the database's parameters and
// every existing data file of its folder, with its users' databases closed
// meanwhile; audit row 101 with `userText`. 0; 10066 refused, 10023 a user
// is in a transaction, 10059 dbstart not writable, 10006 a stamp not
// written, 10039 no service for the name.
QELDB_PUBLIC uint32_t SrvRestoreTimestamps(uint32_t user, const char* databaseName, const char* userText,
                                           uint32_t reserved);

// ---- Record-held blobs --------------------------------------------------------
//
// A blob store is a blob database in one slot of the user's engine; the
// log-on opens "BLOBDB" into slot 13 when its record asks for it. A blob
// database missing from the user's folder is created. The forms without a
// slot use slot 13. Every call answers 10035 for a user not in use and
// 10004 for a slot without a store.

// Opens the blob database `name` into slot `database` as the user's store:
// 0 (also when the store is open already); 10049 a name of 100 characters or
// more; 10020 a slot that holds another database; else the open's status.
QELDB_PUBLIC uint32_t SrvOpenBlob(uint32_t user, int32_t database, const char* name);
// Stores `length` bytes at `data` as a new blob; *blobId receives its id.
QELDB_PUBLIC uint32_t SrvNewBlobEx(uint32_t user, int32_t database, int32_t* blobId, uint32_t length,
                                   const void* data);
QELDB_PUBLIC uint32_t SrvNewBlob(uint32_t user, int32_t* blobId, uint32_t length, const void* data);
// Reads a whole blob into a new block at *data of *length bytes: 10002 for
// an unknown id; 10065 when its chunks are missing or do not cover it
// (nothing is handed out then).
QELDB_PUBLIC uint32_t SrvFindBlobEx(uint32_t user, int32_t database, int32_t blobId, uint32_t* length,
                                    void** data);
QELDB_PUBLIC uint32_t SrvFindBlob(uint32_t user, int32_t blobId, uint32_t* length, void** data);
// Deletes a blob: 10002 for an unknown id.
QELDB_PUBLIC uint32_t SrvDelBlobEx(uint32_t user, int32_t database, int32_t blobId);
QELDB_PUBLIC uint32_t SrvDelBlob(uint32_t user, int32_t blobId);

// ---- Server cursors and bookmarks -------------------------------------------
//
// Named positions of the user on one record type of an open database, kept
// until dropped or the user logs off. Ids are unique request numbers.
// Every call answers 10035 for a user not in use.

// A cursor walking `table` along `keyField`, standing on the table's current
// record; *id receives its id. 10004 for a slot not open.
QELDB_PUBLIC uint32_t SrvCursorCreate(uint32_t user, int32_t database, int32_t table, int32_t keyField,
                                      uint32_t* id);
// 0; 10002 for an unknown id.
QELDB_PUBLIC uint32_t SrvCursorDrop(uint32_t user, uint32_t id);
// Steps the cursor (0 first, 1 previous, 2 next, 3 last, 4 the current
// record again) and writes a new block holding the record, of `length`
// bytes, to *record. 10002 at either end (the cursor stays); 10062 a step
// back or on before the cursor stood anywhere; 2005 another direction;
// 10064 an unknown id.
QELDB_PUBLIC uint32_t SrvCursorOperation(uint32_t user, uint32_t id, uint32_t operation, uint32_t length,
                                         void** record);
// A bookmark on the table's current record; *id receives its id.
QELDB_PUBLIC uint32_t SrvBookmarkCreate(uint32_t user, int32_t database, int32_t table, uint32_t* id);
QELDB_PUBLIC uint32_t SrvBookmarkDrop(uint32_t user, uint32_t id);
// 0 makes the bookmarked record the table's position again; 1 bookmarks the
// table's position now; 2005 another code; 10064 an unknown id.
QELDB_PUBLIC uint32_t SrvBookmarkOperation(uint32_t user, uint32_t id, uint32_t operation);

// ---- Information about the server and its databases ------------------------

// The library's version (u32 major, minor, build, revision) into the 16
// bytes at `buffer`, and *flag = 1: 0, or 10036 for another size (nothing
// written).
QELDB_PUBLIC uint32_t SrvGetQelVersion(uint32_t* flag, uint32_t size, void* buffer);
// The dictionary image of the database in slot `database`, in a new block
// of *length bytes: 10004 for a slot not open.
QELDB_PUBLIC uint32_t SrvGetDbDescription(uint32_t user, int32_t database, void** image, uint32_t* length);
// The user's company data file (its database folder + regcompdatafname)
// whole, in a new block of *size bytes: 10011 when it cannot be read; 10016.
QELDB_PUBLIC uint32_t SrvGetCompanyDataFile(uint32_t user, void** data, uint32_t* size);
// Of the file `fileName` in the folder of the served database
// `databaseName`: its size, the start stamp it keeps at byte 12 (*stamp) and
// the database's dbstart (*startMarker). First *startMarker is 10065 and
// *fileSize 0. 10059 for a database without dbstart or regdbpath; 10011 for
// a file that cannot be read, that lies outside the folder or that is too
// short to hold a stamp (*stamp and *startMarker are then not written).
QELDB_PUBLIC uint32_t SrvGetV3FileInfo(uint32_t unused, const char* databaseName, const char* fileName,
                                       uint32_t* startMarker, uint32_t* fileSize, uint32_t* stamp);
// Every .dbd file of the served database's folder in one new block of
// *size bytes: u32 count, then per file char[260] its name without folder
// and extension, u32 its length L and its L bytes. 10059 for a database
// without regdbpath; 10011 when a file cannot be read or shrank since it was
// measured; 10016.
QELDB_PUBLIC uint32_t SrvGetAllBinaryDescriptor(uint32_t unused, const char* databaseName, void** block,
                                                uint32_t* size);

// ---- Administration -------------------------------------------------------

// Archives the user's database into a new folder <archivepath><id>/ of
// volumes (the id: the start time, seconds since 1970, raised until the folder
// is new). 0; 10066 without the right; 10059 without archivepath or regdbpath;
// 10041 while another process has one of its tablespaces open; 10049 for a
// file name too long for the archive; 10002 when the database has no service
// session (all but its custom file blobs is written); 10064 when a user of
// the database is inside a transaction.
QELDB_PUBLIC uint32_t SrvArchiveDb(uint32_t user);
// Replaces the files of the user's database by archive `archiveName` (its id
// in decimal) and rebuilds the keys; the users of the database keep their
// slots. On any failure before the new files take the folder's place the
// database stays as it was. 0; 10002 an id that is not a number or has no
// volumes; 10011 a damaged volume; 10041 another process has the database
// open; 10023 a user inside a transaction; 10039 without a service session
// (the files are restored, not restamped).
QELDB_PUBLIC uint32_t SrvRestoreArchive(uint32_t user, const char* archiveName);
// Rebuilds the keys of the database in slot `database` of the user, or of
// every dictionary of the user's folder for 0xFFFFFFFF: 0, 10023, or the
// first rebuild's failure (10041 another process has it open).
QELDB_PUBLIC uint32_t SrvReindex(uint32_t user, uint32_t database);
// Creates a served database (no right is asked): `nameAndLanguage` is
// "NAME" or "NAME:LANG" (HU or RO; another language is logged and ignored),
// NAME 1-15 letters, digits or '_'. The folders may begin with %DBHOME% or
// %ARCHIVEHOME%; empty, they are that macro and the name. The system
// database gets its dictionary, its first rows and its administrator
// SUPERVISOR with the password initadminpsw of "qelsrv.xml". 0; 10049/10039
// a bad name; 10005 a served name; 10059 a missing dbhome, archivehome or
// initadminpsw (or one that is not a single word of at most 14 letters,
// digits or '_'); 10058 a folder; 10006/10009 its files; the statuses of its
// internal log-on. A creation that fails after its registration is taken
// back.
QELDB_PUBLIC uint32_t SrvCreateDatabase(uint32_t unused, const char* nameAndLanguage, const char* dbFolder,
                                        const char* archiveFolder);
// Logs every client of the user's database off, the caller included, ends
// its service session, then removes its registration, its archive folder
// and its folder: 0; 10066; 10039 without a service session; 10059 without
// regdbpath or archivepath; 10058 a folder that must not be removed (a root,
// the home, dbhome or archivehome, one holding another database's folders);
// 10006 a folder left behind.
QELDB_PUBLIC uint32_t SrvDropDatabase(uint32_t user, const char* databaseName);
// Adds the empty tablespace `name` (1-32 letters, digits or '_'; stored in
// upper case) to the user's database, with the next DBID of SYSDB's
// TABLESPACE: 0; 10039 a bad name; 10005 one that exists; 10058; 10006.
QELDB_PUBLIC uint32_t SrvCreateTablespace(uint32_t user, const char* name);
// Empties one table (record type) of slot `database` of the user, or every
// file of it for -1, the other users of the database suspended meanwhile; a
// table sharing its files with others loses only its own records and keys.
// Then the service, when the user has one, rewrites the start stamps. 0;
// 2002 an unknown table; 10004 a free slot or a database another process
// holds; 10023; 10006.
QELDB_PUBLIC uint32_t SrvTruncateFile(uint32_t user, int32_t database, int32_t table);
// Gives tablespaces new dictionaries: with a name, `buffer` is its image;
// without, a list (u32 count, then per entry the NUL-terminated name, a u32
// length and the image). A tablespace without a dictionary is created, one
// whose dictionary differs is revised by the tool dbrev (its records carried
// field by field; the old files kept in a backup folder named by the time),
// an equal one is left. 0; 10036 a list that does not fit its length; 10039
// a bad name; 10071/10011/10072/10044 from the tool; 10006 a failed
// installation (the old files are put back).
QELDB_PUBLIC uint32_t SrvRestructure(uint32_t user, const char* name, const void* buffer, uint32_t length);

// ---- Calls kept for old hosts: they do nothing and return 10038 -----------
// Their arguments are machine words, wide enough for a value or an address.

QELDB_PUBLIC uint32_t SrvRefreshUser(uintptr_t word1);
QELDB_PUBLIC uint32_t SrvInitQueryList(uintptr_t word1, uintptr_t word2, uintptr_t word3, uintptr_t word4,
                                       uintptr_t word5, uintptr_t word6, uintptr_t word7, uintptr_t word8,
                                       uintptr_t word9, uintptr_t word10);
QELDB_PUBLIC uint32_t SrvGetQueryList(uintptr_t word1, uintptr_t word2, uintptr_t word3, uintptr_t word4,
                                      uintptr_t word5, uintptr_t word6, uintptr_t word7);
QELDB_PUBLIC uint32_t SrvSortQueryList(uintptr_t word1, uintptr_t word2, uintptr_t word3, uintptr_t word4,
                                       uintptr_t word5, uintptr_t word6, uintptr_t word7, uintptr_t word8);
QELDB_PUBLIC uint32_t SrvDestroyQueryList(uintptr_t word1, uintptr_t word2, uintptr_t word3);
QELDB_PUBLIC uint32_t SrvConnect(uintptr_t word1, uintptr_t word2);
QELDB_PUBLIC uint32_t SrvSetEventPtr(uintptr_t word1, uintptr_t word2);
QELDB_PUBLIC uint32_t SrvSetEventCookie(uintptr_t word1, uintptr_t word2);
QELDB_PUBLIC uint32_t SrvGetStatuses(uintptr_t word1, uintptr_t word2, uintptr_t word3);
QELDB_PUBLIC uint32_t SrvRemoteParams(uintptr_t word1, uintptr_t word2, uintptr_t word3, uintptr_t word4,
                                      uintptr_t word5);
QELDB_PUBLIC uint32_t SrvUserLogon(uintptr_t word1, uintptr_t word2);
QELDB_PUBLIC uint32_t SrvSetOpenMode(uintptr_t word1, uintptr_t word2, uintptr_t word3, uintptr_t word4,
                                     uintptr_t word5);
QELDB_PUBLIC uint32_t SrvInitUser(uintptr_t word1, uintptr_t word2, uintptr_t word3, uintptr_t word4);

// ---- Worker threads (no mutex) ------------------------------------------------

// Waits for the work of `handle`: 0 when it has ended, 258 when it has not
// within `milliseconds` (0xFFFFFFFF waits without limit), 0xFFFFFFFF for a
// null handle. Safe from any number of threads at once.
QELDB_PUBLIC uint32_t QelWaitThread(QelThread* handle, uint32_t milliseconds);

// Releases the handle after every wait on it has returned; the work runs on
// if it has not ended. 1, or 0 for a null handle.
QELDB_PUBLIC int32_t QelCloseThread(QelThread* handle);

// ---- The export table -----------------------------------------------------------

// The library's rows for every decorated export name (null addresses where a
// function is not built); *count receives their number. Table classes bind
// to it.
QELDB_PUBLIC const QeldbExportEntry* QelGetExportTable(uint32_t* count);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QELDB_H
