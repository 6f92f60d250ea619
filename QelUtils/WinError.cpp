#include "QelUtils/WinError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct ErrnoMapping {
  int error;
  uint32_t code;
};

// errno -> Windows code of the same meaning. Where several errno values share
// a code, the first row is the one a code maps back to.
constexpr ErrnoMapping kErrnoTable[] = {
    {ENOENT, kWinFileNotFound},
    {ENOTDIR, kWinPathNotFound},
    {EMFILE, 4},  // too many open files
    {ENFILE, 4},
    {EACCES, kWinAccessDenied},
    {EPERM, kWinAccessDenied},
    {EISDIR, kWinAccessDenied},  // opening a folder as a file
    {EBADF, kWinInvalidHandle},
    {ENOMEM, 8},  // not enough memory
    {EXDEV, kWinNotSameDevice},
    {EROFS, 19},  // write protected
    {EAGAIN, kWinLockViolation},
    {EINVAL, kWinInvalidParameter},
    {EEXIST, kWinFileExists},
    {EPIPE, 109},  // broken pipe
    {ENOSPC, kWinDiskFull},
    {ENOTEMPTY, kWinDirNotEmpty},
    {EBUSY, 170},         // resource in use
    {ENAMETOOLONG, 206},  // file name too long
    {EFBIG, 223},         // file too large
    {EOVERFLOW, kWinArithmeticOverflow},
    {ENOMSG, kWinMessageNotFound},
    {EIO, 1117},        // device I/O error
    {EDEADLK, 1131},    // possible deadlock
    {ETIMEDOUT, 1460},  // time-out
    {ELOOP, 1921},      // name cannot be resolved
    {ENOSYS, 50},       // not supported
    {EOPNOTSUPP, 50},
};

// The strerror text of an errno value with a Windows-style line break; false
// when the lookup itself fails (its error code goes to failure).
bool TextOf(uint32_t code, std::string& text, uint32_t& failure) {
  int error = ErrnoFromWindowsError(code);
  if (error == 0) {
    failure = kWinMessageNotFound;
    return false;
  }
  char buffer[256];
  // GNU strerror_r: returns the text, which need not lie in buffer.
  const char* message = strerror_r(error, buffer, sizeof buffer);
  text = std::string(message) + "\r\n";
  return true;
}

std::string Printf(const char* format, uint32_t a, uint32_t b) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, format, static_cast<int>(a), static_cast<int>(b));
  return buffer;
}

}  // namespace

uint32_t WindowsErrorFromErrno(int error) {
  if (error == 0) return kWinSuccess;
  for (const ErrnoMapping& row : kErrnoTable) {
    if (row.error == error) return row.code;
  }
  return kErrnoCodeBit | static_cast<uint32_t>(error);
}

uint32_t LastWindowsError() { return WindowsErrorFromErrno(errno); }

int ErrnoFromWindowsError(uint32_t code) {
  if ((code & kErrnoCodeBit) != 0) return static_cast<int>(code & ~kErrnoCodeBit);
  for (const ErrnoMapping& row : kErrnoTable) {
    if (row.code == code) return row.error;
  }
  return 0;
}

std::string ErrorText(uint32_t code) {
  std::string text;
  uint32_t failure = 0;
  if (TextOf(code, text, failure)) return text;
  if (failure == code) return Printf("System-error. Last ErrCode: %d (%d)", code, failure);
  // One level only: the failure's own text, or its step-two text.
  std::string inner;
  uint32_t innerFailure = 0;
  if (!TextOf(failure, inner, innerFailure)) {
    inner = Printf("System-error. Last ErrCode: %d (%d)", failure, innerFailure);
  }
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, " (%d)", static_cast<int>(code));
  return inner + suffix;
}
