// The debug trace of a logged-on client names the database, table and field
// of the call from the client's own dictionary.
#include <gtest/gtest.h>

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

}  // namespace
