// RdmExtPackage: opening and closing a package, calls that keep their
// output, and failures that leave the previous result in place.
#include "QelCliStl/tables/RdmExtPackage.h"

#include <gtest/gtest.h>

#include <string>

#include "ShopFixture.h"

namespace {

using qel::ServerFunctionTable;

class PackageTest : public ::testing::Test {
 protected:
  // TearDown runs after the test body has returned, so packages local to the body are already
  // destroyed. A result block that was never given back to the server fails the test here.
  void TearDown() override { EXPECT_EQ(server_.Outstanding(), 0u); }
  // Text is built from pointer and length, so output without a closing zero byte reads correctly.
  std::string Result(const RdmExtPackage& package) {
    return std::string(static_cast<const char*>(package.Result), package.ResultLength);
  }
  FakeServer server_;
};

TEST_F(PackageTest, OpensForItsLifeAndClosesAtTheEnd) {
  {
    RdmExtPackage package(kHandle, "plugin.dll");
    EXPECT_EQ(server_.openPackages.count("plugin.dll"), 1u);
  }
  EXPECT_TRUE(server_.openPackages.empty());
}

TEST_F(PackageTest, AnUnknownPackageRaisesTheServersStatus) {
  server_.FailNext("pfOpenExtPackage", SrvErrNotFound);
  EXPECT_EQ(ErrorCode([] { RdmExtPackage package(kHandle, "none"); }), SrvErrNotFound);
  // With the table entry cleared the constructor must raise by itself, and the error arguments
  // then name the missing function instead of the package.
  ServerFunctionTable.pfOpenExtPackage = nullptr;
  StrVector args;
  EXPECT_EQ(ErrorCode([] { RdmExtPackage package(kHandle, "none"); }, &args), SrvErrNotSupported);
  EXPECT_EQ(args, Names({"pfOpenExtPackage"}));
}

TEST_F(PackageTest, WithoutACloseFunctionTheDestructorRaisesNothing) {
  // A heap object lets the close entry be cleared between opening and destruction. An exception
  // leaving the destructor would end the whole test program, so reaching the last line is the
  // proof.
  auto package = std::make_unique<RdmExtPackage>(kHandle, "p");
  ServerFunctionTable.pfCloseExtPackage = nullptr;
  package.reset();
  SUCCEED();
}

TEST_F(PackageTest, TheSecondResultReplacesTheFirst) {
  RdmExtPackage package(kHandle, "p");
  server_.extOutput = {'o', 'n', 'e'};
  EXPECT_EQ(package.CallExtFnc("f", "in", 2), 0);
  // The fake logs the function name and the input length, so the 2 is the length passed for "in".
  EXPECT_EQ(server_.CallsOf("pfCallExtFnc").back(), "pfCallExtFnc f 2");
  EXPECT_EQ(Result(package), "one");
  server_.extOutput = {'t', 'w', 'o', '!'};
  package.CallExtFnc("f", nullptr, 0);
  EXPECT_EQ(Result(package), "two!");
}

TEST_F(PackageTest, AnEmptyOutputLeavesNoResultAndIsGivenBack) {
  RdmExtPackage package(kHandle, "p");
  server_.extOutput = {'o', 'l', 'd'};
  package.CallExtFnc("f", nullptr, 0);
  ASSERT_EQ(Result(package), "old");
  // The earlier result goes too.
  server_.extOutput.clear();
  package.CallExtFnc("f", nullptr, 0);
  EXPECT_EQ(package.ResultLength, 0u);
  EXPECT_EQ(package.Result, nullptr);
  // The fixture checks that the empty block went back too.
}

TEST_F(PackageTest, InputWithoutLengthIsRefused) {
  RdmExtPackage package(kHandle, "p");
  StrVector args;
  // A pointer with length 0 is refused, while the null pointer with length 0 used by other tests
  // means no input.
  EXPECT_EQ(ErrorCode([&] { package.CallExtFnc("f", "x", 0); }, &args), SrvErrBadPointer);
  EXPECT_EQ(args, Names({"RdmExtPackage::CallExtFnc"}));
}

// Every non-zero status raises, those outside both code families too, and
// the earlier result stays.
class FailedCall : public PackageTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FailedCall, RaisesAndKeepsThePreviousResult) {
  RdmExtPackage package(kHandle, "p");
  server_.extOutput = {'o', 'l', 'd'};
  package.CallExtFnc("f", nullptr, 0);
  server_.FailNext("pfCallExtFnc", GetParam());
  // ErrorCode yields a signed value, hence the cast. 42 and 77777 must come through unchanged.
  EXPECT_EQ(ErrorCode([&] { package.CallExtFnc("f", nullptr, 0); }), static_cast<int32_t>(GetParam()));
  EXPECT_EQ(Result(package), "old");
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedCall,
                         ::testing::Values(SrvErrNotFound, DescErrNoField, 42u, 77777u));

TEST_F(PackageTest, ReserveResultZeroFills) {
  RdmExtPackage package(kHandle, "p");
  package.ReserveResult(4);
  // The length is checked fatally first, because the next line reads four bytes from the block.
  // Reserving 0 afterwards leaves a null result.
  ASSERT_EQ(package.ResultLength, 4u);
  EXPECT_EQ(std::string(static_cast<const char*>(package.Result), 4), std::string(4, '\0'));
  package.ReserveResult(0);
  EXPECT_EQ(package.Result, nullptr);
}

}  // namespace
