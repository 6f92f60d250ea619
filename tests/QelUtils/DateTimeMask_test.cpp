// Masks: formatting, parsing (two-digit years, skipped literals, short and
// damaged texts), token translation and round trips.
#include "QelUtils/DateTimeMask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "QelUtils/QelExceptDateTime.h"

namespace qelDate {
namespace {

// The time defaults to midnight, so a call with a date alone still gives a complete value.
DateTimeValue At(int32_t y, int32_t mo, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0) {
  DateTimeValue v;
  SetDateParts(v, y, mo, d, true, true);
  SetTimeParts(v, h, mi, s, true, true);
  return v;
}

// Each part starts as 7, so a part that the parser left alone can be told from one it set. Parse
// passes false as the last argument, which makes errors come back as false instead of an
// exception.
struct Parts {
  uint16_t y = 7, mo = 7, d = 7, h = 7, mi = 7, s = 7;
  bool Parse(const char* text, const char* mask) {
    return ParseByMask(text, mask, &y, &mo, &d, &h, &mi, &s, false);
  }
};

TEST(DateFormatMask, NumericFields) {
  EXPECT_EQ(FormatDateTimeValue(At(2000, 1, 2, 3, 4, 5), "%Y%m%d%H%M%S"), "20000102030405");
  EXPECT_EQ(FormatDateTimeValue(At(2000, 1, 2, 3, 4, 5), "%Y.%m.%d. %H:%M:%S"), "2000.01.02. 03:04:05");
  EXPECT_EQ(FormatDateTimeValue(At(2009, 1, 2), "%y|%%|%d"), "09|%|02");
  EXPECT_EQ(FormatDateValue(At(2001, 12, 31), "%Y.%m.%d."), "2001.12.31.");
}

TEST(DateFormatMask, EveryYearHasFourDigits) {
  // Short years are padded with zeros: 5 gives 0005. The year 1899 lies before 1900, the base of
  // tm_year, and still has to come out right.
  EXPECT_EQ(FormatDateValue(At(5, 6, 7), "%Y.%m.%d."), "0005.06.07.");
  EXPECT_EQ(FormatDateTimeValue(At(1899, 12, 31, 23, 59, 59), "%Y%m%d%H%M%S"), "18991231235959");
  EXPECT_EQ(FormatDateTimeValue(At(9999, 12, 31, 23, 59, 59), "%Y%m%d%H%M%S"), "99991231235959");
}

TEST(DateFormatMask, NullAndInvalidValuesGiveNoText) {
  EXPECT_EQ(FormatDateTimeValue(DateTimeValue{}, "%Y.%m.%d."), "");
  EXPECT_EQ(FormatDateValue(DateValue{}, "%Y"), "");
  EXPECT_EQ(FormatDateTimeValue(InvalidDateTimeValue(), "%Y"), "");
  DateTimeValue bad;
  // 30 February is not accepted, so the value formats to an empty text like the null and invalid
  // ones above.
  SetDateParts(bad, 2001, 2, 30, false, false);
  EXPECT_EQ(FormatDateTimeValue(bad, "%Y"), "");
}

// These functions take bare numbers and do not check them, so a date that does not exist or an
// hour of 24 can still be shown, for example in a message about it.
TEST(DateFormatMask, RejectedPartsAsTheyAre) {
  EXPECT_EQ(FormatDateParts(2001, 2, 29, "%Y.%m.%d."), "2001.02.29.");
  EXPECT_EQ(FormatParts(2001, 13, 1, 24, 0, 60, "%Y.%m.%d. %H:%M:%S"), "2001.13.01. 24:00:60");
}

TEST(DateFormatMask, LengthLimit) {
  // Leaves room for exactly the four digits of the year. One more character gives an empty text,
  // not a shortened one.
  std::string fits(kMaxFormattedText - 4, 'x');
  EXPECT_EQ(FormatDateValue(At(2001, 1, 1), fits + "%Y"), fits + "2001");
  EXPECT_EQ(FormatDateValue(At(2001, 1, 1), fits + "%Y!"), "");
  EXPECT_EQ(FormatDateValue(At(2001, 1, 1), ""), "");
}

TEST(DateFormatMask, OtherConversionsGoToStrftime) {
  struct tm parts {};
  // tm counts years from 1900 and months from 0, so 101 and 1 stand for February 2001.
  parts.tm_year = 101;
  parts.tm_mon = 1;
  parts.tm_mday = 3;
  EXPECT_EQ(FormatByMask(&parts, "%Y %b"), "2001 Feb");
}

TEST(DateParseMask, Fields) {
  // Two-digit years up to 35 belong to 2000 and those from 36 to 1900. In "100%25" the day takes
  // 10, the literal 0 and the %% skip one character each, and the month takes 25, as ranges are
  // not checked. An unknown conversion such as %a also skips one character. Parts read before an
  // error keep their values: "2001.0" fails at the month but leaves 2001 in the year.
  struct Case {
    const char* text;
    const char* mask;
    bool ok;
    uint16_t y, mo, d, h, mi, s;  // 7 where the mask does not name the part
  } cases[] = {
      {"2001.02.03.", "%Y.%m.%d.", true, 2001, 2, 3, 7, 7, 7},
      {"01.02.03", "%y.%m.%d", true, 2001, 2, 3, 7, 7, 7},
      {"35.02.03", "%y.%m.%d", true, 2035, 2, 3, 7, 7, 7},
      {"36.02.03", "%y.%m.%d", true, 1936, 2, 3, 7, 7, 7},
      {"2001/02/03", "%Y.%m.%d", true, 2001, 2, 3, 7, 7, 7},  // literals are skipped, not compared
      {"20010203040506", "%Y%m%d%H%M%S", true, 2001, 2, 3, 4, 5, 6},
      {"12:34", "%H:%M", true, 7, 7, 7, 12, 34, 7},
      {"100%25", "%d0%%%m", true, 7, 25, 10, 7, 7, 7},
      {"x2001", "%a%Y", true, 2001, 7, 7, 7, 7, 7},
      {"anything", "no conversions", true, 7, 7, 7, 7, 7, 7},
      {"20x1", "%Y", false, 7, 7, 7, 7, 7, 7},
      {"2001.0", "%Y.%m", false, 2001, 7, 7, 7, 7, 7},
      {"2001", "%Y%", false, 2001, 7, 7, 7, 7, 7},
      {"2001", "%Y.%m", false, 2001, 7, 7, 7, 7, 7},
      {"", "%Y", false, 7, 7, 7, 7, 7, 7},
  };
  for (const Case& c : cases) {
    // A new object per case, so that the 7s are back before each parse.
    Parts p;
    EXPECT_EQ(p.Parse(c.text, c.mask), c.ok) << c.text << " / " << c.mask;
    EXPECT_EQ(p.y, c.y) << c.text;
    EXPECT_EQ(p.mo, c.mo) << c.text;
    EXPECT_EQ(p.d, c.d) << c.text;
    EXPECT_EQ(p.h, c.h) << c.text;
    EXPECT_EQ(p.mi, c.mi) << c.text;
    EXPECT_EQ(p.s, c.s) << c.text;
  }
}

// Literals longer than the rest of the text must not carry the reader past
// the text's end. The text sits at the very end of its own allocation, so a
// read beyond it is caught by the sanitizer build.
TEST(DateParseMask, LiteralsCannotCarryThePositionPastTheEnd) {
  for (const char* mask : {"%Y....................%m", "%Y   %m", "%Y..%m", "%Y.%m...%%"}) {
    std::unique_ptr<char[]> text(new char[5]);
    // Five bytes, the four digits and the terminating zero, which fill the allocation exactly.
    std::memcpy(text.get(), "2001", 5);
    Parts p;
    EXPECT_FALSE(p.Parse(text.get(), mask)) << mask;
    EXPECT_EQ(p.mo, 7);
  }
  Parts p;
  // Literals beyond the end of the text are no error by themselves. The masks above fail because a
  // field or a %% still follows.
  EXPECT_TRUE(p.Parse("2001", "%Y....."));  // nothing left to read
}

TEST(DateParseMask, MissingTextOrMask) {
  Parts p;
  EXPECT_FALSE(p.Parse(nullptr, "%Y"));
  EXPECT_FALSE(p.Parse("2001", nullptr));
  try {
    // With true as the last argument the same missing text throws 651 instead of returning false.
    ParseByMask(nullptr, "%Y", &p.y, &p.mo, &p.d, &p.h, &p.mi, &p.s, true);
    ADD_FAILURE();
  } catch (const QelExceptDateTime& e) {
    EXPECT_EQ(e.GetCode(), 651);
    EXPECT_TRUE(e.GetArgs().empty());
  }
  uint16_t y = 0, m = 0, d = 0;
  // The mask may name time fields, but just the date is handed back. The sum puts it into one
  // number: 20010000 + 200 + 3.
  EXPECT_TRUE(ParseDateByMask("2001.02.03 10:11", "%Y.%m.%d %H:%M", &y, &m, &d, false));
  EXPECT_EQ(y * 10000 + m * 100 + d, 20010203);
}

TEST(DateParseMask, DigitFields) {
  uint16_t out = 9;
  EXPECT_TRUE(ReadDigitField("0123", 4, &out));
  EXPECT_EQ(out, 123);
  // Fewer digits than asked for is a failure. In the next line the text is long enough, but a
  // width of 11 is refused.
  EXPECT_FALSE(ReadDigitField("12", 3, &out));
  EXPECT_FALSE(ReadDigitField("12345678901", 11, &out));
  EXPECT_TRUE(ReadDigitField("65537", 5, &out));
  // 65537 - 65536 = 1.
  EXPECT_EQ(out, 1);  // kept in 16 bits
}

TEST(DateMaskRoundTrip, FormatThenParseGivesTheValue) {
  // All three masks name the six parts, since a part left out could not be restored. The first has
  // no separators and works because each field has a fixed width: year 1 is written as 0001.
  const char* masks[] = {"%Y%m%d%H%M%S", "%Y.%m.%d. %H:%M:%S", "%d/%m/%Y %H-%M-%S"};
  for (const char* mask : masks) {
    for (DateTimeValue v :
         {At(1, 1, 1), At(999, 2, 28, 1, 2, 3), At(2000, 2, 29, 23, 59, 59), At(9999, 12, 31)}) {
      std::string text = FormatDateTimeValue(v, mask);
      Parts p;
      ASSERT_TRUE(p.Parse(text.c_str(), mask)) << text;
      DateTimeValue back;
      SetDateParts(back, p.y, p.mo, p.d, true, true);
      SetTimeParts(back, p.h, p.mi, p.s, true, true);
      EXPECT_EQ(CompareDateTimes(back, v), 0) << text;
      // Compares the text as well as the value, so the trip is checked in both directions.
      EXPECT_EQ(FormatDateTimeValue(back, mask), text);
    }
  }
}

TEST(DateTranslateMask, Tokens) {
  EXPECT_EQ(MaskToFormat("YYYY.MM.DD. HH:MI:SS"), "%Y.%m.%d. %H:%M:%S");
  EXPECT_EQ(MaskToFormat("DD.MM.YYYY"), "%d.%m.%Y");
  // Four Y are taken as one token and the fifth is left over as plain text. The single M in the
  // next line stays for the same reason.
  EXPECT_EQ(MaskToFormat("YYYYY"), "%YY");
  EXPECT_EQ(MaskToFormat("YY-M"), "%y-M");
  EXPECT_EQ(FormatToMask("%Y.%m.%d. %H:%M:%S"), "YYYY.MM.DD. HH:MI:SS");
  // Conversions without a mask token are passed through unchanged.
  EXPECT_EQ(FormatToMask("%a %%"), "%a %%");
  EXPECT_EQ(FormatToMask(MaskToFormat("DD/MM/YY HH.MI")), "DD/MM/YY HH.MI");
  // At each position the pairs are tried in the order given. The first "a" is followed by another
  // "a", so "ab" does not match and it becomes Y; then "ab" matches and becomes X. With the pairs
  // swapped the result would be "YYb".
  EXPECT_EQ(TranslateTokens({{"ab", "X"}, {"a", "Y"}}, "aab"), "YX");
}

}  // namespace
}  // namespace qelDate
