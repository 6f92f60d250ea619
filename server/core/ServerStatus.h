// Short names of the server status codes for the server's own classes (0 is
// success); the values come from the one code list in ErrorCodes.h.
#pragma once

#include <cstdint>

#include "dictionary/ErrorCodes.h"

namespace qel::srv {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kErrLock = SrvErrLock;
// A call on a user whose job still runs: refused at once, like a lock that
// cannot be had.
inline constexpr uint32_t kErrUserBusy = SrvErrLock;
inline constexpr uint32_t kErrNotFound = SrvErrNotFound;
inline constexpr uint32_t kErrFileWrite = SrvErrFileWrite;
inline constexpr uint32_t kErrTooManyUsers = SrvErrTooManyUsers;
inline constexpr uint32_t kErrFileRead = SrvErrFileRead;
inline constexpr uint32_t kErrNoUser = SrvErrNoUser;
inline constexpr uint32_t kErrNoMemory = SrvErrNoMemory;
inline constexpr uint32_t kErrNoTask = SrvErrNoTask;
inline constexpr uint32_t kErrBadRecSize = SrvErrBadRecSize;
inline constexpr uint32_t kErrNotSupported = SrvErrNotSupported;
inline constexpr uint32_t kErrNameTooLong = SrvErrNameTooLong;
inline constexpr uint32_t kErrBadPointer = SrvErrBadPointer;
inline constexpr uint32_t kErrTransTables = SrvErrTransTables;
inline constexpr uint32_t kErrTransTableClash = SrvErrTransTableClash;
inline constexpr uint32_t kErrUserClash = SrvErrUserClash;
inline constexpr uint32_t kErrTimeout = SrvErrTimeout;
inline constexpr uint32_t kErrNoFolder = SrvErrNoFolder;
inline constexpr uint32_t kErrNoParam = SrvErrNoParam;
inline constexpr uint32_t kErrException = SrvErrException;
inline constexpr uint32_t kErrNoRight = SrvErrNoRight;
inline constexpr uint32_t kErrParamReadOnly = SrvErrParamReadOnly;

}  // namespace qel::srv
