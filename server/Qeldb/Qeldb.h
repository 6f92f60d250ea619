// The exported C interface of libqeldb.so. A host loads the library (dlopen or
// link) and calls these functions; each returns 0 or a server status code.
//
// Threads and processes: every framed call is serialised with all others of
// every process that loaded the library by one named recursive mutex; a call
// that cannot get it within the parameter synctimeout returns 10054 and does
// nothing. The log functions, SrvGetServerTime, SrvGetMaxuserLimit and
// SrvFreePtr take no mutex and may be called from any thread.
//
// Memory handed to the caller is malloc'ed and belongs to the caller, who
// releases it with SrvFreePtr. No call lets an exception escape: an
// unexpected failure inside one gives 10064 and a line in the server log.
#pragma once

#include <cstdint>

#include "platform/ExportMacro.h"

// ---- Users and connections ------------------------------------------------

// Reserves the lowest free user slot and writes its number to `user`: 0, or
// 10008 (also written to `user`) when all 32 are taken.
QELDB_API uint32_t SrvCreateDbHandler(uint32_t* user);

// Allocates the user table when it is missing: 0, 10008 for a count above 32,
// 10016 without memory.
QELDB_API uint32_t SrvInitUserTable(uint32_t count);

// The number of user slots: 32. Takes no mutex.
QELDB_API uint32_t SrvGetMaxuserLimit();

// Releases a block handed out by the library (null is allowed): 0.
QELDB_API uint32_t SrvFreePtr(void* block);

// Always 0.
QELDB_API uint32_t SrvisFalse(uint32_t user);

// Logs a client on to a reserved slot with the 251-byte log-on record (see
// server/Qeldb/LogonRecord.h) and the database's element of "qelsrv.xml".
// 0 and the slot is in use; else the slot is free again, except for these,
// which leave it reserved: 10050 null record, 10036 a record of another
// size, 10039 no regdbpath for the database, 10052 no reglmgrname. Other
// failures: 10008 a handle beyond the table; 10049 a text too long for its
// field (user name, computer and rotation code up to 15 characters, open mode
// 1); 10051/10052/10053 a clash with another slot; 10007 the engine cannot
// start; 10017 a client of another process or computer (no service session
// serves it).
QELDB_API uint32_t SrvInitUserEx(uint32_t user, const void* logonRecord);

// Logs the user off and frees the slot (also a slot only reserved): 0, or
// 10014 for a handle outside 0..31. Jobs still running for the user stop at
// their next record; the slot is handed out again once they ended.
QELDB_API uint32_t SrvLogoffUser(uint32_t user);
// The same, for the slot reserved by SrvCreateDbHandler.
QELDB_API uint32_t SrvFreeDbHandler(uint32_t user);

// Throws a user out on request of another: `killRequest` holds the killing
// user's name (bytes 0..31), computer (32..63) and handle (u32 at 96). The
// line goes to the thrown-out user's server log. The log-off's status;
// 10066 for an internal user or a killer not in use or without the right;
// 10014/10035 for a user not in use.
QELDB_API uint32_t SrvKillUser(uint32_t user, const void* killRequest);

// Fills 98 bytes: user name, computer and database name (32 bytes each, zero
// filled), then 1 when the slot is in use, then its internal flag. 0; 10014
// for a handle outside 0..31; 10050 for a null block.
QELDB_API uint32_t SrvGetUserInfo(uint32_t user, void* info);

// The number of slots in use by clients that are not internal (10054 when
// the mutex times out).
QELDB_API uint32_t SrvGetUserCount();

// The lock-manager status of `value` as the user's engine reports it.
QELDB_API uint32_t SrvGetUserStatus(uint32_t user, uint32_t value);

// An opaque nonzero value naming the user's engine (no address): 0, or
// 10014/10035.
QELDB_API uint32_t SrvGetCookie(uint32_t user, uint32_t* cookie);

// Rekeys the user's scrambler with the first `length` digits: 0, 10016.
QELDB_API uint32_t SrvSetCode(uint32_t user, uint32_t length, const char* digits);

// ---- Tablespaces ------------------------------------------------------------

// Opens the database `databaseName` of the user's folder into slot
// `database` (0..99); openFlag nonzero checks its .dbo file. 0 (also when the
// slot is already open); 10003 a slot outside 0..99; 10011 no such
// dictionary (or a name that is not a plain file name); 10004 the storage or
// the .dbo refuses; 10049 a path too long; 10050 a null name.
QELDB_API uint32_t SrvOpenDbExA(uint32_t user, int32_t database, const char* databaseName, uint32_t openFlag);
// SrvOpenDbExA with the .dbo check.
QELDB_API uint32_t SrvOpenDbEx(uint32_t user, int32_t database, const char* databaseName);
// Opens built-in database `index` (0..15; 13 is "BLOBDB") into slot `index`;
// 10003 for another index.
QELDB_API uint32_t SrvOpenDb(uint32_t user, int32_t index);
// 0; 10003 a slot outside 0..99; 10019 a slot not open.
QELDB_API uint32_t SrvCloseDb(uint32_t user, int32_t database);

// The storage statistics of `user`'s engine into `buffer` (264 bytes: u32
// page reads, record reads, record writes, key searches, lock requests, lock
// time-outs, commits, aborts, checkpoints, recoveries, then zeros). The
// storage status; 10066 when `requestingUser` is refused; 10036 for a
// buffer of fewer than 264 bytes; 10050 for a null buffer.
QELDB_API uint32_t SrvRaimaStatistic(uint32_t requestingUser, uint32_t user, uint32_t size, void* buffer);

// ---- Server parameters ----------------------------------------------------

// The value of a parameter of "qelsrv.xml" (server-wide, or of the user's
// database element) in a new zero-terminated block at *value: 0; 10014 or
// 10035 for a user not in use; 10066 when refused; 10059 for an unknown name
// or a missing value (nothing is allocated on failure).
QELDB_API uint32_t SrvGetServerParam(uint32_t user, const char* name, char** value);

// Writes a parameter and saves the file: 0; 10014/10035; 10066; 10069 for a
// parameter that cannot be changed; 10059 for an unknown name; 10006 when
// the file cannot be saved. debuglog, synctimeout and allowsameuid take effect
// at the next call.
QELDB_API uint32_t SrvSetServerParam(uint32_t user, const char* name, const char* value);

// The names of the served databases, upper case, each followed by a zero
// byte, in a new block at *names of *size bytes; *count names. A handle
// outside 0..31 (conventionally 10014) asks for no right. 10059 when the
// parameter file cannot be read; 10066 when refused.
QELDB_API uint32_t SrvGetServiceNames(uint32_t user, char** names, uint32_t* size, uint32_t* count);

// ---- Logs and time (no mutex) ----------------------------------------------

// Appends the zero-terminated text, stamped as a message, to the server log
// of the calling thread's current user (its database folder), else to the
// general server log in the home folder. `length` is not used. 0, 10006 when
// the append fails, 10016 on an unexpected failure.
QELDB_API uint32_t SrvServerLog(const char* text, uint32_t length);

// The same to the server log of `user` (10014 for the general log).
QELDB_API uint32_t SrvServerLogA(uint32_t user, const char* text);

// Appends the text exactly as given (no stamp, no line end) to the general
// server log.
QELDB_API uint32_t SrvServerLogGen(const char* text);

// Writes the calendar time (seconds since 1970, 64 bits) to `time`: 0.
QELDB_API uint32_t SrvGetServerTime(uint32_t user, int64_t* time);

// ---- Calls kept for old hosts: they do nothing and return 10038 -----------
// Their arguments are machine words, wide enough for a value or an address.

QELDB_API uint32_t SrvRefreshUser(uintptr_t);
QELDB_API uint32_t SrvInitQueryList(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                    uintptr_t, uintptr_t, uintptr_t);
QELDB_API uint32_t SrvGetQueryList(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
QELDB_API uint32_t SrvSortQueryList(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                    uintptr_t);
QELDB_API uint32_t SrvDestroyQueryList(uintptr_t, uintptr_t, uintptr_t);
QELDB_API uint32_t SrvConnect(uintptr_t, uintptr_t);
QELDB_API uint32_t SrvSetEventPtr(uintptr_t, uintptr_t);
QELDB_API uint32_t SrvSetEventCookie(uintptr_t, uintptr_t);
QELDB_API uint32_t SrvGetStatuses(uintptr_t, uintptr_t, uintptr_t);
QELDB_API uint32_t SrvRemoteParams(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
QELDB_API uint32_t SrvUserLogon(uintptr_t, uintptr_t);
QELDB_API uint32_t SrvSetOpenMode(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
QELDB_API uint32_t SrvInitUser(uintptr_t, uintptr_t, uintptr_t, uintptr_t);

// ---- Test hooks -------------------------------------------------------------

// Runs the full frame of an export named "TEST_ThrowInExport" whose work
// throws: kind 1 a standard exception, 2 a value of no exception class, 3 an
// exception of the program's own family, 0 nothing (returns 0). For the tests of the frame only.
QELDB_API uint32_t TEST_ThrowInExport(uint32_t kind);
