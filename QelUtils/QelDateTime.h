// qelDate::QelDateTime: a date with a time of day, kept in UTC.
//
// Most operations take a flag `local`: when true, a reading operation works
// on the value converted to local time by the machine's zone, and a setting
// operation reads its input as local time and stores the UTC result. With the
// flag false the stored value is read and written unchanged.
//
// Storage hooks as in QelDate (QelDate.h): reading operations call Load
// first, changing ones call Store afterwards and return its result; when Load
// fails a getter gives -1, a text operation an empty text, and a changing
// operation returns false without a change.
//
// A plain value: one object is used by one thread at a time. The process-wide
// time-zone record is loaded (thread-safely) by every constructor.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "QelUtils/DateTimeValues.h"
#include "QelUtils/QelDate.h"

namespace qelDate {

class QelDateTime {
 public:
  QelDateTime();
  // Invalid parts throw QelExceptDateTime 651; with toUtc the parts are local
  // time, and a conversion that gives no value throws 652. The argument is the
  // parts as "%Y.%m.%d." (date only) or "%Y.%m.%d. %H:%M:%S".
  QelDateTime(int year, int month, int day, bool toUtc);
  QelDateTime(int year, int month, int day, int hour, int minute, int second, bool toUtc);
  QelDateTime(const QelDateTime& other);
  // Local midnight of the date.
  explicit QelDateTime(const QelDate& date);
  // YYYYMMDDHHMMSS or YYYYMMDD as digits; throws 18 when invalid.
  QelDateTime(double v, bool toUtc);
  // Throws QelExceptBaseArg 18 when t cannot be converted.
  QelDateTime(time_t t, bool toUtc);
  virtual ~QelDateTime();

  virtual bool IsNull() const;
  virtual bool Store();
  virtual bool Load() const;

  bool SetNow();
  bool Clear();
  QelDateTime& operator=(const QelDateTime& other);
  // 0.0 clears; otherwise as SetDoubleEx (v, true, false, true).
  QelDateTime& operator=(double v);
  QelDateTime& operator=(const QelDate& date);

  // Replace the date (or the time) of the (local) value; validated, false
  // when invalid or when the local time has no UTC value.
  bool SetDate(int year, int month, int day, bool local);
  bool SetDate(const QelDate& date, bool local);
  bool SetTime(int hour, int minute, int second, bool local);
  bool SetDateTime(int year, int month, int day, int hour, int minute, int second, bool local);
  // The time is kept when keepTime, else midnight.
  bool SetDateInt(int yyyymmdd, bool local, bool keepTime);

  // A null date when the value cannot be read.
  QelDate GetDate(bool local) const;
  bool GetDate(int& year, int& month, int& day, bool local) const;
  bool GetTime(int& hour, int& minute, int& second, bool local) const;
  bool GetDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second, bool local) const;
  int16_t GetYear(bool local) const;
  int16_t GetMonth(bool local) const;
  int16_t GetDay(bool local) const;
  int16_t GetHour(bool local) const;
  int16_t GetMinute(bool local) const;
  int16_t GetSecond(bool local) const;
  int GetDateInt(bool local) const;

  std::string DateToString(bool local) const;  // "%Y.%m.%d."
  std::string TimeToString(bool local) const;  // "%H:%M:%S"
  std::string ToString(bool local) const;      // "%Y.%m.%d. %H:%M:%S"
  // Empty for a null value.
  std::string Format(const std::string& mask, bool local) const;
  // Parts the mask does not name keep their current (local) values.
  bool Parse(const char* text, const char* mask, bool local, bool throwErrors);

  // v holds YYYYMMDDHHMMSS or YYYYMMDD as digits (0.0 clears). A failure is
  // false, or QelExceptDateTime 18 with v as argument when throwErrors. Store
  // runs only when store is true.
  bool SetDoubleEx(double v, bool store, bool local, bool throwErrors);
  bool SetDouble(double v, bool store, bool local, bool throwErrors) {
    return SetDoubleEx(v, store, local, throwErrors);
  }
  bool SetDoubleChecked(double v, bool local, bool throwErrors) {
    return SetDoubleEx(v, true, local, throwErrors);
  }
  // YYYYMMDDHHMMSS as a number; 0.0 for null, -1.0 when Load fails.
  double ToDouble(bool local) const;
  double GetDouble() const { return ToDouble(false); }

  // t = 0 gives null. A failure is false, or QelExceptBaseArg 18 with t in
  // decimal when throwErrors.
  bool SetTimeTEx(time_t t, bool store, bool local, bool throwErrors);
  bool SetTimeTChecked(time_t t, bool local, bool throwErrors) {
    return SetTimeTEx(t, true, local, throwErrors);
  }
  bool SetTimeT(time_t t) { return SetTimeTChecked(t, false, true); }
  // 0 for null; -1 when Load fails or the value is before 1970.
  time_t ToTimeT(bool local) const;
  time_t ToTimeT() const { return ToTimeT(false); }
  // Of the stored (UTC) value.
  bool ToTm(struct tm* out) const;

  bool IsSet() const;
  bool IsLeapYear(bool local) const;
  bool IsValid(bool throwErrors) const;
  int16_t DaysInMonth(bool local) const;

  // On the stored value. Years and months clamp the day to the resulting
  // month. Every step fails, without a change, when the value is null or
  // invalid or the result leaves the years 1-9999.
  bool AddYears(int n);
  bool AddMonths(int n);
  bool AddDays(int n);
  bool AddHours(int n);
  bool AddMinutes(int n);
  bool AddSeconds(int n);
  bool SubtractYears(int n);
  bool SubtractMonths(int n);
  bool SubtractDays(int n);
  bool SubtractHours(int n);
  bool SubtractMinutes(int n);
  bool SubtractSeconds(int n);

  // The span's six parts as counts (years, months, days, hours, minutes,
  // seconds). Adding rolls a day past the month's end over into the next
  // month; subtracting clamps it.
  QelDateTime& AddSpan(const QelDateTime& span);
  QelDateTime& SubtractSpan(const QelDateTime& span);
  QelDateTime& operator+=(const QelDateTime& span) { return AddSpan(span); }
  QelDateTime& operator-=(const QelDateTime& span) { return SubtractSpan(span); }

  // b minus a, both in local time. A value that cannot be loaded throws
  // QelExceptDateTime 651 with its date integer.
  static int YearsBetween(const QelDateTime& a, const QelDateTime& b);
  static int MonthsBetween(const QelDateTime& a, const QelDateTime& b);
  static int DaysBetween(const QelDateTime& a, const QelDateTime& b);
  static int64_t HoursBetween(const QelDateTime& a, const QelDateTime& b);
  static int64_t MinutesBetween(const QelDateTime& a, const QelDateTime& b);
  static int64_t SecondsBetween(const QelDateTime& a, const QelDateTime& b);

  // The stored (UTC) value as it stands, without Load.
  const DateTimeValue& Value() const { return value_; }

 protected:
  // Sets the value and stores it.
  bool Replace(const DateTimeValue& v);

  mutable DateTimeValue value_;

 private:
  // Load, then the value (its local view when local).
  bool View(DateTimeValue& out, bool local) const;
  // v read as local time when local; false when that has no UTC value.
  static bool ToStored(DateTimeValue& v, bool local);
  bool Step(void (*step)(DateTimeValue&, int32_t), int n);
  bool StepDate(void (*step)(DateValue&, int32_t), int n, bool clamp);
  QelDateTime& ApplySpan(const QelDateTime& span, int sign);
  int16_t Part(int32_t (*field)(const DateTimeValue&), bool local) const;
  template <class Result, class Parts>
  static Result Between(const QelDateTime& a, const QelDateTime& b,
                        Result (*measure)(const Parts&, const Parts&));
};

QelDateTime operator+(QelDateTime a, const QelDateTime& span);
QelDateTime operator-(QelDateTime a, const QelDateTime& span);
bool operator==(const QelDateTime& a, const QelDateTime& b);
bool operator!=(const QelDateTime& a, const QelDateTime& b);
bool operator<(const QelDateTime& a, const QelDateTime& b);
bool operator<=(const QelDateTime& a, const QelDateTime& b);
bool operator>(const QelDateTime& a, const QelDateTime& b);
bool operator>=(const QelDateTime& a, const QelDateTime& b);

}  // namespace qelDate
