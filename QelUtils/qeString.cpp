/*
 * Text editing, searching and comparing on a std::string that may own a locale; while it owns
 * none, GetLocale answers with the global locale of the moment. That locale steers comparison,
 * case-blind search and replacement, and case conversion on request, while number formatting looks
 * only at an owned one. In-place methods return the string itself for chaining, and their copy
 * forms apply the same edits to a copy. Some of those copies lose the locale on the way, which
 * then changes how the result compares.
 */
#include "QelUtils/qeString.h"

#include "QelUtils/NumberText.h"
#include "QelUtils/QelExcept.h"
#include "QelUtils/TextUtils.h"

qeString::qeString() = default;

qeString::qeString(const std::string& s) : std::string(s) {}

// A null pointer counts as empty text; std::string itself may not be built from null.
qeString::qeString(const char* s) : std::string(s ? s : "") {}

// Copying goes through c_str(), so the copy ends at the first zero character, while construction
// from a std::string keeps them all. The copy gets a locale object of its own.
qeString::qeString(const qeString& other) : std::string(other.c_str()) { SetLocale(other.locale.get()); }

qeString::qeString(const std::locale* loc, const std::string& s) : std::string(s) { SetLocale(loc); }

qeString::qeString(char c) : std::string(1, c) {}

qeString::qeString(const std::locale* loc, char c) : std::string(1, c) { SetLocale(loc); }

qeString::qeString(const std::locale* loc, short value, int radix) {
  SetLocale(loc);
  SetNumber(value, radix);
}

qeString::qeString(const std::locale* loc, unsigned short value, int radix) {
  SetLocale(loc);
  SetNumber(value, radix);
}

qeString::qeString(const std::locale* loc, int value, int radix) {
  SetLocale(loc);
  SetNumber(value, radix);
}

qeString::qeString(const std::locale* loc, unsigned int value, int radix) {
  SetLocale(loc);
  SetNumber(value, radix);
}

qeString::qeString(const std::locale* loc, long value, int radix) {
  SetLocale(loc);
  SetNumber(value, radix);
}

qeString::qeString(const std::locale* loc, unsigned long value, int radix) {
  SetLocale(loc);
  SetNumber(value, radix);
}

// The locale has to be in place first, because SetNumber chooses its formatter by whether one is
// owned.
qeString::qeString(const std::locale* loc, double value, int digits) {
  SetLocale(loc);
  SetNumber(value, digits);
}

qeString::~qeString() = default;

// --- Locale ---

void qeString::SetLocale(const std::locale* loc) {
  // The string keeps its own copy, so the caller's locale object may go away afterwards. Null
  // drops the owned one and puts the string back under the global locale.
  if (loc == nullptr)
    locale.reset();
  else if (locale)
    *locale = *loc;
  else
    locale = std::make_unique<std::locale>(*loc);
}

std::locale qeString::GetLocale() const { return locale ? *locale : std::locale(); }

// Handing the result back to Imbue restores the locale in effect, but not the state of owning
// none: from then on the string no longer follows changes of the global locale.
std::locale qeString::Imbue(const std::locale& loc) {
  std::locale previous = GetLocale();
  SetLocale(&loc);
  return previous;
}

// --- Assignment and appending ---

qeString& qeString::operator=(const qeString& other) {
  // Without this test, assigning a string to itself would cut it at its first zero character.
  if (this == &other) return *this;
  assign(other.c_str());
  // The locale is replaced along with the text, and a source that owns none takes away the one
  // held here.
  SetLocale(other.locale.get());
  return *this;
}

// Only the text changes; an owned locale stays. The same holds for the pointer and character forms
// below.
qeString& qeString::operator=(const std::string& s) {
  if (static_cast<const std::string*>(this) != &s) assign(s);
  return *this;
}

qeString& qeString::operator=(const char* s) {
  assign(s ? s : "");
  return *this;
}

qeString& qeString::operator=(char c) {
  assign(1, c);
  return *this;
}

// The result is one character of value 1 or 0, not a digit. false therefore gives a string of size
// 1 holding a zero character, which becomes empty when copied.
qeString& qeString::operator=(bool b) { return *this = static_cast<char>(b ? 1 : 0); }

// Appending goes by size, so zero characters inside s are kept, unlike in copying; the locale of s
// is ignored.
qeString& qeString::operator+=(const qeString& s) {
  append(s);
  return *this;
}

qeString& qeString::operator+=(const std::string& s) {
  append(s);
  return *this;
}

qeString& qeString::operator+=(const char* s) {
  if (s) append(s);
  return *this;
}

qeString& qeString::operator+=(char c) {
  push_back(c);
  return *this;
}

qeString& qeString::operator+=(short v) { return *this += IntToText(v); }
qeString& qeString::operator+=(unsigned short v) { return *this += IntToText(v); }
qeString& qeString::operator+=(int v) { return *this += IntToText(v); }
qeString& qeString::operator+=(unsigned int v) { return *this += ULongToText(v); }
qeString& qeString::operator+=(long v) { return *this += Int64ToText(v); }
qeString& qeString::operator+=(unsigned long v) { return *this += UInt64ToText(v); }
qeString& qeString::operator+=(long long v) { return *this += Int64ToText(v); }
qeString& qeString::operator+=(unsigned long long v) { return *this += UInt64ToText(v); }
// An owned locale is not consulted here, so the same number can read differently than after
// SetNumber.
qeString& qeString::operator+=(double v) { return *this += DoubleToText(v, -1); }

namespace {
// A radix outside 2-36 gives an empty text; 0 is one of those.
uint16_t Radix(int radix) { return radix >= 2 && radix <= 36 ? static_cast<uint16_t>(radix) : 0; }
}  // namespace

// Radix tests the full int before narrowing it to 16 bits; otherwise 65546 would pass as radix 10.
qeString& qeString::SetNumber(short v, int radix) { return *this = IntToText(v, Radix(radix)); }
qeString& qeString::SetNumber(unsigned short v, int radix) { return *this = IntToText(v, Radix(radix)); }
qeString& qeString::SetNumber(int v, int radix) { return *this = IntToText(v, Radix(radix)); }
qeString& qeString::SetNumber(unsigned int v, int radix) { return *this = ULongToText(v, Radix(radix)); }
qeString& qeString::SetNumber(long v, int radix) { return *this = Int64ToText(v, Radix(radix)); }
qeString& qeString::SetNumber(unsigned long v, int radix) { return *this = UInt64ToText(v, Radix(radix)); }
qeString& qeString::SetNumber(long long v, int radix) { return *this = Int64ToText(v, Radix(radix)); }
qeString& qeString::SetNumber(unsigned long long v, int radix) {
  return *this = UInt64ToText(v, Radix(radix));
}

qeString& qeString::SetNumber(double v, int digits) {
  // The test is for an owned locale, not GetLocale: a string without one goes to DoubleToText
  // whatever the global locale is.
  return *this = locale ? FormatDouble(v, digits, *locale, false) : DoubleToText(v, digits);
}

// --- Case ---

void qeString::ConvertCase(size_t pos, size_t len, bool upper, bool useLocale) {
  // pos and len are used unchecked, so callers must have checked them. loc stays a local because l
  // points to it during the conversion.
  const std::locale loc = GetLocale();
  const std::locale* l = useLocale ? &loc : nullptr;
  char* first = data() + pos;
  if (upper)
    UpperChars(first, first + len, l);
  else
    LowerChars(first, first + len, l);
}

qeString& qeString::ToUpper(size_t pos, size_t len, bool useLocale) {
  // An empty range returns before the check, so with len 0 any pos is accepted.
  if (len == 0) return *this;
  // len goes in by reference; the conversion must come after, since it has to use the length as
  // the check leaves it.
  CheckRange(pos, len);
  ConvertCase(pos, len, true, useLocale);
  return *this;
}

qeString& qeString::ToLower(size_t pos, size_t len, bool useLocale) {
  if (len == 0) return *this;
  CheckRange(pos, len);
  ConvertCase(pos, len, false, useLocale);
  return *this;
}

// The copy brings the locale along, so useLocale means the same here as in ToUpper.
qeString qeString::UpperCopy(size_t pos, size_t len, bool useLocale) const {
  qeString copy(*this);
  return copy.ToUpper(pos, len, useLocale);
}

qeString qeString::LowerCopy(size_t pos, size_t len, bool useLocale) const {
  qeString copy(*this);
  return copy.ToLower(pos, len, useLocale);
}

qeString& qeString::UpperRange(iterator first, iterator last, bool useLocale) {
  // This has to precede the subtractions, which have a meaning only for iterators into this
  // string; begin() + 2 and begin() + 5 become position 2, length 3.
  CheckIterators(first, last);
  ConvertCase(static_cast<size_t>(first - begin()), static_cast<size_t>(last - first), true, useLocale);
  return *this;
}

qeString& qeString::LowerRange(iterator first, iterator last, bool useLocale) {
  CheckIterators(first, last);
  ConvertCase(static_cast<size_t>(first - begin()), static_cast<size_t>(last - first), false, useLocale);
  return *this;
}

// --- Formatting ---

qeString& qeString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
  return *this;
}

qeString& qeString::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatV(format, args);
  va_end(args);
  return *this;
}

// The text is built before the string changes, so an argument may be this string's own c_str().
// args is used up afterwards, and the caller still has to end it.
qeString& qeString::FormatV(const char* format, va_list args) {
  assign(PrintfClassicV(format, args));
  return *this;
}

qeString& qeString::AppendFormatV(const char* format, va_list args) {
  append(PrintfClassicV(format, args));
  return *this;
}

// --- Trimming ---

qeString& qeString::TrimLeft(char c) {
  size_t first = find_first_not_of(c);
  // A text made up of nothing but c has no character to stop at and is left whole: trimming spaces
  // from three spaces changes nothing.
  if (first != npos) erase(0, first);
  return *this;
}

qeString& qeString::TrimRight(char c) {
  size_t last = find_last_not_of(c);
  // When nothing is to be cut, last + 1 equals size(), which erase accepts as an empty range.
  if (last != npos) erase(last + 1);
  return *this;
}

qeString& qeString::Trim(char c) { return TrimLeft(c).TrimRight(c); }

namespace {

// Applies step (one element) for each element of list in turn, starting
// over from the first after every change, until a whole pass changes nothing.
template <class List, class Step>
void RepeatUntilStable(std::string& text, const List& list, Step step) {
  // Comparing sizes is enough to notice a change because the steps only erase; for the same reason
  // the restarts come to an end.
  for (size_t i = 0; i < list.size();) {
    const size_t before = text.size();
    step(list[i]);
    i = text.size() != before ? 0 : i + 1;
  }
}

}  // namespace

// With a set of space and tab, a tab followed by " a" first loses the tab, then the space on the
// restart, leaving "a". A text of set characters only keeps its last run of one character.
qeString& qeString::TrimLeft(const std::string& set) {
  RepeatUntilStable(*this, set, [this](char c) { TrimLeft(c); });
  return *this;
}

qeString& qeString::TrimRight(const std::string& set) {
  RepeatUntilStable(*this, set, [this](char c) { TrimRight(c); });
  return *this;
}

qeString& qeString::Trim(const std::string& set) { return TrimLeft(set).TrimRight(set); }

qeString qeString::TrimLeftCopy(char c) const {
  qeString copy(*this);
  copy.TrimLeft(c);
  // An unchanged size returns the copy with its locale; after a cut, the cast picks the
  // std::string constructor and the result owns none.
  return copy.size() == size() ? copy : qeString(static_cast<const std::string&>(copy));
}

qeString qeString::TrimRightCopy(char c) const {
  qeString copy(*this);
  copy.TrimRight(c);
  return copy.size() == size() ? copy : qeString(static_cast<const std::string&>(copy));
}

// Only the left step can drop the locale: " a " comes back without it, "a " with it, since the
// right side is trimmed in place.
qeString qeString::TrimCopy(char c) const {
  qeString copy = TrimLeftCopy(c);
  copy.TrimRight(c);
  return copy;
}

// The set forms trim a full copy in place, so the locale survives a cut here.
qeString qeString::TrimLeftCopy(const std::string& set) const { return qeString(*this).TrimLeft(set); }
qeString qeString::TrimRightCopy(const std::string& set) const { return qeString(*this).TrimRight(set); }
qeString qeString::TrimCopy(const std::string& set) const { return qeString(*this).Trim(set); }

// --- Prefixes and suffixes ---

qeString& qeString::RemovePrefix(const std::string& p) {
  // An empty prefix would match forever, as erasing nothing never shortens the text. Otherwise
  // repeats go as well: "ababc" without "ab" is "c".
  if (p.empty()) return *this;
  while (size() >= p.size() && compare(0, p.size(), p) == 0) erase(0, p.size());
  return *this;
}

qeString& qeString::RemoveSuffix(const std::string& p) {
  if (p.empty()) return *this;
  while (size() >= p.size() && compare(size() - p.size(), p.size(), p) == 0) erase(size() - p.size());
  return *this;
}

qeString& qeString::RemoveAffix(const std::string& p) { return RemovePrefix(p).RemoveSuffix(p); }

// Prefixes may uncover one another: with the list "a", "b" the text "abac" shrinks to "bac", "ac"
// and then "c".
qeString& qeString::RemovePrefix(const StrVector& list) {
  RepeatUntilStable(*this, list, [this](const std::string& p) { RemovePrefix(p); });
  return *this;
}

qeString& qeString::RemoveSuffix(const StrVector& list) {
  RepeatUntilStable(*this, list, [this](const std::string& p) { RemoveSuffix(p); });
  return *this;
}

qeString& qeString::RemoveAffix(const StrVector& list) { return RemovePrefix(list).RemoveSuffix(list); }

qeString qeString::RemovePrefixCopy(const std::string& p) const {
  // A p longer than the text cannot match, so a copy with the locale goes back. Past this point
  // the result is built from the bare text and owns no locale, even when nothing is removed.
  if (p.size() > size()) return *this;
  return qeString(static_cast<const std::string&>(*this)).RemovePrefix(p);
}

qeString qeString::RemoveSuffixCopy(const std::string& p) const {
  if (p.size() > size()) return *this;
  return qeString(static_cast<const std::string&>(*this)).RemoveSuffix(p);
}

qeString qeString::RemoveAffixCopy(const std::string& p) const { return RemovePrefixCopy(p).RemoveSuffix(p); }

// Unlike the single-prefix form, this works on a full copy and keeps the locale.
qeString qeString::RemovePrefixCopy(const StrVector& list) const {
  return qeString(*this).RemovePrefix(list);
}
qeString qeString::RemoveSuffixCopy(const StrVector& list) const {
  return qeString(*this).RemoveSuffix(list);
}
qeString qeString::RemoveAffixCopy(const StrVector& list) const { return qeString(*this).RemoveAffix(list); }

// --- Search ---

size_t qeString::Find(const std::string& what, size_t pos, bool ignoreCase) const {
  if (!ignoreCase) return find(what, pos);
  const std::locale loc = GetLocale();
  // Both texts are folded whole under one locale on each call, so repeated searches pay for a new
  // copy of the text every time. The position found refers to the folded copy and fits this string
  // as long as folding keeps the length.
  return ToUpperCopy(*this, loc).find(ToUpperCopy(what, loc), pos);
}

size_t qeString::RFind(const std::string& what, size_t pos, bool ignoreCase) const {
  // pos is the highest start of a match, not the end of the searched part: "ab" in "abab" with pos
  // 1 is found at 0.
  if (!ignoreCase) return rfind(what, pos);
  const std::locale loc = GetLocale();
  return ToUpperCopy(*this, loc).rfind(ToUpperCopy(what, loc), pos);
}

size_t qeString::FindWord(const std::string& word, size_t pos, size_t len) const {
  // The leading :: is needed, since the member of the same name hides the free function here.
  return ::FindWord(*this, word, pos, len);
}

size_t qeString::FindWordBackward(const std::string& word, size_t pos, size_t len) const {
  return ::FindWordBackward(*this, word, pos, len);
}

size_t qeString::Count(char c) const { return CountChar(*this, c); }

size_t qeString::Count(const std::string& s) const { return CountText(*this, s); }

// --- Replacement ---

namespace {

using ReplaceFunction = std::string (*)(const std::string&, const std::string&, const std::string&, size_t,
                                        size_t, const std::locale*);

// The replaced text with the source's locale; ignoreCase matches under it.
qeString Replaced(const qeString& source, ReplaceFunction replace, const std::string& what,
                  const std::string& with, size_t pos, size_t len, bool ignoreCase) {
  // Held in a local because replace gets a pointer to it.
  const std::locale loc = source.GetLocale();
  qeString result(source);
  // result was copied only for its locale. The replacement reads source, so text behind a zero
  // character, which the copy has lost, still takes part.
  result.assign(replace(source, what, with, pos, len, ignoreCase ? &loc : nullptr));
  return result;
}

}  // namespace

qeString qeString::ReplaceCopy(const std::string& what, const std::string& with, size_t pos, size_t len,
                               bool ignoreCase) const {
  return Replaced(*this, ReplaceAll, what, with, pos, len, ignoreCase);
}

qeString& qeString::Replace(const std::string& what, const std::string& with, size_t pos, size_t len,
                            bool ignoreCase) {
  // This string stays untouched until the result is complete, so what and with may refer to it,
  // and an exception leaves it as it was.
  return *this = ReplaceCopy(what, with, pos, len, ignoreCase);
}

qeString& qeString::Remove(const std::string& what, size_t pos, size_t len) {
  // ignoreCase is left at the default that Replace declares.
  return Replace(what, "", pos, len);
}

qeString qeString::RemoveCopy(const std::string& what, size_t pos, size_t len) const {
  return ReplaceCopy(what, "", pos, len);
}

qeString qeString::ReplaceBackwardCopy(const std::string& what, const std::string& with, size_t pos,
                                       size_t len, bool ignoreCase) const {
  return Replaced(*this, ReplaceAllBackward, what, with, pos, len, ignoreCase);
}

qeString& qeString::ReplaceBackward(const std::string& what, const std::string& with, size_t pos, size_t len,
                                    bool ignoreCase) {
  return *this = ReplaceBackwardCopy(what, with, pos, len, ignoreCase);
}

qeString& qeString::RemoveBackward(const std::string& what, size_t pos, size_t len) {
  return ReplaceBackward(what, "", pos, len);
}

qeString qeString::RemoveBackwardCopy(const std::string& what, size_t pos, size_t len) const {
  return ReplaceBackwardCopy(what, "", pos, len);
}

qeString& qeString::ReplaceChar(char, char, size_t, size_t, size_t, bool) {
  throw QelExceptBase(BaseNotImplemented, QEL_LOCATION);
}

qeString& qeString::ReplaceCharBackward(char, char, size_t, size_t, size_t, bool) {
  throw QelExceptBase(BaseNotImplemented, QEL_LOCATION);
}

qeString qeString::ReplaceCharCopy(char, char, size_t, size_t, size_t, bool) const {
  throw QelExceptBase(BaseNotImplemented, QEL_LOCATION);
}

qeString qeString::ReplaceCharBackwardCopy(char, char, size_t, size_t, size_t, bool) const {
  throw QelExceptBase(BaseNotImplemented, QEL_LOCATION);
}

// --- Checks ---

void qeString::CheckRange(size_t pos, size_t& len) const { ::CheckRange(*this, pos, len); }

// Here pos goes by reference too, so a caller must go on with both values as they come back.
void qeString::CheckRangeBackward(size_t& pos, size_t& len) const { ::CheckRangeBackward(*this, pos, len); }

void qeString::CheckIterators(const_iterator first, const_iterator last) const {
  ::CheckIterators(*this, first, last, "");
}

// --- Comparison ---

namespace {
// The left operand's locale decides the order; one owned by b is not looked at, so callers that
// care compare the locales first.
int Collate(const qeString& a, const std::string& b) { return CollateCompare(a, b, a.GetLocale(), false); }
}  // namespace

bool operator==(const qeString& a, const qeString& b) {
  // Equal text under different locales is unequal, where < and > throw instead. The locales in
  // effect count, so a string owning none can equal one that owns a copy of the global locale.
  if (a.GetLocale() != b.GetLocale()) return false;
  return Collate(a, b) == 0;
}

namespace {
void RequireSameLocale(const qeString& a, const qeString& b) {
  const std::locale la = a.GetLocale();
  const std::locale lb = b.GetLocale();
  if (la == lb) return;
  StrVector args("value1.locale: ");
  args.Append(la.name()).Append("  value2.locale: ").Append(lb.name());
  // Without a common locale there is no single order to sort by, so the comparison is refused and
  // both locale names go into the error; an unnamed locale shows as "*".
  throw QelExceptBaseArg(BaseNotAllowed, QEL_LOCATION, args);
}
}  // namespace

bool operator<(const qeString& a, const qeString& b) {
  RequireSameLocale(a, b);
  return Collate(a, b) < 0;
}

bool operator>(const qeString& a, const qeString& b) {
  RequireSameLocale(a, b);
  return Collate(a, b) > 0;
}

// A plain std::string has no locale to disagree with, so these forms compare under that of a and
// need no locale check.
bool operator==(const qeString& a, const std::string& b) { return Collate(a, b) == 0; }
bool operator<(const qeString& a, const std::string& b) { return Collate(a, b) < 0; }
bool operator>(const qeString& a, const std::string& b) { return Collate(a, b) > 0; }
bool operator!=(const qeString& a, const std::string& b) { return !(a == b); }
// The operands are swapped to keep the qeString on the left, where its locale is used.
bool operator!=(const std::string& a, const qeString& b) { return !(b == a); }
// A null pointer compares as empty text.
bool operator==(const qeString& a, const char* b) { return a == std::string(b ? b : ""); }
bool operator!=(const qeString& a, const char* b) { return !(a == b); }
