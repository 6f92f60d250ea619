// The value layer: calendar, validation codes, unit arithmetic, differences,
// conversions and local/UTC conversion on both sides of each switch-over.
#include "QelUtils/DateTimeValues.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "QelUtils/QelExceptDateTime.h"

namespace qelDate {
namespace {

// Both trailing flags are off, so the parts go in without a check and nothing is refused. The
// tests need this to build days that do not exist, such as 29 February 2001 in BrokenDownTime.
DateTimeValue At(int32_t y, int32_t mo, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0) {
  DateTimeValue v;
  SetDateParts(v, y, mo, d, false, false);
  SetTimeParts(v, h, mi, s, false, false);
  return v;
}

// Puts date and time into one string of fixed width, so a single comparison covers both fields.
// The zero padding keeps small values readable: half past midnight on the first day of year 1
// gives "00010101 003000". The leap flag is not part of the text and has to be checked on its own.
std::string Text(const DateTimeValue& v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%08d %06d", v.date, v.time);
  return buffer;
}

TEST(DateCalendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2004));
  EXPECT_FALSE(IsLeapYear(2001));
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2001, 2), 28);
  EXPECT_EQ(DaysInMonth(2001, 12), 31);
  EXPECT_EQ(DaysInMonth(2001, 0), 0);
  EXPECT_EQ(DaysInMonth(2001, 13), 0);
  // Both end months count, so 1 to 3 gives 91 days in a leap year. A first month after the last is
  // an empty range with sum 0, not an error.
  EXPECT_EQ(SumDaysInMonths(2000, 1, 3), 31 + 29 + 31);
  EXPECT_EQ(SumDaysInMonths(2000, 5, 4), 0);
  DateValue v;
  // The check is off so that 31 February can be stored at all; ClampDay then answers with the last
  // real day of that month.
  SetDateParts(v, 2001, 2, 31, false, false);
  EXPECT_EQ(ClampDay(v), 28);
}

TEST(DateValidation, DatesWithTheirCodes) {
  // The code and argument columns are what the exception must carry. The argument shows the parts
  // as they were given, without zero padding. The row 0.0.0 is valid because it is the null date,
  // while a zero in just some of the parts is an error.
  struct Case {
    int32_t y, m, d;
    int32_t code;  // 0: valid
    const char* argument;
  } cases[] = {
      {0, 0, 0, 0, ""},
      {2000, 2, 29, 0, ""},
      {1, 1, 1, 0, ""},
      {9999, 12, 31, 0, ""},
      {2001, 2, 29, 655, "2001.2.29"},
      {10000, 1, 1, 653, "10000.1.1"},
      {0, 1, 1, 653, "0.1.1"},
      {2001, 13, 1, 654, "2001.13.1"},
      {2001, 0, 5, 654, "2001.0.5"},
      {2001, 4, 31, 655, "2001.4.31"},
      {2001, 4, 0, 655, "2001.4.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "." + std::to_string(c.m) + "." + std::to_string(c.d));
    EXPECT_EQ(CheckDate(c.y, c.m, c.d, false), c.code == 0);
    // The same row is checked again in packed form: 2001, 2, 29 becomes 20010229. A month of 13
    // still fits its two digits and gives 20011301, so the wrong part stays visible after packing.
    EXPECT_EQ(CheckDateInt(c.y * 10000 + c.m * 100 + c.d, false), c.code == 0);
    if (c.code == 0) {
      EXPECT_NO_THROW(CheckDate(c.y, c.m, c.d, true));
      continue;
    }
    try {
      CheckDate(c.y, c.m, c.d, true);
      ADD_FAILURE() << "no exception";
    } catch (const QelExceptDateTime& e) {
      EXPECT_EQ(e.GetCode(), c.code);
      // ASSERT leaves the test when the list has another size, so the index on the next line
      // cannot run past its end.
      ASSERT_EQ(e.GetArgs().size(), 1u);
      EXPECT_EQ(e.GetArgs()[0], c.argument);
    }
  }
}

TEST(DateValidation, TimesWithTheirCodes) {
  // One code per part: 656 for the hour, 657 for the minute, 658 for the second. A second of 60 is
  // refused even at 23:59, so leap seconds have no representation here.
  struct Case {
    int32_t h, m, s;
    int32_t code;
    const char* argument;
  } cases[] = {
      {0, 0, 0, 0, ""},          {23, 59, 59, 0, ""},         {24, 0, 0, 656, "24:0:0"},
      {-1, 0, 0, 656, "-1:0:0"}, {12, 60, 0, 657, "12:60:0"}, {23, 59, 60, 658, "23:59:60"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckTime(c.h, c.m, c.s, false), c.code == 0);
    // Packing keeps a bad part from carrying into its neighbour: 12:60:0 becomes 126000, not
    // 130000, and must fail just as the separate parts do.
    EXPECT_EQ(CheckTimeInt(c.h * 10000 + c.m * 100 + c.s, false), c.code == 0);
    if (c.code == 0) continue;
    try {
      CheckTime(c.h, c.m, c.s, true);
      ADD_FAILURE() << "no exception for " << c.argument;
    } catch (const QelExceptDateTime& e) {
      EXPECT_EQ(e.GetCode(), c.code);
      EXPECT_EQ(e.GetArgs().at(0), c.argument);
    }
  }
}

TEST(DateValidation, DateTimeNumbers) {
  // One number can hold a date alone (20001231) or a date followed by six digits of time. The
  // largest, 99991231235959, is below 2^53, so a double holds it exactly.
  for (double ok : {0.0, 10101.0, 20001231.0, 99991231235959.0})
    EXPECT_TRUE(CheckDateTimeNumber(ok, false)) << ok;
  // The three faults are a day of 0, a second of 60 and a negative number. Unlike the checks on
  // separate parts, they share the one code 650.
  for (double bad : {10100.0, 99991231235960.0, -1.0}) {
    EXPECT_FALSE(CheckDateTimeNumber(bad, false)) << bad;
    try {
      CheckDateTimeNumber(bad, true);
      ADD_FAILURE() << bad;
    } catch (const QelExceptDateTime& e) {
      EXPECT_EQ(e.GetCode(), 650);
      EXPECT_EQ(e.GetArgs().size(), 1u);
    }
  }
}

// A setter must check before it writes. Three calls report false and one throws, and the text
// afterwards must still be the starting value in both fields.
TEST(DateParts, FailedValidationLeavesTheValue) {
  DateTimeValue v = At(2001, 5, 6, 7, 8, 9);
  EXPECT_FALSE(SetDateParts(v, 2001, 2, 30, true, false));
  EXPECT_FALSE(SetTimeParts(v, 7, 61, 0, true, false));
  EXPECT_FALSE(SetDateInt(v, 20011301));
  EXPECT_THROW(SetDateParts(v, 2001, 2, 30, true, true), QelExceptDateTime);
  EXPECT_EQ(Text(v), "20010506 070809");
  EXPECT_TRUE(SetDateInt(v, 20000229));
  // The leap flag is stored in the value and has to be set together with the date; 2000 is a leap
  // year.
  EXPECT_EQ(v.leap, 1);
  int32_t y, m, d;
  EXPECT_TRUE(GetDateParts(v, y, m, d));
  EXPECT_EQ(y * 10000 + m * 100 + d, 20000229);
}

// Month steps change year and month and leave the day alone, so 31 January plus one month is
// 20010231, a day that does not exist. Callers who need a real day have to clamp it themselves.
// Counts above twelve carry into the year: December 2001 plus 25 is January 2004.
TEST(DateArithmetic, MonthsKeepTheDay) {
  struct Case {
    int32_t from, n, to;
  } cases[] = {
      {20001215, 1, 20010115},   {20001215, 12, 20011215},  {20010131, 1, 20010231},
      {20010115, -1, 20001215},  {20010315, -14, 20000115}, {20011215, 25, 20040115},
      {20010115, -12, 20000115}, {20010101, -1, 20001201},
  };
  for (const Case& c : cases) {
    DateValue v;
    SetDateInt(v, c.from);
    AddMonths(v, c.n);
    EXPECT_EQ(v.date, c.to) << c.from << " + " << c.n;
    // The value is set again because the addition changed it in place. Subtracting the negated
    // count must then reach the same date as the addition.
    SetDateInt(v, c.from);
    SubtractMonths(v, -c.n);
    EXPECT_EQ(v.date, c.to) << c.from << " - " << -c.n;
  }
}

// Day steps go through the real month lengths. From 5 March 2001, going back 33 days uses 5 to
// reach 28 February and 28 more to reach 31 January. The count 3652058 spans the whole calendar,
// from the first day of year 1 to the last of 9999.
TEST(DateArithmetic, DaysCarryThroughMonthsAndYears) {
  struct Case {
    int32_t from, n, to;
  } cases[] = {
      {20000228, 1, 20000229},  {20010228, 1, 20010301},  {20010305, -33, 20010131},
      {20001231, 1, 20010101},  {20010101, -1, 20001231}, {20000101, 366, 20010101},
      {20010301, -1, 20010228}, {20000301, -1, 20000229}, {10101, 3652058, 99991231},
      {20010231, 0, 20010303},  // a day past the month's end rolls over
  };
  for (const Case& c : cases) {
    DateValue v;
    // The packed number is split and stored unchecked because the last row starts from 31
    // February, which a checked setter would refuse.
    SetDateParts(v, HighField(c.from), MiddleField(c.from), LowField(c.from), false, false);
    AddDays(v, c.n);
    EXPECT_EQ(v.date, c.to) << c.from << " + " << c.n;
    // The carry may have changed the year, so the stored flag is compared with a fresh calculation
    // for the year that was reached.
    EXPECT_EQ(v.leap, IsLeapYear(YearOf(v)) ? 1 : 0);
  }
}

// The day stays 29 even in a year without that day. Going back five years from 2001 reaches 1996,
// where the same date is real again and the flag must return to 1.
TEST(DateArithmetic, YearsRecomputeTheLeapFlag) {
  DateValue v;
  SetDateInt(v, 20000229);
  AddYears(v, 1);
  EXPECT_EQ(v.date, 20010229);  // not clamped here
  EXPECT_EQ(v.leap, 0);
  SubtractYears(v, 5);
  EXPECT_EQ(v.date, 19960229);
  EXPECT_EQ(v.leap, 1);
}

TEST(DateArithmetic, TimeUnitsCarryIntoTheDate) {
  DateTimeValue v = At(2000, 12, 31, 23, 59, 59);
  AddSeconds(v, 1);
  EXPECT_EQ(Text(v), "20010101 000000");
  // One hour before 00:30 borrows a day, and on the first of March that borrow also crosses the
  // month's end, to 28 February in 2001.
  v = At(2001, 3, 1, 0, 30, 0);
  AddHours(v, -1);
  EXPECT_EQ(Text(v), "20010228 233000");
  v = At(2001, 3, 1, 0, 30, 0);
  SubtractMinutes(v, 31);
  EXPECT_EQ(Text(v), "20010228 235900");
  v = At(2001, 1, 1, 10, 0, 0);
  // The count is 365 full days plus five minutes. As 2001 has 365 days, the result is the same
  // time on the next 1 January, five minutes later.
  AddMinutes(v, 60 * 24 * 365 + 5);
  EXPECT_EQ(Text(v), "20020101 100500");
  v = At(2001, 1, 1, 10, 0, 0);
  // 36001 seconds are ten hours and one second, which is just enough to pass midnight and the turn
  // of the year.
  SubtractSeconds(v, 36001);
  EXPECT_EQ(Text(v), "20001231 235959");
}

// A null value has no date to count from and stays null whatever is added. A result outside the
// calendar puts -1 in the date field instead of a wrapped number; the two extreme counts also
// cover negation, since INT32_MIN has no positive counterpart in 32 bits.
TEST(DateArithmetic, NullAndHugeCountsStayDefined) {
  DateTimeValue null;
  AddDays(null, 5);
  AddHours(null, 30);
  AddMonths(null, 3);
  EXPECT_TRUE(IsNullDateTime(null));
  DateValue v;
  SetDateInt(v, 20010101);
  AddYears(v, INT32_MAX);
  EXPECT_EQ(v.date, -1);
  SetDateInt(v, 20010101);
  AddDays(v, INT32_MIN);
  EXPECT_EQ(v.date, -1);
  DateTimeValue t = At(2001, 1, 1);
  AddSeconds(t, INT32_MAX);  // about 68 years
  EXPECT_EQ(YearOf(t), 2069);
}

// The second argument minus the first, so the result is negative when the second is earlier: from
// 10:05 to 09:00 is -65 minutes. Hours cross the day boundary: 23:00 on 31 January to 01:00 on 1
// February is 2.
TEST(DateDifferences, SignedBMinusA) {
  DateValue a, b;
  SetDateInt(a, 20010131);
  SetDateInt(b, 20010201);
  EXPECT_EQ(DaysBetween(a, b), 1);
  SetDateInt(a, 20000101);
  SetDateInt(b, 20010101);
  EXPECT_EQ(DaysBetween(a, b), 366);
  EXPECT_EQ(DaysBetween(b, a), -366);
  EXPECT_EQ(YearsBetween(a, b), 1);
  SetDateInt(a, 20001201);
  EXPECT_EQ(MonthsBetween(a, b), 1);
  EXPECT_EQ(HoursBetween(At(2001, 1, 31, 23), At(2001, 2, 1, 1)), 2);
  EXPECT_EQ(SecondsBetween(At(2001, 1, 1, 10, 0, 10), At(2001, 1, 1, 10, 0, 30)), 20);
  EXPECT_EQ(MinutesBetween(At(2001, 1, 1, 10, 5), At(2001, 1, 1, 9, 0)), -65);
}

TEST(DateDifferences, WholeYearRangeDoesNotOverflow) {
  DateTimeValue first = At(1, 1, 1), last = At(9999, 12, 31, 23, 59, 59);
  // With this many days the minutes come to 5258964959 and the seconds to 315537897599. Both are
  // beyond 32 bits, so results and intermediate products need 64.
  const int64_t days = 3652058;
  EXPECT_EQ(DaysBetween(first, last), days);
  EXPECT_EQ(HoursBetween(first, last), days * 24 + 23);
  EXPECT_EQ(MinutesBetween(first, last), (days * 24 + 23) * 60 + 59);
  EXPECT_EQ(SecondsBetween(first, last), ((days * 24 + 23) * 60 + 59) * 60 + 59);
  EXPECT_EQ(SecondsBetween(last, first), -SecondsBetween(first, last));
}

TEST(DateComparisons, DateThenTime) {
  // The earlier date has the later time of day here, so this fails if the time is compared before
  // the date.
  EXPECT_LT(CompareDateTimes(At(2001, 1, 1, 23), At(2001, 1, 2, 0)), 0);
  EXPECT_GT(CompareDateTimes(At(2001, 1, 1, 0, 0, 1), At(2001, 1, 1)), 0);
  EXPECT_EQ(CompareDateTimes(DateTimeValue{}, DateTimeValue{}), 0);
}

// Two numbers have a special meaning: 0 stands for null in both directions, and -1 for an invalid
// value. The first second of 1970 therefore cannot be told from null. The value 978307199 is the
// last second of 2000 in UTC.
TEST(DateConversions, TimeT) {
  EXPECT_TRUE(IsNullDateTime(TimeTToDateTimeValue(0)));
  EXPECT_TRUE(IsInvalidMarker(TimeTToDateTimeValue(-1)));
  DateTimeValue v = TimeTToDateTimeValue(978307199);
  EXPECT_EQ(Text(v), "20001231 235959");
  EXPECT_EQ(v.leap, 1);
  EXPECT_EQ(DateTimeToTimeT(v), 978307199);
  DateValue d;
  SetDateInt(d, 20010101);
  EXPECT_EQ(DateToTimeT(d), 978307200);
  EXPECT_EQ(DateToTimeT(DateValue{}), 0);
  SetDateInt(d, 19500101);
  EXPECT_EQ(DateToTimeT(d), -1);  // before 1970: not a time_t of this system
  // Past the year 9999 the parts no longer validate.
  EXPECT_TRUE(IsInvalidMarker(TimeTToDateTimeValue(253402300800)));
}

// The struct counts years from 1900 and months from 0, so January 2000 is 100 and 0. Years before
// 1900, impossible days and null are refused. A refused value leaves day 0 in the struct, which
// converts back to the invalid marker.
TEST(DateConversions, BrokenDownTime) {
  struct tm parts;
  ASSERT_TRUE(DateTimeToTm(At(2000, 1, 2, 3, 4, 5), &parts));
  EXPECT_EQ(parts.tm_year, 100);
  EXPECT_EQ(parts.tm_mon, 0);
  EXPECT_EQ(parts.tm_mday, 2);
  EXPECT_EQ(parts.tm_sec, 5);
  EXPECT_EQ(parts.tm_wday, 0);
  EXPECT_FALSE(DateTimeToTm(At(1899, 12, 31), &parts));
  EXPECT_EQ(parts.tm_mday, 0);
  EXPECT_FALSE(DateTimeToTm(At(2001, 2, 29), &parts));
  EXPECT_FALSE(DateToTm(DateValue{}, &parts));
  EXPECT_TRUE(IsInvalidMarker(TmToDateTimeValue(&parts)));
}

TEST(DateConversions, SystemTimeRoundTrip) {
  DateTimeValue v = At(2001, 2, 3, 4, 5, 6);
  qel::SystemTime st = SystemTimeFromValue(v);
  EXPECT_EQ(st.year, 2001);
  // 3 February 2001 was a Saturday, so the 0 shows that the weekday is not worked out from the
  // date. Callers must not read it as Sunday.
  EXPECT_EQ(st.dayOfWeek, 0);
  EXPECT_EQ(Text(ValueFromSystemTime(st)), Text(v));
}

TEST(DaylightTransition, RulesOfTheWindowsForm) {
  struct Case {
    uint16_t year, month, week, weekday, hour;
    const char* expected;
  } cases[] = {
      {2024, 3, 5, 0, 2, "20240331 020000"},   // last Sunday of March
      {2024, 10, 5, 0, 3, "20241027 030000"},  // last Sunday of October
      {2024, 10, 1, 0, 2, "20241006 020000"},  // first Sunday of October
      {2024, 4, 1, 1, 2, "20240401 020000"},   // first Monday, on the 1st
      {2024, 4, 2, 1, 2, "20240408 020000"},
      {2024, 6, 5, 0, 2, "20240630 020000"},  // June 2024 has five Sundays
      {2024, 2, 5, 4, 1, "20240229 010000"},  // last Thursday of a leap February
  };
  for (const Case& c : cases) {
    qel::SystemTime rule;
    rule.month = c.month;
    // In a rule the day field holds a week number, not a day of the month: 1 is the first such
    // weekday and 5 the last one, whether it is the fourth or the fifth. April 2024 starts on a
    // Monday, so week 2 with weekday 1 is the 8th.
    rule.day = c.week;
    rule.dayOfWeek = c.weekday;
    rule.hour = c.hour;
    DateTimeValue out;
    DaylightTransition(out, c.year, rule);
    EXPECT_EQ(Text(out), c.expected);
  }
  qel::SystemTime bad;
  bad.month = 13;
  DateTimeValue out;
  EXPECT_THROW(DaylightTransition(out, 2024, bad), QelExceptDateTime);
  // The month is put back in range first, so it cannot be the cause of the second exception;
  // weekdays run from 0 to 6.
  bad.month = 3;
  bad.dayOfWeek = 7;
  EXPECT_THROW(DaylightTransition(out, 2024, bad), QelExceptDateTime);
}

// Sets TZ for one test and puts the previous zone back afterwards.
class TimeZoneTest : public ::testing::Test {
 protected:
  // The order matters: tzset makes the C library read the new TZ, and the record is loaded after
  // that. A test may call this several times and goes on with the latest zone.
  void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
    LoadTimeZone(record_);
  }
  void TearDown() override {
    // A TZ that was not set before is removed again, so later tests in this process see the
    // machine's own zone. The tzset below makes either change take effect.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void SetUp() override {
    // The text is copied because the pointer from getenv may no longer be good after UseZone calls
    // setenv.
    if (const char* tz = getenv("TZ")) saved_ = tz;
  }

  struct Conversion {
    DateTimeValue from;
    const char* to;
  };
  void ExpectLocalToUtc(std::initializer_list<Conversion> cases) {
    for (const Conversion& c : cases) EXPECT_EQ(Text(LocalToUtc(c.from, record_)), c.to) << Text(c.from);
  }
  void ExpectUtcToLocal(std::initializer_list<Conversion> cases) {
    for (const Conversion& c : cases) EXPECT_EQ(Text(UtcToLocal(c.from, record_)), c.to) << Text(c.from);
  }

  TimeZoneRecord record_;
  std::optional<std::string> saved_;
};

TEST_F(TimeZoneTest, CentralEuropeanRecord) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // The bias is the number of minutes to add to local time to get UTC, so zones east of Greenwich
  // are negative. The daylight bias comes on top: summer time here is -120 in total. The zone text
  // has the same sign habit, with -1 for one hour ahead.
  EXPECT_EQ(record_.bias, -60);
  EXPECT_EQ(record_.daylightBias, -60);
  EXPECT_EQ(record_.loaded, 1);
  DateTimeValue start, end;
  // The period is given in UTC. Spring starts at 02:00 standard time and autumn ends at 03:00
  // summer time, and both are 01:00 UTC. No record is passed, so the answer depends on the zone
  // that UseZone made current.
  ASSERT_TRUE(DaylightPeriod(2024, start, end));
  EXPECT_EQ(Text(start), "20240331 010000");
  EXPECT_EQ(Text(end), "20241027 010000");
}

TEST_F(TimeZoneTest, CentralEuropeanSwitchOvers) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // The rows sit one second before and exactly on each switch. In spring the local clock goes from
  // 01:59:59 to 03:00:00; in autumn it falls from 02:59:59 to 02:00:00, so two UTC hours show the
  // same local hour.
  ExpectUtcToLocal({
      {At(2024, 1, 15, 12), "20240115 130000"},
      {At(2024, 7, 15, 12), "20240715 140000"},
      {At(2024, 3, 31, 0, 59, 59), "20240331 015959"},
      {At(2024, 3, 31, 1, 0, 0), "20240331 030000"},
      {At(2024, 10, 27, 0, 59, 59), "20241027 025959"},
      {At(2024, 10, 27, 1, 0, 0), "20241027 020000"},
      {At(2024, 10, 27, 1, 59, 59), "20241027 025959"},
      {At(2024, 10, 27, 2, 0, 0), "20241027 030000"},
      {At(2024, 12, 31, 23, 30), "20250101 003000"},
  });
  // Going back, local times in the gap and in the repeated hour need a fixed choice. 02:30 in
  // March takes the standard hour and gives 01:30 UTC; 02:30 in October takes the summer two hours
  // and gives 00:30 UTC.
  ExpectLocalToUtc({
      {At(2024, 1, 15, 12), "20240115 110000"},
      {At(2024, 7, 15, 12), "20240715 100000"},
      {At(2024, 3, 31, 1, 59, 59), "20240331 005959"},
      {At(2024, 3, 31, 2, 30, 0), "20240331 013000"},  // skipped hour: read as standard time
      {At(2024, 3, 31, 3, 0, 0), "20240331 010000"},
      {At(2024, 10, 27, 2, 30, 0), "20241027 003000"},  // repeated hour: its first occurrence
      {At(2024, 10, 27, 3, 0, 0), "20241027 020000"},
      {At(2024, 10, 27, 3, 59, 59), "20241027 025959"},
      {At(2025, 1, 1, 0, 30), "20241231 233000"},
  });
}

TEST_F(TimeZoneTest, SouthernSeasonAcrossTheTurnOfTheYear) {
  UseZone("AEST-10AEDT,M10.1.0,M4.1.0/3");
  EXPECT_EQ(record_.bias, -600);
  EXPECT_EQ(record_.daylightBias, -60);
  DateTimeValue start, end;
  // Here the end lies before the start within the same year. Daylight time is therefore what comes
  // before the end or from the start on, and a plain test for lying between the two would turn the
  // seasons around.
  ASSERT_TRUE(DaylightPeriod(2024, start, end));
  EXPECT_EQ(Text(start), "20241005 160000");
  EXPECT_EQ(Text(end), "20240406 160000");
  ExpectUtcToLocal({
      {At(2024, 1, 15, 0), "20240115 110000"},  // summer: daylight time
      {At(2024, 7, 15, 0), "20240715 100000"},
      {At(2024, 4, 6, 15, 59, 59), "20240407 025959"},
      {At(2024, 4, 6, 16, 0, 0), "20240407 020000"},
      {At(2024, 10, 5, 15, 59, 59), "20241006 015959"},
      {At(2024, 10, 5, 16, 0, 0), "20241006 030000"},
      {At(2024, 12, 31, 13, 0, 0), "20250101 000000"},
  });
  // At 03:00 on 7 April the clock has already gone back, so ten hours are taken off and the result
  // is 17:00 UTC the day before. At 02:30 it is still eleven hours and 15:30.
  ExpectLocalToUtc({
      {At(2024, 1, 15, 11), "20240115 000000"},
      {At(2024, 7, 15, 10), "20240715 000000"},
      {At(2024, 4, 7, 2, 30), "20240406 153000"},  // repeated hour: its first occurrence
      {At(2024, 4, 7, 3, 0), "20240406 170000"},
      {At(2024, 10, 6, 1, 59, 59), "20241005 155959"},
      {At(2024, 10, 6, 3, 0, 0), "20241005 160000"},
  });
}

// These zones come from the system's zone files, where rules differ from year to year. The summer
// of 1970 must get one hour and not two, although the current rules of the zone have daylight
// saving.
TEST_F(TimeZoneTest, ZoneFilesOfTzdata) {
  UseZone("Europe/Budapest");
  EXPECT_EQ(record_.bias, -60);
  ExpectUtcToLocal({
      {At(2001, 3, 25, 0, 59, 59), "20010325 015959"},
      {At(2001, 3, 25, 1, 0, 0), "20010325 030000"},
      {At(1970, 7, 1, 12), "19700701 130000"},  // no daylight saving in Hungary then
  });
  // Irish winter time is tzdata's daylight time, with a negative saving.
  UseZone("Europe/Dublin");
  ExpectUtcToLocal({{At(2024, 1, 15, 12), "20240115 120000"}, {At(2024, 7, 15, 12), "20240715 130000"}});
  ExpectLocalToUtc({{At(2024, 1, 15, 12), "20240115 120000"}, {At(2024, 7, 15, 13), "20240715 120000"}});
  UseZone("Australia/Sydney");
  ExpectLocalToUtc({{At(2001, 1, 15, 11), "20010115 000000"}, {At(2001, 7, 15, 10), "20010715 000000"}});
}

TEST_F(TimeZoneTest, ZoneWithoutDaylightSaving) {
  UseZone("JST-9");
  EXPECT_EQ(record_.bias, -540);
  EXPECT_EQ(record_.daylightBias, 0);
  DateTimeValue start, end;
  // Without daylight rules there is no period to report, and the conversions use the plain nine
  // hours through the whole year, also across New Year.
  EXPECT_FALSE(DaylightPeriod(2024, start, end));
  ExpectLocalToUtc({{At(2024, 7, 1, 9), "20240701 000000"}, {At(2024, 1, 1, 5), "20231231 200000"}});
  ExpectUtcToLocal({{At(2024, 7, 1, 0), "20240701 090000"}});
}

TEST_F(TimeZoneTest, NullAndYearLimits) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_TRUE(IsNullDateTime(LocalToUtc(DateTimeValue{}, record_)));
  EXPECT_TRUE(IsNullDateTime(UtcToLocal(DateTimeValue{}, record_)));
  // One hour later would be in the year 10000 and one hour earlier than 00:30 in the year 0, so
  // both give the invalid marker. The limit is on the result: 01:30 on the first day still
  // converts.
  EXPECT_TRUE(IsInvalidMarker(UtcToLocal(At(9999, 12, 31, 23, 30), record_)));
  EXPECT_TRUE(IsInvalidMarker(LocalToUtc(At(1, 1, 1, 0, 30), record_)));
  EXPECT_EQ(Text(LocalToUtc(At(1, 1, 1, 1, 30), record_)), "00010101 003000");
}

// Every UTC hour of a year goes to local time and back, except the second
// pass through the repeated autumn hour (local time names its first pass).
TEST_F(TimeZoneTest, RoundTripThroughAYear) {
  const char* step = getenv("QELDB_DATE_ROUNDTRIP_STEP_MINUTES");
  // 397 has no factor in common with the 1440 minutes of a day, so the default step meets a
  // different time of day at each sample of the year. A smaller step from the environment makes
  // the test denser and slower.
  int32_t stepMinutes = step ? std::atoi(step) : 397;
  // Text that is not a number becomes 0, and with a step of 0 or less the loop would never leave
  // 2024 at its end.
  if (stepMinutes < 1) stepMinutes = 1;
  for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3"}) {
    UseZone(zone);
    for (DateTimeValue utc = At(2024, 1, 1); YearOf(utc) == 2024; AddMinutes(utc, stepMinutes)) {
      DateTimeValue local = UtcToLocal(utc, record_);
      DateTimeValue back = LocalToUtc(local, record_);
      if (CompareDateTimes(back, utc) != 0) {
        // Only the repeated hour may map back one hour earlier.
        DateTimeValue earlier = utc;
        AddMinutes(earlier, -60);
        // For example, 01:10 UTC on 27 October shows as 02:10 in the first zone and comes back as
        // 00:10 UTC, exactly sixty minutes early. Another distance is a failure.
        EXPECT_EQ(Text(back), Text(earlier)) << zone << " " << Text(utc);
      }
    }
  }
}

}  // namespace
}  // namespace qelDate
