// qeString: locale ownership, numbers, case, formatting, trimming,
// affixes, search, replacement and comparison.
#include "QelUtils/qeString.h"

#include <gtest/gtest.h>

#include <clocale>

#include "QelUtils/QelExcept.h"

namespace {

// As a length it means "to the end of the text"; as a search result it means "not found".
constexpr size_t npos = std::string::npos;
using Strings = std::vector<std::string>;

Strings Of(const StrVector& v) { return Strings(v.begin(), v.end()); }
// Comparing through std::string keeps the checks to the characters alone, zero characters
// included. The operators of qeString also look at the locales, as DifferentLocalesDoNotCompare
// shows.
std::string Text(const qeString& s) { return static_cast<const std::string&>(s); }

// A locale whose case mapping upper-cases 'x' only, and whose name differs
// from the classic one.
struct XOnlyCtype : std::ctype<char> {
  char do_toupper(char c) const override { return c == 'x' ? 'X' : c; }
  // The range form is a virtual function of its own in std::ctype, so overriding only the
  // single-character form would leave conversions of whole ranges with the default mapping.
  const char* do_toupper(char* lo, const char* hi) const override {
    for (; lo < hi; ++lo) *lo = do_toupper(*lo);
    return hi;
  }
};
const std::locale& XOnly() {
  // The locale takes ownership of the facet and deletes it. Being static, it outlives the strings
  // that are given its address.
  static const std::locale loc(std::locale::classic(), new XOnlyCtype);
  return loc;
}

TEST(qeString, CharacterConstruction) {
  EXPECT_EQ(qeString('x').size(), 1u);
  qeString zero('\0');
  EXPECT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0], '\0');
  qeString copy(zero);
  EXPECT_EQ(copy.size(), 0u);  // copies end at the first zero character
  qeString assigned;
  // Assignment cuts at the zero character just as the copy constructor does.
  assigned = zero;
  EXPECT_EQ(assigned.size(), 0u);
}

TEST(qeString, LocaleOwnership) {
  const std::locale& loc = XOnly();
  qeString a(&loc, std::string("abc"));
  EXPECT_TRUE(a.HasOwnLocale());
  qeString b(a);
  EXPECT_TRUE(b.HasOwnLocale());
  EXPECT_TRUE(b.GetLocale() == loc);
  qeString c("plain");
  b = c;  // the source has none: the target drops its own
  EXPECT_FALSE(b.HasOwnLocale());
  a = std::string("xyz");  // text only
  EXPECT_TRUE(a.HasOwnLocale());
  EXPECT_EQ(Text(a), "xyz");
  a = "q";
  a = 'r';
  EXPECT_TRUE(a.HasOwnLocale());
  // A bool becomes one character with the code 1 or 0, not a word or a digit.
  a = true;
  EXPECT_EQ(Text(a), std::string(1, '\1'));
  a = false;
  EXPECT_EQ(Text(a), std::string(1, '\0'));
  a.SetLocale(nullptr);
  EXPECT_FALSE(a.HasOwnLocale());
  // Without a locale of its own, a string answers with the global one.
  EXPECT_TRUE(a.GetLocale() == std::locale());
  // Imbue returns the locale that was in force before, here the global one, and gives the string
  // its own again.
  std::locale previous = a.Imbue(loc);
  EXPECT_TRUE(previous == std::locale());
  EXPECT_TRUE(a.GetLocale() == loc);
  const qeString& self = a;  // self-assignment, without clang's warning on "a = a"
  a = self;
  // Assigning a string without a locale drops the target's, so self-assignment must not clear the
  // locale before reading it from the source.
  EXPECT_TRUE(a.HasOwnLocale());
}

TEST(qeString, Numbers) {
  qeString s;
  s += 4294967295u;
  EXPECT_EQ(Text(s), "4294967295");
  s = std::string();
  s += -1;
  EXPECT_EQ(Text(s), "-1");
  s = std::string("x=");
  s += 1.5;
  EXPECT_EQ(Text(s), "x=1.5");
  s = std::string();
  // Both short types must be appended as numbers, not as characters.
  s += static_cast<unsigned short>(65535);
  s += static_cast<short>(-2);
  s += -9000000000L;
  // This value fits an unsigned 64-bit long but is above the signed maximum of about 9.2e18, so a
  // detour through a signed type would turn it negative.
  s += 18000000000000000000UL;
  EXPECT_EQ(Text(s), "65535-2-900000000018000000000000000000");
  EXPECT_EQ(Text(qeString(nullptr, 255, 16)), "ff");
  // Outside base 10 a negative int is written as its 32-bit pattern: 2^32 - 255 = 0xFFFFFF01. Base
  // 10 keeps the minus sign.
  EXPECT_EQ(Text(qeString(nullptr, -255, 16)), "ffffff01");
  EXPECT_EQ(Text(qeString(nullptr, static_cast<short>(-3), 10)), "-3");
  EXPECT_EQ(Text(qeString(nullptr, 10u, 2)), "1010");
  // A long picks its own form (it was ambiguous), written as SetNumber does.
  const long negative = -255;
  const unsigned long positive = 255;
  // The same value as a long shows the 64-bit pattern, sixteen digits instead of eight.
  EXPECT_EQ(Text(qeString(nullptr, negative, 16)), "ffffffffffffff01");
  EXPECT_EQ(Text(qeString(nullptr, negative, 10)), "-255");
  EXPECT_EQ(Text(qeString(nullptr, positive, 2)), "11111111");
  // For a double the last argument is the number of decimals, not a base.
  EXPECT_EQ(Text(qeString(nullptr, 2.5, 2)), "2.50");
  EXPECT_EQ(Text(s.SetNumber(-1L, 16)), "ffffffffffffffff");
}

TEST(qeString, NumberUnderTheOwnLocale) {
  std::locale hu;
  try {
    hu = std::locale("hu_HU.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "hu_HU.UTF-8 is not installed";
  }
  // The constructor formats with the locale it is given, hence the decimal comma; compare the
  // append below.
  EXPECT_EQ(Text(qeString(&hu, 2.5, 2)), "2,50");
  qeString s(&hu, std::string("v="));
  s += 2.5;  // appending uses the global locale
  EXPECT_EQ(Text(s), "v=2.5");
}

TEST(qeString, Case) {
  qeString s("abc");
  EXPECT_EQ(Text(s.ToUpper(1, npos, false)), "aBC");
  // A length of 0 returns before the position is checked: 7 lies past the end of "abc" and still
  // raises nothing. RangeErrors has the same kind of position with a length of 1, which throws.
  EXPECT_EQ(Text(qeString("abc").ToUpper(7, 0, false)), "abc");
  EXPECT_EQ(Text(qeString("ABC").ToLower(0, 2)), "abC");
  qeString original("abc");
  EXPECT_EQ(Text(original.UpperCopy(0, 1)), "Abc");
  EXPECT_EQ(Text(original.LowerCopy(0, 0)), "abc");
  EXPECT_EQ(Text(original), "abc");
  qeString x(&XOnly(), std::string("xyz"));
  // With true the string's own locale does the mapping, and XOnly changes nothing but 'x'; with
  // false, in the next check, that locale is left out.
  EXPECT_EQ(Text(x.UpperCopy(0, npos, true)), "Xyz");
  EXPECT_EQ(Text(x.UpperCopy(0, npos, false)), "XYZ");
  qeString r("hello");
  // The end iterator is exclusive: only the characters at 1 and 2 change.
  r.UpperRange(r.begin() + 1, r.begin() + 3);
  EXPECT_EQ(Text(r), "hELlo");
  r.LowerRange(r.begin(), r.end());
  EXPECT_EQ(Text(r), "hello");
}

TEST(qeString, RangeErrors) {
  qeString s("abc");
  try {
    s.ToUpper(5, 1, false);
    FAIL();
  } catch (const QelExceptBaseArg& e) {
    EXPECT_EQ(e.GetCode(), 10);
    // The arguments are the text, a label, the position asked for and the size of the text.
    EXPECT_EQ(Of(e.GetArgs()), (Strings{"abc", "\r\npos, size: ", "5", "3"}));
  }
  EXPECT_EQ(Text(s), "abc");
  try {
    s.UpperRange(s.begin() + 2, s.begin() + 1);
    FAIL();
  } catch (const QelExceptBaseArg& e) {
    EXPECT_EQ(e.GetCode(), 10);
    EXPECT_EQ(Of(e.GetArgs()), Strings{"endIt < startIt"});
  }
  try {
    s.CheckIterators(s.begin() + 4, s.end());
    FAIL();
  } catch (const QelExceptBaseArg& e) {
    EXPECT_EQ(Of(e.GetArgs()), Strings{"startIt > end()"});
  }
}

TEST(qeString, Format) {
  qeString s;
  s.Format("%s-%d-%.2f", "a", 7, 1.5);
  EXPECT_EQ(Text(s), "a-7-1.50");
  s.AppendFormat("+%03d", 5);
  EXPECT_EQ(Text(s), "a-7-1.50+005");
  // A text of n characters needs n + 1 bytes with its closing zero, so 999 just fills 1000 bytes
  // and 1000 no longer fits; 5000 is far beyond that.
  for (size_t n : {999u, 1000u, 1001u, 5000u}) {
    std::string long_(n, 'z');
    s.Format("%s", long_.c_str());
    EXPECT_EQ(Text(s), long_) << n;
  }
  std::string big(3000, 'q');
  // The result has 3000 + 1 + 3000 + 1 + 2 = 6004 characters.
  s.Format("%s|%s|%d", big.c_str(), big.c_str(), 42);  // reused arguments must survive every pass
  EXPECT_EQ(Text(s), big + "|" + big + "|42");
}

TEST(qeString, FormatIgnoresTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because the next setlocale call may overwrite the text that old points to.
  std::string saved = old ? old : "C";
  if (std::setlocale(LC_ALL, "hu_HU.UTF-8") == nullptr) GTEST_SKIP() << "hu_HU.UTF-8 is not installed";
  qeString s;
  s.Format("%.1f", 2.5);
  // The C locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(Text(s), "2.5");
}

TEST(qeString, TrimByCharacter) {
  // The first row holds a rule: a text made up of nothing but the trimmed character is left as it
  // is, not emptied.
  struct Case {
    const char* text;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      {"   ", "   ", "   ", "   "},
      {"", "", "", ""},
      {"  ab ", "ab ", "  ab", "ab"},
      {" ab ", "ab ", " ab", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(qeString(c.text).TrimLeft(' ')), c.left) << c.text;
    EXPECT_EQ(Text(qeString(c.text).TrimRight(' ')), c.right) << c.text;
    EXPECT_EQ(Text(qeString(c.text).Trim(' ')), c.both) << c.text;
  }
}

TEST(qeString, TrimCopiesAndTheirLocale) {
  const std::locale& loc = XOnly();
  qeString blankA(&loc, std::string(" a"));
  // A trim that cuts something returns a copy without the own locale. When there is nothing to
  // cut, as with untouched below, the copy keeps it.
  qeString trimmed = blankA.TrimLeftCopy(' ');
  EXPECT_EQ(Text(trimmed), "a");
  EXPECT_FALSE(trimmed.HasOwnLocale());
  qeString a(&loc, std::string("a"));
  qeString untouched = a.TrimLeftCopy(' ');
  EXPECT_EQ(Text(untouched), "a");
  EXPECT_TRUE(untouched.HasOwnLocale());
  EXPECT_EQ(Text(blankA), " a");
  // The set form differs from the character form: its copy keeps the locale even though a blank
  // was cut.
  qeString bySet = blankA.TrimCopy(std::string(" "));
  EXPECT_EQ(Text(bySet), "a");
  EXPECT_TRUE(bySet.HasOwnLocale());
  EXPECT_EQ(Text(qeString(" a ").TrimCopy(' ')), "a");
  EXPECT_EQ(Text(qeString(" a ").TrimRightCopy(' ')), " a");
}

TEST(qeString, TrimBySet) {
  EXPECT_EQ(Text(qeString("\t a b \t").Trim(std::string(" \t"))), "a b");
  EXPECT_EQ(Text(qeString(" \t x").TrimLeft(std::string(" \t"))), "x");
  EXPECT_EQ(Text(qeString("ab").Trim(std::string())), "ab");
  EXPECT_EQ(Text(qeString("x\t \t").TrimRight(std::string("\t "))), "x");
}

TEST(qeString, PrefixesAndSuffixes) {
  // The prefix is removed as long as it matches: "ababc", "abc", "c".
  EXPECT_EQ(Text(qeString("ababc").RemovePrefix("ab")), "c");
  EXPECT_EQ(Text(qeString("a").RemovePrefix("ab")), "a");
  EXPECT_EQ(Text(qeString("abcbc").RemoveSuffix("bc")), "a");
  EXPECT_EQ(Text(qeString("xaxx").RemoveAffix("x")), "a");
  // An empty prefix matches everywhere, so it must end the work at once instead of being removed
  // over and over.
  EXPECT_EQ(Text(qeString("abc").RemovePrefix("")), "abc");
  StrVector list("a");
  list.Append("b").Append("");
  // The list is tried again after each hit: b, a, b and a go in turn, although "a" stands before
  // "b" in the list. The empty item must not keep this going forever.
  EXPECT_EQ(Text(qeString("babac").RemovePrefix(list)), "c");
  EXPECT_EQ(Text(qeString("cabab").RemoveSuffix(list)), "c");
  EXPECT_EQ(Text(qeString("abcab").RemoveAffix(list)), "c");
  const std::locale& loc = XOnly();
  qeString s(&loc, std::string("ab"));
  // As with the trims, a copy that lost nothing keeps the locale, and one that lost its prefix
  // does not.
  EXPECT_TRUE(s.RemovePrefixCopy("abc").HasOwnLocale());
  EXPECT_FALSE(s.RemovePrefixCopy("a").HasOwnLocale());
  EXPECT_EQ(Text(s.RemoveSuffixCopy("b")), "a");
  EXPECT_EQ(Text(qeString("xax").RemoveAffixCopy("x")), "a");
  // The list form keeps the locale even here, where both characters are removed.
  EXPECT_TRUE(s.RemovePrefixCopy(list).HasOwnLocale());
  EXPECT_EQ(Text(s.RemoveAffixCopy(list)), "");
}

TEST(qeString, Search) {
  qeString s("Hello hello");
  EXPECT_EQ(s.Find("hello"), 6u);
  EXPECT_EQ(s.Find("HELLO", 0, true), 0u);
  EXPECT_EQ(s.RFind("HELLO", npos, true), 6u);
  EXPECT_EQ(s.RFind("Hello"), 0u);
  EXPECT_EQ(s.Find("zz"), npos);
  // The hit at 7 is the end of "concat" and no word of its own, so the search goes on to 11. The
  // backward search from 10 passes over the same hit and ends at 0.
  EXPECT_EQ(qeString("cat concat cat").FindWord("cat", 1), 11u);
  EXPECT_EQ(qeString("cat concat cat").FindWordBackward("cat", 10), 0u);
  EXPECT_EQ(qeString("a.b.c").Count('.'), 2u);
  // Hits do not overlap: they are counted at 0 and 2, not at 1.
  EXPECT_EQ(qeString("aaaa").Count(std::string("aa")), 2u);
}

TEST(qeString, Replace) {
  struct Case {
    const char* text;
    const char* what;
    const char* with;
    size_t pos, len;
    bool ignoreCase;
    const char* expected;
  } forward[] = {
      {"aXbXc", "X", "-", 0, npos, false, "a-b-c"}, {"aXbXc", "X", "-", 2, npos, false, "aXb-c"},
      {"aXbXc", "X", "-", 0, 3, false, "a-bXc"},    {"aXbx", "x", "-", 0, npos, true, "a-b-"},
      {"abcXY", "XY", "-", 0, 4, false, "abcXY"},  // a hit running past the range stays
      {"abc", "", "-", 0, npos, false, "abc"},
  };
  for (const Case& c : forward) {
    qeString s(c.text);
    // The copying form runs first and must leave s alone, since Replace then starts from the same
    // text.
    EXPECT_EQ(Text(s.ReplaceCopy(c.what, c.with, c.pos, c.len, c.ignoreCase)), c.expected) << c.text;
    EXPECT_EQ(Text(s.Replace(c.what, c.with, c.pos, c.len, c.ignoreCase)), c.expected) << c.text;
  }
  // Going backward, pos is the end of the range and is itself excluded: with 3, the X at 3 stays
  // and the one at 1 is replaced. Hits are taken from the end, so "XXX" becomes "XY"; going
  // forward would give "YX".
  Case backward[] = {
      {"aXbXc", "X", "-", npos, npos, false, "a-b-c"},
      {"aXbXc", "X", "-", 3, npos, false, "a-bXc"},
      {"aXbx", "x", "-", npos, npos, true, "a-b-"},
      {"XXX", "XX", "Y", npos, npos, false, "XY"},
  };
  for (const Case& c : backward) {
    qeString s(c.text);
    EXPECT_EQ(Text(s.ReplaceBackwardCopy(c.what, c.with, c.pos, c.len, c.ignoreCase)), c.expected) << c.text;
    EXPECT_EQ(Text(s.ReplaceBackward(c.what, c.with, c.pos, c.len, c.ignoreCase)), c.expected) << c.text;
  }
  EXPECT_EQ(Text(qeString("aXbXc").Remove("X")), "abc");
  EXPECT_EQ(Text(qeString("aXbXc").RemoveCopy("X", 2)), "aXbc");
  EXPECT_EQ(Text(qeString("aXbXc").RemoveBackward("X", 2)), "abXc");
  EXPECT_EQ(Text(qeString("aXbXc").RemoveBackwardCopy("X")), "abc");
  // Case-insensitive under the string's own locale.
  qeString x(&XOnly(), std::string("aXbx"));
  // XOnly maps 'x' to 'X', so ignoring case finds both letters with the string's own locale.
  EXPECT_EQ(Text(x.ReplaceCopy("x", "-", 0, npos, true)), "a-b-");
  // Unlike the trim copies by character, a replacing copy keeps the locale although the text
  // changed.
  EXPECT_TRUE(x.ReplaceCopy("x", "-").HasOwnLocale());
  // Position 3 lies past the end of a text of two characters.
  EXPECT_THROW(qeString("ab").Replace("a", "b", 3), QelExceptBaseArg);
}

TEST(qeString, CharacterReplacementIsNotAvailable) {
  qeString s("abc");
  try {
    // All four character forms raise an error instead of changing the text; this one also checks
    // that the error's location names the class.
    s.ReplaceChar('a', 'b', 0, npos, 1, false);
    FAIL();
  } catch (const QelExceptBase& e) {
    EXPECT_EQ(e.GetCode(), 5);
    EXPECT_NE(e.GetLocationText(false).find("qeString"), std::string::npos);
  }
  EXPECT_THROW(s.ReplaceCharBackward('a', 'b', 0, npos, 1, false), QelExceptBase);
  EXPECT_THROW(s.ReplaceCharCopy('a', 'b', 0, npos, 1, false), QelExceptBase);
  EXPECT_THROW(s.ReplaceCharBackwardCopy('a', 'b', 0, npos, 1, false), QelExceptBase);
}

TEST(qeString, Comparison) {
  qeString a("abc"), b("abd");
  EXPECT_TRUE(a == qeString("abc"));
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(a == std::string("abc"));
  EXPECT_TRUE(a != std::string("abd"));
  EXPECT_TRUE(std::string("abd") != a);
  EXPECT_TRUE(a < std::string("abd"));
  EXPECT_TRUE(b > std::string("abc"));
  EXPECT_TRUE(a == "abc");
  EXPECT_TRUE(a != "xyz");
}

TEST(qeString, DifferentLocalesDoNotCompare) {
  qeString own(&XOnly(), std::string("abc"));
  qeString global("abc");
  // Equality across different locales is simply false, while the ordering operators below throw,
  // since neither answer would be right.
  EXPECT_FALSE(own == global);
  try {
    (void)(own < global);
    FAIL();
  } catch (const QelExceptBaseArg& e) {
    EXPECT_EQ(e.GetCode(), 4);
    EXPECT_EQ(Of(e.GetArgs()),
              (Strings{"value1.locale: ", XOnly().name(), "  value2.locale: ", std::locale().name()}));
  }
  EXPECT_THROW((void)(own > global), QelExceptBaseArg);
  EXPECT_TRUE(own == std::string("abc"));  // no locale check against a plain string
}

}  // namespace
