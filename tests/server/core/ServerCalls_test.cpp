// The exports that the server's own layers call, reached through the
// server-function table and the installed log-off: what is bound gets the
// caller's arguments and gives its status; what is missing answers 10038
// instead of being called through a null pointer.
#include "server/core/ServerCalls.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

std::string g_seen;

uint32_t FakeCreateDbHandler(uint32_t* user) {
  *user = 7;
  return 0;
}
uint32_t FakeOpenDbExA(uint32_t user, int32_t database, const char* name, uint32_t flag) {
  g_seen = std::to_string(user) + " " + std::to_string(database) + " " + name + " " + std::to_string(flag);
  return 10003;
}
uint32_t FakeLogoff(uint32_t user) {
  g_seen = "logoff " + std::to_string(user);
  return 10014;
}

class ServerCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerFunctionTable.Clear();
    SetLogoffFunction(nullptr);
    g_seen.clear();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(ServerCallsTest, WhatIsMissingAnswersNotSupported) {
  uint32_t user = 99;
  EXPECT_EQ(CallServer(&FunctionLoader::pfCreateDbHandler, &user), kStatusNotSupported);
  EXPECT_EQ(user, 99u);
  EXPECT_EQ(CallServer(&FunctionLoader::pfEndTransaction, 3u, 1u), kStatusNotSupported);
  EXPECT_EQ(LogoffUser(3), kStatusNotSupported);
  // One entry bound leaves the others missing.
  ServerFunctionTable.pfCreateDbHandler = &FakeCreateDbHandler;
  EXPECT_EQ(CallServer(&FunctionLoader::pfOpenDbExA, 3u, 19, "SYSDB", 0u), kStatusNotSupported);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(ServerCallsTest, WhatIsBoundGetsTheArgumentsAndGivesItsStatus) {
  ServerFunctionTable.pfCreateDbHandler = &FakeCreateDbHandler;
  ServerFunctionTable.pfOpenDbExA = &FakeOpenDbExA;
  SetLogoffFunction(&FakeLogoff);
  uint32_t user = 99;
  EXPECT_EQ(CallServer(&FunctionLoader::pfCreateDbHandler, &user), 0u);
  EXPECT_EQ(user, 7u);
  EXPECT_EQ(CallServer(&FunctionLoader::pfOpenDbExA, user, 19, "SYSDB", 0), 10003u);
  EXPECT_EQ(g_seen, "7 19 SYSDB 0");
  EXPECT_EQ(LogoffUser(5), 10014u);
  EXPECT_EQ(g_seen, "logoff 5");
}

}  // namespace
}  // namespace qel
