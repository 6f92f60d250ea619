// RdmDateTimeFld: a date-time bound to a field's 14-digit UTC text, detached
// values, the server clock, and arithmetic that writes no field.
#include "QelCliStl/tables/RdmDateTimeFld.h"

#include <gtest/gtest.h>

#include "QelCliStl/tables/RdmFld.h"
#include "QelCliStl/tables/RdmTable.h"
#include "ShopFixture.h"

namespace {

using qel::ServerFunctionTable;

// Runs the date-time class against the STAMP field of the shared ITEM record buffer, with the fake
// server answering clock requests. Each test writes a 14-digit text into the buffer, works on a
// value and then reads the text back, which shows whether the value was bound to the field or
// detached from it.
class DateTimeTest : public ShopTest {
 protected:
  // ASSERT leaves only this helper, so after a failure the calling test still runs on.
  void SetStamp(const std::string& text) { ASSERT_TRUE(desc_.SetFieldTextByName(text, "ITEM", "STAMP")); }
  std::string Stamp() { return Text("ITEM", "STAMP"); }
};

TEST_F(DateTimeTest, ABoundValueReadsAndWritesItsField) {
  SetStamp("20240229134501");
  RdmDateTimeFld stamp(&desc_, "ITEM", "STAMP", false);
  EXPECT_EQ(stamp.GetYear(false), 2024);
  EXPECT_EQ(stamp.GetMonth(false), 2);
  EXPECT_EQ(stamp.GetDay(false), 29);
  EXPECT_EQ(stamp.TimeToString(false), "13:45:01");
  stamp.AddDays(1);
  // 2024 is a leap year, so the day after 29 February is 1 March, and the time of day is kept.
  EXPECT_EQ(Stamp(), "20240301134501");
  // A change made in the buffer is what the next read sees.
  SetStamp("19991231235959");
  EXPECT_EQ(stamp.GetYear(false), 1999);
}

TEST_F(DateTimeTest, BindingThroughTheTableAndDetaching) {
  SetStamp("20200101000000");
  RdmTable items(&desc_, "ITEM");
  // The lower-case name reaches the same field as "STAMP".
  RdmDateTimeFld stamp(items, "stamp", false);
  EXPECT_FALSE(stamp.IsDetached());
  RdmDateTimeFld detached(&desc_, "ITEM", "STAMP", true);
  EXPECT_TRUE(detached.IsDetached());
  detached.AddYears(1);
  // The added year stays in the detached value; the buffer keeps its text.
  EXPECT_EQ(Stamp(), "20200101000000");
  EXPECT_EQ(ErrorCode([&] { RdmDateTimeFld(items, "nope", false); }), DescErrNoField);
}

TEST_F(DateTimeTest, ADetachedValueNeverTouchesADescription) {
  // The number is read digit by digit as year, month, day and time, so this is noon on 1 January
  // 2024. With no description, Store and Load still report success.
  RdmDateTimeFld value(nullptr, 20240101120000.0, false);
  EXPECT_TRUE(value.Store());
  EXPECT_TRUE(value.Load());
  EXPECT_EQ(value.GetHour(false), 12);
}

TEST_F(DateTimeTest, SumOfBoundValuesIsDetachedAndWritesNoField) {
  SetStamp("20240101000000");
  RdmDateTimeFld stamp(&desc_, "ITEM", "STAMP", false);
  // One year, one month, two days and three hours.
  RdmDateTimeFld span(nullptr, 1, 1, 2, 3, 0, 0, false);
  RdmDateTimeFld later = stamp + span;
  EXPECT_TRUE(later.IsDetached());
  // 2024-01-01 plus a year and a month is 2025-02-01; two days and three hours more give 3
  // February, 03:00.
  EXPECT_EQ(later.Format("%Y%m%d%H%M%S", false), "20250203030000");
  EXPECT_EQ(Stamp(), "20240101000000");
  RdmDateTimeFld earlier = stamp - span;
  // Going back a year and a month gives 2022-12-01, two days less 29 November, and three hours
  // less 21:00 on the 28th.
  EXPECT_EQ(earlier.Format("%Y%m%d%H%M%S", false), "20221128210000");
  EXPECT_EQ(Stamp(), "20240101000000");
  EXPECT_TRUE(earlier < stamp);
  EXPECT_TRUE(later > stamp);
  EXPECT_TRUE(later != stamp);
  EXPECT_TRUE(stamp >= stamp);
}

TEST_F(DateTimeTest, AssigningToABoundValueWritesItsField) {
  SetStamp("20240101000000");
  RdmDateTimeFld stamp(&desc_, "ITEM", "STAMP", false);
  RdmDateTimeFld value(nullptr, 20301231235958.0, false);
  stamp = value;
  // The target takes the source's binding (detached), then its value.
  EXPECT_TRUE(stamp.IsDetached());
  RdmDateTimeFld bound(&desc_, "ITEM", "STAMP", false);
  RdmDateTimeFld copy(bound);
  copy.AddSeconds(1);
  // A copy of a bound value stays bound, so its added second reaches the field. The rest of the
  // text is unchanged, so the assignment above wrote nothing to it.
  EXPECT_EQ(Stamp(), "20240101000001");
}

TEST_F(DateTimeTest, ServerClock) {
  RdmDateTimeFld value(&desc_, 20000101000000.0, false);
  value.SetServerTime();
  EXPECT_EQ(value.ToTimeT(), server_.serverTime);
  RdmDateTimeFld local;
  local.SetServerTime();
  EXPECT_GT(local.ToTimeT(), 0);
  // Simulates a server without this entry. The table is global, but the next FakeServer binds it
  // again.
  ServerFunctionTable.pfGetServerTime = nullptr;
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { value.SetServerTimeByHandle(kHandle); }, &args), SrvErrNotSupported);
  EXPECT_EQ(args, Names({"pfGetServerTime"}));
}

TEST_F(DateTimeTest, ServerClockErrorAndBoundStore) {
  SetStamp("20240101000000");
  RdmDateTimeFld stamp(&desc_, "ITEM", "STAMP", false);
  stamp.SetServerTime(&desc_);
  // The fake's 1700000000 seconds written as UTC text.
  EXPECT_EQ(Stamp(), "20231114221320");
  server_.FailNext("pfGetServerTime", SrvErrNoUser);
  EXPECT_EQ(ErrorCode([&] { stamp.SetServerTime(&desc_); }), SrvErrNoUser);
}

}  // namespace
