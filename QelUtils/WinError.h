// Windows error codes and their texts, over errno.
//
// Error codes that reach callers are Windows codes: the common errno values
// are mapped to the Windows code of the same meaning in one table; any other
// errno e travels as kErrnoCodeBit | e (the bit Windows leaves to
// applications), so no system failure is ever reported as success or as a
// different known failure. All functions are safe from any thread.
#pragma once

#include <cstdint>
#include <string>

// Windows codes the library produces or tests for by name.
enum WindowsErrorCode : uint32_t {
  kWinSuccess = 0,
  kWinFileNotFound = 2,
  kWinPathNotFound = 3,
  kWinAccessDenied = 5,
  kWinInvalidHandle = 6,
  kWinNotSameDevice = 17,
  kWinLockViolation = 33,
  kWinHandleEof = 38,
  kWinFileExists = 80,
  kWinInvalidParameter = 87,
  kWinDiskFull = 112,
  kWinDirNotEmpty = 145,
  kWinAlreadyExists = 183,
  kWinArithmeticOverflow = 534,
  kWinMessageNotFound = 317,
};

// Set in a code that carries an errno value no table row names.
constexpr uint32_t kErrnoCodeBit = 0x20000000u;

// The Windows code of an errno value (0 for 0).
uint32_t WindowsErrorFromErrno(int error);
// The Windows code of the calling thread's errno.
uint32_t LastWindowsError();
// The errno value behind a Windows code, or 0 when the table has none.
int ErrnoFromWindowsError(uint32_t code);

// The system's text of a Windows code, with its closing line break; for a
// code without a text, "System-error. Last ErrCode: ..." or the text of the
// lookup's own failure followed by the code. Never fails.
std::string ErrorText(uint32_t code);
