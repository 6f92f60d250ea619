// The public header against the library's own tables: every status it names
// has a server text, and every code the library has a text for (server,
// table classes, utilities) has a short English text of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "QelUtils/QelExceptBase.h"
#include "QelUtils/QelExceptDateTime.h"
#include "QelUtils/QelFileExcept.h"
#include "QelUtils/QelZLibExcept.h"
#include "dictionary/DbDescError.h"
#include "include/qeldb.h"

namespace {

TEST(PublicHeader, NamedStatusesAreExactlyTheServerTable) {
  std::set<int32_t> named;
#define QEL_NAMED(name, code, text) named.insert(code);
  QELDB_STATUSES(QEL_NAMED)
#undef QEL_NAMED
  for (int32_t code = 9990; code < 10100; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(named.count(code) == 1, SrvErrorText(code) != nullptr);
  }
}

TEST(PublicHeader, StatusTextNamesEveryCode) {
  EXPECT_STREQ(QeldbStatusText(0), "ok");
  EXPECT_STREQ(QeldbStatusText(SrvErrNotFound), "not found");
  EXPECT_STREQ(QeldbStatusText(2002), "table not available");
  EXPECT_STREQ(QeldbStatusText(705), "file or folder missing");
  EXPECT_STREQ(QeldbStatusText(10042), "unknown status");
  EXPECT_STREQ(QeldbStatusText(1999), "unknown status");
  EXPECT_STREQ(QeldbStatusText(2046), "unknown status");
#define QEL_HAS_TEXT(name, code, text) EXPECT_STRNE(QeldbStatusText(code), "unknown status") << #name;
  QELDB_STATUSES(QEL_HAS_TEXT)
#undef QEL_HAS_TEXT
}

// The library's own message tables, by code: null where it has no text.
const char* LibraryText(int32_t code) {
  if (const char* text = SrvErrorText(code)) return text;
  if (const char* text = DescErrorText(code)) return text;
  if (const char* text = BaseErrorText(code)) return text;
  if (const char* text = qelDate::DateTimeMessageText(code)) return text;
  if (const char* text = QelFileExcept(code, StrVector()).GetMessageText()) return text;
  return QelZLibExcept(code, StrVector()).GetMessageText();
}

TEST(PublicHeader, EveryCodeWithALibraryTextHasAnEnglishOne) {
  int checked = 0;
  for (int32_t code = 1; code < 11000; ++code) {
    const bool library = LibraryText(code) != nullptr;
    const bool english = std::strcmp(QeldbStatusText(static_cast<uint32_t>(code)), "unknown status") != 0;
    if (code == int32_t{QELDB_WAIT_TIMEOUT}) {
      EXPECT_TRUE(english);
      continue;
    }
    EXPECT_EQ(english, library) << code << " " << QeldbStatusText(static_cast<uint32_t>(code));
    checked += library;
  }
  // 68 server codes, 46 of the table classes, 58 of the utilities.
  EXPECT_EQ(checked, 68 + 46 + 58);
}

TEST(PublicHeader, WaitResultsHaveTexts) {
  EXPECT_STREQ(QeldbStatusText(QELDB_WAIT_TIMEOUT), "the thread has not ended yet");
  EXPECT_STREQ(QeldbStatusText(QELDB_WAIT_NO_THREAD), "no thread");
}

}  // namespace
