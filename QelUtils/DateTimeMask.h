// Dates and times as text through masks. A mask is a strftime format
// ("%Y.%m.%d. %H:%M:%S"); parsing walks it with a parser of its own that
// knows the six numeric conversions (%Y %y %m %d %H %M %S) and "%%". The
// user-facing mask form spells the fields as tokens (YYYY YY MM DD HH MI SS;
// MM is the month, MI the minute); MaskToFormat and FormatToMask translate.
//
// All routines are stateless; the token tables are constant. Safe from any
// thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QelUtils/DateTimeValues.h"

namespace qelDate {

// The longest formatted text, without its terminator.
constexpr size_t kMaxFormattedText = 258;

// strftime of the broken-down time, except that the six numeric conversions
// are written from the fields themselves (%Y always four digits, for any
// year), so that every formatted value parses back. Empty when the result is
// empty or longer than kMaxFormattedText.
std::string FormatByMask(const struct tm* parts, const std::string& mask);
// Empty for the null value and for a value that is not a valid date (time).
std::string FormatDateValue(const DateValue& v, const std::string& mask);
std::string FormatDateTimeValue(const DateTimeValue& v, const std::string& mask);
// The parts as they are, unvalidated (to show rejected parts in a message).
std::string FormatParts(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                        int32_t second, const std::string& mask);
std::string FormatDateParts(int32_t year, int32_t month, int32_t day, const std::string& mask);

// Fills the parts that the mask names from text; the caller fills the others
// with defaults beforehand, and a null pointer skips its part. Literals of the
// mask are skipped by their count, not compared. A %y year is 2000 plus the
// digits up to 35, else 1900 plus them. The values are not range-tested (the
// callers validate). False when a field is not all digits, the text ends
// before a field, or the mask ends with "%". A null text or mask is false,
// or QelExceptDateTime 651 when throwErrors.
bool ParseByMask(const char* text, const char* mask, uint16_t* year, uint16_t* month, uint16_t* day,
                 uint16_t* hour, uint16_t* minute, uint16_t* second, bool throwErrors);
bool ParseDateByMask(const char* text, const char* mask, uint16_t* year, uint16_t* month, uint16_t* day,
                     bool throwErrors);
// The count (at most 10) characters at p must all be decimal digits; their
// value, kept in 16 bits, goes to out. A shorter text fails.
bool ReadDigitField(const char* p, uint32_t count, uint16_t* out);

// Ordered (find, replace) pairs; earlier rows win ("YYYY" before "YY").
using TokenTable = std::vector<std::pair<std::string, std::string>>;
const TokenTable& MaskToFormatTable();
const TokenTable& FormatToMaskTable();
// Walks text, replacing the first row whose find-text starts at each position.
std::string TranslateTokens(const TokenTable& table, const std::string& text);
std::string MaskToFormat(const std::string& userMask);
std::string FormatToMask(const std::string& format);

}  // namespace qelDate
