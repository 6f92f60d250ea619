/*
 * Exercises a 64-bit unsigned number built from a low and a high 32-bit word, in that order:
 * arithmetic across the word boundary, narrowing, comparison, and the errors for results that do
 * not fit. ArgsOfError runs one failing operation and hands back the arguments of its error, which
 * the case table compares with lists built by Strs. A result out of range must throw and never
 * wrap around.
 */
#include "QelUtils/qeLongLong.h"

#include <gtest/gtest.h>

#include <functional>

#include "QelUtils/QelExcept.h"

namespace {

// Runs op and returns the arguments of the code-12 error it must raise.
StrVector ArgsOfError(const std::function<void()>& op) {
  try {
    op();
  } catch (QelExceptBaseArg& e) {
    EXPECT_EQ(e.GetCode(), 12);
    return e.GetArgs();
  }
  // Reached when op returned normally. The failure is recorded without ending the test, so the
  // cases after it still run.
  ADD_FAILURE() << "no error raised";
  return {};
}

StrVector Strs(std::initializer_list<const char*> items) {
  StrVector v;
  for (const char* s : items) v.Append(s);
  return v;
}

TEST(qeLongLong, CarryAndBorrowCrossTheWordBoundary) {
  qeLongLong a(0xFFFFFFFFu, 0u);
  a += 1;
  EXPECT_EQ(a.Low(), 0u);
  EXPECT_EQ(a.High(), 1u);

  qeLongLong b(0u, 1u);
  b -= 1;
  EXPECT_EQ(b.Low(), 0xFFFFFFFFu);
  EXPECT_EQ(b.High(), 0u);

  qeLongLong c(0x80000000u, 5u);
  // Low words: 0x80000000 + 0x80000001 = 0x100000001, so 1 stays and 1 is carried; high words: 5 +
  // 2 + 1 = 8. The subtraction below borrows the same 1 back.
  c += qeLongLong(0x80000001u, 2u);
  EXPECT_EQ(c.ToU64(), 0x0000000800000001ull);
  c -= qeLongLong(0x80000001u, 2u);
  EXPECT_EQ(c.ToU64(), 0x0000000580000000ull);
}

TEST(qeLongLong, NegativeI32AddsAndSubtractsItsMagnitude) {
  qeLongLong a(10u);
  a += -3;
  EXPECT_EQ(a, 7u);
  a -= -3;
  EXPECT_EQ(a, 10u);
  qeLongLong b(0x80000000u);
  b += static_cast<int32_t>(INT32_MIN);  // its magnitude, 2^31, fits a u32
  EXPECT_EQ(b, 0u);
}

TEST(qeLongLong, ErrorsCarryTheirArguments) {
  struct Case {
    const char* name;
    std::function<void()> op;
    StrVector args;
  };
  // The arguments are decimal texts. When the high words alone overflow, as 0xFFFFFFF0 + 0x20
  // does, they are those two words: 4294967280 and 32.
  const Case cases[] = {
      {"below zero",
       [] {
         qeLongLong a;
         a -= 1;
       },
       Strs({"0", "1"})},
      {"above the top",
       [] {
         qeLongLong a(0xFFFFFFFFu, 0xFFFFFFFFu);
         a += 1;
       },
       Strs({"4294967295", "1"})},
      {"carry at the top",
       [] {
         qeLongLong a(0xFFFFFFFFu, 0xFFFFFFFFu);
         a += qeLongLong(1u, 0u);
       },
       Strs({"4294967295", "0"})},
      {"carry after the high words",
       [] {
         qeLongLong a(0xFFFFFFFFu, 0xFFFFFFFEu);
         // The high words still fit, 0xFFFFFFFE + 1 = 0xFFFFFFFF; only the carry from the low
         // words, 0xFFFFFFFF + 1, takes the sum over the top.
         a += qeLongLong(1u, 1u);
       },
       Strs({"4294967295", "1"})},
      {"borrow after the high words",
       [] {
         qeLongLong a(0u, 1u);
         // The high words give 1 - 1 = 0, which leaves nothing for the borrow that the low words,
         // 0 - 1, need.
         a -= qeLongLong(1u, 1u);
       },
       Strs({"0", "1"})},
      {"high word overflows",
       [] {
         qeLongLong a(0u, 0xFFFFFFF0u);
         a += qeLongLong(0u, 0x20u);
       },
       Strs({"4294967280", "32"})},
      {"negative i32", [] { qeLongLong a(int32_t{-1}); }, Strs({"0", "-1"})},
      {"ToU32 with a high word", [] { (void)qeLongLong(5u, 1u).ToU32(); }, Strs({"1"})},
      {"ToI32 above 2^31-1", [] { (void)qeLongLong(0x80000000u, 0u).ToI32(); }, Strs({"0", "2147483648"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ArgsOfError(c.op), c.args);
  }
}

// A step that fails at its carry or borrow leaves the value as it was.
TEST(qeLongLong, FailedCarryOrBorrowLeavesTheValueUnchanged) {
  qeLongLong a(0xFFFFFFFFu, 0xFFFFFFFEu);
  EXPECT_THROW(a += qeLongLong(1u, 1u), QelExceptBaseArg);
  EXPECT_EQ(a.High(), 0xFFFFFFFEu);
  EXPECT_EQ(a.Low(), 0xFFFFFFFFu);
  qeLongLong b(0u, 1u);
  EXPECT_THROW(b -= qeLongLong(1u, 1u), QelExceptBaseArg);
  EXPECT_EQ(b.High(), 1u);
  EXPECT_EQ(b.Low(), 0u);
}

TEST(qeLongLong, ComparesWithWordsInBothOrders) {
  // 2^32 against 2^32 - 1: the low words alone, 0 and 4294967295, would order them the other way
  // round.
  EXPECT_TRUE(qeLongLong(0u, 1u) > 4294967295u);
  EXPECT_TRUE(4294967295u < qeLongLong(0u, 1u));
  EXPECT_TRUE(qeLongLong(7u, 0u) == 7u);
  EXPECT_TRUE(7u == qeLongLong(7u, 0u));
  EXPECT_TRUE(qeLongLong(7u, 0u) <= 7u);
  EXPECT_TRUE(qeLongLong(7u, 0u) >= 7u);
  EXPECT_FALSE(qeLongLong(7u, 1u) == 7u);
  EXPECT_TRUE(qeLongLong(1u, 1u) > qeLongLong(0xFFFFFFFFu, 0u));
  EXPECT_TRUE(qeLongLong(1u, 1u) != qeLongLong(1u, 0u));
}

TEST(qeLongLong, BinaryOperatorsLeaveTheOperandAlone) {
  const qeLongLong a(5u);
  EXPECT_EQ(a + 3u, 8u);
  EXPECT_EQ(a - 3, 2u);
  EXPECT_EQ(a + qeLongLong(0u, 1u), qeLongLong(5u, 1u));
  EXPECT_EQ(a, 5u);
  // Splits into high word 1 and low word 0x23456789, so a lost or swapped word would show.
  EXPECT_EQ(qeLongLong::FromU64(0x123456789ull).ToU64(), 0x123456789ull);
}

}  // namespace
