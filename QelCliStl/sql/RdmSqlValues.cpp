// The value terms of the statement base: SYSDATE, NAME.nextval and TO_DATE
// become plain value text for the target field.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>

#include "QelCliStl/sql/RdmSqlBase.h"
#include "QelCliStl/tables/RdmDateTimeFld.h"
#include "QelCliStl/tables/RdmFld.h"
#include "QelCliStl/tables/ServerFunctionTable.h"
#include "QelUtils/NumberText.h"
#include "QelUtils/QelExcept.h"
#include "dictionary/DbDescError.h"

namespace {

// The two field types that can take a date: 'F' as a floating-point number, 'l' as whole seconds.
constexpr char kDoubleField = 'F';
constexpr char kLongField = 'l';

// A mask in the user notation (YYYY, YY, MM, DD, HH, MI, SS) in the notation
// of the date-time reading; a mask that has a "%" is taken as it stands.
std::string DateTimeMask(const std::string& mask) {
  if (mask.find('%') != std::string::npos) return mask;
  // YYYY has to stand before YY, or a four-digit year would turn into %y%y. YYYY-MM-DD HH:MI
  // becomes %Y-%m-%d %H:%M. Matching is case-sensitive; other characters are copied unchanged.
  static const std::pair<const char*, const char*> kParts[] = {
      {"YYYY", "%Y"}, {"YY", "%y"}, {"MM", "%m"}, {"DD", "%d"}, {"HH", "%H"}, {"MI", "%M"}, {"SS", "%S"}};
  std::string out;
  for (size_t i = 0; i < mask.size();) {
    bool replaced = false;
    for (const auto& [user, reading] : kParts) {
      const size_t n = std::strlen(user);
      if (mask.compare(i, n, user) == 0) {
        out += reading;
        i += n;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += mask[i++];
  }
  return out;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of("\t ");
  // Text of only tabs and spaces becomes empty, which both number checks below refuse.
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of("\t ");
  return text.substr(first, last - first + 1);
}

// An optional sign and decimal digits, within [low, high].
constexpr int64_t kPastEveryRange = int64_t{1} << 40;

bool IsIntegerIn(const std::string& text, int64_t low, int64_t high) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  // Refuses empty text and a sign without digits.
  if (i == text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    // Stopping here keeps the next multiplication by 10 far from the 64-bit limit, however long
    // the text is. The ranges that CheckNumber asks for all lie below this bound, so no fitting
    // value is lost.
    if (value > kPastEveryRange) return false;
  }
  // The sign is applied last: "-32768" is read as 32768 and then negated, which fits the signed
  // 16-bit range.
  if (negative) value = -value;
  return value >= low && value <= high;
}

// A decimal number: sign, digits with one decimal point ('.' or the
// locale's), an exponent; finite and within the magnitude limit.
bool IsDecimalIn(const std::string& text, double limit) {
  // A default-constructed std::locale is a copy of the current global locale.
  const std::locale global;
  const char localPoint = NumberFormatSettings::FromLocale(&global).DecimalChar(true);
  // Collects the number with '.' as its point, whatever the locale uses: "1,5" under a comma
  // locale is handed to ParseDoubleText as "1.5".
  std::string classic;
  size_t i = 0, digits = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) classic += text[i++];
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits)
    classic += text[i];
  if (i < text.size() && (text[i] == '.' || text[i] == localPoint)) {
    classic += '.';
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits)
      classic += text[i];
  }
  // Digits before and after the point are counted together, so "5." and ".5" pass but "." does
  // not.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    classic += text[i++];
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) classic += text[i++];
    size_t exponent = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++exponent)
      classic += text[i];
    if (exponent == 0) return false;
  }
  // Anything left over, such as a second point or a unit, makes the text no number.
  if (i != text.size()) return false;
  const double value = ParseDoubleText(classic, "");
  return std::isfinite(value) && std::fabs(value) <= limit;
}

}  // namespace

// Checks that the text fits the numeric type of the field and throws if not; the value itself is
// not changed. Blank text fails for the types listed, and types without a case pass unchecked.
void RdmSqlBase::CheckNumber(const std::string& value, const RdmFld& field) {
  const DbFieldEntry entry = field.GetFieldEntry();
  const std::string text = Trimmed(value);
  bool fits = true;
  switch (entry.type) {
    case 'F':
      fits = IsDecimalIn(text, std::numeric_limits<double>::max());
      break;
    case 'f':
      fits = IsDecimalIn(text, std::numeric_limits<float>::max());
      break;
    case 'i':
      fits = IsIntegerIn(text, INT32_MIN, INT32_MAX);
      break;
    case 'l':
      fits = entry.IsUnsigned() ? IsIntegerIn(text, 0, UINT32_MAX) : IsIntegerIn(text, INT32_MIN, INT32_MAX);
      break;
    case 'd':
      fits = IsIntegerIn(text, 0, UINT32_MAX);
      break;
    case 's':
      fits = entry.IsUnsigned() ? IsIntegerIn(text, 0, UINT16_MAX) : IsIntegerIn(text, INT16_MIN, INT16_MAX);
      break;
    default:
      break;
  }
  if (!fits) {
    // The error names the table, the field and the value as it was given, before trimming.
    throw DbDescError(DescErrBadFieldValue, QEL_LOCATION,
                      StrVector(field.GetTableName()).Append(field.GetName()).Append(value));
  }
}

// Cuts the suffix off a sequence term: ORDER_NO.nextval becomes ORDER_NO. The text after the first
// point must be nextval, in any case; otherwise `value` stays as it was and the result is false.
bool RdmSqlBase::SplitNextval(std::string& value) {
  const size_t dot = value.find('.');
  if (dot == std::string::npos || !SqlEqualsNoCase(value.substr(dot + 1), "nextval")) return false;
  value.erase(dot);
  return true;
}

// Replaces a SYSDATE, NAME.nextval or TO_DATE term in `value` by its plain text and leaves other
// values alone. The field's type decides the form of a date: a floating-point number for 'F',
// seconds for 'l', and an error for the rest. The sequence number is written without regard to the
// type.
void RdmSqlBase::ParseValue(std::string& value, RdmFld& field, SqlPosition& position) {
  const char type = field.GetFieldEntry().type;
  // Built now because `value` may be overwritten before the message is needed.
  const std::string misfit = field.GetName() + " " + value;
  if (value == "SYSDATE") {
    if (type == kDoubleField) {
      RdmDateTimeFld now;
      DbDesc& first = databases_.GetDescRefByIndex(0);
      now.SetServerTime(&first);
      value = DoubleToText(now.GetDouble(), -1);
    } else if (type == kLongField) {
      auto* serverTime = qel::ServerFunctionTable.pfGetServerTime;
      // The entry of the function table can be null, so it is checked before the call; the error
      // then names the missing function.
      if (serverTime == nullptr)
        throw DbDescError(SrvErrNotSupported, QEL_LOCATION, StrVector("pfGetServerTime"));
      int64_t seconds = 0;
      if (uint32_t status = serverTime(databases_.GetHandle(), &seconds)) {
        Fail(static_cast<int32_t>(status), "", position, QEL_LOCATION);
      }
      value = std::to_string(seconds);
    } else {
      Fail(DescErrBadFieldOp, misfit, position, QEL_LOCATION);
    }
  } else {
    // Works on a copy, so that `value` keeps its text if this is no sequence term.
    std::string sequence = value;
    if (SplitNextval(sequence)) {
      auto* nextId = qel::ServerFunctionTable.pfGetNextId;
      if (nextId == nullptr) throw DbDescError(SrvErrNotSupported, QEL_LOCATION, StrVector("pfGetNextId"));
      uint32_t next = 0;
      if (uint32_t status = nextId(databases_.GetHandle(), sequence.c_str(), &next)) {
        Fail(static_cast<int32_t>(status), "", position, QEL_LOCATION);
      }
      value = std::to_string(next);
    }
  }
  // Text already replaced above is a number and returns here, as does an ordinary value.
  if (value.compare(0, 7, "TO_DATE") != 0) return;
  qelDate::QelDateTime when;
  ParseFunctionArgs(value, when, position);
  if (type == kDoubleField) {
    value = DoubleToText(when.ToDouble(false), -1);
  } else if (type == kLongField) {
    value = LongToText(static_cast<int32_t>(when.ToTimeT(false)), 10);
  } else {
    Fail(DescErrBadFieldOp, misfit, position, QEL_LOCATION);
  }
}

// Reads the two quoted arguments of a TO_DATE term, the date and its mask, into `when`. The name
// is cut off, the parentheses are checked and removed, and ParseParameterList splits the rest.
void RdmSqlBase::ParseFunctionArgs(std::string text, qelDate::QelDateTime& when, SqlPosition& position) {
  // Seven is the length of TO_DATE; the minimum keeps substr from throwing on a shorter text.
  const std::string s = Trimmed(text.substr(std::min<size_t>(7, text.size())));
  if (s.empty() || s.front() != '(')
    Fail(DescErrBadFieldOp, "Missing open parentheses: " + text, position, QEL_LOCATION);
  if (s.size() < 2 || s.back() != ')') {
    Fail(DescErrBadFieldOp, "Missing close parentheses: " + text, position, QEL_LOCATION);
  }
  std::vector<std::string> parameters;
  ParseParameterList(Trimmed(s.substr(1, s.size() - 2)).c_str(), parameters, position);
  if (parameters.size() != 2) {
    Fail(DescErrBadFieldOp, "Cannot convert field value - parameter number is invalid: " + text, position,
         QEL_LOCATION);
  }
  // The reading passes over the mask's other characters and whatever follows
  // its last part, and a mask without parts reads nothing: the text fits
  // only when the date read writes back as the same text. Otherwise it would
  // be stored as a date it does not say.
  const std::string mask = DateTimeMask(parameters[1]);
  // With the mask YYYY-MM-DD, 2024-01-02xyz may be read as 2024-01-02, but that does not write
  // back as the given text and is refused.
  if (!when.Parse(parameters[0].c_str(), mask.c_str(), false, true) ||
      when.Format(mask, false) != parameters[0])
    Fail(DescErrBadFieldOp, text, position, QEL_LOCATION);
}

// Splits quoted parameters with a two-state walk, inside or outside the apostrophes.
// '2024-01-02','YYYY-MM-DD' adds 2024-01-02 at its closing apostrophe, counts one comma, then adds
// YYYY-MM-DD. The number of parameters is left to the caller to check.
void RdmSqlBase::ParseParameterList(const char* text, std::vector<std::string>& parameters,
                                    SqlPosition& position) {
  const std::string list = text != nullptr ? text : "";
  if (list.size() < 2) Fail(DescErrBadFieldOp, "Missing parameter.", position, QEL_LOCATION);
  if (list[0] != '\'') Fail(DescErrBadFieldOp, "Missing string begin delimeter.", position, QEL_LOCATION);
  if (list.back() == '\\') Fail(DescErrBadFieldOp, "Missing string end delimeter.", position, QEL_LOCATION);
  // The first character is known to be an apostrophe, so the walk starts inside a parameter at
  // index 1.
  bool inside = true;
  std::string parameter;
  int commas = 0;
  size_t between = 0;  // characters passed over since the last parameter
  for (size_t i = 1; i < list.size(); ++i) {
    const char c = list[i];
    if (inside) {
      // A backslash is dropped and the character after it is taken as it is, so an escaped
      // apostrophe does not close the parameter.
      if (c == '\\' && i + 1 < list.size()) {
        parameter += list[++i];
      } else if (c == '\'') {
        parameters.push_back(parameter);
        parameter.clear();
        inside = false;
        commas = 0;
        between = 0;
      } else {
        parameter += c;
      }
    } else if (c != '\'') {
      ++between;
      if (c == ',') ++commas;
    } else {
      // Exactly one comma must separate two parameters. Other characters between them, such as
      // blanks, are counted in `between` but do no harm here.
      if (commas != 1) Fail(DescErrBadFieldOp, "Wrong paremeter list.", position, QEL_LOCATION);
      inside = true;
    }
  }
  // A last parameter without its closing apostrophe is dropped.
  if (!inside && between != 0) Fail(DescErrBadFieldOp, "Wrong paremeter list.", position, QEL_LOCATION);
}
