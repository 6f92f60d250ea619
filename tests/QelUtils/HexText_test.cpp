/*
 * Tests hex text in both directions: HexText writes plain digit pairs, HexDump lays them out in
 * lines, and HexToBuf and HexToBytes read them back. The writers replace whatever the output
 * string held.
 */
#include "QelUtils/HexText.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "QelUtils/QelBuf.h"
#include "QelUtils/QelExcept.h"

namespace {

const uint8_t kBytes[] = {0x00, 0xAB, 0x7F};

TEST(HexText, WritesUpperCaseDigitPairs) {
  std::string out = "old";
  HexText(kBytes, 3, out);
  EXPECT_EQ(out, "00AB7F");
  HexText(QelBuf(), out);
  EXPECT_EQ(out, "");
}

TEST(HexDump, BreaksLinesByWidthAndIndents) {
  struct Case {
    uint32_t count;
    uint32_t width;
    const char* sep;
    uint32_t indent;
    const char* expected;
  };
  // The width counts the indent, the separators and the line break: " 00-AB\r\n" is exactly 8. A
  // break takes the place of a separator, while an unfinished last line keeps its own.
  const Case cases[] = {
      {3, 80, " ", 2, "  00 AB 7F "},
      {2, 4, " ", 0, "00\r\nAB\r\n"},
      {3, 8, "-", 1, " 00-AB\r\n 7F-"},
      {0, 80, " ", 3, "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string out;
    HexDump(kBytes, c.count, out, c.width, c.sep, c.indent);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(HexToBuf, ParsesTokensBetweenSeparators) {
  struct Case {
    const char* text;
    const char* extra;
    std::vector<uint8_t> bytes;
  };
  // In the "ab" case 42 * 16 + 43 is 715, or 0x2CB, and the byte keeps 0xCB.
  const Case cases[] = {
      {"00 AB", "", {0x00, 0xAB}},
      {"00AB\r\n\t7F", "", {0x00, 0xAB, 0x7F}},
      {"ab", "", {0xCB}},  // letters are not checked: 'a' counts 42, 'b' 43
      {"01;02,,03", ";,", {1, 2, 3}},
      {" \r\n ", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QelBuf out(uint8_t{9}, 4);
    HexToBuf(c.text, out, c.extra);
    EXPECT_EQ(std::vector<uint8_t>(out.Data(), out.Data() + out.Size()), c.bytes);
  }
}

TEST(HexToBuf, OddTokenIsInvalidDataAndStoresNothing) {
  QelBuf out(uint8_t{9}, 2);
  try {
    HexToBuf("00 ABC", out, "");
    FAIL();
  } catch (const QelExceptBase& e) {
    EXPECT_EQ(e.GetCode(), 18);
  }
  // The valid "00" before the odd token is not stored either; the buffer changes only once the
  // whole text has parsed.
  EXPECT_EQ(out.Size(), 2u);
  HexToBuf("", out, "");
  EXPECT_EQ(out.Size(), 2u) << "an empty text leaves the buffer alone";
}

TEST(HexToBytes, RoundTripsThroughACallerOwnedBlock) {
  std::string text;
  HexText(kBytes, 3, text);
  uint8_t* data = nullptr;
  uint32_t size = 0;
  HexToBytes(text, data, size, "");
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), std::vector<uint8_t>(kBytes, kBytes + 3));
  std::string again;
  HexText(data, size, again);
  EXPECT_EQ(again, text);
  // The block must go back through free, not delete.
  std::free(data);
}

}  // namespace
