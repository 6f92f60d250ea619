// qelDate::QelDate: a calendar date (YYYYMMDD, 0 = null) with validation,
// masks, arithmetic by unit, differences and comparisons.
//
// Storage hooks: every reading operation calls Load first and every changing
// operation calls Store afterwards and returns its result. A subclass ties
// the value to outside storage by overriding them (the base ones do nothing
// and answer true). When Load fails, a getter gives -1 (a text operation an
// empty text) and a changing operation returns false without changing
// anything. A failed operation leaves the value as it was.
//
// A plain value: one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "QelUtils/DateTimeValues.h"

namespace qelDate {

class QelDateTime;

class QelDate {
 public:
  QelDate();
  QelDate(const QelDate& other);
  // The date of the date-time's local view; null when it cannot be read.
  explicit QelDate(const QelDateTime& other);
  // An invalid number leaves the date null.
  explicit QelDate(int yyyymmdd);
  // Invalid parts throw QelExceptDateTime 651 with the parts as "%Y.%m.%d.".
  QelDate(int year, int month, int day);
  virtual ~QelDate();

  // Load, then whether the date is null; true when Load fails.
  virtual bool IsNull() const;
  virtual bool Store();
  // May refresh the value from the outside storage; const because it does
  // not change what the object stands for.
  virtual bool Load() const;

  bool SetToday();  // the UTC date of the current time
  bool Clear();
  // Validated; false (no exception) for invalid parts.
  bool SetDate(int year, int month, int day);
  // False when Load fails or the parts are not a valid date (null is valid).
  bool GetDate(int& year, int& month, int& day) const;
  int16_t GetYear() const;
  int16_t GetMonth() const;
  int16_t GetDay() const;
  bool SetInt(int yyyymmdd);
  int GetInt() const;
  operator int() const { return GetInt(); }

  // Throws QelExceptDateTime 653, 654 or 655 for an invalid number.
  QelDate& operator=(int yyyymmdd);
  QelDate& operator=(const QelDate& other);
  QelDate& operator=(const QelDateTime& other);

  std::string ToString() const;  // "%Y.%m.%d."
  // Empty for a null date.
  std::string Format(const std::string& mask) const;
  // Parts the mask does not name keep their current values. Invalid parts
  // give false, or throw 653-655 when throwErrors.
  bool Parse(const char* text, const char* mask, bool throwErrors);
  // 0 gives null; a time that cannot be converted gives false, or
  // QelExceptBaseArg 18 with t in decimal when throwErrors.
  bool SetTimeT(time_t t, bool throwErrors);
  // Midnight UTC of the date; 0 for null; -1 when Load fails or the date is
  // before 1970.
  time_t ToTimeT() const;
  bool ToTm(struct tm* out) const;

  bool IsSet() const;
  bool IsLeapYear() const;
  bool IsValid(bool throwErrors) const;
  int16_t DaysInMonth() const;  // -1 when Load fails

  // Years and months clamp the day to the resulting month (31 January plus
  // one month is the last day of February). Every step fails, without a
  // change, when the date is null or invalid or the result leaves the years
  // 1-9999.
  bool AddYears(int n);
  bool AddMonths(int n);
  bool AddDays(int n);
  bool SubtractYears(int n);
  bool SubtractMonths(int n);
  bool SubtractDays(int n);
  QelDate& operator++() {
    AddDays(1);
    return *this;
  }
  QelDate& operator--() {
    SubtractDays(1);
    return *this;
  }
  QelDate& operator++(int) {
    AddDays(1);
    return *this;
  }
  QelDate& operator--(int) {
    SubtractDays(1);
    return *this;
  }

  // The span's year, month and day parts as counts. Adding rolls a day past
  // the month's end over into the next month; subtracting clamps it.
  QelDate& operator+=(const QelDate& span);
  QelDate& operator-=(const QelDate& span);

  // b minus a; -1 when either Load fails.
  static int YearsBetween(const QelDate& a, const QelDate& b);
  static int MonthsBetween(const QelDate& a, const QelDate& b);
  static int DaysBetween(const QelDate& a, const QelDate& b);

  // The value as it stands, without Load (for subclasses and comparisons).
  const DateValue& Value() const { return value_; }

 protected:
  // Sets the value and stores it.
  bool Replace(const DateValue& v);

  mutable DateValue value_;

 private:
  bool Step(void (*step)(DateValue&, int32_t), int n, bool clamp);
  bool AddSpan(const QelDate& span, int sign);
};

QelDate operator+(QelDate a, const QelDate& span);
QelDate operator-(QelDate a, const QelDate& span);
bool operator==(const QelDate& a, const QelDate& b);
bool operator!=(const QelDate& a, const QelDate& b);
bool operator<(const QelDate& a, const QelDate& b);
bool operator<=(const QelDate& a, const QelDate& b);
bool operator>(const QelDate& a, const QelDate& b);
bool operator>=(const QelDate& a, const QelDate& b);

}  // namespace qelDate
