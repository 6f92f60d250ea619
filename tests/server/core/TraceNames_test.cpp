// The debug trace of a logged-on client names the database, table and field
// of the call from the client's own dictionary.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "support/RoadHost.h"

namespace {

using namespace qeltest;

TEST(TraceNames, TraceLinesNameTheDatabaseTableAndField) {
  RoadHost road(" debuglog=\"1\"");
  const uint32_t user = road.Client("ANNA");
  ASSERT_EQ(road.SrvDefineKey(user, kDb, kCustomer, kCustName), 0u);
  Customer c = MakeCustomer(0, "EMIL", 0);
  void* p = &c;
  EXPECT_EQ(road.SrvFindRec(user, kDb, kCustomer, kCustomerSize, &p), 10002u);
  const std::string log = ServerHost::ReadFile(road.Folder() + "debug.rdm");
  EXPECT_NE(log.find("[ROAD.CUSTOMER.NAME"), std::string::npos) << log;
  EXPECT_NE(log.find("[ROAD.CUSTOMER._________"), std::string::npos) << log;
}

// The end of a transaction shows its commit flag as a word in place of the
// names.
TEST(TraceNames, EndTransactionShowsItsCommitFlag) {
  RoadHost road(" debuglog=\"4\"");
  const uint32_t user = road.Client("ANNA");
  const uint32_t flags[] = {1, 0, 7};
  for (uint32_t commit : flags) {
    ASSERT_EQ(road.SrvBeginTransaction(user, "T", 0, nullptr), 0u);
    ASSERT_EQ(road.SrvEndTransaction(user, commit), 0u);
  }
  const std::string log = ServerHost::ReadFile(road.Folder() + "debug.rdm");
  std::vector<std::string> shown;
  // Only the client's own lines: the service's connection has transactions too.
  const std::regex line(" ANNA +: SrvEndTransaction +\\[([^\\]]*)\\]");
  for (auto m = std::sregex_iterator(log.begin(), log.end(), line); m != std::sregex_iterator(); ++m) {
    shown.push_back((*m)[1]);
  }
  auto padded = [](std::string text) { return text.append(40 - text.size(), ' '); };
  EXPECT_EQ(shown, (std::vector<std::string>{padded("true"), padded("false"), padded("true")})) << log;
  char whole[128];
  std::snprintf(whole, sizeof whole, " %-16s : %-25s [%-40s][-1.-1.-1]\r\n", "ANNA", "SrvEndTransaction",
                "false");
  EXPECT_NE(log.find(whole), std::string::npos) << log;
}

// Lines of `log` that contain `text`.
size_t LinesWith(const std::string& log, const std::string& text) {
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

// A log-on traces itself once, in the user's own folder, also when the
// database's service checked the client first with calls of its own.
TEST(TraceNames, ALogOnWritesOneReturnedWithLineInTheUsersFolder) {
  struct Case {
    const char* what;
    bool outside;
  };
  for (const Case& c : {Case{"a client of this process", false}, Case{"an outside client", true}}) {
    SCOPED_TRACE(c.what);
    RoadHost road(" debuglog=\"1\"");
    // The service starts with the first outside client.
    road.Client("FIRST");
    const std::string before = ServerHost::ReadFile(road.Folder() + "debug.rdm");
    if (c.outside) {
      road.Client("ANNA");
    } else {
      road.InternalClient("ANNA");
    }
    const std::string log = ServerHost::ReadFile(road.Folder() + "debug.rdm");
    const std::string logon = log.substr(before.size());
    EXPECT_EQ(LinesWith(logon, "SrvInitUserEx             returned with 0 in "), c.outside ? 2u : 1u)
        << "an outside client is made a user of the database by a client of this process first\n"
        << logon;
    EXPECT_EQ(LinesWith(logon, ": SrvInitUserEx"), 0u) << "a log-on writes no call line\n" << log;
  }
}

// The extra text of a trace line is cut at 255 characters.
TEST(TraceNames, TheExtraTextOfATraceLineIsCutAt255) {
  RoadHost road(" debuglog=\"32\"");
  const uint32_t user = road.InternalClient("ANNA");
  auto getParam = road.Host().Get<decltype(::SrvGetServerParam)>("SrvGetServerParam");
  const std::string name(300, 'N');
  char* value = nullptr;
  getParam(user, name.c_str(), &value);
  road.SrvFreePtr(value);
  const std::string log = ServerHost::ReadFile(road.Folder() + "debug.rdm");
  const size_t at = log.find("SrvGetServerParam");
  ASSERT_NE(at, std::string::npos) << log;
  const size_t open = log.find('[', at);
  ASSERT_NE(open, std::string::npos) << log;
  EXPECT_EQ(log.compare(open, 258, "[" + std::string(255, 'N') + "]["), 0) << log.substr(open, 300);
}

}  // namespace
