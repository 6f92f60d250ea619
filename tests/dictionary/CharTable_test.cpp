// The character table: reading vista.ctb, collating comparison, the byte
// comparison without a table, and upper-case folding.
#include "dictionary/CharTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "platform/CodePage.h"
#include "support/TestPaths.h"

namespace {

// The Hungarian table as database creation writes it: "ignorecase", then
// "letter,letter,0,BASE" per accented letter, each line ended by CR LF.
std::string HungarianTable() {
  std::string text = "ignorecase\r\n";
  const char* lines[][2] = {{"Á", "A"}, {"á", "A"}, {"É", "E"}, {"é", "E"}, {"Í", "I"}, {"í", "I"},
                            {"Ó", "O"}, {"ó", "O"}, {"Ö", "O"}, {"ö", "O"}, {"Ő", "O"}, {"ő", "O"},
                            {"Ú", "U"}, {"ú", "U"}, {"Ü", "U"}, {"ü", "U"}, {"Ű", "U"}, {"ű", "U"}};
  for (const auto& [letter, base] : lines) {
    const std::string c = qel::Utf8ToCp1250(letter);
    text += c + "," + c + ",0," + base + "\r\n";
  }
  return text;
}

std::string Cp(const char* utf8) { return qel::Utf8ToCp1250(utf8); }

int Sign(int32_t v) { return (v > 0) - (v < 0); }

TEST(CharTable, WithoutAFileBytesCompare) {
  const std::string dir = qeltest::MakeScratchDir();
  const CharTable none(dir);
  EXPECT_FALSE(none.HasTable());
  EXPECT_GT(none.Compare("a", "B", 10), 0);
  EXPECT_LT(none.Compare("A", "a", 10), 0);
  EXPECT_EQ(none.Compare("ab", "abc", 2), 0);
  EXPECT_LT(none.Compare("ab", "abc", 5), 0);
  // Bytes compare unsigned: an accented letter sorts after z.
  EXPECT_GT(none.Compare(Cp("á").c_str(), "z", 5), 0);
}

TEST(CharTable, ReadsTheFileOfAFolder) {
  const std::string dir = qeltest::MakeScratchDir();
  std::ofstream(dir + "vista.ctb", std::ios::binary) << HungarianTable();
  const CharTable table(dir);
  ASSERT_TRUE(table.HasTable());
  EXPECT_EQ(table.Compare(Cp("á").c_str(), "A", 5), 0);
  EXPECT_EQ(table.At(static_cast<uint8_t>(Cp("ő")[0])).primary, 'O');
  // The folder may also be given without its final '/'.
  EXPECT_TRUE(CharTable(dir.substr(0, dir.size() - 1)).HasTable());
}

TEST(CharTable, CollationCases) {
  const CharTable ignoreCase = CharTable::FromText("ignorecase");
  const CharTable hungarian = CharTable::FromText(HungarianTable());
  // A sharp s stands for two letters s.
  const CharTable sharpS = CharTable::FromText("header\r\n" + Cp("ß") + ",s,0,ss\r\n");
  const CharTable empty = CharTable::FromText("");
  struct Case {
    const char* what;
    const CharTable& table;
    std::string left, right;
    uint32_t count;
    int sign;
  } cases[] = {
      {"small a equals capital A", ignoreCase, "a", "A", 10, 0},
      {"small a sorts before capital B", ignoreCase, "a", "B", 10, -1},
      {"case-blind text", ignoreCase, "Hello", "hELLO", 10, 0},
      {"accented small a equals A", hungarian, Cp("á"), "A", 10, 0},
      {"accented words", hungarian, Cp("Örült"), "orult", 10, 0},
      {"accents still order", hungarian, Cp("ó"), "P", 10, -1},
      {"expansion equals two letters", sharpS, Cp("ß"), "ss", 10, 0},
      {"expansion on the right", sharpS, "ss", Cp("ß"), 10, 0},
      {"expansion then more", sharpS, Cp("ßa"), "ssa", 10, 0},
      {"expansion differs", sharpS, Cp("ß"), "st", 10, -1},
      {"prefix within the count", ignoreCase, "ab", "abc", 2, 0},
      {"shorter text first", ignoreCase, "ab", "abc", 5, -1},
      {"longer text after", ignoreCase, "abc", "ab", 5, 1},
      {"both empty", ignoreCase, "", "", 5, 0},
      {"count zero", ignoreCase, "a", "b", 0, 0},
      {"empty table compares bytes", empty, "a", "B", 10, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(c.table.Compare(c.left.c_str(), c.right.c_str(), c.count)), c.sign) << c.what;
    EXPECT_EQ(Sign(c.table.CollateCompare(c.left.c_str(), c.right.c_str(), c.count)), c.sign) << c.what;
  }
}

TEST(CharTable, EntryLines) {
  // No header: the first entry line is taken as the header and ignored.
  const CharTable noHeader = CharTable::FromText("x,x,0,Y\r\nz,q,3,W\r\n");
  EXPECT_EQ(noHeader.At('x').primary, 0);
  const CharTable::Entry z = noHeader.At('z');
  EXPECT_EQ(z.sort, 'q');
  EXPECT_EQ(z.order, 3);
  EXPECT_EQ(z.primary, 'W');
  EXPECT_EQ(z.expansion, 0);

  // A later line overrides the primary that "ignorecase" set.
  const CharTable overridden = CharTable::FromText("ignorecase\r\na,a,1,Q\r\n");
  EXPECT_EQ(overridden.At('a').primary, 'Q');
  EXPECT_EQ(overridden.At('a').order, 1);
  EXPECT_EQ(overridden.At('b').primary, 'B');

  // Short lines set nothing, even at positions they do have; the last line
  // may end at the end of the file.
  const CharTable shortLines = CharTable::FromText("ignorecase\r\nb,c,9\r\n\r\nk\r\nm,m,0,N");
  EXPECT_EQ(shortLines.At('b').primary, 'B');
  EXPECT_EQ(shortLines.At('b').sort, 0);
  EXPECT_EQ(shortLines.At('m').primary, 'N');

  // A line longer than the line buffer is cut, not read as a second line.
  const std::string first = "c,c,0,Dx" + std::string(CharTable::kMaxLineLength - 8, '-');
  const CharTable longLine = CharTable::FromText("ignorecase\r\n" + first + "#,#,0,Q\r\nf,f,0,G\r\n");
  EXPECT_EQ(longLine.At('c').expansion, 'x');
  EXPECT_EQ(longLine.At('#').primary, 0);
  EXPECT_EQ(longLine.At('f').primary, 'G');

  // A line that describes the zero byte is ignored: it ends every text.
  const CharTable zero = CharTable::FromText(std::string("ignorecase\r\n\0,a,0,A", 17));
  EXPECT_EQ(zero.At(0).primary, 0);
}

// Texts that end at their length rather than at a zero byte: nothing past
// the length is read (the sanitizer build checks), even when an expansion
// moves one text ahead of the other.
TEST(CharTable, BoundedTextsAreNotReadPastTheirLength) {
  const CharTable sharpS = CharTable::FromText("header\r\n" + Cp("ß") + ",s,0,ss\r\n");
  const std::string s = Cp("aß");
  auto left = std::make_unique<uint8_t[]>(2);
  std::memcpy(left.get(), s.data(), 2);
  auto right = std::make_unique<uint8_t[]>(2);
  std::memcpy(right.get(), "as", 2);
  EXPECT_GT(sharpS.Compare(left.get(), 2, right.get(), 2, 100), 0);
  EXPECT_LT(sharpS.Compare(right.get(), 2, left.get(), 2, 100), 0);
  const CharTable none;
  EXPECT_EQ(none.Compare(right.get(), 2, right.get(), 2, 100), 0);
  EXPECT_LT(none.Compare(right.get(), 1, right.get(), 2, 100), 0);
}

TEST(CharTable, FoldUpper) {
  std::string text = Cp("árvíztűrő tükörfúrógép ÁÉÍÓÖŐÚÜŰ xyz") + "";
  char* end = CharTable::FoldUpper(text.data());
  EXPECT_EQ(end, text.data() + text.size());
  EXPECT_EQ(text, "ARVIZTURO TUKORFUROGEP AEIOOOUUU XYZ");
  std::string other = Cp("čš1");
  CharTable::FoldUpper(other.data());
  EXPECT_EQ(other, Cp("čš1"));
}

}  // namespace
