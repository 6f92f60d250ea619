/*
 * Keeps one moment in UTC and lets callers read and set it either in UTC or in the process time
 * zone. Reading goes through View, which loads the value and converts it when the local view is
 * asked for; a setter changes that view and takes it back through ToStored before Replace sets and
 * stores it. Both conversions can fail, and a setter then stops before value_ changes. Unit steps
 * and spans work directly on the stored UTC value, while the Between functions measure in local
 * time.
 */
#include "QelUtils/QelDateTime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QelUtils/DateTimeMask.h"
#include "QelUtils/QelExceptDateTime.h"

namespace qelDate {
namespace {

const char kDateMask[] = "%Y.%m.%d.";
const char kTimeMask[] = "%H:%M:%S";
const char kDateTimeMask[] = "%Y.%m.%d. %H:%M:%S";

// The digits of a YYYYMMDD[HHMMSS] number: always 14 characters.
constexpr size_t kNumberDigits = 14;

bool IsCalendarValue(const DateTimeValue& v) {
  return !IsNullDate(v) && CheckDateInt(v.date, false) && CheckTimeInt(v.time, false);
}

// The integer of the leading digits of text[0, count).
int32_t LeadingDigits(const char* text, size_t count) {
  // Stops at the first character that is not a digit, such as the point NumberDigits puts in.
  // Callers ask for at most 8 digits, so the result fits in 32 bits.
  int32_t value = 0;
  for (size_t i = 0; i < count && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// v as digits: 14 significant digits, fixed notation, trailing fractional
// zeros dropped but the point kept, padded with '0' to 14 characters. False
// when the text has any other length.
bool NumberDigits(double v, char (&text)[32]) {
  int n = std::snprintf(text, sizeof text, "%.14g", v);
  // %.14g turns to an exponent once a number has more than 14 digits before the point:
  // 100000000000000 prints as 1e+14 and is refused.
  if (n <= 0 || std::strchr(text, 'e') != nullptr) return false;
  size_t length = static_cast<size_t>(n);
  // The point marks where the number ends and the padding starts. 9991231 becomes 9991231.000000,
  // whose first 8 characters read as 9991231; padded without the point they would read as
  // 99912310.
  if (std::strchr(text, '.') == nullptr && length < kNumberDigits) text[length++] = '.';
  while (length < kNumberDigits) text[length++] = '0';
  text[length] = '\0';
  // 20240131.123456 keeps its 14 digits and the point, which makes 15 characters, and is refused.
  return length == kNumberDigits;
}

}  // namespace

// The other constructors delegate here first, so the time zone is loaded before they convert
// anything.
QelDateTime::QelDateTime() { EnsureTimeZoneLoaded(); }

// The parts must form a real date and, with toUtc, that local midnight must convert to UTC; the
// two failures carry different codes. The value is set without calling Store.
QelDateTime::QelDateTime(int year, int month, int day, bool toUtc) : QelDateTime() {
  DateTimeValue v;
  if (!SetDateParts(v, year, month, day, true, false)) {
    throw QelExceptDateTime(DateTimeInvalidDate, QEL_LOCATION,
                            StrVector(FormatDateParts(year, month, day, kDateMask)));
  }
  if (!ToStored(v, toUtc)) {
    throw QelExceptDateTime(DateTimeInvalidTime, QEL_LOCATION,
                            StrVector(FormatParts(year, month, day, 0, 0, 0, kDateTimeMask)));
  }
  value_ = v;
}

QelDateTime::QelDateTime(int year, int month, int day, int hour, int minute, int second, bool toUtc)
    : QelDateTime() {
  DateTimeValue v;
  if (!SetDateParts(v, year, month, day, true, false) ||
      !SetTimeParts(v, hour, minute, second, true, false)) {
    throw QelExceptDateTime(DateTimeInvalidDate, QEL_LOCATION,
                            StrVector(FormatParts(year, month, day, hour, minute, second, kDateTimeMask)));
  }
  if (!ToStored(v, toUtc)) {
    throw QelExceptDateTime(DateTimeInvalidTime, QEL_LOCATION,
                            StrVector(FormatParts(year, month, day, hour, minute, second, kDateTimeMask)));
  }
  value_ = v;
}

QelDateTime::QelDateTime(const QelDateTime& other) : QelDateTime() { *this = other; }

QelDateTime::QelDateTime(const QelDate& date) : QelDateTime() { *this = date; }

QelDateTime::QelDateTime(double v, bool toUtc) : QelDateTime() { SetDoubleChecked(v, toUtc, true); }

QelDateTime::QelDateTime(time_t t, bool toUtc) : QelDateTime() { SetTimeTChecked(t, toUtc, true); }

QelDateTime::~QelDateTime() = default;

bool QelDateTime::IsNull() const { return !Load() || IsNullDateTime(value_); }

bool QelDateTime::Store() { return true; }

bool QelDateTime::Load() const { return true; }

bool QelDateTime::Replace(const DateTimeValue& v) {
  value_ = v;
  return Store();
}

bool QelDateTime::View(DateTimeValue& out, bool local) const {
  if (!Load()) return false;
  // Once Load has succeeded the UTC view cannot fail; only a local one can come back as the
  // invalid marker. out is overwritten in that case too, so it may be used only after a true
  // answer.
  out = local ? UtcToLocal(value_, ProcessTimeZone()) : value_;
  return !local || !IsInvalidMarker(out);
}

bool QelDateTime::ToStored(DateTimeValue& v, bool local) {
  if (!local) return true;
  // v itself is converted, so after a false answer it holds the invalid marker and must be
  // dropped, as the setters do by returning before Replace.
  v = LocalToUtc(v, ProcessTimeZone());
  return !IsInvalidMarker(v);
}

bool QelDateTime::SetNow() { return SetTimeT(time(nullptr)); }

bool QelDateTime::Clear() { return Replace(DateTimeValue{}); }

QelDateTime& QelDateTime::operator=(const QelDateTime& other) {
  if (this != &other && other.Load()) Replace(other.value_);
  return *this;
}

QelDateTime& QelDateTime::operator=(double v) {
  if (v == 0.0) {
    Clear();
  } else {
    SetDoubleEx(v, true, false, true);
  }
  return *this;
}

QelDateTime& QelDateTime::operator=(const QelDate& date) {
  // SetDate keeps the time of day it finds, so without Clear the old time would stay with the new
  // date. The earlier value is gone even when SetDate then fails.
  Clear();
  SetDate(date, true);
  return *this;
}

bool QelDateTime::SetDate(int year, int month, int day, bool local) {
  DateTimeValue v;
  // The date is changed in the view the caller asked for and converted afterwards. One hour ahead
  // of UTC, a stored 20240131 233000 reads as 1 February 00:30; setting 5 March gives 20240305
  // 003000 local, stored as 20240304 233000.
  if (!View(v, local) || !SetDateParts(v, year, month, day, true, false) || !ToStored(v, local)) return false;
  return Replace(v);
}

bool QelDateTime::SetDate(const QelDate& date, bool local) {
  int year, month, day;
  return date.GetDate(year, month, day) && SetDate(year, month, day, local);
}

bool QelDateTime::SetTime(int hour, int minute, int second, bool local) {
  DateTimeValue v;
  if (!View(v, local) || !SetTimeParts(v, hour, minute, second, true, false) || !ToStored(v, local))
    return false;
  return Replace(v);
}

bool QelDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second, bool local) {
  DateTimeValue v;
  // Starts from a fresh value instead of View, since all six parts are replaced; Load is not
  // called.
  if (!SetDateParts(v, year, month, day, true, false) ||
      !SetTimeParts(v, hour, minute, second, true, false) || !ToStored(v, local)) {
    return false;
  }
  return Replace(v);
}

bool QelDateTime::SetDateInt(int yyyymmdd, bool local, bool keepTime) {
  DateTimeValue v;
  if (!CheckDateInt(yyyymmdd, false) || !View(v, local)) return false;
  qelDate::SetDateInt(v, yyyymmdd);
  // Cleared before ToStored, so the result is midnight in the chosen view and not midnight UTC.
  if (!keepTime) v.time = 0;
  if (!ToStored(v, local)) return false;
  return Replace(v);
}

QelDate QelDateTime::GetDate(bool local) const {
  int year, month, day;
  if (!GetDate(year, month, day, local)) return QelDate();
  return QelDate(year, month, day);
}

bool QelDateTime::GetDate(int& year, int& month, int& day, bool local) const {
  DateTimeValue v;
  return View(v, local) && GetDateParts(v, year, month, day);
}

bool QelDateTime::GetTime(int& hour, int& minute, int& second, bool local) const {
  DateTimeValue v;
  return View(v, local) && GetTimeParts(v, hour, minute, second);
}

bool QelDateTime::GetDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                              bool local) const {
  DateTimeValue v;
  if (!View(v, local)) return false;
  bool dateOk = GetDateParts(v, year, month, day);
  // GetTimeParts stands first so that it runs, and can fill its outputs, even when the date parts
  // failed.
  return GetTimeParts(v, hour, minute, second) && dateOk;
}

int16_t QelDateTime::Part(int32_t (*field)(const DateTimeValue&), bool local) const {
  DateTimeValue v;
  return View(v, local) ? static_cast<int16_t>(field(v)) : -1;
}

int16_t QelDateTime::GetYear(bool local) const {
  // The lambda bridges the types: YearOf takes the date-only value, and a pointer to it would not
  // convert to the type of field. HourOf and its like take the full value and are passed directly.
  return Part([](const DateTimeValue& v) { return YearOf(v); }, local);
}
int16_t QelDateTime::GetMonth(bool local) const {
  return Part([](const DateTimeValue& v) { return MonthOf(v); }, local);
}
int16_t QelDateTime::GetDay(bool local) const {
  return Part([](const DateTimeValue& v) { return DayOf(v); }, local);
}
int16_t QelDateTime::GetHour(bool local) const { return Part(HourOf, local); }
int16_t QelDateTime::GetMinute(bool local) const { return Part(MinuteOf, local); }
int16_t QelDateTime::GetSecond(bool local) const { return Part(SecondOf, local); }

int QelDateTime::GetDateInt(bool local) const {
  DateTimeValue v;
  return View(v, local) ? v.date : -1;
}

std::string QelDateTime::DateToString(bool local) const { return Format(kDateMask, local); }
std::string QelDateTime::TimeToString(bool local) const { return Format(kTimeMask, local); }
std::string QelDateTime::ToString(bool local) const { return Format(kDateTimeMask, local); }

std::string QelDateTime::Format(const std::string& mask, bool local) const {
  DateTimeValue v;
  if (IsNull() || !View(v, local)) return std::string();
  return FormatDateTimeValue(v, mask);
}

bool QelDateTime::Parse(const char* text, const char* mask, bool local, bool throwErrors) {
  DateTimeValue v;
  int32_t year, month, day, hour, minute, second;
  // The current parts, in the chosen view, stand in for those the mask does not name: with
  // 20240131 101500 in view, a mask of hour and minute and the text 08:30 give 20240131 083000.
  if (!View(v, local) || !GetDateParts(v, year, month, day) || !GetTimeParts(v, hour, minute, second))
    return false;
  uint16_t parts[6] = {static_cast<uint16_t>(year),   static_cast<uint16_t>(month),
                       static_cast<uint16_t>(day),    static_cast<uint16_t>(hour),
                       static_cast<uint16_t>(minute), static_cast<uint16_t>(second)};
  if (!ParseByMask(text, mask, &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5],
                   throwErrors) ||
      !SetDateParts(v, parts[0], parts[1], parts[2], true, throwErrors) ||
      !SetTimeParts(v, parts[3], parts[4], parts[5], true, throwErrors) || !ToStored(v, local)) {
    return false;
  }
  return Replace(v);
}

bool QelDateTime::SetDoubleEx(double v, bool store, bool local, bool throwErrors) {
  if (v == 0.0) {
    Clear();
    return true;
  }
  char digits[32];
  DateTimeValue parsed;
  bool ok = CheckDateTimeNumber(v, false) && NumberDigits(v, digits);
  if (ok) {
    // The first 8 characters are the date and the next 6 the time: 20240131123045 gives 20240131
    // and 123045. A bare 20240131 arrives as 20240131.00000, so the time part starts at the point
    // and reads as 0.
    int32_t date = LeadingDigits(digits, 8);
    int32_t time = LeadingDigits(digits + 8, 6);
    ok = CheckDateInt(date, false) && CheckTimeInt(time, false);
    qelDate::SetDateInt(parsed, date);
    parsed.time = time;
  }
  if (!ok || !ToStored(parsed, local)) {
    if (throwErrors) throw QelExceptDateTime(BaseInvalidData, QEL_LOCATION, StrVector(v));
    return false;
  }
  value_ = parsed;
  // With store false only the value in memory changes.
  return store ? Store() : true;
}

double QelDateTime::ToDouble(bool local) const {
  DateTimeValue v;
  if (!View(v, local)) return -1.0;
  char text[64];
  // The parts run together as YYYYMMDDHHMMSS, the form SetDoubleEx reads. A whole number of 14
  // digits is below 2^53, so a double holds it exactly.
  std::snprintf(text, sizeof text, "%.4d%.2d%.2d%.2d%.2d%.2d", YearOf(v), MonthOf(v), DayOf(v), HourOf(v),
                MinuteOf(v), SecondOf(v));
  return std::strtod(text, nullptr);
}

bool QelDateTime::SetTimeTEx(time_t t, bool store, bool local, bool throwErrors) {
  DateTimeValue v = TimeTToDateTimeValue(t);
  if (IsInvalidMarker(v) || !ToStored(v, local)) {
    if (throwErrors)
      throw QelExceptBaseArg(BaseInvalidData, QEL_LOCATION, StrVector(static_cast<int64_t>(t)));
    return false;
  }
  value_ = v;
  return store ? Store() : true;
}

time_t QelDateTime::ToTimeT(bool local) const {
  DateTimeValue v;
  if (!View(v, local)) return -1;
  return DateTimeToTimeT(v);
}

bool QelDateTime::ToTm(struct tm* out) const {
  if (!Load()) {
    *out = {};
    return false;
  }
  // Filled from the stored UTC value; there is no local view here.
  return DateTimeToTm(value_, out);
}

bool QelDateTime::IsSet() const { return !IsNull(); }

bool QelDateTime::IsLeapYear(bool local) const {
  if (!Load()) return false;
  int32_t month = MonthOf(value_), day = DayOf(value_);
  // Only on the first and last day of a year can the local view lie in
  // another year.
  if (local && ((month == 1 && day == 1) || (month == 12 && day == 31))) {
    // One hour ahead of UTC, a stored 20231231 233000 is already 1 January 2024, so the local
    // answer is a leap year while the stored date's is not.
    DateTimeValue v;
    return View(v, true) && v.leap != 0;
  }
  return value_.leap != 0;
}

bool QelDateTime::IsValid(bool throwErrors) const {
  return Load() && CheckDateInt(value_.date, throwErrors) && CheckTimeInt(value_.time, throwErrors);
}

int16_t QelDateTime::DaysInMonth(bool local) const {
  DateTimeValue v;
  return View(v, local) ? DaysInMonthOf(v) : -1;
}

// Steps the stored UTC value, so an added hour is an elapsed hour whatever the local clock does.
// The work is done on a copy, which replaces value_ only if it is still a valid date and time.
bool QelDateTime::Step(void (*step)(DateTimeValue&, int32_t), int n) {
  if (!Load() || !IsCalendarValue(value_)) return false;
  DateTimeValue v = value_;
  step(v, n);
  if (!IsCalendarValue(v)) return false;
  return Replace(v);
}

// The counterpart of Step for functions that take only the date half; the time of day is
// untouched. The month's end is that of the UTC date: one hour ahead of UTC, 1 February 2024 00:30
// is stored as 20240131 233000, and one month later as 20240229 233000, which reads as 1 March
// 00:30.
bool QelDateTime::StepDate(void (*step)(DateValue&, int32_t), int n, bool clamp) {
  if (!Load() || !IsCalendarValue(value_)) return false;
  DateTimeValue v = value_;
  step(v, n);
  if (clamp) SetDateParts(v, YearOf(v), MonthOf(v), ClampDay(v), false, false);
  if (!IsCalendarValue(v)) return false;
  return Replace(v);
}

bool QelDateTime::AddYears(int n) { return StepDate(qelDate::AddYears, n, true); }
bool QelDateTime::AddMonths(int n) { return StepDate(qelDate::AddMonths, n, true); }
bool QelDateTime::AddDays(int n) { return StepDate(qelDate::AddDays, n, false); }
bool QelDateTime::AddHours(int n) { return Step(qelDate::AddHours, n); }
bool QelDateTime::AddMinutes(int n) { return Step(qelDate::AddMinutes, n); }
bool QelDateTime::AddSeconds(int n) { return Step(qelDate::AddSeconds, n); }
bool QelDateTime::SubtractYears(int n) { return StepDate(qelDate::SubtractYears, n, true); }
bool QelDateTime::SubtractMonths(int n) { return StepDate(qelDate::SubtractMonths, n, true); }
bool QelDateTime::SubtractDays(int n) { return StepDate(qelDate::SubtractDays, n, false); }
bool QelDateTime::SubtractHours(int n) { return Step(qelDate::SubtractHours, n); }
bool QelDateTime::SubtractMinutes(int n) { return Step(qelDate::SubtractMinutes, n); }
bool QelDateTime::SubtractSeconds(int n) { return Step(qelDate::SubtractSeconds, n); }

QelDateTime& QelDateTime::ApplySpan(const QelDateTime& span, int sign) {
  if (!Load() || !span.Load() || !IsCalendarValue(value_)) return *this;
  DateTimeValue v = value_;
  // s refers to the span itself while v is a copy, so a value added to itself still reads its old
  // counts.
  const DateTimeValue& s = span.value_;
  if (sign > 0) {
    // Largest unit first and without a clamp: a day past the month's end is left for AddDays to
    // carry into the next month.
    qelDate::AddYears(v, YearOf(s));
    qelDate::AddMonths(v, MonthOf(s));
    qelDate::AddDays(v, DayOf(s));
    qelDate::AddHours(v, HourOf(s));
    qelDate::AddMinutes(v, MinuteOf(s));
    qelDate::AddSeconds(v, SecondOf(s));
  } else {
    qelDate::SubtractYears(v, YearOf(s));
    qelDate::SubtractMonths(v, MonthOf(s));
    // Clamped before the smaller units are taken off: 20240331 010000 less one month and two hours
    // goes to 20240229 010000 and then to 20240228 230000.
    SetDateParts(v, YearOf(v), MonthOf(v), ClampDay(v), false, false);
    qelDate::SubtractDays(v, DayOf(s));
    qelDate::SubtractHours(v, HourOf(s));
    qelDate::SubtractMinutes(v, MinuteOf(s));
    qelDate::SubtractSeconds(v, SecondOf(s));
  }
  // A result outside the calendar leaves the object unchanged; the caller gets the object back,
  // not a success flag.
  if (IsCalendarValue(v)) Replace(v);
  return *this;
}

QelDateTime& QelDateTime::AddSpan(const QelDateTime& span) { return ApplySpan(span, 1); }
QelDateTime& QelDateTime::SubtractSpan(const QelDateTime& span) { return ApplySpan(span, -1); }

// Both values in local time, measured; a value that cannot be loaded throws.
template <class Result, class Parts>
Result QelDateTime::Between(const QelDateTime& a, const QelDateTime& b,
                            Result (*measure)(const Parts&, const Parts&)) {
  if (!a.Load()) throw QelExceptDateTime(DateTimeInvalidDate, QEL_LOCATION, StrVector(a.value_.date));
  if (!b.Load()) throw QelExceptDateTime(DateTimeInvalidDate, QEL_LOCATION, StrVector(b.value_.date));
  // Converted before measuring, since one moment can fall on different days in the UTC and the
  // local view.
  return measure(UtcToLocal(a.value_, ProcessTimeZone()), UtcToLocal(b.value_, ProcessTimeZone()));
}

int QelDateTime::YearsBetween(const QelDateTime& a, const QelDateTime& b) {
  // The qualified name picks the free function instead of this member, and its signature decides
  // Result and Parts.
  return Between(a, b, qelDate::YearsBetween);
}

int QelDateTime::MonthsBetween(const QelDateTime& a, const QelDateTime& b) {
  return Between(a, b, qelDate::MonthsBetween);
}

int QelDateTime::DaysBetween(const QelDateTime& a, const QelDateTime& b) {
  return Between(a, b, qelDate::DaysBetween);
}

int64_t QelDateTime::HoursBetween(const QelDateTime& a, const QelDateTime& b) {
  return Between(a, b, qelDate::HoursBetween);
}

int64_t QelDateTime::MinutesBetween(const QelDateTime& a, const QelDateTime& b) {
  return Between(a, b, qelDate::MinutesBetween);
}

int64_t QelDateTime::SecondsBetween(const QelDateTime& a, const QelDateTime& b) {
  return Between(a, b, qelDate::SecondsBetween);
}

QelDateTime operator+(QelDateTime a, const QelDateTime& span) { return a += span; }
QelDateTime operator-(QelDateTime a, const QelDateTime& span) { return a -= span; }

namespace {
int Compare(const QelDateTime& a, const QelDateTime& b) {
  // Load is called for its refresh only and its answer is ignored. The stored UTC values are
  // compared, so the time zone plays no part.
  a.Load();
  b.Load();
  return CompareDateTimes(a.Value(), b.Value());
}
}  // namespace

bool operator==(const QelDateTime& a, const QelDateTime& b) { return Compare(a, b) == 0; }
bool operator!=(const QelDateTime& a, const QelDateTime& b) { return !(a == b); }
bool operator<(const QelDateTime& a, const QelDateTime& b) { return Compare(a, b) < 0; }
bool operator<=(const QelDateTime& a, const QelDateTime& b) { return !(a > b); }
bool operator>(const QelDateTime& a, const QelDateTime& b) { return Compare(a, b) > 0; }
bool operator>=(const QelDateTime& a, const QelDateTime& b) { return !(a < b); }

}  // namespace qelDate
