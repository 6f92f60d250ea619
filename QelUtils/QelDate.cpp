/*
 * Reads, sets and moves a single date along a path of load, compute, check and store. A setter or
 * step works on a local DateValue and calls Replace only once the result has passed its checks, so
 * bad input does not reach value_. Single-unit steps share Step and span arithmetic shares
 * AddSpan, while the calendar rules come from free functions of the same namespace. Load has to
 * run before value_ is read, since a subclass may refresh the value there.
 */
#include "QelUtils/QelDate.h"

#include "QelUtils/DateTimeMask.h"
#include "QelUtils/QelDateTime.h"
#include "QelUtils/QelExceptDateTime.h"

namespace qelDate {
namespace {

const char kDateMask[] = "%Y.%m.%d.";

// Null is refused as well, so a step can neither start from null nor end in it.
bool IsCalendarDate(const DateValue& v) { return !IsNullDate(v) && CheckDateInt(v.date, false); }

}  // namespace

QelDate::QelDate() = default;

// Runs through the assignment, so other is loaded first. Inside a constructor the virtual Store
// call reaches QelDate's own, not a subclass's.
QelDate::QelDate(const QelDate& other) { *this = other; }

QelDate::QelDate(const QelDateTime& other) { *this = other; }

QelDate::QelDate(int yyyymmdd) { SetInt(yyyymmdd); }

QelDate::QelDate(int year, int month, int day) {
  if (!SetDateParts(value_, year, month, day, true, false)) {
    throw QelExceptDateTime(DateTimeInvalidDate, QEL_LOCATION,
                            StrVector(FormatDateParts(year, month, day, kDateMask)));
  }
}

QelDate::~QelDate() = default;

bool QelDate::IsNull() const { return !Load() || IsNullDate(value_); }

bool QelDate::Store() { return true; }

bool QelDate::Load() const { return true; }

bool QelDate::Replace(const DateValue& v) {
  value_ = v;
  return Store();
}

bool QelDate::SetToday() {
  DateTimeValue now = TimeTToDateTimeValue(time(nullptr));
  if (IsInvalidMarker(now)) return false;
  // Replace takes a DateValue, so only the date part of now is kept.
  return Replace(now);
}

bool QelDate::Clear() { return Replace(DateValue{}); }

bool QelDate::SetDate(int year, int month, int day) {
  DateValue v;
  if (!SetDateParts(v, year, month, day, true, false)) return false;
  return Replace(v);
}

bool QelDate::GetDate(int& year, int& month, int& day) const {
  if (!Load()) return false;
  return GetDateParts(value_, year, month, day);
}

int16_t QelDate::GetYear() const { return Load() ? static_cast<int16_t>(YearOf(value_)) : -1; }
int16_t QelDate::GetMonth() const { return Load() ? static_cast<int16_t>(MonthOf(value_)) : -1; }
int16_t QelDate::GetDay() const { return Load() ? static_cast<int16_t>(DayOf(value_)) : -1; }

bool QelDate::SetInt(int yyyymmdd) {
  DateValue v;
  if (!SetDateInt(v, yyyymmdd)) return false;
  return Replace(v);
}

int QelDate::GetInt() const { return Load() ? value_.date : -1; }

QelDate& QelDate::operator=(int yyyymmdd) {
  // Throws before value_ is touched; SetInt answers false instead.
  CheckDateInt(yyyymmdd, true);
  DateValue v;
  SetDateInt(v, yyyymmdd);
  Replace(v);
  return *this;
}

QelDate& QelDate::operator=(const QelDate& other) {
  if (this != &other && other.Load()) Replace(other.value_);
  return *this;
}

QelDate& QelDate::operator=(const QelDateTime& other) {
  int year, month, day;
  DateValue v;
  // The true asks for the local view, which near midnight can be another day than the stored UTC
  // date.
  if (other.GetDate(year, month, day, true) && SetDateParts(v, year, month, day, true, false)) Replace(v);
  return *this;
}

std::string QelDate::ToString() const { return Format(kDateMask); }

std::string QelDate::Format(const std::string& mask) const {
  if (IsNull()) return std::string();
  return FormatDateValue(value_, mask);
}

bool QelDate::Parse(const char* text, const char* mask, bool throwErrors) {
  int32_t year, month, day;
  // The current parts fill in what the mask leaves out, and the combined date is what gets
  // checked: with 20240131 held, a mask naming only the month and the text 02 give 31 February,
  // which is refused.
  if (!Load() || !GetDateParts(value_, year, month, day)) return false;
  uint16_t y = static_cast<uint16_t>(year), m = static_cast<uint16_t>(month), d = static_cast<uint16_t>(day);
  if (!ParseDateByMask(text, mask, &y, &m, &d, throwErrors)) return false;
  DateValue v;
  if (!SetDateParts(v, y, m, d, true, throwErrors)) return false;
  return Replace(v);
}

bool QelDate::SetTimeT(time_t t, bool throwErrors) {
  DateTimeValue v = TimeTToDateTimeValue(t);
  if (IsInvalidMarker(v)) {
    if (throwErrors)
      throw QelExceptBaseArg(BaseInvalidData, QEL_LOCATION, StrVector(static_cast<int64_t>(t)));
    return false;
  }
  return Replace(v);
}

time_t QelDate::ToTimeT() const {
  if (!Load()) return -1;
  return DateToTimeT(value_);
}

bool QelDate::ToTm(struct tm* out) const {
  if (!Load()) {
    *out = {};
    return false;
  }
  return DateToTm(value_, out);
}

bool QelDate::IsSet() const { return !IsNull(); }

bool QelDate::IsLeapYear() const { return Load() && value_.leap != 0; }

bool QelDate::IsValid(bool throwErrors) const { return Load() && CheckDateInt(value_.date, throwErrors); }

int16_t QelDate::DaysInMonth() const { return Load() ? DaysInMonthOf(value_) : -1; }

bool QelDate::Step(void (*step)(DateValue&, int32_t), int n, bool clamp) {
  if (!Load() || !IsCalendarDate(value_)) return false;
  DateValue v = value_;
  step(v, n);
  // The clamp must come before the check: 20240131 plus one month has day 31 in February until
  // ClampDay makes it 20240229, and unclamped it would be refused.
  if (clamp) SetDateParts(v, YearOf(v), MonthOf(v), ClampDay(v), false, false);
  if (!IsCalendarDate(v)) return false;
  return Replace(v);
}

// The qualified names pick the free functions, since the plain name would find the member. Years
// clamp as well as months: 20240229 plus one year becomes 20250228. Day steps need no clamp.
bool QelDate::AddYears(int n) { return Step(qelDate::AddYears, n, true); }
bool QelDate::AddMonths(int n) { return Step(qelDate::AddMonths, n, true); }
bool QelDate::AddDays(int n) { return Step(qelDate::AddDays, n, false); }
bool QelDate::SubtractYears(int n) { return Step(qelDate::SubtractYears, n, true); }
bool QelDate::SubtractMonths(int n) { return Step(qelDate::SubtractMonths, n, true); }
bool QelDate::SubtractDays(int n) { return Step(qelDate::SubtractDays, n, false); }

bool QelDate::AddSpan(const QelDate& span, int sign) {
  if (!Load() || !span.Load() || !IsCalendarDate(value_)) return false;
  // v is a copy, so a date added to itself still reads unchanged counts from s.
  DateValue v = value_;
  const DateValue& s = span.value_;
  if (sign > 0) {
    qelDate::AddYears(v, YearOf(s));
    qelDate::AddMonths(v, MonthOf(s));
    qelDate::AddDays(v, DayOf(s));
  } else {
    qelDate::SubtractYears(v, YearOf(s));
    qelDate::SubtractMonths(v, MonthOf(s));
    // Clamped before the days are taken off: 20240331 minus one month and one day goes to 31
    // February, then to the 29th, then to 20240228.
    SetDateParts(v, YearOf(v), MonthOf(v), ClampDay(v), false, false);
    qelDate::SubtractDays(v, DayOf(s));
  }
  if (!IsCalendarDate(v)) return false;
  return Replace(v);
}

QelDate& QelDate::operator+=(const QelDate& span) {
  AddSpan(span, 1);
  return *this;
}

QelDate& QelDate::operator-=(const QelDate& span) {
  AddSpan(span, -1);
  return *this;
}

int QelDate::YearsBetween(const QelDate& a, const QelDate& b) {
  return a.Load() && b.Load() ? qelDate::YearsBetween(a.value_, b.value_) : -1;
}

int QelDate::MonthsBetween(const QelDate& a, const QelDate& b) {
  return a.Load() && b.Load() ? qelDate::MonthsBetween(a.value_, b.value_) : -1;
}

int QelDate::DaysBetween(const QelDate& a, const QelDate& b) {
  return a.Load() && b.Load() ? qelDate::DaysBetween(a.value_, b.value_) : -1;
}

// a is a copy of type QelDate, so the sum is written neither to the left operand nor to a
// subclass's outside storage.
QelDate operator+(QelDate a, const QelDate& span) { return a += span; }
QelDate operator-(QelDate a, const QelDate& span) { return a -= span; }

namespace {
int Compare(const QelDate& a, const QelDate& b) {
  // Called only to refresh what Value() returns; if Load fails, the value last held is compared.
  a.Load();
  b.Load();
  return CompareDates(a.Value(), b.Value());
}
}  // namespace

bool operator==(const QelDate& a, const QelDate& b) { return Compare(a, b) == 0; }
bool operator!=(const QelDate& a, const QelDate& b) { return !(a == b); }
bool operator<(const QelDate& a, const QelDate& b) { return Compare(a, b) < 0; }
bool operator<=(const QelDate& a, const QelDate& b) { return !(a > b); }
bool operator>(const QelDate& a, const QelDate& b) { return Compare(a, b) > 0; }
bool operator>=(const QelDate& a, const QelDate& b) { return !(a < b); }

}  // namespace qelDate
