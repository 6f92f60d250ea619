/*
 * Turns date and time parts into text and back by masks of percent conversions, and translates
 * such masks to and from the YYYY-MM-DD style. The formatting functions all end in FormatByMask,
 * which writes the numeric fields itself and gives the result to strftime for the rest. The parser
 * walks mask and text side by side and stores fixed-width digit fields; it checks for digits, not
 * for calendar ranges, so a month of 13 passes.
 */
#include "QelUtils/DateTimeMask.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "QelUtils/QelExceptDateTime.h"

namespace qelDate {
namespace {

// The longest 64-bit number takes 20 characters with its sign, so 24 leave room for the
// terminator. The format must expect a long long.
void AppendNumber(std::string& out, const char* format, int64_t value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, format, static_cast<long long>(value));
  out += digits;
}

// The mask with the six numeric conversions written out; every other
// conversion is left for strftime.
std::string ExpandNumericFields(const struct tm& parts, const std::string& mask) {
  // Widened before the addition, as a tm_year near INT_MAX would overflow an int.
  int64_t year = int64_t{parts.tm_year} + 1900;
  std::string out;
  out.reserve(mask.size() + 16);
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != '%' || i + 1 == mask.size()) {
      out += mask[i];
      continue;
    }
    // Takes the conversion together with its percent sign. In "%%Y" the pair "%%" is therefore
    // passed on whole and the Y remains plain text.
    char conversion = mask[++i];
    switch (conversion) {
      case 'Y':
        AppendNumber(out, "%04lld", year);
        break;
      case 'y':
        // The remainder of a negative year is negative, so 100 is added: year -1 gives -1, then
        // 99. Year 1905 gives 105, then 5, written as "05".
        AppendNumber(out, "%02lld", (year % 100 + 100) % 100);
        break;
      case 'm':
        AppendNumber(out, "%02lld", int64_t{parts.tm_mon} + 1);
        break;
      case 'd':
        AppendNumber(out, "%02lld", parts.tm_mday);
        break;
      case 'H':
        AppendNumber(out, "%02lld", parts.tm_hour);
        break;
      case 'M':
        AppendNumber(out, "%02lld", parts.tm_min);
        break;
      case 'S':
        AppendNumber(out, "%02lld", parts.tm_sec);
        break;
      default:
        out += '%';
        out += conversion;
        break;
    }
  }
  return out;
}

// TmOfParts subtracts in 64 bits and clamps here, so that a year or month near the lower int limit
// does not overflow.
int ClampToInt(int64_t v) { return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v)); }

struct tm TmOfParts(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  struct tm parts {};
  parts.tm_year = ClampToInt(int64_t{year} - 1900);
  parts.tm_mon = ClampToInt(int64_t{month} - 1);
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return parts;
}

}  // namespace

std::string FormatByMask(const struct tm* parts, const std::string& mask) {
  std::string format = ExpandNumericFields(*parts, mask);
  char buffer[kMaxFormattedText + 1];
  // strftime returns 0 when the text does not fit the buffer, so a result longer than
  // kMaxFormattedText comes back empty, not cut off.
  size_t n = strftime(buffer, sizeof buffer, format.c_str(), parts);
  return std::string(buffer, n);
}

std::string FormatDateValue(const DateValue& v, const std::string& mask) {
  // A null date and one that fails the check both give an empty text, before any part is taken
  // from the value.
  if (IsNullDate(v) || !CheckDateInt(v.date, false)) return std::string();
  return FormatDateParts(YearOf(v), MonthOf(v), DayOf(v), mask);
}

std::string FormatDateTimeValue(const DateTimeValue& v, const std::string& mask) {
  if (IsNullDateTime(v) || !CheckDateInt(v.date, false) || !CheckTimeInt(v.time, false)) return std::string();
  return FormatParts(YearOf(v), MonthOf(v), DayOf(v), HourOf(v), MinuteOf(v), SecondOf(v), mask);
}

std::string FormatParts(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                        int32_t second, const std::string& mask) {
  struct tm parts = TmOfParts(year, month, day, hour, minute, second);
  return FormatByMask(&parts, mask);
}

std::string FormatDateParts(int32_t year, int32_t month, int32_t day, const std::string& mask) {
  // Time conversions in the mask are still allowed and print as midnight.
  return FormatParts(year, month, day, 0, 0, 0, mask);
}

// Reads exactly count digits without skipping blanks or signs, and writes out only on success.
bool ReadDigitField(const char* p, uint32_t count, uint16_t* out) {
  if (count > 10) return false;
  uint64_t value = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The terminator is not a digit, so a short text stops here.
    if (p[i] < '0' || p[i] > '9') return false;
    // Leading zeros need no special care: "07" gives 0, then 0 * 10 + 7 = 7.
    value = value * 10 + static_cast<uint64_t>(p[i] - '0');
  }
  *out = static_cast<uint16_t>(value);
  return true;
}

bool ParseByMask(const char* text, const char* mask, uint16_t* year, uint16_t* month, uint16_t* day,
                 uint16_t* hour, uint16_t* minute, uint16_t* second, bool throwErrors) {
  // throwErrors matters only for a null text or mask; a text that does not fit the mask returns
  // false either way.
  if (text == nullptr || mask == nullptr) {
    if (throwErrors) throw QelExceptDateTime(DateTimeInvalidDate, StrVector());
    return false;
  }
  const size_t length = std::strlen(text);
  size_t pos = 0;
  const char* m = mask;
  for (;;) {
    const char* percent = std::strchr(m, '%');
    // With no conversion left the parse succeeds, so whatever text follows the last field is not
    // looked at. With "%Y-%m-%d" and "2024-03-15" the fields are read at positions 0, 5 and 8.
    if (percent == nullptr) return true;
    // Skipped literals may carry the position past the end: it is checked
    // here, before any field is read.
    pos += static_cast<size_t>(percent - m);
    if (pos >= length || percent[1] == '\0') return false;
    uint16_t value = 0;
    uint16_t* target = nullptr;
    uint32_t width = 2;
    switch (percent[1]) {
      case 'Y':
        target = year;
        width = 4;
        break;
      case 'y':
        target = year;
        break;
      case 'm':
        target = month;
        break;
      case 'd':
        target = day;
        break;
      case 'H':
        target = hour;
        break;
      case 'M':
        target = minute;
        break;
      case 'S':
        target = second;
        break;
      default:
        width = 0;
        break;
    }
    if (width == 0) {
      ++pos;  // "%%" or a conversion this parser does not know
    } else {
      // A failure here leaves the fields stored before it in place, so the caller must not use the
      // outputs after a false.
      if (!ReadDigitField(text + pos, width, &value)) return false;
      // Two-digit years up to 35 belong to 2000 and the others to 1900: 35 becomes 2035 and 36
      // becomes 1936.
      if (percent[1] == 'y') value = static_cast<uint16_t>(value <= 35 ? 2000 + value : 1900 + value);
      // A caller may pass null for a part it does not want; its digits must still be there.
      if (target != nullptr) *target = value;
      pos += width;
    }
    m = percent + 2;
  }
}

bool ParseDateByMask(const char* text, const char* mask, uint16_t* year, uint16_t* month, uint16_t* day,
                     bool throwErrors) {
  // These receive any time fields of the mask, which must parse but are then dropped.
  uint16_t hour = 0, minute = 0, second = 0;
  return ParseByMask(text, mask, year, month, day, &hour, &minute, &second, throwErrors);
}

const TokenTable& MaskToFormatTable() {
  // YYYY has to stand before YY, because TranslateTokens takes the first entry that matches; the
  // other way round "YYYY" would become "%y%y".
  static const TokenTable table{{"YYYY", "%Y"}, {"YY", "%y"}, {"MM", "%m"}, {"DD", "%d"},
                                {"HH", "%H"},   {"MI", "%M"}, {"SS", "%S"}};
  return table;
}

const TokenTable& FormatToMaskTable() {
  static const TokenTable table{{"%Y", "YYYY"}, {"%y", "YY"}, {"%m", "MM"}, {"%d", "DD"},
                                {"%H", "HH"},   {"%M", "MI"}, {"%S", "SS"}};
  return table;
}

// Makes one pass from left to right and does not scan replaced text again. "DD.MM.YYYY HH:MI"
// becomes "%d.%m.%Y %H:%M", with unmatched characters copied one by one.
std::string TranslateTokens(const TokenTable& table, const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    bool matched = false;
    for (const auto& [find, replace] : table) {
      // An empty search text would match everywhere without moving pos, and the loop would never
      // end.
      if (!find.empty() && text.compare(pos, find.size(), find) == 0) {
        out += replace;
        pos += find.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[pos++];
  }
  return out;
}

std::string MaskToFormat(const std::string& userMask) {
  return TranslateTokens(MaskToFormatTable(), userMask);
}

std::string FormatToMask(const std::string& format) { return TranslateTokens(FormatToMaskTable(), format); }

}  // namespace qelDate
