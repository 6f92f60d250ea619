// qeString: a std::string that may own a locale, with construction from
// numbers, case conversion, printf formatting, trimming, prefix and suffix
// removal, case-insensitive and whole-word search, replacement and
// locale-aware comparison.
//
// The effective locale is the string's own locale when it has one, else the
// global locale (std::locale(), the classic one unless the host changed it).
// Copying a qeString copies its locale; assigning a std::string, text,
// character or number changes only the text. Copies transfer the text up to
// its first zero character.
//
// A qeString is a value; it is not safe to share between threads while one
// of them changes it. Range errors are QelExceptBaseArg without location.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <locale>
#include <memory>
#include <string>

class StrVector;

class qeString : public std::string {
 public:
  qeString();
  qeString(const std::string& s);
  qeString(const char* s);
  qeString(const qeString& other);
  qeString(const std::locale* loc, const std::string& s);
  // A text of exactly one character, also for the zero character.
  explicit qeString(char c);
  qeString(const std::locale* loc, char c);
  // The value written in radix (see SetNumber). Radix and digits are int so
  // that a literal picks the integer or the double form without ambiguity.
  qeString(const std::locale* loc, short value, int radix);
  qeString(const std::locale* loc, unsigned short value, int radix);
  qeString(const std::locale* loc, int value, int radix);
  qeString(const std::locale* loc, unsigned int value, int radix);
  qeString(const std::locale* loc, long value, int radix);
  qeString(const std::locale* loc, unsigned long value, int radix);
  qeString(const std::locale* loc, double value, int digits);
  virtual ~qeString();

  // --- Locale ---
  // null drops the own locale; otherwise the own locale becomes a copy of *loc.
  void SetLocale(const std::locale* loc);
  std::locale GetLocale() const;  // a copy of the effective locale
  bool HasOwnLocale() const { return locale != nullptr; }
  // The own locale becomes loc; returns the previous effective locale.
  std::locale Imbue(const std::locale& loc);

  // --- Assignment and appending ---
  qeString& operator=(const qeString& other);  // text and locale
  qeString& operator=(const std::string& s);
  qeString& operator=(const char* s);
  qeString& operator=(char c);
  qeString& operator=(bool b);  // one character of code 1 or 0

  qeString& operator+=(const qeString& s);
  qeString& operator+=(const std::string& s);
  qeString& operator+=(const char* s);
  qeString& operator+=(char c);
  // Decimal text of the value.
  qeString& operator+=(short v);
  qeString& operator+=(unsigned short v);
  qeString& operator+=(int v);
  qeString& operator+=(unsigned int v);
  qeString& operator+=(long v);
  qeString& operator+=(unsigned long v);
  qeString& operator+=(long long v);
  qeString& operator+=(unsigned long long v);
  // DoubleToText (v, -1), under the global locale whatever the own one.
  qeString& operator+=(double v);

  // The text becomes the value written in radix (2-36; digits above 9 in
  // lower case; a minus sign only in radix 10).
  qeString& SetNumber(short v, int radix);
  qeString& SetNumber(unsigned short v, int radix);
  qeString& SetNumber(int v, int radix);
  qeString& SetNumber(unsigned int v, int radix);
  qeString& SetNumber(long v, int radix);
  qeString& SetNumber(unsigned long v, int radix);
  qeString& SetNumber(long long v, int radix);
  qeString& SetNumber(unsigned long long v, int radix);
  // FormatDouble under the own locale when there is one, else DoubleToText.
  qeString& SetNumber(double v, int digits);

  // --- Case ---
  // useLocale: the case mapping of the effective locale; otherwise the C
  // rules (ASCII letters only). A len of 0 does nothing and checks nothing;
  // otherwise pos past the end raises 10.
  qeString& ToUpper(size_t pos = 0, size_t len = npos, bool useLocale = false);
  qeString& ToLower(size_t pos = 0, size_t len = npos, bool useLocale = false);
  qeString UpperCopy(size_t pos = 0, size_t len = npos, bool useLocale = false) const;
  qeString LowerCopy(size_t pos = 0, size_t len = npos, bool useLocale = false) const;
  qeString& UpperRange(iterator first, iterator last, bool useLocale = false);
  qeString& LowerRange(iterator first, iterator last, bool useLocale = false);

  // --- Formatting ---
  // printf into the text, in the classic form ('.' as decimal point).
  qeString& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  qeString& AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  qeString& FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  qeString& AppendFormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  // --- Trimming ---
  // By one character: a text made only of c stays as it is. By a set: each
  // character of the set in turn, starting over after every change.
  qeString& TrimLeft(char c);
  qeString& TrimRight(char c);
  qeString& Trim(char c);
  qeString& TrimLeft(const std::string& set);
  qeString& TrimRight(const std::string& set);
  qeString& Trim(const std::string& set);
  // Copies by one character keep the locale only when nothing is trimmed;
  // copies by a set keep it always.
  qeString TrimLeftCopy(char c) const;
  qeString TrimRightCopy(char c) const;
  qeString TrimCopy(char c) const;
  qeString TrimLeftCopy(const std::string& set) const;
  qeString TrimRightCopy(const std::string& set) const;
  qeString TrimCopy(const std::string& set) const;

  // --- Prefixes and suffixes (removed repeatedly; an empty one changes nothing) ---
  qeString& RemovePrefix(const std::string& p);
  qeString& RemoveSuffix(const std::string& p);
  qeString& RemoveAffix(const std::string& p);
  qeString& RemovePrefix(const StrVector& list);
  qeString& RemoveSuffix(const StrVector& list);
  qeString& RemoveAffix(const StrVector& list);
  qeString& RemovePrefix(const char* p) { return RemovePrefix(std::string(p ? p : "")); }
  qeString& RemoveSuffix(const char* p) { return RemoveSuffix(std::string(p ? p : "")); }
  qeString& RemoveAffix(const char* p) { return RemoveAffix(std::string(p ? p : "")); }
  // Copies by one text keep the locale only when p is longer than the text;
  // copies by a list keep it always.
  qeString RemovePrefixCopy(const std::string& p) const;
  qeString RemoveSuffixCopy(const std::string& p) const;
  qeString RemoveAffixCopy(const std::string& p) const;
  qeString RemovePrefixCopy(const StrVector& list) const;
  qeString RemoveSuffixCopy(const StrVector& list) const;
  qeString RemoveAffixCopy(const StrVector& list) const;
  qeString RemovePrefixCopy(const char* p) const { return RemovePrefixCopy(std::string(p ? p : "")); }
  qeString RemoveSuffixCopy(const char* p) const { return RemoveSuffixCopy(std::string(p ? p : "")); }
  qeString RemoveAffixCopy(const char* p) const { return RemoveAffixCopy(std::string(p ? p : "")); }

  // --- Search ---
  // ignoreCase: both upper-cased under the effective locale.
  size_t Find(const std::string& what, size_t pos = 0, bool ignoreCase = false) const;
  size_t RFind(const std::string& what, size_t pos = npos, bool ignoreCase = false) const;
  size_t FindWord(const std::string& word, size_t pos = 0, size_t len = npos) const;
  size_t FindWordBackward(const std::string& word, size_t pos = npos, size_t len = npos) const;
  size_t Count(char c) const;
  size_t Count(const std::string& s) const;

  // --- Replacement ---
  // Every occurrence of what lying wholly inside [pos, pos + len); the
  // backward forms work inside [pos - len, pos) from its end.
  qeString& Replace(const std::string& what, const std::string& with, size_t pos = 0, size_t len = npos,
                    bool ignoreCase = false);
  qeString ReplaceCopy(const std::string& what, const std::string& with, size_t pos = 0, size_t len = npos,
                       bool ignoreCase = false) const;
  qeString& Remove(const std::string& what, size_t pos = 0, size_t len = npos);
  qeString RemoveCopy(const std::string& what, size_t pos = 0, size_t len = npos) const;
  qeString& ReplaceBackward(const std::string& what, const std::string& with, size_t pos = npos,
                            size_t len = npos, bool ignoreCase = false);
  qeString ReplaceBackwardCopy(const std::string& what, const std::string& with, size_t pos = npos,
                               size_t len = npos, bool ignoreCase = false) const;
  qeString& RemoveBackward(const std::string& what, size_t pos = npos, size_t len = npos);
  qeString RemoveBackwardCopy(const std::string& what, size_t pos = npos, size_t len = npos) const;

  // Replacing one character by another is not available: each raises 5.
  qeString& ReplaceChar(char from, char to, size_t pos, size_t len, size_t count, bool flag);
  qeString& ReplaceCharBackward(char from, char to, size_t pos, size_t len, size_t count, bool flag);
  qeString ReplaceCharCopy(char from, char to, size_t pos, size_t len, size_t count, bool flag) const;
  qeString ReplaceCharBackwardCopy(char from, char to, size_t pos, size_t len, size_t count, bool flag) const;

  // --- Checks (QelExceptBaseArg without location) ---
  void CheckRange(size_t pos, size_t& len) const;
  void CheckRangeBackward(size_t& pos, size_t& len) const;
  void CheckIterators(const_iterator first, const_iterator last) const;

  // --- Comparison: collation of the left operand's effective locale ---
  // Strings with different effective locales are unequal; ordering them
  // raises 4 with both locale names.
  friend bool operator==(const qeString& a, const qeString& b);
  friend bool operator<(const qeString& a, const qeString& b);
  friend bool operator>(const qeString& a, const qeString& b);

 private:
  // Converts [pos, pos + len) (already checked) in place.
  void ConvertCase(size_t pos, size_t len, bool upper, bool useLocale);

  std::unique_ptr<std::locale> locale;
};

bool operator==(const qeString& a, const std::string& b);
bool operator<(const qeString& a, const std::string& b);
bool operator>(const qeString& a, const std::string& b);
bool operator!=(const qeString& a, const std::string& b);
bool operator!=(const std::string& a, const qeString& b);
bool operator==(const qeString& a, const char* b);
bool operator!=(const qeString& a, const char* b);
