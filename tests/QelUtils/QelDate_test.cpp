// qelDate::QelDate: construction, validation codes, clamping arithmetic, year
// limits, spans, masks, time_t and the storage hooks.
#include "QelUtils/QelDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "QelUtils/QelDateTime.h"
#include "QelUtils/QelExceptDateTime.h"

namespace qelDate {
namespace {

// The process-wide zone record is loaded once: fix the zone before any test.
const bool kZoneFixed = [] {
  // POSIX counts zone offsets westward, so "CET-1" is one hour ahead of UTC. Summer time runs from
  // the last Sunday of March to the last Sunday of October. The rule is spelled out in full, so
  // the results don't depend on the machine's own zone. The lambda runs while the globals are set
  // up, before gtest starts a test.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return true;
}();

// Goes through assignment from an integer, which throws on a bad value. The integer constructor
// would quietly give a null date, so a mistyped date in a test could go unnoticed.
QelDate D(int yyyymmdd) {
  QelDate d;
  d = yyyymmdd;
  return d;
}

// The constructors treat bad input differently: three parts that form no date throw code 651 with
// the formatted date as argument, while a bad packed integer gives a null date. Three zeros are
// the null date and don't throw.
TEST(QelDate, ConstructionFromParts) {
  EXPECT_EQ(QelDate(2001, 2, 3).GetInt(), 20010203);
  EXPECT_TRUE(QelDate(0, 0, 0).IsNull());
  try {
    QelDate(2001, 2, 29);
    ADD_FAILURE();
  } catch (const QelExceptDateTime& e) {
    EXPECT_EQ(e.GetCode(), 651);
    ASSERT_EQ(e.GetArgs().size(), 1u);
    EXPECT_EQ(e.GetArgs()[0], "2001.02.29.");
    SourceLocation where;
    e.GetLocation(where);
    EXPECT_EQ(where.function, "NULL");
  }
  EXPECT_TRUE(QelDate(20010229).IsNull());
  EXPECT_EQ(QelDate(20000229).GetInt(), 20000229);
  EXPECT_TRUE(QelDate().IsNull());
  EXPECT_FALSE(QelDate().IsSet());
}

// The code names the field that fails: year 10000 gives 653, month 13 gives 654, and 29 February
// 2001 or day 0 gives 655. The old value must survive the throw, so the check is made before
// anything is stored.
TEST(QelDate, AssignmentFromIntThrowsTheFieldCode) {
  struct Case {
    int value;
    int32_t code;
  } cases[] = {{100000101, 653}, {20011301, 654}, {20010229, 655}, {20010400, 655}};
  for (const Case& c : cases) {
    QelDate d = D(20010101);
    try {
      d = c.value;
      ADD_FAILURE() << c.value;
    } catch (const QelExceptDateTime& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.value;
    }
    EXPECT_EQ(d.GetInt(), 20010101);
  }
}

// Unlike assignment, the setters report a bad date by returning false, and the date held before
// stays as it was.
TEST(QelDate, SettersFailWithoutChange) {
  QelDate d = D(20010203);
  EXPECT_FALSE(d.SetDate(2001, 2, 30));
  EXPECT_FALSE(d.SetInt(20011232));
  EXPECT_EQ(d.GetInt(), 20010203);
  EXPECT_TRUE(d.SetDate(2004, 2, 29));
  EXPECT_TRUE(d.IsLeapYear());
  EXPECT_EQ(d.DaysInMonth(), 29);
  int y, m, day;
  EXPECT_TRUE(d.GetDate(y, m, day));
  EXPECT_EQ(y, 2004);
  EXPECT_EQ(d.GetYear(), 2004);
  EXPECT_EQ(d.GetMonth(), 2);
  EXPECT_EQ(d.GetDay(), 29);
  EXPECT_EQ(static_cast<int>(d), 20040229);
  EXPECT_TRUE(d.Clear());
  EXPECT_TRUE(d.IsNull());
}

// Steps by month or year keep the day, cut to the length of the target month: 20010131 plus one
// month is 20010228. Steps by day count real days: 20010305 less 33 is 20010131. A negative count
// goes the other way. A result outside the years 1 to 9999 makes the step return false.
TEST(QelDate, UnitArithmeticClampsTheDay) {
  struct Case {
    int from;
    bool (QelDate::*op)(int);
    int n;
    int to;  // 0: the step fails and the date stays
  } cases[] = {
      {20000229, &QelDate::AddYears, 1, 20010228},
      {20010131, &QelDate::AddMonths, 1, 20010228},
      {20011215, &QelDate::AddMonths, 12, 20021215},
      {20000331, &QelDate::SubtractMonths, 1, 20000229},
      {20010131, &QelDate::AddMonths, -2, 20001130},
      {20000229, &QelDate::SubtractYears, 4, 19960229},
      {20010305, &QelDate::SubtractDays, 33, 20010131},
      {20001231, &QelDate::AddDays, 1, 20010101},
      {99990115, &QelDate::AddMonths, 12, 0},
      {99990615, &QelDate::AddMonths, 7, 0},
      {10115, &QelDate::SubtractMonths, 24, 0},
      {10115, &QelDate::SubtractMonths, 1, 0},
      {99991231, &QelDate::AddDays, 1, 0},
      {10101, &QelDate::SubtractDays, 1, 0},
      {99990101, &QelDate::AddYears, 1, 0},
      {10101, &QelDate::AddDays, -1, 0},
  };
  for (const Case& c : cases) {
    QelDate d = D(c.from);
    EXPECT_EQ((d.*c.op)(c.n), c.to != 0) << c.from << " by " << c.n;
    EXPECT_EQ(d.GetInt(), c.to != 0 ? c.to : c.from) << c.from << " by " << c.n;
  }
  // A null date has nothing to count from, so the step fails and it stays null.
  QelDate null;
  EXPECT_FALSE(null.AddDays(1));
  EXPECT_TRUE(null.IsNull());
}

TEST(QelDate, IncrementAndDecrement) {
  QelDate d = D(20001231);
  EXPECT_EQ((++d).GetInt(), 20010101);
  EXPECT_EQ((d++).GetInt(), 20010102);  // both forms give the object itself
  EXPECT_EQ((--d).GetInt(), 20010101);
  d--;
  EXPECT_EQ(d.GetInt(), 20001231);
}

// The right-hand date is used as an amount: its year, month and day are counts. Years and months
// are applied first, then days. The two directions treat a day missing from the target month
// differently, so adding a span and then subtracting it need not give back the starting date at a
// month's end.
TEST(QelDate, Spans) {
  QelDate d = D(20010131);
  d += QelDate(1, 1, 1);            // one year, one month, one day
  EXPECT_EQ(d.GetInt(), 20020304);  // 31 February rolls over to 3 March, then one day
  d = 20010331;
  d -= QelDate(1, 1, 1);
  EXPECT_EQ(d.GetInt(), 20000228);  // 31 February is clamped to 29, then one day back
  EXPECT_EQ((D(20010101) + QelDate(2, 2, 2)).GetInt(), 20030303);
  EXPECT_EQ((D(20030303) - QelDate(2, 2, 2)).GetInt(), 20010101);
  QelDate null;
  null += QelDate(1, 1, 1);
  EXPECT_TRUE(null.IsNull());
}

// Differences are second minus first. Months and years compare calendar fields, not elapsed time:
// 20001231 to 20010101 is one day, yet counts as one year.
TEST(QelDate, DifferencesAndComparisons) {
  EXPECT_EQ(QelDate::DaysBetween(D(20000101), D(20010101)), 366);
  EXPECT_EQ(QelDate::DaysBetween(D(20010101), D(20000101)), -366);
  EXPECT_EQ(QelDate::MonthsBetween(D(20001201), D(20010101)), 1);
  EXPECT_EQ(QelDate::YearsBetween(D(20001231), D(20010101)), 1);
  EXPECT_TRUE(D(20010101) < D(20010102));
  EXPECT_TRUE(D(20010102) >= D(20010102));
  EXPECT_TRUE(D(20010102) != D(20010103));
  EXPECT_TRUE(QelDate() == QelDate());
  EXPECT_TRUE(D(20010102) == 20010102);  // through the integer
}

// Parse changes only the parts named in the mask, then checks the whole date and keeps the old one
// if the mix is invalid. With the last argument true an impossible date throws, but text that
// doesn't fit the mask still only returns false.
TEST(QelDate, MasksAndParsing) {
  QelDate d = D(20010203);
  EXPECT_EQ(d.ToString(), "2001.02.03.");
  EXPECT_EQ(d.Format("%d/%m/%y"), "03/02/01");
  EXPECT_EQ(QelDate().Format("%Y"), "");
  EXPECT_TRUE(d.Parse("1999.12.31.", "%Y.%m.%d.", false));
  EXPECT_EQ(d.GetInt(), 19991231);
  EXPECT_TRUE(d.Parse("05", "%m", false));  // the other parts keep their values
  EXPECT_EQ(d.GetInt(), 19990531);
  EXPECT_FALSE(d.Parse("02", "%m", false));  // 31 February
  EXPECT_EQ(d.GetInt(), 19990531);
  try {
    d.Parse("1999.02.30", "%Y.%m.%d", true);
    ADD_FAILURE();
  } catch (const QelExceptDateTime& e) {
    EXPECT_EQ(e.GetCode(), 655);
  }
  EXPECT_FALSE(d.Parse("1999.0x.30", "%Y.%m.%d", true));
  EXPECT_THROW(d.Parse(nullptr, "%Y", true), QelExceptDateTime);
}

// The time of day is dropped, so 978307199 comes back as 978220800, midnight of the same day. Zero
// stands for the null date in both directions. A negative time is refused, either by returning
// false or by throwing code 18 with the value as argument.
TEST(QelDate, TimeT) {
  QelDate d;
  EXPECT_TRUE(d.SetTimeT(978307199, false));  // 2000-12-31 23:59:59 UTC
  EXPECT_EQ(d.GetInt(), 20001231);
  EXPECT_EQ(d.ToTimeT(), 978220800);
  EXPECT_TRUE(d.SetTimeT(0, false));
  EXPECT_TRUE(d.IsNull());
  EXPECT_EQ(d.ToTimeT(), 0);
  EXPECT_FALSE(d.SetTimeT(-5, false));
  try {
    d.SetTimeT(-5, true);
    ADD_FAILURE();
  } catch (const QelExceptBaseArg& e) {
    EXPECT_EQ(e.GetCode(), 18);
    EXPECT_EQ(e.GetArgs().at(0), "-5");
  }
  struct tm parts;
  EXPECT_TRUE(D(20010203).ToTm(&parts));
  EXPECT_EQ(parts.tm_mday, 3);
}

// The calendar day is taken in local time, so this relies on the zone set at the top: 23:30 UTC
// plus two hours of summer time falls on the next day.
TEST(QelDate, FromTheLocalViewOfADateTime) {
  QelDateTime lateJune(2001, 6, 30, 23, 30, 0, false);  // 01:30 on 1 July in Central Europe
  EXPECT_EQ(QelDate(lateJune).GetInt(), 20010701);
  QelDate d;
  d = lateJune;
  EXPECT_EQ(d.GetInt(), 20010701);
  EXPECT_TRUE(QelDate(QelDateTime()).IsNull());
}

// A date bound to a text field, as a table field class binds one.
class BoundDate : public QelDate {
 public:
  // Stands in for the table field: tests read and change it directly to see what the hooks did.
  std::string field;
  bool loadFails = false;
  int loads = 0, stores = 0;

  using QelDate::operator=;

  // Writes the packed integer, such as "20010204", in the form that Load reads back.
  bool Store() override {
    ++stores;
    field = std::to_string(Value().date);
    return true;
  }
  // Load is const because plain getters call it, hence the cast to count the call. An empty field
  // leaves the value as it is and still counts as a success.
  bool Load() const override {
    ++const_cast<BoundDate*>(this)->loads;
    if (loadFails) return false;
    if (!field.empty()) value_.date = std::atoi(field.c_str());
    return true;
  }
};

TEST(QelDate, HooksLoadBeforeReadingAndStoreAfterChanging) {
  BoundDate b;
  b.field = "20010203";
  EXPECT_EQ(b.GetInt(), 20010203);
  EXPECT_TRUE(b.AddDays(1));
  EXPECT_EQ(b.field, "20010204");
  QelDate copy(b);
  EXPECT_EQ(copy.GetInt(), 20010204);
  // Changes the storage behind the object's back. The comparison holds only if b is loaded again,
  // since its last value equals the copy.
  b.field = "20020202";
  EXPECT_TRUE(copy < b);  // comparisons load both sides
  b.loadFails = true;
  // While loading fails, each reader gives its own fallback instead of the last value: -1 for a
  // number, empty text, null for the date. The -1 from DaysBetween below is such a fallback too,
  // not a count of days.
  EXPECT_EQ(b.GetYear(), -1);
  EXPECT_EQ(b.ToString(), "");
  EXPECT_TRUE(b.IsNull());
  EXPECT_FALSE(b.AddDays(1));
  EXPECT_FALSE(b.IsValid(false));
  EXPECT_EQ(QelDate::DaysBetween(copy, b), -1);
  int stores = b.stores;
  // Store is virtual, so assigning through the base still reaches the field. Assignment replaces
  // the whole value, so it works although loading still fails.
  static_cast<QelDate&>(b) = copy;
  EXPECT_EQ(b.stores, stores + 1);
  EXPECT_EQ(b.field, "20010204");
}

}  // namespace
}  // namespace qelDate
