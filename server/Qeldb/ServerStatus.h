// Server status codes returned by the exports and by the server's own classes
// (0 is success). Stored by hosts and written into logs: never renumber.
#pragma once

#include <cstdint>

namespace qel::srv {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kErrLock = 10000;
inline constexpr uint32_t kErrNotFound = 10002;
inline constexpr uint32_t kErrFileWrite = 10006;
inline constexpr uint32_t kErrTooManyUsers = 10008;
inline constexpr uint32_t kErrFileRead = 10011;
inline constexpr uint32_t kErrNoUser = 10014;
inline constexpr uint32_t kErrNoMemory = 10016;
inline constexpr uint32_t kErrNoTask = 10035;
inline constexpr uint32_t kErrBadRecSize = 10036;
inline constexpr uint32_t kErrNotSupported = 10038;
inline constexpr uint32_t kErrNameTooLong = 10049;
inline constexpr uint32_t kErrBadPointer = 10050;
inline constexpr uint32_t kErrTransTables = 10051;
inline constexpr uint32_t kErrTransTableClash = 10052;
inline constexpr uint32_t kErrUserClash = 10053;
inline constexpr uint32_t kErrTimeout = 10054;
inline constexpr uint32_t kErrNoFolder = 10058;
inline constexpr uint32_t kErrNoParam = 10059;
inline constexpr uint32_t kErrException = 10064;
inline constexpr uint32_t kErrNoRight = 10066;
inline constexpr uint32_t kErrParamReadOnly = 10069;

}  // namespace qel::srv
