// The server's text logs: the server log "qedbsrv.rdm" and the debug log
// "debug.rdm", each in the home folder (the general log) and in the database
// folder of every user who works there. A line is appended by one write under
// a byte-range lock of the appended range, so lines of several processes do
// not mix inside a line; a file is opened and closed for each line. Safe from
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

inline constexpr const char* kServerLogName = "qedbsrv.rdm";
inline constexpr const char* kDebugLogName = "debug.rdm";

// Log kinds; any other value prints as U.
inline constexpr uint32_t kLogMessage = 0;
inline constexpr uint32_t kLogWarning = 1;
inline constexpr uint32_t kLogError = 2;

// "[K] yyyy.mm.dd hh:mm:ss - text" in local time. The text brings its own
// line end.
std::string StampLogLine(std::string_view text, uint32_t kind);

// The separator line written at start and stop: 67 dashes and CR LF.
std::string_view LogSeparatorLine();

// Appends `data` to the file (created with its folders when missing): 0,
// 10006 when the append fails, 10016 when something is thrown on the way.
uint32_t AppendToFile(std::string_view data, const std::string& path) noexcept;

}  // namespace qel
