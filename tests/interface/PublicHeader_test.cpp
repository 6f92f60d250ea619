// The public header against the library's own tables: every status it names
// has a server text, and every server text has a named status with a short
// text of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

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
  EXPECT_STREQ(QeldbStatusText(10042), "unknown status");
  EXPECT_STREQ(QeldbStatusText(0xFFFFFFFFu), "unknown status");
#define QEL_HAS_TEXT(name, code, text) EXPECT_STRNE(QeldbStatusText(code), "unknown status") << #name;
  QELDB_STATUSES(QEL_HAS_TEXT)
#undef QEL_HAS_TEXT
}

}  // namespace
