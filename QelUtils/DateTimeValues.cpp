/*
 * Does calendar arithmetic on packed dates and times by turning them into linear counts and back.
 * Day and second arithmetic goes through DayNumber, adds the offset, and returns through
 * CivilFromDayNumber and SetCivil, which repacks the date and refreshes the leap flag. Year and
 * month arithmetic changes the fields directly and leaves the day alone. Zone conversion builds on
 * the minute arithmetic and asks IsDaylightAt whether the UTC moment falls in the daylight season.
 * The invalid marker has month field 0, so further arithmetic leaves its date as it is.
 */
#include "QelUtils/DateTimeValues.h"

#include <string>

#include "QelUtils/QelExceptDateTime.h"
#include "QelUtils/qeString.h"

namespace qelDate {
namespace {

// Indexed directly by month number; entry 0 is only padding, and February's leap day is added in
// DaysInMonth.
constexpr int16_t kMonthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The packed integer holds years up to 214748; beyond this the routines give
// the invalid marker rather than overflow.
constexpr int64_t kMaxPackedYear = 200000;

constexpr int64_t kSecondsPerDay = 86400;

// Rounds towards minus infinity, where C++ division rounds towards zero. One second before a day
// boundary must belong to the previous day: -1 / 86400 is 0, but FloorDiv gives -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// For a positive b the result lies in 0 to b - 1 even when a is negative, so it can be used as a
// time of day, month index or weekday.
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar;
// the day may lie beyond its month (it then counts on into the next).
int64_t DayNumber(int64_t year, int64_t month, int64_t day) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day comes last, where it shifts no other month.
  year -= month <= 2;
  int64_t era = FloorDiv(year, 400);
  int64_t yearOfEra = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 0, 31, 61 and so on.
  // January is m = 10 and gives 306.
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 shifts the origin from 0000-03-01 to
  // 1970-01-01. For that day the era is 4 and the day of the era 135080, so 584388 + 135080 -
  // 719468 gives 0.
  return era * 146097 + dayOfEra - 719468;
}

struct Civil {
  int64_t year, month, day;
};

// The exact inverse of DayNumber for real calendar days; a day number made from a day past its
// month's end comes back as the normalised date.
Civil CivilFromDayNumber(int64_t n) {
  n += 719468;
  int64_t era = FloorDiv(n, 146097);
  int64_t dayOfEra = n - era * 146097;
  // Takes out the leap days before dividing by 365, so the last day of a leap year does not spill
  // into the next year. Day 135080 gives (135080 - 92 + 3 - 0) / 365 = 369.
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted with the previous year, so the calendar year is one higher
  // for them.
  return {yearOfEra + era * 400 + (month <= 2), month, day};
}

bool HasCalendarMonth(const DateValue& v) {
  int32_t month = MonthOf(v);
  return month >= 1 && month <= 12;
}

// Takes 64-bit parts so that the year can be tested before the packed value is narrowed to 32
// bits. Month and day are not checked here; callers that need valid ones check first.
void SetCivil(DateValue& v, int64_t year, int64_t month, int64_t day) {
  if (year > kMaxPackedYear || year < -kMaxPackedYear) {
    v.date = -1;
    v.leap = 0;
    return;
  }
  v.date = static_cast<int32_t>(year * 10000 + month * 100 + day);
  v.leap = IsLeapYear(static_cast<int32_t>(year)) ? 1 : 0;
}

void AddDaysWide(DateValue& v, int64_t n) {
  // The month formula in DayNumber holds only for months 1 to 12, so the null date and the invalid
  // marker stop here.
  if (!HasCalendarMonth(v)) return;
  Civil c = CivilFromDayNumber(DayNumber(YearOf(v), MonthOf(v), DayOf(v)) + n);
  SetCivil(v, c.year, c.month, c.day);
}

// Moves the moment by n seconds, carrying whole days into the date.
void AddSecondsWide(DateTimeValue& v, int64_t n) {
  if (!HasCalendarMonth(v)) return;
  // Works on one signed count of seconds from midnight. 23:59:30 plus 45 is 86415, which is one
  // day and 00:00:15; 00:00:10 minus 20 is -10, which is one day back and 23:59:50.
  int64_t secs = int64_t{HourOf(v)} * 3600 + int64_t{MinuteOf(v)} * 60 + SecondOf(v) + n;
  AddDaysWide(v, FloorDiv(secs, kSecondsPerDay));
  int64_t inDay = FloorMod(secs, kSecondsPerDay);
  // The time is written even when the date step has just produced the marker date -1, so test the
  // date to detect a year out of range.
  v.time = static_cast<int32_t>(inDay / 3600 * 10000 + inDay / 60 % 60 * 100 + inDay % 60);
}

bool Fail(bool throwErrors, int32_t code, const std::string& argument) {
  if (throwErrors) throw QelExceptDateTime(code, StrVector(argument));
  return false;
}

int64_t DayNumberOf(const DateValue& v) { return DayNumber(YearOf(v), MonthOf(v), DayOf(v)); }

// Accepts negative counts and treats 0 as 1970-01-01 00:00:00, unlike TimeTToDateTimeValue, where
// 0 means null.
DateTimeValue FromUnixSeconds(int64_t t) {
  DateTimeValue v;
  Civil c = CivilFromDayNumber(FloorDiv(t, kSecondsPerDay));
  SetCivil(v, c.year, c.month, c.day);
  int64_t inDay = FloorMod(t, kSecondsPerDay);
  v.time = static_cast<int32_t>(inDay / 3600 * 10000 + inDay / 60 % 60 * 100 + inDay % 60);
  return v;
}

// The start belongs to the period and the end does not, so at the end moment standard time already
// applies.
bool InPeriod(const DateTimeValue& t, const DateTimeValue& start, const DateTimeValue& end) {
  bool afterStart = CompareDateTimes(t, start) >= 0;
  bool beforeEnd = CompareDateTimes(t, end) < 0;
  // A season across the turn of the year covers both ends of it.
  if (CompareDateTimes(start, end) > 0) return afterStart || beforeEnd;
  return afterStart && beforeEnd;
}

bool IsDaylightAt(const DateTimeValue& utc) {
  DateTimeValue start, end;
  int32_t year = YearOf(utc);
  // Tested before the cast, because a year outside 16 bits would wrap to a different one.
  if (year < 1 || year > 9999) return false;
  return DaylightPeriod(static_cast<uint16_t>(year), start, end) && InPeriod(utc, start, end);
}

DateTimeValue WithinYearRange(const DateTimeValue& v) {
  // The sign needs its own test only for the marker and other negative dates; the rest is decided
  // by the year.
  int32_t year = YearOf(v);
  return (v.date < 0 || year < 1 || year > 9999) ? InvalidDateTimeValue() : v;
}

}  // namespace

// --- Calendar ---------------------------------------------------------------

bool IsLeapYear(int32_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

int16_t DaysInMonth(int32_t year, int32_t month) {
  // Also keeps the table index below within bounds.
  if (month < 1 || month > 12) return 0;
  return (month == 2 && IsLeapYear(year)) ? 29 : kMonthLengths[month];
}

int16_t DaysInMonthOf(const DateValue& v) { return DaysInMonth(YearOf(v), MonthOf(v)); }

// For 20230231 the result is 28. A month outside 1-12 has length 0, so the null date gives 0.
int16_t ClampDay(const DateValue& v) {
  int32_t length = DaysInMonthOf(v);
  int32_t day = DayOf(v);
  return static_cast<int16_t>(day < length ? day : length);
}

int32_t SumDaysInMonths(int32_t year, int32_t first, int32_t last) {
  int32_t sum = 0;
  for (int32_t m = first; m <= last; ++m) sum += DaysInMonth(year, m);
  return sum;
}

// --- Validation -------------------------------------------------------------

bool CheckDate(int32_t year, int32_t month, int32_t day, bool throwErrors) {
  // The null date must be accepted before the range tests, since year 0 would fail them.
  if (year == 0 && month == 0 && day == 0) return true;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    if (!throwErrors) return false;
    // The first field out of range decides the code, so a bad year hides a bad month or day.
    int32_t code = (year < 1 || year > 9999)   ? DateTimeInvalidYear
                   : (month < 1 || month > 12) ? DateTimeInvalidMonth
                                               : DateTimeInvalidDay;
    return Fail(true, code, qeString().Format("%d.%d.%d", year, month, day));
  }
  return true;
}

bool CheckTime(int32_t hour, int32_t minute, int32_t second, bool throwErrors) {
  if (hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59) return true;
  if (!throwErrors) return false;
  int32_t code = (hour < 0 || hour > 23)       ? DateTimeInvalidHour
                 : (minute < 0 || minute > 59) ? DateTimeInvalidMinute
                                               : DateTimeInvalidSecond;
  return Fail(true, code, qeString().Format("%d:%d:%d", hour, minute, second));
}

// The marker -1 splits into 0, 0, -1 and so fails, while a packed 0 passes as the null date.
// Callers that need a real date must test IsNullDate as well.
bool CheckDateInt(int32_t date, bool throwErrors) {
  return CheckDate(HighField(date), MiddleField(date), LowField(date), throwErrors);
}

bool CheckTimeInt(int32_t time, bool throwErrors) {
  return CheckTime(HighField(time), MiddleField(time), LowField(time), throwErrors);
}

bool CheckDateTimeNumber(double v, bool throwErrors) {
  // Only the overall range is tested, not the digit groups: 20231399.0 passes. A NaN fails every
  // comparison and is rejected.
  if (v == 0.0 || (v >= 10101.0 && v <= 99991231235959.0)) return true;
  if (throwErrors) throw QelExceptDateTime(DateTimeInvalidDateTime, StrVector(v));
  return false;
}

// --- Setting and reading parts ------------------------------------------------

bool SetDateParts(DateValue& v, int32_t year, int32_t month, int32_t day, bool validate, bool throwErrors) {
  if (validate && !CheckDate(year, month, day, throwErrors)) return false;
  // With validate off, a year beyond the packed limit stores the marker date and the call still
  // returns true.
  SetCivil(v, year, month, day);
  return true;
}

bool SetTimeParts(DateTimeValue& v, int32_t hour, int32_t minute, int32_t second, bool validate,
                  bool throwErrors) {
  if (validate && !CheckTime(hour, minute, second, throwErrors)) return false;
  v.time = static_cast<int32_t>(int64_t{hour} * 10000 + int64_t{minute} * 100 + second);
  return true;
}

bool SetDateInt(DateValue& v, int32_t yyyymmdd) {
  if (!CheckDateInt(yyyymmdd, false)) return false;
  v.date = yyyymmdd;
  v.leap = IsLeapYear(HighField(yyyymmdd)) ? 1 : 0;
  return true;
}

bool GetDateParts(const DateValue& v, int32_t& year, int32_t& month, int32_t& day) {
  year = YearOf(v);
  month = MonthOf(v);
  day = DayOf(v);
  return CheckDate(year, month, day, false);
}

bool GetTimeParts(const DateTimeValue& v, int32_t& hour, int32_t& minute, int32_t& second) {
  hour = HourOf(v);
  minute = MinuteOf(v);
  second = SecondOf(v);
  return CheckTime(hour, minute, second, false);
}

// --- Arithmetic ---------------------------------------------------------------

void AddYears(DateValue& v, int32_t n) {
  if (!HasCalendarMonth(v)) return;
  // Widened to 64 bits so that a large n cannot overflow before SetCivil tests the year. 20240229
  // plus one year becomes 20250229 with leap 0.
  SetCivil(v, int64_t{YearOf(v)} + n, MonthOf(v), DayOf(v));
}

void AddMonths(DateValue& v, int32_t n) {
  if (!HasCalendarMonth(v)) return;
  // Counts months from year 0 with January as 0, so floor division carries correctly both ways.
  // January 2023 minus 1 is 24275, which gives year 2022 and remainder 11, December.
  int64_t months = int64_t{YearOf(v)} * 12 + (MonthOf(v) - 1) + n;
  SetCivil(v, FloorDiv(months, 12), FloorMod(months, 12) + 1, DayOf(v));
}

void AddDays(DateValue& v, int32_t n) { AddDaysWide(v, n); }
void AddHours(DateTimeValue& v, int32_t n) { AddSecondsWide(v, int64_t{n} * 3600); }
void AddMinutes(DateTimeValue& v, int32_t n) { AddSecondsWide(v, int64_t{n} * 60); }
void AddSeconds(DateTimeValue& v, int32_t n) { AddSecondsWide(v, n); }

// Negating INT32_MIN would overflow, so INT32_MAX stands in. The lost unit makes no difference, as
// either count takes the year far past the packed limit and gives the marker.
void SubtractYears(DateValue& v, int32_t n) { AddYears(v, n == INT32_MIN ? INT32_MAX : -n); }
void SubtractMonths(DateValue& v, int32_t n) { AddMonths(v, n == INT32_MIN ? INT32_MAX : -n); }
// Widening before the negation makes every 32-bit count negatable, so no special case is needed
// here.
void SubtractDays(DateValue& v, int32_t n) { AddDaysWide(v, -int64_t{n}); }
void SubtractHours(DateTimeValue& v, int32_t n) { AddSecondsWide(v, -int64_t{n} * 3600); }
void SubtractMinutes(DateTimeValue& v, int32_t n) { AddSecondsWide(v, -int64_t{n} * 60); }
void SubtractSeconds(DateTimeValue& v, int32_t n) { AddSecondsWide(v, -int64_t{n}); }

// --- Differences --------------------------------------------------------------

int32_t YearsBetween(const DateValue& a, const DateValue& b) { return YearOf(b) - YearOf(a); }

// Days are ignored, so 31 January to 1 February counts as one month.
int32_t MonthsBetween(const DateValue& a, const DateValue& b) {
  return 12 * (YearOf(b) - YearOf(a)) + (MonthOf(b) - MonthOf(a));
}

int32_t DaysBetween(const DateValue& a, const DateValue& b) {
  return static_cast<int32_t>(DayNumberOf(b) - DayNumberOf(a));
}

// Counts clock hours crossed, not full hours elapsed: 10:59 to 11:00 gives 1. The finer
// differences add their own field to this, which corrects the surplus.
int64_t HoursBetween(const DateTimeValue& a, const DateTimeValue& b) {
  return 24 * int64_t{DaysBetween(a, b)} + (HourOf(b) - HourOf(a));
}

int64_t MinutesBetween(const DateTimeValue& a, const DateTimeValue& b) {
  return 60 * HoursBetween(a, b) + (MinuteOf(b) - MinuteOf(a));
}

// From 23:59:50 to 00:00:10 the next day the chain gives 1 day, 1 hour, 1 minute and finally 60 +
// 10 - 50 = 20 seconds.
int64_t SecondsBetween(const DateTimeValue& a, const DateTimeValue& b) {
  return 60 * MinutesBetween(a, b) + (SecondOf(b) - SecondOf(a));
}

// --- Comparisons --------------------------------------------------------------

int CompareDates(const DateValue& a, const DateValue& b) { return (a.date > b.date) - (a.date < b.date); }

int CompareDateTimes(const DateTimeValue& a, const DateTimeValue& b) {
  int byDate = CompareDates(a, b);
  return byDate != 0 ? byDate : (a.time > b.time) - (a.time < b.time);
}

// --- Conversions --------------------------------------------------------------

bool PartsToTm(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
               struct tm* out) {
  *out = {};
  if (year < 1900) return false;
  // struct tm counts years from 1900 and months from 0.
  out->tm_year = year - 1900;
  out->tm_mon = month - 1;
  out->tm_mday = day;
  out->tm_hour = hour;
  out->tm_min = minute;
  out->tm_sec = second;
  return true;
}

bool DateToTm(const DateValue& v, struct tm* out) {
  *out = {};
  // The null test is separate because CheckDateInt accepts 0.
  if (IsNullDate(v) || !CheckDateInt(v.date, false)) return false;
  return PartsToTm(YearOf(v), MonthOf(v), DayOf(v), 0, 0, 0, out);
}

bool DateTimeToTm(const DateTimeValue& v, struct tm* out) {
  *out = {};
  if (IsNullDate(v) || !CheckDateInt(v.date, false) || !CheckTimeInt(v.time, false)) return false;
  return PartsToTm(YearOf(v), MonthOf(v), DayOf(v), HourOf(v), MinuteOf(v), SecondOf(v), out);
}

bool UtcTimeToTm(time_t t, struct tm* out) {
  *out = {};
  if (t < 0 || gmtime_r(&t, out) == nullptr) {
    *out = {};
    return false;
  }
  return true;
}

time_t TmToUtcTime(const struct tm* in) {
  // timegm normalises the structure it is given, so it works on a copy and the caller's stays
  // unchanged.
  struct tm copy = *in;
  copy.tm_isdst = 0;
  time_t t = timegm(&copy);
  return t < 0 ? -1 : t;
}

DateTimeValue TimeTToDateTimeValue(time_t t) {
  // The first second of 1970 therefore cannot be told from null; DateTimeToTimeT likewise returns
  // 0 for both.
  if (t == 0) return DateTimeValue{};
  struct tm parts;
  if (!UtcTimeToTm(t, &parts)) return InvalidDateTimeValue();
  return TmToDateTimeValue(&parts);
}

DateTimeValue TmToDateTimeValue(const struct tm* in) {
  DateTimeValue v;
  // The tm may hold values the packed form does not allow, such as second 60, and these give the
  // marker. A partly filled v is dropped.
  if (!SetDateParts(v, in->tm_year + 1900, in->tm_mon + 1, in->tm_mday, true, false) ||
      !SetTimeParts(v, in->tm_hour, in->tm_min, in->tm_sec, true, false)) {
    return InvalidDateTimeValue();
  }
  return v;
}

time_t DateToTimeT(const DateValue& v) {
  if (IsNullDate(v)) return 0;
  struct tm parts;
  // Valid years before 1900 fail in DateToTm, and those from 1900 to 1969 come out negative in
  // TmToUtcTime, so both give -1.
  return DateToTm(v, &parts) ? TmToUtcTime(&parts) : -1;
}

time_t DateTimeToTimeT(const DateTimeValue& v) {
  if (IsNullDate(v)) return 0;
  struct tm parts;
  return DateTimeToTm(v, &parts) ? TmToUtcTime(&parts) : -1;
}

qel::SystemTime SystemTimeFromValue(const DateTimeValue& v) {
  qel::SystemTime st;
  st.year = static_cast<uint16_t>(YearOf(v));
  st.month = static_cast<uint16_t>(MonthOf(v));
  st.day = static_cast<uint16_t>(DayOf(v));
  st.hour = static_cast<uint16_t>(HourOf(v));
  st.minute = static_cast<uint16_t>(MinuteOf(v));
  st.second = static_cast<uint16_t>(SecondOf(v));
  return st;
}

DateTimeValue ValueFromSystemTime(const qel::SystemTime& st) {
  DateTimeValue v;
  v.date = st.year * 10000 + st.month * 100 + st.day;
  v.time = st.hour * 10000 + st.minute * 100 + st.second;
  return v;
}

// --- Time zone ----------------------------------------------------------------

void LoadTimeZone(TimeZoneRecord& record) {
  qel::TimeZoneBiases biases = qel::TimeZoneInfo::CurrentBiases();
  record.bias = static_cast<int16_t>(biases.biasMinutes);
  record.daylightBias = static_cast<int16_t>(biases.daylightBiasMinutes);
  record.loaded = 1;
}

const TimeZoneRecord& ProcessTimeZone() {
  // Initialisation of a local static runs once even when several threads arrive together; the
  // others wait for it.
  static const TimeZoneRecord record = [] {
    TimeZoneRecord r;
    LoadTimeZone(r);
    return r;
  }();
  return record;
}

void EnsureTimeZoneLoaded() { (void)ProcessTimeZone(); }

void DaylightTransition(DateTimeValue& out, uint16_t year, const qel::SystemTime& rule) {
  DateTimeValue first;
  // Validating the first of the month checks year and month of the rule, and the next line its
  // hour. Both throw before out is touched.
  SetDateParts(first, year, rule.month, 1, true, true);
  SetTimeParts(first, rule.hour, 0, 0, true, true);
  if (rule.dayOfWeek > 6) {
    throw QelExceptDateTime(DateTimeInvalidDay,
                            StrVector(qeString().Format("%d.%d.%d", year, rule.month, rule.dayOfWeek)));
  }
  // 1970-01-01 was a Thursday (weekday 4).
  int64_t weekday = FloorMod(DayNumberOf(first) + 4, 7);
  // Distance from the weekday of the first to the wanted one, 0 to 6. 1 March 2023 is a Wednesday
  // (3), so for Sunday (0) this gives 1 + 4 = 5, and week 2 makes it the 12th.
  int32_t day = 1 + static_cast<int32_t>(FloorMod(rule.dayOfWeek - weekday, 7));
  int32_t week = rule.day < 1 ? 1 : (rule.day > 5 ? 5 : rule.day);
  day += 7 * (week - 1);
  // Week 5 means the last such weekday of the month.
  while (day > DaysInMonthOf(first)) day -= 7;
  // Copying first brings the hour along; only the day is replaced afterwards.
  out = first;
  SetDateParts(out, year, rule.month, day, false, false);
}

bool DaylightPeriod(uint16_t year, DateTimeValue& start, DateTimeValue& end) {
  qel::DaylightSwitches switches;
  if (!qel::TimeZoneInfo::SwitchesOfYear(year, &switches)) return false;
  // The output values are written only when the zone has switches for the year.
  start = FromUnixSeconds(switches.startUtc);
  end = FromUnixSeconds(switches.endUtc);
  return true;
}

DateTimeValue LocalToUtc(const DateTimeValue& v, const TimeZoneRecord& record) {
  if (IsNullDateTime(v)) return v;
  DateTimeValue standard = v;
  // Biases are added on the way to UTC and subtracted in UtcToLocal.
  AddMinutes(standard, record.bias);
  if (record.daylightBias != 0) {
    // The daylight reading is right when it names a moment of daylight time.
    DateTimeValue daylight = standard;
    AddMinutes(daylight, record.daylightBias);
    // The test uses the UTC moment of the daylight reading. With both biases -60 and a start at
    // 01:00 UTC, local 02:30 on that day reads as 00:30 UTC, before the start, so the standard
    // reading 01:30 UTC is used.
    if (IsDaylightAt(daylight)) return WithinYearRange(daylight);
  }
  return WithinYearRange(standard);
}

DateTimeValue UtcToLocal(const DateTimeValue& v, const TimeZoneRecord& record) {
  if (IsNullDateTime(v)) return v;
  DateTimeValue local = v;
  AddMinutes(local, -record.bias);
  // The season is looked up with the original UTC value, not with the already shifted local one.
  if (record.daylightBias != 0 && IsDaylightAt(v)) AddMinutes(local, -record.daylightBias);
  return WithinYearRange(local);
}

}  // namespace qelDate
