/*
 * Builds a complete log line in memory and appends ready text to a file in a single call, turning
 * each failure into a status. The two steps are separate, so text without a stamp, such as the
 * separator line, can go the same way.
 */
#include "server/core/ServerLog.h"

#include <ctime>

#include "dictionary/ErrorCodes.h"
#include "server/core/LockedFile.h"
#include "server/core/ServerText.h"

namespace qel {
namespace {

const char* KindLetter(uint32_t kind) {
  switch (kind) {
    case kLogMessage:
      return "M";
    case kLogWarning:
      return "W";
    case kLogError:
      return "E";
    default:
      return "U";
  }
}

}  // namespace

std::string StampLogLine(std::string_view text, uint32_t kind) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own struct, so threads that stamp lines at once share no
  // buffer. Its year counts from 1900 and its month from 0: 124 and 2 print as 2024.03.
  localtime_r(&now, &local);
  std::string line =
      FormatString("[%s] %i.%02i.%02i %02i:%02i:%02i - ", KindLetter(kind), local.tm_year + 1900,
                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  line.append(text);
  return line;
}

std::string_view LogSeparatorLine() {
  return "-------------------------------------------------------------------\r\n";
}

uint32_t AppendToFile(std::string_view data, const std::string& path) noexcept {
  try {
    // Tested before the file is opened, so oversized data leaves the file system untouched and the
    // cast to 32 bits below loses nothing.
    if (data.size() > INT32_MAX) return SrvErrFileWrite;
    LockedFile file;
    if (file.Open(path.c_str(), 'w') != SrvOk) return SrvErrFileWrite;
    return file.Append64(data.data(), static_cast<uint32_t>(data.size())) < 0 ? SrvErrFileWrite : SrvOk;
  } catch (...) {
    return SrvErrNoMemory;
  }
}

}  // namespace qel
