// The stamp of a log line: its kind letter and the local date and time.
#include "server/core/ServerLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace qel {
namespace {

// The stamped line of text as it reads at the calendar time `at`.
std::string Stamped(const char* letter, std::time_t at, const std::string& text) {
  std::tm local{};
  localtime_r(&at, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%s] %04d.%02d.%02d %02d:%02d:%02d - ", letter, local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp + text;
}

TEST(ServerLog, EachKindHasItsLetterAndAnyOtherIsUnknown) {
  struct Case {
    uint32_t kind;
    const char* letter;
  };
  const Case cases[] = {{kLogMessage, "M"}, {kLogWarning, "W"}, {kLogError, "E"},
                        {3, "U"},           {7, "U"},           {0xFFFFFFFFu, "U"}};
  const std::string text = "a line\r\n";
  for (const Case& c : cases) {
    const std::time_t before = std::time(nullptr);
    const std::string line = StampLogLine(text, c.kind);
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(line == Stamped(c.letter, before, text) || line == Stamped(c.letter, after, text))
        << c.kind << ": " << line;
  }
  EXPECT_EQ(StampLogLine("", kLogMessage).substr(0, 4), "[M] ") << "the stamp alone";
}

}  // namespace
}  // namespace qel
