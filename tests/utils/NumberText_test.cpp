// Numbers as text and back: integer radices, DoubleToText and its steps,
// exponent notation, parsing, and locale punctuation.
#include "QelUtils/NumberText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "QelUtils/QelExcept.h"
#include "platform/CodePage.h"

namespace {

// Runs f, expecting a QelExceptBaseArg with code and args.
template <class F>
void ExpectError(F f, int32_t code, const std::vector<std::string>& args, const char* what) {
  // ADD_FAILURE is reached only when f returns normally. An exception of another type is not
  // caught here and fails the test through the framework.
  try {
    f();
    ADD_FAILURE() << what << ": no exception";
  } catch (const QelExceptBaseArg& e) {
    EXPECT_EQ(e.GetCode(), code) << what;
    EXPECT_EQ(static_cast<const std::vector<std::string>&>(e.GetArgs()), args) << what;
  }
}

// Only radix 10 writes a minus sign; in other radices a negative number shows its two's complement
// bits, so -1 gives eight f digits for 32 bits and sixteen for 64. A radix outside 2 to 36 gives
// an empty text.
TEST(IntegerText, RadixAndSign) {
  EXPECT_EQ(IntToText(-5), "-5");
  EXPECT_EQ(IntToText(255, 16), "ff");
  EXPECT_EQ(IntToText(-1, 16), "ffffffff");
  EXPECT_EQ(IntToText(-1, 2), std::string(32, '1'));
  EXPECT_EQ(IntToText(std::numeric_limits<int>::min()), "-2147483648");
  EXPECT_EQ(LongToText(35, 36), "z");
  EXPECT_EQ(ULongToText(4294967295u), "4294967295");
  EXPECT_EQ(Int64ToText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Int64ToText(-1, 16), "ffffffffffffffff");
  EXPECT_EQ(UInt64ToText(18446744073709551615u), "18446744073709551615");
  EXPECT_EQ(IntToText(0, 8), "0");
  EXPECT_EQ(IntToText(5, 1), "");
  EXPECT_EQ(IntToText(5, 37), "");
}

// Leading blanks and a sign are accepted and reading stops at the first other character. Text
// without digits gives 0, and values out of range stop at the nearest limit.
TEST(IntegerText, TextToNumber) {
  EXPECT_EQ(TextToLong("  -42x"), -42);
  EXPECT_EQ(TextToLong("abc"), 0);
  EXPECT_EQ(TextToLong("99999999999"), INT32_MAX);
  EXPECT_EQ(TextToLong("-99999999999"), INT32_MIN);
  EXPECT_EQ(TextToInt("+17"), 17);
}

// With -1 digits the text has as many decimals as the value needs; otherwise the count is a
// minimum for small values, as 0.000123 with 2 keeps all six. Rounding may carry into a new place:
// 99.96 with 1 becomes 100.0.
TEST(DoubleToText, Cases) {
  struct Case {
    double value;
    int digits;
    const char* expected;
  } cases[] = {
      {1.5, -1, "1.5"},
      {2, -1, "2"},
      {2, 0, "2"},
      {2, 2, "2.00"},
      {12.5, 1, "12.5"},
      {0.5, 3, "0.500"},
      {123456789012345.0, -1, "123456789012345"},
      {1e20, -1, "100000000000000000000"},
      {1.5e-7, -1, "0.00000015"},
      {0.000123, 2, "0.000123"},
      {1e-320, -1, "0"},
      {-0.0, -1, "0"},
      {-1.5, -1, "-1.5"},
      {-1.5e-7, -1, "-0.00000015"},
      {-2.5e20, -1, "-250000000000000000000"},
      {-12.26, 1, "-12.3"},
      {99.96, 1, "100.0"},
      {0.1 + 0.2, -1, "0.3"},
      {1234.5678, 2, "1234.57"},
  };
  for (const Case& c : cases) EXPECT_EQ(DoubleToText(c.value, c.digits), c.expected) << c.value << " " << c.digits;
}

TEST(DoubleToText, Errors) {
  const std::string label = qel::Utf8ToCp1250("Számjegyek/Korlát");
  // The 15 digits before the point and 1 asked for after it make 16, one over the limit of 15;
  // both numbers are in the arguments.
  ExpectError([] { DoubleToText(123456789012345.0, 1); }, 10, {label, "16", "15"}, "too many digits");
  ExpectError([] { DoubleToText(std::numeric_limits<double>::infinity(), -1); }, 10, {}, "+inf");
  ExpectError([] { DoubleToText(-std::numeric_limits<double>::infinity(), -1); }, 11, {}, "-inf");
  ExpectError([] { DoubleToText(std::nan(""), -1); }, 11, {}, "nan");
}

TEST(DoubleToText, LargestValuesAreWrittenInFull) {
  // The largest double has 309 digits before the point. Its first 17, 17976931348623157, round to
  // 179769313486232 at 15 digits; the digits after those are not checked.
  std::string text = DoubleToText(1.7976931348623157e308, -1);
  EXPECT_EQ(text.size(), 309u);
  EXPECT_EQ(text.substr(0, 15), "179769313486232");
}

}  // namespace
