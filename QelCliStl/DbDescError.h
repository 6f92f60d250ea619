// DbDescError: the one exception class of the table class library, with the
// Hungarian texts of the server status codes (10000-10072) and of the
// class-library codes (2000-2045), and its own rule for severe codes.
//
// Objects are values, thrown by value and caught by reference, not shared
// between threads. The message tables are built once, on first use, and are
// then read-only: SrvErrorText and DescErrorText are safe from any thread.
// All texts are Windows-1250.
#pragma once

#include <cstdint>
#include <string>

#include "QelUtils/QelExcept.h"

// Status codes of the exported functions. Returned to hosts: never renumber.
enum SrvErrorCode : int32_t {
  SrvErrLock = 10000,
  SrvErrTransBegin = 10001,
  SrvErrNotFound = 10002,
  SrvErrNoDbName = 10003,
  SrvErrDbClosed = 10004,
  SrvErrDuplicate = 10005,
  SrvErrFileWrite = 10006,
  SrvErrTaskCreate = 10007,
  SrvErrTooManyUsers = 10008,
  SrvErrSave = 10009,
  SrvErrList = 10010,
  SrvErrFileRead = 10011,
  SrvErrBadTable = 10012,
  SrvErrBadKey = 10013,
  SrvErrNoUser = 10014,
  SrvErrBadLink = 10015,
  SrvErrNoMemory = 10016,
  SrvErrBadDbId = 10017,
  SrvErrDelete = 10018,
  SrvErrDbAlreadyClosed = 10019,
  SrvErrDbAlreadyOpen = 10020,
  SrvErrNoKey = 10021,
  SrvErrBadRelation = 10022,
  SrvErrTransActive = 10023,
  SrvErrLockActive = 10024,
  SrvErrSystemRecord = 10025,
  SrvErrTransNoLock = 10026,
  SrvErrBadQuery = 10027,
  SrvErrNoUniqueKey = 10028,
  SrvErrBadDirection = 10029,
  SrvErrBadFieldType = 10030,
  SrvErrDboRecSize = 10031,
  SrvErrDboTableCount = 10032,
  SrvErrDboVersion = 10033,
  SrvErrDboMissing = 10034,
  SrvErrNoTask = 10035,
  SrvErrBadRecSize = 10036,
  SrvErrBadOpenMode = 10037,
  SrvErrNotSupported = 10038,
  SrvErrNoService = 10039,
  SrvErrLockType = 10040,
  SrvErrTableLocked = 10041,
  SrvErrVersion = 10043,
  SrvErrUnknown = 10044,
  SrvErrNameTooLong = 10049,
  SrvErrBadPointer = 10050,
  SrvErrTransTables = 10051,
  SrvErrTransTableClash = 10052,
  SrvErrUserClash = 10053,
  SrvErrTimeout = 10054,
  SrvErrNeedTransaction = 10055,
  SrvErrServerWarning = 10056,
  SrvErrServerError = 10057,
  SrvErrNoFolder = 10058,
  SrvErrNoParam = 10059,
  SrvErrNotInitialised = 10060,
  SrvErrIdGeneration = 10061,
  SrvErrNoSelectedRecord = 10062,
  SrvErrRecordChanged = 10063,
  SrvErrException = 10064,
  SrvErrDbDamaged = 10065,
  SrvErrNoRight = 10066,
  SrvErrUserDisabled = 10067,
  SrvErrBadPassword = 10068,
  SrvErrParamReadOnly = 10069,
  SrvErrDbStructure = 10070,
  SrvErrRestructSyntax = 10071,
  SrvErrRestructData = 10072,
};

// Codes raised by the table class library itself. Never renumber.
enum DescErrorCode : int32_t {
  DescErrNoTablespace = 2000,
  DescErrNoDataFile = 2001,
  DescErrNoTable = 2002,
  DescErrNoField = 2003,
  DescErrBadFieldValue = 2004,
  DescErrBadDirection = 2005,
  DescErrBadFieldOp = 2006,
  DescErrNoSummableField = 2007,
  DescErrMissingElement = 2008,
  DescErrNotIndex = 2009,
  DescErrNotSavable = 2010,
  DescErrNotInitialised = 2011,
  DescErrNotAllowed = 2012,
  DescErrNoMaster = 2013,
  DescErrWriteCacheNotEmpty = 2014,
  DescErrBadAlias = 2015,
  DescErrBadView = 2016,
  DescErrDuplicateField = 2017,
  DescErrBadKeyword = 2018,
  DescErrBadObjectName = 2019,
  DescErrStatementEnd = 2020,
  DescErrBadCondition = 2021,
  DescErrBadConditionValue = 2022,
  DescErrNoCondition = 2023,
  DescErrUnknownOperator = 2024,
  DescErrNoMainTable = 2025,
  DescErrNoFrom = 2026,
  DescErrUnknownToken = 2027,
  DescErrValueCount = 2028,
  DescErrNoInsertValues = 2029,
  DescErrNoSet = 2030,
  DescErrNotSettable = 2031,
  DescErrNoIdentifiedBy = 2032,
  DescErrBadSql = 2033,
  DescErrNoBookmark = 2034,
  DescErrBadBookmarkOp = 2035,
  DescErrBookmarkExists = 2036,
  DescErrNoCursor = 2037,
  DescErrCursorExists = 2038,
  DescErrNoFieldValue = 2039,
  DescErrBadFieldSize = 2040,
  DescErrBadConnectParams = 2041,
  DescErrAmbiguousTable = 2042,
  DescErrAmbiguousField = 2043,
  DescErrBadCompression = 2044,
  DescErrEmptyFrom = 2045,
};

// A client library reports Windows socket error w as the code -(w + 10000),
// so every code below this one is a socket error.
constexpr int32_t kSocketErrorCodeBase = -20000;

class DbDescError : public QelExceptBaseArg {
 public:
  // The explicit message stays empty: the text comes from the code alone.
  DbDescError(int32_t code, const SourceLocation& location, const StrVector& args = StrVector());
  DbDescError(const DbDescError&) = default;
  DbDescError& operator=(const DbDescError&) = default;
  ~DbDescError() override;

  // Code 0 is not severe; a server code is severe when it is on the severe
  // list; every other code (class-library codes, socket errors, codes
  // without a text) is severe.
  bool IsSevere() const override;

  // The text of the code: the socket-error text for codes below -20000, the
  // server or class-library table row, else "Ismeretlen hibakód!". The
  // pointer stays valid while the object lives and is not copied over.
  const char* GetMessageText() const override;

 private:
  // The socket-error text is formatted per object, so that exceptions on
  // different threads never share or tear one buffer.
  mutable std::string socketText_;
};

// The table row of a server code 10000-10072, or null when it has none.
const char* SrvErrorText(int32_t code);
// The table row of a class-library code 2000-2045, or null.
const char* DescErrorText(int32_t code);
// Whether a server code 10000-10072 is on the severe list.
bool IsSevereSrvError(int32_t code);
