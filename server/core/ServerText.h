// Small text helpers of the server core: comparison of names without regard
// to case (C rules, as ToUpperCopy) and printf-style formatting into a
// std::string, so no caller needs a fixed buffer. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qel {

bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// printf into a new string, with the C locale's punctuation whatever the
// process locale (log lines and timing figures are read by tools).
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qel
