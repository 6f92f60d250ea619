// The exception family: codes, texts, severity, locations, argument merging
// and system errors.
#include "QelUtils/QelExcept.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/CodePage.h"

namespace {

// Expected texts are written in UTF-8 here, while the exceptions give Windows-1250 bytes, so they
// are converted before comparing.
std::string Cp(const char* utf8) { return qel::Utf8ToCp1250(utf8); }

// Codes with no entry, such as 21, 251 and -7, share one "unknown" text. The text of code 20 keeps
// its %s marks, because this class takes no arguments to fill them with.
TEST(QelExceptBase, TextOfEachBaseCode) {
  struct Case {
    int32_t code;
    const char* utf8;
  } cases[] = {
      {0, "Nincs hiba!"},
      {2, "Nincs elég memória!"},
      {5, "Ez a funkció még nem működőképes!"},
      {17, "Az adat nem található!"},
      {19, "Adattípus ütközés!"},
      {20, "A \"%s %s\" futtatása során hibalépett fel! Hibkód: %s"},
      {250, "Inicializáció megszakadt"},
      {21, "Ismeretlen hiba!"},
      {251, "Ismeretlen hiba!"},
      {-7, "Ismeretlen hiba!"},
  };
  for (const Case& c : cases) {
    QelExceptBase e(c.code);
    EXPECT_EQ(e.what(), Cp(c.utf8)) << c.code;
    EXPECT_EQ(e.GetCode(), c.code);
  }
}

TEST(QelExceptBase, TextsAreWindows1250) {
  // 'é' is 0xE9 and 'ő' 0xF5 in Windows-1250.
  EXPECT_STREQ(QelExceptBase(2).what(), "Nincs el\xE9g mem\xF3ria!");
  // The 'd' is written as \x64 because a hex escape takes in every hex digit after it: "\xF6d"
  // would be read as one value too big for a char.
  EXPECT_STREQ(QelExceptBase(5).what(), "Ez a funkci\xF3 m\xE9g nem m\xFBk\xF6\x64\xF5k\xE9pes!");
}

// An exception made from a text has code -1 and counts as severe. An empty or null text is
// replaced by the "unknown" one, so what() gives readable text in these cases too. The cast makes
// the null pointer choose the text constructor.
TEST(QelExceptBase, FromMessage) {
  QelExceptBase e("x");
  EXPECT_EQ(e.GetCode(), -1);
  EXPECT_STREQ(e.what(), "x");
  EXPECT_TRUE(e.IsSevere());
  EXPECT_STREQ(QelExceptBase("").what(), Cp("Ismeretlen hiba!").c_str());
  EXPECT_STREQ(QelExceptBase(static_cast<const char*>(nullptr)).what(), Cp("Ismeretlen hiba!").c_str());
}

// The samples sit on both sides of each limit: 249 is still an error, 250 to 499 are neither
// errors nor severe, and from 500 on both hold. Below 250 severity goes by single code: 4 is
// severe and 5 is not.
TEST(QelExceptBase, ErrorAndSeverity) {
  struct Case {
    int32_t code;
    bool error;
    bool severe;
  } cases[] = {
      {0, true, false},  {1, true, true},    {2, true, true},     {3, true, true},     {4, true, true},
      {5, true, false},  {7, true, false},   {8, true, true},     {9, true, true},     {10, true, false},
      {17, true, false}, {249, true, false}, {250, false, false}, {300, false, false}, {499, false, false},
      {500, true, true}, {650, true, true},  {-1, true, true},
  };
  for (const Case& c : cases) {
    QelExceptBase e(c.code);
    EXPECT_EQ(e.IsError(), c.error) << c.code;
    EXPECT_EQ(e.IsSevere(), c.severe) << c.code;
    EXPECT_FALSE(e.IsFatal());
    EXPECT_EQ(e.GetExtraText(), "");
  }
}

// True gives one item to a line, with tabs for a message box or report, and false gives a single
// line. FormatLocation takes a printf format that is filled with file, function and line, in that
// order.
TEST(QelExceptBase, LocationTexts) {
  QelExceptBase e(17, SourceLocation("src/a.cpp", "NULL", 42));
  EXPECT_EQ(e.GetLocationText(true), "file:\tsrc/a.cpp\nfunction:\tNULL\nline:\t42");
  EXPECT_EQ(e.GetLocationText(false), "file: src/a.cpp, function: NULL, line: 42");
  EXPECT_EQ(e.FormatLocation("%s|%s|%d"), "src/a.cpp|NULL|42");
  SourceLocation out;
  e.GetLocation(out);
  EXPECT_EQ(out.file, "src/a.cpp");
  EXPECT_EQ(out.line, 42);
  EXPECT_EQ(e.Location()->function, "NULL");
}

// Without a location the format isn't applied at all: "%s %s %d" gives empty text, not blanks and
// a zero.
TEST(QelExceptBase, NoLocationGivesEmptyTexts) {
  QelExceptBase e(17);
  EXPECT_EQ(e.GetLocationText(true), "");
  EXPECT_EQ(e.GetLocationText(false), "");
  EXPECT_EQ(e.FormatLocation("%s %s %d"), "");
}

// The formatted text is cut, not refused: of 400 characters the first 259 remain.
TEST(QelExceptBase, LongLocationIsCutTo259Characters) {
  std::string path(400, 'p');
  QelExceptBase e(1, SourceLocation(path.c_str(), "NULL", 1));
  std::string text = e.FormatLocation("%s");
  EXPECT_EQ(text.size(), 259u);
  EXPECT_EQ(text, path.substr(0, 259));
}

// The expected line is counted back from the check, which stands seven lines below the throw.
// Adding or removing a line between them means changing the 7 as well.
TEST(QelExceptBase, ThrowSiteRecordsFileAndLine) {
  try {
    throw QelExceptBase(8, QEL_LOCATION);
  } catch (const QelExceptBase& e) {
    SourceLocation loc;
    e.GetLocation(loc);
    // The module alone, whatever folder the tree was built in.
    EXPECT_EQ(loc.file, "QelExcept_test");
    EXPECT_EQ(loc.function, "NULL");
    EXPECT_EQ(loc.line, __LINE__ - 7);
  }
}

// Both slash and backslash end a folder name, so paths from either system give the same module. A
// name with no folder or extension is kept, and empty stays empty.
TEST(QelExceptBase, ModuleNamesCarryNoFolderOrExtension) {
  const std::pair<const char*, const char*> cases[] = {{"/build/tree/QelCliStl/DbDesc.cpp", "DbDesc"},
                                                       {"../../QelCliStl/RdmFld.cpp", "RdmFld"},
                                                       {"RdmFld.h", "RdmFld"},
                                                       {"C:\\src\\Server.cpp", "Server"},
                                                       {"NoExtension", "NoExtension"},
                                                       {"", ""}};
  for (const auto& [file, module] : cases) EXPECT_EQ(SourceLocation::InModule(file, 1).file, module) << file;
}

// The module, function and line rows appear only when the exception has a location. Without one
// the report ends after the code, with a line break.
TEST(QelExceptBase, Report) {
  QelExceptBase e(17, SourceLocation("m.cpp", "NULL", 9));
  EXPECT_EQ(FormatExceptionReport(e),
            Cp("Az adat nem található!\n-------------------------------------------------\n"
               "Kiegészítő információk:\nHibakód:\t17\nModul:\tm.cpp\nEljárás:\tNULL\nSor:\t9"));
  EXPECT_EQ(FormatExceptionReport(QelExceptBase(3)),
            Cp("Hibás adatméret!\n-------------------------------------------------\n"
               "Kiegészítő információk:\nHibakód:\t3\n"));
}

// Numbered marks are filled first, then the arguments they left go to the %s marks from left to
// right, and what still remains is added in brackets. So "%2 then %s" with A and B gives "B then
// A". With no arguments the text isn't processed, so even "%%" stays. Inserted arguments aren't
// scanned again, so a %s inside one is kept.
TEST(QelExceptBaseArg, MergesArguments) {
  const std::string code20 = Cp("A \"%s %s\" futtatása során hibalépett fel! Hibkód: %s");
  struct Case {
    const char* name;
    std::string message;  // empty: code 20
    StrVector args;
    std::string expected;
  } cases[] = {
      {"code 20, three arguments", "", StrVector("a").Append("b").Append("c"),
       Cp("A \"a b\" futtatása során hibalépett fel! Hibkód: c")},
      {"code 20, four arguments", "", StrVector("x").Append("y").Append("z").Append("w"),
       Cp("A \"x y\" futtatása során hibalépett fel! Hibkód: z\n (w)")},
      {"no %s", "msg", StrVector("p").Append("q"), "msg\n (p, q)"},
      {"no arguments keeps %% and %1", "a %% b %1 %s", StrVector(), "a %% b %1 %s"},
      {"arguments turn %% into %", "100%% %s", StrVector("x"), "100% x"},
      {"numbered first, rest to %s", "%2 then %s", StrVector("A").Append("B"), "B then A"},
      {"all numbered", "%1-%2", StrVector("A").Append("B"), "A-B"},
      {"argument holding %s stays as it is", "%s and %s", StrVector("a%sb").Append("c"), "a%sb and c"},
  };
  for (const Case& c : cases) {
    QelExceptBaseArg e =
        c.message.empty() ? QelExceptBaseArg(20, c.args) : QelExceptBaseArg(c.message.c_str(), c.args);
    EXPECT_EQ(std::string(e.what()), c.expected) << c.name;
  }
}

// The text is asked for before copying, so the copy is tested from an exception that has already
// built its message.
TEST(QelExceptBaseArg, CopyKeepsEverything) {
  QelExceptBaseArg a(13, SourceLocation("f.cpp", "NULL", 3), StrVector("arg"));
  a.what();
  QelExceptBaseArg b(a);
  EXPECT_STREQ(b.what(), a.what());
  EXPECT_EQ(b.GetCode(), 13);
  EXPECT_EQ(b.GetArgs().size(), 1u);
  EXPECT_EQ(b.GetLocationText(false), "file: f.cpp, function: NULL, line: 3");
}

// The base handler stands first and must catch the derived type. Catching by reference keeps the
// object whole, so what() gives the merged text.
TEST(QelExceptBaseArg, CaughtAsBaseGivesMergedText) {
  try {
    throw QelExceptBaseArg("bad %1", QEL_LOCATION, StrVector("x"));
  } catch (const QelExceptBase& e) {
    EXPECT_STREQ(e.what(), "bad x");
  } catch (...) {
    FAIL();
  }
}

// A derived class that has no text for a code falls back on the base table.
class RangeExcept : public QelExceptBaseArg {
 public:
  using QelExceptBaseArg::QelExceptBaseArg;
  // Returning null means "no text here" and sends the lookup on to the base table.
  const char* GetMessageText() const override { return code == 700 ? "own %1" : nullptr; }
};

TEST(QelExceptBaseArg, DerivedTableFallsBackOnBase) {
  EXPECT_STREQ(RangeExcept(700, StrVector("t")).what(), "own t");
  EXPECT_EQ(std::string(RangeExcept(17, StrVector()).what()), Cp("Az adat nem található!"));
}

// The code is an errno value, so its text must come from the system. ENOENT is 2 on Linux, and in
// the base table 2 means lack of memory.
TEST(QelExceptSys, TextOfTheSystemCode) {
  QelExceptSys e(ENOENT, QEL_LOCATION, StrVector("/no/such/file"));
  EXPECT_EQ(e.GetCode(), ENOENT);
  EXPECT_EQ(std::string(e.what()), std::string("No such file or directory\n (/no/such/file)"));
  EXPECT_EQ(e.GetExtraText(), "");
}

// Changing errno after construction must not alter the message, since other calls may reset it
// before the exception is handled.
TEST(QelExceptSys, TextFixedAtConstruction) {
  errno = EACCES;
  QelExceptSys e(EACCES, QEL_LOCATION, StrVector());
  errno = 0;
  EXPECT_STREQ(e.what(), "Permission denied");
}

TEST(QelExceptSys, UnknownCodeDescribesTheLookupFailure) {
  // The lookup fails with EINVAL; its text is shown with the code asked for.
  QelExceptSys e(987654, QEL_LOCATION, StrVector("ignored"));
  // The caller's argument is dropped and the unknown code takes its place, so the message still
  // shows which code was asked for.
  ASSERT_EQ(e.GetArgs().size(), 1u);
  EXPECT_EQ(e.GetArgs()[0], "987654");
  EXPECT_EQ(std::string(e.what()), std::string(strerror(EINVAL)) + "\n (987654)");
}

// Numbers become plain decimal text without wrapping: 4294967295 stays positive. A char is kept as
// a letter, not turned into its code, and a floating value loses needless zeros, so 2.0f gives
// "2".
TEST(StrVector, ValuesBecomeTexts) {
  StrVector v;
  v.Append(-5).Append(static_cast<unsigned short>(65535)).Append('A').Append(4294967295u);
  v.Append(static_cast<short>(-3)).Append(int64_t{-9000000000}).Append(uint64_t{18000000000000000000u});
  v.Append(1.5).Append(2.0f).Append(std::string("s")).Add("t");
  EXPECT_EQ(v, (std::vector<std::string>{"-5", "65535", "A", "4294967295", "-3", "-9000000000",
                                         "18000000000000000000", "1.5", "2", "s", "t"}));
  // A number given to the constructor becomes the text of one element. It is not a size, as it
  // would be for a standard vector.
  EXPECT_EQ(StrVector(int32_t{-7})[0], "-7");
  EXPECT_EQ(StrVector(uint32_t{7})[0], "7");
  EXPECT_EQ(StrVector(0.25)[0], "0.25");
  EXPECT_EQ(StrVector("one").size(), 1u);
  EXPECT_EQ(StrVector(std::string("one"))[0], "one");
}

// An index equal to the size is already out of range and throws the vector's own exception type.
TEST(StrVector, AtThrowsPastTheEnd) {
  StrVector v("a");
  EXPECT_EQ(v.At(0), "a");
  EXPECT_THROW(v.At(1), QeVectorExcept);
}

}  // namespace
