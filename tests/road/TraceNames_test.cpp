// The debug trace of a logged-on client names the database, table and field
// of the call from the client's own dictionary.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "road/RoadHost.h"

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

}  // namespace
