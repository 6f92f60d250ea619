/*
 * Works on the bytes of std::string and keeps no state between calls. Functions that take pos and
 * len pass them through CheckRange or CheckRangeBackward before they index the text, so their
 * loops run on a range already cut to fit. Class and case tests use the facet of the given locale,
 * or the C rules when CtypeOf finds none. Both Split overloads feed SplitWith and AppendWrapped;
 * both replace functions first collect hit positions, then let ComposeReplaced build the result in
 * one pass.
 */
#include "QelUtils/TextUtils.h"

#include <algorithm>
#include <cstring>

#include "QelUtils/NumberText.h"
#include "QelUtils/QelExcept.h"

namespace {

using Mask = std::ctype_base::mask;

[[noreturn]] void ThrowRange(const std::string& text, size_t pos) {
  StrVector args(text);
  args.Append("\r\npos, size: ")
      .Append(static_cast<unsigned long>(pos))
      .Append(static_cast<unsigned long>(text.size()));
  throw QelExceptBaseArg(BaseValueTooLarge, args);
}

// The classic locale's table is the C rules: a fixed 7-bit table that no
// setlocale of the host can change.
const std::ctype<char>& CRules() { return std::use_facet<std::ctype<char>>(std::locale::classic()); }

// A facet's is() answers true when a character has any bit of the mask, so a combined mask would
// match too; comparing whole masks admits just the named classes.
bool IsElevenClass(Mask mask) {
  for (Mask m :
       {std::ctype_base::upper, std::ctype_base::lower, std::ctype_base::digit, std::ctype_base::space,
        std::ctype_base::punct, std::ctype_base::cntrl, std::ctype_base::xdigit, std::ctype_base::alpha,
        std::ctype_base::alnum, std::ctype_base::graph, std::ctype_base::print}) {
    if (mask == m) return true;
  }
  return false;
}

// Null tells the caller to use the C rules. The facet belongs to the locale, so the pointer is
// valid only while that locale lives.
const std::ctype<char>* CtypeOf(const std::locale* loc) {
  if (loc == nullptr || !std::has_facet<std::ctype<char>>(*loc)) return nullptr;
  return &std::use_facet<std::ctype<char>>(*loc);
}

bool IsCAlnum(char c) { return CRules().is(std::ctype_base::alnum, c); }
bool IsCSpace(char c) { return CRules().is(std::ctype_base::space, c); }

// Applies the wrapping rule to one piece and appends its lines to out.
// tolerance: how far before maxLen a blank may be to take the cut;
// skipAllBlanks: after a cut skip every blank and tab (text separator), or
// one white-space character (character separator).
void AppendWrapped(std::string piece, StrVector& out, bool upper, size_t maxLen, size_t tolerance,
                   bool skipAllBlanks) {
  auto put = [&](const std::string& s) { out.push_back(upper ? ToUpperCopy(s) : s); };
  if (maxLen > 0) {
    while (piece.size() > maxLen) {
      // The search starts at index maxLen, one past a full line, because a blank there allows a
      // line of exactly maxLen: with 10, "alpha beta gamma" becomes "alpha beta" and "gamma".
      size_t cut = piece.rfind(' ', maxLen);
      // A blank too far before the limit is ignored and the word is cut. With maxLen 10 and
      // tolerance 2, a blank at 8 is used, one at 7 is not. Both Split overloads pass a tolerance
      // below maxLen, which keeps cut above 0 and so avoids empty lines from leading blanks.
      if (cut == std::string::npos || cut + tolerance < maxLen) cut = maxLen;
      put(piece.substr(0, cut));
      if (skipAllBlanks) {
        size_t next = piece.find_first_not_of(" \t", cut);
        piece = next == std::string::npos ? std::string() : piece.substr(next);
      } else {
        // The piece is longer than maxLen and cut is at most maxLen, so piece[cut] exists.
        piece.erase(0, IsCSpace(piece[cut]) ? cut + 1 : cut);
      }
    }
  }
  put(piece);
}

template <class SepFinder>
void SplitWith(const std::string& text, StrVector& out, SepFinder findSep, size_t sepLen, bool upper,
               size_t maxLen, size_t tolerance, bool skipAllBlanks) {
  if (text.empty()) return;
  size_t p = 0;
  for (;;) {
    size_t q = findSep(p);
    AppendWrapped(text.substr(p, q == std::string::npos ? std::string::npos : q - p), out, upper, maxLen,
                  tolerance, skipAllBlanks);
    // Tested after the append, so the text behind the last separator still counts: "a,b," gives
    // "a", "b" and an empty piece.
    if (q == std::string::npos) break;
    p = q + sepLen;
  }
}

}  // namespace

// A pos equal to the size is allowed and gives an empty range. The length is compared with size -
// pos because pos + len could wrap, and that subtraction needs pos checked first. In a text of 10,
// pos 7 and len 5 become len 3.
void CheckRange(const std::string& text, size_t pos, size_t& len) {
  if (pos > text.size()) ThrowRange(text, pos);
  if (len == std::string::npos || len > text.size() - pos) len = text.size() - pos;
}

// Here pos is the end of the range: in a text of 10, pos npos and len 4 give the range from 6 to
// 10. npos has to be replaced before the bound test, which it would fail.
void CheckRangeBackward(const std::string& text, size_t& pos, size_t& len) {
  if (pos == std::string::npos) pos = text.size();
  if (pos > text.size()) ThrowRange(text, pos);
  if (len == std::string::npos || len > pos) len = pos;
}

// Both iterators must come from text, since ordering iterators of different strings is undefined.
// last needs no test against begin: the final check puts it at or after first, which has passed
// that test.
std::string::const_iterator CheckIterators(const std::string& text, std::string::const_iterator first,
                                           std::string::const_iterator last, const char* owner) {
  const std::string o = owner ? owner : "";
  if (first < text.begin())
    throw QelExceptBaseArg(BaseValueTooSmall, StrVector("startIt < " + o + "begin()"));
  if (first > text.end()) throw QelExceptBaseArg(BaseValueTooLarge, StrVector("startIt > " + o + "end()"));
  if (last > text.end()) throw QelExceptBaseArg(BaseValueTooLarge, StrVector("endIt > " + o + "end()"));
  if (last < first) throw QelExceptBaseArg(BaseValueTooLarge, StrVector("endIt < startIt"));
  return last;
}

bool IsCharClass(Mask mask, char c, const std::locale* classes) {
  if (const std::ctype<char>* facet = CtypeOf(classes)) return facet->is(mask, c);
  return IsElevenClass(mask) && CRules().is(mask, c);
}

bool IsClass(Mask mask, const std::string& text, size_t pos, size_t len, const std::locale* classes) {
  CheckRange(text, pos, len);
  for (size_t i = pos; i < pos + len; ++i) {
    if (!IsCharClass(mask, text[i], classes)) return false;
  }
  return true;
}

bool IsDigits(const std::string& text, size_t pos, size_t len, const std::locale* classes) {
  return IsClass(std::ctype_base::digit, text, pos, len, classes);
}

bool IsPunct(const std::string& text, size_t pos, size_t len, const std::locale* classes) {
  return IsClass(std::ctype_base::punct, text, pos, len, classes);
}

bool IsSpace(const std::string& text, size_t pos, size_t len, const std::locale* classes) {
  return IsClass(std::ctype_base::space, text, pos, len, classes);
}

bool IsAnyClass(const std::vector<Mask>& masks, const std::string& text, size_t pos, size_t len,
                const std::locale* classes) {
  CheckRange(text, pos, len);
  for (size_t i = pos; i < pos + len; ++i) {
    bool any = false;
    for (Mask m : masks) {
      if (IsCharClass(m, text[i], classes)) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  return true;
}

size_t FindClass(const std::string& text, Mask mask, size_t pos, size_t len, const std::locale* classes,
                 bool match) {
  CheckRange(text, pos, len);
  for (size_t i = pos; i < pos + len; ++i) {
    if (IsCharClass(mask, text[i], classes) == match) return i;
  }
  return std::string::npos;
}

// With clear set, out is already empty when a bad pos throws. Runs are clipped to the range: the
// digits of "ab12c345" from pos 3 are "2" and "345".
void SplitByClass(const std::string& text, StrVector& out, Mask mask, size_t pos, size_t len,
                  const std::locale* classes, bool clear) {
  if (clear) out.clear();
  CheckRange(text, pos, len);
  const size_t end = pos + len;
  size_t i = pos;
  while (i < end) {
    while (i < end && !IsCharClass(mask, text[i], classes)) ++i;
    size_t start = i;
    while (i < end && IsCharClass(mask, text[i], classes)) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
}

char UpperChar(char c, const std::locale* loc) {
  if (const std::ctype<char>* facet = CtypeOf(loc)) return facet->toupper(c);
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char LowerChar(char c, const std::locale* loc) {
  if (const std::ctype<char>* facet = CtypeOf(loc)) return facet->tolower(c);
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void UpperChars(char* first, char* last, const std::locale* loc) {
  for (; first < last; ++first) *first = UpperChar(*first, loc);
}

void LowerChars(char* first, char* last, const std::locale* loc) {
  for (; first < last; ++first) *first = LowerChar(*first, loc);
}

std::string ToUpperCopy(const std::string& s) {
  std::string out = s;
  UpperChars(out.data(), out.data() + out.size(), nullptr);
  return out;
}

std::string ToLowerCopy(const std::string& s) {
  std::string out = s;
  LowerChars(out.data(), out.data() + out.size(), nullptr);
  return out;
}

void UpperInPlace(char* s) {
  if (s) UpperChars(s, s + std::strlen(s), nullptr);
}

void LowerInPlace(char* s) {
  if (s) LowerChars(s, s + std::strlen(s), nullptr);
}

std::string ToUpperCopy(const std::string& s, const std::locale& loc) {
  std::string out = s;
  UpperChars(out.data(), out.data() + out.size(), &loc);
  return out;
}

std::string ToLowerCopy(const std::string& s, const std::locale& loc) {
  std::string out = s;
  LowerChars(out.data(), out.data() + out.size(), &loc);
  return out;
}

// Bytes after an embedded NUL do not count. Folding to upper case also decides the order: with
// ignoreCase "a_" sorts after "ab", because '_' (95) is above 'B' (66).
int CompareText(const std::string& a, const std::string& b, bool ignoreCase) {
  if (!ignoreCase) return std::strcmp(a.c_str(), b.c_str());
  return std::strcmp(ToUpperCopy(a).c_str(), ToUpperCopy(b).c_str());
}

int CollateCompare(const std::string& a, const std::string& b, const std::locale& loc, bool ignoreCase) {
  if (!std::has_facet<std::collate<char>>(loc)) return CompareText(a, b, ignoreCase);
  const std::collate<char>& coll = std::use_facet<std::collate<char>>(loc);
  if (!ignoreCase) return coll.compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
  std::string ua = ToUpperCopy(a, loc);
  std::string ub = ToUpperCopy(b, loc);
  return coll.compare(ua.data(), ua.data() + ua.size(), ub.data(), ub.data() + ub.size());
}

size_t CountChar(const std::string& s, char c) {
  size_t n = 0;
  for (char ch : s) n += ch == c;
  return n;
}

size_t CountText(const std::string& s, const std::string& t) {
  // An empty t would be found again at the same position, and the loop would not end.
  if (t.empty()) return 0;
  size_t n = 0;
  // Stepping by the length of t keeps hits apart: "aa" in "aaaa" counts 2, not 3.
  for (size_t p = s.find(t); p != std::string::npos; p = s.find(t, p + t.size())) ++n;
  return n;
}

namespace {
// Looks at the neighbours in the whole text, even outside the caller's range. An underscore or a
// byte above 0x7F is a boundary, so "max" is a whole word in "max_len".
bool IsWholeWord(const std::string& text, size_t p, size_t w) {
  return (p == 0 || !IsCAlnum(text[p - 1])) && (p + w >= text.size() || !IsCAlnum(text[p + w]));
}
}  // namespace

size_t FindWord(const std::string& text, const std::string& word, size_t pos, size_t len) {
  CheckRange(text, pos, len);
  if (word.empty()) return std::string::npos;
  const size_t end = pos + len;
  for (size_t p = text.find(word, pos); p != std::string::npos && p < end;
       p = text.find(word, p + word.size())) {
    if (IsWholeWord(text, p, word.size())) return p;
  }
  return std::string::npos;
}

size_t FindWordBackward(const std::string& text, const std::string& word, size_t pos, size_t len) {
  CheckRangeBackward(text, pos, len);
  if (word.empty()) return std::string::npos;
  const size_t lower = pos - len;
  // Hits are tried from the right: in "cat concat" the one at 7 fails because 'n' touches it, and
  // 0 is returned.
  for (size_t p = text.rfind(word, pos); p != std::string::npos && p >= lower; p = text.rfind(word, p - 1)) {
    if (IsWholeWord(text, p, word.size())) return p;
    // At 0, p - 1 would wrap to npos and restart the search from the end.
    if (p == 0) break;
  }
  return std::string::npos;
}

namespace {

// Copies text with with put in place of each hit (start positions, rising)
// of a pattern of length w.
std::string ComposeReplaced(const std::string& text, const std::vector<size_t>& hits, size_t w,
                            const std::string& with) {
  std::string result;
  size_t from = 0;
  // The hits must not overlap either, or hit - from would wrap.
  for (size_t hit : hits) {
    result.append(text, from, hit - from);
    result += with;
    from = hit + w;
  }
  result.append(text, from, std::string::npos);
  return result;
}

}  // namespace

std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with, size_t pos,
                       size_t len, const std::locale* foldCase) {
  CheckRange(text, pos, len);
  const size_t w = what.size();
  if (w == 0) return text;
  // Folding maps one char to one char, so positions found in the copy hold for text, whose own
  // case survives outside the hits. Searching ends before anything is replaced, so inserted text
  // is not matched again.
  const std::string hay = foldCase ? ToUpperCopy(text, *foldCase) : std::string();
  const std::string pattern = foldCase ? ToUpperCopy(what, *foldCase) : std::string();
  const std::string& h = foldCase ? hay : text;
  const std::string& p = foldCase ? pattern : what;
  // Only hits that lie wholly inside the range are replaced.
  std::vector<size_t> hits;
  for (size_t hit = h.find(p, pos); hit != std::string::npos && hit + w <= pos + len;
       hit = h.find(p, hit + w)) {
    hits.push_back(hit);
  }
  return ComposeReplaced(text, hits, w, with);
}

// The direction decides between overlapping hits: replacing "aa" by "x" in "aaa" gives "ax" here
// and "xa" in ReplaceAll.
std::string ReplaceAllBackward(const std::string& text, const std::string& what, const std::string& with,
                               size_t pos, size_t len, const std::locale* foldCase) {
  CheckRangeBackward(text, pos, len);
  const size_t w = what.size();
  // len is at most pos by now, so w <= len also keeps pos - w from wrapping.
  if (w == 0 || w > len) return text;
  const std::string hay = foldCase ? ToUpperCopy(text, *foldCase) : std::string();
  const std::string pattern = foldCase ? ToUpperCopy(what, *foldCase) : std::string();
  const std::string& h = foldCase ? hay : text;
  const std::string& p = foldCase ? pattern : what;
  const size_t lower = pos - len;
  std::vector<size_t> hits;
  for (size_t hit = h.rfind(p, pos - w); hit != std::string::npos && hit >= lower;) {
    hits.push_back(hit);
    // Too little text is left for another hit, and hit - w would wrap.
    if (hit < w) break;
    hit = h.rfind(p, hit - w);
  }
  // ComposeReplaced copies from left to right and needs rising positions.
  std::reverse(hits.begin(), hits.end());
  return ComposeReplaced(text, hits, w, with);
}

std::string ExpandTabsRange(const std::string& text, size_t tabWidth, size_t from, size_t to) {
  to = std::min(to, text.size());
  std::string result;
  for (size_t i = from; i < to; ++i) {
    if (text[i] == '\t' && tabWidth > 0) {
      // The result's length is the current column: with width 4, "ab\tc" gets 2 blanks, while a
      // tab at column 4 gets 4.
      result.append(tabWidth - result.size() % tabWidth, ' ');
    } else {
      result += text[i];
    }
  }
  return result;
}

std::string ExpandTabs(const std::string& text, size_t tabWidth, const std::string& lineSep) {
  if (lineSep.empty()) return ExpandTabsRange(text, tabWidth, 0, text.size());
  std::string result;
  size_t p = 0;
  for (size_t hit = text.find(lineSep); hit != std::string::npos; hit = text.find(lineSep, p)) {
    result += ExpandTabsRange(text, tabWidth, p, hit);
    result += lineSep;
    p = hit + lineSep.size();
  }
  if (p < text.size()) result += ExpandTabsRange(text, tabWidth, p, text.size());
  return result;
}

void Split(const std::string& text, StrVector& out, char sep, bool upper, size_t maxLen) {
  auto findSep = [&](size_t from) { return sep == '\0' ? std::string::npos : text.find(sep, from); };
  // A fifth of maxLen, rounded down: 2 for 10.
  SplitWith(text, out, findSep, 1, upper, maxLen, static_cast<size_t>(maxLen * 0.2), false);
}

void Split(const std::string& text, StrVector& out, const std::string& sep, bool upper, size_t maxLen) {
  // An empty separator would match at once with length 0, and SplitWith would not advance.
  auto findSep = [&](size_t from) { return sep.empty() ? std::string::npos : text.find(sep, from); };
  // Three tenths of maxLen, rounded to the nearest: 3 for 10, 4 for 12.
  SplitWith(text, out, findSep, sep.size(), upper, maxLen, static_cast<size_t>(maxLen * 0.3 + 0.5), true);
}

bool WildcardMatch(const char* pattern, const char* text) {
  const char* p = pattern ? pattern : "";
  const char* t = text ? text : "";
  bool endsWithStar = false;  // the last thing walked was a run holding '*'
  while (*p != '\0' && *t != '\0') {
    size_t questions = 0;
    bool star = false;
    const char* runStart = p;
    // Order inside a run does not matter: "*?" and "?*" both mean one or more characters, so the
    // question marks are consumed first and the star applies to what follows.
    for (; *p == '*' || *p == '?'; ++p) {
      if (*p == '?')
        ++questions;
      else
        star = true;
    }
    if (p != runStart) endsWithStar = star;
    // Keeps t from moving past the terminator.
    if (std::strlen(t) < questions) return false;
    t += questions;
    size_t segLen = std::strcspn(p, "*?");
    if (segLen > 0) {
      std::string segment(p, segLen);
      if (star) {
        // The first hit is final: "*.txt" against "a.txt.txt" takes the first ".txt", has text
        // left over and returns false.
        const char* found = std::strstr(t, segment.c_str());
        if (found == nullptr) return false;
        t = found + segLen;
      } else {
        if (std::strncmp(t, p, segLen) != 0) return false;
        t += segLen;
      }
      p += segLen;
      endsWithStar = false;
    }
  }
  // With the text used up, the rest of the pattern may hold only stars, since '?' or a literal
  // still needs a character. This is also how "*" matches an empty text.
  if (*t == '\0') return std::strspn(p, "*") == std::strlen(p);
  // Leftover text is accepted only after a closing run with a star: "a*" matches "abc", "a?" does
  // not.
  return *p == '\0' && endsWithStar;
}

std::string FormatPlaceholders(const std::string& text, const StrVector& args, StrVector* remaining) {
  std::string result;
  std::vector<bool> used(args.size(), false);
  bool anyFilled = false;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c != '%' || i + 1 == n) {
      result += c;
      continue;
    }
    char next = text[i + 1];
    if (next == '%') {
      result += '%';
      ++i;
    } else if (next < '1' || next > '9') {
      result += c;
      result += next;
      ++i;
    } else {
      size_t j = i + 1;
      size_t number = 0;
      bool huge = false;
      // All digits that follow belong to the number, so "%12" means argument 12, not argument 1
      // and a "2". With two arguments it leaves "12".
      for (; j < n && text[j] >= '0' && text[j] <= '9'; ++j) {
        if (number > args.size()) huge = true;  // already too large; keep scanning the digits
        if (!huge) number = number * 10 + static_cast<size_t>(text[j] - '0');
      }
      if (!huge && number <= args.size()) {
        // The first digit is 1 to 9, so number - 1 cannot wrap. Percent signs inside the argument
        // are not expanded.
        result += args[number - 1];
        used[number - 1] = true;
        anyFilled = true;
      } else {
        result.append(text, i + 1, j - i - 1);
      }
      // The loop's own ++i then lands on the first character after the digits.
      i = j - 1;
    }
  }
  if (remaining) {
    for (size_t k = 0; k < args.size(); ++k) {
      if (!anyFilled || !used[k]) remaining->push_back(args[k]);
    }
  }
  return result;
}
