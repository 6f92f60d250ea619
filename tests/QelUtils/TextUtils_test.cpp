// General text functions: ranges, classes, case, comparison, search,
// replacement, layout, wildcards and numbered placeholders.
#include "QelUtils/TextUtils.h"

#include <gtest/gtest.h>

#include "QelUtils/QelExcept.h"

namespace {

constexpr size_t npos = std::string::npos;
using Strings = std::vector<std::string>;

// Turns the result into a plain vector, so it can be compared with a braced list.
Strings Of(const StrVector& v) { return Strings(v.begin(), v.end()); }

// The length is passed by reference and cut to what the text has: from position 1 of "abc", npos
// becomes 2. A position equal to the size is valid and leaves length 0, but one beyond it throws
// code 10. Going backward, the position is the end of the range, so the length is cut to the
// position: 7 becomes 2 at position 2.
TEST(TextRange, ChecksAndCuts) {
  size_t len = npos;
  CheckRange("abc", 1, len);
  EXPECT_EQ(len, 2u);
  len = 10;
  CheckRange("abc", 3, len);
  EXPECT_EQ(len, 0u);
  len = 1;
  try {
    CheckRange("abc", 5, len);
    FAIL();
  } catch (const QelExceptBaseArg& e) {
    EXPECT_EQ(e.GetCode(), 10);
    EXPECT_EQ(Of(e.GetArgs()), (Strings{"abc", "\r\npos, size: ", "5", "3"}));
    EXPECT_EQ(e.GetLocationText(false), "");
  }
  size_t pos = npos;
  len = npos;
  CheckRangeBackward("abcd", pos, len);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(len, 4u);
  pos = 2;
  len = 7;
  CheckRangeBackward("abcd", pos, len);
  EXPECT_EQ(len, 2u);
  pos = 5;
  EXPECT_THROW(CheckRangeBackward("abcd", pos, len), QelExceptBaseArg);
}

// A good pair gives back its end. A bad one throws code 10, with the broken rule as the only
// argument.
TEST(TextRange, Iterators) {
  const std::string s = "abc";
  EXPECT_EQ(CheckIterators(s, s.begin(), s.end()), s.end());
  struct Case {
    std::string::const_iterator first, last;
    int32_t code;
    const char* arg;
  } cases[] = {
      {s.begin() + 4, s.end(), 10, "startIt > target.end()"},
      {s.begin(), s.begin() + 4, 10, "endIt > target.end()"},
      {s.begin() + 2, s.begin() + 1, 10, "endIt < startIt"},
  };
  for (const Case& c : cases) {
    try {
      CheckIterators(s, c.first, c.last);
      ADD_FAILURE() << c.arg;
    } catch (const QelExceptBaseArg& e) {
      EXPECT_EQ(e.GetCode(), c.code);
      EXPECT_EQ(Of(e.GetArgs()), Strings{c.arg});
    }
  }
}

// An empty text passes each of these checks, even with an empty class list, since no character
// fails. A mask joining two classes matches nothing, so a choice of classes must go through
// IsAnyClass.
TEST(TextClasses, CRulesIgnoreTheProcessLocale) {
  EXPECT_TRUE(IsDigits("0123"));
  EXPECT_TRUE(IsDigits(""));
  EXPECT_FALSE(IsDigits("12a"));
  EXPECT_TRUE(IsDigits("12a", 0, 2));
  EXPECT_TRUE(IsPunct("+-."));
  EXPECT_TRUE(IsSpace(" \t\r\n"));
  EXPECT_FALSE(IsClass(std::ctype_base::alpha, "\xE1"));  // a byte above 0x7F is of no class
  EXPECT_FALSE(IsClass(std::ctype_base::digit | std::ctype_base::space, "1 "));  // not one of the eleven
  EXPECT_TRUE(IsAnyClass({std::ctype_base::digit, std::ctype_base::space}, "1 2"));
  EXPECT_FALSE(IsAnyClass({}, "1"));
  EXPECT_TRUE(IsAnyClass({}, ""));
  EXPECT_EQ(FindClass("ab12c", std::ctype_base::digit), 2u);
  // The last argument false turns the search round: from position 2 the first character that is
  // not a digit is 'c' at 4.
  EXPECT_EQ(FindClass("ab12c", std::ctype_base::digit, 2, npos, nullptr, false), 4u);
  EXPECT_EQ(FindClass("abc", std::ctype_base::digit), npos);
  StrVector runs("old");
  // The range of 8 leaves out the final "6". The first call clears the old content of the list,
  // while false as the last argument in the next call adds to it.
  SplitByClass("12ab345c6", runs, std::ctype_base::digit, 0, 8);
  EXPECT_EQ(Of(runs), (Strings{"12", "345"}));
  SplitByClass("x9", runs, std::ctype_base::digit, 0, npos, nullptr, false);
  EXPECT_EQ(Of(runs), (Strings{"12", "345", "9"}));
}

TEST(TextCase, UpperAndLower) {
  EXPECT_EQ(ToUpperCopy("ab1"), "AB1");
  EXPECT_EQ(ToUpperCopy(""), "");
  EXPECT_EQ(ToUpperCopy("\xE1rv\xEDz"), "\xE1RV\xEDZ");  // only ASCII letters change
  EXPECT_EQ(ToLowerCopy("AbC"), "abc");
  // An array, not a pointer to a literal, because the text is changed in place.
  char text[] = "mixed Case";
  UpperInPlace(text);
  EXPECT_STREQ(text, "MIXED CASE");
  LowerInPlace(text);
  EXPECT_STREQ(text, "mixed case");
  // A null pointer is accepted and nothing happens.
  UpperInPlace(nullptr);
  EXPECT_EQ(ToUpperCopy("abc", std::locale::classic()), "ABC");
  EXPECT_EQ(ToLowerCopy("ABC", std::locale::classic()), "abc");
}

// The last argument true ignores case. With false, "abc" comes after "ABC", because small letters
// have higher codes than capitals.
TEST(TextCompare, Cases) {
  EXPECT_LT(CompareText("abc", "ABD", true), 0);
  EXPECT_EQ(CompareText("abc", "ABC", true), 0);
  EXPECT_GT(CompareText("abc", "ABC", false), 0);
  EXPECT_LT(CollateCompare("a", "b", std::locale::classic(), false), 0);
  EXPECT_EQ(CollateCompare("abc", "ABC", std::locale::classic(), true), 0);
  EXPECT_GT(CollateCompare("abc", "ABC", std::locale::classic(), false), 0);
}

// Hits don't overlap: "aaaa" holds "aa" twice, not three times. An empty search text counts as no
// hit, which also avoids an endless search.
TEST(TextSearch, CountAndWords) {
  EXPECT_EQ(CountText("aaaa", "aa"), 2u);
  EXPECT_EQ(CountText("aaaa", ""), 0u);
  EXPECT_EQ(CountChar("a.b.c", '.'), 2u);
  // A hit counts as a word only if no letter or digit touches it. Searching from position 1, the
  // "cat" at 7 is skipped because it follows the 'n' of "concat", and the one at 11 is found.
  struct Case {
    const char* text;
    const char* word;
    size_t pos, len, expected;
  } forward[] = {
      {"cat concat cat", "cat", 0, npos, 0},
      {"cat concat cat", "cat", 1, npos, 11},
      {"concatenate", "cat", 0, npos, npos},
      {"cat concat cat", "cat", 1, 10, npos},  // 11 starts outside [1, 11)
      {"a_cat", "cat", 0, npos, 2},            // '_' is no letter or digit
      {"cat", "", 0, npos, npos},
  };
  for (const Case& c : forward)
    EXPECT_EQ(FindWord(c.text, c.word, c.pos, c.len), c.expected) << c.text << c.pos;
  // The position is the end of the range and the length reaches back from it. Position 10 with
  // length 5 covers only 5 to 9, where the one hit is the tail of "concat", so nothing is found.
  Case backward[] = {
      {"cat concat cat", "cat", npos, npos, 11},
      {"cat concat cat", "cat", 10, npos, 0},
      {"cat concat cat", "cat", 10, 5, npos},
      {"concat", "cat", npos, npos, npos},
      {"cat", "", npos, npos, npos},
  };
  for (const Case& c : backward)
    EXPECT_EQ(FindWordBackward(c.text, c.word, c.pos, c.len), c.expected) << c.text << c.pos;
}

// Hits are taken from the left without overlap, and text outside the range is copied unchanged. So
// "XXX" with "XX" replaced gives "YX".
TEST(TextReplace, OnlyInsideTheRange) {
  struct Case {
    const char* text;
    const char* what;
    const char* with;
    size_t pos, len;
    const char* expected;
  } cases[] = {
      {"aXbXc", "X", "-", 0, npos, "a-b-c"},
      {"aXbXc", "X", "-", 2, npos, "aXb-c"},
      {"aXbXc", "X", "", 0, npos, "abc"},
      {"aXbXc", "", "-", 0, npos, "aXbXc"},
      {"abXXcXX", "XX", "Y", 0, 4, "abYcXX"},
      // A hit that starts inside the range but ends past it stays.
      {"abcXY", "XY", "-", 0, 4, "abcXY"},
      {"XXX", "XX", "Y", 0, npos, "YX"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplaceAll(c.text, c.what, c.with, c.pos, c.len), c.expected) << c.text;
  // The same from the right: "XXX" now gives "XY". Position 5 with length 2 covers indexes 3 and
  // 4, so only the second X of "aXbXc" is replaced.
  Case backward[] = {
      {"aXbXc", "X", "-", npos, npos, "a-b-c"}, {"aXbXc", "X", "-", 2, npos, "a-bXc"},
      {"aXbXc", "X", "-", 5, 2, "aXb-c"},       {"XXX", "XX", "Y", npos, npos, "XY"},
      {"abc", "", "-", npos, npos, "abc"},
  };
  for (const Case& c : backward)
    EXPECT_EQ(ReplaceAllBackward(c.text, c.what, c.with, c.pos, c.len), c.expected) << c.text << c.pos;
}

// A tab fills up to the next multiple of the width, and the column starts again after a line
// break: "ab" and a tab at width 4 gives two blanks.
TEST(TextLayout, ExpandTabs) {
  EXPECT_EQ(ExpandTabs("a\tb", 4, "\r\n"), "a   b");
  EXPECT_EQ(ExpandTabs("\tx\r\nab\tc\r\n", 4, "\r\n"), "    x\r\nab  c\r\n");
  EXPECT_EQ(ExpandTabs("a\tb", 4, ""), "a   b");
  // Columns are counted from the start of the range, not of the text: 'a' is in column 0, so the
  // tab fills one blank at width 2. A width of 0 leaves tabs alone, and a length past the end is
  // cut.
  EXPECT_EQ(ExpandTabsRange("xa\tb", 2, 1, 4), "a b");
  EXPECT_EQ(ExpandTabsRange("a\tb", 0, 0, 3), "a\tb");
  EXPECT_EQ(ExpandTabsRange("abc", 4, 2, 99), "c");
}

// A separator at the end gives a last empty piece, but an empty text gives no pieces. Pieces
// longer than the limit are cut, at a blank only if one lies close enough: for "aaaa bbbbbbb"
// limit 5 breaks at the blank, while limit 6 cuts after "aaaa b".
TEST(TextLayout, Split) {
  struct Case {
    const char* name;
    std::string text;
    bool textSep;
    bool upper;
    size_t maxLen;
    Strings expected;
  } cases[] = {
      {"trailing separator", "a;b;", false, false, 0, {"a", "b", ""}},
      {"empty text", "", false, false, 0, {}},
      {"upper", "ab;c", false, true, 0, {"AB", "C"}},
      {"blank too far back", "aaaa bbbbbbb", false, false, 6, {"aaaa b", "bbbbbb"}},
      {"blank near the limit", "aaaa bbbbbbb", false, false, 5, {"aaaa", "bbbbb", "bb"}},
      {"text separator", "a::b::", true, false, 0, {"a", "b", ""}},
      {"text separator wraps", "aaaa \t bbbbbbb", true, true, 5, {"AAAA", "BBBBB", "BB"}},
      {"text separator, only blanks after the cut", "aaaaa   ", true, false, 5, {"aaaaa", ""}},
  };
  for (const Case& c : cases) {
    StrVector out;
    if (c.textSep)
      Split(c.text, out, std::string("::"), c.upper, c.maxLen);
    else
      Split(c.text, out, ';', c.upper, c.maxLen);
    EXPECT_EQ(Of(out), c.expected) << c.name;
  }
  // A zero character or an empty string as separator means no splitting. The list isn't cleared,
  // so the second call adds the same text again.
  StrVector whole;
  Split("a;b", whole, '\0');
  EXPECT_EQ(Of(whole), Strings{"a;b"});
  Split("a;b", whole, std::string());
  EXPECT_EQ(Of(whole), (Strings{"a;b", "a;b"}));
}

// The whole text must match, and case counts. The star behaves as if it stopped at the first fit:
// "*a" takes the first 'a' of "aXa" and fails on the rest. A question mark needs exactly one
// character.
TEST(TextPatterns, Wildcards) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"a*c", "abc", true},  {"a?", "abc", false}, {"*", "", true},      {"?", "", false},
      {"*a", "aXa", false},  {"a*", "abc", true},  {"a?c", "abc", true}, {"abc", "abc", true},
      {"abd", "abc", false}, {"**", "", true},     {"a??", "ab", false}, {"*.DBD", "SYS.DBD", true},
      {"A*", "abc", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// Numbers start at 1 and all following digits belong to them, so "%12" is never argument 1 and a
// "2". A number with no argument loses its percent sign and keeps its digits, even when too long
// for an integer. An argument may be used twice, and those not used are returned in order: "%2%2"
// leaves A and C.
TEST(TextPatterns, NumberedPlaceholders) {
  struct Case {
    std::string text;
    Strings args;
    std::string expected;
    Strings remaining;
  } cases[] = {
      {"x%1y%2", {"A", "B"}, "xAyB", {}},
      {"%3", {"A"}, "3", {"A"}},
      {"100%", {"A"}, "100%", {"A"}},
      {"%%", {"A"}, "%", {"A"}},
      {"%2%2", {"A", "B", "C"}, "BB", {"A", "C"}},
      {"%12", {"A"}, "12", {"A"}},
      {"%99999999999999999999", {"A"}, "99999999999999999999", {"A"}},
      {"%a %0", {"A"}, "%a %0", {"A"}},
      {"%1%", {"A"}, "A%", {}},
  };
  for (const Case& c : cases) {
    StrVector args;
    for (const auto& a : c.args) args.Append(a);
    StrVector remaining;
    EXPECT_EQ(FormatPlaceholders(c.text, args, &remaining), c.expected) << c.text;
    EXPECT_EQ(Of(remaining), c.remaining) << c.text;
  }
  // The list of unused arguments is optional, and null skips it.
  EXPECT_EQ(FormatPlaceholders("%1", StrVector("A"), nullptr), "A");
}

}  // namespace
