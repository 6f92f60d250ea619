// Small text helpers of the server core: ASCII case folding (names are
// compared without regard to case, in the C locale) and printf-style
// formatting into a std::string, so no caller needs a fixed buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// The decimal value at the start of `text`, as atol reads it: leading blanks,
// an optional sign, then digits; 0 without digits. Clamped to the i32 range.
int32_t ParseLeadingInt32(std::string_view text);

// printf into a new string.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qel
