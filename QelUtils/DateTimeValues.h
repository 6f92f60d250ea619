// The value layer under the date classes: packed dates (YYYYMMDD) and times
// (HHMMSS), the calendar, validation with the date error codes, arithmetic by
// unit, differences, conversions to and from struct tm and time_t, and the
// conversion between local time and UTC by the machine's zone rules.
//
// Everything here is a free function on plain values and keeps no state,
// except the process-wide time-zone record, which is loaded once (thread-safe)
// and read-only afterwards. Failures throw qelDate::QelExceptDateTime when a
// routine is asked to throw.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/TimeZoneInfo.h"

namespace qelDate {

#pragma pack(push, 1)
// year * 10000 + month * 100 + day; 0 is the null date. leap is 1 when the
// year is a leap year; every routine that sets or changes the year recomputes
// it.
struct DateValue {
  int32_t date = 0;
  uint8_t leap = 0;
};

// hour * 10000 + minute * 100 + second after the date. Null: date 0, time 0.
struct DateTimeValue : DateValue {
  int32_t time = 0;
};

// Minutes, with the Windows sign (UTC = local + bias); daylightBias is added
// as well while daylight time is in force.
struct TimeZoneRecord {
  int16_t bias = 0;
  int16_t daylightBias = 0;
  uint8_t loaded = 0;
};
#pragma pack(pop)

static_assert(sizeof(DateValue) == 5 && sizeof(DateTimeValue) == 9, "packed values");

// The result of a failed conversion: date -1, leap 0, time -1.
constexpr DateTimeValue InvalidDateTimeValue() {
  DateTimeValue v;
  v.date = -1;
  v.time = -1;
  return v;
}
inline bool IsInvalidMarker(const DateTimeValue& v) { return v.date == -1 || v.time == -1; }

// The three fields of a packed integer: year or hour, month or minute, day or
// second.
constexpr int32_t HighField(int32_t v) { return v / 10000; }
constexpr int32_t MiddleField(int32_t v) { return (v / 100) % 100; }
constexpr int32_t LowField(int32_t v) { return v % 100; }

inline int32_t YearOf(const DateValue& v) { return HighField(v.date); }
inline int32_t MonthOf(const DateValue& v) { return MiddleField(v.date); }
inline int32_t DayOf(const DateValue& v) { return LowField(v.date); }
inline int32_t HourOf(const DateTimeValue& v) { return HighField(v.time); }
inline int32_t MinuteOf(const DateTimeValue& v) { return MiddleField(v.time); }
inline int32_t SecondOf(const DateTimeValue& v) { return LowField(v.time); }

// --- Calendar ---------------------------------------------------------------
// Gregorian rule: divisible by 400, or by 4 and not by 100.
bool IsLeapYear(int32_t year);
// 0 for a month outside 1-12.
int16_t DaysInMonth(int32_t year, int32_t month);
int16_t DaysInMonthOf(const DateValue& v);
// The smaller of the day and the length of the value's month.
int16_t ClampDay(const DateValue& v);
// The lengths of months first to last of the year added up; 0 when first > last.
int32_t SumDaysInMonths(int32_t year, int32_t first, int32_t last);

// --- Validation -------------------------------------------------------------
// Each answers true or false; with throwErrors a failure throws instead.
// Year 1-9999, month 1-12, day 1 to the month's length, tested in that order
// (653, 654, 655, argument "y.m.d"); 0, 0, 0 together is the null date and
// valid.
bool CheckDate(int32_t year, int32_t month, int32_t day, bool throwErrors);
// Hour 0-23, minute 0-59, second 0-59 (656, 657, 658, argument "h:m:s").
bool CheckTime(int32_t hour, int32_t minute, int32_t second, bool throwErrors);
bool CheckDateInt(int32_t date, bool throwErrors);
bool CheckTimeInt(int32_t time, bool throwErrors);
// 0.0, or 10101.0 to 99991231235959.0 (YYYYMMDD[HHMMSS] as digits); else 650
// with the number as argument.
bool CheckDateTimeNumber(double v, bool throwErrors);

// --- Setting and reading parts ------------------------------------------------
// With validate, a failed check returns false (or throws) and leaves v as it
// was. Without it the parts are taken as they are.
bool SetDateParts(DateValue& v, int32_t year, int32_t month, int32_t day, bool validate, bool throwErrors);
bool SetTimeParts(DateTimeValue& v, int32_t hour, int32_t minute, int32_t second, bool validate,
                  bool throwErrors);
// Validated without exception; false leaves v unchanged.
bool SetDateInt(DateValue& v, int32_t yyyymmdd);
// Writes the three fields and answers whether they are valid.
bool GetDateParts(const DateValue& v, int32_t& year, int32_t& month, int32_t& day);
bool GetTimeParts(const DateTimeValue& v, int32_t& hour, int32_t& minute, int32_t& second);
inline bool IsNullDate(const DateValue& v) { return v.date == 0; }
inline bool IsNullDateTime(const DateTimeValue& v) { return v.date == 0 && v.time == 0; }

// --- Arithmetic ---------------------------------------------------------------
// In place; a negative count goes the other way. The routines assume a valid
// value and do not validate the result: the year may leave 1-9999 (the date
// classes check it). A value whose month is not 1-12 (the null date among
// them) is left unchanged, and a year beyond what the packed integer holds
// gives the invalid marker date -1.
//
// AddYears does not adjust the day (29 February may remain); AddMonths keeps
// the day even past the new month's end; AddDays rolls such a day over into
// the following month (adding 0 days normalises it).
void AddYears(DateValue& v, int32_t n);
void AddMonths(DateValue& v, int32_t n);
void AddDays(DateValue& v, int32_t n);
void AddHours(DateTimeValue& v, int32_t n);
void AddMinutes(DateTimeValue& v, int32_t n);
void AddSeconds(DateTimeValue& v, int32_t n);
void SubtractYears(DateValue& v, int32_t n);
void SubtractMonths(DateValue& v, int32_t n);
void SubtractDays(DateValue& v, int32_t n);
void SubtractHours(DateTimeValue& v, int32_t n);
void SubtractMinutes(DateTimeValue& v, int32_t n);
void SubtractSeconds(DateTimeValue& v, int32_t n);

// --- Differences: b minus a, positive when b is later -------------------------
int32_t YearsBetween(const DateValue& a, const DateValue& b);
int32_t MonthsBetween(const DateValue& a, const DateValue& b);
int32_t DaysBetween(const DateValue& a, const DateValue& b);
// 64 bits: the seconds between year 1 and 9999 do not fit in 32.
int64_t HoursBetween(const DateTimeValue& a, const DateTimeValue& b);
int64_t MinutesBetween(const DateTimeValue& a, const DateTimeValue& b);
int64_t SecondsBetween(const DateTimeValue& a, const DateTimeValue& b);

// --- Comparisons: <0, 0 or >0 -------------------------------------------------
int CompareDates(const DateValue& a, const DateValue& b);
int CompareDateTimes(const DateTimeValue& a, const DateTimeValue& b);

// --- Conversions --------------------------------------------------------------
// time_t values run from 1970-01-01 00:00:00 UTC; 0 stands for the null value.
//
// For years from 1900: the broken-down time of the parts (weekday, day of the
// year and daylight flag 0). Earlier years: all fields zero and false.
bool PartsToTm(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
               struct tm* out);
// PartsToTm of a valid, non-null value; else all zero and false.
bool DateToTm(const DateValue& v, struct tm* out);
bool DateTimeToTm(const DateTimeValue& v, struct tm* out);
// The UTC broken-down time of t; all zero and false for t < 0 or when the C
// library cannot convert it.
bool UtcTimeToTm(time_t t, struct tm* out);
// The tm read as UTC; -1 when it lies before 1970 or cannot be converted.
time_t TmToUtcTime(const struct tm* in);
// 0 gives the null value; otherwise the UTC parts of t, or the invalid marker.
DateTimeValue TimeTToDateTimeValue(time_t t);
// The validated parts of the tm, or the invalid marker.
DateTimeValue TmToDateTimeValue(const struct tm* in);
// 0 for the null date; else midnight (or the time) UTC, -1 when it cannot be
// converted.
time_t DateToTimeT(const DateValue& v);
time_t DateTimeToTimeT(const DateTimeValue& v);
// Field copies without validation (weekday and milliseconds 0; leap not set).
qel::SystemTime SystemTimeFromValue(const DateTimeValue& v);
DateTimeValue ValueFromSystemTime(const qel::SystemTime& st);

// --- Time zone ----------------------------------------------------------------
// Fills the record from the machine's zone as it stands now.
void LoadTimeZone(TimeZoneRecord& record);
// The process-wide record: loaded once, on first use, then never refreshed.
const TimeZoneRecord& ProcessTimeZone();
void EnsureTimeZoneLoaded();
// The moment a Windows-form daylight rule (SystemTime: month, week 1-5 with 5
// the last, weekday 0 = Sunday, hour) names in the year, at hour:00:00. An
// invalid rule throws (653, 654, 655 or 656).
void DaylightTransition(DateTimeValue& out, uint16_t year, const qel::SystemTime& rule);
// The UTC moments at which daylight time starts and ends in the year (start
// later than end for a season across the turn of the year); false when the
// zone switches nothing that year. Read afresh from the zone on every call.
bool DaylightPeriod(uint16_t year, DateTimeValue& start, DateTimeValue& end);
// Null stays null. A result outside the years 1-9999 is the invalid marker.
// A local time in the hour skipped in spring reads as standard time; one in
// the hour repeated in autumn reads as daylight time (its first occurrence).
DateTimeValue LocalToUtc(const DateTimeValue& v, const TimeZoneRecord& record);
DateTimeValue UtcToLocal(const DateTimeValue& v, const TimeZoneRecord& record);

}  // namespace qelDate
