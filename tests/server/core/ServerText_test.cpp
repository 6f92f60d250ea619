// Name comparison without regard to case and printf formatting of the
// server core.
#include "server/core/ServerText.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

TEST(ServerText, NamesCompareWithoutCaseByTheCRules) {
  // The pair with an explicit length of 3 differs only after a zero byte, so a comparison that
  // stopped at the zero would wrongly call it equal.
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"dbhome", "DBHOME", true},
      {"DbHome", "dbHOME", true},
      {"", "", true},
      {"dbhome", "dbhom", false},
      {"dbhome", "dbhomes", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
      {"\xC1rv\xE9z", "\xE1RV\xC9Z", false},  // bytes above 0x7F keep their case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + std::string(c.b));
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal);
    // The swapped order catches a comparison that looks only at the length of one side.
    EXPECT_EQ(EqualsNoCase(c.b, c.a), c.equal);
  }
  EXPECT_TRUE(StartsWithNoCase("FileBlob.Main", "fileblob."));
  EXPECT_FALSE(StartsWithNoCase("file", "fileblob."));
}

TEST(ServerText, FormatsWithTheClassicPunctuation) {
  // The width of 2 has no effect here, as 0.5000 already takes six characters.
  EXPECT_EQ(FormatString("%s returned with %i in %2.4f sec", "SrvNewRec", 10002, 0.5),
            "SrvNewRec returned with 10002 in 0.5000 sec");
  // The result has 5002 characters, so a small fixed buffer would cut it.
  const std::string wide(5000, 'x');
  EXPECT_EQ(FormatString("[%s]", wide.c_str()), "[" + wide + "]");
}

}  // namespace
}  // namespace qel
