/*
 * Converts integers and doubles to text and back without depending on the process locale.
 * FormatDouble lets to_chars write the C form, puts in the decimal character that
 * NumberFormatSettings::FromLocale found, then has ToFixedText remove an exponent and PadDecimals
 * settle the places. That order matters, because the last two search for the locale's character
 * and not for '.'. Parsing goes the other way: the separator becomes '.' and strtod_l reads the
 * result under a cached C locale. The cached locales and the error label are function-local
 * statics, built on first use.
 */
#include "QelUtils/NumberText.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>

#include "QelUtils/MessageTable.h"
#include "QelUtils/QelExcept.h"
#include "QelUtils/TextUtils.h"

namespace {

// The precision of a double in decimal digits: more would show noise.
constexpr int kMaxSignificant = 15;

// Fills the buffer from its end, lowest digit first, so nothing has to be reversed: 255 in radix
// 16 writes 'f' twice and gives "ff".
std::string NumberToText(uint64_t magnitude, bool negative, uint16_t radix) {
  if (radix < 2 || radix > 36) return std::string();
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char buffer[72];  // 64 binary digits and a sign
  char* end = buffer + sizeof buffer;
  char* p = end;
  // The test comes after the first digit so that zero yields "0" and not an empty text.
  do {
    *--p = kDigits[magnitude % radix];
    magnitude /= radix;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  return std::string(p, end);
}

template <class S>
std::string SignedToText(S value, uint16_t radix) {
  using U = std::make_unsigned_t<S>;
  // Subtracting in the unsigned type gives the magnitude of the smallest value too, where negating
  // the signed one would overflow: for -2147483648 it is 2147483648.
  if (radix == 10 && value < 0) return NumberToText(U(0) - static_cast<U>(value), true, radix);
  // The cast to the unsigned type of the same width comes before the widening to 64 bits, so a
  // 32-bit -1 in radix 16 is "ffffffff" and not sixteen digits.
  return NumberToText(static_cast<U>(value), false, radix);
}

// The number of decimal digits of the integer part of magnitude (at least 1).
int IntegerDigits(double magnitude) {
  if (magnitude < 1.0) return 1;
  char buffer[DBL_MAX_10_EXP + 8];
  // floor keeps the conversion from rounding up to an extra digit: 999.9 counts 3, not 4. The
  // argument must be finite and not negative, as a sign would be counted; the largest double has
  // 309 digits and fits.
  auto r = std::to_chars(buffer, buffer + sizeof buffer, std::floor(magnitude), std::chars_format::fixed, 0);
  return static_cast<int>(r.ptr - buffer);
}

[[noreturn]] void ThrowBadForm(int code, const std::string& text) {
  throw QelExceptBaseArg(code, QEL_LOCATION, StrVector(text));
}

// The "C" locale as a handle for the _l functions and uselocale; the
// process's global locale in the unlikely case it cannot be made.
locale_t ClassicCLocale() {
  static const locale_t c = [] {
    locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return made ? made : LC_GLOBAL_LOCALE;
  }();
  return c;
}

}  // namespace

std::string IntToText(int value, uint16_t radix) { return SignedToText(value, radix); }
std::string LongToText(int32_t value, uint16_t radix) { return SignedToText(value, radix); }
std::string ULongToText(uint32_t value, uint16_t radix) { return NumberToText(value, false, radix); }
std::string Int64ToText(int64_t value, uint16_t radix) { return SignedToText(value, radix); }
std::string UInt64ToText(uint64_t value, uint16_t radix) { return NumberToText(value, false, radix); }

int32_t TextToLong(const std::string& text) {
  int savedErrno = errno;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  errno = savedErrno;
  // strtoll itself stops at the 64-bit limits on overflow, so the clamp also holds for longer
  // digit strings: "3000000000" gives 2147483647.
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

int TextToInt(const std::string& text) { return TextToLong(text); }

void NumberFormatSettings::SetDefaults(int mode) {
  if (mode == 0 || mode == 2) {
    numeric = NumberPunct{'.', ',', "3"};
    trueName = "true";
    falseName = "false";
  }
  if (mode == 1 || mode == 2) {
    monetary = NumberPunct{'.', ',', "3"};
    positiveSign.clear();
    negativeSign = "-";
  }
}

NumberFormatSettings NumberFormatSettings::FromLocale(const std::locale* loc, const char* name) {
  NumberFormatSettings s;
  // Declared at function level because loc may point into it until the last facet is read.
  std::optional<std::locale> named;
  if (loc == nullptr) {
    if (name == nullptr || *name == '\0') {
      loc = &DefaultLocale();
    } else {
      named.emplace(name);
      loc = &*named;
    }
  }
  if (!std::has_facet<std::numpunct<char>>(*loc)) {
    // Sets both parts, but the monetary facet is still tried below and replaces its half when it
    // can be read.
    s.SetDefaults(2);
  } else {
    try {
      const auto& np = std::use_facet<std::numpunct<char>>(*loc);
      s.numeric = NumberPunct{np.decimal_point(), np.thousands_sep(), np.grouping()};
      s.trueName = np.truename();
      s.falseName = np.falsename();
    } catch (...) {
      // Mode 0 resets exactly the fields filled in this try block, so a failure halfway leaves no
      // mixture.
      s.SetDefaults(0);
    }
  }
  try {
    const auto& mp = std::use_facet<std::moneypunct<char, false>>(*loc);
    s.monetary = NumberPunct{mp.decimal_point(), mp.thousands_sep(), mp.grouping()};
    s.positiveSign = mp.positive_sign();
    s.negativeSign = mp.negative_sign();
  } catch (...) {
    s.SetDefaults(1);
  }
  return s;
}

const std::locale& DefaultLocale() {
  static const std::locale loc = [] {
    try {
      return std::locale("");
    } catch (...) {
      return std::locale::classic();
    }
  }();
  return loc;
}

std::string DoubleToText(double value, int digits) {
  return FormatDouble(value, digits, std::locale(), false);
}

std::string FormatDouble(double value, int digits, const std::locale& loc, bool monetary) {
  static const std::string limitLabel = SystemText("Számjegyek/Korlát");
  const char c = NumberFormatSettings::FromLocale(&loc).DecimalChar(monetary);
  // Also drops the sign of -0.0. NaN compares false here and in the next test, which is why it
  // needs the isnan call below.
  if (std::fabs(value) < DBL_MIN) value = 0.0;
  if (value > DBL_MAX) throw QelExceptBaseArg(BaseValueTooLarge, QEL_LOCATION, StrVector());
  if (value < -DBL_MAX || std::isnan(value))
    throw QelExceptBaseArg(BaseValueTooSmall, QEL_LOCATION, StrVector());

  int significant = kMaxSignificant;
  if (digits != -1) {
    // The infinities and NaN are gone by now, as IntegerDigits needs. For 123.456 and digits 2 the
    // sum is 3 + 2 = 5, which gives "123.46".
    int sum = IntegerDigits(std::fabs(value)) + digits;
    if (sum > kMaxSignificant) {
      StrVector args(limitLabel);
      args.Append(sum).Append(kMaxSignificant);
      throw QelExceptBaseArg(BaseValueTooLarge, QEL_LOCATION, args);
    }
    // A digits value below -1 can bring the sum to zero or less; one digit is the least that is
    // asked for.
    significant = std::max(sum, 1);
  }
  // to_chars writes the "C" form whatever the process locale; its general
  // format drops trailing fraction zeros, as the original conversion did.
  char buffer[64];
  // Rounding can still bring out an exponent: 999.6 with digits 0 asks for 3 significant digits
  // and gives "1e+03", which ToFixedText turns into "1000".
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significant);
  std::string text(buffer, r.ptr);
  size_t point = text.find('.');
  if (point != std::string::npos) text[point] = c;
  return PadDecimals(ToFixedText(text, c, nullptr), digits, c);
}

std::string PadDecimals(const std::string& text, int digits, char decimalChar) {
  std::string out = text;
  size_t f = out.find(decimalChar);
  // With digits -1, "12.5" passes through unchanged while "12." goes to the erase branch and
  // becomes "12". Digits 0 takes that branch too and cuts without rounding.
  bool fill = digits >= 1 || (digits < 0 && f != std::string::npos && f + 1 < out.size());
  if (fill) {
    if (f == std::string::npos) {
      f = out.size();
      out += decimalChar;
    }
    size_t places = out.size() - f - 1;
    // Only ever adds zeros: "12.5" with digits 2 has one place and becomes "12.50".
    if (digits > 0 && places < static_cast<size_t>(digits)) out.append(digits - places, '0');
  } else if (f != std::string::npos) {
    out.erase(f);
  }
  return out;
}

std::string PadDecimalsLocale(const std::string& text, int digits, const std::locale& loc, bool monetary) {
  return PadDecimals(text, digits, NumberFormatSettings::FromLocale(&loc).DecimalChar(monetary));
}

std::string PadDecimalsMoney(const std::string& text, int digits) {
  std::locale global;
  return PadDecimals(text, digits, NumberFormatSettings::FromLocale(&global).DecimalChar(true));
}

std::string ToFixedText(const std::string& text, char decimalChar, const std::locale* classes) {
  const size_t e = text.find_first_of("eE");
  if (e == std::string::npos) return text;
  const std::string exponent = text.substr(e + 1);
  bool wellFormed = IsDigits(exponent, 0, std::string::npos, classes) ||
                    (IsCharClass(std::ctype_base::punct, exponent[0], classes) &&
                     IsDigits(exponent, 1, std::string::npos, classes));
  if (!wellFormed) ThrowBadForm(BaseInvalidParameter, text);

  // A sign stands before the digits and takes no part in moving the point.
  const size_t start = (e > 0 && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  const std::string sign = text.substr(0, start);
  const std::string mantissa = text.substr(start, e - start);
  // TextToLong clamps an oversized exponent to the 32-bit range, so it is still caught by the
  // limit below and -x cannot overflow.
  const int64_t x = TextToLong(exponent);
  // Far beyond the decimal exponent of any double; a larger one would only
  // ask for a text of that many zeros (gigabytes for "1e2147483647").
  constexpr int64_t kMaxExponent = 1024;
  if (x > kMaxExponent || x < -kMaxExponent) ThrowBadForm(BaseInvalidParameter, text);
  const size_t d = mantissa.find(decimalChar);

  if (x == 0) return sign + mantissa;
  if (x < 0) {
    std::string digitsOnly =
        d == std::string::npos ? mantissa : mantissa.substr(0, d) + mantissa.substr(d + 1);
    // The zeros fit a mantissa with one digit before the point, as to_chars writes it: "1.5e-3"
    // gives two zeros and then "15", so "0.0015".
    return sign + "0" + decimalChar + std::string(static_cast<size_t>(-x - 1), '0') + digitsOnly;
  }
  if (d == std::string::npos) return sign + mantissa + std::string(static_cast<size_t>(x), '0');
  const std::string fraction = mantissa.substr(d + 1);
  const size_t k = fraction.size();
  const size_t shift = static_cast<size_t>(x);
  std::string result = sign + mantissa.substr(0, d);
  // The point moves right through the fraction. "1.5e+3" uses up its one digit and adds two zeros
  // for "1500"; "1.2345e+2" splits the fraction into "23" and "45" for "123.45".
  if (shift > k) {
    result += fraction;
    result.append(shift - k, '0');
  } else {
    result += fraction.substr(0, shift);
    // When the shift uses the fraction exactly, no point is written: "1.25e+2" gives "125".
    if (shift < k) result += decimalChar + fraction.substr(shift);
  }
  return result;
}

std::string ToFixedTextLocale(const std::string& text, const std::locale& loc, bool monetary) {
  return ToFixedText(text, NumberFormatSettings::FromLocale(&loc).DecimalChar(monetary), nullptr);
}

std::string ToScientificText(const std::string& text, char decimalChar, const std::locale* classes) {
  if (text.find_first_of("eE") != std::string::npos) return text;
  const size_t d = text.find(decimalChar);
  // Finds the first character that is neither zero nor the point, which becomes the leading digit
  // of the result.
  const size_t z = text.find_first_not_of(std::string{decimalChar, '0'});
  // The part after the first point must be digits alone, so a second point is refused; so is a
  // sign.
  const bool digitsAroundPoint =
      d == std::string::npos
          ? IsDigits(text, 0, std::string::npos, classes)
          : IsDigits(text, 0, d, classes) && IsDigits(text, d + 1, std::string::npos, classes);
  if (!digitsAroundPoint) ThrowBadForm(BaseInvalidParameter, text);
  if (z == std::string::npos) return "0.0e+0";

  auto exponentText = [](long long exponent) {
    return std::string(exponent < 0 ? "e-" : "e+") + std::to_string(exponent < 0 ? -exponent : exponent);
  };
  const long long zl = static_cast<long long>(z);
  if (d != std::string::npos) {
    const long long dl = static_cast<long long>(d);
    // The leading digit stands after the point, and the distance between them is the negative
    // exponent: "0.0025" has d 1 and z 4 and gives "2.5e-3".
    if (d == 0 || z > d)
      return text[z] + std::string(1, decimalChar) + text.substr(z + 1) + exponentText(dl - zl);
    // The leading digit stands before the point, so the digits on both sides are joined: "123.45"
    // has d 3 and z 0, hence exponent 3 - 0 - 1 = 2 and "1.2345e+2".
    return text[z] + std::string(1, decimalChar) + text.substr(z + 1, d - z - 1) + text.substr(d + 1) +
           exponentText(dl - zl - 1);
  }
  // Leading zeros do not count toward the exponent.
  const size_t l = text.find_last_not_of('0');
  // Trailing zeros are left out of the mantissa but still count in the exponent through
  // text.size(): "12300" gives "1.23e+4".
  return text[z] + std::string(".") + text.substr(z + 1, l - z) +
         exponentText(static_cast<long long>(text.size()) - 1 - zl);
}

std::string ToScientificTextLocale(const std::string& text, const std::locale& loc, bool monetary) {
  return ToScientificText(text, NumberFormatSettings::FromLocale(&loc).DecimalChar(monetary), nullptr);
}

double ParseDoubleText(const std::string& text, const std::string& separator) {
  const std::string classic = separator.empty() ? text : ReplaceAll(text, separator, ".");
  int savedErrno = errno;
  // strtod_l takes its locale as an argument, so a host's setlocale cannot change which character
  // is the decimal point. errno is put back because a value out of range would set it.
  double value = strtod_l(classic.c_str(), nullptr, ClassicCLocale());
  errno = savedErrno;
  return value;
}

double ParseDoubleLocale(const std::string& text, const std::locale& loc, bool monetary) {
  return ParseDoubleText(text, std::string(1, NumberFormatSettings::FromLocale(&loc).DecimalChar(monetary)));
}

double ParseDouble(const std::string& text, bool monetary) {
  return ParseDoubleLocale(text, std::locale(), monetary);
}

std::string PrintfClassic(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = PrintfClassicV(format, args);
  va_end(args);
  return text;
}

std::string PrintfClassicV(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  // The C locale of this thread only, for the length of the call.
  locale_t previous = uselocale(ClassicCLocale());
  va_list measure;
  // vsnprintf uses up the list it is given, so the measuring and the filling pass each need a copy
  // of args.
  va_copy(measure, args);
  int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  // A format error (negative n) and an empty result both skip the second pass and return an empty
  // text.
  if (n > 0) {
    text.resize(static_cast<size_t>(n));
    va_list fill;
    va_copy(fill, args);
    // The extra 1 is for the terminating null, which lands on the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, fill);
    va_end(fill);
  }
  // Without this the calling thread would stay in the C locale after the call.
  uselocale(previous);
  return text;
}
