// Windows-1250 conversion of the system's texts.
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qel {
namespace {

TEST(CodePage, HungarianTextsBecomeSingleBytes) {
  struct Case {
    const char* utf8;
    std::string cp1250;
  };
  const Case cases[] = {
      {"Hibás adatméret!", "Hib\xE1s adatm\xE9ret!"},
      // The letters where Windows-1250 parts from Latin-1.
      {"őŐűŰ", "\xF5\xD5\xFB\xDB"},
      {"ÁÉÍÓÖÚÜáéíóöúü", "\xC1\xC9\xCD\xD3\xD6\xDA\xDC\xE1\xE9\xED\xF3\xF6\xFA\xFC"},
      {"Modul:\t%s\nEljárás:\t%s\nSor:\t%d", "Modul:\t%s\nElj\xE1r\xE1s:\t%s\nSor:\t%d"},
      {"€„”", "\x80\x84\x94"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string bytes = Utf8ToCp1250(c.utf8);
    EXPECT_EQ(bytes, c.cp1250);
    EXPECT_EQ(Cp1250ToUtf8(bytes), c.utf8);
  }
}

TEST(CodePage, CharacterOutsideTheCodePageThrows) {
  for (const char* text : {"señor", "日本", "Grüße \xE2\x82"}) {
    EXPECT_THROW(Utf8ToCp1250(text), std::runtime_error) << text;
  }
  // 0x98 is one of the bytes Windows-1250 leaves unassigned.
  EXPECT_THROW(Cp1250ToUtf8("a\x98"), std::runtime_error);
}

}  // namespace
}  // namespace qel
