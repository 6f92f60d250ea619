// The date-time exception: its message table in Windows-1250 and the fall
// back to the base texts for codes outside it.
#include "QelUtils/QelExceptDateTime.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace qelDate {
namespace {

// Codes 650 to 663 have texts of their own. Outside them GetMessageText returns null and what()
// turns to the base table, which knows 18 but not the neighbours 649 and 664.
TEST(QelExceptDateTime, MessageOfEachCode) {
  struct Case {
    int32_t code;
    const char* utf8;
  } cases[] = {
      {650, "Érvénytelen dátum, vagy idő!"},
      {651, "Érvénytelen dátum!"},
      {652, "Érvénytelen idő!"},
      {653, "Érvénytelen év!"},
      {654, "Érvénytelen hónap!"},
      {655, "Érvénytelen nap!"},
      {656, "Érvénytelen óra!"},
      {657, "Érvénytelen perc!"},
      {658, "Érvénytelen másodperc!"},
      {659, "Érvénytelen dátum maszk!"},
      {660, "Dátum maszk igazítási hiba!"},
      {661, "Dátum maszk túl hosszú!"},
      {662, "Dátum tár olvasási hiba!"},
      {663, "Dátum tár írási hiba"},
      {18, "Érvénytelen adat!"},
      {649, "Ismeretlen hiba!"},
      {664, "Ismeretlen hiba!"},
  };
  for (const Case& c : cases) {
    QelExceptDateTime e(c.code, StrVector());
    EXPECT_EQ(e.what(), qel::Utf8ToCp1250(c.utf8)) << c.code;
    EXPECT_EQ(e.GetMessageText() != nullptr, c.code >= 650 && c.code <= 663) << c.code;
  }
  // Checks a raw byte, so the encoding is proved without the conversion helper used for the other
  // expected texts.
  EXPECT_EQ(static_cast<unsigned char>(DateTimeMessageText(651)[0]), 0xC9);  // 'É' in Windows-1250
}

// The text has no placeholder, so the argument is added in brackets on a new line. A handler for
// the base type, catching by reference, must still see the derived code and the merged text.
TEST(QelExceptDateTime, ArgumentsLocationAndFamily) {
  QelExceptDateTime e(655, SourceLocation("QelDate.cpp", "NULL", 42), StrVector("2001.2.29"));
  EXPECT_EQ(e.what(), qel::Utf8ToCp1250("Érvénytelen nap!\n (2001.2.29)"));
  EXPECT_EQ(e.GetLocationText(false), "file: QelDate.cpp, function: NULL, line: 42");
  EXPECT_TRUE(e.IsSevere());
  try {
    throw QelExceptDateTime(e);
  } catch (const QelExceptBase& base) {
    EXPECT_EQ(base.GetCode(), 655);
    EXPECT_EQ(std::string(base.what()), qel::Utf8ToCp1250("Érvénytelen nap!\n (2001.2.29)"));
  }
}

}  // namespace
}  // namespace qelDate
