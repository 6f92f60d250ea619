// Numbers as text and back.
//
// Integers are written in any radix 2-36. Doubles are written and read in
// the classic "C" form whatever the process locale (the library never calls
// setlocale, and a host that does changes nothing here); only the decimal
// character of the caller's locale is put in place of '.', or taken back.
//
// DoubleToText is the one conversion of doubles to text of the whole code
// base. Every function here is stateless and safe from any thread. Errors are
// QelExceptBaseArg with a BaseErrorCode.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <locale>
#include <string>

// --- Integers -------------------------------------------------------------
// Digits above 9 are lower-case letters. A minus sign is written only for a
// negative signed value in radix 10; in other radices a signed value is
// written as the unsigned number of the same bits. A radix outside 2-36
// gives an empty text.
std::string IntToText(int value, uint16_t radix = 10);
std::string LongToText(int32_t value, uint16_t radix = 10);
std::string ULongToText(uint32_t value, uint16_t radix = 10);
std::string Int64ToText(int64_t value, uint16_t radix = 10);
std::string UInt64ToText(uint64_t value, uint16_t radix = 10);

// Decimal text to a number as atol/atoi read it (leading blanks, a sign,
// digits up to the first other character; 0 when there are none); a value
// beyond the 32-bit range is clamped to it.
int32_t TextToLong(const std::string& text);
int TextToInt(const std::string& text);

// --- Locale punctuation ---------------------------------------------------
struct NumberPunct {
  char decimalPoint = '\0';
  char thousandsSep = '\0';
  std::string grouping;
};

struct NumberFormatSettings {
  NumberPunct numeric;   // from the numeric punctuation facet
  NumberPunct monetary;  // from the national monetary punctuation facet
  std::string trueName;
  std::string falseName;
  std::string positiveSign;
  std::string negativeSign;

  // mode 0: numeric part ('.', ',', "3", "true", "false"); mode 1: monetary
  // part ('.', ',', "3", "", "-"); mode 2: both.
  void SetDefaults(int mode);

  // The punctuation of *loc, or, when loc is null, of the locale named name
  // ("" is the default locale, see DefaultLocale). A facet that cannot be
  // read gives the defaults of its part. A name that no locale has throws
  // std::runtime_error.
  static NumberFormatSettings FromLocale(const std::locale* loc, const char* name = "");

  // The decimal character of a call: monetary or numeric.
  char DecimalChar(bool money) const { return money ? monetary.decimalPoint : numeric.decimalPoint; }
};

// The user's preferred locale (std::locale("")), built once; the classic
// locale when the environment names a locale that does not exist.
const std::locale& DefaultLocale();

// --- Doubles --------------------------------------------------------------
// FormatDouble under the global locale (std::locale(), classic unless the
// host changed it), numeric punctuation.
std::string DoubleToText(double value, int digits);

// The decimal text of value, never in exponent notation, with the decimal
// character of loc. digits -1: 15 significant digits, no trailing fraction
// zeros. Otherwise integer digits + digits significant digits, padded with
// zeros to at least digits places (places beyond that are kept). Magnitudes
// below the smallest normal double give 0. Throws 10 for
// +infinity and values above the largest double, 11 for -infinity and NaN,
// and 10 with the arguments "Számjegyek/Korlát", the count and 15 when the
// integer digits plus digits pass 15.
std::string FormatDouble(double value, int digits, const std::locale& loc, bool monetary);

// Fills text with zeros to digits places after decimalChar, or, for digits 0,
// cuts it at decimalChar; digits -1 only drops a decimal character that ends
// the text. A text with more places keeps them all.
std::string PadDecimals(const std::string& text, int digits, char decimalChar);
std::string PadDecimalsLocale(const std::string& text, int digits, const std::locale& loc, bool monetary);
std::string PadDecimalsMoney(const std::string& text, int digits);

// Expands exponent notation ("1.5e+003") into plain notation ("1500"); a
// text without 'e' or 'E' is returned unchanged; a leading sign is kept.
// Throws 13 with the text when the exponent is not a sign and digits, or
// its magnitude is above 1024.
// classes selects the character classification (null: the C rules).
std::string ToFixedText(const std::string& text, char decimalChar, const std::locale* classes = nullptr);
std::string ToFixedTextLocale(const std::string& text, const std::locale& loc, bool monetary);

// Writes plain digits ("123.45") in exponent notation ("1.2345e+2"); a text
// that already has an exponent is returned unchanged. Throws 13 with the text
// when it is not digits with at most one decimalChar.
std::string ToScientificText(const std::string& text, char decimalChar, const std::locale* classes = nullptr);
std::string ToScientificTextLocale(const std::string& text, const std::locale& loc, bool monetary);

// Reads a double as atof does, in the classic form: separator (when not
// empty) is read as the decimal point. Text that is no number gives 0.
double ParseDoubleText(const std::string& text, const std::string& separator);
double ParseDoubleLocale(const std::string& text, const std::locale& loc, bool monetary);
// ParseDoubleLocale under the global locale.
double ParseDouble(const std::string& text, bool monetary);

// --- printf ---------------------------------------------------------------
// The printf text of format and its arguments in the classic form ('.' as
// the decimal point) whatever the process locale; any length.
std::string PrintfClassic(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string PrintfClassicV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
