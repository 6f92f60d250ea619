// Numbers as text and back: integer radices, DoubleToText and its steps,
// exponent notation, parsing, and locale punctuation.
#include "QelUtils/NumberText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "QelUtils/QelExcept.h"
#include "QelUtils/TextUtils.h"
#include "platform/CodePage.h"

namespace {

// Runs f, expecting a QelExceptBaseArg with code and args.
template <class F>
void ExpectError(F f, int32_t code, const std::vector<std::string>& args, const char* what) {
  // An exception outside the QelExceptBaseArg family is not caught here; it leaves the helper and
  // gtest reports it as a failure of the running test.
  try {
    f();
    // ADD_FAILURE records the failure and goes on, so the remaining calls of the test still run.
    ADD_FAILURE() << what << ": no exception";
  } catch (const QelExceptBaseArg& e) {
    EXPECT_EQ(e.GetCode(), code) << what;
    // The cast selects the plain vector form of the arguments, which EXPECT_EQ compares element by
    // element: count, order and bytes must all agree.
    EXPECT_EQ(static_cast<const std::vector<std::string>&>(e.GetArgs()), args) << what;
  }
}

TEST(IntegerText, RadixAndSign) {
  EXPECT_EQ(IntToText(-5), "-5");
  EXPECT_EQ(IntToText(255, 16), "ff");
  // In radix 16 or 2 a negative number is written as its two's complement bit pattern at the width
  // of its type: eight f digits or 32 ones for an int, sixteen f digits for 64 bits. Only radix 10
  // shows a minus sign here.
  EXPECT_EQ(IntToText(-1, 16), "ffffffff");
  EXPECT_EQ(IntToText(-1, 2), std::string(32, '1'));
  // The smallest int has no positive counterpart of the same type, so a conversion that simply
  // negated the value before taking its digits would overflow.
  EXPECT_EQ(IntToText(std::numeric_limits<int>::min()), "-2147483648");
  EXPECT_EQ(LongToText(35, 36), "z");
  EXPECT_EQ(ULongToText(4294967295u), "4294967295");
  EXPECT_EQ(Int64ToText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Int64ToText(-1, 16), "ffffffffffffffff");
  EXPECT_EQ(UInt64ToText(18446744073709551615u), "18446744073709551615");
  EXPECT_EQ(IntToText(0, 8), "0");
  // Digits run from 0 to z, which allows radices 2 to 36. The values on either side, 1 and 37,
  // give an empty text and no exception.
  EXPECT_EQ(IntToText(5, 1), "");
  EXPECT_EQ(IntToText(5, 37), "");
}

TEST(IntegerText, TextToNumber) {
  // Leading blanks are skipped, one sign is accepted and reading stops at the first character that
  // is not a digit. A text without digits gives 0, so the result alone cannot tell it from a
  // written zero.
  EXPECT_EQ(TextToLong("  -42x"), -42);
  EXPECT_EQ(TextToLong("abc"), 0);
  // Values beyond 32 bits stick at the nearest limit and do not wrap around.
  EXPECT_EQ(TextToLong("99999999999"), INT32_MAX);
  EXPECT_EQ(TextToLong("-99999999999"), INT32_MIN);
  EXPECT_EQ(TextToInt("+17"), 17);
}

// A digits value of -1 asks for as many decimals as the value needs, while a count rounds and
// pads: 2 becomes 2.00 and 99.96 with one decimal carries over to 100.0. A small value can exceed
// the count, as 0.000123 keeps six decimals with 2 requested. Neither -0.0 nor the tiny 1e-320
// leaves a sign or an exponent behind, and 0.1 + 0.2 comes out as 0.3 because its last binary
// noise lies beyond the digits written.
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
  for (const Case& c : cases)
    EXPECT_EQ(DoubleToText(c.value, c.digits), c.expected) << c.value << " " << c.digits;
}

TEST(DoubleToText, Errors) {
  // Exception arguments are compared as bytes, so the expected label has to be in code page 1250
  // too.
  const std::string label = qel::Utf8ToCp1250("Számjegyek/Korlát");
  // Fifteen integer digits and one decimal make 16, one more than the limit of 15; the arguments
  // carry the label, the requested count and the limit in that order.
  ExpectError([] { DoubleToText(123456789012345.0, 1); }, 10, {label, "16", "15"}, "too many digits");
  ExpectError([] { DoubleToText(std::numeric_limits<double>::infinity(), -1); }, 10, {}, "+inf");
  ExpectError([] { DoubleToText(-std::numeric_limits<double>::infinity(), -1); }, 11, {}, "-inf");
  ExpectError([] { DoubleToText(std::nan(""), -1); }, 11, {}, "nan");
}

TEST(DoubleToText, LargestValuesAreWrittenInFull) {
  std::string text = DoubleToText(1.7976931348623157e308, -1);
  // A value of about 1.797e308 has 308 digits after the first, hence 309. Just the leading 15 are
  // compared, so the test leaves the later digits open.
  EXPECT_EQ(text.size(), 309u);
  EXPECT_EQ(text.substr(0, 15), "179769313486232");
}

// A positive count pads with zeros but does not shorten: 12.12345 with 2 stays whole. Zero drops
// the decimals together with the point, and -1 merely removes a point with nothing behind it.
TEST(PadDecimals, Cases) {
  struct Case {
    const char* text;
    int digits;
    const char* expected;
  } cases[] = {
      {"12", 3, "12.000"},  {"12.5", 0, "12"}, {"12.", -1, "12"}, {"12.12345", 2, "12.12345"},
      {"12.5", -1, "12.5"}, {"12", -1, "12"},  {"12", 0, "12"},   {"1.5", 3, "1.500"},
  };
  for (const Case& c : cases) EXPECT_EQ(PadDecimals(c.text, c.digits, '.'), c.expected) << c.text << c.digits;
  EXPECT_EQ(PadDecimals("1,5", 2, ','), "1,50");
  EXPECT_EQ(PadDecimalsLocale("7", 1, std::locale::classic(), false), "7.0");
  EXPECT_EQ(PadDecimalsMoney("7", 2), "7.00");
}

// The exponent moves the decimal point and zeros fill the gap: 1.5e+003 moves it three places
// right, past the 5 and two added zeros, giving 1500. A point that ends up last is dropped, and an
// e without digits counts as exponent 0.
TEST(ToFixedText, Cases) {
  struct Case {
    const char* text;
    char c;
    const char* expected;
  } cases[] = {
      {"1.5e+003", '.', "1500"},    {"1.25e+001", '.', "12.5"}, {"1.5e-003", '.', "0.0015"},
      {"12e2", '.', "1200"},        {"1.5", '.', "1.5"},        {"1.5e0", '.', "1.5"},
      {"1.5E2", '.', "150"},        {"1,5e1", ',', "15"},       {"1,25e-1", ',', "0,125"},
      {"-1.5e-03", '.', "-0.0015"}, {"-1.5e+02", '.', "-150"},  {"12.5e1", '.', "125"},
      {"1e5", '.', "100000"},       {"1.5e", '.', "1.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToFixedText(c.text, c.c), c.expected) << c.text;
  // Anything but an optional sign and digits after the e is refused with code 13 and the whole
  // text as argument.
  for (const char* bad : {"1.5eX", "1.5e+1x", "1.5e++1"}) {
    ExpectError([&] { ToFixedText(bad, '.'); }, 13, {bad}, bad);
  }
  EXPECT_EQ(ToFixedTextLocale("2.5e1", std::locale::classic(), false), "25");
}

// The point goes behind the first non-zero digit and the exponent counts the places moved: 12300
// gives 1.23e+4, 0.00123 gives 1.23e-3. Trailing zeros go, yet the point stays even with nothing
// after it, as in 7.e+0. Zero has the fixed form 0.0e+0, and a text that already has an exponent
// comes back unchanged.
TEST(ToScientificText, Cases) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"123.45", "1.2345e+2"}, {"0.00123", "1.23e-3"}, {"12300", "1.23e+4"}, {"000", "0.0e+0"},
      {".5", "5.e-1"},         {"1e5", "1e5"},         {"7", "7.e+0"},       {"0012300", "1.23e+4"},
      {"0.0", "0.0e+0"},       {"0012.5", "1.25e+1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToScientificText(c.text, '.'), c.expected) << c.text;
  EXPECT_EQ(ToScientificText("123,45", ','), "1,2345e+2");
  // A leading minus is refused as well, so callers must take the sign off first.
  for (const char* bad : {"12a", "1.2.3", "-1.5", "x"}) {
    ExpectError([&] { ToScientificText(bad, '.'); }, 13, {bad}, bad);
  }
  // No fixed buffer: a long text is written whole.
  std::string longText = "1" + std::string(400, '2');
  // The input has 401 digits, so the point moves 400 places.
  EXPECT_EQ(ToScientificText(longText, '.'), "1." + std::string(400, '2') + "e+400");
  EXPECT_EQ(ToScientificTextLocale("12.5", std::locale::classic(), false), "1.25e+1");
}

TEST(ParseDouble, ClassicFormWithTheCallersSeparator) {
  EXPECT_DOUBLE_EQ(ParseDoubleText("12.5", ""), 12.5);
  EXPECT_DOUBLE_EQ(ParseDoubleText("12,5", ","), 12.5);
  // A dot is still understood when the caller names a comma as separator.
  EXPECT_DOUBLE_EQ(ParseDoubleText("12.5", ","), 12.5);
  EXPECT_DOUBLE_EQ(ParseDoubleText("  -3.25e2xyz", ""), -325.0);
  EXPECT_DOUBLE_EQ(ParseDoubleText("abc", ""), 0.0);
  EXPECT_DOUBLE_EQ(ParseDouble("12.5", false), 12.5);
  EXPECT_DOUBLE_EQ(ParseDouble("12.5", true), 12.5);
  EXPECT_DOUBLE_EQ(ParseDoubleLocale("0.125", std::locale::classic(), false), 0.125);
}

TEST(NumberFormatSettings, Defaults) {
  NumberFormatSettings fresh;
  EXPECT_EQ(fresh.numeric.decimalPoint, '\0');
  EXPECT_EQ(fresh.trueName, "");
  // A new object holds zero characters and empty texts; SetDefaults has to run before its
  // punctuation is usable.
  NumberFormatSettings s;
  s.SetDefaults(2);
  EXPECT_EQ(s.numeric.decimalPoint, '.');
  EXPECT_EQ(s.numeric.thousandsSep, ',');
  EXPECT_EQ(s.numeric.grouping, "3");
  EXPECT_EQ(s.trueName, "true");
  EXPECT_EQ(s.falseName, "false");
  EXPECT_EQ(s.monetary.decimalPoint, '.');
  EXPECT_EQ(s.positiveSign, "");
  EXPECT_EQ(s.negativeSign, "-");
  EXPECT_EQ(s.DecimalChar(true), '.');
}

// Facets that fail to read once armed (the library reads a facet while it
// installs it into a locale).
bool facetsBroken = false;
// While unarmed it returns '#', a character no default uses, so a value that was really read could
// not pass for a default.
struct BrokenNumPunct : std::numpunct<char> {
  char do_decimal_point() const override {
    if (facetsBroken) throw std::runtime_error("no");
    return '#';
  }
};
struct BrokenMoneyPunct : std::moneypunct<char, false> {
  char do_decimal_point() const override {
    if (facetsBroken) throw std::runtime_error("no");
    return '#';
  }
};
// A facet with a decimal comma.
struct CommaNumPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return ' '; }
};

TEST(NumberFormatSettings, UnreadableFacetsGiveTheDefaults) {
  // The locale takes over the facet made with new and deletes it with its last user, so the test
  // must not.
  std::locale brokenNumeric(std::locale::classic(), new BrokenNumPunct);
  std::locale brokenMoney(std::locale::classic(), new BrokenMoneyPunct);
  // Armed only now, because building the two locales above already reads the facets.
  facetsBroken = true;
  NumberFormatSettings s = NumberFormatSettings::FromLocale(&brokenNumeric);
  EXPECT_EQ(s.numeric.decimalPoint, '.');
  EXPECT_EQ(s.numeric.thousandsSep, ',');
  EXPECT_EQ(s.numeric.grouping, "3");
  EXPECT_EQ(s.trueName, "true");
  EXPECT_EQ(s.falseName, "false");

  s = NumberFormatSettings::FromLocale(&brokenMoney);
  facetsBroken = false;
  EXPECT_EQ(s.monetary.decimalPoint, '.');
  EXPECT_EQ(s.monetary.thousandsSep, ',');
  EXPECT_EQ(s.monetary.grouping, "3");
  EXPECT_EQ(s.positiveSign, "");
  EXPECT_EQ(s.negativeSign, "-");

  s = NumberFormatSettings::FromLocale(nullptr, "");  // the default locale, whatever it is
  EXPECT_NE(s.numeric.decimalPoint, '\0');
  // An unknown locale name is not covered by the defaults: the error reaches the caller.
  EXPECT_THROW(NumberFormatSettings::FromLocale(nullptr, "no_such_locale.XYZ"), std::runtime_error);
}

TEST(FormatDouble, CallersDecimalCharacter) {
  std::locale comma(std::locale::classic(), new CommaNumPunct);
  EXPECT_EQ(FormatDouble(1.5, -1, comma, false), "1,5");
  EXPECT_EQ(FormatDouble(2, 2, comma, false), "2,00");
  // The decimal character must also survive the step that expands an exponent.
  EXPECT_EQ(FormatDouble(1.5e-7, -1, comma, false), "0,00000015");
  EXPECT_EQ(FormatDouble(1.5, -1, comma, true), "1.5");  // the classic monetary point
  EXPECT_DOUBLE_EQ(ParseDoubleLocale("12,5", comma, false), 12.5);
}

// A host may set a process locale; the texts stay the same.
TEST(NumberText, ProcessLocaleChangesNothing) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // A null argument only queries. The text behind the returned pointer may be overwritten by the
  // next setlocale call, so it is copied before the switch.
  std::string saved = old ? old : "C";
  if (std::setlocale(LC_ALL, "hu_HU.UTF-8") == nullptr) GTEST_SKIP() << "hu_HU.UTF-8 is not installed";
  EXPECT_EQ(DoubleToText(12.5, 2), "12.50");
  EXPECT_EQ(DoubleToText(1.5e-7, -1), "0.00000015");
  EXPECT_DOUBLE_EQ(ParseDouble("12.5", false), 12.5);
  EXPECT_DOUBLE_EQ(ParseDouble("12.5", true), 12.5);
  // The byte E1 lies outside ASCII and stays as it is even under this locale.
  EXPECT_EQ(ToUpperCopy("abc\xE1"), "ABC\xE1");
  StrVector v(2.25);
  EXPECT_EQ(v[0], "2.25");
  // The process locale is global, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, saved.c_str());
}

// The Hungarian locale's punctuation, where a call names the locale.
TEST(NumberText, HungarianLocalePunctuation) {
  // Declared outside the try block so that it outlives it; until the assignment it is a copy of
  // the global locale.
  std::locale hu;
  try {
    hu = std::locale("hu_HU.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "hu_HU.UTF-8 is not installed";
  }
  NumberFormatSettings s = NumberFormatSettings::FromLocale(&hu);
  EXPECT_EQ(s.numeric.decimalPoint, ',');
  EXPECT_EQ(s.monetary.decimalPoint, ',');
  // Only the decimal character is taken over; no thousands separator appears.
  EXPECT_EQ(FormatDouble(1234.5, 2, hu, false), "1234,50");
  EXPECT_EQ(FormatDouble(-1.5e-7, -1, hu, true), "-0,00000015");
  EXPECT_EQ(FormatDouble(1e20, -1, hu, false), "100000000000000000000");
  EXPECT_DOUBLE_EQ(ParseDoubleLocale("12,5", hu, false), 12.5);
  EXPECT_DOUBLE_EQ(ParseDoubleLocale("12,5", hu, true), 12.5);
  EXPECT_EQ(PadDecimalsLocale("3", 2, hu, false), "3,00");
  EXPECT_EQ(ToFixedTextLocale("1,5e2", hu, false), "150");
  EXPECT_EQ(ToScientificTextLocale("123,45", hu, false), "1,2345e+2");
  // DoubleToText follows the global locale, which the library never changes.
  EXPECT_EQ(DoubleToText(1.5, -1), "1.5");
}

}  // namespace
