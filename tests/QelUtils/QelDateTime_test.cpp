// qelDate::QelDateTime: UTC storage with local views, constructors and their
// codes, numbers and time_t, masks, arithmetic, spans, differences and the
// storage hooks. The zone is Central European for the whole program.
#include "QelUtils/QelDateTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "QelUtils/DateTimeMask.h"
#include "QelUtils/QelExceptDateTime.h"
#include "platform/CodePage.h"

namespace qelDate {
namespace {

// The process-wide zone record is loaded once: fix the zone before any test.
const bool kZoneFixed = [] {
  // POSIX counts the offset westwards, so CET-1 is one hour ahead of UTC. Summer time, two hours
  // ahead, runs from the last Sunday of March at 02:00 to the last Sunday of October at 03:00. The
  // final 1 replaces a TZ that is already set, which keeps the expected values independent of the
  // host.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // The value itself is of no interest; initialising the constant is what runs the lambda before
  // main starts the tests.
  return true;
}();

// The final false marks the parts as UTC already, so they are stored as given and the expected
// texts need no offset.
QelDateTime Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return QelDateTime(y, mo, d, h, mi, s, false);
}

TEST(QelDateTime, ConstructorsValidateAndConvert) {
  EXPECT_EQ(Utc(2001, 2, 3, 4, 5, 6).ToString(false), "2001.02.03. 04:05:06");
  // Noon in July is summer time, so two hours come off. Midnight on 1 January loses one and falls
  // into the previous year.
  EXPECT_EQ(QelDateTime(2024, 7, 1, 12, 0, 0, true).ToString(false), "2024.07.01. 10:00:00");
  EXPECT_EQ(QelDateTime(2024, 1, 1, true).ToString(false), "2023.12.31. 23:00:00");
  EXPECT_TRUE(QelDateTime().IsNull());
  struct Case {
    int y, mo, d, h, mi, s;
    bool toUtc;
    int32_t code;
    const char* argument;
  } cases[] = {
      {2001, 2, 29, 0, 0, 0, false, 651, "2001.02.29. 00:00:00"},
      {2001, 2, 3, 24, 0, 0, false, 651, "2001.02.03. 24:00:00"},
      {2001, 2, 3, 10, 0, 60, true, 651, "2001.02.03. 10:00:60"},
      {1, 1, 1, 0, 30, 0, true, 652, "0001.01.01. 00:30:00"},  // before year 1 in UTC
  };
  // Code 651 means that the parts themselves are no valid date or time, 652 that they are valid
  // but leave the supported range once converted. The first argument repeats the parts as given,
  // padded with zeros, and not the converted value.
  for (const Case& c : cases) {
    try {
      QelDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.toUtc);
      ADD_FAILURE() << c.argument;
    } catch (const QelExceptDateTime& e) {
      EXPECT_EQ(e.GetCode(), c.code);
      EXPECT_EQ(e.GetArgs().at(0), c.argument);
    }
  }
  try {
    QelDateTime(2001, 2, 29, false);
    ADD_FAILURE();
  } catch (const QelExceptDateTime& e) {
    EXPECT_EQ(e.GetCode(), 651);
    // The constructor without a time reports the date alone.
    EXPECT_EQ(e.GetArgs().at(0), "2001.02.29.");
  }
}

TEST(QelDateTime, LocalSettersAndGettersRoundTrip) {
  // Outside the hour skipped or repeated at a switch-over.
  const int cases[][6] = {{2024, 1, 15, 8, 30, 0},    {2024, 3, 31, 1, 59, 59},  {2024, 3, 31, 3, 0, 0},
                          {2024, 7, 1, 0, 0, 0},      {2024, 10, 27, 1, 59, 59}, {2024, 10, 27, 3, 0, 0},
                          {2024, 12, 31, 23, 59, 59}, {1, 1, 1, 1, 0, 0},        {9999, 12, 31, 23, 59, 59}};
  // The list includes both ends of the range: 01:00 on 1 January of year 1 is exactly midnight
  // UTC, the earliest storable moment, and at the other end the last second of 9999 is stored as
  // 22:59:59.
  for (const auto& c : cases) {
    QelDateTime v;
    ASSERT_TRUE(v.SetDateTime(c[0], c[1], c[2], c[3], c[4], c[5], true))
        << c[0] << "." << c[1] << "." << c[2];
    int p[6];
    ASSERT_TRUE(v.GetDateTime(p[0], p[1], p[2], p[3], p[4], p[5], true));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], c[i]) << c[0] << "." << c[1] << "." << c[2] << " part " << i;
  }
}

TEST(QelDateTime, LocalViewAcrossTheSwitchOvers) {
  // This is the last second of summer time, shown with +2 hours. One second later the offset is
  // +1, so the local clock falls back from 02:59:59 to 02:00:00 while the stored value simply
  // moves on.
  QelDateTime v = Utc(2024, 10, 27, 0, 59, 59);
  EXPECT_EQ(v.ToString(true), "2024.10.27. 02:59:59");
  EXPECT_TRUE(v.AddSeconds(1));
  EXPECT_EQ(v.ToString(true), "2024.10.27. 02:00:00");
  EXPECT_EQ(v.GetHour(true), 2);
  EXPECT_EQ(v.GetHour(false), 1);
  // In spring the clock jumps from 02:00 to 03:00 at this moment.
  v = Utc(2024, 3, 31, 1, 0, 0);
  EXPECT_EQ(v.TimeToString(true), "03:00:00");
  EXPECT_TRUE(v.SetTime(2, 30, 0, true));  // skipped hour: read as standard time
  // 02:30 less the standard hour gives 01:30 UTC, where summer time already applies, so reading it
  // back shows 03:30 and not the time that was set.
  EXPECT_EQ(v.ToString(false), "2024.03.31. 01:30:00");
  EXPECT_EQ(v.TimeToString(true), "03:30:00");
  EXPECT_TRUE(v.SetDate(2024, 7, 1, true));  // the local time of day is kept
  EXPECT_EQ(v.ToString(true), "2024.07.01. 03:30:00");
  // 03:30 is kept on the local clock, and the new date's offset of two hours is then applied.
  EXPECT_EQ(v.ToString(false), "2024.07.01. 01:30:00");
  EXPECT_EQ(v.DateToString(true), "2024.07.01.");
}

// The decimal digits are the parts: up to eight are year, month and day, and six more are hour,
// minute and second. Thus 10101 is 1 January of year 1, while 10100 has day 0 and fails. A
// fraction is cut off.
TEST(QelDateTime, DoublesAsDigits) {
  struct Case {
    double v;
    bool ok;
    const char* stored;
  } cases[] = {
      {20001231.0, true, "2000.12.31. 00:00:00"},
      {20001231235959.0, true, "2000.12.31. 23:59:59"},
      {10101.0, true, "0001.01.01. 00:00:00"},
      {20001231.5, true, "2000.12.31. 00:00:00"},
      {10100.0, false, ""},
      {99991231235960.0, false, ""},
      {20001232.0, false, ""},
      {20001231246000.0, false, ""},
  };
  for (const Case& c : cases) {
    QelDateTime v = Utc(2011, 11, 11, 11, 11, 11);
    EXPECT_EQ(v.SetDoubleEx(c.v, true, false, false), c.ok) << c.v;
    // A refused number must leave the earlier value untouched.
    EXPECT_EQ(v.ToString(false), c.ok ? c.stored : "2011.11.11. 11:11:11") << c.v;
  }
  QelDateTime v = Utc(2011, 11, 11);
  // Zero stands for null in both directions; assigning it is no error, unlike the invalid number
  // below.
  v = 0.0;
  EXPECT_TRUE(v.IsNull());
  try {
    v = 10100.0;
    ADD_FAILURE();
  } catch (const QelExceptDateTime& e) {
    EXPECT_EQ(e.GetCode(), 18);
    // Only the beginning of the message is compared, as rfind with position 0 finds nothing but a
    // prefix.
    EXPECT_EQ(std::string(e.what()).rfind(qel::Utf8ToCp1250("Érvénytelen adat!"), 0), 0u) << e.what();
  }
  EXPECT_TRUE(v.SetDoubleChecked(20240701120000.0, true, true));
  EXPECT_EQ(v.ToString(false), "2024.07.01. 10:00:00");
  EXPECT_EQ(v.ToDouble(true), 20240701120000.0);
  EXPECT_EQ(v.GetDouble(), 20240701100000.0);
  EXPECT_EQ(QelDateTime().ToDouble(false), 0.0);
  EXPECT_EQ(Utc(2000, 12, 31, 23, 59, 59).ToDouble(false), 20001231235959.0);
  EXPECT_EQ(QelDateTime(20001231235959.0, false).ToString(false), "2000.12.31. 23:59:59");
}

TEST(QelDateTime, TimeT) {
  QelDateTime v;
  EXPECT_TRUE(v.SetTimeT(978307199));
  EXPECT_EQ(v.ToString(false), "2000.12.31. 23:59:59");
  EXPECT_EQ(v.ToTimeT(), 978307199);
  // The local form adds the zone offset to the seconds, here one winter hour.
  EXPECT_EQ(v.ToTimeT(true), 978307199 + 3600);
  // Second 0 is taken as null, so midnight of 1 January 1970 cannot be set this way.
  EXPECT_TRUE(v.SetTimeT(0));
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.ToTimeT(), 0);
  // Negative seconds are refused; the last flag decides between a false result and an exception.
  EXPECT_FALSE(v.SetTimeTChecked(-1, false, false));
  try {
    v.SetTimeT(-1);
    ADD_FAILURE();
  } catch (const QelExceptBaseArg& e) {
    EXPECT_EQ(e.GetCode(), 18);
    EXPECT_EQ(e.GetArgs().at(0), "-1");
  }
  // With true the seconds are read as local time, so an hour comes off.
  EXPECT_EQ(QelDateTime(static_cast<time_t>(978307199), true).ToString(false), "2000.12.31. 22:59:59");
  v.SetNow();
  // The tolerance allows for time passing between the two clock readings.
  EXPECT_NEAR(static_cast<double>(v.ToTimeT()), static_cast<double>(time(nullptr)), 5.0);
}

TEST(QelDateTime, MasksAndParsing) {
  QelDateTime v = Utc(2000, 1, 2, 3, 4, 5);
  EXPECT_EQ(v.ToString(false), "2000.01.02. 03:04:05");
  EXPECT_EQ(v.Format("%Y%m%d%H%M%S", false), "20000102030405");
  EXPECT_EQ(QelDateTime().Format("%Y", false), "");
  EXPECT_EQ(QelDateTime().ToString(true), "");
  EXPECT_TRUE(v.Parse("2024.07.01 12:00", "%Y.%m.%d %H:%M", true, false));
  EXPECT_EQ(v.ToString(false), "2024.07.01. 10:00:05");  // seconds kept from the local view
  // Only the parts named in the mask are replaced: the date, minute and second stay.
  EXPECT_TRUE(v.Parse("23", "%H", false, false));
  EXPECT_EQ(v.ToString(false), "2024.07.01. 23:00:05");
  EXPECT_FALSE(v.Parse("24", "%H", false, false));
  try {
    v.Parse("61", "%M", false, true);
    ADD_FAILURE();
  } catch (const QelExceptDateTime& e) {
    EXPECT_EQ(e.GetCode(), 657);
  }
  // Neither the refused hour nor the exception has changed the value.
  EXPECT_EQ(v.ToString(false), "2024.07.01. 23:00:05");
}

TEST(QelDateTime, ArithmeticWorksOnTheStoredValue) {
  QelDateTime v = Utc(2000, 2, 29, 12);
  // A day the target month lacks is clamped to its last day, so 29 February becomes 28 February in
  // 2001 and 31 January plus a month does too.
  EXPECT_TRUE(v.AddYears(1));
  EXPECT_EQ(v.ToString(false), "2001.02.28. 12:00:00");
  v = Utc(2001, 1, 31, 12);
  EXPECT_TRUE(v.AddMonths(1));
  EXPECT_EQ(v.DateToString(false), "2001.02.28.");
  EXPECT_TRUE(v.SubtractHours(13));
  EXPECT_EQ(v.ToString(false), "2001.02.27. 23:00:00");
  EXPECT_TRUE(v.AddMinutes(61));
  EXPECT_EQ(v.ToString(false), "2001.02.28. 00:01:00");
  EXPECT_TRUE(v.SubtractSeconds(61));
  // From 27 February 2001, 365 days back is 28 February 2000, because 29 February 2000 lies in
  // between.
  EXPECT_TRUE(v.SubtractDays(365));
  EXPECT_EQ(v.ToString(false), "2000.02.28. 23:59:59");
  v = Utc(9999, 12, 31, 23, 59, 59);
  // A step beyond either end of the range returns false and keeps the old value.
  EXPECT_FALSE(v.AddSeconds(1));
  EXPECT_FALSE(v.AddMonths(1));
  EXPECT_EQ(v.ToString(false), "9999.12.31. 23:59:59");
  v = Utc(1, 1, 1);
  EXPECT_FALSE(v.SubtractMinutes(1));
  EXPECT_FALSE(v.SubtractMonths(24));
  QelDateTime null;
  // Null has no date to count from, so it stays null.
  EXPECT_FALSE(null.AddHours(1));
  EXPECT_TRUE(null.IsNull());
}

TEST(QelDateTime, Spans) {
  QelDateTime v = Utc(2001, 1, 31, 22, 30);
  // The right operand is a span: its year, month and day are counts, its time a length. Here that
  // is one year, one month, one day and 01:30, which takes 22:30 to midnight.
  v += Utc(1, 1, 1, 1, 30, 0);
  EXPECT_EQ(v.ToString(false), "2002.03.05. 00:00:00");  // 31 Feb rolls to 3 Mar, +1 day, +2 hours
  v = Utc(2001, 3, 31, 0, 30);
  // Subtraction clamps a missing day where addition rolls it over, so adding a span and
  // subtracting it again need not return the starting value. After the clamp to 29 February, the
  // day leads to the 28th at 00:30 and the hour to the 27th at 23:30.
  v -= Utc(1, 1, 1, 1, 0, 0);
  EXPECT_EQ(v.ToString(false), "2000.02.27. 23:30:00");  // 31 Feb clamps to 29
  // A span cannot have zero days, since 1.1.1 is the smallest date: this one adds a year, a month
  // and a day.
  EXPECT_EQ((Utc(2001, 1, 1) + Utc(1, 1, 1)).ToString(false), "2002.02.02. 00:00:00");
  EXPECT_EQ((Utc(2002, 2, 2) - Utc(1, 1, 1)).ToString(false), "2001.01.01. 00:00:00");
}

TEST(QelDateTime, DifferencesInLocalTime) {
  QelDateTime before = Utc(2024, 3, 31, 0, 30), after = Utc(2024, 3, 31, 1, 30);
  EXPECT_EQ(QelDateTime::HoursBetween(before, after), 2);  // 01:30 to 03:30 on the wall clock
  EXPECT_EQ(QelDateTime::SecondsBetween(before, after), 7200);
  // The sign follows the order of the arguments: a later first one gives a negative result.
  EXPECT_EQ(QelDateTime::MinutesBetween(after, before), -120);
  EXPECT_EQ(QelDateTime::DaysBetween(Utc(2024, 1, 1), Utc(2024, 12, 31, 23, 30)), 366);  // 1 January local
  EXPECT_EQ(QelDateTime::YearsBetween(Utc(2024, 1, 1), Utc(2024, 12, 31, 23, 30)), 1);
  // Locally these are 1 February 00:30 and 1 March 01:00, one month apart, although the stored
  // dates lie in January and March.
  EXPECT_EQ(QelDateTime::MonthsBetween(Utc(2024, 1, 31, 23, 30), Utc(2024, 3, 1)), 1);
  // The product is far beyond 32 bits, hence the 64-bit factor. Noon at both ends keeps the local
  // values inside the range.
  EXPECT_EQ(QelDateTime::SecondsBetween(Utc(1, 1, 1, 12), Utc(9999, 12, 31, 12)), int64_t{3652058} * 86400);
}

TEST(QelDateTime, ComparisonsAndCalendarQueries) {
  EXPECT_TRUE(QelDateTime() == QelDateTime());
  EXPECT_TRUE(Utc(2001, 1, 1, 23) < Utc(2001, 1, 2));
  EXPECT_TRUE(Utc(2001, 1, 2) >= Utc(2001, 1, 2));
  EXPECT_TRUE(Utc(2001, 1, 2, 0, 0, 1) > Utc(2001, 1, 2));
  // 23:30 UTC is 00:30 on the next local day, so year, month and date can differ between the two
  // views.
  QelDateTime lastOfLeapYear = Utc(2000, 12, 31, 23, 30);
  EXPECT_TRUE(lastOfLeapYear.IsLeapYear(false));
  EXPECT_FALSE(lastOfLeapYear.IsLeapYear(true));  // 2001 in local time
  EXPECT_EQ(Utc(2024, 2, 29, 23, 30).DaysInMonth(true), 31);
  EXPECT_EQ(Utc(2024, 2, 29, 23, 30).DaysInMonth(false), 29);
  EXPECT_EQ(Utc(2024, 2, 29, 23, 30).GetDateInt(true), 20240301);
  EXPECT_TRUE(Utc(2024, 2, 29).IsValid(false));
  // Null counts as valid, so callers that need a date must also ask IsNull.
  EXPECT_TRUE(QelDateTime().IsValid(false));
  struct tm parts;
  EXPECT_TRUE(Utc(2024, 2, 29, 23, 30).ToTm(&parts));
  EXPECT_EQ(parts.tm_hour, 23);
}

TEST(QelDateTime, DatesAndDateTimes) {
  QelDate date(2024, 7, 1);
  QelDateTime v(date);
  EXPECT_EQ(v.ToString(false), "2024.06.30. 22:00:00");  // local midnight
  EXPECT_EQ(v.GetDate(true).GetInt(), 20240701);
  EXPECT_EQ(v.GetDate(false).GetInt(), 20240630);
  EXPECT_TRUE(QelDateTime().GetDate(true).IsNull());
  v = QelDate();
  EXPECT_TRUE(v.IsNull());
  v = Utc(2024, 7, 1, 15, 16, 17);
  // The first flag marks the date as local, the second keeps the time of day. Without the second
  // the time becomes midnight, which in local terms is 23:00 UTC on the day before.
  EXPECT_TRUE(v.SetDateInt(20240102, false, true));
  EXPECT_EQ(v.ToString(false), "2024.01.02. 15:16:17");
  EXPECT_TRUE(v.SetDateInt(20240102, true, false));
  EXPECT_EQ(v.ToString(false), "2024.01.01. 23:00:00");
  EXPECT_FALSE(v.SetDateInt(20240230, false, true));
  EXPECT_TRUE(v.SetDate(QelDate(2024, 8, 1), false));
  // The 23:00 comes from the local midnight set earlier; the refused 30 February did not disturb
  // it.
  EXPECT_EQ(v.ToString(false), "2024.08.01. 23:00:00");
}

// A date-time bound to a 14-digit text field, as the table field class does.
class BoundDateTime : public QelDateTime {
 public:
  using QelDateTime::operator=;
  std::string field;
  bool loadFails = false;
  int stores = 0;

  // The count lets the test prove that failed operations do not write.
  bool Store() override {
    ++stores;
    // Value(), not Format: Format would load the old field text first.
    field = FormatDateTimeValue(Value(), "%Y%m%d%H%M%S");
    return true;
  }
  // Const because the reading methods call it, yet it refreshes value_. The first eight digits
  // become the date number and the rest the time number, where leading zeros vanish: 010203 is
  // held as 10203. An empty field means null.
  bool Load() const override {
    if (loadFails) return false;
    if (field.empty()) {
      value_ = DateTimeValue{};
    } else {
      value_.date = std::atoi(field.substr(0, 8).c_str());
      value_.time = std::atoi(field.substr(8).c_str());
    }
    return true;
  }
};

TEST(QelDateTime, HooksBindTheValueToStorage) {
  BoundDateTime b;
  // The field is set behind the object's back; the next read must load it and not show an older
  // value.
  b.field = "20240701100000";
  EXPECT_EQ(b.ToString(true), "2024.07.01. 12:00:00");
  EXPECT_TRUE(b.AddHours(1));
  EXPECT_EQ(b.field, "20240701110000");
  // The copy is a plain QelDateTime without the field, so the later change to b.field does not
  // reach it.
  QelDateTime copy(b);
  EXPECT_EQ(copy.ToString(false), "2024.07.01. 11:00:00");
  b.field = "20240702000000";
  EXPECT_TRUE(copy < b);
  // The assignment goes through the inherited operator and must end in Store, otherwise the field
  // would keep 2 July.
  b = copy;
  EXPECT_EQ(b.field, "20240701110000");

  // When loading fails, numeric getters give -1, texts are empty, changes return false and IsNull
  // is true. No change may reach Store, or a stale value would overwrite the field.
  b.loadFails = true;
  int stores = b.stores;
  EXPECT_EQ(b.GetYear(false), -1);
  EXPECT_EQ(b.GetDateInt(true), -1);
  EXPECT_EQ(b.ToString(false), "");
  EXPECT_EQ(b.ToTimeT(), -1);
  EXPECT_EQ(b.ToDouble(false), -1.0);
  EXPECT_EQ(b.DaysInMonth(false), -1);
  EXPECT_FALSE(b.AddDays(1));
  EXPECT_FALSE(b.SetTime(1, 2, 3, false));
  EXPECT_FALSE(b.Parse("2024", "%Y", false, false));
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(b.stores, stores);
  try {
    // A difference may rightly be negative, so -1 cannot signal the failure and an exception does.
    QelDateTime::DaysBetween(copy, b);
    ADD_FAILURE();
  } catch (const QelExceptDateTime& e) {
    EXPECT_EQ(e.GetCode(), 651);
  }
}

// The zone record and the switch-over cache are shared: threads converting at
// once must all see the same answers.
TEST(QelDateTime, ConversionsFromSeveralThreads) {
  // The environment variable sets the rounds per thread, for longer runs; the default is 200.
  const char* knob = std::getenv("QELDB_DATE_THREAD_ROUNDS");
  const int rounds = knob ? std::atoi(knob) : 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it; what is captured by
    // reference outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        // Years run from 1990 to 2029, shifted by one per thread, so the threads ask for different
        // years at about the same time.
        int year = 1990 + (i + t) % 40;
        QelDateTime summer(year, 7, 1, 12, 0, 0, true), winter(year, 1, 15, 12, 0, 0, true);
        // Local noon is 10:00 UTC in summer and 11:00 in winter. Mismatches are counted atomically
        // and checked once after the joins.
        if (summer.GetHour(false) != 10 || winter.GetHour(false) != 11 || summer.GetHour(true) != 12) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace qelDate
